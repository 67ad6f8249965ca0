// Session status reporter wrapper, the background write path to every session and the list of
// homeless background errors.
#include "firmware/access/pyx_scpi_hr.h"

#include <cstdio>

#include "firmware/access/pyx_parser.h"
#include "firmware/parser/status_reporter.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"

namespace {

// Gives each session a reporter with the inner one's operations but two routes for writes. A
// foreground write goes to the session's inner reporter; a background one goes to the string tee
// and then, reduced to an error class, to the register tee. Background texts that find no session
// are kept in a list guarded by hbe, and vexo_shr_flushBkgdErrors later writes them through the
// same tees. A power-on call of initPyxScpiHr must come first, because without hbe nothing is kept
// or flushed.
constexpr uint32_t HBE_WAIT_USEC = 1000000;

// Entries 0 to homelessCount - 1 are valid, oldest first.
HomelessBkgdError homeless[HOMELESS_BKGD_MAX];
int homelessCount = 0;
OsSemId hbe = nullptr;

// The cast works because ops is the first member of VexoShr, so r must come from vexo_shr_open and
// not be a bare inner reporter.
HrReporter* inner(HrReporter* r) { return reinterpret_cast<VexoShr*>(r)->inner; }
HrReporter* strTee() { return reinterpret_cast<HrReporter*>(PyxBkgdStrTeeHRHandle); }
HrReporter* regTee() { return reinterpret_cast<HrReporter*>(PyxBkgdRegTeeHRHandle); }
// While PyxBkgdTeesUsed is not 0, one missing tee does not count as no session: the write goes
// ahead and fails instead of being kept.
bool noSessions() {
  return (PyxBkgdStrTeeHRHandle == nullptr && PyxBkgdRegTeeHRHandle == nullptr) ||
         PyxBkgdTeesUsed == 0;
}
int failed(int status) { return status != 0 ? 1 : 0; }

// The error is dropped when hbe is missing or cannot be locked in time. Once the list is full, new
// errors are dropped and the oldest stay.
void logHomelessBkgdError(int16_t code, const char* format, va_list args) {
  if (hbe == nullptr || LockResource(hbe, 1, HBE_WAIT_USEC) != 0) return;
  // A long jump is caught here so that hbe is still released below.
  CatchLongJump([&] {
    if (homelessCount < HOMELESS_BKGD_MAX) {
      HomelessBkgdError& e = homeless[homelessCount];
      e.code = code;
      std::vsnprintf(e.text, sizeof e.text, format, args);
      // Counted only after the entry is filled, so a jump out of the formatting leaves no
      // half-made entry.
      ++homelessCount;
    }
  });
  UnlockResource(hbe);
}

// The class of a background write goes to every session's alternate event register.
int writeAltClass(HrReporter* r, int16_t hap) {
  HrReporter* tee = regTee();
  if (tee == nullptr) return 1;
  // convertHap supplies the number that bkgdHap sorts into a class; the register tee gets that
  // class and no text.
  return failed(tee->write(tee, bkgdHap(inner(r)->convertHap(inner(r), hap))));
}

int w_write(HrReporter* r, int16_t hap) {
  if (InForeground()) return failed(inner(r)->write(inner(r), hap));
  HrReporter* tee = strTee();
  // The string tee goes first, and its failure ends the write before the register tee is touched.
  if (tee == nullptr || tee->write(tee, hap) != 0) return 1;
  return writeAltClass(r, hap);
}

int w_vWriteString(HrReporter* r, int16_t hap, const char* format, va_list args) {
  if (InForeground()) return failed(inner(r)->vWriteString(inner(r), hap, format, args));
  // Tested before the tees are used, so a text with no session to go to is kept and reported as
  // success.
  if (noSessions()) {
    logHomelessBkgdError(hap, format, args);
    return 0;
  }
  HrReporter* tee = strTee();
  if (tee == nullptr || tee->vWriteString(tee, hap, format, args) != 0) return 1;
  return writeAltClass(r, hap);
}

int w_writeString(HrReporter* r, int16_t hap, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = w_vWriteString(r, hap, format, args);
  va_end(args);
  return result;
}

int w_vWriteMcatString(HrReporter* r, int16_t hap, const CatalogueMessage* message,
                       va_list args) {
  if (InForeground()) return failed(inner(r)->vWriteMcatString(inner(r), hap, message, args));
  HrReporter* tee = strTee();
  if (tee == nullptr || tee->vWriteMcatString(tee, hap, message, args) != 0) return 1;
  return writeAltClass(r, hap);
}

int w_writeMcatString(HrReporter* r, int16_t hap, const CatalogueMessage* message, ...) {
  va_list args;
  va_start(args, message);
  const int result = w_vWriteMcatString(r, hap, message, args);
  va_end(args);
  return result;
}

int16_t w_close(HrReporter* r) {
  auto* w = reinterpret_cast<VexoShr*>(r);
  // Read before the free, since the manager's pointer is stored inside the block being freed.
  PyxMemMgr* mm = w->memmgr;
  w->inner->close(w->inner);
  mm->memFree(mm, w);
  return 0;
}

// From here to w_getFunction the calls go to the inner reporter whichever task makes them; only
// the writes are routed by task.
const char* w_getHapErrorText(HrReporter* r, int16_t hap) {
  return inner(r)->getHapErrorText(inner(r), hap);
}
int16_t w_convertHap(HrReporter* r, int16_t hap) { return inner(r)->convertHap(inner(r), hap); }
int w_cmdErrorChk(HrReporter* r, int16_t hap) { return inner(r)->cmdErrorChk(inner(r), hap); }
int w_specialAction(HrReporter* r, int16_t hap) {
  return inner(r)->specialAction(inner(r), hap);
}
int16_t w_readString(HrReporter* r, int16_t size, int16_t* number, char* text) {
  return inner(r)->readString(inner(r), size, number, text);
}
int w_readHapCond(HrReporter* r, int16_t hap, uint16_t* value) {
  return inner(r)->readHapCond(inner(r), hap, value);
}
int16_t w_enable(HrReporter* r, const RegisterDescriptor* reg, int16_t mask) {
  return inner(r)->enable(inner(r), reg, mask);
}
int16_t w_readEnable(HrReporter* r, const RegisterDescriptor* reg, uint16_t* value) {
  return inner(r)->readEnable(inner(r), reg, value);
}
int16_t w_cls(HrReporter* r) { return inner(r)->cls(inner(r)); }
int16_t w_readCond(HrReporter* r, const RegisterDescriptor* reg, uint16_t* value) {
  return inner(r)->readCond(inner(r), reg, value);
}
int16_t w_readEvent(HrReporter* r, const RegisterDescriptor* reg, uint16_t* value) {
  return inner(r)->readEvent(inner(r), reg, value);
}
int16_t w_rise(HrReporter* r, const RegisterDescriptor* reg, uint16_t value) {
  return inner(r)->rise(inner(r), reg, value);
}
int16_t w_readRise(HrReporter* r, const RegisterDescriptor* reg, uint16_t* value) {
  return inner(r)->readRise(inner(r), reg, value);
}
int16_t w_fall(HrReporter* r, const RegisterDescriptor* reg, uint16_t value) {
  return inner(r)->fall(inner(r), reg, value);
}
int16_t w_readFall(HrReporter* r, const RegisterDescriptor* reg, uint16_t* value) {
  return inner(r)->readFall(inner(r), reg, value);
}
int16_t w_registerHandle(HrReporter* r, const char* name, void* object) {
  return inner(r)->registerHandle(inner(r), name, object);
}
void* w_getHandle(HrReporter* r, const char* name) {
  return inner(r)->getHandle(inner(r), name);
}
int16_t w_registerFunction(HrReporter* r, const char* name, HrErrorNotify function, void* arg) {
  return inner(r)->registerFunction(inner(r), name, function, arg);
}
HrErrorNotify w_getFunction(HrReporter* r, const char* name, void** arg) {
  return inner(r)->getFunction(inner(r), name, arg);
}

// Filled by position, so the order must match the slots of HrReporter; two swapped entries with
// the same signature would still compile.
const HrReporter wrapperOps = {
    w_write,        w_writeString,    w_vWriteString, w_writeMcatString, w_vWriteMcatString,
    w_close,        w_getHapErrorText, w_convertHap,  w_cmdErrorChk,     w_specialAction,
    w_readString,   w_readHapCond,    w_enable,       w_readEnable,      w_cls,
    w_readCond,     w_readEvent,      w_rise,         w_readRise,        w_fall,
    w_readFall,     w_registerHandle, w_getHandle,    w_registerFunction, w_getFunction,
};

}  // namespace

// The tests run from the lowest range up, so each needs one bound: -410 gives the query class,
// -310 device, -222 execution and -113 command. Numbers above -100, positive ones included, fall
// to the device class.
int16_t bkgdHap(int16_t number) {
  if (number <= -400) return hap_alt_queryNoTextError;
  if (number <= -300) return hap_alt_deviceNoTextError;
  if (number <= -200) return hap_alt_execNoTextError;
  if (number <= -100) return hap_alt_cmdNoTextError;
  return hap_alt_deviceNoTextError;
}

// The result points at ops inside the wrapper, so it serves as a plain HrReporter. Close it
// through its own close slot, which closes the inner reporter and frees the wrapper.
HrReporter* vexo_shr_open(PyxMemMgr* mm, const ReporterTable* table) {
  auto* w = static_cast<VexoShr*>(mm->memCalloc(mm, 1, sizeof(VexoShr)));
  if (w == nullptr) return nullptr;
  w->inner = shr_open(mm, table);
  if (w->inner == nullptr) {
    mm->memFree(mm, w);
    return nullptr;
  }
  w->ops = wrapperOps;
  w->memmgr = mm;
  return &w->ops;
}

HrReporter* vexo_shr_handle(HrReporter* wrapper) { return inner(wrapper); }

// The argument is unused: kept errors go out through the tees, so both tees must exist before this
// is called.
int vexo_shr_flushBkgdErrors(HrReporter*) {
  if (hbe == nullptr) return -1;
  const int status = LockResource(hbe, 1, HBE_WAIT_USEC);
  if (status != 0) return status;
  const int32_t caught = CatchLongJump([&] {
    for (int i = 0; i < homelessCount; ++i) {
      HrReporter* s = strTee();
      HrReporter* g = regTee();
      if (s == nullptr || g == nullptr) LongJump(-1);
      // The kept text is data: it may hold '%' of its own.
      if (s->writeString(s, homeless[i].code, "%s", homeless[i].text) != 0) LongJump(-1);
      if (g->write(g, bkgdHap(homeless[i].code)) != 0) LongJump(-1);
    }
  });
  // Cleared only when every entry went out; a jump midway keeps the whole list for a later flush.
  if (caught == 0) homelessCount = 0;
  UnlockResource(hbe);
  return 0;
}

int statusBkgdWriteString(int16_t stdHap, int16_t altHap, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = 0;
  if (noSessions()) {
    // altHap is not stored with the entry; the flush derives the class from stdHap through
    // bkgdHap.
    logHomelessBkgdError(stdHap, format, args);
  } else {
    HrReporter* s = strTee();
    HrReporter* g = regTee();
    if (s == nullptr || s->vWriteString(s, stdHap, format, args) != 0 || g == nullptr ||
        g->write(g, altHap) != 0) {
      result = -1;
    }
  }
  va_end(args);
  return result;
}

int initPyxScpiHr(uint8_t powerOn) {
  if (powerOn) {
    homelessCount = 0;
    // Registered once: a later power-on call empties the list but goes on using the same resource.
    if (hbe == nullptr) hbe = RegisterResource("HBE", 1, 1);
  }
  return 0;
}

int HomelessBkgdErrorCount() { return homelessCount; }
const HomelessBkgdError* HomelessBkgdErrors() { return homeless; }
