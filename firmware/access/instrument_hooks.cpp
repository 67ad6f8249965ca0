// Instrument hooks of the generic layers and the firmware's standard wait. Hooks whose targets
// (acquisition engine, status light, zones, run-control helpers) are not part of the firmware yet
// are absent rather than faked; the standard wait uses no acquisition estimate until the engine
// interface supplies one.
#include "firmware/access/instrument_hooks.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "firmware/access/enet_log.h"
#include "firmware/access/exception_log.h"
#include "firmware/services/services_hooks.h"
#include "firmware/services/trace.h"
#include "platform/board/board.h"

namespace {
constexpr uint32_t LEAST_TIMEOUT_USEC = 120000000;
constexpr double TIMEOUT_FACTOR = 3.2;
constexpr int COMM_ERROR_TEXT = 256;
}  // namespace

uint32_t InstrumentTimeoutForEstimate(double estimateUsec) {
  const double t = TIMEOUT_FACTOR * estimateUsec;
  const uint32_t value = t > 2147483647.0 ? 0x7fffffffu : static_cast<uint32_t>(std::max(t, 0.0));
  return std::max(value, LEAST_TIMEOUT_USEC);
}

uint32_t InstrumentRecommendedTimeout() { return InstrumentTimeoutForEstimate(0.0); }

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
  ServicesHooksInstall(hooks);
}
