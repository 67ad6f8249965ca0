// The service shell commands: engine self tests in their own task, the digital I/O test, the
// simulation switches, the Ethernet packet counter and the command-connection stress test.
#include "firmware/module/vexo_shell_diag.h"

#include <memory>
#include <new>

#include "firmware/access/vexo_api.h"
#include "firmware/buses/tarn_commands.h"
#include "firmware/services/processes.h"
#include "firmware/services/task_info.h"
#include "firmware/services/trace.h"
#include "platform/kernel/io.h"
#include "platform/kernel/mem_part.h"
#include "platform/kernel/net_hooks.h"

namespace {

constexpr int TEST_PRIORITY = 100;
constexpr size_t TEST_STACK = 0x20000;
constexpr uint32_t TEST_POLL_USEC = 1000000;
constexpr const char* PACKET_INTERFACE = "cpm0";
constexpr size_t STRESS_REPLY = 64 * 1024;
constexpr size_t STRESS_ERROR = 128;
constexpr const char* STRESS_DEFAULT_COMMAND =
    "msc:rdy on;:pscn:mass:rang 50,600;:pscn:strt;:dat:read?";

// Per-task information for the length of a command. A shell task that already carries a record
// keeps it: replacing it would leak the old one and ending it would strip the caller's.
class TaskInfoScope {
 public:
  // InitProcessInfo runs only when the task has no record yet, and attached_ turns true only if
  // that call returns 0, so the destructor ends just what this object began.
  TaskInfoScope() : attached_(MyProcessExtraInfo() == nullptr && InitProcessInfo(0, 0) == 0) {}
  ~TaskInfoScope() {
    if (attached_) TermProcessInfo(0);
  }
  // A copy would carry attached_ along and end the same record twice.
  TaskInfoScope(const TaskInfoScope&) = delete;
  TaskInfoScope& operator=(const TaskInfoScope&) = delete;

 private:
  bool attached_;
};

void noEngine() { osPrintf("Acquisition engine tests not available.\n"); }

}  // namespace

// Runs in the spawned task, which needs a record of its own because the one vexo_selftest holds
// belongs to the shell task. The table entry is tested again before each pass, and a missing test
// ends the loop after one message.
void selftestEngine(intptr_t n, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                    intptr_t, intptr_t, intptr_t) {
  TaskInfoScope info;
  const int passes = static_cast<int>(n);
  for (int i = 1; i <= passes; ++i) {
    if (passes > 1) {
      tracePrintf("Performing Acquisition Engine Self Tests: %4d of %4d . . .", i, passes);
    }
    if (VexoEngineTestsInstalled().testAcquisitionEngine == nullptr) {
      noEngine();
      break;
    }
    if (VexoEngineTestsInstalled().testAcquisitionEngine() != 0) break;
  }
}

// Raising n to 1 matters because the loop in selftestEngine would make no pass at all for 0. If
// the spawn fails, the wait is skipped; otherwise each wait is bounded to about a second, after
// which the task id is checked again.
int vexo_selftest(int n) {
  TaskInfoScope info;
  const OsTaskId test = osTaskSpawn("TEST", TEST_PRIORITY, 0, TEST_STACK, selftestEngine,
                                    n < 1 ? 1 : n);
  while (test != OS_ERROR && osTaskIdVerify(test)) osTaskWaitEnd(test, YieldCPUTicks(TEST_POLL_USEC));
  return 0;
}

// Unlike the self test, this runs in the calling task, so the command returns only when the test
// does.
int vexo_DIOTest() {
  TaskInfoScope info;
  if (VexoEngineTestsInstalled().AE_DIOTest == nullptr) {
    noEngine();
  } else {
    VexoEngineTestsInstalled().AE_DIOTest();
  }
  return 0;
}

int vexo_packets(int seconds) {
  TaskInfoScope info;
  OsNetIf before;
  if (!osNetIfGet(PACKET_INTERFACE, &before)) {
    osPrintf("Network interface '%s' not attached.\n", PACKET_INTERFACE);
    return 0;
  }
  // Waiting in one-second slices keeps the microsecond count small: seconds * 1000000 in one int
  // would overflow from 2148 seconds on. Zero or a negative count skips the wait.
  for (int s = 0; s < seconds; ++s) YieldCPU(1000000);
  OsNetIf after;
  // A detach in between leaves the first counts: the differences are then 0, never garbage.
  if (!osNetIfGet(PACKET_INTERFACE, &after)) after = before;
  osPrintf("Packets Received/Sent = %5d/%5d\n", static_cast<int>(after.inFrames - before.inFrames),
           static_cast<int>(after.outFrames - before.outFrames));
  return 0;
}

// Either flag value turns AssumeSimulation on; the flag decides only IgnoreTARN, so 0 sets it to 1
// and 5 sets it to 0.
int vexo_simulate(int flag) {
  AssumeSimulation = 1;
  IgnoreTARN = flag == 0 ? 1 : 0;
  return 0;
}

// Only the model number changes here and in the heron commands below; AssumeSimulation keeps its
// value.
int vexo_Quill() {
  SimulateModel = 3;
  return 0;
}
int vexo_heron() {
  SimulateModel = 6;
  return 0;
}
int vexo_heron1b() {
  SimulateModel = 7;
  return 0;
}
int vexo_heron1c() {
  SimulateModel = 8;
  return 0;
}
int vexo_heron1d() {
  SimulateModel = 9;
  return 0;
}

int VexoTestConnection(int n, int m, const char* command) {
  TaskInfoScope info;
  if (n < 1) n = 1;
  if (m < 1) m = 1;
  if (command == nullptr) command = STRESS_DEFAULT_COMMAND;
  // Taken before the reply buffer is allocated and compared after it is released, so the buffer
  // itself does not count as consumed.
  const long freeBefore = static_cast<long>(osMemPartStatsGet().freeBytes);
  std::unique_ptr<char[]> reply(new (std::nothrow) char[STRESS_REPLY]);
  if (reply == nullptr) {
    osPrintf("Error allocating reply buffer.\n");
    return 0;
  }
  for (int i = 0; i < n; ++i) {
    VexoHandle* connection = nullptr;
    const int32_t status = VexoCreateConnection(&connection);
    if (status != 0) {
      osPrintf("Error creating vexo connection = %d\n", static_cast<int>(status));
      // A failed creation uses up one of the n rounds and leaves nothing to close.
      continue;
    }
    for (int j = 0; j < m; ++j) {
      char error[STRESS_ERROR];
      // Failure is judged by the error text alone, and the remaining parses still run. Each reply
      // overwrites the last in the shared buffer.
      VexoParse(connection, command, reply.get(), static_cast<int32_t>(STRESS_REPLY), error,
                static_cast<int32_t>(sizeof error));
      if (error[0] != '\0') {
        osPrintf("Cmd='%s'\n", command);
        osPrintf("Err='%s'\n", error);
      }
    }
    // Closing inside the loop keeps one connection open at a time: n = 3 and m = 4 give 12 parses
    // over 3 successive connections.
    VexoCloseConnection(connection);
  }
  reply.reset();
  // The result is negative when more memory is free at the end than at the start.
  const long consumed = freeBefore - static_cast<long>(osMemPartStatsGet().freeBytes);
  osPrintf("Total memory consumed for %dx%d parse(s): %8ld\n", n, m, consumed);
  return static_cast<int>(consumed);
}
