// The run token: priorities at hand-over, no lost updates without locks, virtual time, delays,
// suspension, cooperative deletion, task variables and interrupts from device threads.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/sem.h"
#include "tests/platform/kernel/kernel_fixture.h"

// Runs the kernel from inside its main task: a test spawns tasks, reaches hand-over points through
// delays, unlocks and deletes, and then checks run order, elapsed ticks and task states. Task
// bodies report through plain globals or through addresses passed as intptr_t arguments, which
// works without locks because one task runs at a time. Lower numbers are more urgent and main runs
// at 100, so the spawn priority decides whether a body runs before the spawner's next statement or
// only once main blocks. The globals outlive a test, so tests clear what they are about to check.
#define ENTRY_ARGS                                                                          \
  intptr_t a1, intptr_t a2, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, \
      intptr_t, intptr_t

namespace {

std::vector<std::string> order;

void recordName(ENTRY_ARGS) {
  (void)a2;
  // The argument is the address of a string literal, so it stays valid however late the task gets
  // to run.
  order.push_back(reinterpret_cast<const char*>(a1));
}

TEST_F(KernelTest, MoreUrgentReadyTaskRunsFirstAtTheNextHandOver) {
  order.clear();
  osTaskLock();  // keep the token while both become ready
  // Spawned from least to most urgent, so that spawn order alone could not give the expected
  // result. At 150 this one ranks below main's 100 and stays ready after the unlock, while 60 and
  // 50 outrank main.
  osTaskSpawn("low", 150, 0, 0, recordName, reinterpret_cast<intptr_t>("low"));
  osTaskSpawn("high", 60, 0, 0, recordName, reinterpret_cast<intptr_t>("high"));
  osTaskSpawn("higher", 50, 0, 0, recordName, reinterpret_cast<intptr_t>("higher"));
  EXPECT_TRUE(order.empty()) << "nothing may run while the spawner holds the task lock";
  osTaskUnlock();  // hand-over: the two more urgent ones run at once, in priority order
  EXPECT_EQ(order, (std::vector<std::string>{"higher", "high"}));
  osTaskDelay(1);  // blocking lets the least urgent one run
  EXPECT_EQ(order, (std::vector<std::string>{"higher", "high", "low"}));
}

TEST_F(KernelTest, SpawningAMoreUrgentTaskRunsItBeforeSpawnReturns) {
  order.clear();
  // Priority 10 outranks main and no task lock is held, so the spawn is itself a hand-over and the
  // entry has already finished when the next line looks.
  osTaskSpawn("urgent", 10, 0, 0, recordName, reinterpret_cast<intptr_t>("urgent"));
  EXPECT_EQ(order, (std::vector<std::string>{"urgent"}));
}

long sharedCounter = 0;  // a plain variable: only the run token protects it

void incrementMany(ENTRY_ARGS) {
  for (intptr_t i = 0; i < a1; ++i) {
    long v = sharedCounter;  // read-modify-write with no lock, as firmware tables are used
    sharedCounter = v + 1;
    // The hand-over comes after the store. Between the read and the store it would let other tasks
    // count on, and their increments would then be overwritten by the old value plus one. The test
    // is also true for i = 0, so each task gives way in its first round.
    if (i % 97 == 0) osTaskDelay(0);  // hand the processor over now and then
  }
  (void)a2;
}

TEST_F(KernelTest, TasksSharingAPlainCounterNeverLoseAnIncrement) {
  sharedCounter = 0;
  constexpr intptr_t kEach = 200000;
  // At 120 none of the four starts before main blocks in the wait below. Their equal priority
  // makes each zero delay pass the processor on to another of them.
  for (int i = 0; i < 4; ++i) osTaskSpawn("inc", 120, 0, 0, incrementMany, kEach);
  ASSERT_TRUE(osWaitAllTasksEnded(OS_WAIT_FOREVER));
  // 4 * 200000 = 800000; a smaller total would mean a switch had fallen between a read and its
  // store.
  EXPECT_EQ(sharedCounter, 4 * kEach);
}

TEST_F(KernelTest, TenMinuteVirtualDelayEndsOnItsTick) {
  uint64_t before = osTickGet();
  ASSERT_EQ(osTaskDelay(10 * 60 * 60), OS_OK);
  // 10 * 60 * 60 = 36000 ticks, which is ten minutes at 60 ticks a second.
  EXPECT_EQ(osTickGet() - before, 36000u);
  // Both sides round down to whole seconds, so the start need not lie on a full second: from tick
  // 30, 36030 / 60 gives 600.
  EXPECT_EQ(osMicrosecondsGet() / 1000000, (before + 36000) / 60);
}

void delayTicks(ENTRY_ARGS) {
  (void)a2;
  osTaskDelay(static_cast<int>(a1));
}

TEST_F(KernelTest, WaitForATasksEndWakesAsItEndsOrTimesOut) {
  // Wakes on the tick the task ends, not at a later poll.
  const uint64_t before = osTickGet();
  // At 120 the worker starts only when main blocks in the wait, so its 90 ticks and the measured
  // span begin on the same tick.
  OsTaskId worker = osTaskSpawn("worker", 120, 0, 0, delayTicks, 90);
  ASSERT_TRUE(osTaskIdVerify(worker));
  EXPECT_EQ(osTaskWaitEnd(worker, 600), OS_OK);
  EXPECT_EQ(osTickGet() - before, 90u);
  EXPECT_FALSE(osTaskIdVerify(worker));
  // A task that outlives the wait: time-out after exactly the ticks given.
  OsTaskId slow = osTaskSpawn("slow", 120, 0, 0, delayTicks, 500);
  const uint64_t start = osTickGet();
  EXPECT_EQ(osTaskWaitEnd(slow, 30), OS_ERROR);
  EXPECT_EQ(osErrnoGet(), OS_E_TIMEOUT);
  EXPECT_EQ(osTickGet() - start, 30u);
  // Deleting it ends it: the waiter wakes without waiting for its delay.
  OsTaskId waiter = osTaskSpawn("waiter", 90, 0, 0, [](ENTRY_ARGS) {
    (void)a2;
    order.push_back(osTaskWaitEnd(static_cast<OsTaskId>(a1), OS_WAIT_FOREVER) == OS_OK ? "ended"
                                                                                    : "failed");
  }, slow);
  // Clearing after the spawn loses nothing: at 90 the waiter outranks main and is already blocked
  // in its wait, so it records its result only after the delete.
  order.clear();
  ASSERT_EQ(osTaskDelete(slow), OS_OK);
  // The waiter may be gone by now. That still counts as success, since waiting for a task that no
  // longer exists returns OS_OK.
  EXPECT_EQ(osTaskWaitEnd(waiter, 60), OS_OK);
  EXPECT_EQ(order, (std::vector<std::string>{"ended"}));
  // No such task, or the caller itself.
  EXPECT_EQ(osTaskWaitEnd(slow, 10), OS_OK);
  // A task can't outwait its own end, so this is reported as a bad id and not as a time-out.
  EXPECT_EQ(osTaskWaitEnd(mainTask_, 10), OS_ERROR);
  EXPECT_EQ(osErrnoGet(), OS_E_ID_ERROR);
}

TEST_F(KernelTest, ZeroDelayLetsTasksOfTheSamePriorityRunFirst) {
  order.clear();
  osTaskLock();
  osTaskSpawn("peer", 100, 0, 0, recordName, reinterpret_cast<intptr_t>("peer"));
  osTaskUnlock();
  EXPECT_TRUE(order.empty()) << "a peer of equal priority does not preempt";
  // Zero ticks still send main behind the ready tasks of its own priority, which the unlock did
  // not do.
  osTaskDelay(0);
  EXPECT_EQ(order, (std::vector<std::string>{"peer"}));
}

std::atomic<int> destructorsRun{0};
struct CountsDestruction {
  ~CountsDestruction() { ++destructorsRun; }
};

void sleepLong(ENTRY_ARGS) {
  // Lives on the sleeping task's stack, so its destructor can run only if the delete unwinds this
  // frame; the delay below is far too long to end by itself within the test.
  CountsDestruction guard;
  osTaskDelay(1000000);
  ADD_FAILURE() << "a deleted task came back from its delay";
  (void)a1;
  (void)a2;
}

std::vector<std::string> deletedNames;
void recordDeletion(const OsTaskDesc& dying) { deletedNames.push_back(dying.name); }

TEST_F(KernelTest, DeletingATaskBlockedInADelayUnwindsItAndRunsTheHooks) {
  destructorsRun = 0;
  deletedNames.clear();
  osTaskDeleteHookAdd(recordDeletion);
  // At 90 the sleeper outranks main and is already inside its delay when the spawn returns, hence
  // the Delayed state checked below.
  OsTaskId id = osTaskSpawn("sleeper", 90, 0, 0, sleepLong);
  ASSERT_TRUE(osTaskIdVerify(id));
  OsTaskDesc desc;
  ASSERT_EQ(osTaskInfoGet(id, &desc), OS_OK);
  EXPECT_EQ(desc.state, OsTaskState::Delayed);
  uint64_t before = osTickGet();
  ASSERT_EQ(osTaskDelete(id), OS_OK);
  EXPECT_FALSE(osTaskIdVerify(id));
  EXPECT_EQ(destructorsRun.load(), 1);
  EXPECT_EQ(deletedNames, (std::vector<std::string>{"sleeper"}));
  EXPECT_EQ(osTickGet(), before) << "the delete must not wait for the delay to run out";
  osTaskDeleteHookDelete(recordDeletion);
  EXPECT_EQ(osTaskDelete(id), OS_ERROR);
  EXPECT_EQ(osErrnoGet(), OS_E_ID_ERROR);
}

// The kernel knows a task variable by its address. Code reads and writes it like any global, but a
// task that has it added works on a value of its own.
uintptr_t taskScoped = 0;  // a task variable

void readTaskVariable(ENTRY_ARGS) {
  *reinterpret_cast<uintptr_t*>(a1) = taskScoped;
  taskScoped = 777;  // the task's own copy only
  // Blocking here lets main inspect the saved 777 and its own untouched 5 before this task reads
  // the variable again.
  osTaskDelay(1);
  *reinterpret_cast<uintptr_t*>(a2) = taskScoped;
}

TEST_F(KernelTest, TaskVariableSetBeforeTheTaskStartsIsWhatItSees) {
  taskScoped = 5;
  uintptr_t seenAtStart = 0, seenLater = 0;
  // Init creates the task without starting it, which leaves time to add and set the variable
  // before the entry's first read. The entry gets addresses of locals of this test, so it must
  // finish before the test returns.
  OsTaskId id = osTaskInit(nullptr, "tvar", 90, 0, nullptr, 4096, readTaskVariable,
                           reinterpret_cast<intptr_t>(&seenAtStart),
                           reinterpret_cast<intptr_t>(&seenLater));
  ASSERT_GT(id, 0);
  ASSERT_EQ(osTaskVarAdd(id, &taskScoped), OS_OK);
  ASSERT_EQ(osTaskVarSet(id, &taskScoped, 42), OS_OK);
  uintptr_t v = 0;
  ASSERT_EQ(osTaskVarGet(id, &taskScoped, &v), OS_OK);
  EXPECT_EQ(v, 42u);
  EXPECT_EQ(taskScoped, 5u) << "setting another task's variable leaves the global alone";
  ASSERT_EQ(osTaskActivate(id), OS_OK);  // more urgent: runs up to its delay now
  EXPECT_EQ(seenAtStart, 42u);
  EXPECT_EQ(taskScoped, 5u) << "the task's write stays its own";
  ASSERT_EQ(osTaskVarGet(id, &taskScoped, &v), OS_OK);
  EXPECT_EQ(v, 777u);
  // The task sleeps for one tick; two are enough for it to wake, write seenLater and end while the
  // locals still exist.
  osTaskDelay(2);
  EXPECT_EQ(seenLater, 777u);
  EXPECT_EQ(taskScoped, 5u);
  EXPECT_EQ(osTaskVarSet(mainTask_, &taskScoped, 1), OS_ERROR) << "not added to this task";
  EXPECT_EQ(osErrnoGet(), OS_E_VAR_NOT_FOUND);
}

void countForever(ENTRY_ARGS) {
  auto* counter = reinterpret_cast<int*>(a1);
  for (;;) {
    ++*counter;
    osTaskDelay(1);
  }
  (void)a2;
}

TEST_F(KernelTest, SuspendedTaskDoesNotRunUntilResumed) {
  int counter = 0;
  OsTaskId id = osTaskSpawn("counter", 90, 0, 0, countForever, reinterpret_cast<intptr_t>(&counter));
  osTaskDelay(5);
  int seen = counter;
  // The first increment happens during the spawn and the rest follow once a tick, so five ticks
  // give at least 5. The exact number depends on who runs first on the last tick.
  EXPECT_GE(seen, 5);
  ASSERT_EQ(osTaskSuspend(id), OS_OK);
  osTaskDelay(10);
  EXPECT_EQ(counter, seen);
  OsTaskDesc desc;
  osTaskInfoGet(id, &desc);
  // The suspend catches the task inside its one-tick delay, so the descriptor may show the
  // suspension as the state itself or as a flag beside another state.
  EXPECT_TRUE(desc.state == OsTaskState::Suspended || desc.suspendedToo);
  ASSERT_EQ(osTaskResume(id), OS_OK);
  osTaskDelay(10);
  EXPECT_GT(counter, seen);
  // The entry loops forever and writes through a pointer to a local of this test, so the task must
  // be gone before counter leaves scope.
  ASSERT_EQ(osTaskDelete(id), OS_OK);
}

TEST_F(KernelTest, PriorityChangesAreClampedToTheValidRange) {
  int p = -1;
  // An id of 0 stands for the calling task, here main.
  ASSERT_EQ(osTaskPriorityGet(0, &p), OS_OK);
  EXPECT_EQ(p, 100);
  // 256 is refused with an error and changes nothing, while 0, the most urgent value, is accepted
  // below.
  EXPECT_EQ(osTaskPrioritySet(0, 256), OS_ERROR);
  EXPECT_EQ(osErrnoGet(), OS_E_ILLEGAL_PRIORITY);
  EXPECT_EQ(osTaskPrioritySet(0, 0), OS_OK);
  osTaskPriorityGet(0, &p);
  EXPECT_EQ(p, 0);
  osTaskPrioritySet(0, 100);
}

TEST_F(KernelTest, RenamedTaskIsFoundAndShownUnderItsNewName) {
  ASSERT_EQ(osTaskNameSet(0, "RUN"), OS_OK);
  EXPECT_EQ(osTaskName(0), "RUN");
  EXPECT_EQ(osTaskNameToId("RUN"), mainTask_);
  EXPECT_EQ(osTaskNameToId("tMain"), OS_ERROR) << "the old name is gone";
  ASSERT_EQ(osTaskNameSet(mainTask_, "tMain"), OS_OK);
  EXPECT_EQ(osTaskName(0), "tMain");
  EXPECT_EQ(osTaskNameSet(0, nullptr), OS_ERROR);
  EXPECT_EQ(osErrnoGet(), OS_E_INVALID_OPTION);
  EXPECT_EQ(osTaskNameSet(987654, "X"), OS_ERROR);
  EXPECT_EQ(osErrnoGet(), OS_E_ID_ERROR);
  // Neither the null name nor the unknown id may have touched the current name.
  EXPECT_EQ(osTaskName(0), "tMain");
}

OsSemId isrSem = nullptr;
std::atomic<int> isrRuns{0};
void isrGivesSemaphore(intptr_t arg) {
  EXPECT_TRUE(osIntContext());
  // The argument is the value given to osIntConnect. Both tests pass 1, so the sum is the number
  // of runs.
  isrRuns += static_cast<int>(arg);
  osSemGive(isrSem);
}

TEST_F(KernelTest, InterruptFromADeviceThreadWakesAWaitingTask) {
  isrSem = osSemBCreate(OS_SEM_Q_FIFO, OsSemInitial::Empty);
  isrRuns = 0;
  ASSERT_EQ(osIntConnect(0x40, isrGivesSemaphore, 1), OS_OK);
  osClockHold();  // the device works in real time: keep virtual time from jumping past it
  std::thread device([] { EXPECT_EQ(osIntDeliver(0x40), OS_OK); });
  EXPECT_EQ(osSemTake(isrSem, 600), OS_OK);
  // The join can't be left out: destroying a std::thread that is still joinable ends the program.
  osBlockingCall([&] { device.join(); });  // a host wait: give the processor up meanwhile
  osClockRelease();
  EXPECT_EQ(isrRuns.load(), 1);
  EXPECT_EQ(osIntDeliver(0x41), OS_ERROR) << "a task may not raise an interrupt";
  osSemDelete(isrSem);
}

TEST_F(KernelTest, InterruptWaitsWhileTheRunningTaskLocksInterrupts) {
  isrSem = osSemBCreate(OS_SEM_Q_FIFO, OsSemInitial::Empty);
  isrRuns = 0;
  osIntConnect(0x42, isrGivesSemaphore, 1);
  // Locked before the device thread starts; otherwise the handler could run before the check for
  // zero.
  int key = osIntLock();
  std::thread device([] { osIntDeliver(0x42); });
  while (osIntPending() == 0) std::this_thread::yield();
  // Reach scheduling points while interrupts are locked: the handler must not run.
  for (int i = 0; i < 50; ++i) {
    osTaskLock();
    osTaskUnlock();
    osTaskDelay(0);
  }
  // The loop on osIntPending made sure the interrupt had arrived, so zero here means it was held
  // back and not just late.
  EXPECT_EQ(isrRuns.load(), 0);
  osIntUnlock(key);  // the pending interrupt runs at this scheduling point
  EXPECT_EQ(isrRuns.load(), 1);
  osBlockingCall([&] { device.join(); });  // a host wait: give the processor up meanwhile
  // Nobody was waiting when the handler gave the semaphore; the give is kept, so a take without
  // waiting succeeds.
  EXPECT_EQ(osSemTake(isrSem, OS_NO_WAIT), OS_OK);
  osSemDelete(isrSem);
}

TEST_F(KernelTest, RealClockDelaysWaitOnTheHostClock) {
  // Main leaves the kernel while the clock mode changes and is then adopted again. The 100 for the
  // clock is ticks per second, the one for the adoption is main's usual priority.
  osTaskDisown();
  osClockConfigure(OsClockMode::Real, 100);
  osTaskAdopt("tMain", 100);
  uint64_t before = osTickGet();
  auto start = std::chrono::steady_clock::now();
  osTaskDelay(3);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(osTickGet() - before, 3u);
  // A tick lasts 10 ms and the first may be nearly over when the delay starts, so only two full
  // ticks are certain. The limit of 19 leaves 1 ms for rounding.
  EXPECT_GE(waited, std::chrono::milliseconds(19)) << "3 ticks at 100 Hz is at least 20 ms";
}

}  // namespace

namespace {

OsTaskId faultedTask = 0;
int faultedVector = 0;
void recordFault(OsTaskId task, const OsExcInfo& info) {
  faultedTask = task;
  faultedVector = info.vector;
}

bool faultReturned = false;
void faultingTask(ENTRY_ARGS) {
  OsExcInfo info;
  info.vector = 0x300;
  info.text = "data access";
  osExcRaise(info);
  faultReturned = true;  // never reached: a faulted task stays suspended
  (void)a1;
  (void)a2;
}

TEST_F(KernelTest, FaultInATaskReachesTheHookAndSuspendsTheTask) {
  faultedTask = 0;
  faultReturned = false;
  ASSERT_EQ(osExcHookAdd(recordFault), OS_OK);
  // At 50 the task outranks main, so the fault, the hook call and the suspension are all over when
  // the spawn returns.
  OsTaskId id = osTaskSpawn("faulty", 50, 0, 0, faultingTask);
  EXPECT_EQ(faultedTask, id);
  EXPECT_EQ(faultedVector, 0x300);
  OsTaskDesc desc;
  ASSERT_EQ(osTaskInfoGet(id, &desc), OS_OK);
  EXPECT_EQ(desc.state, OsTaskState::Suspended);
  osTaskResume(id);  // a resumed faulted task does not go on past its fault
  osTaskDelay(1);
  EXPECT_FALSE(faultReturned);
  ASSERT_EQ(osTaskDelete(id), OS_OK);
  EXPECT_FALSE(osTaskIdVerify(id));
}

std::vector<int> rebootCalls;
void rebootHook(int startType) { rebootCalls.push_back(startType); }
// The added 1000 tells the action from the hook in the shared list: start type 2 is recorded as 2
// by the hook and as 1002 by the action.
void rebootAction(int startType) { rebootCalls.push_back(1000 + startType); }

TEST_F(KernelTest, RebootRunsTheHooksThenTheControllersAction) {
  rebootCalls.clear();
  osRebootHookAdd(rebootHook);
  osRebootActionSet(rebootAction);
  // Returns to the test because the action installed here only records its argument.
  osReboot(2);
  osRebootActionSet(nullptr);
  EXPECT_EQ(rebootCalls, (std::vector<int>{2, 1002}));
}

}  // namespace
