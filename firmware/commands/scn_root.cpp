// The SCN root's command handlers, its initialisation and *RST, and the SCN members of the
// acquisition-method family. Every read and change of the groups happens under "SCN"; a change
// to the active group of the edit signal is marked there and the running acquisition is rebuilt
// (NoteNewAcquireRecipe) only after the lock is released, since the rebuild takes "ACQU" first.
#include "firmware/commands/scn_root.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/acq_methods.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/scan_groups.h"
#include "firmware/control/acq_rtns.h"
#include "firmware/control/acq_scan.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/mass_axis.h"
#include "firmware/control/ms_utils.h"
#include "firmware/core/acq_recipe.h"
#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_estimates.h"
#include "firmware/engine/ae_filters.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/tq_malloc.h"

namespace {

// Together these make the power-on and *RST scan settings that scnDefaultGroup writes into a
// group.
constexpr uint16_t DEFAULT_AVERAGES = 1;
constexpr uint16_t DEFAULT_SAMPLES = 4;
// A negative count scans down, so the default walks the range downwards two mass steps at a time.
constexpr int32_t DEFAULT_STEP_COUNT = -2;
constexpr uint32_t DEFAULT_THRESHOLD = 1000;
// The largest value a signed 32-bit integer holds, so a stored threshold still prints as a
// positive number when the query casts it to long.
constexpr uint32_t THRESHOLD_LIMIT = 2147483647u;
constexpr const char* NOT_SUPPORTED = "<not supported>";
constexpr const char* ISOI_REFUSED = "ISOI mode not supported on this instrument.";

// The stored enum value is the index into these tables, so their order must follow SCN_TYPE_*,
// SCN_NSAM_* and SCN_PEAK_*. The setters repeat the same order in their wordIndex lists; a new
// word has to go into both places and into the enum.
const char* const TYPE_WORDS[] = {"NORM", "FNORM", "RNORM", "TNORM"};
const char* const NSAM_WORDS[] = {"NORM", "LOG2"};
const char* const QUAL_WORDS[] = {"MAXOF3", "MAXOF5"};

uint32_t scnUserInfoId() { return pyxUserInfoId("SCN"); }

// A null list falls back to the calling task's own list; a task that has none gets a raise, so
// callers can use the result without a test.
PyxUserInfo* sessionList(PyxUserInfo* list) {
  if (list == nullptr) list = MyUserInfoPtr();
  if (list == nullptr) errorRaise(ERR_SYSTEM, "New Pyx userinfo defined for this process.");
  return list;
}

ScnUserInfo* sessionRecord(PyxUserInfo* list) {
  auto* record =
      static_cast<ScnUserInfo*>(pyxLookupUserInfo(sessionList(list), scnUserInfoId(), 1));
  // The failed lookup has posted its error already.
  if (record == nullptr) errorRaise(0, "%s", "");
  return record;
}

// The edit signal indexes scnParms->signals, so a number of 5 or more is raised here before it can
// reach the array.
uint16_t editSignal() {
  const uint16_t signal = CurrentEditSignal();
  if (signal >= SCN_SIGNAL_COUNT) errorRaise(ERR_SYSTEM, "Invalid edit signal %u.", signal);
  return signal;
}

// What a handler edits: the edit signal and the session's edit group.
struct Edit {
  uint16_t signal;
  uint16_t group;
};

// An edit group outside 0 to 29 falls back to group 0, while a bad edit signal raises. Callers can
// therefore index signals and groups with the result unchecked.
Edit editOf(PyxUserInfo* list) {
  const uint16_t group = sessionRecord(list)->editGroup;
  return {editSignal(), static_cast<uint16_t>(group < SCN_GROUP_COUNT ? group : 0)};
}

// Index of the word (case-insensitive) in the list, -1 when absent or null.
int wordIndex(const char* word, std::initializer_list<const char*> words) {
  if (word == nullptr) return -1;
  char lower[MNEMONIC_NAME_MAX + 1];
  // Both sides are lowered into buffers of the same size, so the host's spelling and the
  // upper-case list words compare equal.
  lc(word, lower, sizeof lower);
  int index = 0;
  for (const char* w : words) {
    char candidate[MNEMONIC_NAME_MAX + 1];
    lc(w, candidate, sizeof candidate);
    if (std::strcmp(lower, candidate) == 0) return index;
    ++index;
  }
  return -1;
}

// Changes the edit group unless the scan lock (-1: none) is set; marks the change when the group
// is the edit signal's active one. Arguments are checked before this is called.
template <typename Change>
int16_t changeEditGroup(PyxUserInfo* list, int scanLock, Change&& change) {
  // Resolved before the lock is taken, since looking up the session record and the edit signal can
  // raise and needs nothing from the shared record.
  const Edit edit = editOf(list);
  bool mark = false;
  {
    ScnLock lock;
    // A set scan lock makes the command a silent no-op: the host gets hap_OK, the group stays as
    // it was and no recheck is requested.
    if (scanLock >= 0 && scnParms->scanLocks[scanLock] != 0) return hap_OK;
    change(scnParms->signals[edit.signal].groups[edit.group]);
    // Decided under the lock but acted on after it, because requestRecheck ends in
    // NoteNewAcquireRecipe, which takes "ACQU" before "SCN". The mark is set even if the new value
    // equals the old one. Edits to a group that is not active wait until ms_scn_grp_act selects
    // it.
    mark = scnParms->signals[edit.signal].activeGroup == edit.group;
  }
  if (mark) requestRecheck(edit.signal);
  return hap_OK;
}

// Builds a text reply in the session's response buffer. The text is made first, so a raise
// while reading the settings leaves no response open.
int16_t textReply(PyxUserInfo* list, const std::string& text, const char** reply) {
  PBufRecord* response = PyxPBuf(sessionList(list));
  if (response == nullptr) return hap_queryGenError;
  // The text goes in through "%s", so a percent sign in it is not read as a format.
  PyxPBufSprintf(response, "%s", text.c_str());
  *reply = PyxPBufClosedResponse(response);
  return hap_OK;
}

// The callback turns the edit group into text while the lock is held, and the copy is sent after
// the release, so the response buffer is never handled under "SCN".
template <typename Read>
int16_t readEditGroup(PyxUserInfo* list, const char** reply, Read&& read) {
  const Edit edit = editOf(list);
  std::string text;
  {
    ScnLock lock;
    text = read(scnParms->signals[edit.signal].groups[edit.group]);
  }
  return textReply(list, text, reply);
}

// For queries with a numeric reply: the callback stores the number through the handler's pointer
// while the lock is held, and its status becomes the handler's.
template <typename Read>
int16_t readEditGroupValue(PyxUserInfo* list, Read&& read) {
  const Edit edit = editOf(list);
  ScnLock lock;
  return read(scnParms->signals[edit.signal].groups[edit.group]);
}

// Uses the configured mass format, which must take exactly one double because it goes straight to
// snprintf.
std::string massText(double mass) {
  char text[64];
  std::snprintf(text, sizeof text, msConfig.massFormat, mass);
  return text;
}

std::string format(const char* fmt, double value) {
  char text[64];
  std::snprintf(text, sizeof text, fmt, value);
  return text;
}

// Rounds to the nearest integer and caps at the limit: 1000.4 gives 1000, 1000.5 gives 1001 and
// 3e9 gives 2147483647. The comparison comes before the cast because converting a double too large
// for uint32_t is undefined. The value must not be negative; ms_scn_thr checks that first.
uint32_t thresholdOf(double value) {
  return value < static_cast<double>(THRESHOLD_LIMIT) ? static_cast<uint32_t>(value + 0.5)
                                                     : THRESHOLD_LIMIT;
}

// The arguments the scan builder takes from a group besides its ranges. Raises -310 for a stored
// scan type or samples mode that is not known.
struct ScanFillArgs {
  uint16_t samples;
  uint8_t peakFindingOff;
  uint8_t filteringOn;
  uint16_t peakType;
  uint16_t code;
};

// Translates the stored scan type and samples mode into builder switches. NORM finds peaks and
// filters, FNORM only filters, and RNORM and TNORM do neither, so those two give the same
// arguments.
ScanFillArgs fillArgsOf(const ScanGroup& g) {
  if (g.scanType > SCN_TYPE_TNORM) errorRaise(ERR_SYSTEM, "Invalid scan type = %d", g.scanType);
  ScanFillArgs a{};
  switch (g.samplesMode) {
    case SCN_NSAM_NORM:
      a.samples = g.samples;
      break;
    case SCN_NSAM_LOG2:
      // The stored count stays as the host sent it and is converted only here: 4 samples become 2,
      // and 128 become 7.
      a.samples = scanLog2SampleCount(g.samples);
      break;
    default:
      errorRaise(ERR_SYSTEM, "Unknown SCN nsam mode '%d'.", g.samplesMode);
  }
  // Scans without peak finding use the raw code unless the data format is 1, in which case they
  // carry the same code as a NORM scan.
  const uint16_t rawCode = msConfig.dataFormat == 1 ? ACQ_SCAN_CODE : ACQ_RAW_CODE;
  a.peakFindingOff = g.scanType == SCN_TYPE_NORM ? 0 : 1;
  a.filteringOn = g.scanType == SCN_TYPE_NORM || g.scanType == SCN_TYPE_FNORM ? 1 : 0;
  a.code = g.scanType == SCN_TYPE_NORM ? ACQ_SCAN_CODE : rawCode;
  // MAXOF3 1, MAXOF5 2; anything else reaches the builder, which refuses it while peaks are
  // found.
  a.peakType = static_cast<uint16_t>(g.peakQualification + 1);
  return a;
}

// The one-signal recipe of the edit signal's active group for the estimates, under "SCN".
void estimateRecipe(AcqRecipe* recipe) {
  // Held until the builder returns, since the range and threshold arrays are passed to it as
  // pointers into the shared record.
  ScnLock lock;
  ScanSignalSettings& settings = scnParms->signals[editSignal()];
  // A marked signal is checked before anything is built. An unattainable range raises from here
  // with the mark still set, so the next estimate checks again. The nested lock inside
  // recheckScanParms is fine because "SCN" nests in its owning task.
  if (settings.recheck != 0) recheckScanParms(&settings);
  // Estimates describe the active group, which is what an acquisition would run, and not the group
  // the session is editing.
  const ScanGroup& g = settings.groups[settings.activeGroup];
  const ScanFillArgs a = fillArgsOf(g);
  acqRaiseIfFailed(scanFillInAcqParms(recipe, g.rangeCount, g.startMass, g.endMass, g.step,
                                      g.averages, a.samples, g.thresholds, a.peakFindingOff,
                                      a.filteringOn, a.peakType, a.code));
}

// The one-signal recipe of signal 0, as Setup and Exec define it.
void buildSignal0Recipe(AcqRecipe* recipe) {
  // The header goes first because PscnFillIn reads masgs and masos from the recipe; finishing
  // comes last, when the signal block is filled. Each failing step raises, so a caller that gets
  // control back has a complete recipe.
  acqRaiseIfFailed(acqFillInAcqHeaderParms(recipe));
  recipe->nSignals = 1;
  PscnFillIn(0, recipe);
  acqRaiseIfFailed(acqFinishAcqParms(recipe));
}

// Setup, one scan set run to its end and the end of the acquisition. The set-up's failure is
// raised; the status of the iterations and the end is returned. While another acquisition runs
// the set-up only redefines its recipe and takes no axis lock, so the end must not give back a
// lock count that is not this caller's: the release follows what the set-up took.
int32_t execOneScan() {
  auto recipe = std::make_unique<AcqRecipe>();
  buildSignal0Recipe(recipe.get());
  bool locked = false;
  // A failed set-up raises here, before any iteration, so acqIterateAndRelease runs only after a
  // set-up that succeeded.
  acqRaiseIfFailed(acqAcquireSetupLocking(recipe.get(), 1, 1, 1, &locked));
  return acqIterateAndRelease(1, locked);
}

// Checks the active group of each signal whether or not it is marked. The first unattainable range
// raises and ends the loop, leaving the later signals unchecked with their marks as they were, so
// callers wrap this in CatchLongJump.
void recheckAll() {
  for (ScanSignalSettings& settings : scnParms->signals) recheckScanParms(&settings);
}

// The callback given to axisHandleChange. Which parameter changed and its new value do not matter,
// since the recheck reads the axis afresh.
void recheckNote(uint16_t signal, Parm*, double) { requestRecheck(signal); }

// *RST: the groups back to their defaults except what the locks keep.
void resetGroups() {
  // The caller holds "SCN"; no lock is taken here.
  const uint8_t* locks = scnParms->scanLocks;
  // The default range is the overlap of the configured range and what the axis can reach. With 2
  // to 1000 configured and 1.5 to 900 attainable, it becomes 2 to 900. The plain configured range
  // from scnDefaultGroup could fail the recheck that follows a reset.
  const double low = std::max<double>(msConfig.minMass, axisLowestMassAttainable());
  const double high = std::min<double>(msConfig.maxMass, axisHighestMassAttainable());
  for (ScanSignalSettings& settings : scnParms->signals) {
    settings.activeGroup = 0;
    for (ScanGroup& g : settings.groups) {
      // The new group is built aside from defaults plus the kept fields and then assigned whole,
      // so a field not copied below goes back to its default. Samples and samples mode are among
      // those, as no scan lock covers them.
      ScanGroup d{};
      scnDefaultGroup(&d);
      d.peakQualification = g.peakQualification;
      if (locks[0] != 0) {
        d.step = g.step;
        d.stepCount = g.stepCount;
        d.dctValue = g.dctValue;
        d.averages = g.averages;
        d.scanType = g.scanType;
      }
      if (locks[1] != 0) {
        // The count and both arrays are kept together, since the count says how many of the
        // entries are valid.
        d.rangeCount = g.rangeCount;
        std::memcpy(d.startMass, g.startMass, sizeof d.startMass);
        std::memcpy(d.endMass, g.endMass, sizeof d.endMass);
      } else {
        d.startMass[0] = low;
        d.endMass[0] = high;
      }
      if (locks[2] != 0) std::memcpy(d.thresholds, g.thresholds, sizeof d.thresholds);
      g = d;
    }
  }
}

// Shared by the peak-shape setters: a Quill instrument accepts the command and stores nothing,
// others get a range error.
int16_t refusedUnlessQuill() {
  if (!msIsQuill()) errorRaise(ERR_DATA_OUT_OF_RANGE, "%s", ISOI_REFUSED);
  return hap_OK;
}

}  // namespace

// ---- initialisation -----------------------------------------------------------------------------

void scnDefaultGroup(ScanGroup* g) {
  *g = ScanGroup{};
  g->rangeCount = 1;
  g->startMass[0] = msConfig.minMass;
  g->endMass[0] = msConfig.maxMass;
  g->stepCount = DEFAULT_STEP_COUNT;
  // Step and stepCount must agree in sign and size, since scanRefitAll recomputes the step from
  // the count when the configuration changes.
  g->step = DEFAULT_STEP_COUNT * msConfig.massStep;
  g->dctValue = 0.0;
  g->averages = DEFAULT_AVERAGES;
  g->samples = DEFAULT_SAMPLES;
  g->samplesMode = SCN_NSAM_NORM;
  // All 30 thresholds are set although only one range is in use, so ranges added later already
  // have one.
  for (uint32_t& t : g->thresholds) t = DEFAULT_THRESHOLD;
  g->scanType = SCN_TYPE_NORM;
  g->peakQualification = SCN_PEAK_MAXOF3;
}

// Has two jobs. With powerOn it creates the shared record, lock, session template and axis
// callback; without it, it carries out *RST. Errors raised inside either CatchLongJump come back
// as the return status.
int initScnSubsys(uint8_t powerOn) {
  if (powerOn) {
    auto* record = static_cast<ScnParms*>(tqMalloc(sizeof(ScnParms), "SCN Subsystem Parameters"));
    if (record == nullptr) {
      postError(ERR_SYSTEM, "Error allocating SCN subsystem parameters.");
      return -1;
    }
    // Clears the active groups, recheck marks and scan locks, which scnDefaultGroup does not
    // touch.
    std::memset(static_cast<void*>(record), 0, sizeof(ScnParms));
    for (ScanSignalSettings& settings : record->signals) {
      for (ScanGroup& g : settings.groups) scnDefaultGroup(&g);
    }
    // ScnLock raises unless both the record and the parameter set exist, so both must be in place
    // before recheckAll takes the lock below.
    scnParms = record;
    const int status = RegisterParmSet(&scnParmSet, "SCN");
    if (status != 0) return status;
    const ScnUserInfo defaults = {0};
    const int registered = pyxRegisterUserInfo(scnUserInfoId(), &defaults, sizeof defaults);
    if (registered != 0) return registered;
    const int32_t caught = CatchLongJump([] { recheckAll(); });
    if (caught != 0) return caught;
    // Registered last, so an axis change reaches requestRecheck only once the record and its lock
    // are usable.
    axisHandleChange(recheckNote);
    return 0;
  }
  if (scnParms == nullptr) return 0;  // the root never started: nothing to reset
  return CatchLongJump([] {
    PyxUserInfo* list = MyUserInfoPtr();
    auto* session = list != nullptr
                        ? static_cast<ScnUserInfo*>(pyxLookupUserInfo(list, scnUserInfoId(), 0))
                        : nullptr;
    // Without a session record the groups keep their settings, and only the recheck below runs.
    if (session != nullptr) {
      ScnLock lock;
      resetGroups();
      session->editGroup = 0;
    }
    // resetGroups leaves the recheck marks alone; this pass checks the new active groups and
    // clears the marks of those that pass.
    recheckAll();
  });
}

// ---- the acquisition-method family --------------------------------------------------------------

void PscnRcfg() { scanRefitAll(); }

// Fills one signal's block of a recipe from that signal's active group. The signal number and its
// block index are different things, so each is bounded against its own array before use.
void PscnFillIn(uint16_t signal, AcqRecipe* recipe) {
  if (signal >= SCN_SIGNAL_COUNT) errorRaise(ERR_SYSTEM, "Invalid signal %u.", signal);
  const uint16_t block = AcqSignalIdx(signal);
  if (block >= ACQ_MAX_SIGNALS) errorRaise(ERR_SYSTEM, "Invalid signal block %u.", block);
  ScnLock lock;
  ScanSignalSettings& settings = scnParms->signals[signal];
  const ScanGroup& g = settings.groups[settings.activeGroup];
  // Never built from an unattainable range, whether or not the signal was marked.
  scanCheckGroupAttainable(g);
  // The ranges have just passed, so this second pass is there to clear the mark.
  if (settings.recheck != 0) recheckScanParms(&settings);
  const ScanFillArgs a = fillArgsOf(g);
  acqRaiseIfFailed(scanFillInAcqSignalInfo(&recipe->signals[block], signal, recipe->masgs,
                                           recipe->masos, g.rangeCount, g.startMass, g.endMass,
                                           g.step, g.averages, a.samples, g.thresholds,
                                           a.peakFindingOff, a.filteringOn, a.peakType, a.code));
}

// Sets up without iterating; the recipe lives only for this call. A failing status is raised, so
// what is returned is a status that acqRaiseIfFailed let through.
int32_t PscnSetup() {
  auto recipe = std::make_unique<AcqRecipe>();
  buildSignal0Recipe(recipe.get());
  const int32_t status = acqAcquireSetup(recipe.get(), 1, 1, 1);
  acqRaiseIfFailed(status);
  return status;
}

// Nothing is done per signal; PscnTermAcq and PscnTerm end the acquisition as a whole.
void PscnTermSig(uint16_t) {}

int32_t PscnTermAcq() { return acqAcquireTerm(); }

int32_t PscnTerm() { return acqAcquireTerm(); }

int32_t PscnExec() { return execOneScan(); }

// ---- handlers -----------------------------------------------------------------------------------

int16_t ms_scn_strt(PyxUserInfo*) {
  // A failing scan was reported by the engine interface; the acquisition has been ended.
  execOneScan();
  // A set-up failure never gets this far because execOneScan raises it; only the status of the
  // iterations and the end is dropped.
  return hap_OK;
}

// Without a word the reply is the whole acquisition time, as with SET; INTERSET selects the time
// between sets.
int16_t ms_scn_etim_q(PyxUserInfo* list, uint32_t kind, const char* word, const char** reply) {
  bool interSet = false;
  if (kind != SCPI_VK_DEFAULT) {
    const int index = wordIndex(word, {"SET", "INTERSET"});
    if (index < 0) {
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized estimated time type: \"%s\"",
                 word != nullptr ? word : "");
    }
    interSet = index == 1;
  }
  auto recipe = std::make_unique<AcqRecipe>();
  estimateRecipe(recipe.get());
  const double usec =
      interSet ? EstimatedInterSetTime(recipe.get()) : EstimatedAcqTime(recipe.get());
  // The estimate is in microseconds and the reply in seconds: 2500000 gives "2.500000". The cast
  // to float limits it to about seven significant digits.
  return textReply(list, format("%.6f", static_cast<float>(usec / 1000000.0)), reply);
}

// Replies with one "time x mass" width pair per signal of the recipe, separated by commas; widths
// of 4 and 2 read "4x2".
int16_t ms_scn_mcfw_q(PyxUserInfo* list, const char** reply) {
  auto recipe = std::make_unique<AcqRecipe>();
  estimateRecipe(recipe.get());
  uint16_t timeWidths[ACQ_MAX_SIGNALS] = {};
  uint16_t massWidths[ACQ_MAX_SIGNALS] = {};
  AEFindMaxFullSpeedFilterWidth(recipe.get(), timeWidths, massWidths);
  std::string text;
  for (uint16_t s = 0; s < recipe->nSignals && s < ACQ_MAX_SIGNALS; ++s) {
    char item[32];
    std::snprintf(item, sizeof item, "%s%dx%d", s > 0 ? "," : "", timeWidths[s], massWidths[s]);
    text += item;
  }
  return textReply(list, text, reply);
}

// Any data format is accepted and ignored, and the query says so with a fixed text.
int16_t ms_scn_dfmt(PyxUserInfo*, const char*) { return hap_OK; }
int16_t ms_scn_dfmt_q(PyxUserInfo* list, const char** reply) {
  return textReply(list, "<unsupported>", reply);
}

int16_t ms_scn_grp_act(PyxUserInfo* list, int32_t group) {
  CheckIntRange(group, 0, SCN_GROUP_COUNT - 1, "group number");
  const Edit edit = editOf(list);
  bool changed = false;
  {
    ScnLock lock;
    ScanSignalSettings& settings = scnParms->signals[edit.signal];
    // Selecting the group that is already active leaves this false, so a running acquisition is
    // not rebuilt for nothing.
    changed = settings.activeGroup != group;
    settings.activeGroup = static_cast<uint16_t>(group);
  }
  // The acquisitions of this signal now use another group: whatever group the session edits,
  // it must be checked and a running acquisition rebuilt with it.
  if (changed) requestRecheck(edit.signal);
  return hap_OK;
}
int16_t ms_scn_grp_act_q(PyxUserInfo* list, int16_t* group) {
  const Edit edit = editOf(list);
  ScnLock lock;
  *group = static_cast<int16_t>(scnParms->signals[edit.signal].activeGroup);
  return hap_OK;
}

int16_t ms_scn_grp_edt(PyxUserInfo* list, int32_t group) {
  CheckIntRange(group, 0, SCN_GROUP_COUNT - 1, "group number");
  // The edit group belongs to the session record and not to the shared one, so no "SCN" lock is
  // needed. The active group does not change, so no recheck is either.
  sessionRecord(list)->editGroup = static_cast<uint16_t>(group);
  return hap_OK;
}
int16_t ms_scn_grp_edt_q(PyxUserInfo* list, int16_t* group) {
  *group = static_cast<int16_t>(sessionRecord(list)->editGroup);
  return hap_OK;
}

// Sets all three locks at once. An argument left out does not arrive as a boolean and clears its
// lock: a lone 1 sets lock 0 and releases the other two.
int16_t ms_scn_lock(PyxUserInfo*, uint8_t lock0, uint32_t kind1, uint8_t lock1, uint32_t kind2,
                    uint8_t lock2) {
  ScnLock lock;
  scnParms->scanLocks[0] = lock0 != 0 ? 1 : 0;
  scnParms->scanLocks[1] = kind1 == SCPI_VK_BOOLEAN && lock1 != 0 ? 1 : 0;
  scnParms->scanLocks[2] = kind2 == SCPI_VK_BOOLEAN && lock2 != 0 ? 1 : 0;
  return hap_OK;
}
int16_t ms_scn_lock_q(PyxUserInfo* list, const char** reply) {
  uint8_t l[SCN_LOCK_COUNT] = {};
  {
    ScnLock lock;
    std::memcpy(l, scnParms->scanLocks, sizeof l);
  }
  char text[16];
  // Unset locks at the end are left out: 1,0,0 replies "1", 1,1,0 replies "1,1" and 0,1,1 replies
  // "0,1,1".
  if (l[1] == 0) {
    std::snprintf(text, sizeof text, "%d", l[0]);
  } else if (l[2] != 0) {
    std::snprintf(text, sizeof text, "%d,%d,%d", l[0], l[1], l[2]);
  } else {
    std::snprintf(text, sizeof text, "%d,%d", l[0], l[1]);
  }
  return textReply(list, text, reply);
}

int16_t ms_scn_mass_dct(PyxUserInfo* list, double value) {
  return changeEditGroup(list, -1, [&](ScanGroup& g) { g.dctValue = value; });
}
int16_t ms_scn_mass_dct_q(PyxUserInfo* list, const char** reply) {
  return readEditGroup(list, reply, [](const ScanGroup& g) {
    return format("%.6f", static_cast<float>(g.dctValue));
  });
}

int16_t ms_scn_mass_dir(PyxUserInfo* list, const char* word) {
  const int index = wordIndex(word, {"UP", "DOWN"});
  if (index < 0) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unknown scan mass direction type: '%s'",
               word != nullptr ? word : "");
  }
  return changeEditGroup(list, -1, [&](ScanGroup& g) {
    // Takes the size first and then applies the sign, so repeating a direction changes nothing.
    // From the default count of -2, UP gives 2 and DOWN gives -2, and the step follows from the
    // count.
    const int32_t count = g.stepCount < 0 ? -g.stepCount : g.stepCount;
    g.stepCount = index == 0 ? count : -count;
    g.step = g.stepCount * msConfig.massStep;
  });
}
int16_t ms_scn_mass_dir_q(PyxUserInfo* list, const char** reply) {
  return readEditGroup(list, reply,
                       [](const ScanGroup& g) { return std::string(g.step < 0 ? "down" : "up"); });
}

// Takes the arguments as low and high pairs up to the first non-number or 30 ranges:
// 50,100,200,300 gives 50 to 100 and 200 to 300. All pairs are checked before the group is
// touched, so one bad pair leaves the old ranges whole.
int16_t ms_scn_mass_rang(PyxUserInfo* list, ScpiFop* fop) {
  double lows[SCN_RANGE_COUNT] = {};
  double highs[SCN_RANGE_COUNT] = {};
  uint16_t count = 0;
  for (int i = 0; count < SCN_RANGE_COUNT; i += 2) {
    const ScpiValue* low = cmdParm(fop, i);
    if (low->kind != SCPI_VK_NUMBER) break;
    const ScpiValue* high = cmdParm(fop, i + 1);
    if (high->kind != SCPI_VK_NUMBER) {
      errorRaise(ERR_DATA_OUT_OF_RANGE,
                 "Low mass (%f) specified without corresponding high mass.  Ignored.",
                 cmdFloat64(low));
    }
    checkMassRange(cmdFloat64(low), cmdFloat64(high));
    lows[count] = cmdFloat64(low);
    highs[count] = cmdFloat64(high);
    ++count;
  }
  return changeEditGroup(list, 1, [&](ScanGroup& g) {
    g.rangeCount = count;
    // Only the new entries are overwritten; older ones beyond them stay in the arrays, but readers
    // stop at rangeCount.
    std::memcpy(g.startMass, lows, count * sizeof lows[0]);
    std::memcpy(g.endMass, highs, count * sizeof highs[0]);
  });
}
int16_t ms_scn_mass_rang_q(PyxUserInfo* list, const char** reply) {
  return readEditGroup(list, reply, [](const ScanGroup& g) {
    std::string text;
    for (uint16_t r = 0; r < g.rangeCount && r < SCN_RANGE_COUNT; ++r) {
      if (r > 0) text += ",";
      text += massText(actualMass(g.startMass[r])) + "," + massText(actualMass(g.endMass[r]));
    }
    return text;
  });
}

int16_t ms_scn_mass_step(PyxUserInfo* list, double value) {
  // Written as a negated comparison so that NaN is refused too.
  if (!(value > 0.0)) errorRaise(ERR_DATA_OUT_OF_RANGE, "Mass step must be positive.");
  return changeEditGroup(list, 0, [&](ScanGroup& g) {
    const double step = actualMassStep(value);
    // The host sends only a size; the direction set earlier is kept. With a mass step of 0.05, a
    // step of 0.1 on a group scanning down stores -0.1 and a count of -2.
    g.step = g.step < 0 ? -step : step;
    // Adding 0.5 before the floor rounds to the nearest count, so a quotient of 1.9999 still gives
    // 2.
    const int32_t count = static_cast<int32_t>(std::floor(step / msConfig.massStep + 0.5));
    g.stepCount = g.step < 0 ? -count : count;
  });
}
int16_t ms_scn_mass_step_q(PyxUserInfo* list, const char** reply) {
  // The sign is dropped here because ms_scn_mass_dir_q reports it.
  return readEditGroup(list, reply, [](const ScanGroup& g) { return massText(std::fabs(g.step)); });
}

int16_t ms_scn_navg(PyxUserInfo* list, int32_t averages) {
  // The upper limit is the largest int16_t, the type the query replies with.
  CheckIntRange(averages, 1, 32767, "number of scans");
  return changeEditGroup(list, 0,
                         [&](ScanGroup& g) { g.averages = static_cast<uint16_t>(averages); });
}
int16_t ms_scn_navg_q(PyxUserInfo* list, int16_t* averages) {
  return readEditGroupValue(list, [&](const ScanGroup& g) {
    *averages = static_cast<int16_t>(g.averages);
    return hap_OK;
  });
}

int16_t ms_scn_nsam(PyxUserInfo* list, int32_t samples) {
  CheckIntRange(samples, 1, 128, "number of samples");
  return changeEditGroup(list, -1,
                         [&](ScanGroup& g) { g.samples = static_cast<uint16_t>(samples); });
}
int16_t ms_scn_nsam_q(PyxUserInfo* list, int16_t* samples) {
  // Returns the count as the host set it, also in LOG2 mode, where the scan builder gets the
  // converted one.
  return readEditGroupValue(list, [&](const ScanGroup& g) {
    *samples = static_cast<int16_t>(g.samples);
    return hap_OK;
  });
}

int16_t ms_scn_nsam_mode(PyxUserInfo* list, const char* word) {
  const int index = wordIndex(word, {"NORM", "LOG2"});
  if (index < 0) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized number of samples mode: \"%s\"",
               word != nullptr ? word : "");
  }
  return changeEditGroup(list, -1,
                         [&](ScanGroup& g) { g.samplesMode = static_cast<uint16_t>(index); });
}
int16_t ms_scn_nsam_mode_q(PyxUserInfo* list, const char** reply) {
  return readEditGroup(list, reply, [](const ScanGroup& g) {
    if (g.samplesMode > SCN_NSAM_LOG2) {
      errorRaise(ERR_SYSTEM, "Unknown SCN nsam mode '%d'.", g.samplesMode);
    }
    return std::string(NSAM_WORDS[g.samplesMode]);
  });
}

int16_t ms_scn_thr(PyxUserInfo* list, double first, ScpiFop* fop) {
  // The first threshold arrives as its own argument, so reading from the parameter list goes on at
  // index 1 and stops at the first non-number.
  double values[SCN_RANGE_COUNT] = {first};
  uint16_t count = 1;
  while (count < SCN_RANGE_COUNT && cmdParm(fop, count)->kind == SCPI_VK_NUMBER) {
    values[count] = cmdFloat64(cmdParm(fop, count));
    ++count;
  }
  for (uint16_t i = 0; i < count; ++i) {
    // NaN is refused with the negatives: it is no threshold.
    if (!(values[i] >= 0.0)) errorRaise(ERR_DATA_OUT_OF_RANGE, "Threshold must be non-negative.");
  }
  return changeEditGroup(list, 2, [&](ScanGroup& g) {
    for (uint16_t i = 0; i < SCN_RANGE_COUNT; ++i) {
      // The last value given fills the remaining entries: 500,800 stores 500 for range 0 and 800
      // for ranges 1 to 29, so each range has a threshold however many are defined later.
      g.thresholds[i] = thresholdOf(values[i < count ? i : count - 1]);
    }
  });
}
int16_t ms_scn_thr_q(PyxUserInfo* list, const char** reply) {
  return readEditGroup(list, reply, [](const ScanGroup& g) {
    std::string text;
    // Lists thresholds only for ranges in use; after 500,800 on a group with three ranges the
    // reply is "500,800,800".
    for (uint16_t r = 0; r < g.rangeCount && r < SCN_RANGE_COUNT; ++r) {
      char item[24];
      std::snprintf(item, sizeof item, "%s%ld", r > 0 ? "," : "",
                    static_cast<long>(g.thresholds[r]));
      text += item;
    }
    return text;
  });
}

int16_t ms_scn_type(PyxUserInfo* list, const char* word) {
  const int index = wordIndex(word, {"NORM", "FNORM", "RNORM", "TNORM"});
  if (index < 0)
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized scan type: \"%s\"",
               word != nullptr ? word : "");
  return changeEditGroup(list, 0, [&](ScanGroup& g) { g.scanType = static_cast<uint16_t>(index); });
}
int16_t ms_scn_type_q(PyxUserInfo* list, const char** reply) {
  return readEditGroup(list, reply, [](const ScanGroup& g) {
    // Guards the table lookup below; the raise passes through the lock scope, which releases "SCN"
    // on the way.
    if (g.scanType > SCN_TYPE_TNORM) errorRaise(ERR_SYSTEM, "Unknown SCN type '%d'.", g.scanType);
    return std::string(TYPE_WORDS[g.scanType]);
  });
}

int16_t ms_scn_peak_qual(PyxUserInfo* list, const char* word) {
  const int index = wordIndex(word, {"MAXOF3", "MAXOF5"});
  if (index < 0) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized peak detection type: \"%s\"",
               word != nullptr ? word : "");
  }
  return changeEditGroup(list, 0,
                         [&](ScanGroup& g) { g.peakQualification = static_cast<uint16_t>(index); });
}
int16_t ms_scn_peak_qual_q(PyxUserInfo* list, const char** reply) {
  return readEditGroup(list, reply, [](const ScanGroup& g) {
    if (g.peakQualification > SCN_PEAK_MAXOF5) {
      errorRaise(ERR_SYSTEM, "Unknown SCN peak qualification type '%d'.", g.peakQualification);
    }
    return std::string(QUAL_WORDS[g.peakQualification]);
  });
}

int16_t ms_scn_peak_isoi(PyxUserInfo*, uint8_t on, ScpiFop*) {
  // Turning the mode off is accepted because it is never on; turning it on is refused on every
  // instrument, Quill included.
  if (on != 0) errorRaise(ERR_DATA_OUT_OF_RANGE, "%s", ISOI_REFUSED);
  return hap_OK;
}
int16_t ms_scn_peak_isoi_q(PyxUserInfo* list, const char** reply) {
  char text[64];
  // A fixed reply that keeps the form's seven fields: mode off and six zero values.
  std::snprintf(text, sizeof text, "%d,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f", 0, 0.0, 0.0, 0.0, 0.0, 0.0,
                0.0);
  return textReply(list, text, reply);
}

int16_t ms_scn_peak_prec(PyxUserInfo*) {
  // The raise ends the handler, which is why no value is returned.
  errorRaise(ERR_SYSTEM, "Command obsoleted by the SCN:PEAK:SHAP subsystem.");
}

// The peak-shape forms: kept for the Quill family's hosts, which send them; nothing uses them.
int16_t ms_scn_peak_shap_def(PyxUserInfo*, uint32_t, double) { return refusedUnlessQuill(); }
int16_t ms_scn_peak_shap_def_q(PyxUserInfo* list, const char** reply) {
  return textReply(list, NOT_SUPPORTED, reply);
}
int16_t ms_scn_peak_shap_def_blck(PyxUserInfo*, int32_t, ScpiFop*) { return refusedUnlessQuill(); }
int16_t ms_scn_peak_shap_def_blck_q(PyxUserInfo* list, int32_t, const char** reply) {
  return textReply(list, NOT_SUPPORTED, reply);
}
int16_t ms_scn_peak_shap_def_nblk_q(PyxUserInfo*, int16_t* count) {
  *count = 0;
  return hap_OK;
}
int16_t ms_scn_peak_shap_etim_q(PyxUserInfo* list, const char** reply) {
  // No peak-shape measurement is ever run, so its estimated time is a constant zero in the same
  // six-decimal form as the scan estimate.
  return textReply(list, format("%.6f", 0.0), reply);
}
int16_t ms_scn_peak_shap_intp(PyxUserInfo*, const char*) { return refusedUnlessQuill(); }
int16_t ms_scn_peak_shap_intp_q(PyxUserInfo* list, const char** reply) {
  return textReply(list, NOT_SUPPORTED, reply);
}
int16_t ms_scn_peak_shap_lock(PyxUserInfo*, uint8_t) { return refusedUnlessQuill(); }
// The form's reply is a boolean: no peak-shape lock is ever held.
int16_t ms_scn_peak_shap_lock_q(PyxUserInfo*, uint8_t* locked) {
  *locked = 0;
  return hap_OK;
}
int16_t ms_scn_peak_shap_mass(PyxUserInfo*, ScpiFop*) { return refusedUnlessQuill(); }
int16_t ms_scn_peak_shap_mass_q(PyxUserInfo* list, const char** reply) {
  return textReply(list, NOT_SUPPORTED, reply);
}
int16_t ms_scn_peak_shap_meas(PyxUserInfo*) { return refusedUnlessQuill(); }
int16_t ms_scn_peak_shap_nsam(PyxUserInfo*, ScpiFop*) { return refusedUnlessQuill(); }
int16_t ms_scn_peak_shap_nsam_q(PyxUserInfo* list, const char** reply) {
  return textReply(list, NOT_SUPPORTED, reply);
}
int16_t ms_scn_peak_shap_tsam(PyxUserInfo*, int32_t, uint32_t, const char*) {
  return refusedUnlessQuill();
}
int16_t ms_scn_peak_shap_tsam_q(PyxUserInfo* list, const char** reply) {
  return textReply(list, NOT_SUPPORTED, reply);
}
int16_t ms_scn_peak_shap_wdth(PyxUserInfo*, ScpiFop*) { return refusedUnlessQuill(); }
int16_t ms_scn_peak_shap_wdth_q(PyxUserInfo* list, const char** reply) {
  return textReply(list, NOT_SUPPORTED, reply);
}
int16_t ms_scn_peak_shap_wght(PyxUserInfo*, double) { return refusedUnlessQuill(); }
int16_t ms_scn_peak_shap_wght_q(PyxUserInfo* list, const char** reply) {
  return textReply(list, format("%.6f", 0.0), reply);
}
