// The burner on the board's boot-flash model: a whole burn, the sectors it erases, the files the
// pre-scan refuses with the flash untouched, and what the flash's faults make it say.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/board/board.h"
#include "platform/devices/boot_flash/boot_flash.h"
#include "platform/devices/boot_flash/boot_flash_control.h"
#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "romtorch/romtorch.h"
#include "tests/platform/temp_state_folder.h"
#include "tests/romtorch/srec_images.h"

namespace {

using srecimages::bootImage;
using srecimages::joined;
using srecimages::lines;
using srecimages::seededBytes;

// Formats a value in lower-case hex without prefix or leading zeros, the form the expected
// messages use: 0x2801388 gives "2801388". A 32-bit value needs at most eight digits and the
// terminator, so 16 characters are enough.
std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// Reads four bytes as a big-endian word, so the byte at the lowest offset lands in the top bits:
// 12 34 56 78 becomes 0x12345678. The caller must keep at + 3 inside bytes.
uint32_t wordOf(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 |
         bytes[at + 3];
}

// Gives a test its own state folder, an attached boot flash and a task whose standard output is
// collected in output. A test writes an image with putImage, sets fault knobs if it needs them,
// calls burn, then checks the returned text, the flash array and the event log.
class RomtorchTest : public ::testing::Test {
 protected:
  TempStateFolder temp;
  std::string output;
  // Held by the sink while it appends to output and by burn while it copies the text out.
  std::mutex outputLock;

  // The steps build on one another: the boot flash attaches to the same state folder the file
  // system is configured on, and the task is adopted before its output is redirected. A failed
  // ASSERT here keeps the test body from running, but TearDown still runs.
  void SetUp() override {
    // The clock is virtual and ticks 60 times a second, so the burner's 1500-tick erase limit is
    // 25 s of board time.
    osClockConfigure(OsClockMode::Virtual, 60);
    ASSERT_EQ(osFsConfigure(temp / "state"), OS_OK);
    ASSERT_EQ(boardConfigure(BoardConfig{}), 0);
    std::string error;
    ASSERT_EQ(bootFlashAttach(temp / "state", &error), 0) << error;
    ASSERT_GT(osTaskAdopt("tRomtorch", 100), 0);
    ASSERT_EQ(osTaskStdSet(0, OS_STD_OUT,
                           [this](const char* data, size_t length) {
                             std::lock_guard<std::mutex> g(outputLock);
                             output.append(data, length);
                           }),
              OS_OK);
  }

  void TearDown() override {
    // The sink captures this, so it is replaced by an empty one while the fixture is still alive
    // and before the task is given up.
    osTaskStdSet(0, OS_STD_OUT, OsOutputSink{});
    bootFlashDetach();
    osTaskDisown();
  }

  // Host path of the file the burner opens as /flash/bootrom.hex: the state folder configured in
  // SetUp serves as the root.
  std::string imagePath() { return temp / "state/flash/bootrom.hex"; }
  // An empty text is refused, so an image that could not be built shows up here and not as a
  // puzzling pre-scan message. A failed ASSERT leaves this helper, not the calling test, which
  // goes on with its next line.
  void putImage(const std::string& text) {
    ASSERT_FALSE(text.empty());
    ASSERT_TRUE(srecimages::writeFile(imagePath(), text));
  }

  // Runs the burner from a clean log; returns what it printed.
  std::string burn() {
    // Log and text both start empty, so what the checks see comes from this run and not from an
    // earlier burn in the same test.
    bootFlashClearLog();
    output.clear();
    romtorch();
    std::lock_guard<std::mutex> g(outputLock);
    return output;
  }

  // Collects the sectors erased since the log was last cleared. An event counts when its lane mask
  // is 0xF, all four byte lanes at once; an erase that reached fewer lanes is left out. The set
  // drops repeats, so tests compare which sectors were erased, not how often or in what order.
  static std::set<int> erasedSectors() {
    std::set<int> sectors;
    for (const BootFlashEvent& e : bootFlashLog())
      if (e.action == BootFlashAction::SectorErase && e.lanes == 0xF) sectors.insert(e.sector);
    return sectors;
  }
};

// True when each piece stands in text after the one before it.
::testing::AssertionResult inOrder(const std::string& text, const std::vector<std::string>& pieces) {
  size_t at = 0;
  for (const std::string& piece : pieces) {
    const size_t found = text.find(piece, at);
    if (found == std::string::npos)
      return ::testing::AssertionFailure() << "missing in order: \"" << piece << "\" in\n" << text;
    // The search resumes past the end of the match, so pieces cannot overlap and a piece listed
    // twice must occur twice: {"ab", "b"} is not found in "ab".
    at = found + piece.size();
  }
  return ::testing::AssertionSuccess();
}

TEST_F(RomtorchTest, BurnsAnImageAndSaysEachStep) {
  // 5000 is 0x1388, hence the high address 0x2801388 expected below: it is the address just past
  // the last byte, so high minus low gives the size.
  const std::vector<uint8_t> bytes = seededBytes(5000, 41);
  putImage(bootImage(temp.path, bytes));
  // Taken before the burn, as the reference for the sectors the erase must leave alone.
  const std::vector<uint8_t> before = bootFlashArray();
  const std::string out = burn();
  EXPECT_TRUE(inOrder(
      out, {"@(#)romtorch version 18Sep2003 11:38\n\n",
            "WARNING!!  WARNING!!  WARNING!!  WARNING!!  WARNING!!  WARNING!!\n"
            " Power failure during this operation is non-recoverable and will\n",
            " COMPLETES SUCCESFULLY!\n\n",
            "Pre-scan:  verifying hex file /flash/bootrom.hex.\n",
            " Opening /flash/bootrom.hex for read.\nPre-scan complete.\n",
            "Boot sector usage summary: \n low address = 0x2800000\n high address = 0x2801388\n"
            " size = 5000 bytes\n",
            "Erasing sectors:   0\nSector erase complete.\n",
            "Programming flash...\n  Opening hex file.\n  Programming flash...\n"
            "  Operation complete: ",
            " seconds\n  Done.\nProgram operation complete.\nVerifying...\n  Opening hex file.\n"
            "  Verifying...\n  Operation complete: ",
            " seconds\n  Done.\nVerify complete.\n"
            "Romtorch operation succeeded.  You may now cycle power.\n"}));
  EXPECT_EQ(out.find("error"), std::string::npos) << out;

  const std::vector<uint8_t> after = bootFlashArray();
  ASSERT_EQ(after.size(), BOOT_FLASH_SIZE);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), after.begin()));
  // The whole sector is erased but the image fills just its first 5000 bytes, so the rest must
  // read as erased flash.
  EXPECT_TRUE(std::all_of(after.begin() + bytes.size(), after.begin() + BOOT_FLASH_SECTOR,
                          [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::equal(after.begin() + BOOT_FLASH_SECTOR, after.end(),
                         before.begin() + BOOT_FLASH_SECTOR));
  EXPECT_EQ(erasedSectors(), std::set<int>{0});
}

// The erase runs from sector 0 to the one holding the image's end; an end exactly on a sector's
// start takes that sector too.
TEST_F(RomtorchTest, ErasesUpToTheSectorOfTheHighestAddress) {
  struct Case {
    uint32_t address;
    size_t size;
    uint32_t highest;
    std::set<int> sectors;
  };
  // A sector spans 0x40000 bytes. In the second case 0x283FFF0 + 16 = 0x2840000, offset 0x40000,
  // so sector 1 is erased although no image byte lies in it. In the third the image lies wholly in
  // sector 1, yet sector 0 goes too. In the last the end is at offset 0xC0000, and 0xC0000 /
  // 0x40000 = 3.
  const Case cases[] = {
      {0x2800000, 64, 0x2800040, {0}},
      {0x283FFF0, 16, 0x2840000, {0, 1}},
      {0x2840000, 16, 0x2840010, {0, 1}},
      {0x28BFFF0, 16, 0x28C0000, {0, 1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(hex(c.address));
    // The address doubles as the seed, so the cases burn different data and what an earlier case
    // left in the flash is not taken for this one's image.
    const std::vector<uint8_t> bytes = seededBytes(c.size, c.address);
    putImage(bootImage(temp.path, bytes, c.address));
    const std::string out = burn();
    EXPECT_NE(out.find(" high address = 0x" + hex(c.highest) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Romtorch operation succeeded."), std::string::npos) << out;
    EXPECT_EQ(erasedSectors(), c.sectors);
    const std::vector<uint8_t> after = bootFlashArray();
    // The array is indexed from the flash base, so the base comes off the address: 0x283FFF0 is
    // checked at offset 0x3FFF0.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), after.begin() + (c.address - 0x2800000)));
  }
}

// Every file the pre-scan refuses leaves the flash as it was: not one write reaches it.
TEST_F(RomtorchTest, PreScanRefusesWithTheFlashUntouched) {
  const std::vector<uint8_t> bytes = seededBytes(256, 7);
  const std::string good = bootImage(temp.path, bytes);
  ASSERT_FALSE(good.empty());
  std::vector<std::string> goodLines = lines(good);  // 8 records of 32 bytes, then S9
  // The edits below pick records by index and rely on the end record being at index 8.
  ASSERT_EQ(goodLines.size(), 9u);

  auto edited = [&](size_t line, const std::function<void(std::string&)>& edit) {
    std::vector<std::string> copy = goodLines;
    edit(copy[line]);
    return joined(copy);
  };
  auto without = [&](size_t line) {
    std::vector<std::string> copy = goodLines;
    copy.erase(copy.begin() + static_cast<long>(line));
    return joined(copy);
  };
  auto inserted = [&](size_t line, const std::string& text) {
    std::vector<std::string> copy = goodLines;
    copy.insert(copy.begin() + static_cast<long>(line), text);
    return joined(copy);
  };
  // A two-byte address makes srec_cat write S1 records, the type this case needs refused.
  const std::string s1 =
      srecimages::srecCat(temp.path, bytes, 0, "-address-length=2 -disable=header") +
      "S9030000FC\n";
  const std::string withHeader = srecimages::srecCat(temp.path, bytes, 0x2800000, "");
  // 0x2800000 + 0x200000 is the first address past the programmable 2 MB.
  const std::string beyond = bootImage(temp.path, bytes, 0x2A00000);
  // srec_cat ends its records on 32-byte boundaries, so this one is written out: eight bytes
  // at 0x29FFFFC (srec_info takes it).
  const std::string straddling = "S30D029FFFFC010203040506070832\nS9030000FC\n";
  // This address lies inside the flash but is 2 past a multiple of four, so alignment is what gets
  // it refused.
  const std::string offWord =
      srecimages::srecCat(temp.path, bytes, 0x2800002, "-address-length=4 -disable=header "
                                                       "-disable=data-count") + "S9030000FC\n";
  struct Case {
    const char* name;
    std::string file;  // empty: no file at all
    std::string message;
  };
  // A full record counts 4 address bytes, 32 data bytes and a checksum, 37 or 0x25; writing 26
  // there asks for one byte more than the line holds. Data digits start at index 12, so the G at
  // index 20 spoils the fifth data byte.
  const Case cases[] = {
      {"S1 records", s1, " Pre-scan failure:  only S3/S9 records supported:\n   >>S1:S1"},
      {"srec_cat's header first", withHeader,
       " Pre-scan failure:  only S3/S9 records supported:\n   >>S0:S0"},
      {"no end record", without(8),
       " Pre-scan failure:  premature end of file, termination record not detected...\n"},
      {"blank line", inserted(2, ""), " Pre-scan failure:  line 2 is not S record format.\n"},
      {"wrong checksum", edited(3, [](std::string& l) { l.back() = l.back() == '0' ? '1' : '0'; }),
       " Pre-scan failure:  line 3 checksum error.\n"},
      {"address beyond 2 MB", beyond,
       " Pre-scan failure:  line 0 address 0x2a00000 cannot be programmed.\n"},
      {"last byte beyond 2 MB", straddling,
       " Pre-scan failure:  line 0 address 0x29ffffc cannot be programmed.\n"},
      {"count longer than its line", edited(1, [](std::string& l) { l.replace(2, 2, "26"); }),
       " Pre-scan failure:  line 1 is not S record format.\n"},
      {"non-hex digit", edited(4, [](std::string& l) { l[20] = 'G'; }),
       " Pre-scan failure:  line 4 is not S record format.\n"},
      {"address off a word boundary", offWord,
       " Pre-scan failure:  line 0 address 0x2800002 cannot be programmed.\n"},
      {"no file", "", " Pre-scan failure, scan_srec:  Can't open /flash/bootrom.hex for read\n"},
  };
  // One snapshot serves all the cases, since none of them may change the flash.
  const std::vector<uint8_t> before = bootFlashArray();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's file must go first, or the "no file" case would find it and scan it.
    std::remove(imagePath().c_str());
    if (!c.file.empty()) putImage(c.file);
    const std::string out = burn();
    EXPECT_TRUE(inOrder(out, {c.message, "Non-fatal error:  file verification.\n"
                                         "Your flash module is still intact, but unchanged.\n"}));
    EXPECT_EQ(out.find("Erasing"), std::string::npos);
    // The log is stricter than the comparison below: it also shows a write that leaves the
    // contents as they were.
    EXPECT_TRUE(bootFlashLog().empty()) << bootFlashLog().size() << " writes reached the flash";
    EXPECT_TRUE(bootFlashArray() == before);
  }
}

// A record whose length is not a multiple of four ends with a word whose extra bytes stay erased.
TEST_F(RomtorchTest, ShortLastWordLeavesItsOtherBytesErased) {
  const std::vector<uint8_t> bytes = seededBytes(7, 3);
  putImage(srecimages::srecCat(temp.path, bytes, 0x2800000,
                               "-address-length=4 -disable=header -disable=data-count") +
           "S9030000FC\n");
  const std::string out = burn();
  EXPECT_NE(out.find("Romtorch operation succeeded."), std::string::npos) << out;
  const std::vector<uint8_t> after = bootFlashArray();
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), after.begin()));
  // Bytes 4 to 6 share the second word with this one, which the file does not supply.
  EXPECT_EQ(after[7], 0xFF);
}

TEST_F(RomtorchTest, StuckCellStopsTheVerifyAtItsWord) {
  std::vector<uint8_t> bytes = seededBytes(64, 5);
  // Programming has to clear bit 0 of this byte for the stuck cell to show; if the data had that
  // bit set, the burn would pass.
  bytes[0x12] = 0x00;  // lane 2 of the word at 0x2800010
  putImage(bootImage(temp.path, bytes));
  BootFlashKnobs knobs;
  knobs.stuckOffset = 0x12;
  knobs.stuckBits = 0x01;
  bootFlashKnobsSet(knobs);
  const std::string out = burn();
  // Offset 0x12 is the third byte of the word at 0x10, which holds bits 15 to 8. Its stuck bit
  // 0x01 is therefore 0x100 in the word, and the flash is expected to read fileWord | 0x100.
  const uint32_t fileWord = wordOf(bytes, 0x10);
  // The word timeout does not end the programming pass, which still reports completion. It is the
  // verify that turns the fault into a failed burn.
  EXPECT_TRUE(inOrder(
      out, {"error:  word write timeout  2800000:10=" + hex(fileWord) + "\n",
            "Program operation complete.\n",
            "FATAL ERROR!!  YOU MUST RE-RUN THIS PROGRAM\n"
            "  Flash boot sector has been erased but NOT reprogrammed!\n"
            "  Verify error: flash(2800010)=" + hex(fileWord | 0x100) + " file(2800010)=" +
                hex(fileWord) + "\n",
            "WARNING!!  WARNING!!  WARNING!!  WARNING!!  WARNING!!  WARNING!!\n"
            "  PROGRAM OPERATION FAILED.  YOUR BOOT SECTOR IS CORRUPT.\n"
            "  RE-RUN THIS PROGRAM IMMEDIATELY!\n"
            "DO NOT CYCLE POWER! DO NOT CYCLE POWER! DO NOT CYCLE POWER!\n"}));
  EXPECT_EQ(out.find("Verify complete."), std::string::npos);
}

// Each access costs 1 ms here, so the 1500-tick limit comes after about 25000 polls.
TEST_F(RomtorchTest, EraseThatNeverEndsTimesOutPerSectorAndTheVerifyFails) {
  const std::vector<uint8_t> bytes = seededBytes(32, 9);
  // The image runs from 0x283FFF0 to 0x2840010, across the border between sectors 0 and 1, so two
  // erases have to time out.
  putImage(bootImage(temp.path, bytes, 0x283FFF0));
  BootFlashKnobs knobs;
  knobs.eraseNeverEnds = true;
  knobs.accessUs = 1000;
  bootFlashKnobsSet(knobs);
  const uint64_t start = osTickGet();
  const std::string out = burn();
  // Two sectors wait out their 1500 ticks one after the other, so more than 3000 ticks must pass.
  EXPECT_GT(osTickGet() - start, 2u * 1500u);
  EXPECT_TRUE(inOrder(out, {"Erasing sectors:   0error:  sector erase timeout\n"
                            " 1error:  sector erase timeout\n\nSector erase complete.\n",
                            "  Verify error: flash(", "  PROGRAM OPERATION FAILED."}));
  const std::string timeout = "error:  sector erase timeout\n";
  // Looks for a third timeout by starting each search one character past the previous hit. With
  // the two that inOrder looks for above, finding none means exactly one per sector.
  EXPECT_EQ(out.find(timeout, out.find(timeout, out.find(timeout) + 1) + 1), std::string::npos);
}

TEST_F(RomtorchTest, SlowProgrammingPrintsWordTimeouts) {
  const std::vector<uint8_t> bytes = seededBytes(16, 11);
  putImage(bootImage(temp.path, bytes));
  BootFlashKnobs knobs;
  knobs.slowProgramming = true;
  bootFlashKnobsSet(knobs);
  const std::string out = burn();
  // The message gives the flash base, the offset of the word in it and the value being written.
  // Whether the burn goes on to succeed is not checked here.
  EXPECT_NE(out.find("error:  word write timeout  2800000:0=" + hex(wordOf(bytes, 0)) + "\n"),
            std::string::npos)
      << out;
}

// Programming that takes nothing fails at the first word, after the erase: the board is left
// with a blank boot sector.
TEST_F(RomtorchTest, IgnoredProgrammingFailsAtTheFirstWord) {
  const std::vector<uint8_t> bytes = seededBytes(16, 13);
  putImage(bootImage(temp.path, bytes));
  BootFlashKnobs knobs;
  knobs.programmingIgnored = true;
  bootFlashKnobsSet(knobs);
  const std::string out = burn();
  // The erase did take, so the first word reads ffffffff and differs from the file at once.
  EXPECT_TRUE(inOrder(out, {"  Verify error: flash(2800000)=ffffffff file(2800000)=" +
                                hex(wordOf(bytes, 0)) + "\n",
                            "  PROGRAM OPERATION FAILED.  YOUR BOOT SECTOR IS CORRUPT.\n"}));
  EXPECT_TRUE(bootFlashBlank());
}

TEST_F(RomtorchTest, RoutinesCalledOnTheirOwn) {
  output.clear();
  // Offset 0x200000 is the first one past 2 MB. The refusal is a return of 0, and its message
  // prints the offset in decimal, 2097152.
  EXPECT_EQ(program_word(ROMTORCH_FLASH_BASE, 0x200000, 0), 0);
  EXPECT_NE(output.find("invalid address in program_word: 2097152\n"), std::string::npos);

  // The chip erase is busy for 8 s of board time: 100 µs an access keeps its polls few.
  BootFlashKnobs knobs;
  knobs.accessUs = 100;
  bootFlashKnobsSet(knobs);
  bootFlashClearLog();
  EXPECT_EQ(bank_erase(ROMTORCH_FLASH_BASE), 1);
  const std::vector<BootFlashEvent> log = bootFlashLog();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const BootFlashEvent& e) {
    return e.action == BootFlashAction::ChipErase;
  }));
  const std::vector<uint8_t> erased = bootFlashArray();
  EXPECT_TRUE(std::all_of(erased.begin(), erased.end(), [](uint8_t b) { return b == 0xFF; }));
  // Offset 0x40000 is the first word of sector 1. It is written after the bank erase because
  // programming flash can clear bits but not set them, and the sector erase that follows must
  // bring it back to ones.
  EXPECT_EQ(program_word(ROMTORCH_FLASH_BASE, 0x40000, 0x12345678), 1);
  EXPECT_EQ(wordOf(bootFlashArray(), 0x40000), 0x12345678u);
  EXPECT_EQ(sector_erase(ROMTORCH_FLASH_BASE, 1), 1);
  EXPECT_EQ(wordOf(bootFlashArray(), 0x40000), 0xFFFFFFFFu);

  const uint64_t start = osTickGet();
  wait_ms(90);
  EXPECT_GE(osTickGet() - start, 90u);

  // The last word of the programmable 2 MB may be burned; lowest and highest span every record.
  putImage("S309029FFFFC0102030450\nS30902800010010203045A\nS9030000FC\n");
  // Both start at 0, so the scan has to take its minimum from the records: a minimum that included
  // this 0 would stay 0. The higher record comes first in the file, so the lowest address comes
  // from the second record and the highest, 0x29FFFFC + 4, from the first.
  uint32_t lowest = 0;
  uint32_t highest = 0;
  EXPECT_EQ(scan_srec(ROMTORCH_IMAGE_PATH, &lowest, &highest), 1);
  EXPECT_EQ(lowest, 0x2800010u);
  EXPECT_EQ(highest, 0x2A00000u);

  // The passes' own address check, for a file the pre-scan has not seen.
  putImage("S30902700000010203047A\nS9030000FC\n");
  output.clear();
  EXPECT_EQ(sread(0, ROMTORCH_IMAGE_PATH), 0);
  EXPECT_NE(output.find("invalid address found(2700000) aborting...\n"), std::string::npos);
  // The failure banner must not come from sread itself when it is called directly.
  EXPECT_EQ(output.find("FATAL"), std::string::npos);
}

}  // namespace
