// The TEST and TST roots' handlers. Every handler answers hap_OK: a failing self-test shows as the
// errors it posted (or the "Unreported error" message when it posted none) and, for the two
// queries, as a nonzero reply.
#include "firmware/commands/test_root.h"

#include <string_view>

#include "firmware/access/vexo_engine_tests.h"
#include "firmware/buses/tarn_commands.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/ieee_common.h"
#include "firmware/control/status_light.h"
#include "firmware/run/kiv.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/rtc_dates.h"
#include "firmware/services/task_info.h"
#include "firmware/services/trace.h"

namespace {

constexpr size_t TEST_BANNER_LENGTH = 67;
constexpr const char* TEST_SEPARATOR =
    "===================================================================";

// The engine interface sits above this layer and installs its self-test at start-up; until it
// has, the run fails with -1 and, having posted nothing, is reported as unreported.
int testAcquisitionEngineInstalled() {
  int (*test)() = VexoEngineTestsInstalled().testAcquisitionEngine;
  return test != nullptr ? test() : -1;
}

struct TestAllStep {
  int (*test)();
  const char* name;    // in the "Unreported error" message
  const char* banner;  // traced before the test; nullptr: none
};

constexpr TestAllStep testAllSteps[] = {
    {testKiv, "KIV RCI", "-----------------------------KIV RCI-------------------------------"},
    {testCommandBus, "Command Bus",
     "---------------------------Command Bus-----------------------------"},
    {testStatusPanel, "Status Panel",
     "--------------------------Status Panel-----------------------------"},
    {testRealTimeClock, "Real Time Clock",
     "-------------------------Real-Time Clock---------------------------"},
    {testAcquisitionEngineInstalled, "Acquisition Engine", nullptr},
};

constexpr bool bannersAreFullLines() {
  if (std::string_view(TEST_SEPARATOR).size() != TEST_BANNER_LENGTH) return false;
  for (const TestAllStep& step : testAllSteps)
    if (step.banner != nullptr && std::string_view(step.banner).size() != TEST_BANNER_LENGTH)
      return false;
  return true;
}
static_assert(bannersAreFullLines(), "the trace lines of TEST:ALL are 67 characters each");

void postTestMessage(int16_t value) {
  if (value < 0) postError(ERR_DATA_OUT_OF_RANGE, "Test ARG_RANGE_ERROR message (neg).");
  if (value > 0) postError(ERR_DATA_OUT_OF_RANGE, "Test ARG_RANGE_ERROR message (pos).");
}

}  // namespace

int initTestSubsys(uint8_t) { return 0; }

int32_t guardedTestRun(int (*test)(), const char* name) {
  ProcessExtraInfo* info = MyProcessExtraInfo();
  if (info != nullptr) info->lastError = 0;
  int32_t result = 0;
  const int32_t raised = CatchLongJump([&] { result = test(); });
  if (raised != 0) result = raised;
  const int32_t posted = info != nullptr ? info->lastError : 0;
  if (result != 0 && posted == 0)
    postError(ERR_SYSTEM, "Unreported error %d executing %s tests.", static_cast<int>(result),
              name);
  return result;
}

int16_t ms_test_all(PyxUserInfo*) {
  traceMsg("%s", TEST_SEPARATOR);
  // A failing test is reported by what it posted; the later tests still run.
  for (const TestAllStep& step : testAllSteps) {
    if (step.banner != nullptr) traceMsg("%s", step.banner);
    guardedTestRun(step.test, step.name);
  }
  traceMsg("%s", TEST_SEPARATOR);
  return hap_OK;
}

int16_t ms_test_rci_q(PyxUserInfo*, int16_t* result) {
  const int32_t status = guardedTestRun(testKiv, "KIV RCI");
  const ProcessExtraInfo* info = MyProcessExtraInfo();
  const int32_t reply = status != 0 ? status : (info != nullptr ? info->lastError : 0);
  *result = static_cast<int16_t>(reply);
  return hap_OK;
}

int16_t ms_test_conf_q(PyxUserInfo*, int16_t* result) {
  *result = static_cast<int16_t>(SystemSelfTest());
  return hap_OK;
}

int16_t ms_tst(int16_t value) {
  postTestMessage(value);
  return hap_OK;
}

int16_t ms_tst_q(int16_t value, int16_t* result) {
  postTestMessage(value);
  *result = 0;
  return hap_OK;
}
