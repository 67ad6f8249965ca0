// Instrument hooks of the generic layers and the firmware's standard wait. The hooks reach the
// subsystems above this layer only through the targets those install; run-control hooks whose
// targets (acquisition engine, status light, zones) are not part of the firmware yet are absent
// rather than faked, and the standard wait scales with the engine's estimate of one acquisition
// set once the engine installs it.
#include "firmware/access/instrument_hooks.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "firmware/access/enet_log.h"
#include "firmware/access/exception_log.h"
#include "firmware/services/services_hooks.h"
#include "firmware/services/trace.h"
#include "platform/board/board.h"
#include "platform/kernel/io.h"

namespace {
constexpr uint32_t LEAST_TIMEOUT_USEC = 120000000;
constexpr double TIMEOUT_FACTOR = 3.2;
constexpr int COMM_ERROR_TEXT = 256;

// Installed at start-up by their owners, read by the hooks in their callers' tasks.
std::atomic<int (*)(int32_t)> unlockTarget{nullptr};
std::atomic<void (*)()> termInfoTarget{nullptr};
std::atomic<int (*)(double)> setTimeTarget{nullptr};
std::atomic<double (*)()> estimateTarget{nullptr};
}  // namespace

void InstrumentTargetsInstall(const InstrumentTargets& targets) {
  if (targets.unlockInstrumentIfOwner != nullptr) unlockTarget = targets.unlockInstrumentIfOwner;
  if (targets.termTaskInstrumentInfo != nullptr) termInfoTarget = targets.termTaskInstrumentInfo;
  if (targets.setTimeCount != nullptr) setTimeTarget = targets.setTimeCount;
  if (targets.lastEstimatedAcqUsec != nullptr) estimateTarget = targets.lastEstimatedAcqUsec;
}

void InstrumentTargetsReset() {
  unlockTarget = nullptr;
  termInfoTarget = nullptr;
  setTimeTarget = nullptr;
  estimateTarget = nullptr;
}

void InstrumentCloseScpiSessionHook(int32_t sessionId) {
  if (auto unlock = unlockTarget.load()) unlock(sessionId);
}

void InstrumentTermMyInstrumentInfo() {
  if (auto term = termInfoTarget.load()) term();
}

int InstrumentSetTimeHook(double seconds) {
  auto setTime = setTimeTarget.load();
  if (setTime == nullptr) {
    osPrintf("Acquisition engine not available.\n");
    return -1;
  }
  return setTime(seconds);
}

uint32_t InstrumentTimeoutForEstimate(double estimateUsec) {
  const double t = TIMEOUT_FACTOR * estimateUsec;
  const uint32_t value = t > 2147483647.0 ? 0x7fffffffu : static_cast<uint32_t>(std::max(t, 0.0));
  return std::max(value, LEAST_TIMEOUT_USEC);
}

uint32_t InstrumentRecommendedTimeout() {
  auto estimate = estimateTarget.load();
  return InstrumentTimeoutForEstimate(estimate != nullptr ? estimate() : 0.0);
}

void InstrumentCommErrorHook(const char* format, ...) {
  char text[COMM_ERROR_TEXT];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  traceMsg("%s", text);
  enetLogMsg("Ending enet log: %s", text);
  enetLogEndHook();
  forceExceptionLog();
}

void beginMPURegUse() { beginMPURegAccess(); }
void endMPURegUse() { endMPURegAccess(); }

void InstrumentHooksInstall() {
  ServicesHooks hooks;
  hooks.recommendedTimeout = InstrumentRecommendedTimeout;
  hooks.termInstrumentInfo = InstrumentTermMyInstrumentInfo;
  ServicesHooksInstall(hooks);
}
