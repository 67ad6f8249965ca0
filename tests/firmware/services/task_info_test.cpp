// Per-task records and error frames: the fresh record, the frame chain through nested and
// sequential frames, thrown statuses, the end of a record, and the current command texts.
#include "firmware/services/task_info.h"

#include <cstring>
#include <string>

#include "services_fixture.h"

namespace {

// Exercises the record that each task carries and the chain of error frames that hangs from it.
// InitProcessInfo makes the record, MyProcessExtraInfo looks it up for the calling task and
// TermProcessInfo ends it. CatchLongJump links a frame into the record while its body runs and
// returns 0 or the value thrown to it, so frames belong to one task and need its record. The
// fixture has already made a record for the main task, which is why tests of a fresh one end that
// first.
class TaskInfoTest : public ServicesTest {};

TEST_F(TaskInfoTest, FreshRecordComesFromTheTemplate) {
  for (uint8_t foreground : {0, 1}) {
    ASSERT_EQ(TermProcessInfo(0), 0);
    ASSERT_EQ(MyProcessExtraInfo(), nullptr);
    ASSERT_EQ(InitProcessInfo(0, foreground), 0);
    ProcessExtraInfo* info = MyProcessExtraInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->flags, foreground ? PEI_FLAG_FOREGROUND : 0u);
    EXPECT_EQ(InForeground(), foreground == 1);
    EXPECT_EQ(info->streamArg, -1);
    EXPECT_EQ(info->frameChain, nullptr);
    EXPECT_EQ(info->parser, nullptr);
    EXPECT_EQ(info->programParser, nullptr);
    EXPECT_EQ(info->traceBlock, nullptr);
    EXPECT_EQ(info->repeatInfo, nullptr);
    EXPECT_EQ(info->instrumentInfo, nullptr);
    EXPECT_EQ(info->lastStatus, 0);
    EXPECT_EQ(info->lastError, 0);
    // Both write positions must start at the beginning of their own buffers, not at addresses
    // copied from the template.
    EXPECT_EQ(info->curProgPos, info->curProg);
    EXPECT_EQ(info->curRespPos, info->curResp);
    TqMallocRecord record;
    ASSERT_TRUE(mallocFound(info, &record));
    EXPECT_STREQ(record.label, "Process 'tMain' Extra Info");
    EXPECT_EQ(record.size, sizeof(ProcessExtraInfo) + TQ_MALLOC_OVERHEAD);
  }
}

TEST_F(TaskInfoTest, LookUpKeepsErrnoAndFollowsEachNewRecord) {
  ProcessExtraInfo* before = MyProcessExtraInfo();
  ASSERT_NE(before, nullptr);
  ASSERT_EQ(TermProcessInfo(0), 0);
  // An arbitrary marker: a look-up that finds no record must put back whatever errno held before
  // it.
  osErrnoSet(4711);
  EXPECT_EQ(MyProcessExtraInfo(), nullptr);  // looked up afresh: the task lacks the variable
  EXPECT_EQ(MyProcessExtraInfo(), nullptr);
  EXPECT_EQ(osErrnoGet(), 4711);
  ASSERT_EQ(InitProcessInfo(0, 0), 0);
  ProcessExtraInfo* after = MyProcessExtraInfo();
  ASSERT_NE(after, nullptr);
  // Written through one pointer and read through a new look-up. Comparing addresses with the old
  // record would prove nothing, since the allocator may hand out the same place again.
  after->lastError = -222;
  EXPECT_EQ(MyProcessExtraInfo()->lastError, -222);
  EXPECT_EQ(osErrnoGet(), 4711);
}

TEST_F(TaskInfoTest, RecordIsPrivateToItsTask) {
  ProcessExtraInfo* mine = MyProcessExtraInfo();
  // Static because the task's entry is a lambda without captures and could not reach locals.
  static ProcessExtraInfo* seenByOther;
  static bool otherInForeground;
  // Starting from the main task's own record makes the test fail if the other task never runs.
  seenByOther = mine;
  ASSERT_NE(CreateProcess(
                [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
                  seenByOther = MyProcessExtraInfo();
                  otherInForeground = InForeground();
                  TermProcessInfo(0);
                },
                "other", 0, 200, 1),
            0);
  ASSERT_TRUE(osWaitAllTasksEnded(600));
  EXPECT_NE(seenByOther, nullptr);
  EXPECT_NE(seenByOther, mine);
  EXPECT_TRUE(otherInForeground);
  EXPECT_FALSE(InForeground());
  EXPECT_EQ(MyProcessExtraInfo(), mine);
}

TEST_F(TaskInfoTest, BodyThatRunsThroughCatchesNothing) {
  ProcessExtraInfo* info = MyProcessExtraInfo();
  // A stale value, to show that a body that throws nothing still resets it to 0.
  info->caughtValue = 99;
  LongJumpFrame* before = info->frameChain;
  LongJumpFrame* inside = nullptr;
  EXPECT_EQ(CatchLongJump([&] { inside = info->frameChain; }), 0);
  EXPECT_NE(inside, nullptr);
  EXPECT_EQ(info->caughtValue, 0);
  EXPECT_EQ(info->frameChain, before);
}

TEST_F(TaskInfoTest, NestedFramesCatchInnermostFirst) {
  ProcessExtraInfo* info = MyProcessExtraInfo();
  int32_t inner = 0;
  bool innerRest = false;
  bool outerRest = false;
  LongJumpFrame* outerFrame = nullptr;
  LongJumpFrame* afterInner = nullptr;
  // The raise inside the inner body ends that body alone and arrives as -1, not as the error code
  // -222. The inner frame is then unlinked, so the following LongJump(-7) finds the outer frame at
  // the head of the chain and skips the rest of the outer body.
  int32_t outer = CatchLongJump([&] {
    outerFrame = info->frameChain;
    inner = CatchLongJump([&] {
      errorRaise(-222, "inner");
      innerRest = true;
    });
    afterInner = info->frameChain;
    LongJump(-7);
    outerRest = true;
  });
  EXPECT_EQ(inner, -1);
  EXPECT_FALSE(innerRest);
  EXPECT_EQ(afterInner, outerFrame);
  EXPECT_EQ(outer, -7);
  EXPECT_FALSE(outerRest);
  EXPECT_EQ(info->caughtValue, -7);
  EXPECT_EQ(info->frameChain, nullptr);
}

TEST_F(TaskInfoTest, SequentialFramesEachNoteTheirValue) {
  int32_t values[3];
  values[0] = CatchLongJump([] { LongJump(-3); });
  values[1] = CatchLongJump([] {});
  // A non-zero status is noted in lastStatus and then thrown unchanged, positive ones included.
  values[2] = CatchLongJump([] { ThrowOnStatus(42); });
  EXPECT_EQ(values[0], -3);
  EXPECT_EQ(values[1], 0);
  EXPECT_EQ(values[2], 42);
  EXPECT_EQ(MyProcessExtraInfo()->lastStatus, 42);
}

TEST_F(TaskInfoTest, StatusCheckIdiom) {
  EXPECT_EQ(CatchLongJump([] { ThrowOnStatus(0); }), 0);
  EXPECT_EQ(MyProcessExtraInfo()->lastStatus, 0);
  // Called with no frame open: it stores the status and hands it back without throwing.
  EXPECT_EQ(NoteStatus(-5), -5);
  EXPECT_EQ(MyProcessExtraInfo()->lastStatus, -5);
}

TEST_F(TaskInfoTest, UnwindReleasesWhatTheBodyHeld) {
  OsSemId lock = RegisterResource("UNWD", 1, 1);
  ASSERT_NE(lock, nullptr);
  // Gives the resource back in its destructor, so the throw must unwind the body's C++ objects and
  // not just jump over them.
  struct Held {
    OsSemId id;
    ~Held() { UnlockResource(id); }
  };
  EXPECT_EQ(CatchLongJump([&] {
              // A failed ASSERT returns from the lambda only; the catch would then yield 0 and the
              // outer expectation of -1 would fail as well.
              ASSERT_EQ(LockResource(lock, 1, 0), 0);
              Held held{lock};
              errorRaise(-310, "while holding");
            }),
            -1);
  // Another task can take it at once: the unwind gave it back.
  static OsSemId shared;
  static int otherResult;
  shared = lock;
  // A value other than 0, so that a task that never ran cannot pass for a successful lock.
  otherResult = 1;
  CreateProcess([](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
                  otherResult = LockResource(shared, 0, 0);
                  if (otherResult == 0) UnlockResource(shared);
                  TermProcessInfo(0);
                },
                "take", 0, 200, 0);
  ASSERT_TRUE(osWaitAllTasksEnded(600));
  EXPECT_EQ(otherResult, 0);
  UnRegisterResource(lock);
}

TEST_F(TaskInfoTest, ThrowWithoutAFrameEndsOnlyThatTask) {
  std::string console;
  std::mutex consoleLock;
  osConsoleSinkSet([&](const char* data, size_t length) {
    std::lock_guard<std::mutex> lock(consoleLock);
    console.append(data, length);
  });
  static bool reachedAfterRaise;
  reachedAfterRaise = false;
  // The creating task keeps a frame open while the other one raises. Chains are per task, so the
  // raise must not land here and the result stays 0.
  int32_t mine = CatchLongJump([] {
    CreateProcess([](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
                    errorRaise(-310, "no frame here");
                    reachedAfterRaise = true;
                  },
                  "lone", 0, 200, 0);
    osWaitAllTasksEnded(600);
  });
  // The sink refers to two locals of this test and has to be gone before they are.
  osConsoleSinkSet(nullptr);
  EXPECT_EQ(mine, 0);
  EXPECT_FALSE(reachedAfterRaise);
  EXPECT_NE(console.find("task 'lone'"), std::string::npos) << console;
}

TEST_F(TaskInfoTest, TermProcessInfoEndsTheOtherRecordsInOrder) {
  static std::string order;
  order.clear();
  // Only the addresses of these tags matter; the hooks use them to tell which pointer they were
  // given.
  static int programParserTag;
  static int parserTag;
  static int repeatTag;
  static int instrumentTag;
  ServicesHooks hooks;
  hooks.termInstrumentInfo = [] { order += "instrument "; };
  hooks.termRepeatInfo = [] { order += "repeat "; };
  hooks.freeParser = [](void* parser) {
    if (parser == &programParserTag) order += "programParser ";
    if (parser == &parserTag) order += "parser ";
    return 0;
  };
  // This set leaves statusBkgdWriteString empty, yet the error posted below must still reach the
  // fixture's recorder, so installing may not drop a hook that a set leaves out.
  ServicesHooksInstall(hooks);
  ProcessExtraInfo* info = MyProcessExtraInfo();
  info->programParser = &programParserTag;
  info->parser = &parserTag;
  info->repeatInfo = &repeatTag;
  info->instrumentInfo = &instrumentTag;

  // Another task's id is refused before any hook runs, so the caller's record stays complete.
  EXPECT_EQ(TermProcessInfo(3), -1);
  EXPECT_EQ(order, "");
  EXPECT_EQ(MyProcessExtraInfo(), info);
  auto entries = postedCopy();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].text.find("Terminating other processes not supported yet."),
            std::string::npos);

  EXPECT_EQ(TermProcessInfo(0), 0);
  EXPECT_EQ(order, "instrument repeat programParser parser ");
  EXPECT_EQ(MyProcessExtraInfo(), nullptr);
  EXPECT_FALSE(mallocFound(info, nullptr));
}

TEST_F(TaskInfoTest, InitForAMissingTaskLeavesNothingBehind) {
  clearOutput();
  EXPECT_EQ(InitProcessInfo(0x7ffffff0, 0), 2);
  printTQMalloc();
  // The label is built from the task's name, which is empty for a missing task; a record left over
  // would appear under it.
  EXPECT_EQ(output().find("Process '' Extra Info"), std::string::npos);
}

TEST_F(TaskInfoTest, CurrentCommandTracing) {
  ProcessExtraInfo* info = MyProcessExtraInfo();
  std::strcpy(info->curProg, "*IDN?");
  std::strcpy(info->curResp, "partial");
  ClearMyCurProg();
  EXPECT_STREQ(info->curProg, "");
  EXPECT_STREQ(info->curResp, "");
  EXPECT_EQ(info->curProgPos, info->curProg);
  EXPECT_EQ(info->curRespPos, info->curResp);

  TraceBlocks before;
  getTraceBlocks(&before);
  TraceMyCurProg();
  TraceBlocks after;
  getTraceBlocks(&after);
  // Both blocks are compared, so a line traced for the empty command would show whichever block it
  // went into.
  EXPECT_EQ(after.newer, before.newer);
  EXPECT_EQ(after.older, before.older);

  // A command from the LAN is data: its percent signs are traced, not interpreted.
  std::strcpy(info->curProg, "SYST:ERR? %s%n%d");
  TraceMyCurProg();
  std::strcpy(info->curResp, "0,\"No error\"");
  TraceMyCurResp();
  std::string line = newestTraceLine();
  // The first 16 characters are the prefix with task and time, as in " {tMai}   0.00> ". The
  // response is traced on one line behind its command, which therefore must still be in curProg at
  // that moment.
  EXPECT_EQ(line.substr(16), "SYST:ERR? %s%n%d <--- 0,\"No error\"") << line;
}

}  // namespace
