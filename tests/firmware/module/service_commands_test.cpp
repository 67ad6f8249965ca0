// The service shell commands as an engineer types them: the simulation switches, the engine
// self tests in their task, the packet counter, the FPGA image file, the connection stress test
// and the dual-port RAM diagnostics, each run through the controller's shell.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tests/firmware/access/access_fixture.h"
#include "firmware/access/dpram_diag.h"
#include "firmware/access/fpga_image_file.h"
#include "firmware/commands/ieee_common.h"
#include "firmware/access/pyx_parser.h"
#include "firmware/access/pyx_scpi_hr.h"
#include "firmware/module/vexo_exports.h"
#include "firmware/module/vexo_shell_diag.h"
#include "firmware/module/vexo_start.h"
#include "firmware/commands/err_roots.h"
#include "firmware/buses/tarn_commands.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/command_tables.h"
#include "firmware/parser/status_tables.h"
#include "platform/shell/shell.h"
#include "platform/shell/symbols.h"

namespace {

// Fixture that adds the service commands to the shell and keeps two outputs apart: what the
// calling task prints comes back from run(), what other tasks print is gathered in console_.
class ServiceCommandsTest : public AccessTest {
 protected:
  void SetUp() override {
    AccessTest::SetUp();
    // A fatal failure in the base set-up only returns from that function, so it has to be asked
    // for here before going on.
    if (HasFatalFailure()) return;
    for (const ShellSymbol& symbol : vexoServiceCommands()) {
      ASSERT_EQ(shellSymAdd(symbol), OS_OK) << symbol.name;
    }
    // Other tasks call the sink, hence the lock. It captures this, so it must be removed before
    // the fixture goes away.
    osConsoleSinkSet([this](const char* data, size_t length) {
      std::lock_guard<std::mutex> lock(consoleLock_);
      console_.append(data, length);
    });
  }
  void TearDown() override {
    osConsoleSinkSet(nullptr);
    for (const ShellSymbol& symbol : vexoServiceCommands()) shellSymRemove(symbol.name.c_str());
    // An empty table takes out the test functions that a test installed, so the next test starts
    // without an engine.
    VexoEngineTestsInstall(VexoEngineTests{});
    // The image is a global array that outlives a test. Deleting null does nothing, so this also
    // suits tests that loaded none.
    delete[] alternateAEFPGAImage2;
    alternateAEFPGAImage2 = nullptr;
    dpramDiagReset();
    AccessTest::TearDown();
  }

  // What the line printed in the calling task, and the console (other tasks) separately.
  std::string run(const std::string& line) {
    // Both outputs are emptied first, so what is read afterwards belongs to this line alone.
    clearOutput();
    {
      // The inner block releases the lock before the command runs. The sink takes the same mutex,
      // and a task printing while it was held would block.
      std::lock_guard<std::mutex> lock(consoleLock_);
      console_.clear();
    }
    EXPECT_EQ(shellExecute(line), OS_OK) << line;
    return output();
  }
  std::string console() {
    std::lock_guard<std::mutex> lock(consoleLock_);
    return console_;
  }

  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Moves on by one character per match, so overlapping matches count too: "aa" is found twice
    // in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::mutex consoleLock_;
  std::string console_;
};

// ---- simulation switches -------------------------------------------------------------------

TEST_F(ServiceCommandsTest, SimulationSwitchesSetWhatStartUpReads) {
  // The switches are not reset between rows. After "vexo_simulate 0" has set ignoreTarn to 1, the
  // next row finds 0 only because its command writes it. The arguments 1 and 7 act alike.
  struct Case {
    const char* line;
    int model;
    int assume;
    uint8_t ignoreTarn;
  } cases[] = {
      {"vexo_heron", 6, 0, 0},     {"vexo_heron1b", 7, 0, 0}, {"vexo_heron1c", 8, 0, 0},
      {"vexo_heron1d", 9, 0, 0},   {"vexo_Quill", 3, 0, 0},   {"vexo_simulate 0", 3, 1, 1},
      {"vexo_simulate 1", 3, 1, 0}, {"vexo_simulate 7", 3, 1, 0},
  };
  // No row expects model 0, so the first row passes only if its command really sets the model.
  SimulateModel = 0;
  AssumeSimulation = 0;
  IgnoreTARN = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.line), "value = 0 = 0x0\n") << c.line;
    EXPECT_EQ(SimulateModel, c.model) << c.line;
    EXPECT_EQ(AssumeSimulation, c.assume) << c.line;
    EXPECT_EQ(IgnoreTARN, c.ignoreTarn) << c.line;
  }
  // These are globals of the firmware, so they are put back for the tests that follow.
  SimulateModel = 3;
  AssumeSimulation = 0;
  IgnoreTARN = 0;
}

TEST_F(ServiceCommandsTest, SimulationSwitchesAndProductNumberAreShellVariables) {
  run("SimulateModel = 6");
  EXPECT_EQ(SimulateModel, 6);
  run("AssumeSimulation = 1");
  EXPECT_EQ(AssumeSimulation, 1);
  EXPECT_STREQ(ProductNumber, "44XX_");
  run("ProductNumber = \"Q800A\"");
  EXPECT_STREQ(ProductNumber, "Q800A");
  // The buffer is never overrun: a text too long for it is refused and the old one stays.
  EXPECT_NE(shellExecute("ProductNumber = \"" + std::string(PRODUCT_NUMBER_SIZE, 'Q') + "\""),
            OS_OK);
  // The refused text has PRODUCT_NUMBER_SIZE characters and would need one byte more for its
  // terminator.
  EXPECT_STREQ(ProductNumber, "Q800A");
  std::strcpy(ProductNumber, "44XX_");
  SimulateModel = 3;
  AssumeSimulation = 0;
}

// ---- engine tests --------------------------------------------------------------------------

struct EnginePasses {
  std::vector<int> statuses;  // what each pass returns (0 once they run out)
  int passes = 0;
  // Combined with "and" over the passes, so a single pass in another task makes it false for good.
  bool inTestTask = true;
  bool hadRecord = true;
  int priority = -1;
  size_t stack = 0;
};
// The engine test is a plain function without arguments, so it finds its script and its records
// through this pointer. It must be set before the command runs.
EnginePasses* enginePasses = nullptr;

int scriptedEngineTest() {
  EnginePasses& e = *enginePasses;
  OsTaskDesc self;
  // Task 0 means the calling task, so this describes the task that runs the pass.
  osTaskInfoGet(0, &self);
  e.inTestTask = e.inTestTask && self.name == "TEST";
  e.hadRecord = e.hadRecord && MyProcessExtraInfo() != nullptr;
  e.priority = self.priority;
  e.stack = self.stackSize;
  // The counter goes up after its old value is taken, so the first pass reads statuses[0].
  const size_t pass = static_cast<size_t>(e.passes++);
  return pass < e.statuses.size() ? e.statuses[pass] : 0;
}

TEST_F(ServiceCommandsTest, SelftestRunsItsPassesInTheTaskTestUntilOneFails) {
  // Arguments of 0 and below still give one pass, and a single requested pass prints no progress.
  // With {0, -5} the second of four passes fails, so two passes run and two lines appear; a
  // failing first pass out of two leaves one line.
  struct Case {
    const char* line;
    std::vector<int> statuses;
    int passes;
    int progressLines;  // numbered "i of n" from 1
  } cases[] = {
      {"vexo_selftest 0", {}, 1, 0},
      {"vexo_selftest -4", {}, 1, 0},
      {"vexo_selftest 1", {}, 1, 0},
      {"vexo_selftest 3", {}, 3, 3},
      {"vexo_selftest 4", {0, -5}, 2, 2},
      {"vexo_selftest 2", {-1}, 1, 1},
  };
  VexoEngineTests tests;
  tests.testAcquisitionEngine = scriptedEngineTest;
  VexoEngineTestsInstall(tests);
  for (const Case& c : cases) {
    EnginePasses passes;
    passes.statuses = c.statuses;
    enginePasses = &passes;
    EXPECT_EQ(run(c.line), "value = 0 = 0x0\n") << c.line;
    // The name is looked up after the command has returned; OS_ERROR means that no such task is
    // left.
    EXPECT_EQ(osTaskNameToId("TEST"), OS_ERROR) << c.line << ": the command waits for TEST";
    EXPECT_EQ(passes.passes, c.passes) << c.line;
    EXPECT_TRUE(passes.inTestTask) << c.line;
    EXPECT_TRUE(passes.hadRecord) << c.line << ": TEST attaches its per-task information";
    EXPECT_EQ(passes.priority, 100) << c.line;
    EXPECT_EQ(passes.stack, 0x20000u) << c.line;
    // The progress lines are printed by the task TEST, so they are in the console text and not in
    // what run() returned.
    const std::string printed = console();
    EXPECT_EQ(count(printed, "Performing Acquisition Engine Self Tests: "),
              static_cast<size_t>(c.progressLines))
        << c.line << "\n" << printed;
    // The total is taken from the command line itself: "vexo_selftest 4" gives 4, and the first
    // line then reads "   1 of    4".
    const int n = std::atoi(std::strchr(c.line, ' ') + 1);
    for (int i = 1; i <= c.progressLines; ++i) {
      char line[80];
      std::snprintf(line, sizeof line, "Performing Acquisition Engine Self Tests: %4d of %4d . . .",
                    i, n);
      EXPECT_NE(printed.find(line), std::string::npos) << c.line << "\n" << printed;
    }
  }
  // The pointer last held the address of a loop variable that no longer exists.
  enginePasses = nullptr;
}

int dioRuns = 0;
std::string dioTask;
// Fails on purpose, so the test can show that the command's own value stays 0.
int failingDioTest() {
  ++dioRuns;
  dioTask = osTaskName(0);
  return -2;
}

TEST_F(ServiceCommandsTest, EngineTestsRunOnlyWhenTheEngineInstalledThem) {
  // No engine interface yet: nothing runs, and the engineer is told why.
  EXPECT_EQ(run("vexo_DIOTest"), "Acquisition engine tests not available.\nvalue = 0 = 0x0\n");
  // TEST prints the reason, so it appears in the console. One message and one progress line for
  // three requested passes show that the run ended at the first.
  EXPECT_EQ(run("vexo_selftest 3"), "value = 0 = 0x0\n");
  EXPECT_EQ(count(console(), "Acquisition engine tests not available.\n"), 1u) << console();
  EXPECT_EQ(count(console(), "Performing Acquisition Engine Self Tests"), 1u) << console();

  // The digital I/O test runs in the shell task, and its failure is its own to report.
  VexoEngineTests tests;
  tests.AE_DIOTest = failingDioTest;
  VexoEngineTestsInstall(tests);
  dioRuns = 0;
  EXPECT_EQ(run("vexo_DIOTest"), "value = 0 = 0x0\n");
  EXPECT_EQ(dioRuns, 1);
  // The command calls this test directly, so it sees the name of the task that executes the shell
  // line.
  EXPECT_EQ(dioTask, "tMain");
}

// ---- packet counter ------------------------------------------------------------------------

void trafficDuringTheCount(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                           intptr_t, intptr_t, intptr_t) {
  const uint8_t frame[60] = {};
  // Waits so that the frames arrive after the command has taken its starting counts; frames sent
  // earlier would be left out of the result.
  osTaskDelay(30);
  for (int i = 0; i < 3; ++i) osEtherInput("cpm0", frame, sizeof frame);
  for (int i = 0; i < 2; ++i) osEtherOutput("cpm0", frame, sizeof frame);
}

TEST_F(ServiceCommandsTest, PacketsCountsOnlyTheFramesOfItsInterval) {
  const uint8_t frame[60] = {};
  ASSERT_EQ(osEtherInput("cpm0", frame, sizeof frame), OS_OK);  // before: not counted
  ASSERT_NE(osTaskSpawn("tTraffic", 120, 0, 0x4000, trafficDuringTheCount), OS_ERROR);
  // Three frames in and two out come from the traffic task. The frame received before the command
  // is missing from the 3, so the command reports a difference and not the totals.
  EXPECT_EQ(run("vexo_packets 2"), "Packets Received/Sent =     3/    2\nvalue = 0 = 0x0\n");
  // With an interval of 0 nothing can arrive in between, so both numbers are 0 although frames
  // have passed before.
  EXPECT_EQ(run("vexo_packets 0"), "Packets Received/Sent =     0/    0\nvalue = 0 = 0x0\n");

  osNetIfDetachAll();
  EXPECT_EQ(run("vexo_packets 1"), "Network interface 'cpm0' not attached.\nvalue = 0 = 0x0\n");
}

// ---- FPGA image file -----------------------------------------------------------------------

void writeFile(const char* path, const std::string& text) {
  // Mode "w" replaces the old content, which lets the cases reuse one path. The ASSERT below
  // leaves only this helper, not the test.
  FILE* f = osFopen(path, "w");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

TEST_F(ServiceCommandsTest, GetfpgaPacksTheBitsOfTheFirstBitLineOn) {
  // The first case has 33 bits: 32 fill the word 0x80000001, and the last 1 goes to the top of a
  // second word, 0x80000000. In the second case the digits 0, 1, 1, 0 make 0110, or 0x60000000;
  // the line starting with "end" counts because the bits have already begun.
  struct Case {
    const char* name;
    std::string text;
    std::vector<uint32_t> image;  // count, then the words
  } cases[] = {
      {"header lines skipped, 33 bits, last one left-aligned",
       "bit image of the engine FPGA\n 1 indented line is skipped too\n\n"
       "1000 0000 0000 0000 0000 0000 0000 0001\n1\n",
       {33, 0x80000001u, 0x80000000u}},
      {"other characters ignored after the start, wherever they are",
       "0;1\r\nend 1 x0\n", {4, 0x60000000u}},
      {"a whole number of words", "11111111111111111111111111111111", {32, 0xffffffffu}},
      {"a bit line as the very first line", "0\n", {1, 0}},
  };
  for (const Case& c : cases) {
    writeFile("/flash/fpga.txt", c.text);
    EXPECT_EQ(run("vexo_getfpga \"/flash/fpga.txt\""), "value = 0 = 0x0\n") << c.name;
    ASSERT_NE(alternateAEFPGAImage2, nullptr) << c.name;
    // Element 0 is the number of bits and the words follow it. Only as many elements are read as
    // the case expects.
    std::vector<uint32_t> got(alternateAEFPGAImage2, alternateAEFPGAImage2 + c.image.size());
    EXPECT_EQ(got, c.image) << c.name;
  }
}

TEST_F(ServiceCommandsTest, GetfpgaRefusalsLeaveNoHalfImage) {
  // A file without any bit line changes nothing: no image appears, and an image loaded before
  // stays as it was.
  writeFile("/flash/none.txt", "only words here\n 0 and 1 not at a line start\n");
  EXPECT_EQ(run("vexo_getfpga \"/flash/none.txt\""), "value = 0 = 0x0\n");
  // The second line of the file does contain digits, but it starts with a blank and so does not
  // begin the bits.
  EXPECT_EQ(alternateAEFPGAImage2, nullptr);
  writeFile("/flash/fpga.txt", "101\n");
  run("vexo_getfpga \"/flash/fpga.txt\"");
  ASSERT_NE(alternateAEFPGAImage2, nullptr);
  run("vexo_getfpga \"/flash/none.txt\"");
  ASSERT_NE(alternateAEFPGAImage2, nullptr);
  EXPECT_EQ(alternateAEFPGAImage2[0], 3u);
  // The bits 101 are left-aligned in the word, which gives 0xa0000000.
  EXPECT_EQ(alternateAEFPGAImage2[1], 0xa0000000u);

  // Files that cannot be opened, including paths that would leave the flash disk.
  for (const char* path : {"/flash/missing.txt", "/flash/../../fpga.txt", "/etc/passwd"}) {
    EXPECT_EQ(run(std::string("vexo_getfpga \"") + path + "\""),
              std::string("Error opening '") + path +
                  "' FPGA file for reading.\nvalue = -2 = 0xfffffffe\n");
  }
  // A file that cannot be opened leaves the image loaded before as it was.
  ASSERT_NE(alternateAEFPGAImage2, nullptr);
  EXPECT_EQ(alternateAEFPGAImage2[0], 3u);

  // The largest image fits; one bit more discards the image altogether.
  std::string full(FPGA_IMAGE_MAX_BITS - 1, '0');
  // Only the last bit is 1. It falls on the lowest bit of the last word, so a shift by one place
  // would show.
  full += '1';
  writeFile("/flash/full.txt", full);
  EXPECT_EQ(run("vexo_getfpga \"/flash/full.txt\""), "value = 0 = 0x0\n");
  ASSERT_NE(alternateAEFPGAImage2, nullptr);
  EXPECT_EQ(alternateAEFPGAImage2[0], FPGA_IMAGE_MAX_BITS);
  // The words start at element 1, so the last one is at FPGA_IMAGE_WORDS.
  EXPECT_EQ(alternateAEFPGAImage2[FPGA_IMAGE_WORDS], 1u);
  // The line break is no bit, so this file has exactly one bit too many.
  writeFile("/flash/over.txt", full + "\n0");
  EXPECT_EQ(run("vexo_getfpga \"/flash/over.txt\""),
            "ERROR: FPGA image overflowed 131072 bytes.\nvalue = -3 = 0xfffffffd\n");
  // Unlike a file that cannot be opened, an overflow also drops the image loaded before.
  EXPECT_EQ(alternateAEFPGAImage2, nullptr);
}

// ---- connection stress test ----------------------------------------------------------------

class ConnectionStressTest : public ServiceCommandsTest {
 protected:
  void SetUp() override {
    ServiceCommandsTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(initParserLibrary(1), 0);
    // The connections' sessions need the error root's record; the roots that need the mass
    // spectrometer's parameters cannot start on this rig, which starts no mass spectrometer.
    ASSERT_EQ(initErrSubsys(1), 0);
  }
  void TearDown() override {
    // The library stops and the handler hooks are reset before the base class takes down the shell
    // and the rig below it.
    PyxTerm();
    cmdResetHandlerHooks();
    ServiceCommandsTest::TearDown();
  }

  // The printed total and the command's result agree; returns the printed lines before it.
  std::string stress(const std::string& line, const char* totalPrefix) {
    const std::string printed = run(line);
    const size_t total = printed.find(totalPrefix);
    EXPECT_NE(total, std::string::npos) << printed;
    // Without the total there is no position to read from, so the numbers are not parsed.
    if (total == std::string::npos) return printed;
    long consumed = 0;
    int result = 0;
    // The line break in the format matches the white space between the total and the shell's value
    // line, so one call reads both numbers.
    EXPECT_EQ(std::sscanf(printed.c_str() + total + std::strlen(totalPrefix),
                          "%8ld\nvalue = %d", &consumed, &result),
              2)
        << printed;
    EXPECT_EQ(consumed, result) << printed;
    // The connections' parser tasks are named "vexo"; finding none means that none is left open.
    EXPECT_EQ(osTaskNameToId("vexo"), OS_ERROR) << "every connection was closed";
    return printed.substr(0, total);
  }
};

TEST_F(ConnectionStressTest, ParsesOnEveryConnectionAndPrintsTheirErrors) {
  // Nothing is printed before the total: the reply of *ESE? is not shown, only commands that end
  // in an error are.
  EXPECT_EQ(stress("VexoTestConnection 2, 3, \"*ESE 4;*ESE?\"",
                   "Total memory consumed for 2x3 parse(s): "),
            "");
  EXPECT_EQ(
      stress("VexoTestConnection 0, -1, \"*CLS\"", "Total memory consumed for 1x1 parse(s): "),
      "");

  const std::string refused =
      stress("VexoTestConnection 2, 2, \"*ESE 256\"", "Total memory consumed for 2x2 parse(s): ");
  // Two connections with two parses each give four refusals, and each is printed with its command.
  EXPECT_EQ(count(refused, "Cmd='*ESE 256'\nErr='-222,"), 4u) << "[" << refused << "]";

  // The default command is a short scan; the connection's parser task traces its units. This
  // rig starts no mass spectrometer, so the scan's commands are refused and their errors printed.
  const std::string scan =
      stress("VexoTestConnection 1, 1", "Total memory consumed for 1x1 parse(s): ");
  EXPECT_EQ(scan.rfind("Cmd='msc:rdy on;:pscn:mass:rang 50,600;:pscn:strt;:dat:read?'\nErr='-", 0),
            0u)
      << scan;
  std::string traced;
  for (const std::string& line : traceLines(MainTraceBuffer())) {
    // Keeps only the trace lines of the parser task and takes the text after the bracket and the
    // blank. Joining the units with a bar lets one search check both their order and where the
    // command was split.
    if (line.rfind("[{vexo}", 0) == 0) traced += line.substr(line.find(']') + 2) + "|";
  }
  EXPECT_NE(traced.find("msc:rdy on;|:pscn:mass:rang 50,600;|:pscn:strt;|:dat:read?"),
            std::string::npos)
      << traced;
}

// ---- dual-port RAM -------------------------------------------------------------------------

constexpr uint16_t SCC1 = 0x1c00, IDMA1 = 0x1cc0, DSP2 = 0x1fc0;
// Offsets of the parameter areas in dual-port RAM. The names below are matched by index, so both
// arrays must keep the same order and length.
const uint16_t kAreas[] = {0x1c00, 0x1c80, 0x1cb0, 0x1cc0, 0x1d00, 0x1d80, 0x1db0,
                           0x1dc0, 0x1e00, 0x1e80, 0x1ec0, 0x1f00, 0x1f80, 0x1fc0};
const char* const kAreaNames[] = {"SCC1", "I2C",  "MISC", "IDMA1", "SCC2", "SPI",  "TIMERS",
                                  "IDMA2", "SCC3", "SMC1", "DSP1", "SCC4", "SMC2", "DSP2"};

void dp16(uint32_t offset, uint16_t value) { immrWrite16(DPRAM_OFFSET + offset, value); }
void dp32(uint32_t offset, uint32_t value) { immrWrite32(DPRAM_OFFSET + offset, value); }
// Each area holds its receive base first and its transmit base two bytes further on. 0xffff counts
// as out of range, so a test then sets only the bases it needs.
void allBasesOutOfRange() {
  for (uint16_t area : kAreas) {
    dp16(area, 0xffff);
    dp16(area + 2u, 0xffff);
  }
}

TEST_F(ServiceCommandsTest, PrintBDsReportsEveryAreaInOrderOfItsReceiveBase) {
  allBasesOutOfRange();
  immrWrite16(CPM_RCCR, 0x01c4);
  // Descriptors here are 8 bytes: status and length share the first word, the pointer is the
  // second. 0x80000005 reads as status 0x8000 and length 5. The bit 0x2000 in status 0xa000 ends
  // the table, so it covers 0x300 to 0x310.
  dp16(SCC1, 0x0300);  // receive: two descriptors
  dp16(SCC1 + 2, 0x0310);
  dp32(0x0300, 0x8000'0005u);
  dp32(0x0304, 0x11223344u);
  dp32(0x0308, 0xa000'0040u);
  dp32(0x030c, 0x00100000u);
  dp32(0x0310, 0x2000'0000u);  // transmit: one
  dp16(IDMA1, 0x0200);
  dp16(IDMA1 + 2, 0x9999);     // no transmit base in a DMA area: not tested for range
  // A DMA descriptor takes 16 bytes, with the length in a word of its own. 70000 would not fit
  // into 16 bits, so it proves that the whole word is read.
  dp32(0x0200, 0x2000'0000u);
  dp32(0x0204, 70000);
  dp32(0x0208, 0x00200000u);
  dp32(0x020c, 0x00300000u);
  // A base whose table has no wrap bit: the walk ends with the dual-port RAM.
  dp16(DSP2, 0x3ff0);
  // The bases lie 0x2000 above the addresses that are walked: 0x3ff0 is printed as the base, but
  // its descriptors are read from 0x1ff0. The transmit table starts at 0x1ff8 and has room for one
  // entry before 0x2000.
  dp16(DSP2 + 2, 0x3ff8);
  dp32(0x1ff0, 0x1111'0000u);

  // The order follows the receive bases: 0x0200, 0x0300, 0x3ff0. The areas at 0xffff come last, in
  // the order of the table, and are added by the loop below.
  std::string expected =
      "RCCR=1c4\n"
      "----------------buffer descriptor usage report------------------\n"
      " IDMA1 receive  buffer descriptor base at 0x0200\n"
      " IDMA1 transmit buffer descriptor base at OUT OF RANGE\n"
      " IDMA1 receive buffer descriptor usage:\n"
      "\tbd:[0x0200]status=0x2000  len=     70000\tsptr=0x00200000\tdptr=0x00300000\n"
      "\t>>200-210\n"
      "  SCC1 receive  buffer descriptor base at 0x0300\n"
      "  SCC1 transmit buffer descriptor base at 0x0310\n"
      "  SCC1 receive buffer descriptor usage:\n"
      "\tbd:[0x0300]status=0x8000\tlen=    5\tptr=0x11223344\n"
      "\tbd:[0x0308]status=0xa000\tlen=   64\tptr=0x00100000\n"
      "\t>>300-310\n"
      "  SCC1 transmit buffer descriptor usage:\n"
      "\tbd:[0x0310]status=0x2000\tlen=    0\tptr=0x00000000\n"
      "\t>>310-318\n"
      "  DSP2 receive  buffer descriptor base at 0x3ff0\n"
      "  DSP2 transmit buffer descriptor base at 0x3ff8\n"
      "  DSP2 receive buffer descriptor usage:\n"
      "\tbd:[0x1ff0]status=0x1111\tlen=    0\tptr=0x00000000\n"
      "\tbd:[0x1ff8]status=0x0000\tlen=    0\tptr=0x00000000\n"
      "\t>>1ff0-2000\n"
      "  DSP2 transmit buffer descriptor usage:\n"
      "\tbd:[0x1ff8]status=0x0000\tlen=    0\tptr=0x00000000\n"
      "\t>>1ff8-2000\n";
  for (size_t i = 0; i < std::size(kAreas); ++i) {
    if (kAreas[i] == SCC1 || kAreas[i] == IDMA1 || kAreas[i] == DSP2) continue;
    char lines[160];
    std::snprintf(lines, sizeof lines,
                  "%6s receive  buffer descriptor base at OUT OF RANGE\n"
                  "%6s transmit buffer descriptor base at OUT OF RANGE\n",
                  kAreaNames[i], kAreaNames[i]);
    expected += lines;
  }
  EXPECT_EQ(run("printBDs"), expected + "value = 0 = 0x0\n");
  // The second name runs the same report, so the text must be identical.
  EXPECT_EQ(run("find_bds"), expected + "value = 0 = 0x0\n");
}

TEST_F(ServiceCommandsTest, ChkDpReportsTheFirstChangeOutsideTheBytesInUse) {
  EXPECT_EQ(run("chk_dp"), "No dual-port RAM snapshot: run map_dp first.\nvalue = 0 = 0x0\n");

  allBasesOutOfRange();
  // The receive and transmit bases of SCC1 and the single base of IDMA1 each exclude 0x200 bytes
  // from the check: 0x0400 to 0x05ff, 0x0800 to 0x09ff and 0x0c00 to 0x0dff.
  dp16(SCC1, 0x0400);
  dp16(SCC1 + 2, 0x0800);
  dp16(IDMA1, 0x0c00);
  dp16(IDMA1 + 2, 0x9999);  // ignored: DMA areas have one base
  dp16(0x0001, 0x0022);     // a byte that already differs from 0 before the snapshot
  run("map_dp");
  // The offsets sit at the edges of the excluded ranges: 0x03ff is reported and 0x0400 is not,
  // 0x05ff is not and 0x0600 is. Changes at 0x1000 and at 0x1fff are not reported either.
  struct Case {
    uint32_t offset;  // byte changed (to 0x5a) after the snapshot
    bool reported;
  } cases[] = {
      {0x0001, true},  {0x03ff, true},  {0x0400, false}, {0x05ff, false}, {0x0600, true},
      {0x0800, false}, {0x09ff, false}, {0x0c00, false}, {0x0dff, false}, {0x0e00, true},
      {0x0fff, true},  {0x1000, false}, {0x1fff, false},
  };
  for (const Case& c : cases) {
    // The old value is needed twice: for the expected line, and to undo the change so that the
    // next case again differs from the snapshot in one byte.
    const uint8_t old = immrRead8(DPRAM_OFFSET + c.offset);
    immrWrite8(DPRAM_OFFSET + c.offset, 0x5a);
    char line[80] = "";
    if (c.reported) {
      // The report gives the full address, so the offset is added to the base of the internal
      // memory and cut to 32 bits for printing.
      std::snprintf(line, sizeof line, "DPRAM[0x%08x]=0x%02x --> 0x5a\n",
                    static_cast<uint32_t>(vxImmrGet() + DPRAM_OFFSET + c.offset), old);
    }
    EXPECT_EQ(run("chk_dp"), std::string(line) + "value = 0 = 0x0\n") << std::hex << c.offset;
    immrWrite8(DPRAM_OFFSET + c.offset, old);
  }

  // Of two changes only the lower address is reported.
  immrWrite8(DPRAM_OFFSET + 0x0700, 1);
  // The higher address was written first, so the report has to follow the address and not the time
  // of the change. 0x0700 lies outside the excluded ranges and would be reported on its own.
  immrWrite8(DPRAM_OFFSET + 0x0100, 2);
  char line[80];
  std::snprintf(line, sizeof line, "DPRAM[0x%08x]=0x00 --> 0x02\n",
                static_cast<uint32_t>(vxImmrGet() + DPRAM_OFFSET + 0x0100));
  EXPECT_EQ(run("chk_dp"), std::string(line) + "value = 0 = 0x0\n");
}

}  // namespace
