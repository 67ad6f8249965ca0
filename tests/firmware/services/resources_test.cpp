// Named resources: kinds, names, waits in microseconds turned into ticks, failed waits reported by
// name, the non-owner unlock, unregistration, the parameter-set wrappers, the status display and
// the uninterruptible sections.
#include "firmware/services/resources.h"

#include <atomic>
#include <string>

#include "services_fixture.h"

namespace {

class ResourcesTest : public ServicesTest {};

// Runs body in a task of its own, more urgent than the test's, and returns when it has started.
OsTaskId startHelper(const char* name, ProcessEntry body) {
  return CreateProcess(body, name, 0, 200, 0);
}

TEST_F(ResourcesTest, NameIsKeptToTenCharacters) {
  // Twelve characters go in, but the resource is then looked up by the first ten. The eleventh
  // letter, K, must not turn up anywhere in the display.
  OsSemId id = RegisterResource("ABCDEFGHIJKL", 0, 0);
  ASSERT_NE(id, nullptr);
  ShowResourceStatus("ABCDEFGHIJ");
  EXPECT_NE(output().find("Resource: 'ABCDEFGHIJ'\n"), std::string::npos) << output();
  EXPECT_EQ(output().find("ABCDEFGHIJK"), std::string::npos);
  UnRegisterResource(id);
}

TEST_F(ResourcesTest, KindChoosesTheSemaphore) {
  // immediateTakes is how many locks succeed without waiting before the first refusal. Kind 0
  // gives one; kinds 2 and 5 give as many as the kind's own number.
  struct Row {
    uint8_t kind;
    OsSemKind semKind;
    int immediateTakes;
  } rows[] = {{0, OsSemKind::Binary, 1}, {2, OsSemKind::Counting, 2}, {5, OsSemKind::Counting, 5}};
  for (const Row& row : rows) {
    // Both values run through the same checks, since this argument must change neither the kind of
    // semaphore nor its count.
    for (uint8_t prio : {0, 1}) {
      OsSemId id = RegisterResource("KIND", prio, row.kind);
      ASSERT_NE(id, nullptr);
      EXPECT_EQ(osSemKind(id), row.semKind);
      for (int i = 0; i < row.immediateTakes; ++i) {
        EXPECT_EQ(LockResource(id, 0, 0), 0) << int(row.kind) << " take " << i;
      }
      // The count is now used up, so one more take is refused at once. For kind 5 this is the
      // sixth take.
      EXPECT_EQ(LockResource(id, 0, 0), -1) << int(row.kind);
      // The name KIND is registered again in the next round, so each round removes its own
      // resource, even with all its takes still out.
      UnRegisterResource(id);
    }
  }
  OsSemId mutex = RegisterResource("MUTX", 1, 1);
  EXPECT_EQ(osSemKind(mutex), OsSemKind::Mutex);
  // A mutual-exclusion resource is recursive for its owner.
  EXPECT_EQ(LockResource(mutex, 0, 0), 0);
  EXPECT_EQ(LockResource(mutex, 0, 0), 0);
  // A recursive mutex is free only after as many unlocks as locks, hence two calls here.
  UnlockResource(mutex);
  UnlockResource(mutex);
  UnRegisterResource(mutex);
  EXPECT_TRUE(postedCopy().empty());
}

TEST_F(ResourcesTest, WaitTicksAreWholeAndAtLeastOne) {
  // The expected ticks follow from 60 ticks a second, rounded down but never below 1. 33333 us is
  // 1.99998 ticks and gives 1, while 33334 us is 2.00004 and gives 2. The largest u32 gives
  // 257698, and its product with 60 does not fit in 32 bits, so the conversion needs a wider type.
  struct Row {
    uint32_t us;
    int ticks;
  } rows[] = {{1, 1}, {10, 1}, {16666, 1}, {33333, 1}, {33334, 2}, {1000000, 60},
              {1500000, 90}, {4294967295u, 257698}};
  for (const Row& row : rows) EXPECT_EQ(ResourceWaitTicks(row.us), row.ticks) << row.us;
}

TEST_F(ResourcesTest, FailedWaitWithoutWaitingReportsNothing) {
  OsSemId id = RegisterResource("BUSY", 0, 0);
  ASSERT_EQ(LockResource(id, 0, 0), 0);
  uint64_t before = osTickGet();
  // With the wait argument 0 the time is ignored: the second given here must not pass, so the tick
  // count stays where it was. A refusal of this kind is an ordinary answer and is neither posted
  // nor printed.
  EXPECT_EQ(LockResource(id, 0, 1000000), -1);
  EXPECT_EQ(osTickGet(), before);
  EXPECT_TRUE(postedCopy().empty());
  EXPECT_EQ(output(), "");
  UnRegisterResource(id);
}

TEST_F(ResourcesTest, TimedOutWaitIsReportedByName) {
  OsSemId id = RegisterResource("SLOW", 0, 0);
  ASSERT_EQ(LockResource(id, 0, 0), 0);
  // At 60 ticks a second 100000 us is exactly 6 ticks, while 10 us is far less than one tick and
  // is raised to 1.
  struct Row {
    uint32_t us;
    uint64_t ticks;
  } rows[] = {{10, 1}, {100000, 6}};
  for (const Row& row : rows) {
    // Both records are emptied for each row, so that the single entry expected below can only come
    // from this row's wait.
    posted().clear();
    clearOutput();
    uint64_t before = osTickGet();
    EXPECT_EQ(LockResource(id, 1, row.us), -1);
    EXPECT_EQ(osTickGet() - before, row.ticks) << row.us;
    auto entries = postedCopy();
    ASSERT_EQ(entries.size(), 1u);
    // The message quotes the microseconds the caller asked for, not the ticks they were turned
    // into, so the 10 us row must read 10 although a whole tick was waited.
    std::string expected = "Error waiting " + std::to_string(row.us) +
                           " usec to use resource SLOW: " + osStrError(OS_E_TIMEOUT);
    EXPECT_NE(entries[0].text.find(expected), std::string::npos) << entries[0].text;
    std::string out = output();
    // A timed-out wait also prints the status display of the resource, which begins with a rule of
    // fifty dashes.
    EXPECT_NE(out.find(std::string(50, '-') + "\nResource: 'SLOW'\n"), std::string::npos) << out;
  }
  UnRegisterResource(id);
}

// The helper bodies are lambdas without captures, so the semaphore and the step counter reach them
// through these globals. A test sets both before it starts its helper.
OsSemId gSem;
std::atomic<int> helperStep{0};

TEST_F(ResourcesTest, ZeroTimeWithWaitWaitsWithoutLimit) {
  gSem = RegisterResource("LONG", 0, 0);
  ASSERT_EQ(LockResource(gSem, 0, 0), 0);
  startHelper("giver", [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    // 600000000 us at 60 ticks a second is 36000 ticks, the exact wait checked below.
    YieldCPU(600000000);  // ten minutes
    UnlockResource(gSem);
    TermProcessInfo(0);
  });
  uint64_t before = osTickGet();
  // Time 0 together with the wait argument 1 means no limit, not an immediate refusal. The call
  // returns only when the helper gives the semaphore back.
  EXPECT_EQ(LockResource(gSem, 1, 0), 0);
  EXPECT_EQ(osTickGet() - before, 36000u);
  EXPECT_TRUE(postedCopy().empty());
  // The successful wait left the semaphore taken by this test, so it is given back before the
  // resource goes.
  UnlockResource(gSem);
  UnRegisterResource(gSem);
}

TEST_F(ResourcesTest, GivingBackAnotherTasksMutexIsSilent) {
  gSem = RegisterResource("OWND", 1, 1);
  helperStep = 0;
  startHelper("owner", [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    // The lock has to be made in the helper, because a mutex belongs to the task that took it.
    LockResource(gSem, 1, 0);
    helperStep = 1;
    while (helperStep != 2) YieldCPU(16667);
    UnlockResource(gSem);
    TermProcessInfo(0);
  });
  ASSERT_EQ(helperStep, 1);
  // The caller gets 0 and nothing is posted, yet the mutex is not released. The refused lock that
  // follows is what proves it.
  EXPECT_EQ(UnlockResource(gSem), 0);
  EXPECT_TRUE(postedCopy().empty());
  EXPECT_EQ(LockResource(gSem, 0, 0), -1);  // still the owner's
  // Step 2 lets the owner leave its loop and unlock. Waiting for it to end makes sure the mutex is
  // free before the test takes it.
  helperStep = 2;
  ASSERT_TRUE(osWaitAllTasksEnded(600));
  EXPECT_EQ(LockResource(gSem, 0, 0), 0);
  UnlockResource(gSem);
  UnRegisterResource(gSem);
}

TEST_F(ResourcesTest, UnregisteredResourceIsGoneFromListAndMap) {
  OsSemId id = RegisterResource("GONE", 0, 0);
  clearOutput();
  // The name is first shown to be present in this listing, as its absence after unregistration
  // would otherwise prove nothing.
  printTQMalloc();
  EXPECT_NE(output().find("Resource 'GONE' Info"), std::string::npos);
  EXPECT_EQ(UnRegisterResource(id), 0);
  clearOutput();
  ShowResourceStatus("GONE");
  printTQMalloc();
  EXPECT_EQ(output().find("GONE"), std::string::npos) << output();

  // The id now names nothing: failures name it by its value.
  char idText[32];
  // The id is padded with zeros to eight hex digits, and a longer value is written in full.
  std::snprintf(idText, sizeof idText, "0x%08lx",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(id)));
  // Each of the two calls fails with -1 and posts one entry, in call order, which is why the
  // entries are checked by position.
  EXPECT_EQ(UnlockResource(id), -1);
  EXPECT_EQ(UnRegisterResource(id), -1);
  auto entries = postedCopy();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries[0].text.find(std::string("Error unlocking resource ") + idText + ": "),
            std::string::npos)
      << entries[0].text;
  EXPECT_NE(entries[1].text.find(std::string("Error unregistering resource ") + idText + ": "),
            std::string::npos)
      << entries[1].text;
}

TEST_F(ResourcesTest, ShowResourceStatusListsOneOrAll) {
  OsSemId a = RegisterResource("SHWA", 0, 0);
  OsSemId b = RegisterResource("SHWB", 0, 3);
  // A null or empty name lists all resources. An unknown name lists neither of these two and is
  // still no error, as the call returns 0 for every row.
  struct Row {
    const char* name;
    bool showsA;
    bool showsB;
  } rows[] = {{"SHWA", true, false}, {"SHWB", false, true}, {nullptr, true, true},
              {"", true, true},      {"NONE", false, false}};
  for (const Row& row : rows) {
    clearOutput();
    EXPECT_EQ(ShowResourceStatus(row.name), 0);
    std::string out = output();
    EXPECT_EQ(out.find("Resource: 'SHWA'") != std::string::npos, row.showsA) << out;
    EXPECT_EQ(out.find("Resource: 'SHWB'") != std::string::npos, row.showsB) << out;
  }
  UnRegisterResource(a);
  UnRegisterResource(b);
}

uint32_t fiveSeconds() { return 5000000; }

TEST_F(ResourcesTest, ParameterSetWaitsAtLeastTheStandardLimit) {
  OsSemId handle = nullptr;
  ASSERT_EQ(RegisterParmSet(&handle, "PSET"), 0);
  EXPECT_EQ(osSemKind(handle), OsSemKind::Mutex);
  gSem = handle;
  helperStep = 0;
  startHelper("holder", [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    LockParmSet(gSem, 0);
    helperStep = 1;
    while (helperStep != 2) YieldCPU(1000000);
    UnlockParmSet(gSem);
    TermProcessInfo(0);
  });
  ASSERT_EQ(helperStep, 1);
  // The ticks are the longer of the time asked for and the standard limit. Without the hook that
  // limit is 7200 ticks, or 120 s, so 1000 us is raised to it. The hook makes it 5 s, or 300
  // ticks, and a request for 10 s then counts in full as 600.
  struct Row {
    bool hook;
    uint32_t us;
    uint64_t ticks;
  } rows[] = {{false, 0, 7200}, {false, 1000, 7200}, {true, 0, 300}, {true, 10000000, 600}};
  for (const Row& row : rows) {
    // Nothing removes the hook between rows, so the rows that need the built-in limit have to come
    // first.
    if (row.hook) {
      ServicesHooks hooks;
      hooks.recommendedTimeout = fiveSeconds;
      ServicesHooksInstall(hooks);
    }
    uint64_t before = osTickGet();
    EXPECT_EQ(LockParmSet(handle, row.us), -1);
    EXPECT_EQ(osTickGet() - before, row.ticks) << row.hook << " " << row.us;
  }
  helperStep = 2;
  ASSERT_TRUE(osWaitAllTasksEnded(600));
  EXPECT_EQ(LockParmSet(handle, 0), 0);
  EXPECT_EQ(UnlockParmSet(handle), 0);
  UnRegisterResource(handle);
}

std::atomic<bool> urgentRan{false};

TEST_F(ResourcesTest, NestedSectionsAreReportedAndRestoreEverything) {
  // The semaphore starts empty, so the urgent task blocks on it at once and becomes ready only at
  // the give inside the section.
  gSem = osSemBCreate(OS_SEM_Q_FIFO, OsSemInitial::Empty);
  urgentRan = false;
  startHelper("urgent", [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
    osSemTake(gSem, OS_WAIT_FOREVER);
    urgentRan = true;
    TermProcessInfo(0);
  });
  ASSERT_EQ(osIntLockLevel(), 0);

  int outer = disableAllIntrpts();
  EXPECT_EQ(IntrptLockDepth(), 1);
  EXPECT_NE(osIntLockLevel(), 0);
  EXPECT_TRUE(postedCopy().empty());
  int inner = disableAllIntrpts();
  EXPECT_EQ(IntrptLockDepth(), 2);
  osSemGive(gSem);  // the urgent task is ready but must not run inside the section
  EXPECT_FALSE(urgentRan);
  // The inner key restores the state found by the second disable, which was already locked. The
  // urgent task therefore still has to wait.
  newIntrptLevel(inner);
  EXPECT_FALSE(urgentRan);
  EXPECT_NE(osIntLockLevel(), 0);
  // The outer key brings back the unlocked state, and the more urgent task runs before this call
  // returns.
  newIntrptLevel(outer);
  EXPECT_TRUE(urgentRan);
  EXPECT_EQ(osIntLockLevel(), 0);
  EXPECT_EQ(IntrptLockDepth(), 0);

  auto entries = postedCopy();
  // The outermost pair is silent. Only the inner disable, made with one section open, and the
  // inner restore, which leaves one open, are reported.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries[0].text.find("Error disabling interrupts: Lock within another 1 lock(s)."),
            std::string::npos)
      << entries[0].text;
  EXPECT_NE(
      entries[1].text.find("Error restoring interrupts: Restored within another 1 lock(s)."),
      std::string::npos)
      << entries[1].text;
  // The task uses the semaphore, so it must have ended before the semaphore is deleted.
  ASSERT_TRUE(osWaitAllTasksEnded(600));
  osSemDelete(gSem);
}

TEST_F(ResourcesTest, NestingIsReportedOnlyThreeDeep) {
  int keys[5];
  // Five disables find 0, 1, 2, 3 and 4 sections open. Only 1 to 3 are reported, so the first and
  // the fifth post nothing.
  for (int& key : keys) key = disableAllIntrpts();
  // Keys go back in reverse order, as each one restores the state found by its own disable. The
  // restores leave 4, 3, 2, 1 and 0 sections open, and again only 3, 2 and 1 are reported.
  for (int i = 4; i >= 0; --i) newIntrptLevel(keys[i]);
  std::vector<std::string> texts;
  for (const PostedEntry& entry : postedCopy()) {
    // Whatever stands before the message is cut off. An entry without this word would make substr
    // throw, which also fails the test.
    size_t at = entry.text.find("Error ");
    texts.push_back(entry.text.substr(at));
  }
  const std::vector<std::string> expected = {
      "Error disabling interrupts: Lock within another 1 lock(s).\"",
      "Error disabling interrupts: Lock within another 2 lock(s).\"",
      "Error disabling interrupts: Lock within another 3 lock(s).\"",
      "Error restoring interrupts: Restored within another 3 lock(s).\"",
      "Error restoring interrupts: Restored within another 2 lock(s).\"",
      "Error restoring interrupts: Restored within another 1 lock(s).\"",
  };
  EXPECT_EQ(texts, expected);
  EXPECT_EQ(osIntLockLevel(), 0);
}

}  // namespace
