// Engine configuration, corrections, masks, MS status and control level, as ae_config.h says.
#include "firmware/engine/ae_config.h"

#include <cstring>

#include "firmware/access/instrument_hooks.h"
#include "firmware/core/mass_conv.h"
#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_activity.h"
#include "firmware/engine/ae_port.h"
#include "firmware/engine/engine_hooks.h"
#include "firmware/services/board_ident.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "firmware/services/trace.h"

// Holds the parameter blocks for configuration, corrections, fault mask and fake status, and
// normally sends one to the engine only when it differs from the copy last sent. The update
// functions fill their block and call updateBlock, which compares and hands on to sendBlock; the
// two aeSend functions skip the comparison. The other exchanges are single commands and queries
// for memory sizes, MS status, control level and mass DAC. The sizes from AE_GetExtRAMInfo are
// kept for the getters, which give 0, or a filter depth of 1, before the first complete report.
OsSemId aeMsStatusResource = nullptr;
uint32_t aeConfigBlock[AE_CONFIG_WORDS] = {};
uint32_t aeCorrBlock[2] = {};
uint32_t aeFaultMaskBlock[2] = {};
uint32_t aeFakeStatusBlock[1] = {};
uint32_t aeMemReport[6] = {};

namespace {

constexpr uint32_t ENGINE_MEMORY_START = 0x400000;
constexpr uint32_t OFFLINE_REPORT[6] = {0x20000, 0x10000, 0x100000, 0x100000, 0x100000, 9};
constexpr float LEAST_USEC = 16.0f;
constexpr float MOST_USEC = 3276.7f;
constexpr float TIME_STEP = 0.02f;  // the engine's time step, seconds, in single precision

uint32_t configSent[AE_CONFIG_WORDS] = {};
uint32_t corrSent[2] = {};
uint32_t faultMaskSent[2] = {};
uint32_t fakeStatusSent[1] = {};
uint32_t outputBufferBytes = 0;
uint32_t acqMemoryLimitBytes = 0;
uint32_t externalMemoryBytes = 0;
uint32_t filterDepth = 1;
uint16_t mseIoErrorFlag = 0;

uint32_t floatWord(float f) {
  uint32_t w;
  std::memcpy(&w, &f, sizeof w);
  return w;
}

float wordFloat(uint32_t w) {
  float f;
  std::memcpy(&f, &w, sizeof f);
  return f;
}

// Whether the words differ from the copy last sent; float words compare as floats.
bool differs(const uint32_t* block, const uint32_t* sent, int count, uint32_t floatMask) {
  for (int i = 0; i < count; ++i) {
    if (floatMask & (1u << i)) {
      // Written as a negated equality so that a NaN counts as different: a copy filled with 0xFF
      // bytes reads as NaN here and so forces a send. In turn 0.0 and -0.0 count as equal although
      // their bits differ.
      if (!(wordFloat(block[i]) == wordFloat(sent[i]))) return true;
    } else if (block[i] != sent[i]) {
      return true;
    }
  }
  return false;
}

// Sends the block and keeps what was sent; after a failed send the copy is 0xFF bytes, so the
// next update sends the block again instead of leaving the engine on one it never took.
int32_t sendBlock(uint32_t id, const uint32_t* block, uint32_t* sent, int count) {
  const int32_t status = AESendCommand(id, block, static_cast<uint32_t>(count));
  if (status == 0) std::memcpy(sent, block, count * sizeof(uint32_t));
  else std::memset(sent, 0xFF, count * sizeof(uint32_t));
  return status;
}

int32_t updateBlock(uint32_t id, const uint32_t* block, uint32_t* sent, int count,
                    uint32_t floatMask) {
  if (!differs(block, sent, count, floatMask)) return 0;
  return sendBlock(id, block, sent, count);
}

// One bit for each float word, here 0, 1, 7 and 8, which AEUpdateConfiguration fills through
// floatWord. A word that changes its kind must change its bit here too.
constexpr uint32_t CONFIG_FLOATS = (1u << 0) | (1u << 1) | (1u << 7) | (1u << 8);
constexpr uint32_t CORR_FLOATS = 1u << 1;

}  // namespace

uint32_t aeBusCycles(double nanoseconds) {
  // Nanoseconds in one cycle: at 50 MHz that is 20, so 400 ns give 20 cycles. Part cycles are cut
  // off, so 410 ns give 20 as well.
  const float perCycle = static_cast<float>(1e9 / static_cast<double>(TesselBoardSpeed));
  return static_cast<uint32_t>(nanoseconds / static_cast<double>(perCycle));
}

void aeConfigInit() {
  // Blocks and copies both start at zero, so a first update that fills in only zeros sends
  // nothing.
  std::memset(aeConfigBlock, 0, sizeof aeConfigBlock);
  std::memset(configSent, 0, sizeof configSent);
  std::memset(aeCorrBlock, 0, sizeof aeCorrBlock);
  std::memset(corrSent, 0, sizeof corrSent);
  std::memset(aeFaultMaskBlock, 0, sizeof aeFaultMaskBlock);
  std::memset(faultMaskSent, 0, sizeof faultMaskSent);
  std::memset(aeFakeStatusBlock, 0, sizeof aeFakeStatusBlock);
  std::memset(fakeStatusSent, 0, sizeof fakeStatusSent);
  std::memset(aeMemReport, 0, sizeof aeMemReport);
  outputBufferBytes = acqMemoryLimitBytes = externalMemoryBytes = 0;
  filterDepth = 1;
  mseIoErrorFlag = 0;
}

uint32_t AEExternalMemoryBytes() { return externalMemoryBytes; }
uint32_t AEOutputBufferMemoryBytes() { return outputBufferBytes; }
uint32_t AEAcqMemoryLimitBytes() { return acqMemoryLimitBytes; }
uint32_t AE3DFilterDepth() { return filterDepth; }

int32_t AE_GetExtRAMInfo(uint8_t quiet) {
  uint32_t n = 0;
  const int32_t status = AESendQuery(GET_EXT_RAM_INFO, nullptr, 0, aeMemReport, 6, &n);
  if (status != 0) return status;
  // With the engine offline, fixed sizes replace the report. They give 0x80000 bytes of output
  // buffer and a filter depth of 8.
  if (!aeOnline) {
    std::memcpy(aeMemReport, OFFLINE_REPORT, sizeof aeMemReport);
    n = 6;
  }
  if (n < 6) {
    postError(ERR_SYSTEM, "AE incomplete response for Ext DRAM Info.");
    return -1;
  }
  if (aeMemReport[2] == 0) postError(ERR_SYSTEM, "AE reports external DRAM error.");
  // The report counts 32-bit words, hence the factor of 4.
  outputBufferBytes = aeMemReport[0] * 4;
  acqMemoryLimitBytes = aeMemReport[1] * 4;
  externalMemoryBytes = aeMemReport[2] * 4;
  // One less than reported, with 0 kept at 0 so that the unsigned value cannot wrap.
  filterDepth = aeMemReport[5] == 0 ? 0 : aeMemReport[5] - 1;
  if (!quiet) {
    // These are word addresses, so the sizes are added without the factor of 4. The offline report
    // puts the end of the globals at 0x400000 and the end of the history at 0x500000.
    const unsigned long globalsEnd = ENGINE_MEMORY_START + aeMemReport[2] - aeMemReport[3];
    const unsigned long historyEnd = globalsEnd + aeMemReport[4];
    traceMsg("   AE SRAM   = %ld bytes", static_cast<long>(aeMemReport[0]) * 4);
    traceMsg("   AE Memory = %ld bytes ==> 3DF Depth = %d scans",
             static_cast<long>(aeMemReport[2]) * 4, static_cast<int>(filterDepth));
    traceMsg("   AE Memory : Globals  0x%06lx - 0x%06lx",
             static_cast<unsigned long>(ENGINE_MEMORY_START), globalsEnd);
    traceMsg("   AE Memory : AHistory 0x%06lx - 0x%06lx", globalsEnd, historyEnd);
    traceMsg("   AE Memory : Free     0x%06lx - 0x%06lx", historyEnd,
             static_cast<unsigned long>(ENGINE_MEMORY_START + aeMemReport[2]));
    if (filterDepth < 2)
      postError(ERR_SYSTEM, "Insufficient Tessel DSP DRAM installed for MS model %s.",
                msConfig.productName);
  }
  return 0;
}

int32_t AEUpdateConfiguration() {
  const bool quill = msIsQuill();
  uint32_t* w = aeConfigBlock;
  w[0] = floatWord(static_cast<float>(TesselBoardSpeed));
  w[1] = floatWord(static_cast<float>(msConfig.massStep));
  w[2] = static_cast<uint32_t>(msConfig.maxMass / msConfig.massStep);
  w[3] = quill ? 0 : 5;
  // Not below 32767: 20000 mass steps still give 32767, while 40000 give 40000.
  w[4] = w[2] > 32767 ? w[2] : 32767;
  w[5] = msConfig.maxSignals < 4 ? msConfig.maxSignals : 4;
  // One minute in time steps: the quotient is just over 3000 and is cut to 3000.
  w[6] = quill ? 0 : static_cast<uint32_t>(60.0 / static_cast<double>(TIME_STEP));
  w[7] = floatWord(msConfig.abunK1);
  w[8] = floatWord(msConfig.abunK2);
  // The record revision the engine writes; nothing else tells it (the format command sends the
  // configuration again when it changes the format).
  w[9] = msConfig.dataFormat;
  w[10] = 10;
  w[11] = aeBusCycles(400.0);
  w[12] = amuToDac(static_cast<float>(msConfig.minMass), 0, 0);
  w[13] = amuToDac(static_cast<float>(msConfig.maxMass), 0, 0);
  w[14] = quill ? 2 : 0;
  w[15] = amuToDac(static_cast<float>(msConfig.restMass), 0, 0);
  w[16] = 1000;
  // 0.02f is a little below 0.02, so the product is just under 20 and the cast gives 19.
  w[17] = static_cast<uint32_t>(static_cast<double>(TIME_STEP) * 1000.0);
  // The send's status is not passed on. After a failed send the copy no longer matches, so the
  // next call tries again.
  updateBlock(NEW_CONFIG_PARMS, aeConfigBlock, configSent, AE_CONFIG_WORDS, CONFIG_FLOATS);
  return 0;
}

int32_t AEUpdateMassCorrParameters(int16_t, int16_t masos) {
  // Sign-extended to the full word: -1 becomes 0xFFFFFFFF, not 0x0000FFFF.
  aeCorrBlock[0] = static_cast<uint32_t>(static_cast<int32_t>(masos));
  return updateBlock(NEW_MASS_ABUN_CORR_PARMS, aeCorrBlock, corrSent, 2, CORR_FLOATS);
}

int32_t AEUpdateAbunCorrParameters(float offset) {
  // Stored negated, and AECurrentAbunCorrOffset turns it back: 2.5 is sent as -2.5. The word
  // shares its block with the mass correction, so a change of either sends both.
  aeCorrBlock[1] = floatWord(-offset);
  return updateBlock(NEW_MASS_ABUN_CORR_PARMS, aeCorrBlock, corrSent, 2, CORR_FLOATS);
}

float AECurrentAbunCorrOffset() { return -wordFloat(aeCorrBlock[1]); }

int32_t AEUpdateFaultMask(uint32_t mask0, uint32_t mask1) {
  aeFaultMaskBlock[0] = mask0;
  aeFaultMaskBlock[1] = mask1;
  return updateBlock(NEW_STATUS_MASK_PARMS, aeFaultMaskBlock, faultMaskSent, 2, 0);
}

int32_t AESetFakeStatus(uint32_t status) {
  aeFakeStatusBlock[0] = status;
  return updateBlock(NEW_FAKE_STATUS_PARMS, aeFakeStatusBlock, fakeStatusSent, 1, 0);
}

// Sends even when the block equals the copy, where updateBlock would send nothing.
int32_t aeSendCorrBlock() { return sendBlock(NEW_MASS_ABUN_CORR_PARMS, aeCorrBlock, corrSent, 2); }
int32_t aeSendFakeStatusBlock() {
  return sendBlock(NEW_FAKE_STATUS_PARMS, aeFakeStatusBlock, fakeStatusSent, 1);
}

int32_t AEReadMSStatus(uint32_t* status) {
  *status = 0;
  // The resource covers the query and the error flag together, so two tasks in here cannot both
  // find the flag clear and trace the same error.
  if (LockResource(aeMsStatusResource, 1, InstrumentRecommendedTimeout()) != 0) {
    postError(ERR_SYSTEM, "Error locking MS Status resource.");
    return -1;
  }
  uint32_t word = 0;
  uint32_t n = 0;
  int32_t result = AESendQuery(READ_MS_STATUS, nullptr, 0, &word, 1, &n);
  if (result == 0) {
    if (!aeOnline) {
      word = 0;
      n = 1;
    }
    if (n == 0) {
      postError(ERR_SYSTEM, "AE: Incomplete response for MS status query.");
      result = -1;
    } else {
      if (word & 0x40000000u) {
        // Traced on the change only: the flag stays set while later reads show bit 30, and a read
        // without that bit arms the trace again.
        if (!(mseIoErrorFlag & 1)) traceMsg("AERMSS: status read shows MSE I/O error.");
        mseIoErrorFlag |= 1;
      } else {
        mseIoErrorFlag &= static_cast<uint16_t>(~1u);
      }
      *status = word;
    }
  }
  const int unlock = UnlockResource(aeMsStatusResource);
  return result != 0 ? result : unlock;
}

int32_t AEClearMSStatus() {
  traceMsg("AEClearMSStatus: clearing MS Status . . .");
  const int32_t status = AESendCommand(CLEAR_MS_STATUS, nullptr, 0);
  // The restore runs only after a clear that succeeded, and its status becomes the result.
  if (status != 0) return status;
  return EngineRestoreShutdownClearedParms();
}

int32_t AEResetMSTimeout() { return AESendCommand(RESET_MS_TIMEOUT, nullptr, 0); }

int32_t AENoteNewControlLevel(uint16_t level) {
  if (level > 2) {
    postError(ERR_SYSTEM, "Request for unknown control level %d.", level);
    return -1;
  }
  const uint32_t word = level;
  const int32_t status = AESendCommand(NEW_CONTROL_LEVEL, &word, 1);
  // Changed only once the send has succeeded, so a failed command leaves the old level in force.
  if (status == 0) msControlLevel = level;
  return status;
}

int32_t AESetMassDac(uint16_t dac) {
  // The raised count holds the idle times at 0.0 while the command runs, and the unlock then
  // stamps the mass axis as just used.
  LockMassAxis(0);
  const uint32_t word = dac;
  const int32_t status = AESendCommand(SET_MASS_DAC, &word, 1);
  const int32_t unlock = UnlockMassAxis();
  return status != 0 ? status : unlock;
}

int AESetMSBusWaitStates(uint32_t) { return 0; }

float AEMinimumUsecPerTic() { return LEAST_USEC; }
float AEMinimumUsecPerSample() { return LEAST_USEC; }
float AEMinimumUsecPerMass() { return LEAST_USEC; }
float AEMaximumUsecPerTic() { return MOST_USEC; }
float AEMaximumUsecPerSample() { return MOST_USEC; }
float AEMaximumUsecPerMass() { return MOST_USEC; }

float AEAcqRangeMinUsecPerTic(const AcqSignalInfo* signal, uint16_t range) {
  const int32_t n = signal->ranges[range].samples;
  if (n < 1) return LEAST_USEC;
  return LEAST_USEC * static_cast<float>(n) > LEAST_USEC ? LEAST_USEC
                                                          : LEAST_USEC / static_cast<float>(n);
}

int32_t AESetMinimumUsecPerTic(float usec) {
  // 0.0 stands for the least value and passes. Otherwise 16.0 to 3276.7 is accepted, both ends
  // included, and 15.9 gives -1.
  if (usec == 0.0f) usec = LEAST_USEC;
  if (usec < LEAST_USEC || usec > MOST_USEC) return -1;
  return 0;
}
