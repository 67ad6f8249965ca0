// Posting and raising errors: classes, the three texts and their limits, where entries go, and
// posting from threads that have no per-task record.
#include "firmware/services/error_post.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "firmware/services/text_utils.h"
#include "services_fixture.h"

namespace {

// Posts errors from the test's own task, from spawned tasks, from a plain thread and from an
// interrupt handler, then checks each place a post leaves its mark: the session entries, the
// console, the trace, the run event log and the task's lastError. An entry reads code,"({task}
// command):  message", with the command taken from the task's curProg. Tests swap in their own
// ServicesHooks to watch one route, and the recorders behind those hooks write to file-scope
// variables, which a test resets before it counts on them.
class ErrorPostTest : public ServicesTest {};

// The rows are the two ends of each class: -400 and below, then three bands of a hundred codes.
// Codes from -99 upward, positive ones included, are filed like the -399 to -300 band.
TEST_F(ErrorPostTest, CodesAreFiledByClass) {
  struct Row {
    int16_t code;
    int16_t stdHap;
    int16_t altHap;
  } rows[] = {
      {-32768, -499, -498}, {-400, -499, -498}, {-399, -399, -398}, {-300, -399, -398},
      {-299, -299, -298},   {-200, -299, -298}, {-199, -199, -198}, {-100, -199, -198},
      {-99, -399, -398},    {-1, -399, -398},   {1, -399, -398},    {32767, -399, -398},
  };
  for (const Row& row : rows) {
    posted().clear();
    postError(row.code, "class row");
    auto entries = postedCopy();
    ASSERT_EQ(entries.size(), 1u) << row.code;
    EXPECT_EQ(entries[0].stdHap, row.stdHap) << row.code;
    EXPECT_EQ(entries[0].altHap, row.altHap) << row.code;
    // A reverse search from position 0 can match only at the start, so this checks that the entry
    // begins with the code.
    EXPECT_EQ(entries[0].text.rfind(std::to_string(row.code) + ",", 0), 0u) << entries[0].text;
    EXPECT_EQ(MyProcessExtraInfo()->lastError, row.code);
  }
}

TEST_F(ErrorPostTest, CodeZeroPostsNothing) {
  // Leaves a known lastError behind, so the check at the end can tell that code 0 did not
  // overwrite it.
  postError(-222, "first");
  posted().clear();
  clearOutput();
  TraceBlocks before;
  getTraceBlocks(&before);
  postError(0, "nothing %d", 1);
  checkError(1, 0, "nothing");
  TraceBlocks after;
  getTraceBlocks(&after);
  EXPECT_TRUE(postedCopy().empty());
  EXPECT_EQ(output(), "");
  EXPECT_EQ(after.newer, before.newer);
  EXPECT_EQ(after.older, before.older);
  EXPECT_EQ(MyProcessExtraInfo()->lastError, -222);
}

TEST_F(ErrorPostTest, EntryNamesTaskAndCommand) {
  std::strcpy(MyProcessExtraInfo()->curProg, "MEAS:VOLT? 7");
  postError(-222, "Bad value %d", 7);
  auto entries = postedCopy();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text, "-222,\"({tMain} MEAS:VOLT? 7):  Bad value 7\"");
  // The message is printed as a message line; the entry is the newest trace line.
  EXPECT_NE(output().find("> Bad value 7\n"), std::string::npos) << output();
  // A trace line keeps at most 79 characters; this entry is shorter, so it appears whole.
  EXPECT_EQ(newestTraceLine(), entries[0].text.substr(0, 79));
}

TEST_F(ErrorPostTest, TextsAreCutAtTheirLimits) {
  std::string message(200, 'm');
  std::string command(300, 'c');
  std::strcpy(MyProcessExtraInfo()->curProg, command.c_str());
  postError(-310, "%s", message.c_str());

  std::string out = output();
  EXPECT_NE(out.find(std::string(127, 'm') + "\n"), std::string::npos);
  EXPECT_EQ(out.find(std::string(128, 'm')), std::string::npos);

  auto entries = postedCopy();
  ASSERT_EQ(entries.size(), 1u);
  // Context "{tMain} ccc..." cut to 127, then the whole entry cut to 127.
  std::string context = "{tMain} " + command;
  // The prefix -310,"( takes 7 of the entry's 127 characters, so 120 characters of context remain
  // and the message, the closing bracket and the quote all fall off the end.
  context.resize(127);
  std::string entry = "-310,\"(" + context + "):  " + std::string(127, 'm') + "\"";
  entry.resize(127);
  EXPECT_EQ(entries[0].text, entry);
}

// The text arrives as an argument of "%s", and its own percent signs must not be expanded again
// when the finished entry is passed to the sessions, the trace and the event log.
TEST_F(ErrorPostTest, PercentSignsInTheMessageSurviveEveryRecord) {
  clearRunEventLog();
  setEventLog();
  postError(-310, "%s", "50% done %s %n");
  auto entries = postedCopy();
  ASSERT_EQ(entries.size(), 1u);
  const std::string entry = "-310,\"({tMain} ):  50% done %s %n\"";
  EXPECT_EQ(entries[0].text, entry);
  EXPECT_EQ(newestTraceLine(), entry);
  char text[300];
  double stamp = -1;
  ASSERT_EQ(runEventLogLen(), 1);
  runEventInfo(0, &stamp, text, sizeof text);
  EXPECT_EQ(std::string(text), entry);
  clearRunEventLog();
}

int parserWrites = 0;
void* parserSeen = nullptr;
int16_t parserHap = 0;
std::string parserEntry;

// Copies the entry's text, so the test does not depend on the pointer after the call returns.
int recordParserWrite(void* parser, int16_t classHap, const char* entry) {
  ++parserWrites;
  parserSeen = parser;
  parserHap = classHap;
  parserEntry = entry;
  return 0;
}

TEST_F(ErrorPostTest, TaskWithParserFilesWithItsReporter) {
  int instance = 0;
  MyProcessExtraInfo()->parser = &instance;
  // Without the parser's hook the entry still reaches the sessions as a background error.
  postError(-113, "Undefined header");
  EXPECT_EQ(postedCopy().size(), 1u);

  parserWrites = 0;
  ServicesHooks hooks;
  hooks.parserWriteError = recordParserWrite;
  ServicesHooksInstall(hooks);
  posted().clear();
  postError(-113, "Undefined %s", "header");
  EXPECT_EQ(parserWrites, 1);
  EXPECT_EQ(parserSeen, &instance);
  EXPECT_EQ(parserHap, svchap::std_cmdNoTextError);
  EXPECT_EQ(parserEntry, "-113,\"({tMain} ):  Undefined header\"");
  // With the hook installed the entry goes to the parser's reporter instead of the background
  // list, not to both.
  EXPECT_TRUE(postedCopy().empty());
  // The record outlives this test's local variable, so the pointer is taken out before the
  // variable goes away.
  MyProcessExtraInfo()->parser = nullptr;
}

TEST_F(ErrorPostTest, ConditionalFormsLeaveLastErrorAloneWhenFalse) {
  MyProcessExtraInfo()->lastError = 17;
  checkError(0, -222, "no");
  EXPECT_EQ(CatchLongJump([] { errorRaiseCheck(0, -222, "no"); }), 0);
  EXPECT_EQ(MyProcessExtraInfo()->lastError, 17);
  EXPECT_TRUE(postedCopy().empty());

  checkError(1, -221, "yes");
  EXPECT_EQ(MyProcessExtraInfo()->lastError, -221);
  // The caught value is -1 whatever the error code; the code itself is found in lastError.
  EXPECT_EQ(CatchLongJump([] { errorRaiseCheck(1, -220, "raised"); }), -1);
  EXPECT_EQ(MyProcessExtraInfo()->lastError, -220);
  EXPECT_EQ(postedCopy().size(), 2u);
}

TEST_F(ErrorPostTest, RaiseWithCodeZeroPostsNothingButUnwinds) {
  bool after = false;
  EXPECT_EQ(CatchLongJump([&] {
              errorRaise(0, "silent");
              after = true;
            }),
            -1);
  EXPECT_FALSE(after);
  EXPECT_TRUE(postedCopy().empty());
}

int lastRepeatSignals = 0;
void countLastRepeat() { ++lastRepeatSignals; }

// The -1 start value tells a watcher that never ran from one that ran and saw no signal.
struct RaiseResult {
  int32_t caught = 0;
  int signalsBeforeUnwind = -1;
};
RaiseResult raiseResult;

void raisingProcess(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  raiseResult.caught = CatchLongJump([] {
    struct SeesUnwind {
      // Runs while the raise is leaving the lambda, so it captures how many signals had been sent
      // by then. A count of 1 shows that the hook was called before the unwinding.
      ~SeesUnwind() { raiseResult.signalsBeforeUnwind = lastRepeatSignals; }
    } watcher;
    errorRaise(-200, "stop");
  });
  TermProcessInfo(0);
}

TEST_F(ErrorPostTest, RaiseFromRepeatTaskSignalsLastRepeatFirst) {
  ServicesHooks hooks;
  hooks.signalLastRepeat = countLastRepeat;
  ServicesHooksInstall(hooks);
  struct Row {
    const char* name;
    int signals;
  } rows[] = {{"REP", 1}, {"REPX", 0}, {"tRep", 0}};
  // Only the exact name REP signals; a longer name with that beginning or a different spelling
  // does not.
  for (const Row& row : rows) {
    lastRepeatSignals = 0;
    raiseResult = RaiseResult{};
    ASSERT_NE(CreateProcess(raisingProcess, row.name, 0, 200, 0), 0);
    // The task writes its results to globals, so they are read only after it has ended.
    ASSERT_TRUE(osWaitAllTasksEnded(600));
    EXPECT_EQ(raiseResult.caught, -1) << row.name;
    EXPECT_EQ(lastRepeatSignals, row.signals) << row.name;
    EXPECT_EQ(raiseResult.signalsBeforeUnwind, row.signals) << row.name;
  }
}

TEST_F(ErrorPostTest, DeviceThreadPostsWithoutARecord) {
  std::string console;
  std::mutex consoleLock;
  osConsoleSinkSet([&](const char* data, size_t length) {
    std::lock_guard<std::mutex> lock(consoleLock);
    console.append(data, length);
  });
  // A plain std::thread has no per-task record, so the entry's context shows empty braces and no
  // command.
  std::thread device([] { postError(-350, "device %s", "overrun"); });
  device.join();
  // The sink refers to this test's locals, so it is removed before the first ASSERT that could
  // leave the function.
  osConsoleSinkSet(nullptr);
  auto entries = postedCopy();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text, "-350,\"({} ):  device overrun\"");
  EXPECT_EQ(entries[0].altHap, svchap::alt_deviceNoTextError);
  EXPECT_NE(console.find("device overrun"), std::string::npos);
}

std::atomic<bool> isrRan{false};
void postingIsr(intptr_t) {
  // Set before the post, so it tells only that the handler has started.
  isrRan = true;
  postError(-241, "engine fault");
}

TEST_F(ErrorPostTest, InterruptHandlerPostsWithoutTouchingTheInterruptedTask) {
  constexpr int kVector = 77;
  ASSERT_EQ(osIntConnect(kVector, postingIsr, 0), OS_OK);
  std::strcpy(MyProcessExtraInfo()->curProg, "MAIN:CMD");
  // The command and the 5 are markers: the handler's post must neither quote the one nor overwrite
  // the other.
  MyProcessExtraInfo()->lastError = 5;
  isrRan = false;
  std::thread device([] { osIntDeliver(kVector); });
  while (!isrRan) osTaskDelay(1);
  device.join();
  osIntConnect(kVector, nullptr, 0);
  EXPECT_EQ(MyProcessExtraInfo()->lastError, 5);
  auto entries = postedCopy();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text.find("MAIN:CMD"), std::string::npos) << entries[0].text;
  EXPECT_NE(entries[0].text.find("engine fault"), std::string::npos);
}

TEST_F(ErrorPostTest, EntriesWaitForTheSessionLayer) {
  ServicesHooksReset();
  // One more than the queue holds: the first 30 are kept in order, and the last, "early 30", is
  // dropped.
  for (int i = 0; i < 31; ++i) postError(-300 - i, "early %d", i);
  EXPECT_EQ(ServicesPendingBkgdCount(), 30);
  posted().clear();
  ServicesHooks hooks;
  hooks.statusBkgdWriteString = recordBackground;
  // Installing the hook delivers the waiting entries at once, which is why they can be read on the
  // next line and the pending count is back to 0.
  ServicesHooksInstall(hooks);
  auto entries = postedCopy();
  ASSERT_EQ(entries.size(), 30u);
  for (int i = 0; i < 30; ++i) {
    char expected[64];
    execSprintf(expected, 63, "%d,\"({tMain} ):  early %d\"", -300 - i, i);
    EXPECT_EQ(entries[i].text, expected);
    EXPECT_EQ(entries[i].stdHap, svchap::std_deviceNoTextError);
  }
  EXPECT_EQ(ServicesPendingBkgdCount(), 0);
}

int16_t signalled = 0;
void recordSignal(int16_t hap) { signalled = hap; }

TEST_F(ErrorPostTest, BackgroundHappeningGoesToTheRegisterTee) {
  ServicesHooks hooks;
  hooks.signalBkgdHappening = recordSignal;
  ServicesHooksInstall(hooks);
  SignalBGHappening(47);
  EXPECT_EQ(signalled, 47);
}

}  // namespace
