// A Quill on the simulated board: the engine model with the Quill's MS electronics behind the
// host port (booted), the Quill family installed as the core's family of model code 3, the
// detected model, identification word and control level the test asks for, the tables built by
// initQuillConfig and the parameters at their start-up values.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_config_init.h"
#include "firmware/control/ms_io.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/parm_delay.h"
#include "firmware/core/parm_utils.h"
#include "firmware/models/zq_quill.h"
#include "firmware/services/task_info.h"
#include "tests/firmware/engine/engine_fixture.h"

class QuillRig : public EngineTest {
 protected:
  std::string description() override { return "preset = quill\n"; }
  virtual uint16_t level() { return MS_CONTROL_IGNORE; }
  virtual uint32_t idWord() { return 0xC001; }
  // Build the tables in SetUp (a test of the build itself says no).
  virtual bool build() { return true; }

  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(bootEngine(), 0);
    initMsConfigVars(1);
    msControlLevel = level();
    MSEIDWord = idWord();
    quillControlBits = 0;
    setInstrumentModel(MS_MODEL_QUILL, eeprom_);
    ControlHooksReset();
    ControlHooks hooks;
    hooks.quill = ControlFamilyHooks{initQuillConfig, resetQuillConfig};
    ControlHooksInstall(hooks);
    initMsIoVars(1);
    initParmUtilsVars(1);
    if (!build()) return;
    ASSERT_EQ(initQuillConfig(1, eeprom_), 0) << postedTexts();
    ASSERT_EQ(initParmCtlVars(1), 0);
    parmStableReset();
    posted().clear();
    markTrace();
  }
  void TearDown() override {
    initMsIoVars(1);
    ControlHooksReset();
    const uint8_t zero[16] = {};
    setInstrumentModel(0, zero);
    MSEIDWord = 0;
    EngineTest::TearDown();
  }

  static Parm* P(const char* name) { return parmGetPtr(name); }
  static int32_t lastStatus() {
    const ProcessExtraInfo* info = MyProcessExtraInfo();
    return info != nullptr ? info->lastStatus : 0;
  }

  uint8_t eeprom_[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                         0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
};
