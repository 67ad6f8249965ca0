// Per-task information of the firmware's tasks and the error frames through which errors unwind.
//
// Every firmware task carries one ProcessExtraInfo, reached through the kernel task variable
// ProcessExtraInfoPtr. Error frames are scopes that catch the C++ exception LongJump throws; the
// chain of open frames is kept per task, so an error never crosses tasks and an unwind runs every
// destructor between the raise and the frame (locks held as RAII guards are released).
//
// Catch idiom:
//     int32_t caught = CatchLongJump([&] { ... work that may raise ... });
//     // caught (also the task's caughtValue) is 0 when the body ran to its end, else the value
//     // thrown; release what is held, then return it, drop it, or LongJump(caught) on.
// Status-check idiom:
//     if (NoteStatus(call()) != 0) ...   // lastStatus holds the status
//     ThrowOnStatus(call());              // throws the failing status to the caller's frame
#pragma once

#include <cstdint>

#include "platform/kernel/kernel.h"

// An open error frame. It lives on the stack of the function that opened it (CatchLongJump).
struct LongJumpFrame {
  LongJumpFrame* prev = nullptr;
};

// What LongJump throws. Deliberately not a std::exception, so that a handler of those never
// swallows an error on its way to a frame.
struct LongJumpThrow {
  int32_t value;
};

constexpr uint32_t PEI_FLAG_FOREGROUND = 0x1;
constexpr int PEI_CUR_PROG_SIZE = 515;
constexpr int PEI_CUR_RESP_SIZE = 512;

struct ProcessExtraInfo {
  LongJumpFrame* frameChain;  // innermost open frame, null when none
  int32_t lastStatus;         // status of the last call under the status-check idiom
  int32_t caughtValue;        // what the last closed frame caught; 0 when its body ran through
  int32_t lastError;          // code of the last error this task posted
  uint32_t flags;             // PEI_FLAG_FOREGROUND for a session's parser task
  int32_t streamArg;          // stream argument of a parser task, -1 when none
  void* parser;               // the task's parser instance (scpiHandle), null when none
  void* programParser;        // instance for stored command lines, made on first use
  char* traceBlock;           // trace-ring line holding the task's last traced command
  uint8_t responseTraced;     // a response was appended to that line
  char curProg[PEI_CUR_PROG_SIZE];  // command line being parsed
  char* curProgPos;
  char curResp[PEI_CUR_RESP_SIZE];  // response being produced
  char* curRespPos;
  void* repeatInfo;      // repeat-program record
  void* instrumentInfo;  // instrument record with its fault latches
  uint32_t editSignal;   // u16 edit signal held in a word
};

// The task variable: each task's own pointer to its record (0 when it has none).
extern uintptr_t ProcessExtraInfoPtr;
// All zero except streamArg -1.
extern const ProcessExtraInfo defProcessExtraInfo;

// The calling task's record, or null: for threads that are not tasks, inside interrupt handlers
// (which must not touch the interrupted task's record) and for tasks without one. Any context.
ProcessExtraInfo* MyProcessExtraInfo();

// Gives a task (0 = the caller; another only before it starts) a fresh record.
// 0 ok; 1 no memory; 2 the task variable could not be added; 3 it could not be set.
int InitProcessInfo(OsTaskId taskId, uint8_t foreground);
// Takes back the record of a task that never ran (an installation that failed part-way).
void DiscardProcessInfo(OsTaskId taskId);
// Ends the caller's record (taskId must be 0): frees the records of the other subsystems, the
// parser instances, and the record itself. 0; -1 (and an error posted) for any other id.
int TermProcessInfo(OsTaskId taskId);
// True for a session's parser task.
bool InForeground();

// Opening and closing a frame; CatchLongJump does both. The chain is the calling thread's (a task
// is one thread); frameChain of the record mirrors it, and threads without a record have one too.
void LogLongJump(LongJumpFrame* frame);
void RestoreLongJump(LongJumpFrame* frame);
// Unwinds to the innermost open frame with the value (nonzero). With no frame open the fault is
// reported on the console and the task is ended; it never returns.
[[noreturn]] void LongJump(int32_t value);
void SinitLongJumping(uint8_t powerOn);

// Status-check idiom: stores the status as lastStatus and returns it.
int32_t NoteStatus(int32_t status);
// Stores the status and, when it is nonzero, throws it to the innermost frame.
void ThrowOnStatus(int32_t status);
// Stores what a frame caught as caughtValue.
void NoteCaughtValue(int32_t value);

// The catch idiom: runs body inside an error frame; returns what the frame caught.
template <typename Body>
int32_t CatchLongJump(Body&& body) {
  struct FrameScope {
    LongJumpFrame frame;
    FrameScope() { LogLongJump(&frame); }
    ~FrameScope() { RestoreLongJump(&frame); }
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;
  };
  int32_t caught = 0;
  {
    FrameScope scope;
    try {
      body();
    } catch (const LongJumpThrow& thrown) {
      caught = thrown.value;
    }
  }
  NoteCaughtValue(caught);
  return caught;
}

// Current command and response text of the caller's record.
void ClearMyCurProg();
void TraceMyCurProg();
void TraceMyCurResp();
