// Parser library set-up (PyxInit, PyxTerm), the building and closing of parser instances with
// their background slots, the parser task body, and the client calls that reach a parser
// process through its stream.
#include "firmware/access/pyx_parser.h"

#include <cstring>

#include "firmware/access/instrument_hooks.h"
#include "firmware/access/pyx_scpi_hr.h"
#include "firmware/access/pyx_user_info.h"
#include "firmware/parser/evaluator.h"
#include "firmware/parser/istate.h"
#include "firmware/parser/message_catalogue.h"
#include "firmware/parser/posting_hooks.h"
#include "firmware/parser/pyx_os.h"
#include "firmware/parser/reporter_tees.h"
#include "firmware/parser/resource_locks.h"
#include "firmware/parser/scpi_debugger.h"
#include "firmware/parser/scpi_parser.h"
#include "firmware/parser/scum.h"
#include "firmware/parser/status_reporter.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/services_hooks.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_malloc.h"

// Both tees share one index: an instance that takes slot i has its session reporter's
// vexo_shr_handle at i in this tee and its bkgdHr reporter at i in the string tee. A stop leaves
// both tees open and the next start takes them up again.
HrTee* PyxBkgdRegTeeHRHandle = nullptr;
HrTee* PyxBkgdStrTeeHRHandle = nullptr;
// Number of marked entries in slotFlags. Code that changes a flag must change this count with it.
int32_t PyxBkgdTeesUsed = 0;

namespace {

// The shared objects below belong to the library, not to an instance; instances only register
// pointers to them. PyxTerm closes istate, rlock and mcat and leaves the others.
PyxMemMgr* memmgr = nullptr;
PyxIStateHandle* istate = nullptr;
PyxRLockHandle* rlock = nullptr;
PyxMCatalogHandle* mcat = nullptr;
PyxSCUMHandle* scum = nullptr;
PyxScpiLanguageHandle* language = nullptr;
bool libraryStarted = false;  // see pyxLibraryStarted
// An opening of a parser instance and the library's stop exclude each other: the stop closes the
// shared objects that an opening registers and frees the user information that it copies. Made
// at the first start and kept for good; before it there is nothing to open.
OsSemId libraryLock = nullptr;
// 0 is free, 1 is taken; entry i stands for index i in both background tees.
uint8_t slotFlags[PYX_BKGD_SLOTS];
// Only the pointers are kept, so the tables handed to PyxInit must outlive every later opening of
// an instance.
const SeTable* rememberedSe = nullptr;
const ReporterTable* rememberedShr = nullptr;
const ReporterTable* rememberedBkgd = nullptr;

// Bounds one wait in PyxEndParserProcess, not the whole of it.
constexpr uint32_t END_POLL_USEC = 1000000;
constexpr uint32_t DISCARD_PIECE = 80;

// Time-out 0 selects the instrument's recommended time-out here and does not mean "no waiting".
// Since the stream driver treats anything below 1 ms as no waiting, a caller who wants that passes
// 1 to 999.
uint32_t standardWait(uint32_t timeout) {
  return timeout != 0 ? timeout : InstrumentRecommendedTimeout();
}

// The library lock held for a scope, when there is one.
class LibraryHold {
 public:
  // Before the first PyxInit there is no lock; the null test then leaves held_ false without
  // touching a semaphore, and the caller has to ask held().
  LibraryHold()
      : held_(libraryLock != nullptr && osSemTake(libraryLock, OS_WAIT_FOREVER) == OS_OK) {}
  ~LibraryHold() {
    if (held_) osSemGive(libraryLock);
  }
  // A copy would give the semaphore a second time at its own end of scope.
  LibraryHold(const LibraryHold&) = delete;
  LibraryHold& operator=(const LibraryHold&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

// Posts the text and hands the code back, so a failing step can report and return in one
// statement. The text goes through "%s", so a percent sign in it is not read as a format.
int fail(int code, const char* text) {
  postError(ERR_SYSTEM, "%s", text);
  return code;
}

// Marks the lowest free slot and returns its index, or -1 when all PYX_BKGD_SLOTS are taken. The
// caller must register reporters at that index or give the slot back.
int32_t takeBkgdSlot() {
  for (int32_t i = 0; i < PYX_BKGD_SLOTS; ++i) {
    bool taken = false;
    CatchLongJump([&] {
      // With interrupts off, the test, the mark and the count are one step as seen from other
      // tasks.
      const int key = disableAllIntrpts();
      if (slotFlags[i] == 0) {
        slotFlags[i] = 1;
        ++PyxBkgdTeesUsed;
        taken = true;
      }
      newIntrptLevel(key);
    });
    if (taken) return i;
  }
  return -1;
}

// Gives back index i of one tee. A failed unregistering is only posted; the pointer and the flag
// are cleared all the same, so the slot does not stay taken.
void releaseSlotAt(HrTee* tee, int32_t i) {
  if (tee->regHapRep(tee, i, nullptr) != 0) {
    postError(ERR_SYSTEM, "Error freeing HR: error unregistring BG HR handle.");
  }
  auto* object = reinterpret_cast<HrTeeObject*>(tee);
  // pyxFreeBkgdTeeIdx searches this array by pointer, so a reporter left here would be found again
  // after it has been closed.
  if (object->slots != nullptr) object->slots[i] = nullptr;
  // An instance's two reporters sit at the same index and each is released through here. The test
  // keeps a release that finds the slot already free from lowering the count again.
  if (slotFlags[i] != 0) {
    slotFlags[i] = 0;
    --PyxBkgdTeesUsed;
  }
}

// Frees the background slot that holds the reporter, in whichever tee it is.
void pyxFreeBkgdTeeIdx(HrReporter* reporter) {
  if (reporter == nullptr) return;
  // The search compares pointers, so the caller must pass exactly what was registered. A reporter
  // in neither tee, as with an instance opened with a negative stream argument, changes nothing.
  for (HrTee* tee : {PyxBkgdRegTeeHRHandle, PyxBkgdStrTeeHRHandle}) {
    if (tee == nullptr) continue;
    auto* object = reinterpret_cast<HrTeeObject*>(tee);
    for (int32_t i = 0; i < object->count && object->slots != nullptr; ++i) {
      if (object->slots[i] == reporter) releaseSlotAt(tee, i);
    }
  }
}

// First link of the way from a parser to its parts: the evaluator is registered with the parser as
// "semeval", and the reporters and user information are registered with the evaluator.
SeHandle* evaluatorOf(ScpiHandle* scpi) {
  return scpi != nullptr ? static_cast<SeHandle*>(scpi->getHandle(scpi, "semeval")) : nullptr;
}

// A missing evaluator, a failed lookup and a handle registered as null all come back as null, so
// callers need one test only.
void* seHandle(SeHandle* se, const char* name) {
  void* handle = nullptr;
  if (se == nullptr || se->getHandle(se, name, &handle) != hap_OK) return nullptr;
  return handle;
}

// Closes an instance: its stream, its reporters (giving back their background slots), its
// evaluator and the parser.
void pyxTermParserInstance(ScpiHandle* scpi) {
  if (scpi == nullptr) return;
  ScpiStream* debug = scpi->scpiDebug;
  // The debug stream was opened on top of the message-queue stream, so it is closed while that one
  // still exists.
  if (debug != nullptr) debug->debugger->close(debug);
  SeHandle* se = evaluatorOf(scpi);
  if (se == nullptr) {
    postError(ERR_SYSTEM, "Error getting semeval handle closing parser instance.");
  } else {
    auto* bkgd = static_cast<HrReporter*>(seHandle(se, "bkgdHr"));
    if (bkgd == nullptr) {
      postError(ERR_SYSTEM, "Error getting bkgdHr handle closing parser instance.");
    } else {
      // The slot goes back before the reporter is closed; in the other order the tee would still
      // point at a closed reporter.
      pyxFreeBkgdTeeIdx(bkgd);
      bkgd->close(bkgd);
    }
    auto* hr = static_cast<HrReporter*>(seHandle(se, "scpiHr"));
    if (hr == nullptr) {
      postError(ERR_SYSTEM, "Error getting scpiHr handle closing parser instance.");
    } else {
      // The register tee holds vexo_shr_handle(hr), not hr itself, so the search needs the same
      // conversion.
      pyxFreeBkgdTeeIdx(vexo_shr_handle(hr));
      // The stream is reachable only through the reporter here, so it is fetched and closed before
      // the reporter is.
      auto* stream = static_cast<ScpiStream*>(hr->getHandle(hr, "stream"));
      if (stream != nullptr) stream->ops->close(stream);
      hr->close(hr);
    }
    se->close(se);
  }
  scpi->close(scpi);
}

// What a build has opened so far; released as a whole when the build fails.
struct InstanceBuild {
  SeHandle* se = nullptr;
  ScpiHandle* scpi = nullptr;
  HrReporter* hr = nullptr;
  HrReporter* bkgd = nullptr;
  MqStream* stream = nullptr;
  ScpiStream* debug = nullptr;
  PyxUserInfo* userInfo = nullptr;

  // Works after a failure at any step, as fields not yet filled are null and skipped. Slots are
  // given back first, while the reporters in them still exist, and the debug stream closes before
  // the stream under it. There is no destructor on purpose of ownership: after a successful build
  // nothing is released and the parser handle is the way to all the parts.
  void release() {
    if (hr != nullptr) pyxFreeBkgdTeeIdx(vexo_shr_handle(hr));
    if (bkgd != nullptr) pyxFreeBkgdTeeIdx(bkgd);
    if (userInfo != nullptr) pyxUserInfoFree(userInfo);
    if (debug != nullptr) debug->debugger->close(debug);
    if (stream != nullptr) mq_close(&stream->base);
    if (bkgd != nullptr) bkgd->close(bkgd);
    if (hr != nullptr) hr->close(hr);
    if (se != nullptr) se->close(se);
    if (scpi != nullptr) scpi->close(scpi);
  }
};

// Body of the parser task. CreateProcessWithParms passes plain integers, so the parser handle
// arrives as an intptr_t and is cast back.
void pyxParseEngine(intptr_t streamArg, intptr_t parser, intptr_t, intptr_t, intptr_t) {
  ProcessExtraInfo* info = MyProcessExtraInfo();
  auto* scpi = reinterpret_cast<ScpiHandle*>(parser);
  // The stream argument and the parser are noted in the task's own record before parsing starts,
  // so they are already there for whatever runs during the parse.
  if (info != nullptr) {
    info->streamArg = static_cast<int32_t>(streamArg);
    info->parser = scpi;
  }
  int32_t result = 0;
  // Stays in the parser for the whole session; the status tells whether the parse ended in order,
  // and the result value is not used.
  const int16_t status = scpi->callParse(scpi, &result);
  if (status != hap_OK) postError(ERR_SYSTEM, "Error returned by SCPI parser.");
  TermProcessInfo(0);
}

// Gives PyxFreeParserStructures the untyped signature of the freeParser services hook, so the
// services can free a parser without knowing its type.
int parserFreeHook(void* parser) { return PyxFreeParserStructures(static_cast<ScpiHandle*>(parser)); }

// The text is passed as an argument to "%s", so percent signs in it are printed and not
// interpreted.
int bkgdWriteHook(int16_t stdHap, int16_t altHap, const char* text) {
  return statusBkgdWriteString(stdHap, altHap, "%s", text);
}

}  // namespace

MqStream* pyxParserStream(ScpiHandle* parser) {
  HrReporter* hr = pyxParserSessionReporter(parser);
  // The reporter holds the stream as a ScpiStream pointer to MqStream::base. The cast to MqStream
  // is valid only because base is the first member. The result is null when any link from parser
  // to stream is missing, which the client calls below turn into an error value.
  return hr != nullptr ? static_cast<MqStream*>(hr->getHandle(hr, "stream")) : nullptr;
}

SeHandle* pyxParserEvaluator(ScpiHandle* parser) { return evaluatorOf(parser); }

// Returns the session reporter itself, not the vexo_shr_handle that stands in the register tee.
HrReporter* pyxParserSessionReporter(ScpiHandle* parser) {
  return static_cast<HrReporter*>(seHandle(evaluatorOf(parser), "scpiHr"));
}

int PyxInit(uint8_t powerOn, const IsvTable* istateTable, const RlLockTable* rlockTable,
            const CatalogueTable* mcatTable, const void* scumTable, const SeTable* seTable,
            const ReporterTable* shrTable, const ReporterTable* bkgdTable,
            const ScpiLang* instTree, const ScpiLang* ieeeTree) {
  initPyxScpiHr(powerOn);
  // Without power-on only the reporter layer above is initialised; the shared objects, hooks and
  // instances stay as they are.
  if (!powerOn) return 0;
  // Stays false until the last step has succeeded, so after a failed start an opening returns
  // PYX_LIBRARY_STOPPED.
  libraryStarted = false;
  if (libraryLock == nullptr) libraryLock = osSemMCreate(OS_SEM_Q_PRIORITY | OS_SEM_INVERSION_SAFE);
  if (libraryLock == nullptr) return fail(-1, "Error creating the parser library lock.");
  if (pyxUserInfoMasterCreate() != 0) return fail(-1, "Error allocating base Pyx userInfo record.");
  auto* pbuf = static_cast<PBufRecord*>(tqMalloc(sizeof(PBufRecord), "Pyx User Info PBUF"));
  if (pbuf == nullptr) return fail(-1, "Error allocating PBUF.");
  pbuf->resource = RegisterResource("PBUF", 1, 1);
  if (pbuf->resource == nullptr) {
    tqFree(pbuf);
    return fail(-2, "Error creating PBUF resource.");
  }
  pbuf->area = pbuf->openStart = pbuf->writePos = pbuf->sent = pbuf->text;
  pyxRegisterUserInfo(PYX_UI_PBUF, pbuf, sizeof(PBufRecord));
  tqFree(pbuf);  // the master list holds its own copy, with the template's resource
  // Host address 0 stands for a local client.
  const uint32_t host = 0;
  pyxRegisterUserInfo(PYX_UI_HOST, &host, sizeof host);

  // What a stop leaves (memory manager, converter, language, tees) is taken up again.
  if (memmgr == nullptr) memmgr = os_memMgrOpen(nullptr);
  if (memmgr == nullptr) return fail(-1, "os_memMgrOpen failed.");
  // istate, rlock and mcat are opened anew at each power-on start, since PyxTerm closes them.
  istate = is_open(memmgr, istateTable);
  // The codes do not name a step uniquely: -1, -2 and -9 are each used for more than one failure.
  // The posted text tells them apart.
  if (istate == nullptr) return fail(-2, "isv_open failed.");
  rlock = rl_open(memmgr, rlockTable);
  if (rlock == nullptr) return fail(-3, "rl_open failed.");
  mcat = mcat_open(memmgr, mcatTable);
  if (mcat == nullptr) return fail(-4, "mcat_open() failed.");
  if (istate->registerHandle(istate, "ramHandle", memmgr) != hap_OK) {
    return fail(-5, "Isvector coundn't register ramHandle.");
  }
  if (istate->start(istate) != hap_OK) return fail(-6, "IStateHandle->start failed.");
  if (istate->init(istate, nullptr, 0) != hap_OK) return fail(-7, "IState->init(NULL) failed.");
  if (scum == nullptr) scum = scum_open(memmgr, scumTable);
  if (scum == nullptr) return fail(-8, "scum_open() failed.");
  // scum may be left from an earlier start while istate is new, so the registration is repeated at
  // every start to replace the closed handle.
  if (scum->registerHandle(scum, "istate", istate) != hap_OK) {
    return fail(-9, "Error registering handle PyxIStateHandle (istate) with PyxSCUMHandle");
  }
  if (language == nullptr) language = scpi_languageOpen(memmgr, instTree, ieeeTree, nullptr);
  if (PyxBkgdRegTeeHRHandle == nullptr) PyxBkgdRegTeeHRHandle = hr_openTee(memmgr, PYX_BKGD_SLOTS);
  if (PyxBkgdStrTeeHRHandle == nullptr) PyxBkgdStrTeeHRHandle = hr_openTee(memmgr, PYX_BKGD_SLOTS);
  if (PyxBkgdRegTeeHRHandle == nullptr || PyxBkgdStrTeeHRHandle == nullptr) {
    return fail(-9, "hr_openTee() failed.");
  }
  // From here every slot counts as free, while tees kept from an earlier start are not emptied.
  // Instances opened before the stop must therefore be closed by now.
  std::memset(slotFlags, 0, sizeof slotFlags);
  PyxBkgdTeesUsed = 0;
  rememberedSe = seTable;
  rememberedShr = shrTable;
  rememberedBkgd = bkgdTable;

  // The library files a task's posted errors with its own instance and signals background
  // happenings through the register tee; background error texts go through the session layer,
  // which keeps the homeless entries while no session exists.
  PyxInstallPostingHooks(PyxBkgdRegTeeHRHandle, nullptr);
  ServicesHooks hooks;
  hooks.freeParser = parserFreeHook;
  hooks.statusBkgdWriteString = bkgdWriteHook;
  ServicesHooksInstall(hooks);
  InstrumentHooksInstall();
  // Set last, because openings test it and rely on the shared objects, the remembered tables and
  // the tees.
  libraryStarted = true;
  return 0;
}

bool pyxLibraryStarted() { return libraryStarted; }

int PyxTerm() {
  LibraryHold hold;  // an opening under way ends first
  // Cleared under the lock: an opening that was waiting for it then sees false and returns before
  // it copies the freed user information or registers a closed object.
  libraryStarted = false;
  pyxUserInfoMasterFree();
  // Open instances hold plain pointers to these three objects, so they must not run on after a
  // stop.
  if (rlock != nullptr) rlock->close(rlock);
  if (istate != nullptr) istate->is_close(istate);
  if (mcat != nullptr) mcat->close(mcat);
  rlock = nullptr;
  istate = nullptr;
  mcat = nullptr;
  return 0;
}

// Builds one instance under the library lock: opens the parts, registers them with each other,
// puts the stream below the parser and, for a non-negative stream argument, joins the background
// tees. On failure all that was opened is released, *parser stays null and the code names the
// failed step.
int PyxCreateParserInstanceSub(ScpiHandle** parser, int32_t streamArg, uint32_t clientAddress) {
  *parser = nullptr;
  LibraryHold hold;
  if (!hold.held() || !libraryStarted) return PYX_LIBRARY_STOPPED;
  InstanceBuild b;
  auto failed = [&](int code, const char* text) {
    postError(ERR_SYSTEM, "%s", text);
    b.release();
    return code;
  };
  // The results are not tested here; a null part makes its first registration below fail, which
  // ends the build with that step's code.
  b.se = se_open(memmgr, rememberedSe);
  b.scpi = scpi_open(memmgr, PYX_WORK_AREA);
  b.hr = vexo_shr_open(memmgr, rememberedShr);
  b.bkgd = shr_open(memmgr, rememberedBkgd);
  SeHandle* se = b.se;
  ScpiHandle* scpi = b.scpi;
  HrReporter* hr = b.hr;
  auto seReg = [&](const char* name, void* handle) {
    return se != nullptr && se->registerHandle(se, name, handle) == hap_OK;
  };
  auto scpiReg = [&](const char* name, void* handle) {
    return scpi != nullptr && scpi->registerHandle(scpi, name, handle) == hap_OK;
  };
  if (!seReg("istate", istate)) {
    return failed(-1, "Error registering handle PyxIStateHandle (istate) with semevalHandle");
  }
  if (!seReg("rlock", rlock)) {
    return failed(-2, "Error registering handle PyxRLockHandle (rlock) with semevalHandle");
  }
  if (hr == nullptr || !seReg("hapreporter", hr)) {
    return failed(-3, "Error registering handle hrScpiHandle (hapreporter) with semevalHandle");
  }
  // The same reporter is registered under two names. "scpiHr" is the one that
  // pyxParserSessionReporter and the closing code look up.
  if (!seReg("scpiHr", hr)) {
    return failed(-4, "Error registering handle hrScpiHandle (scpiHr) with semevalHandle");
  }
  if (b.bkgd == nullptr || !seReg("bkgdHr", b.bkgd)) {
    return failed(-5, "Error registering handle hrScpiHandleBkgd (bkgdHr) with semevalHandle");
  }
  if (scpi == nullptr || !seReg("scpi", scpi)) {
    return failed(-6, "Error registering handle scpiHandle (scpi) with semevalHandle");
  }
  if (!seReg("mcat", mcat)) {
    return failed(-7, "Error registering handle PyxMCatalogHandle (mcat) with semevalHandle");
  }
  if (!seReg("se", se)) {
    return failed(-8, "Error registering handle semevalHandle (se) with semevalHandle");
  }
  // The instance's own user information. PyxFreeParserStructures frees it, while
  // pyxTermParserInstance does not, so a caller of the latter must have dealt with it.
  b.userInfo = pyxUserInfoInstance(clientAddress);
  if (b.userInfo == nullptr || !seReg("userInfo", b.userInfo)) {
    return failed(-9,
                  "Error registering handle pyxUserInfoInstance(hostAddr) (userInfo) with "
                  "semevalHandle");
  }
  // The link back that evaluatorOf follows; without it neither the stream nor the reporters can be
  // found from the parser handle.
  if (!scpiReg("semeval", se)) {
    return failed(-10, "Error registering handle semevalHandle (semeval) with scpiHandle");
  }
  if (!scpiReg("hapreporter", hr)) {
    return failed(-11, "Error registering handle hrScpiHandle (hapreporter) with scpiHandle");
  }
  if (!scpiReg("scpiHapreporter", hr)) {
    return failed(-12, "Error registering handle hrScpiHandle (scpiHapreporter) with scpiHandle");
  }
  if (!scpiReg("scum", scum)) {
    return failed(-13, "Error registering handle PyxSCUMHandle (scum) with scpiHandle");
  }
  if (!scpiReg("languageHandle", language)) {
    return failed(-14,
                  "Error registering handle PyxScpiLanguageHandle (languageHandle) with "
                  "scpiHandle");
  }
  b.stream = mq_open(memmgr, streamArg);
  if (b.stream == nullptr) return failed(-20, "error opening strdrv");
  ScpiStream* stream = &b.stream->base;
  // The parser reads and writes through this debug stream, registered below as both inStream and
  // outStream, whereas clients work on the message-queue stream directly.
  b.debug = sdbg_open(memmgr, stream, SDBG_SEPARATE_STREAM, 0, 0);
  if (b.debug == nullptr) return failed(-21, "error opening sdbg handle");
  b.debug->debugger->registerHandle(b.debug, "hapreporter", hr);
  if (!scpiReg("scpiDebug", b.debug)) {
    return failed(-22, "Error registering handle sdbgHandle (scpiDebug) with scpiHandle");
  }
  if (!scpiReg("inStream", b.debug)) {
    return failed(-23, "Error registering handle sdbgHandle (inStream) with scpiHandle");
  }
  if (!scpiReg("outStream", b.debug)) {
    return failed(-24, "Error registering handle sdbgHandle (outStream) with scpiHandle");
  }
  // This must be the message-queue stream and not the debug stream, because pyxParserStream casts
  // the handle to MqStream.
  if (hr->registerHandle(hr, "stream", stream) != hap_OK) {
    return failed(-25, "Error registering handle scpiStream (stream) with hrScpiHandle");
  }
  if (hr->registerHandle(hr, "mcat", mcat) != hap_OK) {
    return failed(-26, "Error registering handle PyxMCatalogHandle (mcat) with hrScpiHandle");
  }
  if (streamArg >= 0) {
    const int32_t index = takeBkgdSlot();
    if (index < 0) return failed(-31, "Error registering HR: out of background HR indexes.");
    if (PyxBkgdRegTeeHRHandle->regHapRep(PyxBkgdRegTeeHRHandle, index, vexo_shr_handle(hr)) !=
        0) {
      // The reporter did not get into the tee, so release() could not find the slot by searching;
      // the mark and the count are undone by hand.
      slotFlags[index] = 0;
      --PyxBkgdTeesUsed;
      return failed(-32, "Error registering HR: error registring BG HR handle.");
    }
    if (PyxBkgdStrTeeHRHandle->regHapRep(PyxBkgdStrTeeHRHandle, index, b.bkgd) != 0) {
      // Nothing to undo by hand here: the session reporter is already in the register tee, so
      // release() finds it there and frees the index.
      return failed(-33, "Error registering HR: error registring BG HR handle.");
    }
    vexo_shr_flushBkgdErrors(hr);
  }
  b.debug->debugger->switchOnOff(b.debug, SDBG_ON);  // it records already; the state stays
  *parser = scpi;
  return 0;
}

// Opens an instance for a local client (address 0) without starting a task; the caller's own task
// does the parsing, through PyxParse or PyxEndParser.
int PyxCreateParserInstance(ScpiHandle** parser) {
  return PyxCreateParserInstanceSub(parser, PYX_STREAM_IN_TASK, 0);
}

int PyxFreeParserStructures(ScpiHandle* parser) {
  if (parser == nullptr) return 0;
  SeHandle* se = evaluatorOf(parser);
  auto* list = static_cast<PyxUserInfo*>(seHandle(se, "userInfo"));
  // Replies never read may point into the response buffer (freed with the user information) and
  // into the MS data buffer, which frees their space only when told.
  mq_discard_output(pyxParserStream(parser));
  // The list is freed before the instance is closed, because the evaluator that holds its handle
  // goes with the instance. Registering null afterwards keeps later lookups from returning the
  // freed list.
  if (list != nullptr) {
    pyxUserInfoFree(list);
    if (se->registerHandle(se, "userInfo", nullptr) != hap_OK) {
      postError(ERR_SYSTEM, "Error registering handle NULL (userInfo) with se");
      return -1;
    }
  }
  pyxTermParserInstance(parser);
  return 0;
}

// Returns -1 when the instance could not be built, whatever the step, -2 when the task could not
// be created, and otherwise the status of the parser's first answer. *parser is set only on 0.
int PyxCreateParserProcess(int32_t streamArg, const char* name, int priority,
                           uint32_t clientAddress, ScpiHandle** parser) {
  ScpiHandle* scpi = nullptr;
  *parser = nullptr;
  if (PyxCreateParserInstanceSub(&scpi, streamArg, clientAddress) != 0) return -1;
  const OsTaskId task =
      CreateProcessWithParms(pyxParseEngine, name, -1, priority, streamArg,
                             reinterpret_cast<intptr_t>(scpi), 0, 0, 0, 1);
  if (task == 0) {
    // No task has taken over the instance, so it is freed here.
    PyxFreeParserStructures(scpi);
    return -2;
  }
  // The id itself is not needed; the answer shows that the new task is running and reading its
  // stream before the caller gets the parser.
  OsTaskId reported = 0;
  const int status = mq_getParserInfo(pyxParserStream(scpi), &reported);
  if (status != 0) return status;
  *parser = scpi;
  return 0;
}

int PyxEndParserProcess(ScpiHandle* parser) {
  if (parser == nullptr) return 0;
  MqStream* m = pyxParserStream(parser);
  if (m == nullptr) return -1;
  // Nobody will read what the session still has to say: an unread reply would be taken for the
  // task id's answer, and its indirect blocks would hold their space for good.
  mq_discard_output(m);
  OsTaskId task = 0;
  int status = mq_getParserInfo(m, &task);
  if (status != 0) return status;
  // The task id had to be asked for before this. Once the end of input is sent, the parser task
  // may finish and free the stream, so from here on only task may be used.
  status = mq_send_eof(m, InstrumentRecommendedTimeout());
  if (status != 0) return status;
  // The kernel wakes this wait as the parser task ends; each wait is bounded by the poll.
  while (osTaskIdVerify(task)) osTaskWaitEnd(task, YieldCPUTicks(END_POLL_USEC));
  return 0;
}

// Sends the end without waiting and returns the parser's task id, so that the caller can watch for
// its end. 0 means there is no stream or the end could not be sent. After success the parser
// handle must not be used again.
OsTaskId PyxEndParserProcessNoWait(ScpiHandle* parser) {
  MqStream* m = pyxParserStream(parser);
  if (m == nullptr) return 0;
  const OsTaskId task = m->parserTask;  // read first: the stream may go once the EOF is sent
  return mq_end_input(m) == 0 ? task : 0;
}

// For an instance without a task of its own: queues the end of input, then parses in the calling
// task until that end is reached. The instance is freed in either case, and the status is that of
// the send.
int PyxEndParser(ScpiHandle* parser) {
  MqStream* m = pyxParserStream(parser);
  if (m == nullptr) return -1;
  int status = mq_send_eof(m, InstrumentRecommendedTimeout());
  // Without the queued end the parser would wait for input that this task, now inside the parser,
  // could not send.
  if (status == 0) {
    int32_t result = 0;
    parser->callParse(parser, &result);
  }
  PyxFreeParserStructures(parser);
  return status;
}

// Returns 0 whatever the send gives, and also when there is no stream, so the result does not show
// whether the reset was delivered.
int PyxResetParserProcess(ScpiHandle* parser, int32_t streamArg, uint32_t clientAddress) {
  MqStream* m = pyxParserStream(parser);
  if (m != nullptr) mq_send_reset(m, streamArg, clientAddress, InstrumentRecommendedTimeout());
  return 0;
}

int PyxSendDCASToParser(ScpiHandle* parser) {
  MqStream* m = pyxParserStream(parser);
  return m != nullptr ? mq_send_dcas(m, InstrumentRecommendedTimeout()) : -1;
}

// Queues the bytes as they are: no newline is added and the command's completion is not awaited,
// unlike in PyxSendCmdToParser.
int PyxSendToParser(ScpiHandle* parser, const void* data, uint32_t length, uint32_t timeout) {
  MqStream* m = pyxParserStream(parser);
  return m != nullptr ? mq_send(m, data, length, standardWait(timeout)) : -1;
}

int PyxWaitForParser(ScpiHandle* parser, uint32_t timeout) {
  MqStream* m = pyxParserStream(parser);
  return m != nullptr ? mq_wait(m, standardWait(timeout)) : -1;
}

int PyxSendCmdToParser(ScpiHandle* parser, const char* text, int32_t length, uint32_t,
                       uint32_t timeout) {
  MqStream* m = pyxParserStream(parser);
  if (m == nullptr) return -1;
  // Each step below gets this time-out in full, so with three steps the call can last up to three
  // times as long.
  const uint32_t wait = standardWait(timeout);
  // A negative length means that the text ends with a NUL and is measured here.
  const auto n = static_cast<uint32_t>(length < 0 ? std::strlen(text) : length);
  int status = mq_send(m, text, n, wait);
  // A command needs its newline to be complete. "*CLS" gives n = 4 and text[3] is 'S', so "\n"
  // follows; "*CLS\n" gives n = 5 and text[4] is the newline, so nothing is added. Testing n == 0
  // first keeps n - 1 from wrapping around for an empty text.
  if (status == 0 && (n == 0 || text[n - 1] != '\n')) status = mq_send(m, "\n", 1, wait);
  if (status == 0) status = mq_wait(m, wait);
  return status;
}

int PyxGetFromParser(ScpiHandle* parser, void* buffer, uint32_t* size, uint32_t timeout,
                     uint8_t terminator, uint8_t* endFlag) {
  MqStream* m = pyxParserStream(parser);
  return m != nullptr ? mq_get(m, buffer, size, standardWait(timeout), terminator, endFlag) : -1;
}

// Sends a query and stores the start of its response in reply. On entry *size is the room in
// reply, on return the length without the NUL. With a null reply or no room the whole response is
// read and dropped.
int PyxSendQueryToParser(ScpiHandle* parser, const char* text, int32_t length, char* reply,
                         uint32_t* size, uint32_t timeout) {
  const uint32_t wait = standardWait(timeout);
  int status = PyxSendCmdToParser(parser, text, length, 0, wait);
  if (status != 0) return status;
  uint8_t end = 0;
  if (reply != nullptr && size != nullptr && *size > 0) {
    status = PyxGetFromParser(parser, reply, size, wait, 0, &end);
    if (status != 0) return status;
    // The last byte received gives way to the NUL. "12.50\n" comes in as 6 bytes and leaves
    // "12.50" with *size 5. When a longer response fills the buffer, that byte is one of its data
    // bytes: room for 4 leaves "12." with *size 3.
    if (*size > 0) reply[--*size] = '\0';
  }
  // Reads the response to its end even when reply is full; bytes left in the queue would be taken
  // for the next query's answer. A rest of 200 bytes needs at least three reads of up to 80.
  while (!end) {
    char discard[DISCARD_PIECE];
    uint32_t n = sizeof discard;
    status = PyxGetFromParser(parser, discard, &n, wait, 0, &end);
    if (status != 0) return status;
  }
  return 0;
}

// Without a stream the result is 0, the same as for a status byte with no bit set.
uint8_t PyxGetStatusByte(ScpiHandle* parser) {
  MqStream* m = pyxParserStream(parser);
  return m != nullptr ? m->base.ops->spollRead(&m->base) : 0;
}

uint8_t PyxSRQIsSet(ScpiHandle* parser) {
  MqStream* m = pyxParserStream(parser);
  return m != nullptr ? mq_srq_is_set(m) : 0;
}

int PyxSetupCallBack(ScpiHandle* parser, MqSrqHook hook, uint32_t a, uint32_t b, uint32_t c,
                     uint32_t d) {
  MqStream* m = pyxParserStream(parser);
  return m != nullptr ? mq_setupCallBack(m, hook, a, b, c, d) : -1;
}

// Takes pointer-wide arguments, so a hook can be given addresses; those of PyxSetupCallBack are 32
// bits wide.
int PyxSetupSRQHook(ScpiHandle* parser, MqSrqHook hook, uintptr_t a, uintptr_t b, uintptr_t c) {
  MqStream* m = pyxParserStream(parser);
  return m != nullptr ? mq_setupSRQEventHook(m, hook, a, b, c) : -1;
}

// Parses one text in the calling task. Text, newline and end of input are all queued before
// callParse, as nothing reads the queue until then; together they must fit into its 16 messages of
// 256 bytes, or a send fails after its time-out. The instance stays open for further use, unlike
// after PyxEndParser.
int PyxParse(ScpiHandle* parser, const char* text, int32_t length) {
  MqStream* m = pyxParserStream(parser);
  if (m == nullptr) return -1;
  const uint32_t wait = InstrumentRecommendedTimeout();
  const auto n = static_cast<uint32_t>(length < 0 ? std::strlen(text) : length);
  int status = mq_send(m, text, n, wait);
  if (status == 0 && (n == 0 || text[n - 1] != '\n')) status = mq_send(m, "\n", 1, wait);
  if (status == 0) status = mq_send_eof(m, wait);
  if (status != 0) return status;
  int32_t result = 0;
  if (parser->callParse(parser, &result) != hap_OK) {
    postError(ERR_SYSTEM, "Error returned by parser.");
    return -1;
  }
  return 0;
}
