// The configuration load and the tune-parameter initialisation for each host type the controller
// plays, checked field by field against the configuration's own table (kelcfg_Defaults, not the
// item calls the program makes); what an initialisation without the full flag keeps; the download
// table against the I/O library; whether the instance is online; the ion source; the AutoDip.
#include <windows.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/orlatek/command_ids.h"
#include "host/orlatek/config_load.h"
#include "host/orlatek/data_buffer.h"
#include "host/orlatek/download_calc.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/param_args.h"
#include "host/orlatek/scan_settings.h"
#include "host/orlatek/tune_file.h"
#include "host/orlatek/tune_record.h"
#include "host/orlatek/tune_state.h"
#include "host/orlatek/tune_windows.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnctx32/zarnctx32.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/orlatek_config/config_world.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/vexoil/lan_check.h"

namespace {

// Checks the host's configuration load and tune initialisation against a live controller. Most
// tests install a host type's configuration through the shared world, load it, initialise the tune
// parameters, and then compare the program's global state with the table kept in a KelcfgConfig.
// That state, above all LiveTune, CurrentIonMode and the _offline variable, outlives a test, so
// the tests set what they depend on and several put values back at their end. Expected values come
// from the table or from asking the controller directly, so the calls under test are not their own
// witness.
const char* const kSettings = "C:\\WINDOWS\\XDVQUOR.INI";

// A fatal failure in SetUp skips the test body, so no test runs without a controller, an I/O
// handle and a configuration instance.
class Config : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(lanPort(), 0) << "run under host_run with a controller";
    const ConfigWorld& w = ConfigWorldGet();
    ASSERT_NE(w.ioHandle, 0);
    ASSERT_NE(w.config, 0);
    IoHandle = w.ioHandle;
    TuneInitialised = 1;
    ASSERT_EQ(InterfaceReset(IoHandle), 0);
    // Taken last, so errors opened while the world was made or the interface reset do not count
    // against the test.
    openBefore = err_OpenCount();
  }
  void TearDown() override { EXPECT_EQ(err_OpenCount(), openBefore) << "an error left open"; }

  // Loads `type`'s configuration and runs the activation's two steps.
  void activate(int type, int full, KelcfgConfig* c) {
    // The order matters: ConfigInstall fills c and refreshes the instance, ConfigLoad takes the
    // host type and limits from that instance, and TuneParamsInit builds the record on top of
    // them.
    ASSERT_EQ(ConfigInstall(type, c), 0) << type;
    ConfigLoad();
    ASSERT_EQ(TuneParamsInit(full), 0) << type;
  }
  int openBefore = 0;
};

// Integers, flags and masses are all widened to double, so one loop with one tolerance can compare
// every row and name the one that differs.
struct Field {
  std::string name;
  double actual;
  double expected;
};

// Every field the configuration decides, one row each.
std::vector<Field> configuredFields(const KelcfgConfig& c, int type) {
  // The rows copy the live values at the moment of the call, so the function has to run after
  // activate and before anything else changes the record.
  const TuneRecord& r = LiveTune;
  const TuneMassBlock& b = r.tuneMassBlock;
  const TuneTypeDefaults& d = TuneTypeDefaultsGet(type);
  // The 64-bit fault masks are split into 32-bit halves because a double holds only 53 bits
  // exactly; compared whole, a difference in the low bits could vanish. Rows with a literal are
  // the same for each host type, those from d depend on the type, and those from c follow the
  // installed table.
  std::vector<Field> f = {
      {"model code", double(r.modelCode), double(type)},
      {"instrument type", double(InstrumentType), double(type)},
      {"kind", double(r.kind), 5.0},
      {"format", double(r.format), 1130.0},
      {"tune word", double(r.tuneWord), 0.0},
      {"ionization capabilities", double(IonCapabilities), double((c.ei ? 1 : 0) | (c.ci ? 2 : 0))},
      {"diffusion pump", double(DiffusionPumpSystem), c.diffPump ? 1.0 : 0.0},
      {"minimum mass", r.minimumMass, c.massMin},
      {"maximum mass", r.maximumMass, c.massMax},
      {"mass step", r.massStep, c.massStep},
      {"reserved", double(r.reserved), 0.0},
      {"fault mask 1 low", double(r.faultMask1 & 0xFFFFFFFFu), double(c.faultMask1 & 0xFFFFFFFFu)},
      {"fault mask 1 high", double(r.faultMask1 >> 32), double(c.faultMask1 >> 32)},
      {"fault mask 2 low", double(r.faultMask2 & 0xFFFFFFFFu), double(c.faultMask2 & 0xFFFFFFFFu)},
      {"fault mask 2 high", double(r.faultMask2 >> 32), double(c.faultMask2 >> 32)},
      {"gain minimum", LiveMassAxisLimits.gainMinimum, c.gainMin},
      {"gain maximum", LiveMassAxisLimits.gainMaximum, c.gainMax},
      {"offset minimum", LiveMassAxisLimits.offsetMinimum, c.offsetMin},
      {"offset maximum", LiveMassAxisLimits.offsetMaximum, c.offsetMax},
      {"mass gain", r.massGain, 0.0},
      {"mass offset", r.massOffset, 0.0},
      {"dynamic header word", double(r.dynamicRamp.headerWord), 1.0},
      {"ramping enabled", double(r.dynamicRamp.rampingEnabled), 0.0},
      {"graphics on", double(r.graphicsOn), 1.0},
      {"scan step size", b.scanStepSize, 2.0 * c.massStep},
      {"tune-mass count", double(b.tuneMassCount), 3.0},
      {"scan low mass", b.scanParams.lowMass, 10.0},
      {"scan high mass", b.scanParams.highMass, d.scanHighMass},
      {"scan threshold", double(b.scanParams.threshold), double(d.scanThreshold)},
      {"scan samples", double(b.scanParams.samplesCode), double(d.samplesCode)},
      {"scan averages", double(b.scanParams.averages), double(d.averages)},
      {"scan config word", double(b.scanParams.configWord), 0.0},
      {"profile samples", double(b.profileSamplesCode), double(d.samplesCode)},
      {"profile averages", double(b.profileAverages), double(d.averages)},
      {"profile step", b.profileStepSize, 0.1},
      {"window half-width", b.windowFixedHalfWidth, 5.0},
      {"window factor", b.windowRelativeFactor, 0.0},
      {"width gain factor", b.widthGainFactor, d.widthGainFactor},
      {"width offset factor", b.widthOffsetFactor, d.widthOffsetFactor},
      {"target abundance high", b.targetAbundances[0], d.targetAbundances[0]},
      {"target abundance low", b.targetAbundances[1], d.targetAbundances[1]},
      {"detection method", double(b.peakDetectionMethod), 0.0},
      {"detection percent", double(b.peakDetectionPercent), 30.0},
      {"width target 50", b.widthTargets50[0], 0.5},
      {"width target 10", b.widthTargets10[0], 0.95},
      {"data filter kind", b.dataFilterKind, 0.0},
      {"data filter parameter", b.dataFilterParameter, 0.0},
      {"ramp smoothing", b.rampSmoothingPoints, 0.0},
      {"spare", b.spare, -1e99},
      {"user value 0", b.userValues[0], -1e99},
      {"user value 19", b.userValues[19], -1e99},
      {"ion mode", double(r.ionizationMode), double(CurrentIonMode)},
      {"scan printing", double(ScanPrintFlag), 1.0},
      {"zone count", double(ZoneCount), 9.0},
  };
  // The table's index and the record's index are the same parameter: definition, current value and
  // ramp limits all have to land in slot i.
  for (int i = 0; i < KELCFG_PARAMS; ++i) {
    const KelcfgParam& p = c.param[i];
    const ParamDef& def = r.paramDefs[i];
    const std::string n = "parameter " + std::to_string(i) + " ";
    f.push_back({n + "minimum", def.minimum, p.min});
    f.push_back({n + "maximum", def.maximum, p.max});
    f.push_back({n + "step", def.step, p.step});
    f.push_back({n + "format", double(def.formatCode), double(p.format)});
    f.push_back({n + "available", double(def.available), p.available ? 1.0 : 0.0});
    f.push_back({n + "rampable", double(def.rampable), p.rampable ? 1.0 : 0.0});
    f.push_back({n + "value", r.paramValues[i], p.deflt});
    f.push_back({n + "ramp start", b.paramRampDefs[i].rampStart, p.rampStart});
    f.push_back({n + "ramp stop", b.paramRampDefs[i].rampStop, p.rampStop});
    f.push_back({n + "ramp step", b.paramRampDefs[i].rampStep, p.rampStep});
  }
  // The masks are rebuilt here from the zone flags, bit z for zone z. If zones 0 and 2 alone were
  // settable, mask A would be 1 | 4 = 5.
  uint16_t maskA = 0;
  uint16_t maskB = 0;
  for (int z = 0; z < KELCFG_ZONES; ++z) {
    const KelcfgZone& k = c.zone[z];
    const std::string n = "zone " + std::to_string(z) + " ";
    if (k.settable) maskA = uint16_t(maskA | (1u << z));
    if (k.readback) maskB = uint16_t(maskB | (1u << z));
    f.push_back({n + "setpoint", double(r.zoneSetpoints[z]), double(k.deflt)});
    f.push_back({n + "limit", double(r.zoneLimits[z]), double(k.max)});
    f.push_back({n + "set limit", double(r.zoneSetLimits[z]), double(k.setLimit)});
    f.push_back({n + "step", double(r.zoneSteps[z]), double(k.step)});
  }
  f.push_back({"zone mask A", double(r.zoneMaskA), double(maskA)});
  f.push_back({"zone mask B", double(r.zoneMaskB), double(maskB)});
  // The ion mode doubles as the index of its valve. Taking 1 - mode for the other valve holds only
  // for modes 0 and 1.
  const int mode = CurrentIonMode;
  for (int v = 0; v < KELCFG_VALVES; ++v) {
    const std::string n = "valve " + std::to_string(v) + " ";
    f.push_back({n + "present", double(r.valves[v].present), c.valve[v].present ? 1.0 : 0.0});
  }
  f.push_back({"valve of the mode", double(r.valves[mode].state), 1.0});
  f.push_back({"valve of the other mode", double(r.valves[1 - mode].state), 0.0});
  // Each window is the tune mass plus and minus the fixed half-width of 5, cut to the instrument's
  // mass range. With a range starting at 2, a tune mass of 69 gives 64 to 74, while a mass of 4
  // gives a low bound of 2 and not -1. The buffer rows compare the address of the handle variable,
  // not the handle's value.
  for (int k = 0; k < 3; ++k) {
    const TuneMassWindow& window = b.windows[k];
    const double mass = b.tuneMasses[k].mass;
    const std::string n = "window " + std::to_string(k + 1) + " ";
    f.push_back({n + "low", window.lowBound, std::max(mass - 5.0, c.massMin)});
    f.push_back({n + "high", window.highBound, std::min(mass + 5.0, c.massMax)});
    f.push_back({n + "buffer", window.runtimeReference == &DataBufferHandle ? 1.0 : 0.0, 1.0});
  }
  f.push_back({"scan buffer", b.scanParams.runtimeReference == &DataBufferHandle ? 1.0 : 0.0, 1.0});
  return f;
}

TEST_F(Config, EachHostTypeGivesTheRecordItsConfigurationSays) {
  for (int type : ConfigTypesOfFamily()) {
    SCOPED_TRACE("host type " + std::to_string(type));
    // The description is filled with visible characters first, so an empty one afterwards proves
    // that the initialisation cleared it.
    std::memset(LiveTune.description, 'x', 20);
    // The pending flags start at 0 so that the ones expected below can only come from this
    // activation.
    FullDownloadPending = ValvesPending = DynamicRampPending = 0;
    // SetUp has already set this to 1; without clearing it the check below would pass whatever
    // TuneParamsInit did.
    TuneInitialised = 0;
    KelcfgConfig c;
    activate(type, 1, &c);
    EXPECT_STREQ(LiveTune.title, "CONFIGURATION FILE");
    EXPECT_STREQ(LiveTune.description, "");
    EXPECT_EQ(TuneInitialised, 1);
    EXPECT_EQ(FullDownloadPending, 1);
    EXPECT_EQ(ValvesPending, 1);
    EXPECT_EQ(DynamicRampPending, 1);
    for (const Field& f : configuredFields(c, type)) {
      // The tolerance is relative with a floor: 1e-9 for expected values up to 1 in size, 1e90 for
      // the -1e99 entries, where an absolute 1e-9 would be far below the spacing of doubles.
      EXPECT_NEAR(f.actual, f.expected, 1e-9 * std::max(1.0, std::fabs(f.expected))) << f.name;
    }
    // The tune file's online test and the windows' buffer are the program's.
    EXPECT_EQ(TuneFileOnlineHook, &InstrumentOnline);
    // Fatal, because the next line calls through the pointer.
    ASSERT_NE(TuneWindowsBufferHook, nullptr);
    EXPECT_EQ(TuneWindowsBufferHook(), &DataBufferHandle);
  }
}

// Without the full flag parameters 8 and 9 are kept, and with zone control the zone setpoints and
// the polarity too; everything else goes back to the configuration's defaults.
TEST_F(Config, InitialisationWithoutTheFullFlagKeepsWhatItKeeps) {
  for (int type : ConfigTypesOfFamily()) {
    for (int full : {0, 1}) {
      SCOPED_TRACE("host type " + std::to_string(type) + ", full " + std::to_string(full));
      KelcfgConfig c;
      // A full activation first gives both values of full the same starting point, so nothing kept
      // from the previous round can pass for a result.
      activate(type, 1, &c);
      TuneRecord& r = LiveTune;
      // From here to the second initialisation the record is given recognisable values, so that a
      // kept field and a reset one can be told apart.
      r.paramValues[7] = 1777.0;
      r.paramValues[8] = 1.0;
      r.paramValues[9] = 2.0;
      r.paramValues[15] = 1.0;
      for (int z = 0; z < 9; ++z) r.zoneSetpoints[z] = int16_t(10 + z);
      r.massGain = 12.5;
      r.dynamicRamp.rampingEnabled = 1;
      std::strcpy(r.description, "kept?");
      ScanPrintFlag = 0;
      ASSERT_EQ(TuneParamsInit(full), 0);
      // Host types 2 and above have zone control; for types 0 and 1 the setpoints and parameter 15
      // are reset even without the full flag.
      const bool zones = type >= 2;
      EXPECT_EQ(r.paramValues[7], c.param[7].deflt);
      EXPECT_EQ(r.paramValues[8], full ? c.param[8].deflt : 1.0);
      EXPECT_EQ(r.paramValues[9], full ? c.param[9].deflt : 2.0);
      EXPECT_EQ(r.paramValues[15], !full && zones ? 1.0 : c.param[15].deflt);
      for (int z = 0; z < 9; ++z) {
        // For type 3 without the full flag zone 4 must still hold 10 + 4 = 14; with the flag, or
        // on type 1, it must be back at the table's default.
        EXPECT_EQ(r.zoneSetpoints[z], !full && zones ? 10 + z : c.zone[z].deflt) << "zone " << z;
      }
      EXPECT_EQ(r.massGain, 0.0);
      EXPECT_EQ(r.dynamicRamp.rampingEnabled, 0);
      EXPECT_STREQ(r.description, "");
      EXPECT_EQ(ScanPrintFlag, 1);
    }
  }
}

// The table's pairs name each downloadable parameter of the live record in the configuration's
// order; the download's image of them carries the live values to the controller.
TEST_F(Config, DownloadTableReachesTheController) {
  const int type = ConfigTypesOfFamily().back();
  KelcfgConfig c;
  activate(type, 1, &c);
  const int config = ConfigWorldGet().config;
  // With 0 as its second argument the call gives the number of downloadable parameters; with 1, as
  // in the loop, it gives the parameter index at position i.
  ASSERT_EQ(ParamDownloadCount, kelcfg_GetMSParms(config, 0, 0, nullptr, nullptr));
  for (int i = 0; i < ParamDownloadCount; ++i) {
    const int p = kelcfg_GetMSParms(config, 1, i, nullptr, nullptr);
    // A pair holds two addresses as integers, the availability flag and the value, both inside
    // LiveTune. The table therefore follows later changes to the record without being rebuilt.
    EXPECT_EQ(ParamDownloadTable[i][0],
              reinterpret_cast<intptr_t>(&LiveTune.paramDefs[p].available)) << i;
    EXPECT_EQ(ParamDownloadTable[i][1], reinterpret_cast<intptr_t>(&LiveTune.paramValues[p]))
        << i;
  }
  // Changed after the table was made and before the image is built, so the new value reaches the
  // controller only if the image is read through the table's addresses.
  LiveTune.paramValues[7] = 1234.0;
  auto image = std::make_unique<DownloadImage>();
  DownloadImageMake(LiveTune, ParamDownloadTable, ParamDownloadCount, image.get());
  int detail = 0;
  // The pairs travel as a plain integer address, so the image has to stay alive until this call
  // returns.
  EXPECT_EQ(tqil_WriteFormat(IoHandle, nullptr, 0, &detail, ReqParamsDownloadV2, ParamDownloadCount,
                             reinterpret_cast<INT_PTR>(image->pairs), 0, 0),
            0);
  // The controller keeps the value its supply can set: within a few volts of the one sent, far
  // from the configuration's default 1200.
  EXPECT_NEAR(std::strtod(lanAsk("MSC:PARM? emul").c_str(), nullptr), 1234.0, 3.0);
}

TEST_F(Config, InstrumentOnline) {
  // One state of the settings file and the variable. Online needs a non-blank Devices entry, no
  // Offline entry set to 1, and a variable that is absent or practically zero.
  struct Row {
    const char* what;
    const char* devices;  // null: no Devices key
    const char* offline;  // null: no Offline key
    bool setVariable;
    double variable;
    int expected;
  };
  // The variable cannot be removed once set: the rows without it come first.
  const Row rows[] = {
      {"installed", "1", nullptr, false, 0.0, 1},
      {"no device", nullptr, nullptr, false, 0.0, 0},
      {"blank devices", "  ", nullptr, false, 0.0, 0},
      {"set offline", "1", "1", false, 0.0, 0},
      {"offline 0", "1", "0", false, 0.0, 1},
      {"_offline 1e-11", "1", nullptr, true, 1e-11, 1},
      {"_offline -1e-11", "1", nullptr, true, -1e-11, 1},
      {"_offline 0.5", "1", nullptr, true, 0.5, 0},
      {"_offline 1", "1", nullptr, true, 1.0, 0},
      {"_offline 0 without a device", nullptr, nullptr, true, 0.0, 0},
      {"_offline 0 set offline", "1", "1", true, 0.0, 0},
      {"_offline 0", "1", nullptr, true, 0.0, 1},
  };
  for (const Row& row : rows) {
    // A null value deletes the key, so each row sets up both keys completely and inherits nothing
    // from the row before.
    WritePrivateProfileStringA("QVS,1", "Devices", row.devices, kSettings);
    WritePrivateProfileStringA("QVS,1", "Offline", row.offline, kSettings);
    // The two rows with 1e-11 of either sign count as zero, whereas 0.5 already means offline: the
    // variable is tested against a small tolerance, not rounded.
    if (row.setVariable) {
      ASSERT_EQ(cp_SetScalar("_offline", row.variable), 0);
    }
    EXPECT_EQ(InstrumentOnline(), row.expected) << row.what;
  }
  // Puts back an installed, online instrument for whatever runs next in this process; the variable
  // can only be set to 0, not removed.
  WritePrivateProfileStringA("QVS,1", "Devices", "1", kSettings);
  WritePrivateProfileStringA("QVS,1", "Offline", nullptr, kSettings);
  ASSERT_EQ(cp_SetScalar("_offline", 0.0), 0);
}

// Type 4 asks the hardware's source while online; other types and an offline instance keep EI.
TEST_F(Config, IonSourceFollowsTheHardware) {
  const int type = ConfigTypesOfFamily().back();
  KelcfgConfig c;
  // Installs without activate, so that the effect of ConfigLoad on the ion mode can be checked
  // before TuneParamsInit runs.
  ASSERT_EQ(ConfigInstall(type, &c), 0);
  // Has to come before ConfigLoad, which consults the hardware's source only while the instance is
  // online.
  ASSERT_EQ(cp_SetScalar("_offline", 0.0), 0);
  ConfigLoad();
  const std::string source = lanAsk("CONFIG:SRC:ES?");
  // Electrospray is the host's EI mode (0), APCI its CI mode (1).
  const bool apci = source == "0" || source == "OFF";
  // Mode 1 needs both type 4 and an APCI source; on the other types the controller's answer is
  // ignored and the mode is 0.
  const int hardwareMode = type == 4 && apci ? 1 : 0;
  EXPECT_EQ(CurrentIonMode, hardwareMode) << "source " << source;
  EXPECT_EQ(LiveTune.ionizationMode, hardwareMode);
  ASSERT_EQ(TuneParamsInit(1), 0);
  EXPECT_EQ(LiveTune.valves[hardwareMode].state, 1);
  // 7 is neither mode, so it shows whether the query wrote to the variable at all. Offline it must
  // succeed and leave the 7; online only type 4 replaces it.
  CurrentIonMode = 7;
  ASSERT_EQ(cp_SetScalar("_offline", 1.0), 0);
  EXPECT_EQ(IonSourceQuery(), 0);
  EXPECT_EQ(CurrentIonMode, 7);
  ASSERT_EQ(cp_SetScalar("_offline", 0.0), 0);
  EXPECT_EQ(IonSourceQuery(), 0);
  EXPECT_EQ(CurrentIonMode, type == 4 ? hardwareMode : 7);
  // The mode serves as a valve index, as in configuredFields, so a 7 left behind would point
  // outside the pair of mode valves.
  CurrentIonMode = 0;
}

// The Heron runs the AutoDip and reports a frequency within parameter 20's limits; the Quill
// refuses the request. A result outside the limits leaves the value.
TEST_F(Config, AutoDip) {
  const int type = ConfigTypesOfFamily().back();
  KelcfgConfig c;
  activate(type, 1, &c);
  // A marker value: it must survive a refused or rejected dip and be replaced by an accepted one.
  LiveTune.paramValues[20] = 4321.0;
  double result = -1.0;
  const int status = AutoDipRead(&result);
  // The refusal also sets the result to 0, which is why it started at -1. The error has to be
  // closed here, or TearDown would count it as left open.
  if (!ConfigWorldGet().heron) {
    EXPECT_EQ(ErrorNumberGet(status), 7006);
    ErrorClose(status);
    EXPECT_EQ(result, 0.0);
    EXPECT_EQ(LiveTune.paramValues[20], 4321.0);
    return;
  }
  ASSERT_EQ(status, 0);
  EXPECT_GE(result, c.param[20].min);
  EXPECT_LE(result, c.param[20].max);
  EXPECT_EQ(LiveTune.paramValues[20], result);
  // Each dip measures again: the controller's answer lies within a few hertz of it.
  EXPECT_NEAR(result, std::strtod(lanAsk("CAL:MASS:RF?").c_str(), nullptr), 5.0);

  LiveTune.paramValues[20] = 4321.0;
  // Each limit in turn is moved 1000 past the last result. Dips differ by only a few hertz, so the
  // next one is sure to fall outside.
  LiveTune.paramDefs[20].maximum = result - 1000.0;
  EXPECT_EQ(AutoDipRead(&result), 8081);
  EXPECT_EQ(LiveTune.paramValues[20], 4321.0);
  // The upper limit is restored first, so that the second rejection can come from the lower limit
  // alone.
  LiveTune.paramDefs[20].maximum = c.param[20].max;
  LiveTune.paramDefs[20].minimum = result + 1000.0;
  EXPECT_EQ(AutoDipRead(&result), 8081);
  EXPECT_EQ(LiveTune.paramValues[20], 4321.0);
}

// Names from the configuration, a parameter found by its argument, and the value exchange.
TEST_F(Config, ParameterNamesAndArguments) {
  const int type = ConfigTypesOfFamily().back();
  KelcfgConfig c;
  activate(type, 1, &c);
  char text[32] = "";
  ParamKeyGet(7, text, sizeof text);
  EXPECT_EQ(std::string(text), c.param[7].key);
  ParamNameGet(7, text, sizeof text);
  EXPECT_EQ(std::string(text), c.param[7].name);
  ParamLabelGet(7, text, sizeof text);
  EXPECT_EQ(std::string(text), c.param[7].label);
  // Index 23 stands for no parameter: its name is empty, and it is the index the search below
  // gives when nothing matches.
  ParamNameGet(23, text, sizeof text);
  EXPECT_STREQ(text, "");

  // The calls are handed only the address of the value member and must reach the argument's text
  // from there, so these objects have to outlive the calls.
  CpArg name{0.0, CP_ARG_TEXT, "  emv ", nullptr};
  CpArg empty{0.0, CP_ARG_TEXT, "   ", nullptr};
  struct Row {
    double* arg;
    int index;
    const char* found;
  };
  const Row rows[] = {{&name.value, 7, "Electron Multiplier"}, {&empty.value, 23, ""},
                      {nullptr, 23, ""}};
  // A blank text and a missing argument are not errors: the status stays 0, and only the index of
  // 23 and the cleared found flag report that nothing matched. Starting both at -1 shows that they
  // are written in every case.
  for (const Row& row : rows) {
    double* args[1] = {row.arg};
    int index = -1;
    int found = -1;
    EXPECT_EQ(ParamFindByArg(args, text, sizeof text, &index, &found), 0);
    EXPECT_EQ(index, row.index);
    EXPECT_EQ(found, row.index < 23 ? 1 : 0);
    EXPECT_STREQ(text, row.found);
  }

  CpArg variable{0.0, CP_ARG_NAME, "cfgval", nullptr};
  CpArg number{42.5, CP_ARG_NUMBER, "", nullptr};
  struct Exchange {
    bool giveVariable, giveNumber;
    double valueAfter;
    int missing;
  };
  // The first argument is a variable that receives the old value, the second a number that
  // replaces it. With both given, cfgval gets 7 and the value becomes 42.5; with no number the
  // value stays 7 and missing is 1.
  const Exchange exchanges[] = {
      {true, false, 7.0, 1}, {false, true, 42.5, 0}, {true, true, 42.5, 0}, {false, false, 7.0, 1}};
  for (const Exchange& e : exchanges) {
    // Reset for each row, so that a variable which was not passed is seen to stay at -1.
    cp_SetScalar("cfgval", -1.0);
    double* args[2] = {e.giveVariable ? &variable.value : nullptr,
                       e.giveNumber ? &number.value : nullptr};
    double value = 7.0;
    int missing = -1;
    EXPECT_EQ(ArgValueExchange(args, 1, 2, &value, &missing), 0);
    EXPECT_EQ(value, e.valueAfter);
    EXPECT_EQ(missing, e.missing);
    double stored = 0.0;
    cp_GetScalar("cfgval", &stored);
    EXPECT_EQ(stored, e.giveVariable ? 7.0 : -1.0);
    // The first exchange may have left 42.5 here, so the value goes back to 7 before the variant
    // without the missing flag is tried.
    value = 7.0;
    EXPECT_EQ(ArgValueExchangeKeep(args, 1, 2, &value), 0);
    EXPECT_EQ(value, e.valueAfter);
  }
  // A variable the processor cannot take returns its status.
  CpArg bad{0.0, CP_ARG_NAME, "9bad", nullptr};
  // A valid number is given as well, so the unchanged 7 shows that a failure on the variable stops
  // the replacement too.
  double* args[2] = {&bad.value, &number.value};
  double value = 7.0;
  int missing = 0;
  EXPECT_NE(ArgValueExchange(args, 1, 2, &value, &missing), 0);
  EXPECT_EQ(value, 7.0);
}

}  // namespace
