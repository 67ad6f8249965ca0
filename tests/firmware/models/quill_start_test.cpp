// The Quill's start-up end to end, in the test's task on the virtual clock against the Quill
// electronics model: the family installed by the start, model code 3, the side board read from
// real electronics and taken as 0x0B32 without reading it when they are absent, and a fan fault
// raised on the electronics' status word handled by the family's action: the pump turned off
// once, with the control register's inverted dif bit written.
#include <algorithm>

#include "firmware/access/instrument_hooks.h"
#include "firmware/buses/bbram_store.h"
#include "firmware/buses/bus_hooks.h"
#include "firmware/buses/flash_store.h"
#include "firmware/buses/lon_converter.h"
#include "firmware/buses/lon_status.h"
#include "firmware/buses/tarn_bus.h"
#include "firmware/buses/tarn_commands.h"
#include "firmware/commands/ieee_common.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/cds_ctl.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_fault.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/sensor.h"
#include "firmware/control/watchdogs.h"
#include "firmware/core/parm_utils.h"
#include "firmware/models/zq_quill.h"
#include "firmware/module/vexo_shell_diag.h"
#include "firmware/module/vexo_start.h"
#include "firmware/run/kiv.h"
#include "firmware/run/ms_data_bus.h"
#include "firmware/run/run_ctl.h"
#include "firmware/services/processes.h"
#include "firmware/services/run_event_log.h"
#include "platform/board/scc2.h"
#include "platform/devices/tarn/tarn_bus.h"
#include "tests/firmware/engine/engine_fixture.h"
#include "tests/firmware/engine/start_chain_state.h"

namespace {

constexpr uint32_t FAN_STATUS_BIT = 1u << 10;
constexpr uint32_t CONTROL_REGISTER = 0x27;
constexpr uint32_t DIF_BIT = 1u << 4;  // dif's bit, inverted: set when the pump is off
constexpr uint32_t SELECT_REGISTER = 0x20;
constexpr uint32_t SIDEBOARD_A = 0x28;
constexpr uint32_t SIDEBOARD_B = 0x29;

class QuillStartTest : public EngineTest {
 protected:
  std::string description() override { return "preset = quill\n"; }

  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    startChainDefaults();
    ASSERT_EQ(initCommandBus(1), 0);  // the common step before the mass spectrometer's
    markTrace();
  }
  void TearDown() override {
    endStartChain();
    EngineTest::TearDown();
  }

  void start() { ASSERT_EQ(initMassSpec(1), 0) << postedTexts(); }

  // Sensor-register selects of the side board since the board started.
  static int sideboardSelects() {
    const std::vector<EngineOpcode> ops = engineOpcodeLog();
    return static_cast<int>(std::count_if(ops.begin(), ops.end(), [](const EngineOpcode& o) {
      return o.write && o.address == SELECT_REGISTER &&
             ((o.data & 0xFF) == SIDEBOARD_A || (o.data & 0xFF) == SIDEBOARD_B);
    }));
  }
  static std::vector<uint32_t> controlWrites() {
    std::vector<uint32_t> out;
    for (const EngineMseWrite& w : engineMseWriteLog())
      if (w.opcode == CONTROL_REGISTER) out.push_back(w.data);
    return out;
  }
};

// The same instrument with its MS electronics taken away.
class QuillAbsentTest : public QuillStartTest {
 protected:
  std::string description() override { return "preset = quill\nmse = absent\n"; }
};

TEST_F(QuillStartTest, RealElectronicsReadTheSideBoard) {
  start();
  EXPECT_EQ(instrumentModel, MS_MODEL_QUILL);
  EXPECT_EQ(msControlLevel, MS_CONTROL_NORMAL);
  EXPECT_EQ(ControlFamilyOf(MS_MODEL_QUILL).initConfig, &initQuillConfig);
  EXPECT_EQ(ControlFamilyOf(MS_MODEL_QUILL).resetConfig, &resetQuillConfig);
  EXPECT_EQ(traced("   Mass Spectrometer Sideboard ID Word = 0x0b32"), 1) << postedTexts();
  EXPECT_GE(sideboardSelects(), 1);
  EXPECT_STREQ(ProductName, "Q500N");
  EXPECT_EQ(msConfig.nParms, 76);
  EXPECT_FALSE(isPosted("Only 'REV D' sideboards")) << postedTexts();
  EXPECT_FALSE(isPosted("Error initializing MS state")) << postedTexts();
  EXPECT_FALSE(isPosted("Error locking LON IOPack resource.")) << postedTexts();
}

TEST_F(QuillAbsentTest, TakenAsTheCurrentSideBoardUnread) {
  start();
  EXPECT_EQ(instrumentModel, MS_MODEL_QUILL);
  EXPECT_EQ(msControlLevel, MS_CONTROL_IGNORE);
  EXPECT_EQ(traced("   Mass Spectrometer Sideboard ID Word = 0x0b32"), 1) << postedTexts();
  EXPECT_EQ(sideboardSelects(), 0);
  EXPECT_EQ(msConfig.nParms, 76);
}

TEST_F(QuillStartTest, FanFaultTurnsThePumpOffOnce) {
  start();
  Parm* dif = parmGetPtr("dif");
  ASSERT_EQ(parmOnValue(dif), 1.0);
  // The pump runs: dif's inverted bit is clear in the control register.
  ASSERT_FALSE(controlWrites().empty());
  EXPECT_EQ(controlWrites().back() & DIF_BIT, 0u);
  markTrace();
  engineStatusBits(FAN_STATUS_BIT);
  // The watchdogs read the status each second; the fault stays for several readings.
  YieldCPU(5000000);
  EXPECT_EQ(traced("handleFanFault: Turning off pump . . ."), 1) << postedTexts();
  EXPECT_EQ(parmOnValue(dif), 0.0);
  const std::vector<uint32_t> writes = controlWrites();
  ASSERT_FALSE(writes.empty());
  EXPECT_NE(writes.back() & DIF_BIT, 0u);
  engineStatusBits(0);
}

}  // namespace
