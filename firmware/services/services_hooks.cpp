// The upward hooks of the run-time services and what the services do while one is missing. The
// one missing hook with state is the background path of posted errors: entries posted before the
// session layer exists are kept here and handed to it when it installs its hook, so that errors
// of the early start-up still reach the first session.
#include "firmware/services/services_hooks.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "firmware/services/hook_call.h"

namespace {

constexpr size_t PENDING_MAX = 30;

struct PendingEntry {
  int16_t stdHap;
  int16_t altHap;
  char text[128];
};

// A host lock, not a kernel one: posting reaches here from device threads too, and nothing is
// called while it is held.
std::mutex hooksLock;
ServicesHooks hooks;
std::vector<PendingEntry> pending;

template <typename T>
void take(T& into, T from) {
  if (from != nullptr) into = from;
}

}  // namespace

void ServicesHooksInstall(const ServicesHooks& installed) {
  std::vector<PendingEntry> replay;
  int (*bkgd)(int16_t, int16_t, const char*) = nullptr;
  {
    std::lock_guard<std::mutex> lock(hooksLock);
    take(hooks.parserWriteError, installed.parserWriteError);
    take(hooks.statusBkgdWriteString, installed.statusBkgdWriteString);
    take(hooks.signalBkgdHappening, installed.signalBkgdHappening);
    take(hooks.freeParser, installed.freeParser);
    take(hooks.recommendedTimeout, installed.recommendedTimeout);
    take(hooks.termInstrumentInfo, installed.termInstrumentInfo);
    take(hooks.termRepeatInfo, installed.termRepeatInfo);
    take(hooks.signalLastRepeat, installed.signalLastRepeat);
    take(hooks.readRunClock, installed.readRunClock);
    take(hooks.getSystemDateTimeStr, installed.getSystemDateTimeStr);
    take(hooks.setSystemDateTimeStr, installed.setSystemDateTimeStr);
    take(hooks.getDateTimeChangeLogLen, installed.getDateTimeChangeLogLen);
    take(hooks.getDateTimeChangeLogStr, installed.getDateTimeChangeLogStr);
    if (installed.statusBkgdWriteString != nullptr) {
      replay.swap(pending);
      bkgd = installed.statusBkgdWriteString;
    }
  }
  for (const PendingEntry& entry : replay) bkgd(entry.stdHap, entry.altHap, entry.text);
}

ServicesHooks ServicesHooksGet() {
  std::lock_guard<std::mutex> lock(hooksLock);
  return hooks;
}

void ServicesHooksReset() {
  std::lock_guard<std::mutex> lock(hooksLock);
  hooks = ServicesHooks{};
  pending.clear();
}

uint32_t ServicesRecommendedTimeout() {
  return hookOr(ServicesHooksGet().recommendedTimeout, 120000000u);
}

double ServicesReadRunClock() { return hookOr(ServicesHooksGet().readRunClock, 0.0); }

void ServicesBkgdWriteString(int16_t stdHap, int16_t altHap, const char* text) {
  int (*hook)(int16_t, int16_t, const char*) = nullptr;
  {
    std::lock_guard<std::mutex> lock(hooksLock);
    hook = hooks.statusBkgdWriteString;
    if (hook == nullptr) {
      if (pending.size() >= PENDING_MAX) return;
      PendingEntry entry{stdHap, altHap, {}};
      std::strncpy(entry.text, text != nullptr ? text : "", sizeof entry.text - 1);
      pending.push_back(entry);
      return;
    }
  }
  hook(stdHap, altHap, text);
}

int ServicesPendingBkgdCount() {
  std::lock_guard<std::mutex> lock(hooksLock);
  return static_cast<int>(pending.size());
}
