// The flash parameter store against a small stand-in of the control core's parameters and zones:
// first start and recognition, migration from every older revision, the other family's sector,
// one burn for two write-backs, erase, burn and trailer failures and their repair, no burn while
// the core's hooks are missing, access by name and size, clearing, and two writing tasks.
#include <sys/stat.h>

#include <cstring>

#include "tests/firmware/buses/store_fixture.h"

namespace {

// The parameters and zones of the stand-in core, by name.
struct Core {
  // Keyed by name; a name that is absent stands for a parameter or zone the core does not have.
  std::map<std::string, double> parms, setpoints, tolerances;
  // Each level handed to noteNewControlLevel, in order, so that a test can see the level being
  // lowered and put back.
  std::vector<uint16_t> levels;
  uint16_t level = 2;
  int yieldInGet = 0;  // parameter reads that block the caller for a tick
};
// Global because the hook lambdas capture nothing and the writing tasks share it.
Core core;

// A miss returns -1 and leaves *v as it was.
int lookUpIn(std::map<std::string, double>& m, const char* name, double* v) {
  auto it = m.find(name);
  if (it == m.end()) return -1;
  *v = it->second;
  return 0;
}
// Refuses an unknown name instead of adding it, so the store cannot create a parameter by applying
// an entry.
int setIn(std::map<std::string, double>& m, const char* name, double v) {
  auto it = m.find(name);
  if (it == m.end()) return -1;
  it->second = v;
  return 0;
}

BusHooks coreHooks(bool quill = false) {
  BusHooks h;
  // The family hook is set just for Quill; otherwise the default in BusHooks stands.
  if (quill) h.msIsQuill = [] { return uint8_t{1}; };
  h.msControlLevel = [] { return core.level; };
  h.noteNewControlLevel = [](uint16_t l) {
    core.levels.push_back(l);
    core.level = l;
    return int32_t{0};
  };
  h.parmOnValueGet = [](const char* n, double* v) {
    // Works as a switch: it is not counted down, so a test that sets it has to put it back to 0.
    // The delay happens inside the store's call, which is what lets another task run in the middle
    // of an update.
    if (core.yieldInGet > 0) osTaskDelay(1);
    return lookUpIn(core.parms, n, v);
  };
  h.parmOnValueSet = [](const char* n, double v) { return setIn(core.parms, n, v); };
  h.zoneSetpointGet = [](const char* n, double* v) { return lookUpIn(core.setpoints, n, v); };
  h.zoneSetpointSet = [](const char* n, double v) { return setIn(core.setpoints, n, v); };
  h.zoneToleranceGet = [](const char* n, double* v) { return lookUpIn(core.tolerances, n, v); };
  h.zoneToleranceSet = [](const char* n, double v) { return setIn(core.tolerances, n, v); };
  return h;
}

class FlashTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The core is global, so values and recorded levels of the test before are dropped here.
    core = Core{};
    core.parms = {{"mald0", 1.5}, {"mpst", 11}, {"iobaomax", 12}, {"msst", 13}, {"qmt_poil", 2}};
    core.setpoints = {{"quad", 100}, {"srctemp", 150}};
    // Tolerances are kept under the zone's name, while the store's entry has a leading t: tquad
    // belongs to quad.
    core.tolerances = {{"quad", 5}, {"dgas", 0.5}};
  }
  std::string sectorPath() const { return state + "/flashregion"; }
  std::map<std::string, std::string> sector() const { return decode("flash", sectorPath()); }
  // The tests take an unchanged inode as proof that the sector's file was not written anew; 0
  // means that there is no file.
  ino_t sectorInode() const {
    struct stat st {};
    return ::stat(sectorPath().c_str(), &st) == 0 ? st.st_ino : 0;
  }
  std::string text(const char* name) {
    char buffer[40] = {};
    EXPECT_EQ(getFlashValue(name, 40, buffer), 0);
    // A text may fill all 40 bytes, so the length is bounded by the field and not left to a NUL.
    return std::string(buffer, strnlen(buffer, 40));
  }
  double dbl(const char* name) {
    double v = -1;
    EXPECT_EQ(getFlashValue(name, 8, &v), 0) << name;
    return v;
  }
  uint32_t u32(const char* name) {
    uint32_t v = 0xDEAD;
    EXPECT_EQ(getFlashValue(name, 4, &v), 0) << name;
    return v;
  }
};

// An unrecognised sector makes the store take the core's live values and burn them once. A
// recognised one works the other way round: its values are applied to the core and the sector is
// left alone.
TEST_F(FlashTest, FirstStartDefaultsAndBurnsOnceAndTheNextRecognisesWithoutBurning) {
  BusHooksInstall(coreHooks());
  ASSERT_EQ(initFlashMemory(1), 0);
  EXPECT_EQ(tracedCount("iFM: Flash Image unrecognized. Ignoring . . ."), 1u);
  EXPECT_TRUE(traced("iFM: Older 'mald0' unavail. Default as parm '1.5' . . ."));
  EXPECT_TRUE(traced("iFM: Older 'quad' unavail. Default as zone '100' . . ."));
  EXPECT_TRUE(traced("iFM: Older 'tquad' unavail. Default as the current tolerance."));
  EXPECT_EQ(tracedCount("iFM: Older 'instname' unavail. Default as locl '<undefined>'"), 1u);
  std::map<std::string, std::string> s = sector();
  EXPECT_EQ(s["@valid"], "1");
  EXPECT_EQ(s["@versionid"], "0x00010016");
  EXPECT_EQ(s["@count"], "244");
  EXPECT_EQ(s["numburns"], "1");
  EXPECT_EQ(s["mald0"], "1.5");
  EXPECT_EQ(s["quad"], "100.0");
  EXPECT_EQ(s["tquad"], "5.0");
  EXPECT_EQ(s["tdgas"], "0.5");
  EXPECT_EQ(s["dgas"], "0.0");  // no such zone here
  EXPECT_EQ(s["instname"], "<undefined>");
  // The level went to 0 and back to the 2 it had before, once, in step with the single burn.
  EXPECT_EQ(core.levels, (std::vector<uint16_t>{0, 2}));
  EXPECT_TRUE(postedCopy().empty());

  // The next start recognises the image, applies its values and burns nothing.
  core.parms["mald0"] = 9.0;
  // The live values are moved away from the stored ones, so that finding 1.5, 100 and 5 again
  // proves they came from the sector.
  core.setpoints["quad"] = 1.0;
  core.tolerances["quad"] = 2.0;
  const ino_t inode = sectorInode();
  powerCycle();
  BusHooksInstall(coreHooks());
  ASSERT_EQ(initFlashMemory(1), 0);
  EXPECT_EQ(tracedCount("iFM: Flash Image Revision = 0x00010016 recognized."), 1u);
  EXPECT_EQ(tracedCount("iFM: Older"), 0u);
  EXPECT_EQ(sectorInode(), inode);
  EXPECT_EQ(core.parms["mald0"], 1.5);
  EXPECT_EQ(core.setpoints["quad"], 100.0);
  EXPECT_EQ(core.tolerances["quad"], 5.0);
  EXPECT_EQ(u32("numburns"), 1u);
}

// The first start burns once and the changed instname makes it 2. The raised burn count must not
// itself count as a change, or the second write-back would burn again.
TEST_F(FlashTest, TwoWriteBacksWithoutAChangeBurnOnce) {
  BusHooksInstall(coreHooks());
  ASSERT_EQ(initFlashMemory(1), 0);
  ASSERT_EQ(updateFlashValue("instname", 5, "bench"), 0);
  ASSERT_EQ(reburnFlashMemory(), 0);
  const ino_t inode = sectorInode();
  ASSERT_EQ(reburnFlashMemory(), 0);
  EXPECT_EQ(sectorInode(), inode);
  EXPECT_EQ(sector()["numburns"], "2");
  EXPECT_EQ(sector()["instname"], "bench");
  EXPECT_EQ(u32("numburns"), 2u);
}

TEST_F(FlashTest, EveryOlderRevisionIsRecognisedAndCarriedOverByName) {
  struct Row {
    bool quill;
    const char* revision;
    const char* current;
  } rows[] = {
      {false, "0x00010011", "0x00010016"}, {false, "0x00010012", "0x00010016"},
      {false, "0x00010013", "0x00010016"}, {false, "0x00010014", "0x00010016"},
      {false, "0x00010015", "0x00010016"}, {true, "0x00000003", "0x00000005"},
      {true, "0x00000004", "0x00000005"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.revision);
    // The burn count starts at 5, so the 6 found later shows that the migrated image was burnt
    // exactly once.
    ASSERT_EQ(writeImage("flash", sectorPath(), row.revision,
                         {"numburns=5", "mald0=2.25", "instname=old one"}),
              0);
    powerCycle();
    BusHooksInstall(coreHooks(row.quill));
    ASSERT_EQ(initFlashMemory(1), 0);
    EXPECT_EQ(tracedCount(std::string("iFM: Flash Image Revision = ") + row.revision), 1u);
    EXPECT_TRUE(traced("iFM: Older 'mald0' available.  Using '2.25' . . ."));
    std::map<std::string, std::string> s = sector();
    EXPECT_EQ(s["@valid"], "1");
    EXPECT_EQ(s["@versionid"], row.current);
    EXPECT_EQ(s["numburns"], "6");
    EXPECT_EQ(s["mald0"], "2.25");
    EXPECT_EQ(s["instname"], "old one");
    EXPECT_EQ(core.parms["mald0"], 2.25);  // applied
    // Back to the default, so that the next row's 2.25 has to come from its own image.
    core.parms["mald0"] = 1.5;
    EXPECT_TRUE(postedCopy().empty());
  }
}

TEST_F(FlashTest, MigrationFrom0014KeepsSameNamedEntriesAndDefaultsTheRenamedOne) {
  ASSERT_EQ(writeImage("flash", sectorPath(), "0x00010014",
                       {"numburns=3", "iobaop=2.5", "iobfcrp=3", "iobauxrp=4", "MPST=7", "msst=8",
                        "quad=42", "tquad=0.25", "rtclog3n=1234567"}),
            0);
  powerCycle();
  BusHooksInstall(coreHooks());
  ASSERT_EQ(initFlashMemory(1), 0);
  // The stored MPST=7 is not taken for mpst: migration compares names with their case, unlike
  // access by name, so the live 11 is used.
  EXPECT_TRUE(traced("iFM: Older 'mpst' unavail. Default as parm '11' . . ."));
  EXPECT_TRUE(traced("iFM: Older 'iobaomax' unavail. Default as parm '12' . . ."));
  std::map<std::string, std::string> s = sector();
  EXPECT_EQ(s["@versionid"], "0x00010016");
  EXPECT_EQ(s["@valid"], "1");
  EXPECT_EQ(s["numburns"], "4");
  EXPECT_EQ(s["iobaop"], "2.5");
  EXPECT_EQ(s["iobfcrp"], "3.0");
  EXPECT_EQ(s["iobauxrp"], "4.0");
  EXPECT_EQ(s["msst"], "8.0");
  EXPECT_EQ(s["mpst"], "11.0");
  EXPECT_EQ(s["iobaomax"], "12.0");
  EXPECT_EQ(s["quad"], "42.0");
  EXPECT_EQ(s["tquad"], "0.25");
  EXPECT_EQ(s["rtclog3n"], "1234567");
  EXPECT_EQ(core.parms["msst"], 8.0);
  EXPECT_EQ(core.setpoints["quad"], 42.0);
  // The stored tquad reached the core under the zone name quad.
  EXPECT_EQ(core.tolerances["quad"], 0.25);
}

// A valid image of the other family gives up its burn count and nothing else: 9 carried over plus
// the burn of this start makes 10, while the other entries take their defaults.
TEST_F(FlashTest, TheOtherFamilysSectorKeepsOnlyItsBurnCount) {
  struct Row {
    bool quill;
    const char* other;
    const char* current;
  } rows[] = {{false, "0x00000005", "0x00010016"}, {true, "0x00010016", "0x00000005"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.other);
    ASSERT_EQ(writeImage("flash", sectorPath(), row.other,
                         {"numburns=9", "mald0=7.5", "instname=other"}),
              0);
    powerCycle();
    BusHooksInstall(coreHooks(row.quill));
    ASSERT_EQ(initFlashMemory(1), 0);
    EXPECT_EQ(tracedCount("iFM: Flash Image unrecognized but valid.  Loading numb"), 1u);
    EXPECT_TRUE(traced("iFM: Older 'numburns' available.  Using '0x00000009' . . ."));
    std::map<std::string, std::string> s = sector();
    EXPECT_EQ(s["@versionid"], row.current);
    EXPECT_EQ(s["@valid"], "1");
    EXPECT_EQ(s["numburns"], "10");
    EXPECT_EQ(s["mald0"], "1.5");  // the live value, not the other family's
    EXPECT_EQ(s["instname"], "<undefined>");
  }
}

TEST_F(FlashTest, FailedEraseBurnOrTrailerIsRepairedByTheNextWriteBack) {
  struct Row {
    const char* what;
    BoardNvFaults faults;
    const char* posted;
  } rows[] = {
      {"erase", {1, 0, false, 0}, "Error erasing flash sector."},
      {"burn", {0, 1, false, 0}, "Error burning flash parameters."},
      {"trailer", {0, 1, true, 0}, "Error burning flash parameters."},
      {"commit", {0, 0, false, 1}, "Error burning flash parameters."},
  };
  BusHooksInstall(coreHooks());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    powerCycle();
    // The start runs before the faults are set, so they strike the write-back under test.
    ASSERT_EQ(initFlashMemory(1), 0);
    // A name of its own for each row, so that a sector left by an earlier row cannot pass for the
    // repaired one.
    const std::string name = std::string("fixed after ") + row.what;
    ASSERT_EQ(updateFlashValue("instname", static_cast<uint16_t>(name.size()), name.data()), 0);
    boardNvSetFaults(row.faults);
    EXPECT_NE(reburnFlashMemory(), 0);
    EXPECT_TRUE(entryPosted(postedCopy(), -310, row.posted));
    std::map<std::string, std::string> failed = sector();
    // After the failure the sector may be invalid or still hold the old text, but it must not be
    // valid with the new one.
    EXPECT_FALSE(failed["@valid"] == "1" && failed["instname"] == name);
    boardNvSetFaults(BoardNvFaults{});
    // No update comes in between, so the failed write-back must have left the change pending; if
    // it were marked as written, this call would burn nothing.
    ASSERT_EQ(reburnFlashMemory(), 0);
    std::map<std::string, std::string> s = sector();
    EXPECT_EQ(s["@valid"], "1");
    EXPECT_EQ(s["instname"], name);
    // Recognised at the next start, nothing defaulted.
    powerCycle();
    ASSERT_EQ(initFlashMemory(1), 0);
    EXPECT_EQ(tracedCount("iFM: Flash Image Revision = 0x00010016 recognized."), 1u);
    EXPECT_EQ(text("instname"), name);
    flashStoreForget();
  }
}

// Burning an image built without the core would store zeros such as mald0's 0.0 as valid, and the
// next start would apply them over the live values. The write-back therefore returns 0 but leaves
// the sector erased.
TEST_F(FlashTest, WithoutTheCoresHooksNothingIsBurnt) {
  ASSERT_EQ(initFlashMemory(1), 0);
  EXPECT_EQ(tracedCount("iFM: Flash Image unrecognized. Ignoring . . ."), 1u);
  EXPECT_EQ(tracedCount("rFM: No parameter access; image kept in memory only."), 1u);
  const std::string erased = flashFile();
  EXPECT_EQ(erased, std::string(bspFlashRsSize(), '\xFF'));
  EXPECT_EQ(dbl("mald0"), 0.0);
  ASSERT_EQ(updateFlashValue("instname", 3, "mem"), 0);
  EXPECT_EQ(reburnFlashMemory(), 0);
  EXPECT_EQ(text("instname"), "mem");  // kept in memory
  EXPECT_EQ(flashFile(), erased);
  // The first start with the core finds the sector as it was and takes the live values.
  powerCycle();
  BusHooksInstall(coreHooks());
  ASSERT_EQ(initFlashMemory(1), 0);
  EXPECT_EQ(tracedCount("iFM: Flash Image unrecognized. Ignoring . . ."), 1u);
  EXPECT_EQ(sector()["mald0"], "1.5");
  // A count of 1 confirms that the start without hooks had burnt nothing.
  EXPECT_EQ(sector()["numburns"], "1");
}

TEST_F(FlashTest, ParameterAndZoneEntriesGoBothWaysThroughTheHooks) {
  BusHooksInstall(coreHooks());
  ASSERT_EQ(initFlashMemory(1), 0);
  core.parms["mald0"] = 3.5;
  core.setpoints["quad"] = 120;
  core.parms["nosuch"] = 1;  // a parameter without an entry
  // The name is found whatever its case; the value is read from the core's mald0.
  ASSERT_EQ(updateFlashParmValue("MALD0"), 0);
  ASSERT_EQ(updateFlashZoneValue("quad"), 0);
  // A parameter without an entry is passed over with status 0 and nothing posted, so callers need
  // not know which parameters are stored.
  ASSERT_EQ(updateFlashParmValue("nosuch"), 0);
  ASSERT_EQ(updateFlashParmValue("mald1"), 0);  // an entry without a parameter
  EXPECT_EQ(dbl("mald0"), 3.5);
  EXPECT_EQ(dbl("quad"), 120.0);
  EXPECT_EQ(dbl("mald1"), 0.0);
  double v = 0.75;
  // The tolerance is given directly, as a number of 8 bytes, and reaches the core later through
  // getFlashTolrValue.
  ASSERT_EQ(updateFlashValue("tquad", 8, &v), 0);
  // Live values are zeroed so that the ones checked below can come from the store alone.
  core.parms["mald0"] = 0;
  core.setpoints["quad"] = 0;
  ASSERT_EQ(getFlashParmValue("mald0"), 0);
  ASSERT_EQ(getFlashZoneValue("quad"), 0);
  ASSERT_EQ(getFlashTolrValue("tquad"), 0);
  ASSERT_EQ(getFlashParmValue("nosuch"), 0);
  EXPECT_EQ(core.parms["mald0"], 3.5);
  EXPECT_EQ(core.setpoints["quad"], 120.0);
  EXPECT_EQ(core.tolerances["quad"], 0.75);
  EXPECT_EQ(core.parms["nosuch"], 1.0);
  EXPECT_TRUE(postedCopy().empty());
}

// An update returns -1 for an unknown name, -2 for a text that is too long and -3 for a number of
// the wrong size. A read returns -2 for any size mismatch.
TEST_F(FlashTest, AccessByNameChecksSizes) {
  BusHooksInstall(coreHooks());
  ASSERT_EQ(initFlashMemory(1), 0);
  const std::string thirtyNine(39, 'n');
  const std::string forty(40, 'n');
  const std::string fortyOne(41, 'n');
  struct Row {
    const char* name;
    uint16_t size;
    const void* value;
    int status;
    int code;
    const char* posted;
  } updates[] = {
      // The field's 40th byte is its NUL: 39 characters are kept whole, a 40th is refused
      // rather than dropped.
      {"instname", 41, fortyOne.data(), -2, -222, "text longer than 39"},
      {"instname", 39, thirtyNine.data(), 0, 0, ""},
      {"instname", 40, forty.data(), -2, -222, "text longer than 39"},
      {"numburns", 8, forty.data(), -3, -222, "takes 4 bytes, not 8"},
      {"mald0", 4, forty.data(), -3, -222, "takes 8 bytes, not 4"},
      {"nosuch", 4, forty.data(), -1, -222, "Request to update unknown flash memory entry 'nosuch'."},
  };
  for (const Row& row : updates) {
    SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.size));
    posted().clear();
    EXPECT_EQ(updateFlashValue(row.name, row.size, row.value), row.status);
    // A code of 0 marks the row that must succeed without an entry.
    if (row.code != 0) {
      EXPECT_TRUE(entryPosted(postedCopy(), row.code, row.posted));
    } else {
      EXPECT_TRUE(postedCopy().empty());
    }
  }
  // The 40-character update that came after was refused without touching the 39 stored before it.
  EXPECT_EQ(text("instname"), std::string(39, 'n'));
  char out[40];
  posted().clear();
  EXPECT_EQ(getFlashValue("numburns", 8, out), -2);
  EXPECT_TRUE(entryPosted(postedCopy(), -310, "Error copying 8 bytes of 4-byte flash memory entry 'numburns'."));
  // Reading a text takes the whole 40-byte field, so 39 is refused although the stored text has
  // just that length.
  EXPECT_EQ(getFlashValue("instname", 39, out), -2);
  EXPECT_EQ(getFlashValue("NOSUCH", 4, out), -1);
  EXPECT_TRUE(entryPosted(postedCopy(), -222, "Request to get unknown flash memory entry 'NOSUCH'."));
  EXPECT_TRUE(flashValueExists("RTCLOG9N"));
  EXPECT_FALSE(flashValueExists("serialno"));  // a Quill entry
}

TEST_F(FlashTest, QuillHasNoDgasflowAndIfAvailablePostsNothing) {
  BusHooksInstall(coreHooks(true));
  ASSERT_EQ(initFlashMemory(1), 0);
  EXPECT_EQ(sector()["@versionid"], "0x00000005");
  EXPECT_EQ(sector()["srctemp"], "150.0");
  double v = 4.5;
  EXPECT_EQ(getFlashDoubleIfAvailable("dgasflow", &v), -1);
  // On a missing entry the caller's value stays as it was, so a default can be set before the
  // call.
  EXPECT_EQ(v, 4.5);
  EXPECT_FALSE(flashValueExists("tquad"));  // no tolerance entries on this family
  EXPECT_EQ(getFlashDoubleIfAvailable("QUAD", &v), 0);
  EXPECT_EQ(v, 100.0);
  EXPECT_TRUE(postedCopy().empty());
}

// The image to return to is the one from the first start, when mald0 was 1.5, not the live 8.0 at
// the time of the clear.
TEST_F(FlashTest, ClearReturnsToTheResetImageAndAppliesParameters) {
  BusHooksInstall(coreHooks());
  ASSERT_EQ(initFlashMemory(1), 0);  // burn 1
  double v = 8.0;
  ASSERT_EQ(updateFlashValue("mald0", 8, &v), 0);
  ASSERT_EQ(updateFlashValue("instname", 4, "mine"), 0);
  ASSERT_EQ(reburnFlashMemory(), 0);  // burn 2
  // Makes the live value differ from the reset one; otherwise the 1.5 below would not show that
  // the clear applies parameters.
  core.parms["mald0"] = 8.0;
  ASSERT_EQ(clearFlashMemory(), 0);  // burn 3
  EXPECT_EQ(core.parms["mald0"], 1.5);
  EXPECT_EQ(text("instname"), "<undefined>");
  std::map<std::string, std::string> s = sector();
  EXPECT_EQ(s["mald0"], "1.5");
  // The reset image counts its own burns: three increments since the start.
  EXPECT_EQ(s["numburns"], "3");
  posted().clear();
  EXPECT_EQ(clearFlashCodeImage(), -1);
  EXPECT_TRUE(entryPosted(postedCopy(), -310, "Erasing flash code image not support with old mechanism."));
  EXPECT_EQ(eraseFlash(), 0);
  EXPECT_EQ(flashFile(), std::string(bspFlashRsSize(), '\xFF'));
}

// The second start keeps the image in memory: the 6.0, not yet burnt, wins over the 1.5 in the
// sector, is applied to the core and then written out.
TEST_F(FlashTest, ARepeatedPowerOnStartAppliesTheLiveImage) {
  BusHooksInstall(coreHooks());
  ASSERT_EQ(initFlashMemory(1), 0);
  const OsSemId lock = flashStoreLock();
  double v = 6.0;
  ASSERT_EQ(updateFlashValue("mald0", 8, &v), 0);
  core.parms["mald0"] = 0.0;  // the core's tables start again from defaults
  // Forgets the levels of the first start, so the pair checked below belongs to the second.
  core.levels.clear();
  ASSERT_EQ(initFlashMemory(1), 0);
  EXPECT_EQ(core.parms["mald0"], 6.0);
  EXPECT_EQ(flashStoreLock(), lock);
  EXPECT_EQ(sector()["mald0"], "6.0");
  EXPECT_EQ(core.levels, (std::vector<uint16_t>{0, 2}));
}

// Each task changes its own parameter 20 times and writes back after each change. An update lost
// in the interleaving would show as a last value other than 20 or 120.
TEST_F(FlashTest, TwoTasksWritingAtOnceLeaveOneConsistentSector) {
  BusHooksInstall(coreHooks());
  ASSERT_EQ(initFlashMemory(1), 0);
  core.yieldInGet = 1;  // each parameter read blocks: the tasks interleave inside the store
  // Static, because the writer captures nothing; set to 0 separately so that a repeated run starts
  // afresh.
  static int done;
  done = 0;
  auto writer = [](intptr_t which, intptr_t, intptr_t, intptr_t, intptr_t) {
    const char* name = which == 0 ? "mald0" : "msst";
    for (int i = 1; i <= 20; ++i) {
      // Task 0 writes 1 to 20 into mald0 and task 1 writes 101 to 120 into msst, so a value in the
      // wrong entry stands out.
      core.parms[name] = which * 100 + i;
      updateFlashParmValue(name);
      reburnFlashMemory();
    }
    ++done;
  };
  ASSERT_NE(CreateProcessWithParms(writer, "WRA", 0, 50, 0, 0, 0, 0, 0, 0), 0);
  ASSERT_NE(CreateProcessWithParms(writer, "WRB", 0, 50, 1, 0, 0, 0, 0, 0), 0);
  while (done < 2) osTaskDelay(1);
  core.yieldInGet = 0;
  std::map<std::string, std::string> s = sector();
  EXPECT_EQ(s["@valid"], "1");
  EXPECT_EQ(s["mald0"], "20.0");
  EXPECT_EQ(s["msst"], "120.0");
  // One burn for the first start, then at least one per change of the first task (a burn may
  // take a change of the other task with it), at most one per change.
  const unsigned long burns = std::stoul(s["numburns"]);
  EXPECT_EQ(burns, u32("numburns"));
  // One burn at the start plus 20 changes gives 21; with all 40 changes burnt separately it is 41.
  EXPECT_GE(burns, 21u);
  EXPECT_LE(burns, 41u);
}

}  // namespace

namespace {

// A read that did not wait would return the 1.5 from the start, since the update is still fetching
// 4.25 when the reader begins.
TEST_F(FlashTest, AReadWaitsForAnUpdateInProgress) {
  BusHooksInstall(coreHooks());
  ASSERT_EQ(initFlashMemory(1), 0);
  core.parms["mald0"] = 4.25;
  core.yieldInGet = 1;  // the update blocks inside the store, holding it
  static double seen;
  // Differs from both the old and the new value, so a reader that did not finish is noticed too.
  seen = -1;
  ASSERT_NE(CreateProcess([](intptr_t, intptr_t, intptr_t, intptr_t,
                             intptr_t) { updateFlashParmValue("mald0"); },
                          "UPD", 0, 200, 0),
            0);
  // The updating task is more urgent and is now blocked in the parameter read.
  ASSERT_NE(CreateProcess([](intptr_t, intptr_t, intptr_t, intptr_t,
                             intptr_t) { getFlashValue("mald0", 8, &seen); },
                          "GET", 0, 190, 0),
            0);
  // The parameter read blocks for one tick, so five leave time for the update to finish and the
  // waiting read to follow.
  osTaskDelay(5);
  core.yieldInGet = 0;
  EXPECT_EQ(seen, 4.25);
}

}  // namespace
