// The acquisition parameter block: recipe fill, edge alignment, set time, sending and tracing;
// the dynamic mass offset of a range and the ERS opcode sets.
#include "firmware/engine/ae_acq_parms.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "firmware/core/mass_conv.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/parm_read.h"
#include "firmware/core/parm_settle.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_filters.h"
#include "firmware/engine/ae_init.h"
#include "firmware/engine/ae_opcodes.h"
#include "firmware/engine/ae_port.h"
#include "firmware/engine/ae_ramps.h"
#include "firmware/engine/engine_hooks.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/linalg.h"
#include "firmware/services/trace.h"
#include "platform/kernel/kernel.h"

// Turns an acquisition recipe into the flat array of 32-bit words that the engine takes, and sends
// it only when it has changed. AE_SetAcqParameters copies the current block to scratchBlock, fills
// it in from the recipe, and makes it current only if the fill succeeds. Within a fill the signals
// and ranges come first, then the links between signals, then the opcode sets, ramps and set time,
// which read what was written before. aeRefillAcqParmsExtension repeats just that last part. The
// blocks are statics used without a lock here, so two fills must not overlap.
uint32_t AE_AcqParms[AE_ACQ_PARMS_WORDS];
// The words last handed to AESendCommand, which aeSendAcqParmsWhenChanged compares with the
// current block. Filled with 0xFF it matches no filled block, because the signal count would then
// read -1.
uint32_t AE_AcqParms_last[AE_ACQ_PARMS_WORDS];
ERSOPCSets ERSOPCDef;

namespace {
double lastEstimatedAcqUsec = 0.0;
// In µs, so the start value is the same 20 ms that AESetMinimumInterSetTime falls back to. It
// reaches the engine only through the next fill of the block.
float minInterSetUsec = 20000.0f;
// The fill of a new recipe goes here first, so a refused recipe leaves the current block as it
// was; static because the block is too large for a task's stack to carry twice.
uint32_t scratchBlock[AE_ACQ_PARMS_WORDS];

// Floats travel in the block as their bit patterns, not as converted numbers: 1.0f is stored as
// 0x3F800000. A float word must therefore be read back with wf and a signed one with iw.
uint32_t fw(float f) { return std::bit_cast<uint32_t>(f); }
float wf(uint32_t w) { return std::bit_cast<float>(w); }
int32_t iw(uint32_t w) { return static_cast<int32_t>(w); }
uint32_t wi(int32_t i) { return static_cast<uint32_t>(i); }

bool tracingTask() { return osTaskName(0) != "TEST"; }

uint32_t* signalBlock(uint32_t block[], int i) { return block + AE_HDR_WORDS + AE_SIG_WORDS * i; }
const uint32_t* signalBlock(const uint32_t block[], int i) {
  return block + AE_HDR_WORDS + AE_SIG_WORDS * i;
}
uint32_t* rangeWords(uint32_t sig[], int r) { return sig + AE_SIG_RANGES + AE_RANGE_WORDS * r; }
const uint32_t* rangeWords(const uint32_t sig[], int r) {
  return sig + AE_SIG_RANGES + AE_RANGE_WORDS * r;
}

// Clamps the count word to 0..ACQ_MAX_SIGNALS, so loops over a block stay inside the array
// whatever that word holds; a word of 0xFFFFFFFF reads as -1 and gives 0.
int signalCount(const uint32_t block[]) {
  const int32_t n = iw(block[AE_HDR_N_SIGNALS]);
  return n < 0 ? 0 : (n > ACQ_MAX_SIGNALS ? ACQ_MAX_SIGNALS : n);
}

// The aligned start edge of a range: the low settle edge upward, the high one downward.
uint32_t startEdge(const uint32_t range[]) {
  return iw(range[AE_R_STEP]) >= 0 ? range[AE_R_LOW_SETTLE] : range[AE_R_HIGH_SETTLE];
}

// Remainder with the quotient truncated toward zero (takes the sign of a); 0 for a step of 0,
// which leaves a stationary range's edges where they are.
int32_t rem(int32_t a, int32_t t) { return t == 0 ? 0 : a % t; }

// The offset is taken off the mass before the conversion, so each edge of a range shifts by the
// same mass. The code is cut to its low 16 bits.
uint32_t dacOf(float mass, float offset) {
  return amuToDac(mass - offset, 0, 0) & 0xFFFFu;
}


// Points the last range of each signal's predecessor at the aligned start edge of this signal's
// first range, replacing the value computed from the recipe's mass. The signals form a ring: with
// three, signal 0 follows signal 2. A signal numbered 0 or less links to itself. It needs all
// signals filled in, since the edge it reads belongs to another signal block.
void linkSignals(uint32_t block[]) {
  const int n = signalCount(block);
  for (int i = 0; i < n; ++i) {
    uint32_t* sig = signalBlock(block, i);
    const int prev = iw(sig[AE_SIG_NUMBER]) > 0 ? (i == 0 ? n - 1 : i - 1) : i;
    uint32_t* prevSig = signalBlock(block, prev);
    const int32_t prevRanges = iw(prevSig[AE_SIG_N_RANGES]);
    if (prevRanges <= 0 || iw(sig[AE_SIG_N_RANGES]) <= 0) continue;
    rangeWords(prevSig, prevRanges - 1)[AE_R_NEXT_START] = startEdge(rangeWords(sig, 0));
  }
}

// Prints five entries of an opcode set. A set has two leading words, the second being the entry
// count, then five words per entry; words 2 and 3 of an entry are joined for the trace, so 0x12
// and 0x3456 print as 0x123456.
void traceOpcodeLine(const char* lead, const uint32_t set[], int first) {
  auto entry = [&](int k) {
    const uint32_t* e = set + 2 + 5 * k;
    return static_cast<unsigned long>((e[2] << 16) | (e[3] & 0xFFFF));
  };
  traceMsg("%s0x%06lx,%06lx,%06lx,%06lx,%06lx", lead, entry(first), entry(first + 1),
           entry(first + 2), entry(first + 3), entry(first + 4));
}
}  // namespace

double AELastEstimatedAcqUsec() { return lastEstimatedAcqUsec; }
float AEInterSetUsec() { return minInterSetUsec; }

// The words in use: the header and one signal block for each signal counted. Comparing and sending
// stop there, so leftovers in unused signal blocks neither cause a send nor go out.
uint32_t aeAcqParmsWords(const uint32_t block[]) {
  return static_cast<uint32_t>(AE_HDR_WORDS + AE_SIG_WORDS * signalCount(block));
}

void aeAcqParmsInit() {
  std::memset(AE_AcqParms, 0, sizeof AE_AcqParms);
  // All ones rather than zero, so that even an empty block differs from it and the first update is
  // sent.
  std::memset(AE_AcqParms_last, 0xFF, sizeof AE_AcqParms_last);
  std::memset(&ERSOPCDef, 0, sizeof ERSOPCDef);
  lastEstimatedAcqUsec = 0.0;
  minInterSetUsec = 20000.0f;
  AEContinuousFlag = 0;
}

// Brings the filter edges to a whole number of steps from the data edges, and the settle edges to
// a whole number of steps from the filter edges. The data edges are not changed. The edges must
// come in ascending order of DAC code, whatever the scan direction, and are changed in place.
int AEAdjustScanAcqRange(int32_t step, int32_t& outerStart, int32_t& filterStart,
                         int32_t& dataStart, int32_t& dataEnd, int32_t& filterEnd,
                         int32_t& outerEnd) {
  const int32_t t = step;
  int32_t& lowSettle = outerStart;
  int32_t& lowFilter = filterStart;
  int32_t& lowData = dataStart;
  int32_t& highData = dataEnd;
  int32_t& highFilter = filterEnd;
  int32_t& highSettle = outerEnd;
  // With step 10, data from 1000 and filter from 973, the remainder is 7 and the filter edge moves
  // out by 3 to 970. With step -10 the same arithmetic moves it inward by 7 to 980, because the
  // remainder takes the sign of its first operand.
  lowFilter -= rem(t - rem(lowData - lowFilter, t), t);
  // Moving the filter edge out can carry it past the settle edge, which is then pulled along so
  // that settling never starts inside the filter span.
  if (lowFilter < lowSettle) lowSettle = lowFilter;
  // The settle edge is rounded toward the filter edge: with the filter at 970, a settle edge of
  // 945 becomes 950.
  lowSettle += rem(lowFilter - lowSettle, t);
  // The mirror image for the high side: with step 10, data to 1200 and filter to 1234, the filter
  // edge becomes 1240, and a settle edge of 1268 comes in to 1260.
  highFilter += rem(t - rem(highFilter - highData, t), t);
  if (highFilter > highSettle) highSettle = highFilter;
  highSettle -= rem(highSettle - highFilter, t);
  return 0;
}

// Writes one signal and its ranges into its signal block. Returns -1 after posting an error, with
// the block partly written, so the caller must then discard it. The words of the mass and time
// filters are not written here and keep what the block held.
int32_t AE_FillInAcqSignalParms(const AcqSignalInfo* signal, uint32_t sig[]) {
  // The first range sets the step size for the whole signal, as the block holds just one inverse
  // step per signal. The loop below refuses a range whose step differs in size; the sign may
  // differ.
  const int32_t s = signal->nRanges > 0 ? std::abs(int32_t{signal->ranges[0].step}) : 0;
  // The cast through int16_t extends the sign, so a number of 0xFFFF is stored as -1 and the later
  // tests for a number below or at 0 work.
  sig[AE_SIG_NUMBER] = wi(static_cast<int16_t>(signal->signal));
  sig[AE_SIG_CODE] = signal->code;
  sig[AE_SIG_INV_STEP] = fw(s == 0 ? 1.0f : 1.0f / static_cast<float>(s));
  sig[AE_SIG_FLYBACK] = signal->flybackDelay;
  sig[AE_SIG_EXTRA] = signal->reserved;
  sig[AE_SIG_GAIN] = fw(signal->abundanceGain);
  for (int b = 0; b < 4; ++b) sig[AE_SIG_BASELINES + b] = fw(-signal->baseline[b]);
  sig[AE_SIG_TIME_BURST] = fw(signal->timeBurst);
  // The block has room for 30 ranges; more would run into the filter words.
  if (signal->nRanges > AE_MAX_BLOCK_RANGES) {
    postError(ERR_SYSTEM, "Attempt to define more than %d acq. ranges in one signal.",
              AE_MAX_BLOCK_RANGES);
    return -1;
  }
  sig[AE_SIG_N_RANGES] = signal->nRanges;
  const int n = signal->nRanges;
  for (int r = 0; r < n; ++r) {
    const AcqRange& in = signal->ranges[r];
    if (std::abs(int32_t{in.step}) != s) {
      postError(ERR_SYSTEM, "Attempt to def. multiple acq. ranges with different step sizes.");
      return -1;
    }
    uint32_t* w = rangeWords(sig, r);
    w[AE_R_USEC_PER_TIC] = fw(in.usecPerTic);
    w[AE_R_SWEEPS] = in.nAverage;
    w[AE_R_SETTLE] = in.moveDelay;
    w[AE_R_RETRACE] = in.retraceDelay;
    w[AE_R_PASSES] = in.repeatCount;
    w[AE_R_TICS] = wi(in.samples);
    w[AE_R_STEP] = wi(in.step);
    const float d = in.dynamicMassOffset;
    const uint32_t outerA = dacOf(in.preStartMass, d), outerB = dacOf(in.postEndMass, d);
    const uint32_t filterA = dacOf(in.filterStartMass, d), filterB = dacOf(in.filterEndMass, d);
    const uint32_t dataA = dacOf(in.startMass, d), dataB = dacOf(in.endMass, d);
    // A recipe may run its masses in either direction, so each pair of edges is sorted into low
    // and high. The direction survives only in the sign of AE_R_STEP, from which startEdge picks
    // the edge.
    int32_t lowSettle = static_cast<int32_t>(std::min(outerA, outerB));
    int32_t highSettle = static_cast<int32_t>(std::max(outerA, outerB));
    int32_t lowFilter = static_cast<int32_t>(std::min(filterA, filterB));
    int32_t highFilter = static_cast<int32_t>(std::max(filterA, filterB));
    int32_t lowData = static_cast<int32_t>(std::min(dataA, dataB));
    int32_t highData = static_cast<int32_t>(std::max(dataA, dataB));
    AEAdjustScanAcqRange(in.step, lowSettle, lowFilter, lowData, highData, highFilter,
                         highSettle);
    w[AE_R_LOW_SETTLE] = wi(lowSettle);
    w[AE_R_LOW_FILTER] = wi(lowFilter);
    w[AE_R_LOW_DATA] = wi(lowData);
    w[AE_R_HIGH_DATA] = wi(highData);
    w[AE_R_HIGH_FILTER] = wi(highFilter);
    w[AE_R_HIGH_SETTLE] = wi(highSettle);
    w[AE_R_NEXT_START] = dacOf(in.nextStartMass, d);
    w[AE_R_SPARE] = 0;
    w[AE_R_DYN_OFFSET] = fw(d);
    w[AE_R_BURST] = fw(in.burst);
    w[AE_R_FLAG_A] = in.dataFlagA != 0 ? 1 : 0;
    w[AE_R_FLAG_B] = in.dataFlagB != 0 ? 1 : 0;
    w[AE_R_PEAK] = (in.peakDetect == 1 || in.peakDetect == 2) ? in.peakDetect : 0;
    w[AE_R_THRESHOLD] = fw(static_cast<float>(in.threshold));
    w[AE_R_CEILING] = fw(static_cast<float>(in.ceiling));
  }
  // A second pass, because the start edge of range r + 1 is final only once that range has been
  // aligned. When a range's next start mass is exactly the following range's pre-start mass, the
  // aligned edge replaces the plain conversion, so both ranges name the same DAC code. The last
  // range wraps to the first; linkSignals may then overwrite it.
  for (int r = 0; r < n; ++r) {
    const int next = r + 1 < n ? r + 1 : 0;
    if (signal->ranges[r].nextStartMass == signal->ranges[next].preStartMass)
      rangeWords(sig, r)[AE_R_NEXT_START] = startEdge(rangeWords(sig, next));
  }
  // Must come after the number and time burst are stored, as AEHistoryMode reads them from the
  // block, along with the time filter's count that the block already held.
  sig[AE_SIG_HISTORY] = AEHistoryMode(sig);
  return 0;
}

// Fills the header and the signals, links them, and then fills the extension. Anything but 0 means
// the block is only partly written. The memory check comes first, so a recipe too large for the
// engine is refused before any signal is touched.
int32_t AE_FillInAcqParms(const AcqRecipe* recipe, uint32_t block[]) {
  block[AE_HDR_SET_USEC] = 0;
  const uint32_t bytes = EngineTotalExpectedDataBytes(recipe);
  block[AE_HDR_EXPECTED_BYTES] = bytes;
  const uint32_t limit = AEAcqMemoryLimitBytes();
  if (bytes > limit) {
    postError(ERR_SYSTEM, "Insufficent AE SRAM installed for acquire (%ld vs. %ld bytes)",
              static_cast<long>(limit), static_cast<long>(bytes));
    return -1;
  }
  // Signals beyond ACQ_MAX_SIGNALS are left out, which keeps signalBlock within the array.
  const uint16_t n = recipe->nSignals > ACQ_MAX_SIGNALS ? ACQ_MAX_SIGNALS : recipe->nSignals;
  block[AE_HDR_N_SIGNALS] = n;
  for (int i = 0; i < n; ++i)
    if (AE_FillInAcqSignalParms(&recipe->signals[i], signalBlock(block, i)) != 0) return -1;
  linkSignals(block);
  return AE_FillInExtAcqParms(block);
}

namespace {
// Opcode-set entry k's wait word.
uint32_t& setWait(uint32_t set[], uint32_t k) { return set[2 + 5 * k + 4]; }

// The previous signal of a signal block in the ring (itself for a number of 0 or less).
int previousSignal(const uint32_t block[], int i, int n) {
  return iw(signalBlock(block, i)[AE_SIG_NUMBER]) > 0 ? (i == 0 ? n - 1 : i - 1) : i;
}

uint16_t signalNumber(const uint32_t sig[]) {
  return AEParmSignalOf(static_cast<uint16_t>(sig[AE_SIG_NUMBER]));
}

// The start-of-acquisition set: parameters equal across the signals of the mask and not ramped,
// at signal block 0's values; while a continuous acquisition runs they wait out their full-range
// settling (except on the electronics revisions that settle by themselves).
void fillStartOfAcquisition(uint32_t block[], int n, uint32_t mask) {
  // Together with fillSignalSet this splits the signal-specific parameters. One that is equal for
  // all signals in the mask and ramped by none is set once here; one that differs, or is ramped
  // only by other signals, is set again at each signal.
  OPCList list;
  opcListInit(&list);
  if (n > 0 && iw(signalBlock(block, 0)[AE_SIG_NUMBER]) > 0 && msConfig.maxSignals > 1) {
    const uint16_t signal = signalNumber(signalBlock(block, 0));
    const bool fullSettle =
        AEContinuousFlag != 0 && !optionIs("erev", "s1b1") && !optionIs("erev", "s1d1");
    for (uint16_t k = 0;; ++k) {
      Parm* parm = signalSpecificMseParm(k);
      if (parm == nullptr) break;
      if (parmOnValuesDifferBySignal(mask, parm) || AELensBeingRampedForAny(mask, parm)) continue;
      EngineAppendParmOPCs(&list, signal, parm);
      opcListAppendStableDelay(&list, fullSettle ? parmMaxDelay(parm) : 0);
    }
    if (list.count != 0) opcListFlushExtraStableDelay(&list);
  }
  uint32_t* set = block + AE_HDR_SOA_OPCS;
  // Written for an empty list too, because the block began as a copy of the current one and may
  // carry an earlier set.
  AE_FillInOPCList(&list, 0, list.count, set, 0);
  if (tracingTask())
    traceMsg("AEFIEAP: SOA Stable Wait = %ld usec.",
             list.count != 0 ? static_cast<long>(setWait(set, list.count - 1)) : 0L);
}

// One signal's set: parameters whose values differ between the signals, or that only other
// signals ramp, at this signal's values with the settling from the previous signal's values.
// Returns whether the polarity changes from the previous signal.
bool fillSignalSet(uint32_t block[], int i, int n, uint32_t mask) {
  uint32_t* sig = signalBlock(block, i);
  OPCList list;
  opcListInit(&list);
  bool polaritySwitch = false;
  if (iw(sig[AE_SIG_NUMBER]) > 0 && msConfig.maxSignals > 1) {
    const uint16_t signal = signalNumber(sig);
    // The predecessor in the ring, since the set of signals repeats: the first signal is switched
    // to from the last. A lone signal is its own predecessor and so shows no polarity change.
    const uint16_t previous = signalNumber(signalBlock(block, previousSignal(block, i, n)));
    double mine = 0.0, theirs = 0.0;
    // If either value cannot be read, the switch counts as one without a polarity change and
    // applySettleWait uses the shorter name list's "msst".
    if (parmOnValueByName("osgn", signal, &mine) && parmOnValueByName("osgn", previous, &theirs))
      polaritySwitch = mine != theirs;
    for (uint16_t k = 0;; ++k) {
      Parm* parm = signalSpecificMseParm(k);
      if (parm == nullptr) break;
      // A parameter this signal ramps itself is left out of its set; its ramp goes into the
      // signal's ramp slots in AE_FillInExtAcqParms.
      if (AELensBeingRampedSS(signal, parm)) continue;
      if (!parmOnValuesDifferBySignal(mask, parm) &&
          !AELensBeingRampedOnlyForOtherSignals(signal, parm))
        continue;
      EngineAppendParmOPCs(&list, signal, parm);
      opcListAppendStableDelay(&list, parmSignalChangeDelay(parm, previous, signal));
    }
    if (list.count != 0) opcListFlushExtraStableDelay(&list);
  }
  AE_FillInOPCList(&list, 0, list.count, sig + AE_SIG_OPCS, 0);
  return polaritySwitch;
}

// The settle wait after a signal switch, µs: "mpst" after a polarity switch, else "msst" (ms).
void applySettleWait(uint32_t sig[], bool polaritySwitch) {
  const char* name = polaritySwitch ? "mpst" : "msst";
  double ms = 0.0;
  const uint32_t settle =
      parmOnValueByName(name, signalNumber(sig), &ms) ? static_cast<uint32_t>(ms * 1000.0) : 0;
  uint32_t* set = sig + AE_SIG_OPCS;
  const uint32_t count = set[1];
  const long number = static_cast<long>(iw(sig[AE_SIG_NUMBER]));
  // Only the last entry's wait is raised, and never lowered. With a settle of 2 ms, a last wait of
  // 500 becomes 2000 µs while one of 3000 stays.
  if (count != 0 && setWait(set, count - 1) < settle) {
    const uint32_t old = setWait(set, count - 1);
    setWait(set, count - 1) = settle;
    if (tracingTask())
      traceMsg("AEFIEAP: S%02ld Stable Wait = %ld usec. (%ld -> %s)", number,
               static_cast<long>(settle), static_cast<long>(old), name);
  } else if (tracingTask()) {
    traceMsg("AEFIEAP: S%02ld Stable Wait = %ld usec.", number,
             count != 0 ? static_cast<long>(setWait(set, count - 1)) : 0L);
  }
  // The engine waits out a longer last wait as the signal's flyback.
  if (count != 0 && setWait(set, count - 1) > sig[AE_SIG_FLYBACK]) {
    sig[AE_SIG_FLYBACK] = setWait(set, count - 1);
    setWait(set, count - 1) = 0;
  }
}
}  // namespace

// Read when the start-of-acquisition set is built, so a change shows only in the next fill of the
// block.
uint8_t AEContinuousFlag = 0;

// Rebuilds the opcode sets, ramps and times from the current parameter values, using only what the
// block already holds about its signals. That lets aeRefillAcqParmsExtension run it without a
// recipe. A ramp that fails returns its status and leaves the block partly filled.
int32_t AE_FillInExtAcqParms(uint32_t block[]) {
  const int n = signalCount(block);
  uint32_t mask = 0;
  for (int i = 0; i < n; ++i) {
    const int32_t number = iw(signalBlock(block, i)[AE_SIG_NUMBER]);
    // One bit per signal number: signals 1 and 3 give 0xA. The range test also keeps a negative
    // number out of the shift.
    if (number >= 0 && number <= ACQ_MAX_SIGNALS) mask |= 1u << number;
  }
  fillStartOfAcquisition(block, n, mask);
  bool polaritySwitch[ACQ_MAX_SIGNALS] = {};
  for (int i = 0; i < n; ++i) polaritySwitch[i] = fillSignalSet(block, i, n, mask);
  for (int i = 0; i < n; ++i) applySettleWait(signalBlock(block, i), polaritySwitch[i]);
  for (int i = 0; i < n; ++i) {
    uint32_t* sig = signalBlock(block, i);
    // Set to 0 first and to the real count only after every slot is filled, so a skipped signal or
    // a failed ramp leaves no count from an earlier fill.
    sig[AE_SIG_N_RAMPS] = 0;
    const int32_t number = iw(sig[AE_SIG_NUMBER]);
    if (number <= 0 || number > ACQ_MAX_SIGNALS || msConfig.maxSignals <= 1) continue;
    // The two tables are indexed differently: the counts by signal number, the ramps by number -
    // 1. A number of 0 must therefore not get this far.
    const uint16_t ramps = aeLensRampCount[number];
    for (uint16_t k = 0; k < ramps; ++k) {
      const int32_t status = AE_FillInLinearRamp(sig + AE_SIG_RAMPS + AE_RAMP_SLOT_WORDS * k,
                                                 static_cast<uint16_t>(number),
                                                 &AcqLensRamp[number - 1][k]);
      if (status != 0) return status;
    }
    sig[AE_SIG_N_RAMPS] = ramps;
  }
  // Must precede AE_AcqSetUsec, which adds this word to the total; the flybacks raised by
  // applySettleWait must be in place by then as well.
  block[AE_HDR_INTER_SET] = wi(static_cast<int32_t>(minInterSetUsec));
  block[AE_HDR_SET_USEC] = wi(AE_AcqSetUsec(block));
  return 0;
}

// Time of one pass from settle edge to settle edge: positions times tics times µs per tic. Edges
// 940 and 1260 with step 10 are 33 positions; at 4 tics of 10 µs that makes 1320 µs. A step of 0
// counts as 1, which avoids the division by zero and gives one position when the edges coincide.
double AE_AcqRangeRetraceUsec(const uint32_t range[]) {
  int32_t step = std::abs(iw(range[AE_R_STEP]));
  if (step == 0) step = 1;
  const double span = static_cast<double>(iw(range[AE_R_HIGH_SETTLE]) - iw(range[AE_R_LOW_SETTLE]));
  return (span / step + 1.0) * std::fabs(static_cast<double>(iw(range[AE_R_TICS]))) *
         static_cast<double>(wf(range[AE_R_USEC_PER_TIC]));
}

// Sums the ranges, flybacks and extra delays of the signals with a number of 0 or more, plus the
// time between sets.
int32_t AE_AcqSetUsec(const uint32_t block[]) {
  double total = 0.0;
  const int n = signalCount(block);
  for (int i = 0; i < n; ++i) {
    const uint32_t* sig = signalBlock(block, i);
    if (iw(sig[AE_SIG_NUMBER]) < 0) continue;
    const int32_t ranges = std::min(iw(sig[AE_SIG_N_RANGES]), int32_t{AE_MAX_BLOCK_RANGES});
    for (int r = 0; r < ranges; ++r) {
      const uint32_t* w = rangeWords(sig, r);
      const double sweep = AE_AcqRangeRetraceUsec(w);
      // The retrace falls between sweeps, so one is taken off again. A pass of 1320 µs, 1 pass, 4
      // sweeps, retrace 200 and settle 500 give (1320 + 200) * 4 - 200 + 500 = 6380 µs.
      total += (sweep * w[AE_R_PASSES] + w[AE_R_RETRACE]) * w[AE_R_SWEEPS] -
               static_cast<double>(w[AE_R_RETRACE]) + w[AE_R_SETTLE] + w[AE_R_SPARE];
    }
    total += static_cast<double>(sig[AE_SIG_FLYBACK]) + sig[AE_SIG_EXTRA];
  }
  total += block[AE_HDR_INTER_SET];
  // Held at the largest int32_t, because converting a larger double would be undefined.
  if (total > 2147483647.0) return 2147483647;
  return static_cast<int32_t>(total);
}

int32_t AE_UpdateEstimatedAcqUsec() {
  const double estimate = static_cast<double>(iw(AE_AcqParms[AE_HDR_SET_USEC]));
  if (estimate == lastEstimatedAcqUsec) return 0;
  // Stored before the loop, so AELastEstimatedAcqUsec already gives the new period while the
  // filters are recomputed.
  lastEstimatedAcqUsec = estimate;
  // The time filters' Gaussian and low-pass designs follow the scan period.
  for (uint16_t s = 0; s < ACQ_MAX_SIGNALS; ++s) {
    const int32_t status = RecomputeTimeFilter(s);
    if (status != 0) return status;
  }
  return 0;
}

// Returns 0 without sending when the words in use equal those last sent. The signal count is among
// the compared words, so dropping a signal also counts as a change.
int32_t aeSendAcqParmsWhenChanged() {
  const uint32_t words = aeAcqParmsWords(AE_AcqParms);
  if (std::memcmp(AE_AcqParms, AE_AcqParms_last, words * sizeof(uint32_t)) == 0) return 0;
  // Runs before the copy and the send, so whatever the filter update writes into the block is both
  // recorded and sent.
  AE_UpdateEstimatedAcqUsec();
  std::memcpy(AE_AcqParms_last, AE_AcqParms, words * sizeof(uint32_t));
  traceAcqParameters();
  const int32_t status = AESendCommand(NEW_ACQ_PARMS, AE_AcqParms, words);
  // The engine may hold anything now: the next update must send again.
  if (status != 0) std::memset(AE_AcqParms_last, 0xFF, sizeof AE_AcqParms_last);
  return status;
}

int32_t AE_SetAcqParameters(const AcqRecipe* recipe) {
  if (static_cast<int32_t>(recipe->masos) != iw(aeCorrBlock[0])) {
    const int32_t status = AEUpdateMassCorrParameters(recipe->masgs, recipe->masos);
    if (status != 0) return status;
  }
  // Starts from the current block because the fill does not write all words: the mass and time
  // filter coefficients have to carry over into the new block.
  std::memcpy(scratchBlock, AE_AcqParms, sizeof scratchBlock);
  const int32_t status = AE_FillInAcqParms(recipe, scratchBlock);
  if (status != 0) return status;
  std::memcpy(AE_AcqParms, scratchBlock, sizeof AE_AcqParms);
  return aeSendAcqParmsWhenChanged();
}

int32_t aeRefillAcqParmsExtension() {
  std::memcpy(scratchBlock, AE_AcqParms, sizeof scratchBlock);
  const int32_t status = AE_FillInExtAcqParms(scratchBlock);
  if (status != 0) return status;
  std::memcpy(AE_AcqParms, scratchBlock, sizeof AE_AcqParms);
  // The status of the send is not passed on. A failed send resets AE_AcqParms_last, so the next
  // update sends the block even if it is unchanged.
  aeSendAcqParmsWhenChanged();
  return 0;
}

// Takes milliseconds; 0 or less selects 20 ms. The refill puts the new time into the block and its
// set time, and sends the result.
int32_t AESetMinimumInterSetTime(float ms) {
  if (ms <= 0.0f) ms = 20.0f;
  minInterSetUsec = ms * 1000.0f;
  aeRefillAcqParmsExtension();
  return 0;
}

// Traces the current block, not the one last sent. The opcode lines have a fixed length, 20
// entries for the start set and 12 for a signal, whatever the count; an empty set is skipped.
int traceAcqParameters() {
  if (!tracingTask()) return 0;
  const uint32_t* soa = AE_AcqParms + AE_HDR_SOA_OPCS;
  if (soa[1] != 0) {
    const auto e = [&](int k) {
      const uint32_t* w = soa + 2 + 5 * k;
      return static_cast<unsigned long>((w[2] << 16) | (w[3] & 0xFFFF));
    };
    traceMsg("tAP: SOA OPC[0:%2d]=0x%06lx,%06lx,%06lx,%06lx,%06lx", static_cast<int>(soa[1]) - 1,
             e(0), e(1), e(2), e(3), e(4));
    for (int line = 1; line < 4; ++line) traceOpcodeLine("                   ", soa, 5 * line);
  }
  const int n = signalCount(AE_AcqParms);
  for (int i = 0; i < n; ++i) {
    const uint32_t* sig = signalBlock(AE_AcqParms, i);
    const int32_t ranges = std::min(iw(sig[AE_SIG_N_RANGES]), int32_t{AE_MAX_BLOCK_RANGES});
    for (int r = 0; r < ranges; ++r) {
      const uint32_t* w = rangeWords(sig, r);
      traceMsg("tAP: S[%d]: R[%d]: LKD=%ld, HKD=%ld", i, r, static_cast<long>(iw(w[AE_R_LOW_DATA])),
               static_cast<long>(iw(w[AE_R_HIGH_DATA])));
    }
    const auto coef = [&](int at, int k) { return static_cast<double>(wf(sig[at + k])); };
    traceMsg("tAP: S[%d]: MassCoef=[%d]%.2g,%.2g,%.2g,%.2g,%.2g", i, iw(sig[AE_SIG_MASS_COUNT]),
             coef(AE_SIG_MASS_COEFS, 0), coef(AE_SIG_MASS_COEFS, 1), coef(AE_SIG_MASS_COEFS, 2),
             coef(AE_SIG_MASS_COEFS, 3), coef(AE_SIG_MASS_COEFS, 4));
    traceMsg("tAP: S[%d]: TimeCoef=[%d]%.2g,%.2g,%.2g,%.2g,%.2g", i, iw(sig[AE_SIG_TIME_COUNT]),
             coef(AE_SIG_TIME_COEFS, 0), coef(AE_SIG_TIME_COEFS, 1), coef(AE_SIG_TIME_COEFS, 2),
             coef(AE_SIG_TIME_COEFS, 3), coef(AE_SIG_TIME_COEFS, 4));
    const uint32_t* set = sig + AE_SIG_OPCS;
    if (set[1] != 0) {
      const auto e = [&](int k) {
        const uint32_t* w = set + 2 + 5 * k;
        return static_cast<unsigned long>((w[2] << 16) | (w[3] & 0xFFFF));
      };
      traceMsg("tAP: S[%d]: OPC[0:%2d]=0x%06lx,%06lx,%06lx,%06lx,", i, static_cast<int>(set[1]) - 1,
               e(0), e(1), e(2), e(3));
      for (int line = 1; line < 3; ++line)
        traceMsg("tAP:                 0x%06lx,%06lx,%06lx,%06lx,", e(4 * line), e(4 * line + 1),
                 e(4 * line + 2), e(4 * line + 3));
    }
    const int32_t ramps = std::min(iw(sig[AE_SIG_N_RAMPS]), int32_t{AE_MAX_SIGNAL_RAMPS});
    for (int k = 0; k < ramps; ++k) {
      const uint32_t* slot = sig + AE_SIG_RAMPS + AE_RAMP_SLOT_WORDS * k;
      traceMsg("tAP: S[%d]: DR%d[0:%d]=0x%04lx %ld/%ld,%ld/%ld,%ld,%ld", i, k, iw(slot[1]) - 1,
               static_cast<unsigned long>(slot[0]), static_cast<long>(iw(slot[2])),
               static_cast<long>(iw(slot[3])), static_cast<long>(iw(slot[4])),
               static_cast<long>(iw(slot[5])), static_cast<long>(iw(slot[6])),
               static_cast<long>(iw(slot[7])));
    }
  }
  return 0;
}

// Maps a negative 16-bit number to signal 0 for parameter lookups: 0xFFFF gives 0, while 3 stays
// 3.
uint16_t AEParmSignalOf(uint16_t number) {
  return static_cast<int16_t>(number) < 0 ? 0 : number;
}

// Gives 0 when the signal has neither time filter coefficients nor a time burst. Otherwise it
// gives 2 for a nonzero "ltfro" and 1 for a zero one or one that cannot be read.
uint16_t AEHistoryMode(const uint32_t sig[]) {
  if (static_cast<int32_t>(sig[AE_SIG_TIME_COUNT]) <= 0 &&
      std::bit_cast<float>(sig[AE_SIG_TIME_BURST]) == 0.0f)
    return 0;
  double ltfro = 0.0;
  if (parmOnValueByName("ltfro", AEParmSignalOf(static_cast<uint16_t>(sig[AE_SIG_NUMBER])), &ltfro))
    return ltfro != 0.0 ? 2 : 1;
  return 1;
}

// Finds the mass offset of a range from its scan speed, as a polynomial with one set of
// coefficients for upward and another for downward steps. A stationary range has no speed and gets
// 0. The range index must be valid, and usecPerTic and samples must not be 0, as both are
// divisors.
float AEDynamicMassOffsetAMU(const AcqSignalInfo* signal, uint16_t range) {
  const AcqRange& r = signal->ranges[range];
  if (signal->code == 3 || r.step == 0) return 0.0f;
  // Mass units per second: 10 µs per tic is 100000 tics a second, so a step of 10 at a massStep of
  // 0.01 with 4 samples gives 100000 * 0.1 / 4 = 2500.
  const double v = (1.0 / static_cast<double>(r.usecPerTic) * 1000000.0) *
                   (std::abs(int32_t{r.step}) * msConfig.massStep) / r.samples;
  const char* const up[3] = {"malu0", "malu1", "malu2"};
  const char* const down[3] = {"mald0", "mald1", "mald2"};
  float c[3];
  for (int k = 0; k < 3; ++k) {
    double value = 0.0;
    parmOnValueByName(r.step > 0 ? up[k] : down[k], AEParmSignalOf(signal->signal), &value);
    c[k] = static_cast<float>(value);
  }
  return PolynomialValue(c, 3, static_cast<float>(v));
}

int AEClearERSOPCList() {
  std::memset(&ERSOPCDef, 0, sizeof ERSOPCDef);
  return 0;
}

// Copies a list into the next free set. Both checks come before nSets is advanced, so a refused
// list leaves the stored sets as they were. Sets are only added here; AEClearERSOPCList frees all
// four at once.
int AEAppendERSOPCSet(const OPCList* list) {
  if (ERSOPCDef.nSets >= 4) {
    postError(ERR_SYSTEM, "Attempt to define more than %d ERS OPC sets.", 4);
    return -1;
  }
  if (list->count > OPC_LIST_MAX) {
    postError(ERR_SYSTEM, "AEAppendERSOPCSet called with > %d opc's.", OPC_LIST_MAX);
    return -1;
  }
  const uint16_t k = ERSOPCDef.nSets++;
  ERSOPCDef.count[k] = list->count;
  for (uint16_t i = 0; i < list->count; ++i) {
    ERSOPCDef.opc[k][i] = list->opc[i];
    ERSOPCDef.waitUsec[k][i] = list->waitUsec[i];
  }
  return 0;
}

// The ERS sets are not part of any block the engine takes.
int AEUpdateERSOPCList() { return 0; }
