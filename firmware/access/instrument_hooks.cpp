// Instrument hooks of the generic layers, the run hooks and the firmware's standard wait. The hooks
// reach the subsystems above this layer only through the targets those install; a target not
// installed is skipped rather than faked, and the standard wait scales with the engine's estimate
// of one acquisition set once the engine installs it.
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
// With the factor of 3.2 below, this floor decides the wait for every estimate up to 37.5 s
// (37500000 us); only longer estimates lengthen it.
constexpr uint32_t LEAST_TIMEOUT_USEC = 120000000;
constexpr double TIMEOUT_FACTOR = 3.2;
// Size in bytes with the terminator, so a longer message is cut to 255 characters.
constexpr int COMM_ERROR_TEXT = 256;

// Installed at start-up by their owners, read by the hooks in their callers' tasks.
std::atomic<int (*)(int32_t)> unlockTarget{nullptr};
std::atomic<void (*)()> termInfoTarget{nullptr};
std::atomic<int (*)(double)> setTimeTarget{nullptr};
std::atomic<double (*)()> estimateTarget{nullptr};
std::atomic<int32_t (*)()> runTimeTarget{nullptr};
std::atomic<void (*)()> monQueuesTarget{nullptr};
std::atomic<int32_t (*)(uint8_t)> monParamsTarget{nullptr};
std::atomic<void (*)()> autoRunReadyTarget{nullptr};
std::atomic<int (*)(uint8_t)> runLightTarget{nullptr};
std::atomic<void (*)()> startLogTarget{nullptr};
std::atomic<void (*)()> zoneRampsTarget{nullptr};
std::atomic<int32_t (*)(uint32_t)> holdoffBeginTarget{nullptr};
std::atomic<int32_t (*)()> holdoffEndTarget{nullptr};

// Stores only a non-null entry, so a null one keeps what an earlier install put there. Both
// arguments must yield the same T, which makes a target of the wrong signature fail to compile.
template <typename T>
void take(std::atomic<T>& into, T from) {
  if (from != nullptr) into = from;
}

void runLight(uint8_t running) {
  // The pointer is loaded once and the copy is both tested and called; testing and calling the
  // atomic separately could call null if a reset came between. The other hooks follow the same
  // pattern.
  if (auto light = runLightTarget.load()) light(running);
}

// Shared by the ready and start hooks. The queues are emptied before the group is sent, so the
// clearing cannot remove what the sending puts out.
void monitorReset() {
  if (auto clear = monQueuesTarget.load()) clear();
  if (auto send = monParamsTarget.load()) send(1);
}
}  // namespace

// Several owners can each install their own part, in any order. The entries are stored one at a
// time, so a hook running meanwhile may find some of them installed and others not yet.
void InstrumentTargetsInstall(const InstrumentTargets& targets) {
  if (targets.unlockInstrumentIfOwner != nullptr) unlockTarget = targets.unlockInstrumentIfOwner;
  if (targets.termTaskInstrumentInfo != nullptr) termInfoTarget = targets.termTaskInstrumentInfo;
  if (targets.setTimeCount != nullptr) setTimeTarget = targets.setTimeCount;
  if (targets.lastEstimatedAcqUsec != nullptr) estimateTarget = targets.lastEstimatedAcqUsec;
  take(runTimeTarget, targets.setRunTime);
  take(monQueuesTarget, targets.clearAcqMonQueues);
  take(monParamsTarget, targets.updateAcqMonParams);
  take(autoRunReadyTarget, targets.autoRunReady);
  take(runLightTarget, targets.runLightState);
  take(startLogTarget, targets.runStartEventLog);
  take(zoneRampsTarget, targets.stopZoneRamps);
  take(holdoffBeginTarget, targets.beginAcqUpdateHoldoff);
  take(holdoffEndTarget, targets.endAcqUpdateHoldoff);
}

void InstrumentTargetsReset() {
  unlockTarget = nullptr;
  termInfoTarget = nullptr;
  setTimeTarget = nullptr;
  estimateTarget = nullptr;
  runTimeTarget = nullptr;
  monQueuesTarget = nullptr;
  monParamsTarget = nullptr;
  autoRunReadyTarget = nullptr;
  runLightTarget = nullptr;
  startLogTarget = nullptr;
  zoneRampsTarget = nullptr;
  holdoffBeginTarget = nullptr;
  holdoffEndTarget = nullptr;
}

void InstrumentRunReadyHook() {
  monitorReset();
  // Comes last because this step may raise: the monitor has been reset by then, whatever happens
  // here.
  if (auto ready = autoRunReadyTarget.load()) ready();
}

void InstrumentRunStartHook() {
  if (auto setTime = runTimeTarget.load()) setTime();
  monitorReset();
  runLight(1);
  if (auto log = startLogTarget.load()) log();
}

void InstrumentRunPauseHook() { runLight(0); }
void InstrumentRunStopHook() { runLight(0); }
void InstrumentRunContinueHook() { runLight(1); }

// Leaves the light alone; that changes in the stop hook.
void InstrumentRunStopSignalHook() {
  if (auto stop = zoneRampsTarget.load()) stop();
}

void InstrumentStartSimultaneousRunEventsHook() {
  if (auto begin = holdoffBeginTarget.load()) begin(0);
}

void InstrumentEndSimultaneousRunEventsHook() {
  if (auto end = holdoffEndTarget.load()) end();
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
  // The upper limit is tested before the cast because converting a double outside the range of
  // uint32_t is undefined; negative estimates become 0 for the same reason. An estimate of
  // 50000000 us gives 160000000, while 10000000 us gives 32000000, which the next line raises to
  // 120000000.
  const uint32_t value = t > 2147483647.0 ? 0x7fffffffu : static_cast<uint32_t>(std::max(t, 0.0));
  return std::max(value, LEAST_TIMEOUT_USEC);
}

uint32_t InstrumentRecommendedTimeout() {
  // Asked anew at each call, so the wait follows the engine's latest estimate.
  auto estimate = estimateTarget.load();
  return InstrumentTimeoutForEstimate(estimate != nullptr ? estimate() : 0.0);
}

void InstrumentCommErrorHook(const char* format, ...) {
  char text[COMM_ERROR_TEXT];
  va_list args;
  va_start(args, format);
  // Formatted once into a buffer because two logs use the text. Both take it through %s, so a
  // percent sign in the message is not read as a format again.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  traceMsg("%s", text);
  // Must precede enetLogEndHook, so that the reason still goes into the log being ended.
  enetLogMsg("Ending enet log: %s", text);
  enetLogEndHook();
  forceExceptionLog();
}

void beginMPURegUse() { beginMPURegAccess(); }
void endMPURegUse() { endMPURegAccess(); }

// May run before any target is installed, since the two functions handed over look up their
// targets when called.
void InstrumentHooksInstall() {
  ServicesHooks hooks;
  hooks.recommendedTimeout = InstrumentRecommendedTimeout;
  hooks.termInstrumentInfo = InstrumentTermMyInstrumentInfo;
  ServicesHooksInstall(hooks);
}
