// The error stack under Wine: texts from a module's string table, and pushes from two threads
// made by CreateThread at once.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/zarnerr32/err_stack_test_ids.h"

namespace {

// Exercises the error stack through calls that need Win32: texts looked up in a module's string
// table, and pushes from threads made by CreateThread. The first test chains entries one on
// another and closes them through the last; the second lets pushMany fill one Pusher per thread,
// both released by one event, and merges the handles once both threads have ended. Each test
// compares err_OpenCount with its value at entry, so entries that were already open do not matter.
TEST(ErrStackRes, TextsComeFromTheModulesStringTable) {
  const int before = err_OpenCount();
  HINSTANCE self = GetModuleHandleA(nullptr);
  struct Case {
    void* module;
    int number;
    const char* text;  // null: the push fails
  };
  // 70000 does not fit the 16-bit ids of a Win32 string table; a lookup that cut it to 16 bits
  // would ask for 4464.
  const Case cases[] = {
      {self, IDS_TEST_PROBLEM, "Problem accessing error dynamically linked library."},
      {nullptr, IDS_TEST_POLLER, "LUI Poller Error... must restart poller"},
      {self, 8999, nullptr},
      {self, 70000, nullptr},
  };
  int previous = 0;
  for (const Case& c : cases) {
    const int h = err_PushErrorRes(previous, c.number, c.module);
    if (c.text == nullptr) {
      EXPECT_EQ(h, -1) << c.number;
      continue;
    }
    ASSERT_GE(h, ERR_FIRST_HANDLE) << c.number;
    char text[ERR_TEXT_SIZE];
    int number = 0;
    EXPECT_EQ(err_GetError(h, &number, text, sizeof text), c.number);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(err_GetChained(h), previous);
    previous = h;
  }
  EXPECT_EQ(err_PushErrorRes(9999, IDS_TEST_PROBLEM, self), -1) << "a chain to no entry";
  // The second good push was chained to the first, so this one close must take both entries away.
  EXPECT_EQ(err_CloseError(previous), 0);
  EXPECT_EQ(err_OpenCount(), before);
}

struct Pusher {
  int number;
  HANDLE go;
  std::vector<int> handles;
};

DWORD WINAPI pushMany(void* arg) {
  auto* p = static_cast<Pusher*>(arg);
  WaitForSingleObject(p->go, INFINITE);
  for (int i = 0; i < 200; ++i) {
    p->handles.push_back(i % 2 == 0 ? err_PushError(0, p->number, "thread")
                                    : err_PushErrorRes(0, p->number, nullptr));
  }
  return 0;
}

TEST(ErrStackRes, PushesFromTwoThreadsAtOnceGetDistinctHandles) {
  const int before = err_OpenCount();
  // Manual reset, so that a single SetEvent releases both waiting threads.
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Pusher pushers[2] = {{IDS_TEST_PROBLEM, go, {}}, {IDS_TEST_POLLER, go, {}}};
  HANDLE threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = CreateThread(nullptr, 0, pushMany, &pushers[i], 0, nullptr);
    ASSERT_NE(threads[i], nullptr);
  }
  SetEvent(go);
  ASSERT_EQ(WaitForMultipleObjects(2, threads, TRUE, 120000), WAIT_OBJECT_0);
  std::vector<int> all;
  for (const Pusher& p : pushers) all.insert(all.end(), p.handles.begin(), p.handles.end());
  std::sort(all.begin(), all.end());
  // After sorting, one failed push would put its -1 at the front.
  EXPECT_GE(all.front(), ERR_FIRST_HANDLE) << "a push failed";
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a handle given twice";
  EXPECT_EQ(err_OpenCount(), before + 400);
  for (const Pusher& p : pushers) {
    for (int h : p.handles) {
      EXPECT_EQ(err_GetError(h, nullptr, nullptr, 0), p.number);
      err_CloseError(h);
    }
  }
  EXPECT_EQ(err_OpenCount(), before);
  for (HANDLE t : threads) CloseHandle(t);
  CloseHandle(go);
}

}  // namespace
