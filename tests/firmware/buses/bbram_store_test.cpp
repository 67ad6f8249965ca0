// The battery-backed RAM store: recognising, defaulting and rewriting stored images, the clamps of
// the updates, look-up by name, a failed wait for BBR, small RAMs, the register set-up, the
// minute's write-back by BBRU and a repeated power-on start.
#include <cmath>
#include <cstring>

#include "tests/firmware/buses/store_fixture.h"

namespace {

// Takes the battery-backed RAM store through starts, updates and write-backs and compares three
// views of it: the traced lines, the values read by name and the raw bytes of the RAM's file. A
// test may lay down an image with storeImage, then calls initBbramMemory and looks at the result
// through value() and bbramFile(). The entries start at byte 0 and a trailer with their count and
// sum sits at 46. An update changes the image in memory; the file follows at reburnBbramMemory, at
// BBRU's next pass or at a repeated power-on start.
class BbramTest : public StoreTest {
 protected:
  // Writes raw bytes into the RAM as a board that held them would.
  void storeBytes(const std::vector<uint8_t>& bytes, size_t at = 0) {
    ASSERT_EQ(bspBBRamWrite(at, bytes.data(), bytes.size()), 0);
  }
  // A stored image with its trailer: entries, then count and sum at 46 and 48.
  void storeImage(std::vector<uint8_t> image, int sumDelta = 0) {
    uint32_t sum = 0;
    for (uint8_t b : image) sum += b;
    // A non-zero sumDelta spoils the sum on purpose: with 1 the image is intact but its trailer no
    // longer agrees with it.
    sum += static_cast<uint32_t>(sumDelta);
    storeBytes(image);
    // Count and sum are 16 bits each, high byte first, so a 28-byte image stores 00 1C and then
    // the low 16 bits of its sum.
    storeBytes({static_cast<uint8_t>(image.size() >> 8), static_cast<uint8_t>(image.size()),
                static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum)},
               46);
  }
  double value(const char* name) {
    double v = -1.0;
    EXPECT_EQ(getBbramValue(name, &v), 0) << name;
    return v;
  }
};

// Shifts give the bytes high first whatever the host's byte order: 0x00010001 becomes 00 01 00 01.
std::vector<uint8_t> be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// A Heron image: versionid, the four counters, emul_cnts as an IEEE double.
std::vector<uint8_t> heronImage(uint32_t versionid, uint32_t counter, double emul) {
  std::vector<uint8_t> image = be32(versionid);
  for (uint32_t i = 0; i < 4; ++i) {
    // The counters get consecutive values so that mixed-up entries show: from 40, poil_secs reads
    // 40 and ssv_cycls, the fourth, reads 43.
    std::vector<uint8_t> c = be32(counter + i);
    image.insert(image.end(), c.begin(), c.end());
  }
  uint64_t bits;
  // The double's bits go out as two words, high word first, which brings the image to 4 + 16 + 8 =
  // 28 bytes.
  std::memcpy(&bits, &emul, 8);
  std::vector<uint8_t> hi = be32(static_cast<uint32_t>(bits >> 32));
  std::vector<uint8_t> lo = be32(static_cast<uint32_t>(bits));
  image.insert(image.end(), hi.begin(), hi.end());
  image.insert(image.end(), lo.begin(), lo.end());
  return image;
}

TEST_F(BbramTest, StoredImagesAreRecognisedOrDefaultedAndWrittenBack) {
  struct Row {
    const char* what;
    std::vector<uint8_t> image;
    int sumDelta;
    bool recognised;
    double poil, emul;
  } rows[] = {
      {"blank", {}, 0, false, 0, 0},
      {"valid", heronImage(0x00010001, 40, 2.5), 0, true, 40, 2.5},
      {"sum off by one", heronImage(0x00010001, 40, 2.5), 1, false, 0, 0},
      {"wrong versionid", heronImage(0x00010002, 40, 2.5), 0, false, 0, 0},
      {"a Quill image", be32(0x00000001), 0, false, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    powerCycle();
    // Clears the previous row's image together with its trailer at 46 to 49; otherwise the blank
    // row would find the last image still valid.
    storeBytes(std::vector<uint8_t>(64, 0));
    if (!row.image.empty()) storeImage(row.image, row.sumDelta);
    ASSERT_EQ(initBbramMemory(1), 0);
    EXPECT_EQ(tracedCount("iBM: Bbram Image Revision = 0x00010001 recognized."),
              row.recognised ? 1u : 0u);
    // Six entries are defaulted one by one: the versionid, four counters and emul_cnts.
    EXPECT_EQ(tracedCount("iBM: Older '"), row.recognised ? 0u : 6u);
    EXPECT_EQ(traced("iBM: Older 'poil_secs' unavail. Default as '0x00000000' . . ."),
              !row.recognised);
    EXPECT_EQ(value("poil_secs"), row.poil);
    EXPECT_EQ(value("ssv_cycls"), row.recognised ? 43.0 : 0.0);
    EXPECT_EQ(value("emul_cnts"), row.emul);
    // Written back at once: the current image with its count and sum.
    const std::string file = bbramFile();
    std::vector<uint8_t> expected = heronImage(0x00010001, row.recognised ? 40 : 0, row.emul);
    // heronImage with 0 would give counters 0, 1, 2, 3, but defaulted counters are all 0, so bytes
    // 4 to 19 are overwritten.
    if (!row.recognised) std::fill(expected.begin() + 4, expected.begin() + 20, 0);
    EXPECT_EQ(file.substr(0, 28), std::string(expected.begin(), expected.end()));
    uint32_t sum = 0;
    for (uint8_t b : expected) sum += b;
    // Worked out for the defaulted image: the versionid bytes add up to 2 and the rest are 0, so
    // the trailer is 00 1C 00 02. The valid row gives 2 + 166 + 68 = 236, stored as 00 EC.
    EXPECT_EQ(file.substr(46, 4), std::string({0, 28, static_cast<char>(sum >> 8 & 0xFF),
                                               static_cast<char>(sum & 0xFF)}));
    EXPECT_TRUE(postedCopy().empty());
    // Read by the next start, it is recognised.
    powerCycle();
    ASSERT_EQ(initBbramMemory(1), 0);
    EXPECT_EQ(tracedCount("iBM: Bbram Image Revision = 0x00010001 recognized."), 1u);
  }
}

TEST_F(BbramTest, QuillKeepsOnlyItsVersionId) {
  BusHooks hooks;
  hooks.msIsQuill = [] { return uint8_t{1}; };
  BusHooksInstall(hooks);
  storeImage(heronImage(0x00010001, 40, 2.5));  // a Heron image: not this family's
  ASSERT_EQ(initBbramMemory(1), 0);
  EXPECT_EQ(tracedCount("iBM: Bbram Image Revision"), 0u);
  EXPECT_TRUE(traced("iBM: versionID=0x00000001, numEntries=1, nIW=4"));
  EXPECT_EQ(bbramFile().substr(0, 4), std::string("\0\0\0\x01", 4));
  // This family's image is the 4-byte versionid alone, so the count is 4 and the sum 1. The length
  // argument is needed because the text contains NUL bytes.
  EXPECT_EQ(bbramFile().substr(46, 4), std::string("\0\x04\0\x01", 4));
  double v = 0;
  EXPECT_EQ(getBbramValue("poil_secs", &v), -1);
  EXPECT_TRUE(entryPosted(postedCopy(), -222, "Request to get unknown bbram memory entry 'poil_secs'."));
}

// The counters are unsigned 32-bit values: a negative or NAN input becomes 0, fractions are cut
// off (12.9 gives 12) and 4294967296 or more becomes 4294967295. emul_cnts is a double and keeps
// its sign and size.
TEST_F(BbramTest, UpdatesAreClampedByTypeAndNamesAreFoundInAnyCase) {
  ASSERT_EQ(initBbramMemory(1), 0);
  struct Row {
    const char* name;
    double given;
    double read;
  } rows[] = {
      {"poil_secs", -5, 0},
      {"poil_secs", 4294967296.0, 4294967295.0},
      {"poil_secs", 4294967295.0, 4294967295.0},
      {"POIL_SECS", 12.9, 12},
      {"gasc_mls", 0.99, 0},
      {"gasc_mls", NAN, 0},
      {"Iono_Secs", 1e300, 4294967295.0},
      {"emul_cnts", -1.25e12, -1.25e12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.given));
    ASSERT_EQ(updateBbramValue(row.name, row.given), 0);
    EXPECT_EQ(value(row.name), row.read);
  }
  EXPECT_TRUE(postedCopy().empty());
  ASSERT_EQ(reburnBbramMemory(), 0);
  // Bytes 4 to 15 hold the last value each counter was given: 12, then 0 from NAN, then the upper
  // limit from 1e300.
  EXPECT_EQ(bbramFile().substr(4, 12), std::string("\0\0\0\x0C\0\0\0\0\xFF\xFF\xFF\xFF", 12));

  double v = 7.0;
  EXPECT_EQ(updateBbramValue("nope", 1.0), -1);
  EXPECT_EQ(getBbramValue("nope", &v), -1);
  EXPECT_EQ(v, 7.0);
  EXPECT_TRUE(entryPosted(postedCopy(), -222, "Request to update unknown bbram memory entry 'nope'."));
  EXPECT_TRUE(entryPosted(postedCopy(), -222, "Request to get unknown bbram memory entry 'nope'."));
}

TEST_F(BbramTest, AFailedWaitForTheResourceReturnsMinusOneAndLeavesTheImage) {
  ServicesHooks timeouts;
  timeouts.recommendedTimeout = [] { return uint32_t{100000}; };
  ServicesHooksInstall(timeouts);
  ASSERT_EQ(initBbramMemory(1), 0);
  // Changes memory but not the file, so the test can tell a kept 5 from the refused 9 and see that
  // the refused write-back left the file alone.
  ASSERT_EQ(updateBbramValue("poil_secs", 5), 0);
  static OsSemId release;
  // Created empty, so HOLD blocks on it with the resource locked until the test gives it.
  release = osSemBCreate(0, OsSemInitial::Empty);
  OsTaskId holder = CreateProcess(
      [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
        LockResource(bbramResource(), 1, 0);
        osSemTake(release, OS_WAIT_FOREVER);
        UnlockResource(bbramResource());
      },
      "HOLD", 0, 200, 0);
  ASSERT_NE(holder, 0);
  // No delay comes before this: the test counts on HOLD having taken the resource by the time
  // CreateProcess returns.
  const std::string before = bbramFile();
  double v = -1;
  EXPECT_EQ(updateBbramValue("poil_secs", 9), -1);
  EXPECT_EQ(getBbramValue("poil_secs", &v), -1);
  EXPECT_EQ(v, -1);
  EXPECT_EQ(reburnBbramMemory(), -1);
  EXPECT_EQ(bbramFile(), before);
  EXPECT_TRUE(entryPosted(postedCopy(), -310, "Error locking BBRAM resource."));
  osSemGive(release);
  // Lets HOLD unlock the resource before the value is read and the semaphore deleted.
  osTaskDelay(1);
  EXPECT_EQ(value("poil_secs"), 5.0);
  osSemDelete(release);
}

// Image and trailer are refused separately. With 40 bytes the image at 0 to 27 fits and the
// trailer at 46 does not; with 20 bytes the image is refused whole rather than cut, so its first
// four bytes stay 0.
TEST_F(BbramTest, SmallRamsRefuseWhatDoesNotFit) {
  struct Row {
    size_t size;
    bool imageFits;
    const char* refusal;
  } rows[] = {
      {40, true, "Attempt to write BBRAM bytes [46:49] to available [0:39]."},
      {20, false, "Attempt to write BBRAM bytes [0:27] to available [0:19]."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    TempStateFolder small;
    ASSERT_EQ(osFsConfigure(small / "state"), OS_OK);
    // Has to be set before powerCycle for the new size to be in force at the start.
    board.bbramSize = row.size;
    powerCycle();
    ASSERT_EQ(bspBBRamSize(), row.size);
    ASSERT_EQ(initBbramMemory(1), 0);
    EXPECT_TRUE(entryPosted(postedCopy(), -310, row.refusal));
    EXPECT_EQ(tracedCount("iBM: Older '"), 6u);  // never recognised without a trailer
    const std::string file = readFile(small / "state/bbram");
    ASSERT_EQ(file.size(), row.size);
    EXPECT_EQ(file.substr(0, 4), row.imageFits ? std::string("\0\x01\0\x01", 4) : std::string(4, '\0'));
    EXPECT_EQ(reburnBbramMemory(), 0);  // refused parts are skipped, not failures
    bbramStoreForget();
  }
}

TEST_F(BbramTest, BankFiveIsProgrammedForTheWindow) {
  ASSERT_EQ(initBbramMemory(1), 0);
  EXPECT_EQ(immrRead32(0x12C), 0xFFFF07F2u);
  // The expected value follows the window's start address, so moving the window needs no change
  // here.
  EXPECT_EQ(immrRead32(0x128), static_cast<uint32_t>(bspBBRamStart()) + 0x801u);
}

TEST_F(BbramTest, BbruWritesTheImageBackEveryMinuteAndIsRegistered) {
  // Static, because the hook's lambda captures nothing; cleared below, since it outlives a single
  // run of the test.
  static std::vector<OsTaskId> registered;
  registered.clear();
  BusHooks hooks;
  hooks.registerProcWNMSTOE = [](OsTaskId id) {
    registered.push_back(id);
    return int32_t{0};
  };
  BusHooksInstall(hooks);
  ASSERT_EQ(initBbramMemory(1), 0);
  const OsTaskId bbru = osTaskNameToId("BBRU");
  ASSERT_NE(bbru, OS_ERROR);
  EXPECT_EQ(registered, std::vector<OsTaskId>{bbru});
  int priority = 0;
  ASSERT_EQ(osTaskPriorityGet(bbru, &priority), OS_OK);
  EXPECT_EQ(priority, 245);
  // Without this delay the first pass would come after the update and write it out at once, and
  // the check half a minute later would fail.
  osTaskDelay(1);  // BBRU's first pass, at once
  ASSERT_EQ(updateBbramValue("gasc_mls", 0x01020304), 0);
  // At 60 ticks to the second this is 30 seconds, before the next pass; the 31 that follow make
  // 61, just after it.
  osTaskDelay(30 * 60);
  EXPECT_EQ(bbramFile().substr(8, 4), std::string(4, '\0'));
  osTaskDelay(31 * 60);
  EXPECT_EQ(bbramFile().substr(8, 4), "\x01\x02\x03\x04");
}

TEST_F(BbramTest, ARepeatedPowerOnStartKeepsTheLiveImageAndTheTask) {
  ASSERT_EQ(initBbramMemory(1), 0);
  const OsTaskId bbru = osTaskNameToId("BBRU");
  const OsSemId bbr = bbramResource();
  ASSERT_EQ(updateBbramValue("iono_secs", 77), 0);
  ASSERT_EQ(initBbramMemory(0), 0);  // not a power-on: nothing
  // The 77 is still in memory alone, so a start with 0 wrote nothing back.
  EXPECT_EQ(bbramFile().substr(12, 4), std::string(4, '\0'));
  ASSERT_EQ(initBbramMemory(1), 0);
  EXPECT_EQ(value("iono_secs"), 77.0);
  EXPECT_EQ(bbramFile().substr(12, 4), std::string("\0\0\0\x4D", 4));
  EXPECT_EQ(osTaskNameToId("BBRU"), bbru);
  EXPECT_EQ(bbramResource(), bbr);
  // The set-up line was traced once for two power-on starts, so the second did not build the image
  // anew.
  EXPECT_EQ(tracedCount("iBM: versionID="), 1u);
}

}  // namespace
