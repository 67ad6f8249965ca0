// The network menu's items in the button task: the address and gateway editors, the mask list,
// the address screens, the pings and the commit of changed settings into the boot line, the
// boot-parameter file, the BOOTP marker and the flash disk.
#include <arpa/inet.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "frontpanel/lui_actions.h"
#include "tests/frontpanel/menu_actions_fixture.h"

namespace {

using NetworkMenuTest = MenuActionsTest;
using Texts = std::vector<std::string>;

uint32_t hostOrder(const char* dotted) {
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1);
  return ntohl(a.s_addr);
}

// One pass through an editor, from the value in the buffer to the keys that leave it. Rows that
// end with Menu, or with No/Cancel after an arrow, expect the old value back, so an editor that
// writes into the buffer while the digits are still moving fails here.
struct EditCase {
  const char* name;
  int item;
  const char* value;  // the setting's text before
  const char* keys;   // after Yes/Select opened the editor
  const char* firstLine;
  Texts shown;
  const char* valueAfter;
  const char* itemText;
  // Expected LUINetworkChange. It also selects the expected item text: with 1 the row's itemText
  // is compared, with 0 the text read before the edit.
  int change;
  int tones;
};

TEST_F(NetworkMenuTest, AddressAndGatewayEditors) {
  const EditCase cases[] = {
      {"address changed", 1, "10.1.2.3", "iiiuy", "Edit XDV IP         ",
       {"XDV IP updated to   10.1.2.4"}, "10.1.2.4", "XDV IP via keyboard 10.1.2.4", 1, 1},
      {"address cancelled", 1, "10.1.2.3", "un", "Edit XDV IP         ",
       {"XDV IP not changed  10.1.2.3"}, "10.1.2.3", "XDV IP via keyboard 10.1.2.3", 0, 1},
      {"address left with Menu", 1, "10.1.2.3", "m", "Edit XDV IP         ", {">Version menu<"},
       "10.1.2.3", "XDV IP via keyboard 10.1.2.3", 0, 0},
      {"gateway changed", 2, "10.1.0.1", "ddy", "Edit Gateway IP     ",
       {"Gateway updated to  8.1.0.1"}, "8.1.0.1", "Gateway IP          8.1.0.1", 1, 1},
      {"gateway n/a edited from zero", 2, "n/a", "iiiuy", "Edit Gateway IP     ",
       {"Gateway updated to  0.0.0.1"}, "0.0.0.1", "Gateway IP          0.0.0.1", 1, 1},
      {"gateway cancelled", 2, "10.1.0.1", "n", "Edit Gateway IP     ",
       {"Gateway not changed 10.1.0.1"}, "10.1.0.1", "Gateway IP          10.1.0.1", 0, 1},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    freshCase();
    // Points into the live setting, so the check after the keys reads what the editor itself
    // stored there.
    char* value = c.item == 1 ? LUIIPAddress : LUIIPGateway;
    std::strcpy(value, c.value);
    // The value has to be in place before LUISetup, and the item text is read only after it, so
    // that `before` belongs to this row's value.
    LUISetup();
    // Copied into a string because accepting an edit changes the item's text, and the old wording
    // is still needed for the comparison below.
    const std::string before = LUIMenuItem(4, c.item);
    startAt(4, c.item, false);
    keys("y");
    fpbench::settle();
    // The first line is written on its own; the bottom line shows the editor.
    EXPECT_EQ(fpbench::screen().substr(0, 20), c.firstLine);
    EXPECT_EQ(fpbench::screen()[20], '>');
    // Set once the editor is open, so that the texts and tones checked below come from the row's
    // keys and not from opening it.
    setMark();
    keys(c.keys);
    wait(40);
    EXPECT_EQ(shown(), c.shown);
    EXPECT_STREQ(value, c.valueAfter);
    EXPECT_STREQ(LUIMenuItem(4, c.item), c.change ? c.itemText : before.c_str());
    EXPECT_EQ(LUINetworkChange, c.change);
    EXPECT_EQ(newTones(), c.tones);
  }
}

// The trailing "x" makes the stored gateway unreadable. Yes/Select then opens no editor and shows
// nothing; the only sign is the trace, and the setting stays as it was, "x" included, with no
// change noted for the commit item.
TEST_F(NetworkMenuTest, AGatewayTheEditorCannotReadIsTracedAndKept) {
  std::strcpy(LUIIPGateway, "10.1.0.1x");
  LUIDebug = 1;
  startAt(4, 2, false);
  keys("y");
  wait(40);
  EXPECT_TRUE(shown().empty());
  EXPECT_TRUE(fakeVexoTraced("error: parsing error in LUISetupIP\n"));
  EXPECT_STREQ(LUIIPGateway, "10.1.0.1x");
  EXPECT_EQ(LUINetworkChange, 0);
}

TEST_F(NetworkMenuTest, MaskListWrapsBothWaysAndAChoiceIsKept) {
  startAt(4, 3, false);
  // Characters from 20 on are the display's second row, which comes padded with blanks to 20
  // cells; the expected texts carry the same blanks.
  const auto bottom = [] { return fpbench::screen().substr(20); };
  keys("y");
  fpbench::settle();
  EXPECT_EQ(fpbench::screen().substr(0, 20), "Edit Subnet mask    ");
  EXPECT_EQ(bottom(), ">255.255.255.255<   ");
  keys("u");  // entry 0 up: entry 32
  fpbench::settle();
  EXPECT_EQ(bottom(), ">0.0.0.0<           ");
  keys("d");  // entry 32 down: entry 0
  fpbench::settle();
  EXPECT_EQ(bottom(), ">255.255.255.255<   ");
  keys("dddddddd");
  fpbench::settle();
  EXPECT_EQ(bottom(), ">255.255.255.0<     ");
  EXPECT_EQ(LUINetworkChange, 0);  // moving through the list changes nothing
  setMark();
  keys("y");
  wait(40);
  EXPECT_EQ(shown(), Texts{"Subnet mask updated 255.255.255.0"});
  EXPECT_STREQ(LUISubnetmask, "255.255.255.0");
  EXPECT_STREQ(LUIMenuItem(4, 3), "Subnet mask         255.255.255.0");
  EXPECT_EQ(LUINetworkChange, 1);
  EXPECT_EQ(newTones(), 1);
}

TEST_F(NetworkMenuTest, MaskListLeftWithoutAChoice) {
  struct Case {
    const char* keys;
    Texts shown;
    int item;
    int menu;
  };
  // Every row first moves down to entry 1 and then leaves without Yes/Select. The old mask must
  // survive all three ways out: No/Cancel says so and stays on item 3, Menu goes to the title of
  // menu 5, and Item steps on to item 4.
  const Case cases[] = {
      {"dn", {"Subnet mask remains 255.255.248.0"}, 3, 4},
      {"dm", {">Version menu<"}, 0, 5},
      // Item goes on to the host's address screen, which runs at once.
      {"di", {"IP Quorvist         10.1.0.9"}, 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    freshCase();
    startAt(4, 3, false);
    keys("y");
    setMark();
    keys(c.keys);
    wait(40);
    EXPECT_EQ(shown(), c.shown);
    EXPECT_STREQ(LUISubnetmask, "255.255.248.0");
    EXPECT_EQ(LUINetworkChange, 0);
    EXPECT_EQ(LUImenu_counter, c.menu);
    EXPECT_EQ(LUIitem_counter, c.item);
  }
}

TEST_F(NetworkMenuTest, AddressScreensRefreshAndLeave) {
  startAt(4, 4, true);
  EXPECT_EQ(fpbench::queued().back(), "IP Quorvist         10.1.0.9");
  // Changed behind the screen's back: the next refresh, within 150 ticks, has to read the buffer
  // again and not repeat the text it showed first.
  std::strcpy(LUIIPQuorvist, "10.1.0.10");
  wait(150);
  EXPECT_EQ(shown(), Texts{"IP Quorvist         10.1.0.10"});
  setMark();
  keys("i");
  EXPECT_EQ(shown(), Texts{"IP GC               10.1.0.20"});
  std::strcpy(LUIIPGC, "n/a");
  setMark();
  wait(150);
  EXPECT_EQ(shown(), Texts{"IP GC               n/a"});
  setMark();
  keys("m");
  EXPECT_EQ(shown(), Texts{">Version menu<"});
}

// Follows LUINetworkChange through the menu by keys alone. While no setting has been accepted, the
// step after item 9 lands on the title, item 0; once a mask is accepted, the same step lands on
// item 10.
TEST_F(NetworkMenuTest, CommitIsPassedOverUntilASettingWasAccepted) {
  startAt(4, 9, false);
  keys("i");  // onto item 10: passed over to the title
  EXPECT_EQ(shown(), Texts{">Network menu<"});
  EXPECT_EQ(LUIitem_counter, 0);
  // A cancelled edit is no change.
  setMark();
  // From the title one step reaches item 1, and Yes/Select opens the address editor that the next
  // key cancels.
  keys("iy");
  keys("n");
  wait(40);
  EXPECT_EQ(shown(), (Texts{"XDV IP via keyboard 10.1.2.3", "XDV IP not changed  10.1.2.3"}));
  setMark();
  // The cancelled edit leaves the menu on item 1. Eight steps reach item 9, and the ninth would be
  // item 10 but ends on the title.
  keys("iiiiiiiii");  // items 2 to 9, then 10
  EXPECT_EQ(shown().back(), ">Network menu<");
  EXPECT_EQ(LUIitem_counter, 0);
  // A mask accepted: item 10 is there, and stays there once left.
  keys("iiiy");
  // Takes entry 1 of the mask list. Any accepted entry will do, since the acceptance is what
  // brings item 10 into the menu.
  keys("dy");
  wait(40);
  // The second pass shows that leaving the commit screen with Item does not clear the change: item
  // 10 must be reached again without another edit.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    setMark();
    keys("iiiiiii");  // items 4 to 9 (two screens among them), then 10
    EXPECT_EQ(shown().back(), "Reboot with new     network settings?");
    EXPECT_EQ(LUIitem_counter, 10);
    keys("i");
    EXPECT_EQ(shown().back(), ">Network menu<");
    // Three steps from the title return to item 3, the place from which the next pass counts its
    // seven steps.
    keys("iii");
  }
}

TEST_F(NetworkMenuTest, CommitScreenRefreshesAndLeaves) {
  struct Case {
    const char* keys;
    int menu;
    int item;
    const char* last;
  };
  const Case cases[] = {
      {"m", 5, 0, ">Version menu<"},
      {"n", 0, 0, "ready"},
      {"u", 4, 0, ">Network menu<"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    freshCase();
    startAt(4, 9, false);
    // Set by hand in place of an edit, and before the step off item 9: without it the step would
    // pass over item 10.
    LUINetworkChange = 1;
    keys("i");
    EXPECT_EQ(shown(), Texts{"Reboot with new     network settings?"});
    setMark();
    wait(150);
    // One more copy of the same text since the mark is the refresh, which comes within 150 ticks.
    EXPECT_EQ(shown(), Texts{"Reboot with new     network settings?"});
    keys(c.keys);
    wait(20);
    EXPECT_EQ(shown().back(), c.last);
    EXPECT_EQ(LUImenu_counter, c.menu);
    EXPECT_EQ(LUIitem_counter, c.item);
    // None of these keys may start the reboot, so nothing has been sent to the instrument.
    EXPECT_TRUE(commands().empty());
  }
}

// One ping item with a reachable or silent partner. In these rows a series is six pings when they
// are answered and three when they time out, and a result of failure comes with four tones and a
// longer hold. A null target belongs with 0 pings, so the loop over the pinged addresses has
// nothing to compare.
struct PingCase {
  const char* name;
  int item;
  const char* quorvist;
  bool answers;
  const char* target;  // nullptr: nothing pinged
  int pings;
  const char* result;
  // The least number of ticks the result must stand before the item's text replaces it.
  int resultHold;
  int tones;
};

TEST_F(NetworkMenuTest, Pings) {
  const PingCase cases[] = {
      {"gateway away", 6, "10.1.0.9", false, "10.1.0.1", 3,
       "(Gateway not respon-ding correctly)", 200, 4},
      {"gateway there", 6, "10.1.0.9", true, "10.1.0.1", 6, "(Gateway found)", 80, 0},
      {"host there", 7, "10.1.0.9", true, "10.1.0.9", 6, "(Quorvist found)", 80, 0},
      {"host away", 7, "10.1.0.9", false, "10.1.0.9", 3,
       "(Quorvist not re-   sponding correctly)", 200, 4},
      {"chromatograph there", 8, "10.1.0.9", true, "10.1.0.20", 6, "(GC found)", 80, 0},
      {"chromatograph away", 8, "10.1.0.9", false, "10.1.0.20", 3,
       "(GC not responding  correctly)", 200, 4},
      // Without the host there is no chromatograph either, whatever LUIIPGC holds.
      {"no host", 7, "n/a", true, nullptr, 0, "(No Quorvist        connected)", 80, 0},
      {"no host for the chromatograph", 8, "n/a", true, nullptr, 0, "(No GC connected)", 80, 0},
  };
  const char* itemTexts[] = {"Ping gateway?", "Ping Quorvist?", "Ping GC?"};
  for (const PingCase& c : cases) {
    SCOPED_TRACE(c.name);
    freshCase();
    std::strcpy(LUIIPQuorvist, c.quorvist);
    pingAnswers(c.answers);
    startAt(4, c.item, false);
    keys("y");
    // Items 6, 7 and 8 use entries 0, 1 and 2.
    const char* itemText = itemTexts[c.item - 6];
    // The item's text comes back only after the result, so once it is last the whole series is
    // over and the texts, pings and tones can be counted.
    ASSERT_TRUE(waitShownLast(itemText));
    const Texts texts = shown();
    EXPECT_EQ(pings, c.pings);
    for (uint32_t address : pinged) EXPECT_EQ(address, hostOrder(c.target));
    // Each ping announced, then its outcome; then the result and the item again.
    Texts expected;
    // Three unanswered pings give six texts here, eight with the result and the item. Without a
    // host the loop adds none and only those two remain.
    for (int i = 0; i < c.pings; ++i) {
      expected.push_back("(trying to ping...)");
      expected.push_back(c.answers ? "(success...)" : "(Request timed out.)");
    }
    expected.push_back(c.result);
    expected.push_back(itemText);
    EXPECT_EQ(texts, expected);
    const std::vector<uint64_t> ticks = shownTicks();
    ASSERT_GE(ticks.size(), 2u);
    // The last two ticks belong to the result and to the item's text, so their difference is the
    // time the result was on the display.
    EXPECT_GE(ticks[ticks.size() - 1] - ticks[ticks.size() - 2], uint64_t(c.resultHold));
    EXPECT_EQ(newTones(), c.tones);
    EXPECT_EQ(LUINetworkChange, 0);
  }
}

// ---- commit ----------------------------------------------------------------------------------

class CommitTest : public MenuActionsTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  // Each commit test runs once per board version. The version decides which save is made and
  // whether the board reboots by itself or asks for a power cycle.
  void SetUp() override {
    MenuActionsTest::SetUp();
    boardVersion(GetParam());
  }
  // Starts on the commit screen with a change made, and presses Yes/Select.
  void commit() {
    startAt(4, 9, false);
    // Must precede the step from item 9, which reaches the commit screen only when a change is
    // noted.
    LUINetworkChange = 1;
    keys("i");
    // Leaves the question itself out of shown(), so the expected texts begin with the first thing
    // Yes/Select causes.
    setMark();
    keys("y");
  }
  // The text that ends a successful commit. Tests wait for it before they look at files, saves and
  // commands, because the work is done in the button task.
  std::string lastLine() {
    return GetParam() == 1 ? "(reboot...)" : "Cycle XDV power now to activate changes";
  }
};

// Settings as the editors would leave them, and what the commit must make of them in the boot line
// and on the flash disk.
struct CommitCase {
  const char* name;
  const char* address;
  const char* gateway;
  const char* mask;
  bool markerBefore;
  const char* line;  // the boot line after the commit
  bool marker;
};

TEST_P(CommitTest, WritesTheBootLineTheFileAndTheMarkerThenSavesAndReboots) {
  const CommitCase cases[] = {
      {"address, gateway and mask", "10.1.2.77", "10.1.0.254", "255.255.255.0", true,
       "flash(0,0)host:/flash/VXWORKS e=10.1.2.77:ffffff00 h=10.1.0.9 g=10.1.0.254 u=target "
       "pw=Sesame42 s=/flash/STARTUP o=cpm",
       false},
      {"gateway n/a leaves g= alone", "10.1.2.3", "n/a", "255.255.248.0", false,
       "flash(0,0)host:/flash/VXWORKS e=10.1.2.3:fffff800 h=10.1.0.9 g=10.1.0.1 u=target "
       "pw=Sesame42 s=/flash/STARTUP o=cpm",
       false},
      {"BOOTP", "0.0.0.0", "10.1.0.1", "255.255.248.0", false,
       "flash(0,0)host:/flash/VXWORKS e=0.0.0.0:fffff800 h=10.1.0.9 g=10.1.0.1 u=target "
       "pw=Sesame42 s=/flash/STARTUP o=cpm",
       true},
      {"BOOTP with a marker there", "000.0.00.0", "10.1.0.1", "255.255.248.0", true,
       "flash(0,0)host:/flash/VXWORKS e=000.0.00.0:fffff800 h=10.1.0.9 g=10.1.0.1 u=target "
       "pw=Sesame42 s=/flash/STARTUP o=cpm",
       true},
  };
  for (const CommitCase& c : cases) {
    SCOPED_TRACE(c.name);
    freshCase();
    // The old marker's content differs from what the commit writes, so the BOOTP row with a marker
    // there shows that the file is written anew and not just left in place.
    if (c.markerBefore) putFlashFile("BOOTPONLY", "BOOTPONLY");
    std::strcpy(LUIIPAddress, c.address);
    std::strcpy(LUIIPGateway, c.gateway);
    std::strcpy(LUISubnetmask, c.mask);
    commit();
    ASSERT_TRUE(waitShownLast(lastLine()));
    EXPECT_EQ(shown(), (Texts{"(updating bootline)", "(updating flash...)", lastLine()}));
    EXPECT_EQ(bootLine(), c.line);
    // The file is the boot line and one line end, readable by the owner only.
    EXPECT_EQ(readFile(flashFile("BOOT.ASC")), std::string(c.line) + "\n");
    EXPECT_EQ(statMode(flashFile("BOOT.ASC")), "600");
    EXPECT_EQ(osFileExists("/flash/BOOTPONLY"), c.marker);
    if (c.marker) {
      EXPECT_EQ(readFile(flashFile("BOOTPONLY")), "Zlrop Lknjj\n");
    }
    const BoardFlashSaves saves = boardFlashSaves();
    // Exactly one of the two saves is made: version 1 counts under diskFlash, the other version
    // under flashDisk.
    EXPECT_EQ(saves.diskFlash, GetParam() == 1 ? 1 : 0);
    EXPECT_EQ(saves.flashDisk, GetParam() == 1 ? 0 : 1);
    // Only version 1 is restarted by command; the other one waits for the power switch.
    EXPECT_EQ(commands(), GetParam() == 1 ? Texts{"BOOT"} : Texts{});
    EXPECT_EQ(osCwdGet(), "/flash/");
  }
}

TEST_P(CommitTest, OtherBoardsWaitTenSecondsForThePowerCycle) {
  commit();
  ASSERT_TRUE(waitShownLast(lastLine()));
  // Read before setMark(), which starts the list of shown texts afresh; the wait is then measured
  // from the closing line to the return of the commit screen.
  const uint64_t shownAt = shownTicks().back();
  setMark();
  // The screen comes back at its first refresh after the wait.
  ASSERT_TRUE(waitShownLast("Reboot with new     network settings?"));
  const uint64_t wait = shownTicks().back() - shownAt;
  if (GetParam() == 1) {
    EXPECT_LT(wait, 600u);
  } else {
    EXPECT_GE(wait, 600u);
  }
}

struct RefusedCase {
  const char* name;
  int locked;
  int busy;
  bool commits;
};

// The host's lock alone refuses the commit, but the same lock together with LUILongProcessLock
// lets it through. A refusal must leave no trace behind: boot line, file, saves and commands are
// all checked as untouched.
TEST_P(CommitTest, RefusedWhileTheHostHoldsTheInstrumentButNotDuringTheOwnVent) {
  const RefusedCase cases[] = {
      {"host holds it", 1, 0, false},
      {"own vent runs", 1, 1, true},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    freshCase();
    LUIQuorvistLock = c.locked;
    LUILongProcessLock = c.busy;
    std::strcpy(LUIIPAddress, "10.1.2.77");
    commit();
    if (c.commits) {
      ASSERT_TRUE(waitShownLast(lastLine()));
      EXPECT_NE(bootLine(), kBootLine);
    } else {
      // A refusal has no closing line to wait for, so a fixed time is allowed in which a commit
      // wrongly started would show itself.
      wait(100);
      EXPECT_EQ(shown(), Texts{"Quorvist present    reboot rejected"});
      EXPECT_EQ(newTones(), 1);
      EXPECT_EQ(bootLine(), kBootLine);
      EXPECT_FALSE(osFileExists("/flash/BOOT.ASC"));
      EXPECT_EQ(boardFlashSaves().diskFlash + boardFlashSaves().flashDisk, 0);
      EXPECT_TRUE(commands().empty());
    }
  }
}

// One step of the commit made to fail, and how far the commit got by then, told by the texts shown
// and by the boot line.
struct FailureCase {
  const char* name;
  const char* directory;  // made on the flash disk where a file is expected
  bool bootLine;          // a boot line in memory
  Texts shown;
  bool lineChanged;
};

TEST_P(CommitTest, AFailedStepNeitherSavesNorReboots) {
  // The rows show the order of the steps. The marker is removed first, so a failure there comes
  // before "(updating bootline)" and leaves the line alone. The boot line is written before the
  // file, so when BOOT.ASC fails the new line is already in memory and stays. No row gets as far
  // as "(updating flash...)".
  const FailureCase cases[] = {
      {"boot-parameter file", "BOOT.ASC", true,
       {"(updating bootline)", "Cannot update       new settings"}, true},
      {"marker that cannot be removed", "BOOTPONLY", true, {"Cannot update       new settings"},
       false},
      {"no boot line", nullptr, false,
       {"(updating bootline)", "Cannot update       new settings"}, false},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    freshCase();
    if (c.directory != nullptr) {
      // A folder with a file in it is neither replaced by a file nor removed.
      const std::string folder = flashFile(c.directory);
      ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
      std::FILE* inside = std::fopen((folder + "/keep").c_str(), "w");
      ASSERT_NE(inside, nullptr);
      std::fclose(inside);
    }
    if (!c.bootLine) std::remove(bootLinePath().c_str());
    std::strcpy(LUIIPAddress, "10.1.2.77");
    commit();
    ASSERT_TRUE(waitShownLast("Cannot update       new settings"));
    // Gives a commit that carried on after the failure time to show further texts, which the exact
    // list below would catch.
    wait(20);
    EXPECT_EQ(shown(), c.shown);
    EXPECT_EQ(boardFlashSaves().diskFlash + boardFlashSaves().flashDisk, 0);
    EXPECT_TRUE(commands().empty());
    // With the boot line's file removed there is no earlier line to compare with.
    if (c.bootLine) {
      EXPECT_EQ(bootLine() != kBootLine, c.lineChanged);
    }
  }
}

TEST_P(CommitTest, AMarkerThatCannotBeMadeIsTracedAndTheCommitGoesOn) {
  // A folder in the marker's place: it cannot be opened for writing.
  ASSERT_EQ(mkdir(flashFile("BOOTPONLY").c_str(), 0700), 0);
  std::strcpy(LUIIPAddress, "0.0.0.0");
  commit();
  ASSERT_TRUE(waitShownLast(lastLine()));
  EXPECT_TRUE(fakeVexoTraced("LUI: error in creating BOOTPONLY file..."));
  EXPECT_EQ(shown(), (Texts{"(updating bootline)", "(updating flash...)", lastLine()}));
}

INSTANTIATE_TEST_SUITE_P(BoardVersions, CommitTest, ::testing::Values(1u, 2u),
                         [](const auto& info) { return "version" + std::to_string(info.param); });

}  // namespace
