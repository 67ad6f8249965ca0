// Hooks that carry a posted error from the run-time services into the parser library: the
// posting task's own parser instance files it in its session's error queue; background errors
// reach every session's background reporter, with their class raised in every session's
// alternate event registers. The tees are remembered here because the services' hooks take no
// context argument.
#include "firmware/parser/posting_hooks.h"

#include <atomic>

#include "firmware/services/services_hooks.h"

namespace {

std::atomic<HrTee*> registerTee{nullptr};
std::atomic<HrTee*> errorTee{nullptr};

HrReporter* asReporter(HrTee* tee) { return reinterpret_cast<HrReporter*>(tee); }

int bkgdWriteString(int16_t stdHap, int16_t altHap, const char* text) {
  int result = 0;
  if (HrTee* tee = errorTee.load(); tee != nullptr) {
    result |= tee->writeString(asReporter(tee), stdHap, "%s", text != nullptr ? text : "");
  }
  if (HrTee* tee = registerTee.load(); tee != nullptr) {
    result |= tee->write(asReporter(tee), altHap);
  }
  return result;
}

void signalBkgdHappening(int16_t hap) {
  if (HrTee* tee = registerTee.load(); tee != nullptr) tee->write(asReporter(tee), hap);
}

}  // namespace

int PyxParserWriteError(void* parser, int16_t classHap, const char* entry) {
  auto* scpi = static_cast<ScpiHandle*>(parser);
  if (scpi == nullptr || scpi->scpiHapreporter == nullptr) return 1;
  HrReporter* r = scpi->scpiHapreporter;
  return r->writeString(r, classHap, "%s", entry != nullptr ? entry : "");
}

void PyxInstallPostingHooks(HrTee* bkgdRegisterTee, HrTee* bkgdErrorTee) {
  ServicesHooks hooks;
  hooks.parserWriteError = PyxParserWriteError;
  if (bkgdRegisterTee != nullptr) {
    registerTee = bkgdRegisterTee;
    hooks.signalBkgdHappening = signalBkgdHappening;
  }
  if (bkgdErrorTee != nullptr) {
    errorTee = bkgdErrorTee;
    hooks.statusBkgdWriteString = bkgdWriteString;
  }
  ServicesHooksInstall(hooks);
}
