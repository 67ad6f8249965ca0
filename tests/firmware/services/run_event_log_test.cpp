// The run event log: logging on and off, the last entry "Too many events.", text limits, stamps
// from the run clock, and appends from several threads at once.
#include "firmware/services/run_event_log.h"

#include <string>
#include <thread>
#include <vector>

#include "services_fixture.h"

namespace {

// The log outlives a single test, so it is emptied on both sides of each one, inside the base
// class's own set-up and tear-down.
class RunEventLogTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    clearRunEventLog();
  }
  void TearDown() override {
    clearRunEventLog();
    ServicesTest::TearDown();
  }
  // Returns the text of one entry and, if asked, its stamp. The stamp starts at -1, so the 0
  // expected for an absent entry must come from the call.
  static std::string textOf(uint16_t index, double* stamp = nullptr) {
    char text[RUN_EVENT_TEXT_MAX + 1];
    double s = -1;
    runEventInfo(index, &s, text, sizeof text);
    if (stamp != nullptr) *stamp = s;
    return text;
  }
};

TEST_F(RunEventLogTest, NothingIsKeptWhileLoggingIsOff) {
  postRunEvent("off %d", 1);
  EXPECT_EQ(runEventLogLen(), 0);
  setEventLog();
  EXPECT_TRUE(runEventLogging());
  postRunEvent("on %d", 2);
  resetEventLog();
  EXPECT_FALSE(runEventLogging());
  postRunEvent("off again");
  ASSERT_EQ(runEventLogLen(), 1);  // reset keeps the entries
  EXPECT_EQ(textOf(0), "on 2");
  // Unlike the reset, clearing drops the entries and also switches logging off.
  clearRunEventLog();
  EXPECT_EQ(runEventLogLen(), 0);
  EXPECT_FALSE(runEventLogging());
}

TEST_F(RunEventLogTest, FullLogEndsWithTooManyEvents) {
  setEventLog();
  // Events 0 to 98 fill 99 places. The next post puts the closing notice into the hundredth, and
  // the remaining five leave no trace.
  for (int i = 0; i < 105; ++i) postRunEvent("event %d", i);
  EXPECT_EQ(runEventLogLen(), 100);
  EXPECT_EQ(textOf(0), "event 0");
  EXPECT_EQ(textOf(98), "event 98");
  EXPECT_EQ(textOf(99), "Too many events.");
  double stamp = -1;
  EXPECT_EQ(textOf(100, &stamp), "");
  EXPECT_EQ(stamp, 0.0);
  EXPECT_EQ(textOf(65535, &stamp), "");
}

TEST_F(RunEventLogTest, TextIsCutTo255Characters) {
  setEventLog();
  std::string text(300, 't');
  // Index 254 is the 255th character, the last one kept, so the mark shows that the cut falls
  // right behind it.
  text[254] = 'E';
  postRunEvent("%s", text.c_str());
  EXPECT_EQ(textOf(0), text.substr(0, 255));
}

double runClock = 0;

TEST_F(RunEventLogTest, EntriesAreStampedWithTheRunClock) {
  setEventLog();
  // No clock hook is installed yet, so this entry gets stamp 0 and keeps it once the clock is
  // there.
  postRunEvent("before run control");
  ServicesHooks hooks;
  hooks.readRunClock = [] { return runClock; };
  ServicesHooksInstall(hooks);
  runClock = 12.5;
  postRunEvent("at 12.5");
  runClock = 60.25;
  postRunEvent("at 60.25");
  double stamp = -1;
  textOf(0, &stamp);
  EXPECT_EQ(stamp, 0.0);
  textOf(1, &stamp);
  EXPECT_EQ(stamp, 12.5);
  textOf(2, &stamp);
  EXPECT_EQ(stamp, 60.25);
}

TEST_F(RunEventLogTest, AbsentLogKeepsNothing) {
  setEventLog();
  postRunEvent("kept");
  EXPECT_EQ(termRunEventLog(), 0);
  // Switching logging on does not bring back a log that was ended. Only the init with 1 does, and
  // it starts empty with logging off.
  setEventLog();
  postRunEvent("lost");
  EXPECT_EQ(runEventLogLen(), 0);
  EXPECT_EQ(textOf(0), "");
  EXPECT_EQ(initRunEventLog(1), 0);
  EXPECT_FALSE(runEventLogging());
  EXPECT_EQ(runEventLogLen(), 0);
  setEventLog();
  postRunEvent("again");
  EXPECT_EQ(textOf(0), "again");
}

TEST_F(RunEventLogTest, InitWithoutPowerOnEmptiesAndStopsLogging) {
  setEventLog();
  postRunEvent("one");
  EXPECT_EQ(initRunEventLog(0), 0);
  EXPECT_EQ(runEventLogLen(), 0);
  EXPECT_FALSE(runEventLogging());
}

TEST_F(RunEventLogTest, ConcurrentAppendsNeverShareAnEntry) {
  setEventLog();
  std::vector<std::thread> threads;
  // Four threads post 40 entries each, 160 for 100 places, so the log also fills up while they
  // compete.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 40; ++i) postRunEvent("thread %d entry %d", t, i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(runEventLogLen(), 100);
  // Holds the next number expected from each thread. A full log takes no more entries, so what a
  // thread did get in must count up from 0 without a gap; a lost or mixed entry would break the
  // sequence.
  int perThread[4] = {};
  for (uint16_t i = 0; i < 99; ++i) {
    int t = -1;
    int n = -1;
    ASSERT_EQ(std::sscanf(textOf(i).c_str(), "thread %d entry %d", &t, &n), 2) << textOf(i);
    ASSERT_GE(t, 0);
    ASSERT_LT(t, 4);
    EXPECT_EQ(n, perThread[t]) << "thread " << t;  // each thread's entries in its order
    ++perThread[t];
  }
  EXPECT_EQ(textOf(99), "Too many events.");
}

}  // namespace
