// Engine bring-up against the engine model: the FPGA bits the model got from each source, DONE
// before and after, the download's retries, and the shell commands that reload or reset it.
#include <fstream>

#include "firmware/access/fpga_image_file.h"
#include "firmware/engine/ae_images.h"
#include "tests/firmware/engine/engine_fixture.h"

namespace {

class AeBootTest : public EngineTest {};

TEST_F(AeBootTest, DefaultBoardBootsOnceWithTheBuiltInImage) {
  ASSERT_EQ(bootEngine(), 0);
  EXPECT_EQ(aeOnline, 1);
  EXPECT_EQ(engineState(), EngineState::Running);
  EXPECT_EQ(engineBoots(), 1u);
  EXPECT_EQ(traced("aeBoot: Boot failed."), 0);
  EXPECT_EQ(traced("Using hard-coded AEFPGAImage2"), 1);
  const EngineFpga fpga = engineFpga();
  EXPECT_TRUE(fpga.done);
  EXPECT_EQ(fpga.bits, AEFPGAImage2[0]);
  EXPECT_TRUE(engineViolations().empty());
}

}  // namespace

namespace {

// The board's bitstream (AEFPGAImage2's bits) as bytes, first bit in the most significant place.
std::vector<uint8_t> bitstreamBytes(const uint32_t* image) {
  std::vector<uint8_t> out;
  // Word 0 of an image is its bit count and the data start at word 1. Byte 5, for instance, is
  // image[2] >> 16, the second byte from the top. A count that is no multiple of 8 would lose its
  // last bits here.
  for (uint32_t i = 0; i < image[0] / 8; ++i)
    out.push_back(static_cast<uint8_t>(image[1 + i / 4] >> (24 - 8 * (i % 4))));
  return out;
}

std::string rbtText(const std::vector<uint8_t>& bytes) {
  // The heading is fixed text: its bit count does not follow the size of the bytes passed. Each
  // byte becomes eight digits, highest bit first, with a line break after every 4 bytes, that is
  // 32 digits.
  std::string t = "Xilinx ASCII Bitstream\nCreated by Bitstream P.20131013\nBits: 283424\n";
  for (size_t i = 0; i < bytes.size(); ++i) {
    for (int b = 7; b >= 0; --b) t += ((bytes[i] >> b) & 1) ? '1' : '0';
    if (i % 4 == 3) t += '\n';
  }
  return t;
}

std::string hexText(const std::vector<uint8_t>& bytes) {
  // The loader sends each pair's byte least significant bit first.
  static const char digits[] = "0123456789abcdef";
  std::string t;
  for (uint8_t byte : bytes) {
    uint8_t r = 0;
    // Reverses the byte so that the loader's own reversal restores it: 0x10 has bit 4 set, which
    // moves to bit 3 and is written as 08.
    for (int b = 0; b < 8; ++b) r = static_cast<uint8_t>(r | (((byte >> b) & 1) << (7 - b)));
    t += digits[r >> 4];
    t += digits[r & 15];
    t += ' ';
  }
  return t;
}

// Puts 0x41 filler bytes first, then the count as four bytes with the highest first, then the
// data. The count is a separate argument so that a test can state one that does not match the
// data, such as 0x20001, written 00 02 00 01.
std::string bitFile(const std::vector<uint8_t>& bytes, uint32_t count) {
  std::string t(0x41, 'H');
  t += static_cast<char>(count >> 24);
  t += static_cast<char>(count >> 16);
  t += static_cast<char>(count >> 8);
  t += static_cast<char>(count);
  t.append(bytes.begin(), bytes.end());
  return t;
}

// A failed ASSERT leaves only this helper, not the calling test. The temporary stream closes at
// the end of its statement, so the content is in the file before the next call reads it.
void writeFlash(const char* path, const std::string& content) {
  std::string host;
  ASSERT_EQ(osPathResolve(path, &host), OS_OK);
  std::ofstream(host, std::ios::binary) << content;
}

TEST_F(AeBootTest, SourcesGiveTheModelTheirBits) {
  const std::vector<uint8_t> good = bitstreamBytes(AEFPGAImage2);
  std::vector<uint8_t> corrupt = good;
  // One flipped bit keeps the length right, so only the content can keep DONE from being set.
  corrupt[1000] ^= 0x10;
  struct Row {
    const char* name;
    const char* file;
    std::string content;
    const char* trace;
    bool done;
  } rows[] = {
      {"rbt", "/flash/FPGA.RBT", rbtText(good), "Loading /flash/FPGA.RBT", true},
      {"hex", "/flash/FPGA.HEX", hexText(good), "Loading /flash/FPGA.HEX", true},
      {"bit", "/flash/FPGA.BIT", bitFile(good, static_cast<uint32_t>(good.size())),
       "Loading /flash/FPGA.BIT", true},
      {"corrupt rbt", "/flash/FPGA.RBT", rbtText(corrupt), "Loading /flash/FPGA.RBT", false},
      {"upper-case hex", "/flash/FPGA.HEX", "AB CD EF", "Loading /flash/FPGA.HEX", false},
  };
  for (const Row& r : rows) {
    // Files of the previous row must go, since a BIT file is taken before an RBT file.
    for (const char* f : {"/flash/FPGA.BIT", "/flash/FPGA.HEX", "/flash/FPGA.RBT"}) osRemove(f);
    writeFlash(r.file, r.content);
    posted().clear();
    EXPECT_EQ(aeFPGAProgram(), r.done ? 0 : -1) << r.name;
    EXPECT_EQ(engineFpga().done, r.done) << r.name;
    // At least one, because the trace is not reset between rows: the RBT line has appeared twice
    // by the corrupt row.
    EXPECT_GE(traced(r.trace), 1) << r.name;
    EXPECT_EQ(isPosted("Error programming FPGA: Done not set after program."), !r.done) << r.name;
    if (r.done) {
      EXPECT_EQ(engineFpga().packed, good) << r.name;
    }
  }
  // Reads the state left by the last row, so the upper-case row has to stay last.
  EXPECT_EQ(engineFpga().bits, 0u) << "upper-case digits start no pair";
}

TEST_F(AeBootTest, BitFileWinsOverRbtAndAHugeCountIsRefused) {
  const std::vector<uint8_t> good = bitstreamBytes(AEFPGAImage2);
  writeFlash("/flash/FPGA.RBT", rbtText(good));
  writeFlash("/flash/FPGA.BIT", bitFile(good, 0x20001));
  EXPECT_EQ(aeFPGAProgram(), -1);
  EXPECT_EQ(traced("Loading /flash/FPGA.RBT"), 0);
  EXPECT_TRUE(isPosted("Error reading FPGA BIT file 4-byte numBytes.")) << postedTexts();
  EXPECT_EQ(engineFpga().bits, 0u);  // nothing clocked for a count no bitstream has
  writeFlash("/flash/FPGA.BIT", bitFile(good, static_cast<uint32_t>(good.size())));
  EXPECT_EQ(aeFPGAProgram(), 0);
  EXPECT_EQ(traced("Loading /flash/FPGA.RBT"), 0);
}

TEST_F(AeBootTest, AlternateImageSendsExactlyItsBitCount) {
  uint32_t image[3] = {40, 0xF0F0F0F0, 0xAB000000};
  // The pointer refers to a local array, so it is set back to null right after the call. 40 bits
  // take all of word 1 and the top byte of word 2, 0xAB; the other 24 bits are not sent.
  alternateAEFPGAImage2 = image;
  EXPECT_EQ(aeFPGAProgram(), -1);
  alternateAEFPGAImage2 = nullptr;
  const EngineFpga fpga = engineFpga();
  EXPECT_EQ(fpga.bits, 40u);
  EXPECT_EQ(fpga.packed, (std::vector<uint8_t>{0xF0, 0xF0, 0xF0, 0xF0, 0xAB}));
  EXPECT_EQ(traced("Using alternateAEFPGAImage2"), 1);
}

TEST_F(AeBootTest, DoneStuckOrNeverStopsTheBringUp) {
  engineDoneMode(EngineDone::Stuck);
  EXPECT_EQ(bootEngineKeepingPosts(), -1);
  EXPECT_TRUE(isPosted("Error programming FPGA: done bit set before start."));
  EXPECT_EQ(engineBootAttempts(), 0u);
  engineDoneMode(EngineDone::Never);
  posted().clear();
  EXPECT_EQ(bootEngineKeepingPosts(), -1);
  EXPECT_TRUE(isPosted("Error programming FPGA: Done not set after program."));
  EXPECT_EQ(aeOnline, 0);
}

// Three attempts are the limit. With 2 failures the third succeeds: two retry lines, 3 attempts,
// result 0. With 3 the result is -1, and the retry line is traced after the last failure too, so
// it appears three times.
TEST_F(AeBootTest, FailingDownloadsAreRetriedThreeTimes) {
  struct Row {
    uint32_t failing;
    int32_t result;
    int retraces;
  } rows[] = {{1, 0, 1}, {2, 0, 2}, {3, -1, 3}};
  for (const Row& r : rows) {
    markTrace();
    aeOnline = 0;
    posted().clear();
    const uint32_t attempts = engineBootAttempts();
    engineFailBoots(r.failing);
    EXPECT_EQ(bootEngineKeepingPosts(), r.result) << r.failing;
    EXPECT_EQ(traced("aeBoot: Boot failed.  Retrying . . ."), r.retraces) << r.failing;
    EXPECT_EQ(postedCount("Timeout waiting 1000000 usec for AE boot flag on byte 1000."),
              static_cast<int>(r.failing));
    EXPECT_EQ(aeOnline, r.result == 0 ? 1 : 0);
    EXPECT_EQ(engineBootAttempts() - attempts, r.result == 0 ? r.failing + 1 : 3u);
  }
}

TEST_F(AeBootTest, PowerOnZeroDoesNothing) {
  EXPECT_EQ(initAcquisitionEngineIO(0), 0);
  EXPECT_EQ(engineFpga().bits, 0u);
  EXPECT_EQ(engineState(), EngineState::Unconfigured);
}

TEST_F(AeBootTest, HaltThenRestartRestoresTheEngine) {
  ASSERT_EQ(bootEngine(), 0);
  EXPECT_EQ(aeHalt(), 0);
  EXPECT_EQ(engineState(), EngineState::Boot);
  // Halting leaves the online flag set, so the flag does not tell a halted engine from a running
  // one.
  EXPECT_EQ(aeOnline, 1);
  EXPECT_NE(AESendCommand(RESET_MS_TIMEOUT, nullptr, 0), 0);  // nobody answers a halted engine
  EXPECT_EQ(aeRestart(), 0);
  EXPECT_EQ(engineState(), EngineState::Running);
  EXPECT_EQ(engineBoots(), 2u);
  posted().clear();
  EXPECT_EQ(AESendCommand(RESET_MS_TIMEOUT, nullptr, 0), 0);
}

// This board's data carry version 2, which the firmware holds as TesselBoardVersion 1. The test
// asserts that first, as the expected port base and image belong to that version.
class AeBootVersion1Test : public EngineTest {
 protected:
  BoardConfig board() override {
    BoardConfig b;
    b.version = 2;
    b.model = "Motorola ADS MPC860";
    return b;
  }
};

TEST_F(AeBootVersion1Test, UsesItsOwnImageWhateverFilesExist) {
  writeFlash("/flash/FPGA.RBT", rbtText(bitstreamBytes(AEFPGAImage2)));
  ASSERT_EQ(TesselBoardVersion, 1u);
  ASSERT_EQ(bootEngine(), 0);
  EXPECT_EQ(aePortBase, AE_PORT_BASE_V1);
  EXPECT_EQ(engineFpga().bits, AEFPGAImage[0]);
  EXPECT_EQ(traced("Loading"), 0);
  EXPECT_EQ(engineState(), EngineState::Running);
}

}  // namespace
