// Task-switch hooks: which hand-overs call them and with which tasks, the context they run in,
// what they may not do, and the hook table's limits.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/sem.h"
#include "tests/platform/kernel/kernel_fixture.h"

#define ENTRY_ARGS                                                                          \
  intptr_t a1, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, \
      intptr_t, intptr_t

namespace {

struct Switch {
  OsTaskId from;
  OsTaskId to;
  OsTaskId self;       // the thread the hook ran in
  std::string toName;  // read from inside the hook
  bool inHook;
  bool operator==(const Switch&) const = default;
};
std::vector<Switch> switches;

void recordSwitch(OsTaskId from, OsTaskId to) {
  switches.push_back({from, to, osTaskIdSelf(), osTaskName(to), osTaskSwitchHookContext()});
}

// Removes the hooks a test installed, whatever its outcome: the table outlives the test.
struct Installed {
  std::vector<OsTaskSwitchHook> hooks;
  ~Installed() {
    for (OsTaskSwitchHook h : hooks) osTaskSwitchHookDelete(h);
  }
};

void delayOnce(ENTRY_ARGS) {
  (void)a1;
  osTaskDelay(1);
}

TEST_F(KernelTest, SwitchHooksNameBothTasksAndRunInTheIncomingOne) {
  switches.clear();
  Installed installed;
  ASSERT_EQ(osTaskSwitchHookAdd(recordSwitch), OS_OK);
  installed.hooks.push_back(recordSwitch);
  // The main task delays with no other task ready: it gets the processor back, no switch.
  ASSERT_EQ(osTaskDelay(2), OS_OK);
  EXPECT_TRUE(switches.empty());
  // A more urgent task runs at once, blocks (main resumes), runs again after its delay, ends.
  const OsTaskId worker = osTaskSpawn("worker", 50, 0, 0, delayOnce);
  ASSERT_GT(worker, 0);
  ASSERT_TRUE(osWaitAllTasksEnded(600));
  const std::vector<Switch> expected = {
      {mainTask_, worker, worker, "worker", true},
      {worker, mainTask_, mainTask_, "tMain", true},
      {mainTask_, worker, worker, "worker", true},
      {worker, mainTask_, mainTask_, "tMain", true},  // the worker has ended by now
  };
  EXPECT_EQ(switches, expected);
  EXPECT_FALSE(osTaskIdVerify(worker));
  EXPECT_FALSE(osTaskSwitchHookContext());
  // Deleted, the hook sees nothing more.
  ASSERT_EQ(osTaskSwitchHookDelete(recordSwitch), OS_OK);
  installed.hooks.clear();
  switches.clear();
  osTaskSpawn("worker", 50, 0, 0, delayOnce);
  ASSERT_TRUE(osWaitAllTasksEnded(600));
  EXPECT_TRUE(switches.empty());
}

OsSemId hookSem = nullptr;
std::vector<std::pair<int, int>> refusals;  // result and errno of each wait tried in the hook

void blockingHook(OsTaskId, OsTaskId) {
  const int take = osSemTake(hookSem, 10);
  refusals.emplace_back(take, take == OS_OK ? 0 : osErrnoGet());
  const int delay = osTaskDelay(5);
  refusals.emplace_back(delay, delay == OS_OK ? 0 : osErrnoGet());
  // A give readies the waiting task, which must not take the processor from inside the hook.
  osSemGive(hookSem);
}

void waitOnHookSem(ENTRY_ARGS) {
  *reinterpret_cast<int*>(a1) = osSemTake(hookSem, 600);
}

TEST_F(KernelTest, SwitchHookThatWouldBlockIsRefusedAndKeepsTheProcessor) {
  refusals.clear();
  hookSem = osSemBCreate(OS_SEM_Q_FIFO, OsSemInitial::Empty);
  ASSERT_NE(hookSem, nullptr);
  int waited = -2;
  // The waiter blocks on the semaphore before the hook goes in.
  ASSERT_GT(osTaskSpawn("waiter", 40, 0, 0, waitOnHookSem, reinterpret_cast<intptr_t>(&waited)),
            0);
  Installed installed;
  ASSERT_EQ(osTaskSwitchHookAdd(blockingHook), OS_OK);
  installed.hooks.push_back(blockingHook);
  const uint64_t before = osTickGet();
  ASSERT_GT(osTaskSpawn("worker", 50, 0, 0, delayOnce), 0);
  // The hook ran for main -> worker in the worker's thread: both waits failed at once, and its
  // give readied the waiter, which then ran at the worker's next scheduling point.
  ASSERT_GE(refusals.size(), 2u);
  EXPECT_EQ(refusals[0], std::make_pair(OS_ERROR, static_cast<int>(OS_E_INVALID_CONTEXT)));
  EXPECT_EQ(refusals[1], std::make_pair(OS_ERROR, static_cast<int>(OS_E_INVALID_CONTEXT)));
  EXPECT_EQ(osTickGet(), before) << "a wait inside the hook let time pass";
  osTaskSwitchHookDelete(blockingHook);
  installed.hooks.clear();
  ASSERT_TRUE(osWaitAllTasksEnded(600));
  EXPECT_EQ(waited, OS_OK);
  osSemDelete(hookSem);
}

void noop(OsTaskId, OsTaskId) {}

// Distinct hooks to fill the table: each counts into a slot of its own, so no two are the same
// function.
int slotCalls[OS_MAX_SWITCH_HOOKS];
template <int N>
void slotHook(OsTaskId, OsTaskId) {
  ++slotCalls[N];
}
template <int... N>
constexpr std::array<OsTaskSwitchHook, sizeof...(N)> slotHooks(std::integer_sequence<int, N...>) {
  return {slotHook<N>...};
}

TEST_F(KernelTest, SwitchHookTableRefusesNullDuplicatesAndOverflow) {
  static constexpr auto many = slotHooks(std::make_integer_sequence<int, OS_MAX_SWITCH_HOOKS>{});
  Installed installed;
  struct Row {
    const char* what;
    OsTaskSwitchHook hook;
    bool add;
    int result;
    int err;
  };
  const Row rows[] = {
      {"null", nullptr, true, OS_ERROR, OS_E_INVALID_OPTION},
      {"first", noop, true, OS_OK, 0},
      {"twice", noop, true, OS_ERROR, OS_E_INVALID_OPTION},
      {"delete", noop, false, OS_OK, 0},
      {"delete again", noop, false, OS_ERROR, OS_E_INVALID_OPTION},
      {"delete null", nullptr, false, OS_ERROR, OS_E_INVALID_OPTION},
  };
  for (const Row& row : rows) {
    osErrnoSet(0);
    const int result = row.add ? osTaskSwitchHookAdd(row.hook) : osTaskSwitchHookDelete(row.hook);
    EXPECT_EQ(result, row.result) << row.what;
    if (result != OS_OK) {
      EXPECT_EQ(osErrnoGet(), row.err) << row.what;
    }
  }
  for (OsTaskSwitchHook h : many) {
    ASSERT_EQ(osTaskSwitchHookAdd(h), OS_OK);
    installed.hooks.push_back(h);
  }
  EXPECT_EQ(osTaskSwitchHookAdd(noop), OS_ERROR);
  EXPECT_EQ(osErrnoGet(), OS_E_NO_MEMORY);
  // Deleting one from the middle keeps the others and makes room again.
  ASSERT_EQ(osTaskSwitchHookDelete(many[3]), OS_OK);
  EXPECT_EQ(osTaskSwitchHookDelete(many[3]), OS_ERROR);
  EXPECT_EQ(osTaskSwitchHookAdd(noop), OS_OK);
  installed.hooks.push_back(noop);
  EXPECT_EQ(osTaskSwitchHookDelete(many[15]), OS_OK);
}

}  // namespace
