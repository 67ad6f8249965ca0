// The DIAG root through a real session on the control core's level rig: the opcode trace filter
// as two (opcode << 16) | data words, the mass setting held to the configured range, the MS
// time-out keep-alive paused and resumed, and the two always-zero counters.
#include <gtest/gtest.h>

#include <string>

#include "firmware/commands/diag_root.h"
#include "firmware/core/ms_config.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/engine/ae_port.h"
#include "platform/devices/engine/engine_control.h"
#include "tests/firmware/commands/msc_rig.h"

namespace {

class DiagRootTest : public MscRig {
 protected:
  void SetUp() override {
    MscRig::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(initDiagSubsys(1), 0);
  }
};

TEST_F(DiagRootTest, OpcodeFilterWordsAreCheckedSplitAndAnsweredWhole) {
  struct Row {
    const char* command;
    const char* error;  // the queued -222's message; nullptr: none
    const char* reply;  // DIAG:OPCT? afterwards
  } rows[] = {
      // Opcode 0x23 whatever its data: the mask covers bits 16 to 23 only.
      {"DIAG:OPCT 2293760,16711680", nullptr, "2293760,16711680"},
      {"DIAG:OPCT 16777216,0", "Argument 'OPCODE' is out of range [-32768,16777215].",
       "2293760,16711680"},
      {"DIAG:OPCT 0,-32769", "Argument 'OPMASK' is out of range [-32768,16777215].",
       "2293760,16711680"},
      // A negative word keeps its low 24 bits: opcode 0xFF, data 0xFFFF.
      {"DIAG:OPCT -1,-32768", nullptr, "16777215,16744448"},
      // A value without a mask switches the trace off: everything reads zero.
      {"DIAG:OPCT 5,0", nullptr, "0,0"},
      {"DIAG:OPCT 0,0", nullptr, "0,0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.command);
    const std::string errors = command(r.command);
    if (r.error == nullptr) {
      EXPECT_EQ(errors, kNoErrors);
    } else {
      EXPECT_EQ(errors.rfind("-222,", 0), 0u) << errors;
      EXPECT_NE(errors.find(r.error), std::string::npos) << errors;
    }
    EXPECT_EQ(query("DIAG:OPCT?"), r.reply);
  }
}

TEST_F(DiagRootTest, MassSettingStaysWithinTheConfiguredRange) {
  const double before = parmOnValueGet("mass");
  const std::string above = "DIAG:STM " + std::to_string(msConfig.maxMass + 1.0);
  const std::string refused = command(above);
  EXPECT_EQ(refused.rfind("-222,", 0), 0u) << refused;
  EXPECT_NE(refused.find("Argument 'mass' is out of range ["), std::string::npos) << refused;
  EXPECT_EQ(parmOnValueGet("mass"), before) << "nothing moved";
  const double inside = msConfig.minMass + 10.0 == before ? msConfig.minMass + 20.0
                                                          : msConfig.minMass + 10.0;
  EXPECT_EQ(command("DIAG:STM " + std::to_string(inside)), kNoErrors);
  EXPECT_NEAR(parmOnValueGet("mass"), inside, 1e-3);
}

TEST_F(DiagRootTest, KeepAliveResumesWithAResetAtOnceAndTheCountersReadZero) {
  const uint32_t resets = engineSends(RESET_MS_TIMEOUT);
  EXPECT_EQ(command("DIAG:HWTT:PAUS"), kNoErrors);
  EXPECT_EQ(engineSends(RESET_MS_TIMEOUT), resets);
  EXPECT_EQ(command("DIAG:HWTT:CONT"), kNoErrors);
  EXPECT_EQ(engineSends(RESET_MS_TIMEOUT), resets + 1) << "the engine's time-out reset at once";
  EXPECT_EQ(query("DIAG:ESIO?"), "0");
  EXPECT_EQ(query("DIAG:MSIO?"), "0");
}

}  // namespace
