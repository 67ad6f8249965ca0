// Processes: creation with stack and priority arguments, the record in place before the body
// runs, memory given back on deletion (and only for tasks made here), sleeps rounded to ticks,
// priority changes and the failures of the task operations.
#include "firmware/services/processes.h"

#include <string>

#include "services_fixture.h"

namespace {

// Creates tasks through the process calls and looks at them from outside: their task description,
// their priority, and the memory map that printTQMalloc prints into the fixture's captured output.
// Bodies that run report back through variables outside the test, so a test resets these first,
// waits until all tasks have ended and only then reads them. An installed task does not run until
// BeginProcess, so tests that merely inspect one remove it with KillProcess.
class ProcessesTest : public ServicesTest {};

// Serves only as a valid entry point for tasks that are installed and killed without being begun.
void idleBody(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {}

// The format must take exactly one string; the result is cut to 63 characters.
std::string label(const char* format, const std::string& name) {
  char text[64];
  std::snprintf(text, sizeof text, format, name.c_str());
  return text;
}

// True when the map holds a block with that label and size.
bool mapHas(const std::string& map, const std::string& label, size_t size) {
  // Sizes are right-aligned in eight columns, so 16392 is searched for as "[   16392]" with three
  // leading spaces.
  char tail[32];
  std::snprintf(tail, sizeof tail, "[%8zu]", size);
  size_t at = 0;
  while ((at = map.find(label, at)) != std::string::npos) {
    // On a last line without a newline, end is npos: substr then takes the rest, and the next find
    // from npos ends the loop.
    size_t end = map.find('\n', at);
    std::string line = map.substr(at, end - at);
    // Label and size must be on the same line, as another block may have the same size. If they do
    // not match, the search goes on, since several blocks may share a label.
    if (line.size() >= 40 && line.find(tail) != std::string::npos) return true;
    at = end;
  }
  return false;
}

TEST_F(ProcessesTest, StackArgumentGivesTheStackSize) {
  struct Row {
    const char* name;
    int stackArg;
    size_t bytes;
  } rows[] = {{"stk0", 0, 16384}, {"stkBig", -1, 65536}, {"stk20k", 20000, 20000}};
  for (const Row& row : rows) {
    EXPECT_EQ(ProcessStackSize(row.stackArg), row.bytes);
    OsTaskId id = InstallProcess(idleBody, row.name, row.stackArg, 10, 0);
    ASSERT_NE(id, 0) << row.name;
    OsTaskDesc desc;
    ASSERT_EQ(osTaskInfoGet(id, &desc), OS_OK);
    EXPECT_EQ(desc.stackSize, row.bytes) << row.name;
    // Emptied before each print, or the map taken after the kill would still contain the lines
    // from before it.
    clearOutput();
    printTQMalloc();
    std::string map = output();
    // The map lists a block as 8 bytes larger than what was asked for, so a stack of 16384 appears
    // as 16392.
    EXPECT_TRUE(mapHas(map, label("Process '%s' Stack", row.name), row.bytes + 8)) << map;
    EXPECT_TRUE(mapHas(map, label("Process '%s' Task Control Block", row.name),
                       PROCESS_TCB_SIZE + 8));
    EXPECT_TRUE(mapHas(map, label("Process '%s' Extra Info", row.name),
                       sizeof(ProcessExtraInfo) + 8));

    // Deleting it gives back control block and stack; the record stays its task's to free.
    EXPECT_EQ(KillProcess(id), 0);
    clearOutput();
    printTQMalloc();
    map = output();
    EXPECT_FALSE(mapHas(map, label("Process '%s' Stack", row.name), row.bytes + 8)) << map;
    EXPECT_FALSE(mapHas(map, label("Process '%s' Task Control Block", row.name),
                        PROCESS_TCB_SIZE + 8));
  }
}

TEST_F(ProcessesTest, PriorityIsTheKernelsReversed) {
  struct Row {
    int priority;
    int kernel;
  } rows[] = {{100, 155}, {255, 0}, {0, 255}, {1, 254}};
  for (const Row& row : rows) {
    OsTaskId id = InstallProcess(idleBody, "prio", 0, row.priority, 0);
    ASSERT_NE(id, 0);
    EXPECT_EQ(CurrentPriority(id), row.kernel) << row.priority;
    KillProcess(id);
  }
}

// Filled in by recordingBody in its own task and read by the test once that task has ended.
struct Seen {
  intptr_t args[5] = {};
  bool hadRecord = false;
  bool foreground = false;
  int32_t streamArg = 0;
  bool createdHere = false;
};
Seen seen;

void recordingBody(intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4, intptr_t a5) {
  seen.args[0] = a1;
  seen.args[1] = a2;
  seen.args[2] = a3;
  seen.args[3] = a4;
  seen.args[4] = a5;
  ProcessExtraInfo* info = MyProcessExtraInfo();
  // A missing record is noted here and fails an expectation later; using it unchecked would crash
  // inside the task.
  seen.hadRecord = info != nullptr;
  seen.foreground = InForeground();
  seen.streamArg = info != nullptr ? info->streamArg : 0;
  seen.createdHere = osTaskVarPresent(0, &CreatedHereFlag);
  TermProcessInfo(0);
}

TEST_F(ProcessesTest, BodyStartsWithItsRecordAndArguments) {
  seen = Seen{};
  // Set to something other than 0, so that the 0 expected afterwards proves the status was
  // written.
  MyProcessExtraInfo()->lastStatus = 9;
  // Five different values, two of them negative, show up swapped arguments and lost signs. The
  // final 1 asks for a foreground process.
  OsTaskId id = CreateProcessWithParms(recordingBody, "parms", 0, 200, 11, -22, 33, -44, 55, 1);
  ASSERT_NE(id, 0);
  // The body runs in another task, so seen may be read only after this wait.
  ASSERT_TRUE(osWaitAllTasksEnded(600));
  EXPECT_EQ(MyProcessExtraInfo()->lastStatus, 0);
  const intptr_t expected[5] = {11, -22, 33, -44, 55};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(seen.args[i], expected[i]) << i;
  EXPECT_TRUE(seen.hadRecord);
  EXPECT_TRUE(seen.foreground);
  // A fresh Seen holds 0 here, so -1 can only have come from the record.
  EXPECT_EQ(seen.streamArg, -1);
  EXPECT_TRUE(seen.createdHere);

  seen = Seen{};
  ASSERT_NE(CreateProcess(recordingBody, "plain", 0, 200, 0), 0);
  ASSERT_TRUE(osWaitAllTasksEnded(600));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(seen.args[i], 0) << i;
  EXPECT_FALSE(seen.foreground);
}

TEST_F(ProcessesTest, InstalledProcessRunsOnlyWhenBegun) {
  seen = Seen{};
  OsTaskId id = InstallProcessWithParms(recordingBody, "later", 0, 200, 7, 0, 0, 0, 0, 0);
  ASSERT_NE(id, 0);
  // Two ticks give a task that was started by mistake time to run and show itself in seen.
  osTaskDelay(2);
  EXPECT_FALSE(seen.hadRecord);
  EXPECT_EQ(BeginProcess(id), 0);
  ASSERT_TRUE(osWaitAllTasksEnded(600));
  EXPECT_TRUE(seen.hadRecord);
  EXPECT_EQ(seen.args[0], 7);
  EXPECT_EQ(BeginProcess(id), -1);  // gone by now
}

TEST_F(ProcessesTest, DeletingAForeignTaskFreesNothing) {
  // The test allocates these blocks and starts from osTaskInit directly, so the process code did
  // not make this task and must leave its memory alone.
  void* tcb = tqMalloc(PROCESS_TCB_SIZE, "foreign tcb");
  void* stack = tqMalloc(4096, "foreign stack");
  OsTaskId id = osTaskInit(tcb, "foreign", 50, 0, stack, 4096,
                           [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                              intptr_t, intptr_t, intptr_t, intptr_t) {});
  ASSERT_GT(id, 0);
  EXPECT_EQ(KillProcess(id), 0);
  EXPECT_TRUE(mallocFound(tcb, nullptr));
  EXPECT_TRUE(mallocFound(stack, nullptr));
  // Still the test's to free, and only now that the task using them is gone.
  tqFree(stack);
  tqFree(tcb);
}

TEST_F(ProcessesTest, YieldRoundsToTheNearestTick) {
  struct Row {
    uint32_t us;
    int ticks;
  } rows[] = {{0, 0},       {1, 1},        {8333, 1},        {24999, 1},
              {25000, 2},   {1000000, 60}, {1008333, 60},    {1008334, 61}};
  for (const Row& row : rows) {
    EXPECT_EQ(YieldCPUTicks(row.us), row.ticks) << row.us;
    uint64_t before = osTickGet();
    EXPECT_EQ(YieldCPU(row.us), 0);
    // The clock must advance by exactly the number YieldCPUTicks gave, so both calls have to round
    // alike.
    EXPECT_EQ(osTickGet() - before, static_cast<uint64_t>(row.ticks)) << row.us;
  }
  EXPECT_EQ(OSTicksPerSecond(), 60);
}

TEST_F(ProcessesTest, PriorityChangesAreClamped) {
  struct Row {
    int start;
    int32_t delta;
    int result;
  } rows[] = {{5, -10, 0}, {250, 10, 255}, {100, 20, 120}, {100, -100, 0}, {0, INT32_MAX, 255}};
  for (const Row& row : rows) {
    // Start and result are kernel priorities, so the process priority passed in is reversed to
    // arrive at row.start.
    OsTaskId id = InstallProcess(idleBody, "chg", 0, 255 - row.start, 0);
    ASSERT_NE(id, 0);
    ASSERT_EQ(CurrentPriority(id), row.start);
    EXPECT_EQ(ChangeProcessPriority(id, row.delta), 0);
    EXPECT_EQ(CurrentPriority(id), row.result) << row.start << " " << row.delta;
    KillProcess(id);
  }
  EXPECT_TRUE(postedCopy().empty());
}

TEST_F(ProcessesTest, FailingTaskOperationsPostTheirErrors) {
  const OsTaskId missing = 0x7ffffff0;
  char errnoText[16];
  std::snprintf(errnoText, sizeof errnoText, "%d", OS_E_ID_ERROR);
  struct Row {
    const char* what;
    int (*call)(OsTaskId);
    int result;
    const char* message;
  } rows[] = {
      {"kill", KillProcess, 1, "Error killing process: errno="},
      {"suspend", SuspendProcess, 1, "Error suspending process '': errno="},
      {"resume", ResumeProcess, 1, "Error resuming process '': errno="},
      {"priority", CurrentPriority, 0, "Error getting process '' priority: errno="},
  };
  for (const Row& row : rows) {
    posted().clear();
    EXPECT_EQ(row.call(missing), row.result) << row.what;
    auto entries = postedCopy();
    ASSERT_EQ(entries.size(), 1u) << row.what;
    std::string expected = std::string(row.message) + errnoText + ".";
    EXPECT_EQ(entries[0].text.rfind("-310,", 0), 0u) << entries[0].text;
    EXPECT_NE(entries[0].text.find(expected), std::string::npos) << entries[0].text;
  }
  posted().clear();
  EXPECT_EQ(ChangeProcessPriority(missing, 1), 0);
  EXPECT_EQ(postedCopy().size(), 2u);  // the read and the set both failed
}

TEST_F(ProcessesTest, SuspendAndResume) {
  // Static, because a lambda passed as a plain function pointer cannot capture a local variable.
  static int passes;
  passes = 0;
  OsTaskId id = CreateProcess(
      [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
        for (int i = 0; i < 20; ++i) {
          ++passes;
          // 16667 microseconds round to one tick, so the 20 passes take about 20 ticks, and the
          // suspension after 3 ticks falls in the middle of the loop.
          YieldCPU(16667);
        }
        TermProcessInfo(0);
      },
      "loop", 0, 200, 0);
  ASSERT_NE(id, 0);
  osTaskDelay(3);
  EXPECT_EQ(SuspendProcess(id), 0);
  // Read after the suspension, when the count can no longer move. The 10 ticks that follow would
  // otherwise allow about 10 more passes.
  int frozen = passes;
  osTaskDelay(10);
  EXPECT_EQ(passes, frozen);
  EXPECT_EQ(ResumeProcess(id), 0);
  ASSERT_TRUE(osWaitAllTasksEnded(600));
  EXPECT_EQ(passes, 20);
}

TEST_F(ProcessesTest, OwnIdentity) {
  EXPECT_EQ(MyProcessID(), mainTask_);
  EXPECT_EQ(MyProcessName(), "tMain");
  EXPECT_EQ(ProcessName(mainTask_), "tMain");
  OsTaskId id = 0;
  // Room for three characters and the terminator, so "tMain" is cut to "tMa" and the call still
  // reports success.
  char name[4];
  EXPECT_EQ(GetMyProcessInfo(&id, name, sizeof name), 0);
  EXPECT_EQ(id, mainTask_);
  EXPECT_STREQ(name, "tMa");
}

}  // namespace
