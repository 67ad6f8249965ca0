// The control core on a simulated Heron-like board: the engine model with its MS electronics
// behind the host port (its variables set by the engine's own step with the core's hooks in, no
// self-test suite, so nothing above control takes part; booted), the serial command bus with the
// LON converter and the LON network behind it (started as the firmware starts them), and the test
// model's tables installed as the family of the model the test asks for (6 by default), with the
// parameters at their start-up values. Counts the recipe rebuilds the core asks for. Reads the two
// models' logs in the board's event order.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/buses/bus_hooks.h"
#include "firmware/buses/lon_converter.h"
#include "firmware/buses/lon_status.h"
#include "firmware/buses/tarn_bus.h"
#include "firmware/buses/tarn_commands.h"
#include "firmware/control/cds_ctl.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/lower_hooks.h"
#include "firmware/control/ms_config_init.h"
#include "firmware/control/ms_io.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/parm_delay.h"
#include "firmware/core/parm_utils.h"
#include "platform/board/scc2.h"
#include "platform/devices/lon/lon_control.h"
#include "platform/devices/tarn/tarn_bus.h"
#include "tests/firmware/control/fixture_model.h"
#include "tests/firmware/engine/engine_control_fixture.h"

class ControlRig : public EngineControlTest {
 protected:
  virtual uint16_t model() { return MS_MODEL_HERON; }
  // The test model's tables stand in for the family's: the electronics clear none of the
  // Heron's value registers by themselves when a fault shuts the MS down.
  std::string description() override { return "mse.shutdown.clears =\n"; }

  void SetUp() override {
    EngineControlTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(bootEngine(), 0);
    IgnoreTARN = 0;
    ASSERT_EQ(initCommandBus(1), 0);
    BusHooksReset();
    // The family tests, control level and option comparison, as the start-up installs them.
    msConfigInstallLowerHooks();
    engineInstallLowerHooks();
    ControlHooksReset();
    fixture::install();
    ControlHooks hooks;
    hooks.noteNewAcquireRecipe = [] { return static_cast<int32_t>(++recipeNotes()); };
    ControlHooksInstall(hooks);
    recipeNotes() = 0;
    const uint8_t eeprom[16] = {0, 0, 1, 'C', 'A', 'L'};
    setInstrumentModel(model(), eeprom);
    ASSERT_EQ(initMsConfig(1), 0);
    ASSERT_EQ(CatchLongJump([] {
                initLONConverterVars(1);
                initLONConverter(1);
                setupLONConverter(1);
              }),
              0)
        << postedTexts();
    initMsIoVars(1);
    initParmUtilsVars(1);
    ASSERT_EQ(initParmCtlVars(1), 0);
    parmStableReset();
    posted().clear();
    lonWriteLogClear();
    markTrace();
  }
  void TearDown() override {
    // initMsVars starts the calibrant sequencer on this Heron-like board.
    termCdsCtl();
    initMsIoVars(1);
    lonConverterForget();
    lonTracedWordsClear();
    BusHooksReset();
    ControlHooksReset();
    scc2Attach(nullptr);
    tarnBusClear();
    const uint8_t zero[16] = {};
    setInstrumentModel(0, zero);
    EngineControlTest::TearDown();
  }

  static int& recipeNotes() {
    static int n = 0;
    return n;
  }
  static Parm* P(const char* name) { return parmGetPtr(name); }

  // One event of either model's log, in the board's order.
  struct Event {
    uint64_t sequence;
    std::string what;  // "MSE 25=1f" (a write), "MSE ?25" (a read), "LON tpc.bpthresh"
    uint32_t waitUs;
  };
  static std::string hex(uint32_t v) {
    char t[16];
    std::snprintf(t, sizeof t, "%x", v);
    return t;
  }
  // The opcodes and LON writes since the marks below, merged by sequence.
  std::vector<Event> eventsSinceMark() const {
    std::vector<Event> out;
    const std::vector<EngineOpcode> ops = engineOpcodeLog();
    for (size_t i = opcodeMark_; i < ops.size(); ++i) {
      const EngineOpcode& o = ops[i];
      out.push_back({o.sequence,
                     o.write ? "MSE " + hex(o.address) + "=" + hex(o.data) : "MSE ?" + hex(o.address),
                     o.waitUs});
    }
    for (const LonWriteEntry& w : lonWriteLog()) {
      char value[32];
      std::snprintf(value, sizeof value, "%g", static_cast<double>(lonFloat(w.bytes)));
      out.push_back({w.sequence, "LON " + w.node + "." + w.variable + "=" +
                                     (w.bytes.size() == 4 ? std::string(value) : w.text),
                     0});
    }
    std::sort(out.begin(), out.end(),
              [](const Event& a, const Event& b) { return a.sequence < b.sequence; });
    return out;
  }
  std::vector<std::string> whatSinceMark() const {
    std::vector<std::string> out;
    for (const Event& e : eventsSinceMark()) out.push_back(e.what);
    return out;
  }
  void markEvents() {
    opcodeMark_ = engineOpcodeLog().size();
    lonWriteLogClear();
    sendsMark_ = framesOf(SEND_OPC_SET).size();
  }
  // Opcode-set exchanges since markEvents().
  size_t exchangesSinceMark() const { return framesOf(SEND_OPC_SET).size() - sendsMark_; }
  // A LON float as the wire carries it (big-endian single precision).
  static float lonFloat(const std::vector<uint8_t>& b) {
    if (b.size() != 4) return 0.0f;
    const uint32_t bits = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }

  size_t opcodeMark_ = 0;
  size_t sendsMark_ = 0;
};
