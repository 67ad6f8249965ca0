// The error stack's table: handles, chains, closing, a full table, bad handles. Needs no Win32:
// runs natively (and sanitized) and under Wine.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/support/gtest_winelib.h"
#if !defined(_WIN32)
#include <thread>
#endif

namespace {

// Checks the error stack's table through its calls alone: handles are pushed, read back, chained
// and closed, and the table is driven to its limits of room and handle reuse. The ErrStack fixture
// notes the number of open entries before a case and demands the same number after it, so a case
// has to close what a chain close has not already taken. textOf fetches an entry's text through a
// buffer of the full text size.
std::string textOf(int handle) {
  char text[ERR_TEXT_SIZE];
  int number = -1;
  err_GetError(handle, &number, text, sizeof text);
  return text;
}

// Every case closes what it opened: the count of open entries is back where it started.
class ErrStack : public ::testing::Test {
 protected:
  void SetUp() override { open_ = err_OpenCount(); }
  void TearDown() override { EXPECT_EQ(err_OpenCount(), open_) << "entries left open"; }
  int open_ = 0;
};

TEST_F(ErrStack, HandlesLieAboveEveryTextNumberAndNameOpenEntriesOnly) {
  std::vector<int> handles;
  for (int i = 0; i < 50; ++i) {
    const int h = err_PushError(0, 8001 + i, "text");
    ASSERT_GE(h, ERR_FIRST_HANDLE);
    ASSERT_LE(h, ERR_LAST_HANDLE);
    EXPECT_EQ(err_IsErrorObject(h), 1);
    handles.push_back(h);
  }
  for (int code : {0, -1, 8001, 8509, 7014, 6054, 2002, 9999}) {
    EXPECT_EQ(err_IsErrorObject(code), 0) << code;
  }
  // These entries were pushed with chain 0, so closing one leaves the others open.
  for (int h : handles) EXPECT_EQ(err_CloseError(h), 0);
  for (int h : handles) EXPECT_EQ(err_IsErrorObject(h), 0) << "closed " << h;
}

TEST_F(ErrStack, ChainsReadBackAndCloseWholeFromWhereTheyAreClosed) {
  struct Case {
    int closeAt;               // index of the entry closed: it and those below it go
    std::vector<bool> stays;   // bottom first
  };
  // Closing index 1 takes the middle and bottom entries and leaves the top one; closing index 0
  // takes only the bottom.
  const Case cases[] = {{2, {false, false, false}}, {1, {false, false, true}},
                        {0, {false, true, true}}};
  for (const Case& c : cases) {
    const int a = err_PushError(0, 8001, "bottom");
    const int b = err_PushError(a, 8002, "middle");
    const int top = err_PushError(b, 8003, "top");
    ASSERT_GT(top, 0);
    EXPECT_EQ(err_GetChained(top), b);
    EXPECT_EQ(err_GetChained(b), a);
    EXPECT_EQ(err_GetChained(a), 0);
    int number = 0;
    EXPECT_EQ(err_GetError(b, &number, nullptr, 0), 8002);
    EXPECT_EQ(number, 8002);
    EXPECT_EQ(textOf(top), "top");
    const int chain[] = {a, b, top};
    EXPECT_EQ(err_CloseError(chain[c.closeAt]), 0);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(err_IsErrorObject(chain[i]), c.stays[i] ? 1 : 0) << "closing " << c.closeAt;
    }
    // With closeAt 0 the top still links to the middle entry; with closeAt 1 that entry is gone
    // and the link must read 0.
    if (c.stays[2]) {
      EXPECT_EQ(err_GetChained(top), c.stays[1] ? b : 0);
    }
    // Closes the highest survivor only, since its chain takes the rest: after closeAt 0, closing
    // the top also closes the middle entry.
    for (int i = 2; i >= 0; --i) {
      if (c.stays[i]) {
        err_CloseError(chain[i]);
        break;
      }
    }
  }
}

// A chain link to an entry closed on its own must not reach the entry given its handle later.
TEST_F(ErrStack, AClosedLinkNeverReachesAnEntryThatReusedItsHandle) {
  const int bottom = err_PushError(0, 8001, "bottom");
  const int top = err_PushError(bottom, 8002, "top");
  ASSERT_EQ(err_CloseError(bottom), 0);
  EXPECT_EQ(err_GetChained(top), 0);
  int reused = -1;
  // Each newcomer that got another handle is closed at once, so the table never fills. The bound
  // is one try more than there are handles in the range, enough for all the others to be given out
  // before bottom's comes round.
  for (int i = 0; i <= ERR_LAST_HANDLE - ERR_FIRST_HANDLE + 1 && reused != bottom; ++i) {
    reused = err_PushError(0, 8100, "newcomer");
    if (reused != bottom) err_CloseError(reused);
  }
  ASSERT_EQ(reused, bottom) << "the handle came round again";
  // The number that top was chained to is open again, but it names a different entry, so the link
  // must stay dead.
  EXPECT_EQ(err_GetChained(top), 0);
  EXPECT_EQ(err_CloseError(top), 0);
  EXPECT_EQ(err_IsErrorObject(reused), 1) << "closing the old chain closed the newcomer";
  EXPECT_EQ(textOf(reused), "newcomer");
  err_CloseError(reused);
}

TEST_F(ErrStack, AFullTableAnswersMinusOneUntilAnEntryCloses) {
  std::vector<int> handles;
  // Counts from the entries already open, so the loop pushes just what still fits.
  for (int i = err_OpenCount(); i < ERR_TABLE_SIZE; ++i) {
    const int h = err_PushError(0, 8001, "filler");
    ASSERT_GT(h, 0) << "entry " << i;
    handles.push_back(h);
  }
  EXPECT_EQ(err_OpenCount(), ERR_TABLE_SIZE);
  EXPECT_EQ(err_PushError(0, 8002, "one too many"), -1);
  // Chaining to an open entry still needs a free place of its own.
  EXPECT_EQ(err_PushError(handles[0], 8002, "one too many"), -1);
  EXPECT_EQ(err_CloseError(handles.back()), 0);
  handles.pop_back();
  const int again = err_PushError(0, 8003, "room again");
  EXPECT_GT(again, 0);
  handles.push_back(again);
  for (int h : handles) err_CloseError(h);
}

TEST_F(ErrStack, BadHandlesAnswerZeroOrMinusOne) {
  // The preset junk and 77 show that a failing call clears its outputs instead of leaving them as
  // they were.
  char text[8] = "junk";
  int number = 77;
  for (int bad : {0, 1, 8001, 9999, 32768, -5}) {
    EXPECT_EQ(err_GetError(bad, &number, text, sizeof text), 0) << bad;
    EXPECT_EQ(number, 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(err_CloseError(bad), -1);
    EXPECT_EQ(err_GetChained(bad), 0);
  }
  EXPECT_EQ(err_PushError(9999, 8001, "to nothing"), -1);
  const int h = err_PushError(0, 8001, "closed twice");
  EXPECT_EQ(err_CloseError(h), 0);
  EXPECT_EQ(err_CloseError(h), -1);
  EXPECT_EQ(err_PushError(h, 8001, "to a closed one"), -1);
}

TEST_F(ErrStack, TextsAreCutToTheBufferAndAnErrorObjectAsNumberIsCopied) {
  const std::string longText(400, 'x');
  // Longer than an entry can hold: one byte of ERR_TEXT_SIZE goes to the terminator, as in the
  // 4-byte buffer below, which gets three characters.
  const int a = err_PushError(0, 8010, longText.c_str());
  EXPECT_EQ(textOf(a), std::string(ERR_TEXT_SIZE - 1, 'x'));
  char small[4];
  EXPECT_EQ(err_GetError(a, nullptr, small, sizeof small), 8010);
  EXPECT_STREQ(small, "xxx");
  const int none = err_PushError(0, 8011, nullptr);
  EXPECT_EQ(textOf(none), "");
  const int original = err_PushError(0, 7014, "Poller lost");
  // The number passed here is an open entry's handle, so the new entry takes that entry's number
  // and text, while its chain goes to none.
  const int copy = err_PushError(none, original, nullptr);
  EXPECT_EQ(err_GetError(copy, nullptr, nullptr, 0), 7014);
  EXPECT_EQ(textOf(copy), "Poller lost");
  // The entry none is left out because closing copy, which is chained to it, closes it too.
  for (int h : {a, copy, original}) err_CloseError(h);
}

#if !defined(_WIN32)
// The Winelib build has its own case with threads made by CreateThread (err_stack_res_test.cpp).
TEST_F(ErrStack, PushesFromTwoThreadsAtOnceGetDistinctHandles) {
  // One vector per thread, so the pushes into them need no lock; they are read only after both
  // joins.
  std::vector<int> got[2];
  auto push = [&got](int which) {
    for (int i = 0; i < 200; ++i) got[which].push_back(err_PushError(0, 8001 + which, "t"));
  };
  std::thread one(push, 0);
  std::thread two(push, 1);
  one.join();
  two.join();
  std::vector<int> all = got[0];
  all.insert(all.end(), got[1].begin(), got[1].end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
  EXPECT_GT(all.front(), 0);
  for (int which = 0; which < 2; ++which) {
    for (int h : got[which]) {
      EXPECT_EQ(err_GetError(h, nullptr, nullptr, 0), 8001 + which);
      err_CloseError(h);
    }
  }
}
#endif

}  // namespace
