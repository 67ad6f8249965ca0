// The controller's start as far as the model configuration, for the Heron family's own
// configuration: the engine booted with its MS electronics, the command bus with the LON
// converter and its node table, the electronics simulated (control level 1) with the
// identification word 0xE008, the EEPROM bytes 0x10 to 0x1F, and the Heron family installed for
// model code 6. The tests then build it with initMsConfig or the family's entry points.
#pragma once

#include <cstring>
#include <string>

#include "firmware/buses/bus_hooks.h"
#include "firmware/buses/lon_converter.h"
#include "firmware/buses/tarn_bus.h"
#include "firmware/buses/tarn_commands.h"
#include "firmware/commands/ieee_common.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/lower_hooks.h"
#include "firmware/control/ms_config_init.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/core/parm_utils.h"
#include "firmware/models/zq_heron.h"
#include "firmware/module/vexo_shell_diag.h"
#include "firmware/services/tq_malloc.h"
#include "platform/board/scc2.h"
#include "platform/devices/tarn/tarn_bus.h"
#include "tests/firmware/engine/engine_fixture.h"
#include "tests/firmware/models/heron_golden.h"

namespace heron_config_rig {
// Byte i holds 0x10 + i, so entry 2 is 0x12 and a shifted or reordered copy differs from this one.
inline constexpr uint8_t EEPROM[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
// All three gate texts contain "not supported"; the detection test counts that phrase too, so a
// gate other than the expected one shows up.
inline constexpr const char* GATE_EREV = "Electronics revisions before PR2 not supported.";
inline constexpr const char* GATE_LREV = "LON Firmware revisions before LR2 not supported.";
inline constexpr const char* GATE_FSET = "Fault sets before FS3 not supported.";

}  // namespace heron_config_rig

// SetUp stops short of building the configuration, so a test can still change SimulateModel,
// MSEIDWord or the register answers before it calls initMsConfig.
class HeronConfig : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so the failure has to
    // be checked here.
    if (HasFatalFailure()) return;
    ASSERT_EQ(bootEngine(), 0);
    IgnoreTARN = 0;
    ASSERT_EQ(initCommandBus(1), 0);
    BusHooksReset();
    // The family tests, control level and option comparison, as the start-up installs them.
    msConfigInstallLowerHooks();
    engineInstallLowerHooks();
    // The reset comes before the install because it empties the family table; afterwards only what
    // heronInstallFamily sets is there, and the Quill entry's initConfig is null.
    ControlHooksReset();
    heronInstallFamily();
    setInstrumentModel(MS_MODEL_HERON, heron_config_rig::EEPROM);
    msControlLevel = MS_CONTROL_IGNORE;
    // With SimulateModel 6 this word gives revision pr2, which passes the revision gate; 0xE001
    // gives lp2 and 0xE003 gives pp1, and both post it.
    MSEIDWord = 0xE008;
    SimulateModel = 6;
    // An unwind out of the converter's setup becomes a nonzero result here, so it fails the
    // assertion with the posted texts.
    ASSERT_EQ(CatchLongJump([] {
                initLONConverterVars(1);
                initLONConverter(1);
                setupLONConverter(1);
              }),
              0)
        << postedTexts();
    // A marker: a maker name found later must come from the build, not from an earlier test's
    // TearDown.
    std::strcpy(ManufacturerName, "unset");
    // Messages from the boot and converter setup must not count in the tests' postedCount and
    // empty checks.
    posted().clear();
    markTrace();
  }
  // These globals outlive the fixture object, and googletest runs TearDown even after a fatal
  // failure in SetUp.
  void TearDown() override {
    // Lifts a refusal that a test armed by label and that may not have been used up.
    tqMallocRefuse(nullptr, 0);
    lonConverterForget();
    BusHooksReset();
    ControlHooksReset();
    scc2Attach(nullptr);
    tarnBusClear();
    const uint8_t zero[16] = {};
    setInstrumentModel(0, zero);
    // With 3 the model is not faked: the EXT word decides, as in the detection table.
    SimulateModel = 3;
    msControlLevel = MS_CONTROL_NORMAL;
    // Twenty characters and the terminator fill the 21-byte buffer exactly.
    std::strcpy(ManufacturerName, "TORVANE TECHNOLOGIES");
    EngineTest::TearDown();
  }

  // A std::string makes EXPECT_EQ compare the text instead of the pointers.
  static std::string option(const char* name) { return getOptionValueMnemonic(name); }
  // One string shows all five counts in a failure: a full build gives "5,112,7,48,109", a refused
  // one "0,0,0,0,0".
  static std::string counts() {
    return std::to_string(msConfig.nOptions) + "," + std::to_string(msConfig.nParms) + "," +
           std::to_string(msConfig.nZones) + "," + std::to_string(msConfig.nSensors) + "," +
           std::to_string(msConfig.nFaults);
  }
  // Maps addresses to names for dumpModelTables, since addresses vary between builds and could not
  // be matched with a golden text.
  static DumpNames names() {
    using namespace zqHeron;
    DumpNames n = heron_golden::hookNames();
    // Generic because the hooks' signatures differ; a function pointer needs the cast, while the
    // tables below convert to const void* by themselves.
    auto f = [&](auto fn, const char* name) {
      n.emplace_back(reinterpret_cast<const void*>(fn), name);
    };
    f(emGainToVolts, "emGainToVolts");
    f(emVoltsToGain, "emVoltsToGain");
    f(emGainToVoltsNew, "emGainToVoltsNew");
    f(emVoltsToGainNew, "emVoltsToGainNew");
    f(hedvToHedr, "hedvToHedr");
    f(hedrToHedv, "hedrToHedv");
    f(massAmuToDac, "massAmuToDac");
    f(massDacToAmu, "massDacToAmu");
    f(massdacOListFormHook, "massdacOListFormHook");
    f(esi3MinValue, "esi3MinValue");
    f(esi3MaxValue, "esi3MaxValue");
    f(esi3Resolution, "esi3Resolution");
    f(quadpolDepSignHook, "quadpolDepSignHook");
    f(esv1ParmListAppendHook, "esv1ParmListAppendHook");
    f(osgnParmListAppendHook, "osgnParmListAppendHook");
    f(quadpolParmListAppendHook, "quadpolParmListAppendHook");
    n.emplace_back(heronSwitchMnemonics, "heronSwitchMnemonics");
    n.emplace_back(heronYesNoMnemonics, "heronYesNoMnemonics");
    n.emplace_back(heronPolarityMnemonics, "heronPolarityMnemonics");
    n.emplace_back(heronGaugeMnemonics, "heronGaugeMnemonics");
    n.emplace_back(heronCalValveMnemonics, "heronCalValveMnemonics");
    n.emplace_back(heronStreamMnemonics, "heronStreamMnemonics");
    n.emplace_back(heronActiveLevelMnemonics, "heronActiveLevelMnemonics");
    // The variable's address is entered, so its current value does not matter.
    n.emplace_back(&heronBits27, "heronBits27");
    n.emplace_back(&heronBits89, "heronBits89");
    n.emplace_back(&heronBitsAF, "heronBitsAF");
    return n;
  }
};

