// Memory diagnostics: memory-use notes in the trace, the watched word and its limited reports,
// the region checker's reports and marks, and the shell's addresses, which are used only inside
// the simulated board's memory map.
#include <cstring>
#include <string>
#include <vector>

#include "tests/firmware/access/access_fixture.h"
#include "firmware/access/mem_check.h"
#include "firmware/access/mem_monitor.h"
#include "firmware/module/vexo_exports.h"
#include "platform/shell/shell.h"
#include "platform/shell/symbols.h"

namespace {

// Writes an address in the form the shell commands parse. A 64-bit address needs at most 19
// characters with "0x" and the terminator, so the buffer is large enough.
std::string hexAddress(uintptr_t address) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(address));
  return text;
}

// The monitor and the region checker keep their state in globals, which TearDown puts back so that
// no test inherits a watched address or a running MEM task.
class MemDiagTest : public AccessTest {
 protected:
  void SetUp() override {
    AccessTest::SetUp();
    // The reports are read back from the packet log through messages(), so the log has to be
    // running before a test provokes one.
    ASSERT_EQ(enetLogStart(1), 0);
    memTaskSwitchMsg[0] = '\0';
  }
  void TearDown() override {
    // The task goes first, and is waited for, before the address it watches is cleared. OS_ERROR
    // means that no such task was started.
    OsTaskId mem = osTaskNameToId("MEM");
    if (mem != OS_ERROR) osTaskDelete(mem);
    waitTask("MEM");
    memMonitorInstalled = 0;
    memMonitorAdr = nullptr;
    // BeforePowerOnTheMonitorIsOnlyEnabled counts on finding 1 here.
    memMonitorPON = 1;
    memMonitorEnabled = 0;
    // The checked regions are mostly vectors local to a test and already freed by now, so the
    // checker must not keep pointing at one.
    curMemCheckAdr = nullptr;
    AccessTest::TearDown();
  }
  std::vector<std::string> messages() {
    std::vector<std::string> found;
    for (const std::string& text : recordTexts(printLog(2000))) {
      // The prefix is 14 characters long, hence substr(14). It selects messages logged by the
      // test's own task. The log is not emptied by reading, so each call returns the earlier
      // messages as well.
      if (text.rfind(" MSG: {tMain} ", 0) == 0) found.push_back(text.substr(14));
    }
    return found;
  }
  static size_t countPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
};

// The slot number sets the indent of the line: 3 blanks for slot 3, 15 for slot 15. The text is
// compared from two characters past the "> " that closes the time stamp.
TEST_F(MemDiagTest, MemoryUseNote) {
  noteMemFree(3);
  postMemUsed(3, "x");
  EXPECT_EQ(newestTraceLine().substr(newestTraceLine().find("> ") + 2), "   [     0 (+     0)] x");
  // Slots outside 0..15 use the nearest one.
  noteMemFree(99);
  postMemUsed(15, "top");
  EXPECT_EQ(newestTraceLine().substr(newestTraceLine().find("> ") + 2),
            std::string(15, ' ') + "[     0 (+     0)] top");
}

TEST_F(MemDiagTest, WatchedWordReportsAtMostFiveChanges) {
  // With this at 0, vexo_monitor starts the MEM task at once; at 1 it would just note the address.
  memMonitorPON = 0;
  // The word has to lie inside the board's memory map, or vexo_monitor refuses it; an ordinary
  // variable would not do.
  uintptr_t word = bspBBRamStart() + 8;
  const uint32_t zero = 0;
  std::memcpy(reinterpret_cast<void*>(word), &zero, 4);
  ASSERT_EQ(vexo_monitor(hexAddress(word).c_str()), 0);
  EXPECT_NE(osTaskNameToId("MEM"), OS_ERROR);
  memMonitorCheck(nullptr);  // unchanged: nothing
  // Ten changes, 0 to 1 up to 9 to 10, of which the first five are reported, each with its step
  // text and its own end of the packet log. The old value still reaches 10, so the limit stops the
  // reports and not the tracking.
  for (uint32_t i = 1; i <= 10; ++i) {
    std::memcpy(reinterpret_cast<void*>(word), &i, 4);
    memMonitorCheck("step %u", i);
  }
  std::vector<std::string> lines = messages();
  EXPECT_EQ(countPrefix(lines, "memMonitor: [0x"), 5u);
  EXPECT_EQ(countPrefix(lines, "memMonitor: step "), 5u);
  char first[80];
  std::snprintf(first, sizeof first, "memMonitor: [0x%08lx] 0x00000000 --> 0x00000001",
                static_cast<unsigned long>(word));
  EXPECT_EQ(countPrefix(lines, first), 1u);
  EXPECT_EQ(countPrefix(lines, "Ending enet log: memMonitor"), 5u);
  // Later changes are still followed.
  EXPECT_EQ(memMonitorOldVal, 10u);
  // The exception log is written by another task, so it is waited for before the file is read.
  waitTask("EXLG");
  EXPECT_EQ(fileText(EXC_LOG_FILE).rfind("Unexpected Exception: Task='tMain'", 0), 0u);
}

TEST_F(MemDiagTest, BeforePowerOnTheMonitorIsOnlyEnabled) {
  uintptr_t word = bspBBRamStart();
  ASSERT_EQ(vexo_monitor(hexAddress(word).c_str()), 0);
  EXPECT_EQ(memMonitorEnabled, 1);
  EXPECT_EQ(memMonitorAdr, reinterpret_cast<uint32_t*>(word));
  EXPECT_EQ(osTaskNameToId("MEM"), OS_ERROR);
}

// Each address goes through the three shell commands that take one, and they must agree. Besides
// text that is no number, the rows cover trailing characters, a real address of this process that
// is not the board's, and a range of 4 bytes that starts 2 bytes before the end of its window.
TEST_F(MemDiagTest, ShellAddressesOutsideTheBoardAreRefused) {
  memMonitorPON = 0;
  int local = 0;
  uintptr_t flash = bspFlashRsBase();
  struct Case {
    std::string address;
    int length;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"", 8, false},
      {"0x10", 8, false},
      {"0x4007ffc", 4, false},
      {"junk", 8, false},
      {"-1", 8, false},
      {"0x10zz", 8, false},
      {hexAddress(reinterpret_cast<uintptr_t>(&local)), 4, false},
      {hexAddress(bspBBRamStart() + bspBBRamSize() - 2), 4, false},  // runs past the window
      {hexAddress(bspBBRamStart()), 16, true},
      {hexAddress(flash), 16, true},  // read-only, but the checker only reads it
      {hexAddress(vxImmrGet() + 0x100), 16, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    clearOutput();
    int status = memCheckStartCmd(c.address.c_str(), c.length);
    EXPECT_EQ(status == 0, c.accepted);
    // A refusal prints a message, while an accepted address prints nothing.
    EXPECT_EQ(output().empty(), c.accepted) << output();
    // vexo_monitor takes no length: it watches one 4-byte word, so its answer is comparable when
    // the row covers at least that much.
    EXPECT_EQ(vexo_monitor(c.address.c_str()) == 0, c.accepted && c.length >= 4);
    EXPECT_EQ(memCheckCompareStartCmd(c.address.c_str(), c.length, "text") == 0, c.accepted);
  }
  EXPECT_EQ(memCheckStartCmd(nullptr, 8), -1);
  EXPECT_EQ(vexo_monitor(nullptr), -1);
}

TEST_F(MemDiagTest, RegionChangeIsReportedWithBothCopies) {
  std::vector<uint8_t> block(200);
  // Every byte holds its own offset, so the dumps below show directly which part of the block they
  // print.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
  memCheckStart(block.data(), 200);
  // The requested 200 bytes are limited to 96, the 0x60 in the report's first line.
  EXPECT_EQ(curMemCheckLen, 96);
  memCheck(nullptr);  // unchanged: nothing
  block[10] = 0xee;
  block[100] = 0xee;  // outside the 96 bytes checked
  memCheck("after %s", "poke");
  EXPECT_EQ(block[10], 0xee);  // the marking writes leave the word as it was

  std::vector<std::string> lines = messages();
  char changed[80];
  std::snprintf(changed, sizeof changed, "memCheck: 0x%08lx[0x60] changed.",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(block.data())));
  // Each copy takes four lines of 24 bytes, printed as 32-bit words in the host's little-endian
  // order. Byte 10 therefore appears as the second pair of the third word: 0b0a0908 in the
  // original, 0bee0908 now. The change at byte 100 appears nowhere.
  std::vector<std::string> expected = {"memCheckStart: Starting ",
                                       changed,
                                       "memCheck: org[ 96]=0x03020100070605040b0a0908",
                                       "memCheck:            ",
                                       "memCheck:            ",
                                       "memCheck:            ",
                                       "memCheck: cur[ 96]=0x03020100070605040bee0908",
                                       "memCheck:            ",
                                       "memCheck:            ",
                                       "memCheck:            ",
                                       "memCheck: after poke",
                                       "Ending enet log: memCheck"};
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i];
  EXPECT_EQ(lines[9], "memCheck:            4b4a49484f4e4d4c53525150575655545b5a59585f5e5d5c");

  memCheck(nullptr);  // the new sum was taken: nothing more
  EXPECT_EQ(messages().size(), lines.size());
}

TEST_F(MemDiagTest, CompareStartTakesTheNewRegionsSum) {
  std::vector<uint8_t> a(8, 1), b(16, 2), c(16, 2);
  memCheckStart(a.data(), 8);
  // The new region replaces the old one even though nothing is compared, so the check that follows
  // looks at b and finds it unchanged.
  memCheckCompareStart(b.data(), 16, nullptr);  // another length: no comparison
  memCheck(nullptr);
  memCheckCompareStart(c.data(), 16, "same");  // same contents: nothing to report
  std::vector<std::string> lines = messages();
  EXPECT_EQ(countPrefix(lines, "memCheck: 0x"), 0u);
  c[3] = 9;
  // Starts again on the region already being checked, whose sum was taken before c[3] changed, so
  // the difference is reported with the formatted text.
  memCheckCompareStart(c.data(), 16, "differs by %d", 7);
  lines = messages();
  EXPECT_EQ(countPrefix(lines, "memCheck: 0x"), 1u);
  EXPECT_EQ(countPrefix(lines, "memCheck: differs by 7"), 1u);
  EXPECT_EQ(curMemCheckAdr, c.data());
}

TEST_F(MemDiagTest, TaskSwitchNoteAndReadOnlyRegion) {
  // A region in the flash sector, changed only by erasing: it is reported, never written.
  uintptr_t flash = bspFlashRsBase();
  const uint8_t zeros[16] = {};
  // Erasing first lets the zeros be burned; the second erase below then changes the region without
  // an ordinary write, which flash would not take.
  ASSERT_EQ(flash_eraseSectorLL(flash, 0, 16), 0);
  ASSERT_EQ(flash_burnBytesLL(flash, 0, zeros, 16), 0);
  ASSERT_EQ(memCheckStartCmd(hexAddress(flash).c_str(), 16), 0);
  ASSERT_EQ(flash_eraseSectorLL(flash, 0, 16), 0);
  uint8_t before[16];
  // Copied after the erase, so the later comparison shows that the check itself left the flash
  // alone.
  std::memcpy(before, reinterpret_cast<const void*>(flash), 16);
  // Called directly, with the same task on both sides: the note depends on the region having
  // changed, not on a real switch. The next report prints the note and empties it.
  memTaskSwitchHook(mainTask_, mainTask_);
  EXPECT_STREQ(memTaskSwitchMsg, "{tMain} ==> {tMain}");
  ASSERT_EQ(memCheckCmd("%s%n"), 0);  // the shell's text is data, not a format
  EXPECT_EQ(std::memcmp(before, reinterpret_cast<const void*>(flash), 16), 0);
  std::vector<std::string> lines = messages();
  EXPECT_EQ(countPrefix(lines, "memCheck: taskSwitchMsg='{tMain} ==> {tMain}'"), 1u);
  EXPECT_EQ(countPrefix(lines, "memCheck: %s%n"), 1u);
  EXPECT_EQ(memTaskSwitchMsg[0], '\0');
}

void scribble(intptr_t region, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
              intptr_t, intptr_t, intptr_t) {
  // XOR with a nonzero value changes the byte on every run, whatever it held before.
  reinterpret_cast<uint8_t*>(region)[5] ^= 0x5a;
  osTaskDelay(1);  // the switch away from this task notes the change
}

TEST_F(MemDiagTest, TaskSwitchHookInstalledFromTheShellNamesTheTasksAroundAChange) {
  // The hook as the module exports it, installed by name as the target shell does.
  ShellSymbol exported;
  for (const ShellSymbol& symbol : vexoExports()) {
    if (symbol.name == "memTaskSwitchHook") exported = symbol;
  }
  ASSERT_EQ(exported.name, "memTaskSwitchHook");
  // A destructor does this cleanup because a failed ASSERT returns from the test early, and a hook
  // left installed would go on running in later tests.
  struct Cleanup {
    ~Cleanup() {
      osTaskSwitchHookDelete(memTaskSwitchHook);
      for (const char* name : {"memTaskSwitchHook", "taskSwitchHookAdd", "taskSwitchHookDelete"}) {
        shellSymRemove(name);
      }
    }
  } cleanup;
  for (const ShellSymbol& symbol : {exported, shellFunc("taskSwitchHookAdd", &taskSwitchHookAdd),
                                    shellFunc("taskSwitchHookDelete", &taskSwitchHookDelete)}) {
    ASSERT_EQ(shellSymAdd(symbol), OS_OK) << symbol.name;
  }
  clearOutput();
  ASSERT_EQ(shellExecute("taskSwitchHookAdd \"noSuchHook\""), OS_OK);
  EXPECT_NE(output().find("taskSwitchHookAdd: no task-switch hook named \"noSuchHook\""),
            std::string::npos)
      << output();
  clearOutput();
  ASSERT_EQ(shellExecute("taskSwitchHookAdd \"memTaskSwitchHook\""), OS_OK);
  EXPECT_NE(output().find("value = 0 = 0x0"), std::string::npos) << output();

  std::vector<uint8_t> region(16, 0x11);
  memCheckStart(region.data(), 16);
  // Switches with the region unchanged note nothing.
  osTaskDelay(1);
  EXPECT_EQ(memTaskSwitchMsg[0], '\0');
  // The check right after this relies on the new task running at once, up to its delay, before the
  // spawn returns here.
  ASSERT_GT(osTaskSpawn("scribbling12", 50, 0, 0, scribble,
                        reinterpret_cast<intptr_t>(region.data())),
            0);
  // The scribbler changed the region and then blocked: the switch back to this task was noted,
  // each name cut to 10 characters.
  EXPECT_STREQ(memTaskSwitchMsg, "{scribbling} ==> {tMain}");
  memCheck(nullptr);
  EXPECT_EQ(countPrefix(messages(), "memCheck: taskSwitchMsg='{scribbling} ==> {tMain}'"), 1u);
  // The report took the region's new sum: the switches that follow note nothing more.
  waitTask("scribbling12");
  EXPECT_EQ(memTaskSwitchMsg[0], '\0') << memTaskSwitchMsg;

  clearOutput();
  ASSERT_EQ(shellExecute("taskSwitchHookDelete \"memTaskSwitchHook\""), OS_OK);
  EXPECT_NE(output().find("value = 0 = 0x0"), std::string::npos) << output();
  // Byte 0 goes from 0x11 to 0x10, so the region already differs from its last sum before the
  // scribbler runs. With the hook still in place the next switch would have left a note.
  region[0] ^= 1;
  osTaskSpawn("scribbling12", 50, 0, 0, scribble, reinterpret_cast<intptr_t>(region.data()));
  waitTask("scribbling12");
  EXPECT_EQ(memTaskSwitchMsg[0], '\0') << "a removed hook still noted a switch";
}

TEST_F(MemDiagTest, ChecksumAndTrigger) {
  const uint8_t bytes[] = {0xff, 0xff, 0x01};
  // 0xff + 0xff + 0x01 is 0x1ff: the bytes are added into a sum wider than a byte, with the carry
  // kept. A zero or negative length adds nothing.
  EXPECT_EQ(tfpchecksum(bytes, 3), 0x1ffu);
  EXPECT_EQ(tfpchecksum(bytes, 0), 0u);
  EXPECT_EQ(tfpchecksum(bytes, -4), 0u);
  // The default trigger lies outside the board: writing it is skipped; a trigger inside the
  // battery-backed RAM receives the pattern.
  memCheckLock();
  memCheckUnlock();
  EXPECT_EQ(curMemCheckTrg, MEM_CHECK_DEFAULT_TRIGGER);
  memCheckLATrigger();
  curMemCheckTrg = bspBBRamStart() + 16;
  memCheckLATrigger();
  uint32_t value = 0;
  std::memcpy(&value, reinterpret_cast<const void*>(curMemCheckTrg), 4);
  EXPECT_EQ(value, MEM_CHECK_PATTERN);
  // TearDown does not restore the trigger, so the test puts the default back itself.
  curMemCheckTrg = MEM_CHECK_DEFAULT_TRIGGER;
}

}  // namespace
