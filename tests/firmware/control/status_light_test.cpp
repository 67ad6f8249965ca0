// The status light and the status panel against the engine model's MS electronics: which code
// register 3 holds, how many writes reach it, and the traces of the winning causes.
#include "firmware/control/status_light.h"

#include "firmware/control/ms_io.h"
#include "tests/firmware/engine/engine_control_fixture.h"

namespace {

// Each test starts on the Heron model with the light and panel variables freshly reset, changes
// causes through the SL and SP update calls, and compares three views of the result: the
// remembered code or byte, the writes logged for register 3, and the trace text. The remembered
// value and the log are checked separately because they can differ: a model may keep the
// bookkeeping without writing. Causes persist between calls, so the order of calls within a test
// matters.
class StatusLightTest : public EngineControlTest {
 protected:
  void SetUp() override {
    EngineControlTest::SetUp();
    // A fatal failure in the base set-up only returns from that function, so without this check
    // the boot would run on a half-built fixture.
    if (HasFatalFailure()) return;
    ASSERT_EQ(bootEngine(), 0);
    initMsIoVars(1);
    model(MS_MODEL_HERON);
    initStatusLightVars(1);
    initStatusPanelVars(1);
    // Traces from the set-up must not count towards the totals the tests expect.
    markTrace();
  }
  void TearDown() override {
    model(0);
    EngineControlTest::TearDown();
  }
  static void model(uint16_t code) {
    const uint8_t eeprom[16] = {};
    setInstrumentModel(code, eeprom);
  }
  // The codes written to register 3 since the attach.
  static std::vector<uint32_t> writes() {
    std::vector<uint32_t> out;
    // Reads and other addresses are skipped but repeats are kept in order, so a redundant write
    // shows up as an extra element.
    for (const EngineOpcode& o : engineOpcodeLog())
      if (o.write && o.address == 0x03) out.push_back(o.data);
    return out;
  }
  int lights(const std::string& text) { return traced("setStatusLight: " + text); }
};

TEST_F(StatusLightTest, RedWithARunIsRedThenGreenWithOneWrite) {
  SLupdateFaultState(1, 0, 0);
  EXPECT_EQ(engineStatusLight().text, "STEADY RED");
  SLupdateRunState(1);  // red still wins: nothing written
  EXPECT_EQ(writes(), (std::vector<uint32_t>{5}));
  // The run set earlier is still remembered, so clearing the fault alone brings up green, code 2.
  SLupdateFaultState(0, 0, 0);
  EXPECT_EQ(writes(), (std::vector<uint32_t>{5, 2}));
  EXPECT_EQ(engineStatusLight().text, "STEADY GREEN");
  EXPECT_EQ(statusLightCode, 2);
  EXPECT_EQ(lights("STEADY RED (FAULT)"), 1);
  EXPECT_EQ(lights("STEADY GREEN (RUN)"), 1);
}

TEST_F(StatusLightTest, UnchangedCodeWritesNothing) {
  SLupdateOperatingLevelState(1, 0);
  SLupdateOperatingLevelState(1, 0);
  SLupdateFaultState(0, 1, 0);  // same class, one more cause: traced, code unchanged
  SLupdateZoneWaitState(1);     // a lower class: nothing
  EXPECT_EQ(writes(), (std::vector<uint32_t>{128}));
  // Two identical calls give one trace: a repeat with the same cause text is silent.
  EXPECT_EQ(lights("BLINKING YELLOW (OLVL)"), 1);
  EXPECT_EQ(lights("BLINKING YELLOW (FAULT,OLVL)"), 1);
  EXPECT_EQ(engineStatusLight().text, "BLINKING YELLOW");
}

TEST_F(StatusLightTest, ClassesInPriorityOrderAndOffWithoutATrace) {
  // Rows: one call, the code then on the light, the cause text traced ("" none).
  struct Row {
    // Rows build on each other: each call changes one source and leaves the rest, so reordering
    // them changes the expected texts.
    void (*call)();
    uint16_t code;
    const char* trace;
  } rows[] = {
      {[] { SLupdateZoneWaitState(1); }, 0, "STEADY YELLOW (ZONE)"},
      {[] { SLupdateOperatingLevelState(0, 1); }, 0, "STEADY YELLOW (ZONE,OLVL)"},
      {[] { SLupdateFaultState(0, 0, 1); }, 0, "STEADY YELLOW (ZONE,FAULT,OLVL)"},
      {[] { SLupdateRunState(1); }, 0, ""},  // green is below yellow
      {[] { SLupdateFaultState(0, 0, 0); }, 0, "STEADY YELLOW (ZONE,OLVL)"},
      {[] { SLupdateZoneWaitState(0); }, 0, "STEADY YELLOW (OLVL)"},
      {[] { SLupdateOperatingLevelState(0, 0); }, 2, "STEADY GREEN (RUN)"},
      {[] { SLupdateRunState(0); }, 7, ""},
  };
  for (const Row& r : rows) {
    // Marking again for each row limits the count to that row's call.
    markTrace();
    r.call();
    EXPECT_EQ(statusLightCode, r.code) << r.trace;
    EXPECT_EQ(traced("setStatusLight:"), r.trace[0] == '\0' ? 0 : 1) << r.trace;
    if (r.trace[0] != '\0') {
      EXPECT_EQ(lights(r.trace), 1);
    }
  }
  // Eight calls give three writes: the first six rows all stay at 0, then come 2 and 7.
  EXPECT_EQ(writes(), (std::vector<uint32_t>{0, 2, 7}));
  EXPECT_EQ(engineStatusLight().text, "STEADY OFF");
}

TEST_F(StatusLightTest, StartUpShowsSteadyYellowOnce) {
  EXPECT_EQ(statusLightCode, STATUS_LIGHT_UNWRITTEN);
  initStatusLight(1);
  initStatusLight(1);
  initStatusLight(0);
  // The unwritten marker differs from 0, so the first steady yellow is sent; the repeat and the
  // call with 0 add nothing.
  EXPECT_EQ(writes(), (std::vector<uint32_t>{0}));
  EXPECT_TRUE(statusLightPresent());
  EXPECT_FALSE(statusPanelPresent());
  EXPECT_EQ(lightDesc(5, false), "STEADY RED");
  EXPECT_EQ(lightDesc(3, true), "BLINKING DIM GREEN");
  EXPECT_EQ(lightDesc(8, false), "STEADY <unknown>");
}

TEST_F(StatusLightTest, QuillKeepsTheLightsBookkeepingAndWritesItsPanel) {
  model(MS_MODEL_QUILL);
  SLupdateFaultState(1, 0, 0);
  // The code is remembered although this model neither writes nor traces it.
  EXPECT_EQ(statusLightCode, 5);
  EXPECT_EQ(traced("setStatusLight:"), 0);
  EXPECT_TRUE(writes().empty());
  EXPECT_TRUE(statusPanelPresent());

  // Rows: one panel call, the panel byte after it.
  struct Row {
    void (*call)();
    // Setting MS state adds 0x02 (0x11 to 0x13) and the calibrant valve 0x04 (0x13 to 0x17).
    // Clearing removes the bit from both halves of the byte: 0x33 loses 0x22 and 0x55 loses 0x44,
    // each leaving 0x11.
    uint8_t panel;
  } rows[] = {
      {[] { initStatusPanel(1); }, 0x11},
      {[] { SPupdateMSState(1); }, 0x13},
      {[] { SPupdateCalValveStatus(1); }, 0x17},
      {[] { statusPanelByte = 0x33; }, 0x33},
      {[] { SPupdateMSState(0); }, 0x11},
      {[] { statusPanelByte = 0x55; }, 0x55},
      {[] { SPupdateCalValveStatus(0); }, 0x11},
      {[] { SPupdateAcquireState(1); }, 0x11},
      {[] { SPupdateVacuumStatus(1); }, 0x11},
      {[] { setupStatusPanel(1); }, 0x01},
      {[] { setupStatusPanel(0); }, 0x01},
  };
  for (const Row& r : rows) {
    r.call();
    EXPECT_EQ(statusPanelByte, r.panel);
  }
  // 0x11 appears twice in a row because the byte was overwritten directly in between, and those
  // assignments send nothing themselves. Rows that leave the byte unchanged add no write.
  EXPECT_EQ(writes(), (std::vector<uint32_t>{0x11, 0x13, 0x17, 0x11, 0x11, 0x01}));
  EXPECT_EQ(engineStatusLight().panel, 0x01);
}

TEST_F(StatusLightTest, HeronRemembersThePanelWithoutWriting) {
  initStatusPanel(1);
  statusPanelByte = 0x33;
  SPupdateMSState(0);
  // The clearing works as on Quill, 0x33 to 0x11, but only in memory.
  EXPECT_EQ(statusPanelByte, 0x11);
  EXPECT_TRUE(writes().empty());
}

}  // namespace
