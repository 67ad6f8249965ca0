// The engine's four start-up steps, its port, data-path and memory tests, its log and its small
// diagnostic commands, against the engine model (frames in order, replies, injected faults) and
// the data-bus double.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "firmware/engine/ae_diag.h"
#include "firmware/engine/ae_fake_tables.h"
#include "firmware/engine/ae_init.h"
#include "firmware/engine/ae_monitor.h"
#include "firmware/engine/engine_hooks.h"
#include "firmware/module/vexo_shell_diag.h"
#include "tests/firmware/engine/data_bus_double.h"
#include "tests/firmware/engine/engine_fixture.h"

namespace {

// The arguments of the last frame the engine took with the id (commands that act rather than
// keep a block show only in the frame log).
std::vector<uint32_t> lastArgs(uint32_t id) {
  // Each later match overwrites the earlier one, so the newest frame's arguments remain. An empty
  // result means either no such frame or a frame without arguments.
  std::vector<uint32_t> args;
  for (const EngineFrame& f : engineFrames())
    if (f.id == id) args = f.args;
  return args;
}

// The test module's three steps: the flags they were called with, and their results.
std::vector<std::string>& hookCalls() {
  // The hooks are lambdas without captures, so the calls they record need static storage; SetUp
  // empties it before each test.
  static std::vector<std::string> calls;
  return calls;
}
void installTestModule() {
  // The results 7, 8 and 9 differ from each other and from 0, so a test can tell whose result a
  // step passed on. The flag is part of the text: a call with 1 records "vars1".
  EngineHooks hooks;
  hooks.initAcquisitionEngineTestVars = [](uint8_t p) {
    hookCalls().push_back("vars" + std::to_string(p));
    return 7;
  };
  hooks.initAcquisitionEngineTest = [](uint8_t p) {
    hookCalls().push_back("test" + std::to_string(p));
    return 8;
  };
  hooks.initAcquisitionEngineTestUse = [](uint8_t p) {
    hookCalls().push_back("use" + std::to_string(p));
    return 9;
  };
  EngineHooksInstall(hooks);
}

// Each test starts on a booted engine with output, posted messages and trace position reset. The
// frame log still holds the boot's frames, which is why tests call markFrames and compare only
// what follows.
class AeInitTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so the failure has to
    // be checked here before booting.
    if (HasFatalFailure()) return;
    ASSERT_EQ(bootEngine(), 0);
    // Set after the boot, so the engine still holds the earlier configuration; the data-processing
    // test expects frame 17 first because of this.
    msConfig.massStep = 0.05;
    msConfig.minMass = 1.0;
    msConfig.maxMass = 800.0;
    hookCalls().clear();
    clearOutput();
    posted().clear();
    markTrace();
  }
  void TearDown() override {
    if (busStarted_) dataBusStop();
    EngineHooksReset();
    EngineTest::TearDown();
  }
  // Frame ids since the mark, with one-word arguments shown.
  void markFrames() { frameMark_ = engineFrames().size(); }
  // A frame with exactly one argument shows it, as in "1{20}"; one with none or several shows only
  // its id, as in "2" for the twenty-word pattern. Longer arguments have to be checked separately.
  std::vector<std::string> framesSinceMark() const {
    std::vector<std::string> out;
    const std::vector<EngineFrame> frames = engineFrames();
    for (size_t i = frameMark_; i < frames.size(); ++i) {
      std::string text = std::to_string(frames[i].id);
      if (frames[i].args.size() == 1) text += "{" + std::to_string(frames[i].args[0]) + "}";
      out.push_back(text);
    }
    return out;
  }
  void startBus() {
    dataBusStart();
    busStarted_ = true;
  }
  size_t frameMark_ = 0;
  bool busStarted_ = false;
};

using Frames = std::vector<std::string>;

// ---- tests of the port, the data path and the memory ---------------------------------------------

TEST_F(AeInitTest, PatternWords) {
  // Word i packs four consecutive byte values starting at 0x41 + i, so word 19 starts at 0x41 + 19
  // = 0x54.
  EXPECT_EQ(AETestPatternWord(0), 0x41424344u);
  EXPECT_EQ(AETestPatternWord(19), 0x54555657u);
}

TEST_F(AeInitTest, PortTestPassesAndAMissingWordIsAMismatch) {
  markFrames();
  EXPECT_EQ(AE_IOTest(), 0) << postedTexts();
  EXPECT_EQ(framesSinceMark(), (Frames{"1{20}", "2"}));
  const std::vector<EngineFrame> frames = engineFrames();
  ASSERT_EQ(frames.back().args.size(), 20u);
  EXPECT_EQ(frames.back().args[7], 0x48494A4Bu);

  // One reply word short: word 19 (19 mod 3 = 1) did not arrive.
  EngineNextAnswer shortReply;
  // The missing word reads as zero. This shows only because word 19 expects 1; at word 18 the
  // expected 18 mod 3 = 0 would look the same as a missing word.
  shortReply.extraWords = -1;
  engineInjectNext(shortReply);
  EXPECT_EQ(AE_IOTest(), -2);
  EXPECT_TRUE(isPosted("Error getting fixed IO test pattern: 0x00000000 instead of 0x00000001."))
      << postedTexts();

  EngineNextAnswer refused;
  // A refused command gives -1, whereas a reply with wrong contents gave -2 above.
  refused.statusSet = true;
  refused.status = 3;
  engineInjectNext(refused);
  EXPECT_EQ(AE_IOTest(), -1);
  EXPECT_TRUE(isPosted("Error issuing AE Fixed Pattern IO Test Command = ")) << postedTexts();
}

TEST_F(AeInitTest, MemoryTest) {
  markFrames();
  EXPECT_EQ(AETestMemory(1000), 0);
  EXPECT_EQ(framesSinceMark(), (Frames{"4{1000}"}));
  // The three values are the address, the value written and the value read back, and come out as
  // a, v and r in the message.
  engineMemoryFailure(0x1000, 0x55, 0x54);
  EXPECT_EQ(AETestMemory(5), -1);
  EXPECT_TRUE(isPosted(
      "Error performing AE memory tests: a=0x00001000, v=0x00000055, r=0x00000054"))
      << postedTexts();
  // Zeros replace the failure set above, so that the second -1 comes from the refused command and
  // not from a memory report.
  engineMemoryFailure(0, 0, 0);
  EngineNextAnswer refused;
  refused.statusSet = true;
  refused.status = 3;
  engineInjectNext(refused);
  EXPECT_EQ(AETestMemory(5), -1);
  EXPECT_TRUE(isPosted("Error issuing AE Memory Test Command = ")) << postedTexts();
}

TEST_F(AeInitTest, OfflineEngineTestsPassWithoutTraffic) {
  aePortInitState();
  markFrames();
  EXPECT_EQ(AE_IOTest(), 0);
  // No data bus is started here, which gives -2 on an online engine; the 0 shows that being
  // offline is decided before a buffer is asked for.
  EXPECT_EQ(AE_DIOTest(), 0);
  EXPECT_EQ(AETestMemory(1000), 0);
  EXPECT_EQ(framesSinceMark(), Frames{});
}

TEST_F(AeInitTest, DataPathTestThroughTheDataBus) {
  startBus();
  markFrames();
  EXPECT_EQ(AE_DIOTest(), 0) << postedTexts();
  EXPECT_EQ(framesSinceMark(), (Frames{"3"}));
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
}

TEST_F(AeInitTest, TheShellsDataPathTestIsTheEngines) {
  // Installed by the power-on variables step the fixture ran.
  startBus();
  markFrames();
  EXPECT_EQ(vexo_DIOTest(), 0);
  EXPECT_EQ(framesSinceMark(), (Frames{"3"}));
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
}

TEST_F(AeInitTest, DataPathTestWithoutABufferTouchesNothing) {
  markFrames();
  EXPECT_EQ(AE_DIOTest(), -2);
  EXPECT_EQ(framesSinceMark(), Frames{}) << "nothing to receive into: nothing sent";
}

// A receive buffer the test owns, and a DMA completion count it sets.
uint8_t fakeBuffer[512];
int32_t fakeIsrs = 0;
// Stands in for the data bus through the hooks: the test's own buffer is handed out as the receive
// buffer, and the completion count is whatever the test puts in fakeIsrs.
void installFakeBus() {
  EngineHooks hooks;
  hooks.setExpectedDataWords = [](uint16_t, uint32_t, uint32_t, uint8_t) -> void* {
    return fakeBuffer;
  };
  // Does nothing on purpose: the test sets the count before calling AE_DIOTest, and a real reset
  // would wipe it before the wait looks at it.
  hooks.msResetDataBusPacketCount = [] {};
  hooks.msDataBusPacketCountISRs = [] { return fakeIsrs; };
  hooks.msDataBusLastBytesReceived = [] { return uint32_t{90}; };
  EngineHooksInstall(hooks);
}

TEST_F(AeInitTest, DataPathTestMismatchAndTimeout) {
  installFakeBus();
  // Zeros make the later 0xFF fill visible and show where it stops: byte 400 must still be 0
  // afterwards.
  std::memset(fakeBuffer, 0, sizeof fakeBuffer);
  fakeIsrs = 1;  // "arrived": the buffer still holds the 0xFF fill
  EXPECT_EQ(AE_DIOTest(), -2);
  EXPECT_TRUE(isPosted("Error getting REP IO test pattern: 0xffffffff instead of 0x41424344."))
      << postedTexts();
  EXPECT_EQ(traced("traceBuffer: "), 1);
  EXPECT_EQ(fakeBuffer[400], 0) << "only the first 400 bytes are filled";

  posted().clear();
  markTrace();
  // With the count at 0 nothing ever arrives, so the wait runs its full three seconds; the upper
  // bound leaves 0.3 s for the polling.
  fakeIsrs = 0;
  const uint64_t before = osMicrosecondsGet();
  EXPECT_EQ(AE_DIOTest(), -2);
  const uint64_t took = osMicrosecondsGet() - before;
  EXPECT_GE(took, 3000000u);
  EXPECT_LT(took, 3300000u);
  EXPECT_TRUE(isPosted("Timeout waiting for AE test data.")) << postedTexts();
  EXPECT_EQ(traced("traceBuffer: "), 1);
}

// ---- the log ------------------------------------------------------------------------------------

TEST_F(AeInitTest, LogLinesAndTheirRoom) {
  // A line of 1000 characters in a room of 1000 is cut to 999 plus the terminator. The array has
  // one byte more than the room, and the '#' fill shows which bytes were written.
  engineLogLine(std::string(1000, 'x'));
  char text[1001];
  std::memset(text, '#', sizeof text);
  EXPECT_EQ(getDSPLogElement(text, 1000), 0);
  EXPECT_EQ(std::strlen(text), 999u);
  engineLogLine("abc");
  std::memset(text, '#', sizeof text);
  EXPECT_EQ(getDSPLogElement(text, 1), 0);
  EXPECT_STREQ(text, "");
  std::memset(text, '#', sizeof text);
  EXPECT_EQ(getDSPLogElement(text, 0), 0);
  EXPECT_EQ(text[0], '#') << "no room: nothing written";
  // The "abc" line is gone by now: the calls with room 1 and 0 used it up without delivering a
  // character, so the log reports itself empty.
  EXPECT_EQ(getDSPLogElement(text, 100), 0);
  EXPECT_STREQ(text, "EMPTY LOG");
}

TEST_F(AeInitTest, ReadDSPLogPrintsTheLogAndEnds) {
  engineLogLine("first line");
  engineLogLine("second line");
  // Lines are printed until the log answers "EMPTY LOG", and that answer is printed too before the
  // closing line.
  EXPECT_EQ(readDSPLog(), 0);
  EXPECT_EQ(output(),
            "-------------DSP LOG--------------\nfirst line\nsecond line\nEMPTY LOG\n"
            "-----------END DSP LOG------------\n");
}

TEST_F(AeInitTest, ReadDSPLogEndsOnAnEmptyOrFailedLine) {
  aePortInitState();  // offline: every line is empty
  EXPECT_EQ(readDSPLog(), 0);
  EXPECT_EQ(output(),
            "-------------DSP LOG--------------\n-----------END DSP LOG------------\n");

  // Brings the port back online for the second half; output is cleared afterwards so that only
  // readDSPLog's own text is compared.
  ASSERT_EQ(bootEngine(), 0);
  clearOutput();
  engineLogLine("kept");
  EngineNextAnswer refused;
  refused.statusSet = true;
  refused.status = 3;
  // The refusal meets the first line request, so the loop ends before "kept" is fetched.
  engineInjectNext(refused);
  EXPECT_EQ(readDSPLog(), 0);
  const std::string out = output();
  // Only the start and the end are pinned, because a failed request may print something between
  // them. A result of 0 from rfind at position 0 means "starts with".
  EXPECT_EQ(out.rfind("-------------DSP LOG--------------\n", 0), 0u) << out;
  EXPECT_EQ(out.find("kept"), std::string::npos) << out;
  const std::string end = "-----------END DSP LOG------------\n";
  // Guards the subtraction below, which would wrap around if the output were shorter than the
  // closing line.
  ASSERT_GE(out.size(), end.size());
  EXPECT_EQ(out.substr(out.size() - end.size()), end) << out;
}

// ---- the small commands ---------------------------------------------------------------------------

TEST_F(AeInitTest, FakeAbundanceAndSlopeCommands) {
  markFrames();
  EXPECT_EQ(enableFakeAbundance(), 0);
  EXPECT_EQ(disableFakeAbundance(), 0);
  EXPECT_EQ(clearFakeAbundance(), 0);
  EXPECT_EQ(setFakeAbundance(17, 0x3F800000u), 0);
  EXPECT_EQ(acqMonSlopeEnable(), 0);
  EXPECT_EQ(acqMonSlopeDisable(), 0);
  EXPECT_EQ(framesSinceMark(), (Frames{"81", "82", "83", "84", "97", "98"}));
  // The frame list shows a two-word frame only as "84", so its arguments are checked here.
  EXPECT_EQ(lastArgs(SET_FAKE_ABUN), (std::vector<uint32_t>{17, 0x3F800000u}));
}

// ---- the start-up steps ---------------------------------------------------------------------------

TEST_F(AeInitTest, VariablesRegisterAndClearOnlyAtPowerOnAndAlwaysCallTheTestModule) {
  installTestModule();
  // A valid definition with one source, so that the clearing at power-on has something to remove
  // and the call without power-on something to keep.
  AcqMonParams def{};
  def.sourceCount = 1;
  def.sources[0].kind = ACQ_MON_TIC;
  def.sources[0].analogTypeOrMask = 1;
  def.sources[0].triggerCombine = 1;
  ASSERT_EQ(AE_UpdateAcqMonParameters(&def, 0), 0);
  ASSERT_EQ(AcqMonParamsCurrent.sourceCount, 1);

  EXPECT_EQ(initAcquisitionEngineVars(0), 7);
  EXPECT_EQ(AcqMonParamsCurrent.sourceCount, 1) << "nothing cleared without power-on";
  EXPECT_EQ(initAcquisitionEngineVars(1), 7);
  EXPECT_EQ(hookCalls(), (std::vector<std::string>{"vars0", "vars1"}));
  EXPECT_EQ(AcqMonParamsCurrent.sourceCount, 0);
  // Word 849 is the last of the block. All ones in the last-sent copy make the next block differ
  // from it, so it goes out.
  EXPECT_EQ(AE_AcqMonParms_last[849], 0xFFFFFFFFu);
  EXPECT_NE(AcquireMonitorState.resource, nullptr);
  EXPECT_EQ(AECurrentFakeAbunLength(), 0u);
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
}

TEST_F(AeInitTest, BringUpRunsItsTestsThenConfigurationRunStateAndRamps) {
  markFrames();
  EXPECT_EQ(initAcquisitionEngineIC(0), 0);
  EXPECT_EQ(framesSinceMark(), (Frames{"43", "1{20}", "2", "4{1000}", "17", "34{0}", "22"}))
      << "no boot without power-on";

  // A failing memory test ends the step there.
  engineMemoryFailure(0x20, 1, 2);
  markFrames();
  // The step returns 0 even though the memory test failed; the failure shows only in the posted
  // message and in the frames that stop after the memory command.
  EXPECT_EQ(initAcquisitionEngineIC(0), 0);
  EXPECT_EQ(framesSinceMark(), (Frames{"43", "1{20}", "2", "4{1000}"}));
  EXPECT_TRUE(isPosted("Error performing AE memory tests: a=0x00000020")) << postedTexts();
  engineMemoryFailure(0, 0, 0);
}

TEST_F(AeInitTest, DataProcessingTracesTheMemoryMapAndSendsAnEmptyWeightTable) {
  installTestModule();
  // Puts a real weighting of 8192 entries in place first, so that the empty table has something to
  // replace and the restore below something to bring back.
  ASSERT_EQ(AESetupRTWeighting([](uint16_t n, float, float, float t[]) {
              for (uint16_t i = 0; i < n; ++i) t[i] = 2.0f;
              return 0;
            }),
            0);
  markFrames();
  EXPECT_EQ(initAcquisitionEngineDP(1), 8);
  EXPECT_EQ(hookCalls(), (std::vector<std::string>{"test1"}));
  hookCalls().clear();
  // The configuration changed since the bring-up, so it goes out first.
  EXPECT_EQ(framesSinceMark(), (Frames{"17", "43", "18", "26"}))
      << "the correction block unconditionally, then the weights";
  // The empty table is two words with no entries after them; the restored one has the same two
  // words plus 8192 entries, 8194 in all.
  EXPECT_EQ(engineBlock(NEW_RT_WEIGHT_PARMS), (std::vector<uint32_t>{0x3B800000u, 0}));
  EXPECT_EQ(traced("3DF Depth = "), 1);
  EXPECT_EQ(AECurrentRTWeightCount(), 0u);
  EXPECT_EQ(AERestorePreviousRTWeighting(), 0) << "the weighting was kept as the previous one";
  EXPECT_EQ(AECurrentRTWeightCount(), 8192u);
  EXPECT_EQ(engineBlock(NEW_RT_WEIGHT_PARMS).size(), 8194u);

  // Without power-on the same steps run against the engine as it is.
  markFrames();
  EXPECT_EQ(initAcquisitionEngineDP(0), 8);
  // Frame 17 is missing this time because the call above already sent the changed configuration.
  EXPECT_EQ(framesSinceMark(), (Frames{"43", "18", "26"}));
  EXPECT_EQ(hookCalls(), (std::vector<std::string>{"test0"}));
}

TEST_F(AeInitTest, FirstUseRunsEveryStepOnlyAtPowerOn) {
  installTestModule();
  markFrames();
  // The 0 instead of the hook's 9 shows that without power-on the test module is not reached
  // either.
  EXPECT_EQ(initAcquisitionEngineUse(0), 0);
  EXPECT_EQ(framesSinceMark(), Frames{});
  EXPECT_TRUE(hookCalls().empty());

  // No data bus here: the data-path test fails, and the steps after it still run.
  EXPECT_EQ(initAcquisitionEngineUse(1), 9);
  EXPECT_EQ(hookCalls(), (std::vector<std::string>{"use1"}));
  const Frames frames = framesSinceMark();
  // Without a receive buffer the data-path command is not sent, so its frame must be absent while
  // later ones are present.
  EXPECT_EQ(std::count(frames.begin(), frames.end(), "3"), 0);
  EXPECT_EQ(std::count(frames.begin(), frames.end(), "24{0}"), 1) << "the fake status block";
  EXPECT_EQ(std::count(frames.begin(), frames.end(), "20"), 1) << "the parameter block, no signals";
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back(), "22");
}

}  // namespace
