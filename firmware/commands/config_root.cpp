// CONFIG:DATA[:FAKE][?] and CONFIG:INST[:CNTL][?]: the words of the simulated data and of the
// control level, checked before anything is sent, then handed to the engine interface, whose
// failures (posted there) end the command instead of passing for success.
#include "firmware/commands/config_root.h"

#include <cstring>

#include "firmware/commands/command_handlers.h"
#include "firmware/commands/config_ident.h"
#include "firmware/commands/config_lock.h"
#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_fake_data.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"

const char* const fakeDataName[CONFIG_FAKE_DATA_NAMES] = {
    "DISABLE", "TEST",  "MAXP", "MAXP3", "MAXP4", "MAXP5", "PFTBA",
    "DFTPP",   "BFB",   "APESP", "APESN", "APCIP", "APCIN"};
const char* const fakeRTWName[CONFIG_FAKE_RTW_NAMES] = {"DISABLE", "CHROM1"};

namespace {

// The index of the word in the table, compared exactly; -1 when it is none of them.
int lookup(const char* word, const char* const table[], int count) {
  if (word == nullptr) return -1;
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(word, table[i]) == 0) return i;
  }
  return -1;
}

// An engine exchange that failed has posted its error: the command ends with it.
void endOnFailure(int32_t status) {
  if (status != 0) errorRaise(0, "%s", "");
}

// The root's parts, started in this order by initConfigSubsys. A part that needs a start-up of
// its own adds its row here.
struct ConfigInitStep {
  int (*init)(uint8_t powerOn);
};
const ConfigInitStep configInitSteps[] = {
    {initConfigLock},
    {initConfigIdent},
};

}  // namespace

int initConfigSubsys(uint8_t powerOn) {
  for (const ConfigInitStep& step : configInitSteps) {
    const int status = step.init(powerOn);
    if (status != 0) return status;
  }
  return 0;
}

const char* configControlLevelName(uint16_t level) {
  switch (level) {
    case MS_CONTROL_AVOID: return "AVOID";
    case MS_CONTROL_IGNORE: return "IGNORE";
    default: return "NORMAL";
  }
}

int16_t ms_config_data_fake(const char* type, uint32_t, const char* weighting) {
  const int fakeId = lookup(type, fakeDataName, CONFIG_FAKE_DATA_NAMES);
  if (fakeId < 0)
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unknown fake data type '%s'.", type != nullptr ? type : "");
  // Without a weighting word, simulated data comes weighted by the simulated chromatogram.
  int weightId = fakeId == AE_FAKE_DISABLE ? AE_RT_WEIGHT_DISABLE : AE_RT_WEIGHT_CHROM1;
  if (weighting != nullptr) {
    weightId = lookup(weighting, fakeRTWName, CONFIG_FAKE_RTW_NAMES);
    if (weightId < 0)
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Unknown fake run-time weight type '%s'.", weighting);
  }
  endOnFailure(AESetupFakeData(static_cast<int16_t>(fakeId), static_cast<int16_t>(weightId)));
  return hap_OK;
}

int16_t ms_config_data_fake_q(const char** reply) {
  const int16_t id = AECurrentFakeData();
  *reply = id >= 0 && id < CONFIG_FAKE_DATA_NAMES ? fakeDataName[id] : fakeDataName[0];
  return hap_OK;
}

int16_t ms_config_inst_cntl(const char* level) {
  static const char* const words[] = {"AVOID", "IGNORE", "NORMAL"};  // by level
  const int found = lookup(level, words, 3);
  if (found < 0) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unknown instrument control level '%s'.",
               level != nullptr ? level : "");
  }
  endOnFailure(AENoteNewControlLevel(static_cast<uint16_t>(found)));
  return hap_OK;
}

int16_t ms_config_inst_cntl_q(const char** reply) {
  *reply = configControlLevelName(msControlLevel);
  return hap_OK;
}
