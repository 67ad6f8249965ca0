// The Quill family's tables built on a simulated Quill board: the engine model with its MS
// electronics behind the host port (booted), the family's entry points called as the core's
// configuration step calls them, then the parameters at their start-up values and the sensors'
// status table made, as the start-up chain does after the configuration. Names every hook, value
// list and register image the rows point to, for the table dump.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "firmware/buses/bus_hooks.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/lower_hooks.h"
#include "firmware/control/ms_io.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/sensor.h"
#include "firmware/control/watchdogs.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/parm_utils.h"
#include "firmware/models/zq_quill.h"
#include "tests/firmware/engine/engine_fixture.h"
#include "tests/firmware/models/table_dump.h"

class QuillTablesRig : public EngineTest {
 protected:
  std::string description() override { return "preset = quill\n"; }

  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(bootEngine(), 0);
    BusHooksReset();
    // The family tests, control level and option comparison, as the start-up installs them.
    msConfigInstallLowerHooks();
    engineInstallLowerHooks();
    ControlHooksReset();
    setInstrumentModel(MS_MODEL_QUILL, eeprom());
  }
  void TearDown() override {
    initMsIoVars(1);
    BusHooksReset();
    ControlHooksReset();
    const uint8_t zero[16] = {};
    setInstrumentModel(0, zero);
    msControlLevel = MS_CONTROL_NORMAL;
    EngineTest::TearDown();
  }

  // The log amplifier's EEPROM bytes of the golden dumps: 0x10, 0x11, ... 0x1F.
  static const uint8_t* eeprom() {
    static uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(0x10 + i);
    return bytes;
  }

  // The family's build at power-on from the core's defaults, at the control level and with the
  // electronics' identification word given; its result. The parameters then take their start-up
  // values and the sensors their status table.
  int32_t build(uint16_t level, uint32_t idWord) {
    msConfig = MsConfig{};
    msControlLevel = level;
    MSEIDWord = idWord;
    const int32_t result = initQuillConfig(1, eeprom());
    initMsIoVars(1);
    initParmUtilsVars(1);
    EXPECT_EQ(initParmCtlVars(1), 0) << postedTexts();
    EXPECT_EQ(initSensorVars(1), 0) << postedTexts();
    return result;
  }

  static Parm* P(const char* name) { return parmGetPtr(name); }
  static uint16_t sensorIndex(const char* name) {
    const int16_t i = sensorMnemonicIndex(name);
    EXPECT_GE(i, 0) << name;
    return i < 0 ? 0 : static_cast<uint16_t>(i);
  }

  static DumpNames names() {
    auto fn = [](auto f) { return reinterpret_cast<const void*>(f); };
    return {
        {fn(zqQuill::pressureDACToMilliTorr), "pressureDACToMilliTorr"},
        {fn(zqQuill::dipDACToMilliVolts), "dipDACToMilliVolts"},
        {fn(zqQuill::heatervolDACToRMSVolts), "heatervolDACToRMSVolts"},
        {fn(zqQuill::turboPercentScaleAndClip), "turboPercentScaleAndClip"},
        {fn(zqQuill::realtimeHook), "realtimeHook"},
        {fn(zqQuill::handleFanFault), "handleFanFault"},
        {fn(zqQuill::massAmuToDac), "massAmuToDac"},
        {fn(zqQuill::massDacToAmu), "massDacToAmu"},
        {fn(zqQuill::massdacOListFormHook), "massdacOListFormHook"},
        {fn(zqQuill::ecurParmListAppendHook), "ecurParmListAppendHook"},
        {fn(zqQuill::fselParmListAppendHook), "fselParmListAppendHook"},
        {fn(zqQuill::dcpParmListAppendHook), "dcpParmListAppendHook"},
        {fn(zqQuill::ipolParmListAppendHook), "ipolParmListAppendHook"},
        {fn(KivRCIShutdownFault), "KivRCIShutdownFault"},
        {quillValveMnemonics, "quillValveMnemonics"},
        {quillSwitchMnemonics, "quillSwitchMnemonics"},
        {quillPolarityMnemonics, "quillPolarityMnemonics"},
        {&quillControlBits, "quillControlBits"},
    };
  }
  static std::string dump() { return dumpModelTables(names()); }

  static std::string golden(const std::string& file) {
    const std::filesystem::path path = std::filesystem::path(MODELS_GOLDEN_DIR) / file;
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The lines that differ, each as "- expected" and "+ actual", by line number.
  static std::string differences(const std::string& actual, const std::string& expected) {
    std::istringstream a(actual), e(expected);
    std::string la, le, out;
    for (int n = 1;; ++n) {
      const bool hasA = static_cast<bool>(std::getline(a, la));
      const bool hasE = static_cast<bool>(std::getline(e, le));
      if (!hasA && !hasE) break;
      if (!hasA) la = "<none>";
      if (!hasE) le = "<none>";
      if (la != le) out += "line " + std::to_string(n) + "\n- " + le + "\n+ " + la + "\n";
    }
    return out;
  }
};
