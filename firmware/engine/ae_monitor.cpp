// The acquisition monitor: conversion of a definition into the engine's block and its send, the
// parked definition of the hold-off, the IOB output modes, force, fake inputs and output queues,
// the monitor values of the data stream, and the delayed output restore of task "AMRS".
#include "firmware/engine/ae_monitor.h"

#include <cstdio>
#include <cstring>

#include "firmware/core/mass_conv.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/opc_list.h"
#include "firmware/core/parm_read.h"
#include "firmware/engine/ae_opcodes.h"
#include "firmware/engine/ae_port.h"
#include "firmware/engine/ae_recipe.h"
#include "firmware/engine/engine_ctl_hooks.h"
#include "firmware/engine/engine_hooks.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_timer.h"
#include "firmware/services/trace.h"

// Turns a monitor definition into one flat word block for the engine and looks after the outputs
// that block drives. A definition enters through AESetAcqMonParameters, which either parks it or
// passes it on to be checked and built in scratch, kept as current, sent if changed and followed
// by the output mode settings. Delay and mode decisions are read back from AE_AcqMonParms rather
// than from the definition, so a block must be built before they mean anything. At the end of an
// acquisition a background task restores the outputs later; amrInfo is the state it shares with
// the code that schedules and stops it. Monitor samples take a separate path through
// AcquireMonitorState, under its own resource.
AcqMonParams AcqMonParamsCurrent;
uint32_t AE_AcqMonParms[AE_ACQ_MON_WORDS];
uint32_t AE_AcqMonParms_last[AE_ACQ_MON_WORDS];
AcquireMonitorStateRec AcquireMonitorState;

namespace {

// Word offsets into the block: each kind has a base, a size per entry and, for sources, the place
// of its trigger part. The trigger part is 19 words for every kind, which is why 8 + 19 = 27, 20 +
// 19 = 39 and 1 + 19 = 20. The asserts below tie each region to the start of the next, so a
// changed size fails the build instead of shifting later entries.
constexpr int SUBSET_WORDS = 0;
constexpr int ANALOG_BASE = 32, ANALOG_WORDS = 27, ANALOG_TRIGGER = 8;
constexpr int ION_BASE = 113, ION_WORDS = 39, ION_TRIGGER = 20;
constexpr int TIC_BASE = 737, TIC_WORDS = 20, TIC_TRIGGER = 1;
constexpr int DEST_BASE = 817, DEST_WORDS = 11;
// Both count from the start of the trigger part. Word 17 is the eighth word of the tee program
// that fillTrigger copies in at word 10, so reordering that program means changing this constant
// too.
constexpr int TRIGGER_TEE_OUTPUT = 9, TRIGGER_TEE_DELAY = 17;
constexpr int DEST_DELAY = 8;
static_assert(DEST_BASE + ACQ_MON_MAX_DESTINATIONS * DEST_WORDS == AE_ACQ_MON_WORDS);
static_assert(ANALOG_BASE + ACQ_MON_MAX_ANALOG * ANALOG_WORDS == ION_BASE);
static_assert(ION_BASE + ACQ_MON_MAX_ION * ION_WORDS == TIC_BASE);
static_assert(TIC_BASE + ACQ_MON_MAX_TIC * TIC_WORDS == DEST_BASE);

constexpr uint32_t AMRS_PRIORITY = 102;
constexpr uint32_t AMR_LOCK_USEC = 1000000;
constexpr uint32_t AMR_POLL_USEC = 1000000;
constexpr uint32_t AMR_TERM_POLL_USEC = 100000;
constexpr uint32_t AMR_TERM_LIMIT_USEC = 5000000;
constexpr uint32_t ZERO_AO_WAIT_USEC = 500000;

// The definition the hold-off parked: the release sends from here, so the caller's own record
// may change in the meantime.
AcqMonParams parkedDefinition;

// One output value to put back; present is 0 when the parameter had no on value at scheduling
// time, and the restore then leaves that output alone.
struct AmrItem {
  uint8_t present;
  double value;
};
// A task id other than 0 means a restore is waiting or running. The task sets it back to 0 as its
// last act, and termAcqMonBackgroundReset polls for exactly that.
struct AmrInfo {
  OsSemId resource;  // "AMRR", registered with the first restore scheduled
  OsTaskId task;
  uint8_t abortRequested;
  AmrItem items[3];  // iobao, iobcd2a, iobfcr
};
AmrInfo amrInfo;
// The names, the trace labels and amrInfo.items share one index, so the three must keep the same
// order and length.
constexpr const char* amrNames[3] = {"iobao", "iobcd2a", "iobfcr"};
constexpr const char* amrLabels[3] = {"AO", "AOC", "FCR"};

struct AnalogInput {
  const char* sensor;
  uint32_t opcodes[2];
};
// Ordered by input type: fillAnalog indexes with the type minus 1, so ACQ_MON_IOBFLOW (1) takes
// entry 0.
constexpr AnalogInput analogInputs[3] = {
    {"iobflow", {169, 170}}, {"iobaux", {171, 172}}, {"iobdad", {173, 174}}};

// Carries the bit pattern of a float in a block word without converting the number: 1.0f becomes
// 0x3F800000. A plain cast would store 1 instead. wf is the inverse.
uint32_t fw(float f) {
  uint32_t w;
  std::memcpy(&w, &f, sizeof w);
  return w;
}

float wf(uint32_t w) {
  float f;
  std::memcpy(&f, &w, sizeof f);
  return f;
}

bool inTestTask() { return MyProcessName() == "TEST"; }

// Uses 100.0 when iobtps has no on value, so the output programs still get a rate word other than
// zero.
float iobtpsValue() {
  double v = 0.0;
  return parmOnValueByName("iobtps", 0, &v) ? static_cast<float>(v) : 100.0f;
}

uint16_t massDac(float mass) { return amuToDac(mass, 0, 0) & 0xFFFFu; }

// The counts first: an out-of-range count would index past the definition's arrays.
void checkCounts(const AcqMonParams& def) {
  if (def.subsetCount > ACQ_MON_MAX_SUBSETS)
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Acquisition monitor subset count %d out of range 0:%d.",
               def.subsetCount, ACQ_MON_MAX_SUBSETS);
  if (def.sourceCount > ACQ_MON_MAX_SOURCES)
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Acquisition monitor source count %d out of range 0:%d.",
               def.sourceCount, ACQ_MON_MAX_SOURCES);
  if (def.destinationCount > ACQ_MON_MAX_DESTINATIONS)
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Acquisition monitor output count %d out of range 0:%d.",
               def.destinationCount, ACQ_MON_MAX_DESTINATIONS);
  // Only ion sources have their mass count checked, because fillIon is the only reader of the
  // masses; other kinds may carry any value there.
  for (uint16_t i = 0; i < def.sourceCount; ++i) {
    const AcqMonSource& s = def.sources[i];
    if (s.kind == ACQ_MON_ION && s.massCount > ACQ_MON_MAX_MASSES)
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Acquisition monitor mass count %d out of range 0:%d.",
                 s.massCount, ACQ_MON_MAX_MASSES);
  }
}

// Fills the 19 words common to all source kinds. The caller has cleared the block, so without a
// tee words 10 to 18 stay 0 and the tee delay reads back as 0.0.
void fillTrigger(uint32_t* t, const AcqMonSource& s, float iobtps) {
  if (s.triggerCombine < 1 || s.triggerCombine > 4)
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unknown acquisition monitor trigger combine type %d.",
               s.triggerCombine);
  double ampdaValue = 0.0;
  // The value is truncated to a whole number before the test, so 0.5 counts as 0.
  const int32_t ampda =
      parmOnValueByName("ampda", 0, &ampdaValue) ? static_cast<int32_t>(ampdaValue) : 0;
  // The block numbers OR and AND the other way round from the definition: OR (1) is sent as 2 and
  // AND (2) as 1, while 3 and 4 pass unchanged.
  const uint32_t rising = s.triggerCombine == ACQ_MON_OR    ? 2u
                          : s.triggerCombine == ACQ_MON_AND ? 1u
                                                            : s.triggerCombine;
  t[0] = fw(s.maxPeakWidth);
  t[1] = fw(s.minPeakWidth);
  t[2] = fw(s.threshold);
  t[3] = rising;
  t[4] = fw(s.slope);
  t[5] = fw(s.threshold);
  // The second pair of words mirrors the first with the slope negated, unless ampda is set. For OR
  // with slope 5.0 and ampda 0, words 3 and 6 are both 2 and the slopes are 5.0 and -5.0; with
  // ampda 1, word 6 becomes 3 (threshold only) and its slope 0.0.
  t[6] = ampda == 0 ? rising : 3u;
  t[7] = ampda == 0 ? fw(-s.slope) : fw(0.0f);
  t[8] = s.subset;
  if (s.teeOutput != ACQ_MON_NOTEE && s.teeOutput != ACQ_MON_IOBAO)
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unknown acquisition monitor tee output ID %d.", s.teeOutput);
  t[9] = s.teeOutput;
  if (s.teeOutput == ACQ_MON_IOBAO) {
    const uint32_t program[9] = {165, 0, 65535, fw(s.teeInMin), fw(s.teeInMax), 166,
                                 fw(iobtps), fw(s.teeDelay), 172};
    std::memcpy(t + 10, program, sizeof program);
  }
}

void fillAnalog(uint32_t* e, const AcqMonSource& s) {
  // Must come before the table lookup, since a type of 0 would index entry -1.
  if (s.analogTypeOrMask < ACQ_MON_IOBFLOW || s.analogTypeOrMask > ACQ_MON_IOBDAD)
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unknown analog input type %d for acquisition monitor.",
               s.analogTypeOrMask);
  const AnalogInput& in = analogInputs[s.analogTypeOrMask - 1];
  // Without its sensor the input has no ADC range to scale by.
  const int16_t sensor = EngineSensorMnemonicIndex(in.sensor);
  if (sensor < 0)
    errorRaise(ERR_DATA_OUT_OF_RANGE, "No sensor '%s' for the analog-in acquisition monitor.",
               in.sensor);
  e[0] = s.analogTypeOrMask;
  e[1] = in.opcodes[0];
  e[2] = in.opcodes[1];
  e[3] = fw(s.analogDelayOrWindow);
  e[4] = 0;
  // The highest ADC count rather than the number of steps: 4096 steps give 4095.
  e[5] = EngineSensorADCSteps(static_cast<uint16_t>(sensor)) - 1;
  e[6] = fw(static_cast<float>(EngineSensorMin(static_cast<uint16_t>(sensor))));
  e[7] = fw(static_cast<float>(EngineSensorMax(static_cast<uint16_t>(sensor))));
}

void fillIon(uint32_t* e, const AcqMonSource& s) {
  if (s.ionType < ACQ_MON_IONMAX || s.ionType > ACQ_MON_IONSUM)
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unknown ion combine type %d for acquisition monitor.",
               s.ionType);
  e[0] = s.analogTypeOrMask;
  e[1] = s.ionType;
  e[2] = s.massCount;
  const float minMass = static_cast<float>(msConfig.minMass);
  // The window is sent as a width in DAC steps, taken as the difference of two conversions at the
  // low end of the mass range. If minMass converts to 1000 and minMass plus the window to 1006,
  // the word is 6. The subtraction is done in 32-bit signed arithmetic because each conversion is
  // an unsigned 16-bit value.
  const int32_t window = int32_t{massDac(minMass + s.analogDelayOrWindow)} - massDac(minMass);
  e[3] = static_cast<uint32_t>(window);
  // Masses occupy words 4 to 19 at most, which is why the count limit of 16 must hold before this
  // loop: a seventeenth would overwrite the trigger part.
  for (uint16_t k = 0; k < s.massCount; ++k) e[4 + k] = massDac(s.masses[k]);
}

void fillDestination(uint32_t* e, const AcqMonDestination& d, float iobtps) {
  switch (d.output) {
    case ACQ_MON_NOTEE:
      // The entry stays all zero, and word 0 being 0 is how the block's readers recognise an
      // unused output.
      return;
    case ACQ_MON_IOBAUXR:
      errorRaise(ERR_DATA_OUT_OF_RANGE,
                 "Acquisition monitor output to the IOB AUX relay not supported yet.");
    case ACQ_MON_IOBFCR:
    case ACQ_MON_IOBAO: {
      const bool ao = d.output == ACQ_MON_IOBAO;
      // Both outputs share one layout and differ in opcodes and full-scale value: 165, 166, 172
      // and 65535 for iobao, against 167, 168, 174 and 1 for iobfcr. The last word is the same
      // opcode that AEClearAcqMonOutputQueues sends for that output. The delay must stay at word
      // 8, where DEST_DELAY looks for it.
      const uint32_t words[DEST_WORDS] = {d.output,        ao ? 165u : 167u, 0,
                                          ao ? 65535u : 1, d.activeHigh,     fw(d.value3),
                                          ao ? 166u : 168u, fw(iobtps),      fw(d.delay),
                                          fw(d.value2),    ao ? 172u : 174u};
      std::memcpy(e, words, sizeof words);
      return;
    }
    default:
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Unknown acquisition monitor output ID %d.", d.output);
  }
}

// The whole block into scratch; raises on the first refusal, before anything is kept.
void buildBlock(const AcqMonParams& def, uint32_t* block) {
  checkCounts(def);
  const float iobtps = iobtpsValue();
  // Entries that are not filled must read as 0, because iobMaxOutDelay and
  // iobD2AUnusedAndDADAcqMonOnly skip entries whose word 0 is 0. It also makes the comparison with
  // the last block meaningful.
  std::memset(block, 0, AE_ACQ_MON_WORDS * sizeof(uint32_t));
  for (uint16_t i = 0; i < def.subsetCount; ++i) {
    const uint16_t code = def.subsetCombine[i];
    if (code != ACQ_MON_OR && code != ACQ_MON_AND)
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Unknown acquisition monitor combine type %d.", code);
    block[SUBSET_WORDS + i] = code == ACQ_MON_OR ? 2 : 1;
  }
  // Each kind has its own counter, so sources may come in any order and are packed per kind. The
  // sequence ION, TIC, ION lands at words 113, 737 and 152.
  int analog = 0, ion = 0, tic = 0;
  for (uint16_t i = 0; i < def.sourceCount; ++i) {
    const AcqMonSource& s = def.sources[i];
    uint32_t* trigger = nullptr;
    switch (s.kind) {
      case ACQ_MON_ANALOG: {
        if (analog >= ACQ_MON_MAX_ANALOG)
          errorRaise(ERR_DATA_OUT_OF_RANGE,
                     "Attempt to define > %d analog-in acquisition monitors.", ACQ_MON_MAX_ANALOG);
        uint32_t* e = block + ANALOG_BASE + ANALOG_WORDS * analog++;
        fillAnalog(e, s);
        trigger = e + ANALOG_TRIGGER;
        break;
      }
      case ACQ_MON_ION: {
        if (ion >= ACQ_MON_MAX_ION)
          errorRaise(ERR_DATA_OUT_OF_RANGE, "Attempt to define > %d ion acquisition monitors.",
                     ACQ_MON_MAX_ION);
        uint32_t* e = block + ION_BASE + ION_WORDS * ion++;
        fillIon(e, s);
        trigger = e + ION_TRIGGER;
        break;
      }
      case ACQ_MON_TIC: {
        if (tic >= ACQ_MON_MAX_TIC)
          errorRaise(ERR_DATA_OUT_OF_RANGE, "Attempt to define > %d TIC acquisition monitors.",
                     ACQ_MON_MAX_TIC);
        uint32_t* e = block + TIC_BASE + TIC_WORDS * tic++;
        e[0] = s.analogTypeOrMask;
        trigger = e + TIC_TRIGGER;
        break;
      }
      default:
        errorRaise(ERR_DATA_OUT_OF_RANGE, "Unknown acquisition monitor input type %d.", s.kind);
    }
    fillTrigger(trigger, s, iobtps);
  }
  for (uint16_t i = 0; i < def.destinationCount; ++i)
    fillDestination(block + DEST_BASE + DEST_WORDS * i, def.destinations[i], iobtps);
}

// Source entries in the block's order, each with the offset of its trigger part.
struct EntryKind {
  const char* label;
  int base, words, count, trigger;
};
constexpr EntryKind sourceEntries[3] = {
    {"AIN", ANALOG_BASE, ANALOG_WORDS, ACQ_MON_MAX_ANALOG, ANALOG_TRIGGER},
    {"ION", ION_BASE, ION_WORDS, ACQ_MON_MAX_ION, ION_TRIGGER},
    {"TIC", TIC_BASE, TIC_WORDS, ACQ_MON_MAX_TIC, TIC_TRIGGER}};

// Returns result unchanged so that a caller can trace and return in one statement. Without a label
// the format is printed as plain text, so it needs no arguments; in the task "TEST" nothing is
// traced.
uint32_t d2aDecision(uint32_t result, const char* format, const char* label = nullptr,
                     int index = 0, uint32_t output = 0) {
  if (!inTestTask()) {
    if (label == nullptr) traceMsg("%s", format);
    else traceMsg(format, label, index, static_cast<int>(output));
  }
  return result;
}

// Reports whether the lock was obtained within 1 s. Callers keep the answer and hand it to
// unlockAmr, which must not release a lock that was never taken.
bool lockAmr() { return LockResource(amrInfo.resource, 1, AMR_LOCK_USEC) == 0; }
void unlockAmr(bool locked) {
  if (locked) UnlockResource(amrInfo.resource);
}

// Adapts amrEngine to the five-argument entry the process call expects; only the first argument is
// used.
void amrEntry(intptr_t delay, intptr_t, intptr_t, intptr_t, intptr_t) {
  amrEngine(static_cast<uint32_t>(delay));
}

}  // namespace

int32_t AESetAcqMonParameters(const AcqMonParams* def, uint8_t zeroAnalogOutFirst) {
  if (AEActivePtrsLocked) {
    traceMsg("AESAMP: Holding off new acqMonParams . . .");
    // Parking does not check the definition, so a bad one is refused only when it is converted
    // later. The test avoids copying the record onto itself when it is the parked one.
    if (def != &parkedDefinition) parkedDefinition = *def;
    AEHoldoffParkAcqMon(&parkedDefinition, zeroAnalogOutFirst);
    return 0;
  }
  return AE_UpdateAcqMonParameters(def, zeroAnalogOutFirst);
}

int32_t AE_UpdateAcqMonParameters(const AcqMonParams* def, uint8_t zeroAnalogOutFirst) {
  uint32_t scratch[AE_ACQ_MON_WORDS];
  // Built in scratch because a refusal unwinds out of this call: the current definition and
  // AE_AcqMonParms then still describe the previous block.
  buildBlock(*def, scratch);
  if (def != &AcqMonParamsCurrent) AcqMonParamsCurrent = *def;
  std::memcpy(AE_AcqMonParms, scratch, sizeof AE_AcqMonParms);
  if (std::memcmp(AE_AcqMonParms, AE_AcqMonParms_last, sizeof AE_AcqMonParms) != 0) {
    std::memcpy(AE_AcqMonParms_last, AE_AcqMonParms, sizeof AE_AcqMonParms_last);
    const int32_t status = AESendCommand(NEW_ACQ_MON_PARMS, AE_AcqMonParms, AE_ACQ_MON_WORDS);
    if (status != 0) {
      // As with the other blocks: what did not arrive must go out with the next update.
      std::memset(AE_AcqMonParms_last, 0xFF, sizeof AE_AcqMonParms_last);
      return status;
    }
  }
  // Runs even when the block was unchanged and not sent, but not after a failed send.
  return initAcqMonOutputValues(zeroAnalogOutFirst);
}

// The same definition can still give a different block, because iobtps, ampda, the sensor ranges
// and the mass conversion are read afresh at each build.
int32_t AEUpdateAcqMonParameters() { return AE_UpdateAcqMonParameters(&AcqMonParamsCurrent, 0); }

int32_t AEForceAcqMonActive(uint8_t force) {
  const uint32_t word = force ? 1 : 0;
  return AESendCommand(SET_ACQ_MON_FORCE, &word, 1);
}

int32_t AEUpdateFakeAcqMonAInValues(float t, uint32_t flowCount, uint32_t auxCount,
                                    uint32_t dadCount) {
  // Adding 0.5 rounds to the nearest millisecond: 1.2346 s gives 1235.1, sent as 1235. The step
  // through a signed integer keeps a small negative time defined, as converting a negative float
  // straight to unsigned is not.
  const uint32_t time = static_cast<uint32_t>(static_cast<int32_t>(t * 1000.0f + 0.5f));
  uint32_t words[24] = {flowCount, time, auxCount, time, dadCount, time};
  return AESendCommand(SET_ACQ_MON_FAKE, words, 24);
}

int32_t AENoteAcqMonValues(uint32_t runTimeMs, uint32_t triggered, const uint32_t inputStatus[32],
                           const float inputValue[32], const uint32_t outputValue[3]) {
  AcquireMonitorStateRec& s = AcquireMonitorState;
  if (s.resource == nullptr || LockParmSet(s.resource, 0) != 0) {
    postError(ERR_SYSTEM, "Error locking Acquire Monitor State resource.");
    return -1;
  }
  s.runTimeMs = runTimeMs;
  s.triggered = triggered;
  // The sizes come from the record's arrays: the array parameters are really pointers, and sizeof
  // on them would give a pointer's size. All copies are made under one lock so that a reader
  // cannot get parts of two samples.
  std::memcpy(s.inputStatus, inputStatus, sizeof s.inputStatus);
  std::memcpy(s.inputValue, inputValue, sizeof s.inputValue);
  std::memcpy(s.outputValue, outputValue, sizeof s.outputValue);
  UnlockParmSet(s.resource);
  return 0;
}

int32_t AEGetLastAcqMonValues(uint32_t* runTimeMs, uint32_t* triggered, uint32_t inputStatus[32],
                              float inputValue[32], uint32_t outputValue[3]) {
  AcquireMonitorStateRec& s = AcquireMonitorState;
  if (s.resource == nullptr || LockParmSet(s.resource, 0) != 0) {
    postError(ERR_SYSTEM, "Error locking Acquire Monitor State resource.");
    return -1;
  }
  *runTimeMs = s.runTimeMs;
  *triggered = s.triggered;
  std::memcpy(inputStatus, s.inputStatus, sizeof s.inputStatus);
  std::memcpy(inputValue, s.inputValue, sizeof s.inputValue);
  std::memcpy(outputValue, s.outputValue, sizeof s.outputValue);
  UnlockParmSet(s.resource);
  return 0;
}

int32_t AEClearAcqMonOutputQueues() {
  OPCList list;
  opcListInit(&list);
  const OPCWord aoQueue{172, 0}, fcrQueue{174, 0};
  opcListAppendOPC(&list, &aoQueue, 0xFFFF, 250, 0, 0);
  opcListAppendOPC(&list, &fcrQueue, 0xFFFF, 250, 0, 0);
  // The force is released even if the opcode set fails; both are attempted and the earlier failure
  // is the one returned.
  const int32_t first = AESendOPCSet(&list);
  const int32_t force = AEForceAcqMonActive(0);
  return first != 0 ? first : force;
}

uint32_t iobMaxOutDelay() {
  float longest = 0.0f;
  auto take = [&](float delay) {
    if (delay > longest) longest = delay;
  };
  for (const EntryKind& k : sourceEntries)
    for (int i = 0; i < k.count; ++i) {
      const uint32_t* e = AE_AcqMonParms + k.base + k.words * i;
      // A source in use without a tee contributes 0.0, since its tee words were left clear.
      if (e[0] != 0) take(wf(e[k.trigger + TRIGGER_TEE_DELAY]));
    }
  for (int i = 0; i < ACQ_MON_MAX_DESTINATIONS; ++i) {
    const uint32_t* e = AE_AcqMonParms + DEST_BASE + DEST_WORDS * i;
    if (e[0] != 0) take(wf(e[DEST_DELAY]));
  }
  // Seconds to microseconds, multiplied in double because a float holds whole microseconds exactly
  // only up to about 16.8 s. A longest delay of 2.5 gives 2500000.
  return static_cast<uint32_t>(static_cast<double>(longest) * 1000000.0);
}

// Stops at the first entry that rules the answer out. One IOBDAD source without a tee plus an
// iobfcr output gives 1; the same with an IOBFLOW source, or with a tee to iobao, gives 0.
uint32_t iobD2AUnusedAndDADAcqMonOnly() {
  bool active = false, dad = false;
  for (const EntryKind& k : sourceEntries)
    for (int i = 0; i < k.count; ++i) {
      const uint32_t* e = AE_AcqMonParms + k.base + k.words * i;
      // An entry whose word 0 is 0 (an ion or TIC source watching no signal) is not in use,
      // whatever it tees.
      if (e[0] == 0) continue;
      const uint32_t tee = e[k.trigger + TRIGGER_TEE_OUTPUT];
      if (tee == ACQ_MON_IOBAO)
        return d2aDecision(0, "iobD2AUADADAMO: <AOUT used> %s[%d].OutputID=%d", k.label, i, tee);
      if (k.base != ANALOG_BASE || e[0] != ACQ_MON_IOBDAD)
        return d2aDecision(0, "iobD2AUADADAMO: <nDAD used> %s[%d].OutputID=%d", k.label, i, tee);
      dad = active = true;
    }
  for (int i = 0; i < ACQ_MON_MAX_DESTINATIONS; ++i) {
    const uint32_t output = AE_AcqMonParms[DEST_BASE + DEST_WORDS * i];
    if (output == ACQ_MON_IOBAO)
      return d2aDecision(0, "iobD2AUADADAMO: <AOUT used> %s[%d].OutputID=%d", "OUT", i, output);
    // An output alone makes the monitor active but does not set dad, which is how the second of
    // the two closing refusals is reached.
    if (output != 0) active = true;
  }
  if (!active) return d2aDecision(0, "iobD2AUADADAMO: <AOUT _not_ used, acqMon inactive>");
  if (!dad) return d2aDecision(0, "iobD2AUADADAMO: <AOUT _not_ used, and DAD-in _not_ used>");
  return d2aDecision(1, "iobD2AUADADAMO: <AOUT _not_ used and only DAD-in used>");
}

int32_t initAcqMonOutputValues(uint8_t zeroAnalogOutFirst) {
  double value = 0.0;
  // Only the presence of iobcd2a matters here; the value read is not used.
  if (!parmOnValueByName("iobcd2a", 0, &value)) return 0;
  const uint32_t dadOnly = iobD2AUnusedAndDADAcqMonOnly();
  // Must precede the settings below: a restore still waiting would later put the old iobao and
  // iobcd2a values back over them.
  termAcqMonBackgroundReset();
  const bool quiet = inTestTask();
  // The output is brought to 0.0 and given 500 ms before iobcd2a is switched. In the DAD-only case
  // this is skipped, as nothing drives the analog output.
  if (zeroAnalogOutFirst && !dadOnly && parmOnValueByName("iobao", 0, &value)) {
    if (!quiet) traceMsg("iAMOV: Setting iobao to 0.0 and waiting 500 msec . . .");
    EngineParmApplyValue("iobao", 0.0);
    YieldCPU(ZERO_AO_WAIT_USEC);
  }
  if (!quiet) traceMsg("iAMOV: Setting iobcd2a to %s . . .", dadOnly ? "DAD_LOOP" : "D2A_ENABLED");
  EngineParmApplyValue("iobcd2a", dadOnly ? 0.0 : 1.0);
  return 0;
}

int32_t AEResetAcqMonOutputValues() {
  AmrItem items[3];
  // The values to restore are captured now, before the force is released, and not when the delay
  // has run out.
  for (int i = 0; i < 3; ++i) {
    double v = 0.0;
    items[i].present = parmOnValueByName(amrNames[i], 0, &v) ? 1 : 0;
    items[i].value = items[i].present ? v : 0.0;
  }
  const int32_t force = AEForceAcqMonActive(0);
  const uint32_t delay = iobMaxOutDelay();
  int32_t status = 0;
  // Registered once and then kept for later restores. While it is null no restore has ever been
  // scheduled, which termAcqMonBackgroundReset uses as its first test.
  if (amrInfo.resource == nullptr) {
    amrInfo.resource = RegisterResource("AMRR", 1, 1);
    if (amrInfo.resource == nullptr) return force != 0 ? force : -1;
  }
  // A stop request left over from an earlier restore would otherwise abort the new one at its
  // first check.
  amrInfo.abortRequested = 0;
  std::memcpy(amrInfo.items, items, sizeof items);
  traceMsg("iAMBR: Scheduling AMR Reset after %ld usec . . .", static_cast<long>(delay));
  // Recorded before it runs, so a stop request issued at once finds it.
  const OsTaskId task = InstallProcessWithParms(amrEntry, "AMRS", 0, AMRS_PRIORITY,
                                                static_cast<intptr_t>(delay), 0, 0, 0, 0, 0);
  amrInfo.task = task;
  if (task == 0 || BeginProcess(task) != 0) {
    // With no task running, nobody else would clear the id, and a later stop would wait out its
    // whole time limit.
    amrInfo.task = 0;
    status = -1;
  }
  return force != 0 ? force : status;
}

void amrEngine(uint32_t delayUsec) {
  TqTimerValue start;
  readTqTimer(&start);
  // Checks for a stop about once a second, so the restore can come up to about a second late: with
  // 2.5 s it looks at roughly 0, 1 and 2 s and goes on at 3 s. A delay of 0 skips the loop and
  // restores at once.
  while (timeSince(&start) < delayUsec) {
    const bool locked = lockAmr();
    if (amrInfo.abortRequested) {
      traceMsg("amrEngine: Delayed AcqMon Output Reset: ABORTED.");
      unlockAmr(locked);
      amrInfo.task = 0;
      return;
    }
    unlockAmr(locked);
    YieldCPU(AMR_POLL_USEC);
  }
  const bool locked = lockAmr();
  // A failure inside must not leave this function, because the lock would stay held and the task
  // id would never return to 0.
  CatchLongJump([&] {
    OPCList list;
    opcListInit(&list);
    char text[80] = "";
    for (int i = 0; i < 3; ++i) {
      const AmrItem& item = amrInfo.items[i];
      if (!item.present) continue;
      EngineAppendParmValueOPCs(&list, amrNames[i], item.value);
      const size_t used = std::strlen(text);
      // Appends to the trace text within the space left, so a long value is cut short rather than
      // overrunning. Two items give "AO=2.5,AOC=1," and the trailing comma is removed after the
      // loop.
      std::snprintf(text + used, sizeof text - used, "%s=%lg,", amrLabels[i], item.value);
    }
    const size_t used = std::strlen(text);
    if (used > 0 && text[used - 1] == ',') text[used - 1] = '\0';
    if (list.count == 0) {
      traceMsg("amrEngine: Delayed AcqMon Output Reset: <no items to reset>");
    } else {
      traceMsg("amrEngine: Delayed AcqMon Output Reset: %s", text);
      ThrowOnStatus(AESendOPCSet(&list));
    }
  });
  unlockAmr(locked);
  amrInfo.task = 0;
}

int32_t termAcqMonBackgroundReset() {
  if (amrInfo.resource == nullptr) return 0;
  bool locked = lockAmr();
  if (amrInfo.task == 0) {
    unlockAmr(locked);
    return 0;
  }
  amrInfo.abortRequested = 1;
  const OsTaskId me = MyProcessID();
  // Waiting here would be the task waiting for its own end, so the request alone is left behind.
  if (amrInfo.task == me) {
    unlockAmr(locked);
    return 0;
  }
  const int mine = CurrentPriority(me);
  const int theirs = CurrentPriority(amrInfo.task);
  // The argument is a change and not a new priority: with the caller at 50 and the task at 102,
  // (50 - 1) - 102 = -53 brings it to 49, one step from the caller's. It is skipped unless both
  // lookups gave a positive number.
  if (mine > 0 && theirs > 0) ChangeProcessPriority(amrInfo.task, (mine - 1) - theirs);
  TqTimerValue start;
  readTqTimer(&start);
  while (amrInfo.task != 0) {
    if (timeSince(&start) > AMR_TERM_LIMIT_USEC) {
      postError(ERR_SYSTEM, "Error terminating AcqMon Reset task.");
      break;
    }
    // The lock is given up during each wait because the task needs it to see the request. It is
    // taken again before the next test, so every way out of the loop ends in the same unlock.
    unlockAmr(locked);
    YieldCPU(AMR_TERM_POLL_USEC);
    locked = lockAmr();
  }
  unlockAmr(locked);
  return 0;
}

OsTaskId aeAcqMonRestoreTask() { return amrInfo.task; }

void aeMonitorInit() {
  std::memset(&AcqMonParamsCurrent, 0, sizeof AcqMonParamsCurrent);
  std::memset(&parkedDefinition, 0, sizeof parkedDefinition);
  std::memset(AE_AcqMonParms, 0, sizeof AE_AcqMonParms);
  std::memset(AE_AcqMonParms_last, 0xFF, sizeof AE_AcqMonParms_last);
  // Clearing comes before the registration, as the record also holds the resource id and would
  // lose it otherwise.
  std::memset(&AcquireMonitorState, 0, sizeof AcquireMonitorState);
  AcquireMonitorState.resource = RegisterResource("AMON", 1, 1);
  if (AcquireMonitorState.resource == nullptr)
    postError(ERR_SYSTEM, "Error registering Acquire Monitor state resource.");
}
