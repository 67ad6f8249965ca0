// The top window's polling: the messages that steer its timer and the datacomm flag (each
// timer start seen through the timer seam), NOPOLL, a failing timer start, the timer's I/O-server
// calls and the window's other messages.
#include <windows.h>

#include <string>
#include <vector>

#include "host/orlatek/io_top.h"
#include "host/orlatek/timer_seam.h"
#include "tests/host/io_top/io_top_world.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

using io_top_test::Setting;

// Starts the shell on the base configuration (plus `more`); fails the test when it does not.
void startShell(const std::vector<Setting>& more = {}, const std::string& standin = "") {
  io_top_test::worldReset();
  io_top_test::standinWrite(standin);
  TimerStartCallsTake();  // those of earlier starts
  std::vector<Setting> settings = io_top_test::baseSettings();
  // The extras follow the base settings and are written in that order, so an extra with the same
  // section and key wins.
  settings.insert(settings.end(), more.begin(), more.end());
  std::string boxes;
  ASSERT_EQ(io_top_test::shellStart(settings, &boxes), 1) << boxes;
}

// The timer starts since the last call, as "ms" (a failed one as "ms failed").
std::vector<std::string> timerStarts() {
  std::vector<std::string> starts;
  // Window and timer id are checked here for each start, so the tests' lists need only the
  // periods.
  for (const TimerStartCall& call : TimerStartCallsTake()) {
    EXPECT_EQ(call.window, IoTopWindow());
    EXPECT_EQ(call.id, 1u);
    starts.push_back(std::to_string(call.ms) + (call.started ? "" : " failed"));
  }
  return starts;
}

// One message and what must hold after it. An empty `starts` means that the message must not touch
// the timer.
struct Step {
  UINT message;
  WPARAM wParam;
  int failTimer;  // timer starts made to fail first
  std::vector<std::string> starts;
  int datacomm;
};

TEST(IoTopWindow, PollMessages) {
  struct Row {
    const char* what;
    std::vector<Step> steps;
  };
  // The flag goes to 1 when a request runs on a period of 0 or a start fails, and back to 0 with a
  // good start. In the last row 40 is stored without a start, the begin tries 40 and fails, 60
  // fails inside the request, the end fails at 200, and the next begin starts the stored 60 and
  // clears the flag.
  const Row rows[] = {
      {"a period of 0 outside a request only is stored",
       {{IOTOP_MSG_PERIOD, 0, 0, {}, 0},
        {IOTOP_MSG_FAST_BEGIN, 0, 0, {"200"}, 1},
        {IOTOP_MSG_FAST_END, 0, 0, {"200"}, 0}}},
      {"requests nest: only the last end restores 200 ms",
       {{IOTOP_MSG_PERIOD, 50, 0, {}, 0},
        {IOTOP_MSG_FAST_BEGIN, 0, 0, {"50"}, 0},
        {IOTOP_MSG_FAST_BEGIN, 0, 0, {"50"}, 0},
        {IOTOP_MSG_FAST_END, 0, 0, {}, 0},
        {IOTOP_MSG_FAST_END, 0, 0, {"200"}, 0}}},
      {"a new period inside a request restarts the timer",
       {{IOTOP_MSG_FAST_BEGIN, 0, 0, {"200"}, 0},
        {IOTOP_MSG_PERIOD, 80, 0, {"80"}, 0},
        {IOTOP_MSG_PERIOD, 0, 0, {"200"}, 1},
        {IOTOP_MSG_FAST_END, 0, 0, {"200"}, 0}}},
      {"an end without its begin changes nothing",
       {{IOTOP_MSG_FAST_END, 0, 0, {}, 0},
        {IOTOP_MSG_PERIOD, 30, 0, {}, 0},
        {IOTOP_MSG_FAST_BEGIN, 0, 0, {"30"}, 0},
        {IOTOP_MSG_FAST_END, 0, 0, {"200"}, 0}}},
      {"a failing start sets datacomm",
       {{IOTOP_MSG_PERIOD, 40, 0, {}, 0},
        {IOTOP_MSG_FAST_BEGIN, 0, 1, {"40 failed"}, 1},
        {IOTOP_MSG_PERIOD, 60, 1, {"60 failed"}, 1},
        {IOTOP_MSG_FAST_END, 0, 1, {"200 failed"}, 1},
        {IOTOP_MSG_FAST_BEGIN, 0, 0, {"60"}, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row starts the shell again, because its steps build on the stored period and the
    // nesting left by the steps before.
    startShell();
    // This also empties the record, so the first step sees only its own starts.
    EXPECT_EQ(timerStarts(), std::vector<std::string>{"200"});
    EXPECT_EQ(datacomm, 0);
    int index = 0;
    for (const Step& step : row.steps) {
      SCOPED_TRACE("step " + std::to_string(index++));
      TimerStartFailNext(step.failTimer);
      // SendMessageA returns after the window has handled the message, so the starts and the flag
      // can be read at once.
      SendMessageA(IoTopWindow(), step.message, step.wParam, 0);
      // A failure that the step did not use up must not hit a later start.
      TimerStartFailNext(0);
      EXPECT_EQ(timerStarts(), step.starts);
      EXPECT_EQ(datacomm, step.datacomm);
    }
  }
}

TEST(IoTopWindow, NoPollInAnyCase) {
  // The word counts in any case, after a comma and with a trailing space.
  for (const char* special : {"NOPOLL", "x,nopoll", "NoPoll "}) {
    SCOPED_TRACE(special);
    startShell({{'x', "qvs", "special", special}});
    EXPECT_TRUE(timerStarts().empty());
    for (UINT message : {IOTOP_MSG_PERIOD, IOTOP_MSG_FAST_BEGIN, IOTOP_MSG_FAST_END}) {
      SendMessageA(IoTopWindow(), message, 0, 0);
    }
    EXPECT_TRUE(timerStarts().empty());
    EXPECT_EQ(datacomm, 0);
    // KillTimer fails when the window has no timer of that id, which also covers a timer started
    // past the seam.
    EXPECT_FALSE(KillTimer(IoTopWindow(), 1)) << "no timer runs";
  }
  // The counter-check: another word under the same key leaves polling on, so the empty lists above
  // come from NOPOLL.
  startShell({{'x', "qvs", "special", "POLL"}});
  EXPECT_EQ(timerStarts(), std::vector<std::string>{"200"});
}

TEST(IoTopWindow, FailingTimerAtStartSetsDatacomm) {
  // Armed before the start, since the shell starts its timer while starting. startShell still
  // expects 1: a timer failure does not fail the start.
  TimerStartFailNext(1);
  startShell();
  TimerStartFailNext(0);
  EXPECT_EQ(timerStarts(), std::vector<std::string>{"200 failed"});
  EXPECT_EQ(datacomm, 1);
  EXPECT_FALSE(KillTimer(IoTopWindow(), 1));
}

// Waits (dispatching) until the log holds `line`; the log's lines from the first `line` on.
std::vector<std::string> logFrom(const std::string& line) {
  // Timer messages arrive only while this thread dispatches, hence the pump in the loop. After 60
  // seconds without the line the result is empty, which the caller's size check reports.
  const ULONGLONG end = GetTickCount64() + 60000;
  while (GetTickCount64() < end) {
    io_top_test::pump(50);
    const std::vector<std::string> log = io_top_test::callLog();
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i] == line) return {log.begin() + static_cast<long>(i), log.end()};
    }
  }
  return {};
}

TEST(IoTopWindow, TimerDrivesTheServer) {
  // The server has work (9 answers 0): the manager's and the server's service steps follow.
  startShell({}, "[SERVER]\nPoll=0\n");
  const std::string window = io_top_test::handleText(IoTopWindow());
  // Clearing drops the start-up calls, so the first poll found is one the timer made.
  io_top_test::callLogClear();
  std::vector<std::string> log = logFrom("SERVER 9 Poll(" + window + ")");
  // The size check guards the two indexed reads below; log[0] is the poll itself.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[1], "TALLOR 46 Service(" + window + ")");
  EXPECT_EQ(log[2], "SERVER 5 Service()");
  // No work: polls only.
  io_top_test::standinWrite("[SERVER]\nPoll=1\n");
  io_top_test::pump(100);
  io_top_test::callLogClear();
  // Waits for one poll under the new setting, so that the loop below has lines to check.
  logFrom("SERVER 9 Poll(" + window + ")");
  io_top_test::pump(100);
  for (const std::string& line : io_top_test::callLog()) {
    EXPECT_EQ(line, "SERVER 9 Poll(" + window + ")");
  }
  // 1028 stops the timer.
  SendMessageA(IoTopWindow(), IOTOP_MSG_TIMER_STOP, 0, 0);
  EXPECT_FALSE(KillTimer(IoTopWindow(), 1));
}

TEST(IoTopWindow, CloseRequestsMinimise) {
  struct Row {
    const char* what;
    UINT message;
    WPARAM wParam;
    const char* standin;
    bool minimised;
    std::vector<std::string> calls;  // "%w" stands for the window
  };
  // Only the close query asks the manager, and its answer 0 minimises while 1 does not. WM_CLOSE
  // and command 2 minimise with no call at all.
  const Row rows[] = {
      {"the manager agrees to close",
       IOTOP_MSG_CLOSE_QUERY,
       0,
       "[TALLOR]\nCloseQuery=0\n",
       true,
       {"TALLOR 59 CloseQuery(%w)"}},
      {"the manager refuses",
       IOTOP_MSG_CLOSE_QUERY,
       0,
       "[TALLOR]\nCloseQuery=1\n",
       false,
       {"TALLOR 59 CloseQuery(%w)"}},
      {"a service step", IOTOP_MSG_SERVICE, 0, "", false, {"TALLOR 46 Service(%w)"}},
      {"a close request", WM_CLOSE, 0, "", true, {}},
      {"the Exit command", WM_COMMAND, 2, "", true, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    startShell();
    SendMessageA(IoTopWindow(), IOTOP_MSG_TIMER_STOP, 0, 0);  // no polls in the log
    io_top_test::standinWrite(row.standin);
    io_top_test::callLogClear();
    SendMessageA(IoTopWindow(), row.message, row.wParam, 0);
    EXPECT_TRUE(IsWindow(IoTopWindow())) << "never destroyed by a person";
    EXPECT_EQ(IsIconic(IoTopWindow()) != 0, row.minimised);
    std::vector<std::string> expected;
    for (std::string line : row.calls) {
      // The handle is known only at run time. Each listed call must contain %w, as replace throws
      // when find has no match.
      line.replace(line.find("%w"), 2, io_top_test::handleText(IoTopWindow()));
      expected.push_back(line);
    }
    // The whole log is compared, so an extra call fails the row too.
    EXPECT_EQ(io_top_test::callLog(), expected);
  }
}

}  // namespace
