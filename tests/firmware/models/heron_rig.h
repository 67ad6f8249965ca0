// The Heron family's zone, sensor and fault tables on a simulated board: the engine model with
// its MS electronics behind the host port (booted), the serial command bus with the LON converter
// and network behind it, and a test family for model code 6 that builds the options the Heron
// rows read (erev, app, and the cds and lrev options the core's start-up reads), the constants the
// fault rows use (ready-subset masks 14, 14, 0, 16, 14), a small parameter table and then the
// family's own zone, sensor and fault tables through initHeronZones, initHeronSensors and
// initHeronFaults. The tables are built once before the LON node table exists and refilled after
// it, as at a configuration reset, so the fault rows carry their node indices. The zones' tracking,
// the parameters and the fault control are started; the power distribution board's reset wait is
// over before the test begins.
//
// Test parameters: osgn SOFT 0..1; msvalvep SOFT 0..1 (default 1); iobflowg, iobauxg, iobdadg
// SOFT 0..7; massdac HARD UWORD 16 bits [0x24] 0..65535, settling 0.002 s + 10 µs per step;
// masscal HARD UWORD 1 bit [0x89] 0..1, default 1.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/access/instrument_hooks.h"
#include "firmware/buses/bus_hooks.h"
#include "firmware/buses/lon_access.h"
#include "firmware/buses/lon_converter.h"
#include "firmware/buses/lon_status.h"
#include "firmware/buses/tarn_bus.h"
#include "firmware/buses/tarn_commands.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/cds_ctl.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/lower_hooks.h"
#include "firmware/control/ms_config_init.h"
#include "firmware/control/ms_fault.h"
#include "firmware/control/ms_io.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/parm_delay.h"
#include "firmware/control/sensor.h"
#include "firmware/control/status_light.h"
#include "firmware/control/zone.h"
#include "firmware/core/parm_utils.h"
#include "firmware/models/model_build.h"
#include "firmware/models/zq_heron.h"
#include "firmware/models/zq_heron_internal.h"
#include "platform/board/scc2.h"
#include "platform/devices/lon/lon_control.h"
#include "platform/devices/tarn/tarn_bus.h"
#include "tests/firmware/engine/engine_fixture.h"

namespace heron_rig {

constexpr uint32_t REG_MASSDAC = 0x24;
constexpr uint32_t REG_MASSCAL = 0x89;

inline constexpr ParmRow parmRows[] = {
    soft("osgn", 0, 1, 1, 0, "%.0lf"),
    soft("msvalvep", 0, 1, 1, 1, "%.0lf"),
    soft("iobflowg", 0, 7, 1, 0, "%.0lf"),
    soft("iobauxg", 0, 7, 1, 0, "%.0lf"),
    soft("iobdadg", 0, 7, 1, 0, "%.0lf"),
    hard("massdac", HARD_SIMPLE, 0, 65535, 1, 0, "%.0lf")
        .opc({{REG_MASSDAC}})
        .dac(DAC_UWORD, 16)
        .delay(0.002, 0.00001),
    hard("masscal", HARD_SIMPLE, 0, 1, 1, 1, "%.0lf").opc({{REG_MASSCAL}}).dac(DAC_UWORD, 1),
};
static_assert(modelParmRowsSound(parmRows));

// The option values the next build takes.
struct Choice {
  const char* erev = "pr2";
  const char* app = "norm";
};
inline Choice& choice() {
  static Choice c;
  return c;
}

inline constexpr const char* erevNames[] = {"pr1", "pr2", "s1b1", "s1c1", "s1d1"};
inline constexpr const char* appNames[] = {"norm", "ce"};
inline constexpr const char* cdsNames[] = {"cds1", "cds2"};
inline constexpr const char* lrevNames[] = {"lr1", "lr2"};

inline uint16_t indexOf(std::span<const char* const> names, const char* value) {
  for (size_t i = 0; i < names.size(); ++i)
    if (std::string(names[i]) == value) return static_cast<uint16_t>(i);
  return 0;
}

inline Option* options = nullptr;
inline Parm* parms = nullptr;
inline Zone* zones = nullptr;
inline Sensor* sensors = nullptr;
inline FaultDesc* faults = nullptr;
inline uint16_t nParms = 0, nZones = 0, nSensors = 0, nFaults = 0;
inline std::vector<int32_t> results;  // each builder's result, last build

inline int32_t build(uint8_t powerOn, const uint8_t eeprom[16]) {
  results.clear();
  if (powerOn) {
    options = static_cast<Option*>(tqMalloc(4 * sizeof(Option), "Heron Test Options"));
    parms = nullptr;
    zones = nullptr;
    sensors = nullptr;
    faults = nullptr;
  }
  if (options == nullptr) return -1;
  const struct {
    const char* name;
    std::span<const char* const> names;
    const char* value;
  } opts[4] = {{"erev", erevNames, choice().erev},
               {"app", appNames, choice().app},
               {"cds", cdsNames, "cds2"},
               {"lrev", lrevNames, "lr2"}};
  for (int i = 0; i < 4; ++i) {
    if (modelFillOption(powerOn, options[i], opts[i].name, opts[i].names, "Heron Test Option",
                        "option") != 0)
      return -1;
    options[i].value = indexOf(opts[i].names, opts[i].value);
  }
  msConfig.nOptions = 4;
  msConfig.options = options;
  msConfig.productName = "Q800A";
  msConfig.maxSignals = 4;
  std::memcpy(msConfig.logAmpEEPROM, eeprom, 16);
  const uint16_t rs[5] = {14, 14, 0, 16, 14};
  std::memcpy(msConfig.rsGroupMask, rs, sizeof rs);
  msConfig.autoGroupMask = 30;
  results.push_back(modelBuildTable<Parm, ParmRow>(
      powerOn, &nParms, &parms, parmRows,
      ModelTableText{"Heron Test Parms", "parms", "parms %d %d", -2}, modelFillParm));
  msConfig.nParms = nParms;
  msConfig.parms = parms;
  results.push_back(modelLinkParms(parms, nParms));
  results.push_back(initHeronConfigS(powerOn));
  results.push_back(initHeronZones(powerOn, &nZones, &zones));
  results.push_back(initHeronSensors(powerOn, &nSensors, &sensors));
  results.push_back(initHeronFaults(powerOn, &nFaults, &faults));
  msConfig.nZones = nZones;
  msConfig.zones = zones;
  msConfig.nSensors = nSensors;
  msConfig.sensors = sensors;
  msConfig.nFaults = nFaults;
  msConfig.faults = faults;
  if (!powerOn) resetHeronConfigS();
  return 0;
}

}  // namespace heron_rig

class HeronRig : public EngineTest {
 protected:
  // Starts the fault control too (its resources, FMSS and the masks).
  virtual bool withFaultControl() { return false; }

  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(bootEngine(), 0);
    IgnoreTARN = 0;
    ASSERT_EQ(initCommandBus(1), 0);
    BusHooksReset();
    // The family tests, control level and option comparison, as the start-up installs them.
    msConfigInstallLowerHooks();
    engineInstallLowerHooks();
    ControlHooksReset();
    ControlHooks hooks;
    hooks.heron.initConfig = [](uint8_t powerOn, const uint8_t eeprom[16]) {
      return heron_rig::build(powerOn, eeprom);
    };
    hooks.heron.resetConfig = [] { return heron_rig::build(0, msConfig.logAmpEEPROM); };
    ControlHooksInstall(hooks);
    const uint8_t eeprom[16] = {0, 0, 1, 'C', 'A', 'L'};
    setInstrumentModel(MS_MODEL_HERON, eeprom);
    ASSERT_EQ(initMsConfig(1), 0);
    ASSERT_EQ(CatchLongJump([] {
                initLONConverterVars(1);
                initLONConverter(1);
                setupLONConverter(1);
              }),
              0)
        << postedTexts();
    // Refilled now that the LON node table names the fault rows' nodes.
    ASSERT_EQ(resetMsConfig(), 0);
    initMsIoVars(1);
    initParmUtilsVars(1);
    ASSERT_EQ(initParmCtlVars(1), 0);
    parmStableReset();
    initStatusLightVars(1);
    ASSERT_EQ(initSensorVars(1), 0) << postedTexts();
    ASSERT_EQ(initZoneVars(1), 0) << postedTexts();
    if (withFaultControl()) {
      initAcqCtlVars(1);
      ASSERT_EQ(initFaultCtl(1), 0);
    }
    lonWaitForPdb();
    posted().clear();
    lonWriteLogClear();
    markTrace();
  }
  void TearDown() override {
    if (withFaultControl()) {
      msFault none{};
      faultMaskSet(&none);
      clearIModeFaultMask();
      termFaultCtl();
      InstrumentTargetsReset();
    }
    msControlLevel = MS_CONTROL_NORMAL;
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
    heron_rig::choice() = heron_rig::Choice{};
    EngineTest::TearDown();
  }

  // The LON writes since the last clear, as "node.variable=value".
  static std::vector<std::string> lonWrites() {
    std::vector<std::string> out;
    for (const LonWriteEntry& w : lonWriteLog()) {
      std::string value = w.text;
      if (w.bytes.size() == 4) {
        const uint32_t bits = uint32_t{w.bytes[0]} << 24 | uint32_t{w.bytes[1]} << 16 |
                              uint32_t{w.bytes[2]} << 8 | w.bytes[3];
        float f;
        std::memcpy(&f, &bits, sizeof f);
        char t[32];
        std::snprintf(t, sizeof t, "%g", static_cast<double>(f));
        value = t;
      }
      out.push_back(w.node + "." + w.variable + "=" + value);
    }
    return out;
  }
  // The heater setpoints of each send of the pdb's setpoint group since the last clear, as
  // "dgas=<value> vapor=<value>".
  static std::vector<std::string> heaterSends() {
    std::vector<std::string> out;
    for (const LonWriteEntry& w : lonWriteLog()) {
      if (w.node != "pdb" || w.bytes.size() != 2) continue;
      const unsigned v = unsigned{w.bytes[0]} << 8 | w.bytes[1];
      if (w.variable == "dgastemp") out.push_back("dgas=" + std::to_string(v));
      if (w.variable == "vaportemp" && !out.empty()) out.back() += " vapor=" + std::to_string(v);
    }
    return out;
  }
  static int16_t zone(const char* name) { return zoneMnemonicIndex(name); }
};
