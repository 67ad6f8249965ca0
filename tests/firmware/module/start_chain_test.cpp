// The mass-spectrometer steps of the start-up chain against the device models the instrument
// description attaches, in the test's task on the virtual clock: what the detection finds on the
// default Heron, with the simulation switches and with a product number set before boot; the
// EEPROM bytes and the indicator in the MS electronics' registers; the latched faults cleared with
// the settling counted from after the clear; the fault handling's process made, and its stop.
#include <algorithm>
#include <optional>

#include "firmware/access/instrument_hooks.h"
#include "firmware/buses/bbram_store.h"
#include "firmware/buses/bus_hooks.h"
#include "firmware/buses/flash_store.h"
#include "firmware/buses/lon_converter.h"
#include "firmware/buses/lon_status.h"
#include "firmware/buses/tarn_bus.h"
#include "firmware/buses/tarn_commands.h"
#include "firmware/control/cds_ctl.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_fault.h"
#include "firmware/control/sensor.h"
#include "firmware/control/status_light.h"
#include "firmware/control/watchdogs.h"
#include "firmware/module/vexo_shell_diag.h"
#include "firmware/module/vexo_start.h"
#include "firmware/run/kiv.h"
#include "firmware/run/ms_data_bus.h"
#include "firmware/run/run_ctl.h"
#include "firmware/services/run_event_log.h"
#include "platform/board/scc2.h"
#include "platform/devices/tarn/tarn_bus.h"
#include "tests/firmware/engine/engine_fixture.h"
#include "tests/firmware/engine/start_chain_state.h"

namespace {

struct StartCase {
  const char* name;
  const char* description;
  void (*beforeBoot)();  // what the start-up script does before vexo_start
  uint16_t model;
  uint16_t level;
  std::vector<const char*> traced;  // in this order
  std::vector<uint32_t> indicator;  // the codes written to register 3, in order (real
                                    // electronics)
  // A code the fault monitor may write last: it polls beside the chain's last steps, so a fault
  // that rises as the settling ends may show before the chain returns, or just after.
  std::optional<uint32_t> monitorMayAdd = std::nullopt;
};

void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class StartChainTest : public EngineTest, public ::testing::WithParamInterface<StartCase> {
 protected:
  std::string description() override { return GetParam().description; }
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    startChainDefaults();
    ASSERT_EQ(initCommandBus(1), 0);  // the common step before the mass spectrometer's
    if (GetParam().beforeBoot != nullptr) GetParam().beforeBoot();
    markTrace();
  }
  void TearDown() override {
    endStartChain();
    startChainDefaults();  // a case's script changed them before the boot
    EngineTest::TearDown();
  }
  static std::vector<uint32_t> indicatorWrites() {
    std::vector<uint32_t> out;
    for (const EngineOpcode& o : engineOpcodeLog())
      if (o.write && o.address == 0x03) out.push_back(o.data);
    return out;
  }
  static double boardSeconds() {
    TqTimerValue now;
    return convertTime(readTqTimer(&now));
  }
  // When the first trace line holding the text was written, on the trace's clock.
  double tracedAt(const std::string& text) const {
    for (const std::string& line : trace()) {
      if (line.find(text) == std::string::npos) continue;
      const size_t close = line.find('}');
      return std::stod(line.substr(close + 1));
    }
    return -1.0;
  }
};

TEST_P(StartChainTest, DetectionIndicatorAndSettling) {
  const StartCase& c = GetParam();
  ASSERT_EQ(initMassSpec(1), 0) << postedTexts();
  EXPECT_EQ(instrumentModel, c.model);
  EXPECT_EQ(msControlLevel, c.level);
  const std::vector<std::string> lines = trace();
  auto at = lines.begin();
  for (const char* text : c.traced) {
    at = std::find_if(at, lines.end(),
                      [&](const std::string& l) { return l.find(text) != std::string::npos; });
    EXPECT_NE(at, lines.end()) << "missing or out of order: " << text;
    if (at == lines.end()) break;
  }
  if (c.level == MS_CONTROL_NORMAL) {
    // Real electronics: the log amplifier's EEPROM bytes 0 and 1 in registers 0x28 and 0x29,
    // and the family's indicator in register 3.
    EXPECT_EQ(engineMseWritten(0x28), instrumentEEPROM[0]);
    EXPECT_EQ(engineMseWritten(0x29), instrumentEEPROM[1]);
    EXPECT_EQ(instrumentEEPROM[0], 64);
    std::vector<uint32_t> writes = indicatorWrites();
    if (c.monitorMayAdd && writes.size() == c.indicator.size() + 1 &&
        writes.back() == *c.monitorMayAdd)
      writes.pop_back();
    EXPECT_EQ(writes, c.indicator);
    if (engineStatusLight().heron) {
      EXPECT_EQ(engineStatusLight().text, "STEADY OFF");
    }
  }
  // The fault handling runs: its process, and latches cleared at the start.
  EXPECT_NE(fakeMsStatusTask, 0);
  EXPECT_TRUE(osTaskIdVerify(fakeMsStatusTask));
  EXPECT_GE(traced("clearLatchedFaultsSub: Entered. "), 1);
  if (c.level == MS_CONTROL_NORMAL) {
    // The settling counts from after the clear, however long that took (on the Heron its LON
    // reading waits for the PDB node the LON set-up has just reset).
    const double cleared = tracedAt("clearLatchedFaultsSub: Entered.");
    const double waiting = tracedAt("Waiting for hardware to be stable after PON . . .");
    ASSERT_GE(cleared, 0.0);
    ASSERT_GE(waiting, cleared);
    // The settling ends 5 s after the clear (or at once, should the wait begin later). The steps
    // after it add board time that grows with the host's load, a fraction of a second at rest:
    // a settling skipped ends the chain before it, one counted twice 5 s after it.
    const double settled = std::max(waiting, cleared + 5.0);
    EXPECT_GE(boardSeconds() - cleared, 5.0) << "the settling was skipped";
    EXPECT_LT(boardSeconds() - settled, 5.0) << "the settling was counted twice";
  }
}

const StartCase startCases[] = {
    {"DefaultHeron", "", nullptr, MS_MODEL_HERON, MS_CONTROL_NORMAL,
     {"   Mass Spectrometer MSE ID word = 0xe008", "   ProductNumber not set before boot, autoconfiguring.",
      "clearLatchedFaultsSub: Entered.", "Waiting for hardware to be stable after PON . . ."},
     // Steady yellow from the light's start; blinking yellow while the spray chamber counts as
     // open (the source state is latched by the first source-type reading, which the sensor
     // process makes after the latched faults were cleared); off once it latched it closed.
     {0, 128, 7}},
    {"SimulatedQuill", "", [] {
       vexo_simulate(1);
       vexo_Quill();
     },
     MS_MODEL_QUILL, MS_CONTROL_IGNORE,
     {"   Mass Spectrometer MSE ID word = 0xe008", "   Forcing Mass Spec MSE ID word = 0xffff",
      "   Faking Mass Spec. MSE ID word = 0xc001", "Skipping wait for PON HW stabilization"},
     {}},
    {"ProductNumberOverTheQuillWord", "preset = quill\n",
     [] { std::snprintf(ProductNumber, sizeof ProductNumber, "%s", "Q800A"); }, MS_MODEL_HERON,
     MS_CONTROL_NORMAL,
     {"   Mass Spectrometer MSE ID word = 0xc001", "   ProductNumber set before boot indicates Q800A.",
      "Waiting for hardware to be stable after PON . . ."},
     // The Heron's tables on the Quill's electronics: faults stay (blinking yellow), and the
     // monitor's poll at the settling's end finds one that shows red.
     {0, 128},
     5},
    // The Quill panel: 0x11 at its start, again when the start switches the automatic groups off
    // (the calibrant valve of group 0 closed), 0x01 at its set-up.
    {"QuillElectronics", "preset = quill\n", nullptr, MS_MODEL_QUILL, MS_CONTROL_NORMAL,
     {"   Mass Spectrometer MSE ID word = 0xc001", "   ProductNumber not set before boot, autoconfiguring.",
      "Waiting for hardware to be stable after PON . . ."},
     {0x11, 0x11, 0x01}},
};

INSTANTIATE_TEST_SUITE_P(Cases, StartChainTest, ::testing::ValuesIn(startCases),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
