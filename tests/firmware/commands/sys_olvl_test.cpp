// The SYS root's operating level and status words on a whole instrument in this process: the
// start-up chain runs as vexo_start runs it, on the virtual clock, against the device models the
// instrument description names (the acquisition engine, the MS electronics or none, the serial
// bus with the LON converter and the LON nodes and plant behind it). Sessions are parser
// processes that send real command lines. Readings that no model computes are set through the
// LON model's test control: the fore line held between 100 and 600 Torr, the ion gauge switched
// back on, which on an instrument the operator does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/access/lan_server.h"
#include "firmware/access/pyx_parser.h"
#include "firmware/buses/bbram_store.h"
#include "firmware/buses/bus_hooks.h"
#include "firmware/buses/flash_store.h"
#include "firmware/buses/lon_access.h"
#include "firmware/buses/lon_converter.h"
#include "firmware/buses/tarn_bus.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/sys_root.h"
#include "firmware/commands/sys_root_internal.h"
#include "firmware/control/cds_ctl.h"
#include "firmware/control/control_hooks.h"
#include "firmware/core/ms_config.h"
#include "firmware/control/ramp_table.h"
#include "firmware/control/sensor.h"
#include "firmware/control/zone.h"
#include "firmware/module/vexo_shell_diag.h"
#include "firmware/module/vexo_start.h"
#include "platform/board/scc2.h"
#include "platform/devices/lon/lon_control.h"
#include "platform/devices/tarn/tarn_bus.h"
#include "tests/firmware/engine/engine_fixture.h"

namespace {

// RUN:STAT? bits: ready (2), not ready (3), operating level changed (12), zone state changed (14).
constexpr int READY = 1 << 2;
constexpr int NOT_READY = 1 << 3;
constexpr int LEVEL_CHANGED = 1 << 12;
constexpr int ZONE_CHANGED = 1 << 14;

double boardSeconds() {
  TqTimerValue now;
  return convertTime(readTqTimer(&now));
}

void shellStart(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                intptr_t, intptr_t) {
  vexo_start();
}
void shellStop(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
               intptr_t, intptr_t) {
  vexo_stop();
}

// Waits, a tenth of a second of virtual time at a time, until no task of that name lives.
void waitGone(const char* name) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (osTaskNameToId(name) != OS_ERROR && std::chrono::steady_clock::now() < limit) {
    osTaskDelay(6);
  }
  ASSERT_EQ(osTaskNameToId(name), OS_ERROR) << name << " still running";
}

// The vent's device writes as the LON plant takes them: the ion gauge, the turbo controller and
// then the rough pump switched off (0), the flush counter on (1).
const std::vector<std::string> kVentWrites = {"ig.state=0", "tpc.state=0", "tpc.flshcntr=1",
                                              "pdb.roughpump=0"};

// A level as the process entered it, with the board time.
struct Step {
  uint16_t level;
  double at;
};

class InstrumentRig : public EngineTest {
 protected:
  // The model faked when no electronics answer (0: the detection's own).
  virtual int simulatedModel() { return 0; }

  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    lanServerConfigure(0, "127.0.0.1", false);
    ControlHooksReset();
    if (simulatedModel() != 0) SimulateModel = simulatedModel();
    ASSERT_NE(osTaskSpawn("tShell", 1, 0, 0x10000, shellStart), OS_ERROR);
    waitGone("tShell");
    waitGone("BOOT");
    ASSERT_EQ(PyxCreateParserProcess(0, "tHost", 100, 0, &host_), 0);
    ASSERT_EQ(PyxCreateParserProcess(0, "tPanel", 100, 0, &panel_), 0);
  }
  void TearDown() override {
    if (host_ != nullptr) PyxEndParserProcess(host_);
    if (panel_ != nullptr) PyxEndParserProcess(panel_);
    if (osTaskSpawn("tStop", 1, 0, 0x10000, shellStop) != OS_ERROR) waitGone("tStop");
    termSensor();
    termCdsCtl();
    termRampTable();
    bbramStoreForget();
    flashStoreForget();
    ControlHooksReset();
    cmdResetHandlerHooks();
    lonConverterForget();
    BusHooksReset();
    scc2Attach(nullptr);
    tarnBusClear();
    SimulateModel = 3;
    msControlLevel = MS_CONTROL_NORMAL;
    EngineTest::TearDown();
  }

  std::string ask(ScpiHandle* session, const std::string& text) {
    char reply[4096] = {};
    uint32_t size = sizeof reply - 1;
    EXPECT_EQ(PyxSendQueryToParser(session, text.c_str(), -1, reply, &size, 0), 0) << text;
    std::string answer(reply, size);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    return answer;
  }
  std::string ask(const std::string& text) { return ask(host_, text); }
  void send(const std::string& text) {
    EXPECT_EQ(PyxSendCmdToParser(host_, text.c_str(), -1, 0, 0), 0) << text;
  }
  int runEvents(ScpiHandle* session) { return std::stoi(ask(session, "RUN:STAT?")); }

  // Follows the level every quarter second until it is `until` (true) or `seconds` of board time
  // have passed; every level entered is appended to *steps, and `each` runs once per new level.
  template <typename Each>
  bool follow(uint16_t until, double seconds, std::vector<Step>* steps, Each&& each) {
    const double end = boardSeconds() + seconds;
    uint16_t last = steps->empty() ? 0xFFFF : steps->back().level;
    while (boardSeconds() < end) {
      const uint16_t level = olvlCurrentLevel();
      if (level != last) {
        steps->push_back({level, boardSeconds()});
        last = level;
        each(level);
      }
      if (level == until) return true;
      osTaskDelay(15);
    }
    return false;
  }
  bool follow(uint16_t until, double seconds, std::vector<Step>* steps) {
    return follow(until, seconds, steps, [](uint16_t) {});
  }
  static std::vector<uint16_t> levels(const std::vector<Step>& steps) {
    std::vector<uint16_t> out;
    for (const Step& s : steps) out.push_back(s.level);
    return out;
  }
  static double enteredAt(const std::vector<Step>& steps, uint16_t level) {
    for (const Step& s : steps)
      if (s.level == level) return s.at;
    return -1.0;
  }

  // The setpoint asked for and the level followed until it is that setpoint.
  void settleAt(const char* word, uint16_t level) {
    std::vector<Step> steps;
    send(std::string("SYS:OLVL ") + word);
    ASSERT_TRUE(follow(level, 3600, &steps)) << olvlCurrentLevel();
  }

  // The instrument settled at stby, wherever it started.
  void settleAtStandby() {
    settleAt("STBY", OLVL_STBY);
    if (HasFatalFailure()) return;
    EXPECT_EQ(ask("SYS:STAT:SUMM?"), "stby,,stable,0");
    EXPECT_EQ(ask("SYS:STAT:INST?"), "ready");
    EXPECT_EQ(ask("SYS:OLVL?"), "stby");
    runEvents(host_);
    runEvents(panel_);
    lonWriteLogClear();
  }

  // The LON writes of the vent's devices since the log was cleared, as "node.variable=text".
  static std::vector<std::string> deviceWrites() {
    std::vector<std::string> out;
    for (const LonWriteEntry& w : lonWriteLog()) {
      const std::string key = w.node + "." + w.variable;
      if (key == "ig.state" || key == "tpc.state" || key == "tpc.flshcntr" ||
          key == "pdb.roughpump")
        out.push_back(key + "=" + w.text);
    }
    return out;
  }

  // What SYS:STAT:SUMM? and SYS:STAT:INST? answer at a level of the vent (setpoint vented).
  static std::string ventSummary(uint16_t level) {
    switch (level) {
      case OLVL_VENT_PREPARING: return "vented,vent_prepare,equilibrating,0";
      case OLVL_VENT_HIVAC: return "vented,vent_hivac,equilibrating,0";
      case OLVL_VENT_COOLING: return "vented,vent_cool,equilibrating,0";
      case OLVL_VENT_LOVAC: return "vented,vent_lovac,equilibrating,0";
      case OLVL_VENTED: return "vented,,stable,0";
      default: return "?";
    }
  }

  // Vents from stby and checks each stage's words (then runs `also` at each new level); the
  // steps taken.
  template <typename Also>
  std::vector<Step> ventFromStandby(Also&& also) {
    std::vector<Step> steps{{OLVL_STBY, boardSeconds()}};
    send("SYS:OLVL VENTED");
    EXPECT_EQ(ask("SYS:OLVL?"), "vented");
    follow(OLVL_VENTED, 3600, &steps, [&](uint16_t level) {
      // The level may move on while the words are asked: they must name the level seen before
      // or after them.
      const std::string summary = ask("SYS:STAT:SUMM?");
      const std::string inst = ask("SYS:STAT:INST?");
      const uint16_t after = olvlCurrentLevel();
      EXPECT_TRUE(summary == ventSummary(level) || summary == ventSummary(after))
          << summary << " at " << level;
      EXPECT_EQ(inst, "venting") << "at " << level;
      also(level);
    });
    return steps;
  }
  std::vector<Step> ventFromStandby() {
    return ventFromStandby([](uint16_t) {});
  }

  ScpiHandle* host_ = nullptr;
  ScpiHandle* panel_ = nullptr;
};

// ---- simulated electronics -------------------------------------------------------------------

class SimulatedHeronLevels : public InstrumentRig {
 protected:
  std::string description() override { return "mse = absent\n"; }
  int simulatedModel() override { return 7; }  // a Heron 1B

  void SetUp() override {
    InstrumentRig::SetUp();
    if (HasFatalFailure()) return;
    // Below full control the LON readings are not used, so no heated zone ever reads within its
    // tolerance: the zones' control goes off, as a host switches it off on such an instrument.
    for (uint16_t i = 0; i < zoneCount(); ++i) zoneSetControl(i, 0);
  }
};

TEST_F(SimulatedHeronLevels, VentFromStandbyRunsEachStepAndThePlantSeesItsDevicesInOrder) {
  ASSERT_EQ(msControlLevel, MS_CONTROL_IGNORE);
  settleAtStandby();
  if (HasFatalFailure()) return;
  const std::vector<Step> steps = ventFromStandby();
  EXPECT_EQ(levels(steps), (std::vector<uint16_t>{OLVL_STBY, OLVL_VENT_PREPARING, OLVL_VENT_HIVAC,
                                                  OLVL_VENT_COOLING, OLVL_VENT_LOVAC,
                                                  OLVL_VENTED}));
  // One level a pass; the fore line, which reads nothing below full control, counts as up once
  // the simulated readings take over, 3 s into the level.
  for (size_t i = 2; i < steps.size(); ++i) EXPECT_GE(steps[i].at - steps[i - 1].at, 0.75);
  const double foreWait = enteredAt(steps, OLVL_VENTED) - enteredAt(steps, OLVL_VENT_LOVAC);
  EXPECT_GE(foreWait, 3.0);
  EXPECT_LE(foreWait, 5.0);
  EXPECT_EQ(deviceWrites(), kVentWrites);
  EXPECT_EQ(ask("SYS:STAT:SUMM?"), "vented,,stable,0");
  // The vent asked for: "venting" also once fully vented.
  EXPECT_EQ(ask("SYS:STAT:INST?"), "venting");
  // Both sessions saw the level leave its setpoint and reach it again, and each change. The
  // ready and not-ready bits latch when their conditions are set, which each can be only after
  // the other pair cleared it: stby's clearing of not-ready, the vent's clearing of ready.
  for (ScpiHandle* session : {host_, panel_}) {
    const int events = runEvents(session);
    EXPECT_EQ(events & (READY | NOT_READY | LEVEL_CHANGED),
              READY | NOT_READY | LEVEL_CHANGED)
        << events;
  }
  EXPECT_EQ(ask("ERR:ALL?"), "0,\": No errors\"");
}

TEST_F(SimulatedHeronLevels, AnUnknownLevelIsRefusedAndTheSameLevelSignalsNothing) {
  settleAt("ON", OLVL_ON);
  if (HasFatalFailure()) return;
  EXPECT_EQ(ask("SYS:OLVL?"), "on");
  runEvents(host_);
  struct Row {
    const char* line;
    const char* setpoint;
  } rows[] = {{"SYS:OLVL On", "on"}, {"SYS:OLVL ON", "on"}, {"SYS:OLVL on", "on"},
              {"SYS:OLVL standby", "on"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    send(row.line);
    EXPECT_EQ(ask("SYS:OLVL?"), row.setpoint);
  }
  EXPECT_EQ(ask("ERR:ALL?"),
            "-222,\"({tHost} SYS:OLVL standby):  Unrecognized operating level 'STANDBY'.\"");
  // Nothing changed: no ready happenings, no level change.
  EXPECT_EQ(runEvents(host_) & (READY | NOT_READY | LEVEL_CHANGED), 0);
  EXPECT_EQ(olvlCurrentLevel(), OLVL_ON);
}

TEST_F(SimulatedHeronLevels, TheMsSwitchedOnComesBeforeTheLevelInTheInstrumentWord) {
  settleAt("ON", OLVL_ON);
  if (HasFatalFailure()) return;
  EXPECT_EQ(ask("SYS:STAT:INST?"), "ready");
  send("MSC:RDY ON");
  EXPECT_EQ(ask("SYS:STAT:INST?"), "mson");
  send("MSC:RDY OFF");
  EXPECT_EQ(ask("SYS:STAT:INST?"), "ready");
  EXPECT_EQ(ask("ERR:ALL?"), "0,\": No errors\"");
}

TEST_F(SimulatedHeronLevels, AnOnInstrumentGoesOffThroughTheDownLevels) {
  settleAt("ON", OLVL_ON);
  if (HasFatalFailure()) return;
  std::vector<Step> steps{{OLVL_ON, boardSeconds()}};
  send("SYS:OLVL OFF");
  ASSERT_TRUE(follow(OLVL_OFF, 3600, &steps));
  EXPECT_EQ(levels(steps), (std::vector<uint16_t>{OLVL_ON, OLVL_OFF_EQUILI_DN, OLVL_OFF_STABIL_DN,
                                                  OLVL_OFF}));
  EXPECT_EQ(ask("SYS:OLVL?"), "off");
  EXPECT_EQ(ask("SYS:STAT:SUMM?"), "off,,stable,0");
}

TEST_F(SimulatedHeronLevels, AnErrorOfTheLevelProcessReachesEverySessionsBackgroundQueue) {
  settleAt("ON", OLVL_ON);
  if (HasFatalFailure()) return;
  std::vector<Step> steps;
  ask("OCW:ALL?");
  ask(panel_, "OCW:ALL?");
  // A setpoint only memory damage could leave: the process posts it and falls back to off.
  olvlSetpoint = 7;
  ASSERT_TRUE(follow(OLVL_OFF, 3600, &steps));
  for (ScpiHandle* session : {host_, panel_}) {
    const std::string queue = ask(session, "OCW:ALL?");
    EXPECT_NE(queue.find("-310,"), std::string::npos) << queue;
    EXPECT_NE(queue.find("Illegal new operating level = 7."), std::string::npos) << queue;
  }
  EXPECT_EQ(ask("SYS:OLVL?"), "off");
  EXPECT_EQ(ask("ERR:ALL?"), "0,\": No errors\"");
}

// ---- real electronics, the plant models --------------------------------------------------------

class HeronPlantLevels : public InstrumentRig {};

// The fore line's gauge reads this many mbar from now on (the plant's own pressure when 0).
void holdForeLine(float mbar) {
  std::vector<uint8_t> bytes;
  if (mbar > 0.0f) {
    uint32_t bits;
    std::memcpy(&bits, &mbar, sizeof bits);
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<uint8_t>(bits >> s));
  }
  ASSERT_EQ(lonInputOverride("cg", "pressure", bytes), 0);
}

TEST_F(HeronPlantLevels, VentWaitsForEachConditionAndTheForeLineRule) {
  ASSERT_EQ(msControlLevel, MS_CONTROL_NORMAL);
  settleAtStandby();
  if (HasFatalFailure()) return;
  // 400 mbar is 300 Torr: above 100, below 600, wherever the rough pump leaves it.
  holdForeLine(400.0f);
  // The desolvation heater reads hot until the cooling has waited 20 s.
  ASSERT_EQ(lonInputOverride("pdb", "dgastemp", {0, 150}), 0);
  double cooledAt = 0.0;
  const std::vector<Step> steps = ventFromStandby([&](uint16_t level) {
    if (level != OLVL_VENT_COOLING) return;
    delay(20.0);
    EXPECT_EQ(olvlCurrentLevel(), OLVL_VENT_COOLING);
    cooledAt = boardSeconds();
    lonInputOverride("pdb", "dgastemp", {});
  });
  ASSERT_EQ(levels(steps), (std::vector<uint16_t>{OLVL_STBY, OLVL_VENT_PREPARING, OLVL_VENT_HIVAC,
                                                  OLVL_VENT_COOLING, OLVL_VENT_LOVAC,
                                                  OLVL_VENTED}));
  // Each wait is the plant's: the turbos spin down and the heaters cool (tens of seconds); the
  // fore line, held below 600 Torr, counts as up 600 s after the rough pump went off. A change
  // shows within a sensor reading and a level pass (a second each) plus the pass's own LON
  // traffic, which a loaded machine stretches by a few board ticks.
  EXPECT_GT(enteredAt(steps, OLVL_VENT_COOLING) - enteredAt(steps, OLVL_VENT_HIVAC), 10.0);
  EXPECT_GE(enteredAt(steps, OLVL_VENT_LOVAC) - enteredAt(steps, OLVL_VENT_COOLING), 20.0);
  EXPECT_LE(enteredAt(steps, OLVL_VENT_LOVAC) - cooledAt, 2.5);
  const double foreWait = enteredAt(steps, OLVL_VENTED) - enteredAt(steps, OLVL_VENT_COOLING);
  EXPECT_GE(foreWait, 600.0);
  EXPECT_LE(foreWait, 602.5);
  EXPECT_EQ(deviceWrites(), kVentWrites);
  for (ScpiHandle* session : {host_, panel_}) {
    const int events = runEvents(session);
    EXPECT_EQ(events & (READY | NOT_READY | LEVEL_CHANGED | ZONE_CHANGED),
              READY | NOT_READY | LEVEL_CHANGED | ZONE_CHANGED)
        << events;
  }
  holdForeLine(0.0f);
}

TEST_F(HeronPlantLevels, OnDuringTheCoolingPumpsDownAndSettles) {
  settleAtStandby();
  if (HasFatalFailure()) return;
  std::vector<Step> steps{{OLVL_STBY, boardSeconds()}};
  send("SYS:OLVL VENTED");
  ASSERT_TRUE(follow(OLVL_VENT_COOLING, 3600, &steps));
  runEvents(host_);
  runEvents(panel_);
  steps = {{OLVL_VENT_COOLING, boardSeconds()}};
  send("SYS:OLVL ON");
  std::string stabilizing;
  const bool settled = follow(OLVL_ON, 3600, &steps, [&](uint16_t level) {
    if (level == OLVL_PUMPDOWN_PREPARING) {
      EXPECT_EQ(ask("SYS:STAT:INST?"), "pumpdown");
    }
    if (level == OLVL_PUMPDOWN_HIVAC) {
      EXPECT_EQ(ask("SYS:STAT:INST?"), "pumpdown");
      // The gauge stays off after a vent until the operator switches it on again.
      lonIonGaugeState(4);
    }
    if (level == OLVL_ON_EQUILI_UP) {
      EXPECT_EQ(ask("SYS:STAT:SUMM?"), "on,zonewait,equilibrating,0");
      EXPECT_EQ(ask("SYS:STAT:INST?"), "notready");
    }
    if (level == OLVL_ON_STABIL_UP) {
      // The zones' seconds left, asked at 12.7 s before they all count as stable.
      uint8_t equilibrating = 1;
      double left = 0.0;
      zoneGetCurrentSystemStatus(&equilibrating, &left);
      ASSERT_FALSE(equilibrating);
      ASSERT_GT(left, 13.0) << "the zones settle too fast to ask";
      delayUsec(static_cast<uint32_t>((left - 12.7) * 1e6));
      EXPECT_EQ(ask("SYS:ZONE:STAT?"), "stabilizing,12");
      stabilizing = ask("SYS:STAT:SUMM?");
      EXPECT_EQ(ask("SYS:STAT:INST?"), "ready");
    }
  });
  ASSERT_TRUE(settled) << olvlCurrentLevel();
  EXPECT_EQ(levels(steps),
            (std::vector<uint16_t>{OLVL_VENT_COOLING, OLVL_PUMPDOWN_PREPARING, OLVL_PUMPDOWN_LOVAC,
                                   OLVL_PUMPDOWN_HIVAC, OLVL_ON_EQUILI_UP, OLVL_ON_STABIL_UP,
                                   OLVL_ON}));
  EXPECT_TRUE(stabilizing == "on,zonewait,stabilizing,13" ||
              stabilizing == "on,zonewait,stabilizing,12")
      << stabilizing;
  EXPECT_EQ(ask("SYS:ZONE:STAT?"), "stable,0");
  EXPECT_EQ(ask("SYS:STAT:SUMM?"), "on,,stable,0");
  for (ScpiHandle* session : {host_, panel_}) {
    const int events = runEvents(session);
    EXPECT_EQ(events & (READY | LEVEL_CHANGED | ZONE_CHANGED), READY | LEVEL_CHANGED | ZONE_CHANGED)
        << events;
  }
}

// ---- the Quill ---------------------------------------------------------------------------------

class QuillLevels : public InstrumentRig {
 protected:
  std::string description() override { return "preset = quill\n"; }
};

TEST_F(QuillLevels, TheLevelStaysWhereStartUpPutItAndOnlyTheSetpointMoves) {
  ASSERT_TRUE(msIsQuill());
  EXPECT_EQ(ask("SYS:STAT:SUMM?"), "on,pumpdown_prepare,equilibrating,0");
  // The Quill's word follows its zones, not the level: heating after the start, then ready.
  EXPECT_EQ(ask("SYS:STAT:INST?"), "notready");
  const double end = boardSeconds() + 3600;
  while (ask("SYS:ZONE:STAT?") != "stable,0" && boardSeconds() < end) delay(5.0);
  EXPECT_EQ(ask("SYS:STAT:INST?"), "ready");
  send("SYS:OLVL STBY");
  delay(5.0);
  EXPECT_EQ(ask("SYS:STAT:SUMM?"), "stby,pumpdown_prepare,equilibrating,0");
  EXPECT_EQ(olvlCurrentLevel(), OLVL_PUMPDOWN_PREPARING);
  EXPECT_EQ(ask("ERR:ALL?"), "0,\": No errors\"");
}

}  // namespace
