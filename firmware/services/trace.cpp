// The trace ring: buffers of fixed-length lines written in ring order, the line forms (command
// lines with their appended responses, messages, plain lines, entry and return lines), the
// console-only message line, the readers that hand the lines out in time order, and the main
// buffer the firmware opens at start-up.
#include "firmware/services/trace.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "firmware/services/resources.h"
#include "firmware/services/run_event_log.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/tq_malloc.h"
#include "platform/kernel/io.h"

// The ring's own lock. Tasks serialise on the kernel resource "TRCE" as well, but device threads
// and interrupt handlers may not wait on a kernel semaphore, so the lines themselves are guarded by
// this host lock, which is held only across copies and never across a kernel call or a print.
struct TraceRingGuard {
  std::mutex mutex;
};

namespace {

// Published by SinitTrace only after the buffer is fully set up, and withdrawn by TBClose before
// the memory goes. While it is null, the calls that use the main buffer write no trace line.
std::atomic<TraceBufferInfo*> mainBuffer{nullptr};

bool mayWaitInKernel() { return osTaskIdSelf() != 0 && !osIntContext(); }

// Holds "TRCE" for a task caller for the length of one operation. A caller that cannot have it
// within 10 s drops its line: posting about it would trace and wait for the same lock again.
class ResourceHold {
 public:
  explicit ResourceHold(TraceBufferInfo* tb) : tb_(tb) {
    if (!mayWaitInKernel()) {
      // A caller that may not wait goes on without the semaphore; the ring lock alone then guards
      // the lines. held_ stays false, so the destructor gives back nothing that was not taken.
      ok_ = true;
      return;
    }
    held_ = osSemTake(tb->resource, ResourceWaitTicks(TRACE_WAIT_USEC)) == OS_OK;
    ok_ = held_;
  }
  ~ResourceHold() {
    if (held_) osSemGive(tb_->resource);
  }
  ResourceHold(const ResourceHold&) = delete;
  ResourceHold& operator=(const ResourceHold&) = delete;
  bool ok() const { return ok_; }

 private:
  TraceBufferInfo* tb_;
  bool held_ = false;
  bool ok_ = false;
};

using RingLock = std::lock_guard<std::mutex>;

// "{name}" with a name of five or more characters cut to its first four.
std::string taskTag() {
  std::string name = osTaskName(0);
  if (name.size() >= 5) name.resize(4);
  return "{" + name + "}";
}

// The time-and-task prefix: open, the tag written over the leading blanks of the time right-
// aligned in 13 characters, close. Called under the ring lock (reads startTime).
std::string makePrefix(const TraceBufferInfo* tb, const std::string& tag, const char* open,
                       const char* close) {
  TqTimerValue now;
  readTqTimer(&now);
  char number[64];
  // The number is at least 15 characters wide, and dropping two leaves 13. At 12.34 s the tag
  // "{main}" replaces the first six of eight blanks, giving "{main}  12.34" between open and
  // close.
  std::snprintf(number, sizeof number, "%15.2lf", elapsedTime(&tb->startTime, &now));
  std::string field = std::string(number).substr(2);
  field.replace(0, std::min(tag.size(), field.size()), tag.substr(0, field.size()));
  return open + field + close;
}

// Advances to the next line in ring order and clears it.
char* newLine(TraceBufferInfo* tb) {
  tb->current += tb->blockLength;
  if (tb->current >= tb->ringEnd) tb->current = tb->ring;
  // Clearing the whole line supplies the terminating NUL that fillLine does not write, and removes
  // the tail of a longer, older text.
  std::memset(tb->current, 0, tb->blockLength);
  return tb->current;
}

// Copies text into a fresh line, cut to the line.
void fillLine(TraceBufferInfo* tb, char* line, const std::string& text) {
  // One byte stays free for the NUL, so the line must have been cleared by newLine first.
  size_t n = std::min<size_t>(text.size(), tb->blockLength - 1);
  std::memcpy(line, text.data(), n);
}

void printLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) osPrintf("%s\n", line.c_str());
}

std::string vformat(size_t max, const char* format, va_list args) {
  std::string text(max + 1, '\0');
  int n = vexecSprintf(text.data(), max, format, args);
  // The buffer was sized for the longest text; shrinking it to the returned count drops the NUL
  // and the unused rest.
  text.resize(static_cast<size_t>(n));
  return text;
}

// Writes one line made by make() (under the ring lock) as a new line; echoes it when asked.
template <typename Make>
void writeLine(TraceBufferInfo* tb, bool mayEcho, Make&& make) {
  if (tb == nullptr) return;
  // Stays held until the function returns, echo included, so tasks print their echoed lines in the
  // order they wrote them. The ring lock is released earlier because printing may block.
  ResourceHold hold(tb);
  if (!hold.ok()) return;
  std::string echo;
  {
    RingLock lock(tb->guard->mutex);
    // Tested before newLine and make(), so a suspended buffer neither uses up a line nor changes
    // the call depth.
    if (tb->suspended) return;
    char* line = newLine(tb);
    fillLine(tb, line, make());
    if (mayEcho && tb->echo) echo = line;
  }
  if (!echo.empty()) osPrintf("%s\n", echo.c_str());
}

// True when p is the start of a line of the buffer's ring.
bool isLineOf(const TraceBufferInfo* tb, const char* p) {
  // Also rejects a null pointer and one into another buffer's ring, so a task's saved traceBlock
  // is checked before anything is written through it.
  if (p < tb->ring || p >= tb->ringEnd) return false;
  return static_cast<size_t>(p - tb->ring) % tb->blockLength == 0;
}

void appendResponse(TraceBufferInfo* tb, const char* bytes, size_t count) {
  if (tb == nullptr || !tb->isMain || bytes == nullptr) return;
  ProcessExtraInfo* info = MyProcessExtraInfo();
  if (info == nullptr) return;  // no record: no command line to append to
  ResourceHold hold(tb);
  if (!hold.ok()) return;
  std::string echo;
  {
    RingLock lock(tb->guard->mutex);
    // The task's traceBlock was set by its latest command line, or by TBOpen_Vexo for the task
    // that opened the buffer. Checking it under the ring lock keeps the test and the write
    // together.
    if (tb->suspended || !isLineOf(tb, info->traceBlock)) return;
    char* line = info->traceBlock;
    const size_t limit = tb->blockLength - 1;  // characters a line holds
    size_t len = strnlen(line, tb->blockLength);
    auto append = [&](const char* text) {
      for (; *text != '\0' && len < limit; ++text) line[len++] = *text;
    };
    size_t start = len;
    // Only the first piece of a response gets the arrow; later pieces continue directly behind it
    // until TBVTraceCmd clears the flag for the next command.
    if (!info->responseTraced) {
      size_t half = tb->blockLength / 2;
      if (len > half) {
        // A command filling more than half the line is cut to leave room for its response. With
        // 80-byte lines and 60 characters of command, len becomes 37, the nine-character mark
        // brings it to 46, and 33 of the 79 usable characters remain.
        len = half >= 3 ? half - 3 : 0;
        start = len;
        append("... <--- ");
      } else {
        append(" <--- ");
      }
      info->responseTraced = 1;
    }
    for (size_t i = 0; i < count && len < limit; ++i) {
      unsigned char c = static_cast<unsigned char>(bytes[i]);
      // The first byte outside printable ASCII, a line feed or NUL included, ends this piece with
      // a mark. If the line is nearly full, characters already written give way: with limit 79 and
      // len 78, len drops to 76 and the mark fills the line exactly.
      if (c < 0x20 || c > 0x7E) {
        while (len > 0 && len + 3 > limit) --len;  // room for the mark
        append("...");
        break;
      }
      line[len++] = static_cast<char>(c);
    }
    // When a long command was cut, its old tail may still lie beyond len; clearing to the end
    // removes it and terminates the line.
    std::memset(line + len, 0, tb->blockLength - len);
    // Only the part added by this call is echoed, starting at the arrow when there is one. If the
    // line was already full, nothing is printed.
    if (tb->echo) echo.assign(line + start, len - start);
  }
  if (!echo.empty()) osPrintf("%s\n", echo.c_str());
}

// Collects the runs of TBGetTraceBlocks; called under the ring lock.
void collectRuns(const TraceBufferInfo* tb, TraceBlocks* out) {
  out->lineLength = tb->blockLength;
  out->olderCount = 0;
  out->newerCount = 0;
  out->older.clear();
  out->olderLines.clear();
  out->newer.clear();
  out->newerLines.clear();
  auto lineAt = [tb](uint32_t i) { return tb->ring + static_cast<size_t>(i) * tb->blockLength; };
  uint32_t cur = static_cast<uint32_t>((tb->current - tb->ring) / tb->blockLength);
  for (uint32_t i = cur + 1; i < tb->blockCount && lineAt(i)[0] != '\0'; ++i) {
    out->older.insert(out->older.end(), lineAt(i), lineAt(i) + tb->blockLength);
    out->olderLines.push_back(i);
    ++out->olderCount;
  }
  uint32_t first = tb->ring[0] != '\0' ? 0 : 1;
  for (uint32_t i = first; i <= cur; ++i) {
    if (lineAt(i)[0] == '\0') continue;
    out->newer.insert(out->newer.end(), lineAt(i), lineAt(i) + tb->blockLength);
    out->newerLines.push_back(i);
    ++out->newerCount;
  }
}

}  // namespace

int TBOpen(TraceBufferInfo** handle, uint32_t lineCount, uint32_t lineLength) {
  *handle = nullptr;
  auto* tb = static_cast<TraceBufferInfo*>(tqMalloc(sizeof(TraceBufferInfo), "Trace Buffer Info"));
  if (tb == nullptr) return -1;
  // The info block comes from tqMalloc, which runs no constructors, so the mutex lives in an
  // object of its own made with new. It must be released with delete, not tqFree.
  tb->guard = new (std::nothrow) TraceRingGuard;
  if (tb->guard == nullptr) {
    tqFree(tb);
    return -1;
  }
  size_t bytes = static_cast<size_t>(lineCount) * lineLength;
  // A zero count or length takes the same exit as a failed allocation and returns -2. Each failure
  // exit releases what was obtained before it, and the handle stays null.
  tb->ring = lineCount > 0 && lineLength > 0
                 ? static_cast<char*>(tqMalloc(bytes, "Trace Buffer"))
                 : nullptr;
  if (tb->ring == nullptr) {
    delete tb->guard;
    tqFree(tb);
    return -2;
  }
  tb->resource = RegisterResource("TRCE", 1, 1);
  if (tb->resource == nullptr) {
    tqFree(tb->ring);
    delete tb->guard;
    tqFree(tb);
    return -3;
  }
  tb->blockCount = lineCount;
  tb->blockLength = lineLength;
  tb->ringEnd = tb->ring + bytes;
  // tqMalloc zero-fills, so the flags, the depth and every line of the ring start out empty
  // without being set here.
  tb->current = tb->ring;
  *handle = tb;
  return 0;
}

int TBOpen_Vexo(TraceBufferInfo** handle, uint32_t lineCount, uint32_t lineLength) {
  int status = TBOpen(handle, lineCount, lineLength);
  if (status != 0) return status;
  TraceBufferInfo* tb = *handle;
  // Command lines and responses are accepted only by a buffer with this flag; messages, plain
  // lines and entry lines work on any open buffer.
  tb->isMain = 1;
  readTqTimer(&tb->startTime);
  ProcessExtraInfo* info = MyProcessExtraInfo();
  if (info != nullptr) {
    info->traceBlock = tb->ring;
    info->responseTraced = 0;
  }
  return 0;
}

int TBClose(TraceBufferInfo* tb) {
  if (tb == nullptr) return 0;
  TraceBufferInfo* expected = tb;
  // Withdraws the pointer only if this buffer is the main one; closing another leaves it alone.
  // The exchange overwrites its first argument on failure, hence the separate variable.
  mainBuffer.compare_exchange_strong(expected, nullptr);
  UnRegisterResource(tb->resource);
  tqFree(tb->ring);
  delete tb->guard;
  tqFree(tb);
  return 0;
}

void TBVTraceCmd(TraceBufferInfo* tb, const char* format, va_list args) {
  if (tb == nullptr || !tb->isMain) return;
  ProcessExtraInfo* info = MyProcessExtraInfo();
  if (info != nullptr) info->responseTraced = 0;
  std::string text = vformat(TRACE_CMD_MAX, format, args);
  // Text and tag are prepared before the locks are taken, because taskTag asks the kernel for the
  // name and the ring lock is not held across kernel calls.
  std::string tag = taskTag();
  ResourceHold hold(tb);
  if (!hold.ok()) return;
  std::vector<std::string> echo;
  {
    RingLock lock(tb->guard->mutex);
    if (tb->suspended) return;
    size_t done = 0;
    bool first = true;
    // A long command is spread over several lines, each with its own prefix and the later ones
    // marked ">". With 80-byte lines the prefix takes 16 characters, leaving room for 63 and then
    // 62, so 150 characters are split 63, 62 and 25. An empty text writes no line.
    while (done < text.size()) {
      char* line = newLine(tb);
      // Moves along with each piece, so a response is appended to the last line of the command.
      if (info != nullptr) info->traceBlock = line;
      std::string content = makePrefix(tb, tag, "[", "] ");
      if (!first) content += ">";
      size_t room = tb->blockLength > content.size() + 1 ? tb->blockLength - content.size() - 1 : 0;
      size_t n = std::min(room, text.size() - done);
      content.append(text, done, n);
      fillLine(tb, line, content);
      if (tb->echo) echo.emplace_back(line);
      // Without this exit done would stop advancing and the loop would use up ring lines forever
      // under the lock.
      if (n == 0) break;  // a line too short for any text
      done += n;
      first = false;
    }
  }
  printLines(echo);
}

void TBTraceCmd(TraceBufferInfo* tb, const char* format, ...) {
  va_list args;
  va_start(args, format);
  TBVTraceCmd(tb, format, args);
  va_end(args);
}

void TBVTraceRsp(TraceBufferInfo* tb, const char* text) {
  // The length is taken from the NUL here, while TBTraceRspBytes passes a count and so accepts
  // bytes that are not terminated.
  if (text != nullptr) appendResponse(tb, text, std::strlen(text));
}

void TBTraceRsp(TraceBufferInfo* tb, const char* text) { TBVTraceRsp(tb, text); }

void TBTraceRspBytes(TraceBufferInfo* tb, const char* bytes, size_t count) {
  appendResponse(tb, bytes, count);
}

void TBVTraceMsg(TraceBufferInfo* tb, const char* format, va_list args) {
  if (tb == nullptr) return;
  std::string text = vformat(tb->blockLength, format, args);
  std::string tag = taskTag();
  // The prefix is built inside the callback because it reads startTime, which TBResetTraceTime
  // changes under the same ring lock.
  writeLine(tb, true, [&] { return makePrefix(tb, tag, " ", "> ") + text; });
}

void TBTraceMsg(TraceBufferInfo* tb, const char* format, ...) {
  va_list args;
  va_start(args, format);
  TBVTraceMsg(tb, format, args);
  va_end(args);
}

void TBVTraceMsgLit(TraceBufferInfo* tb, const char* format, va_list args) {
  if (tb == nullptr) return;
  std::string text = vformat(tb->blockLength, format, args);
  // Neither prefixed nor echoed, even with echo on: the text goes into the ring alone.
  writeLine(tb, false, [&] { return text; });
}

void TBTraceMsgLit(TraceBufferInfo* tb, const char* format, ...) {
  va_list args;
  va_start(args, format);
  TBVTraceMsgLit(tb, format, args);
  va_end(args);
}

void TBVTraceEntry(TraceBufferInfo* tb, const char* function, const char* format, va_list args) {
  if (tb == nullptr) return;
  std::string text = vformat(tb->blockLength, format, args);
  std::string name = function != nullptr ? function : "";
  writeLine(tb, false, [&] {
    // The depth is written first and raised afterwards, while a return writes it before lowering
    // it. An outer call and a nested one thus give 0>, 1>, 2>RETURN, 1>RETURN. The count belongs
    // to the buffer, so all tasks tracing into it share it.
    std::string line = std::to_string(tb->depth) + ">[" + name + "]" + text;
    ++tb->depth;
    return line;
  });
}

void TBTraceEntry(TraceBufferInfo* tb, const char* function, const char* format, ...) {
  va_list args;
  va_start(args, format);
  TBVTraceEntry(tb, function, format, args);
  va_end(args);
}

void TBVTraceReturn(TraceBufferInfo* tb, const char* format, va_list args) {
  if (tb == nullptr) return;
  std::string text = vformat(tb->blockLength, format, args);
  writeLine(tb, false, [&] {
    std::string line = std::to_string(tb->depth) + ">RETURN " + text;
    // A return with no counted entry leaves the depth at 0 instead of taking it below.
    if (tb->depth > 0) --tb->depth;
    return line;
  });
}

void TBTraceReturn(TraceBufferInfo* tb, const char* format, ...) {
  va_list args;
  va_start(args, format);
  TBVTraceReturn(tb, format, args);
  va_end(args);
}

void TBVPrintf(TraceBufferInfo* tb, const char* format, va_list args) {
  if (tb == nullptr) return;
  std::string text = vformat(TRACE_PRINTF_MAX, format, args);
  std::string tag = taskTag();
  ResourceHold hold(tb);
  if (!hold.ok()) return;
  std::string line;
  {
    RingLock lock(tb->guard->mutex);
    if (tb->suspended) return;
    // The ring lock is needed only for the suspended flag and the start time; no ring line is
    // used, and the write happens after its release.
    line = makePrefix(tb, tag, " ", "> ") + text;
  }
  // The limit covers prefix and text together, and the newline is added after the cut so that a
  // shortened line still ends properly.
  if (line.size() > TRACE_PRINTF_MAX) line.resize(TRACE_PRINTF_MAX);
  line += '\n';
  osStdWrite(OS_STD_OUT, line.data(), line.size());
}

void TBPrintf(TraceBufferInfo* tb, const char* format, ...) {
  va_list args;
  va_start(args, format);
  TBVPrintf(tb, format, args);
  va_end(args);
}

void TBSuspendTracing(TraceBufferInfo* tb, uint8_t suspended) {
  if (tb == nullptr) return;
  // Takes only the ring lock, not the "TRCE" resource, so it does not wait for a task that is
  // still printing its echo. A line being written is finished first.
  RingLock lock(tb->guard->mutex);
  tb->suspended = suspended;
}

void TBEchoTracing(TraceBufferInfo* tb, uint8_t echo) {
  if (tb == nullptr) return;
  RingLock lock(tb->guard->mutex);
  tb->echo = echo;
}

void TBResetTraceTime(TraceBufferInfo* tb) {
  if (tb == nullptr) return;
  // The start time is three separate words, so the lock keeps a prefix from being computed from a
  // half-changed value. Lines already in the ring keep their old times.
  RingLock lock(tb->guard->mutex);
  readTqTimer(&tb->startTime);
}

void TBGetTraceStartTime(TraceBufferInfo* tb, TqTimerValue* out) {
  if (tb == nullptr) {
    *out = TqTimerValue{};
    return;
  }
  RingLock lock(tb->guard->mutex);
  *out = tb->startTime;
}

void TBGetTraceBlocks(TraceBufferInfo* tb, TraceBlocks* out) {
  *out = TraceBlocks{};
  if (tb == nullptr) return;
  ResourceHold hold(tb);
  // On a timeout the caller gets the empty result set above, which looks the same as a trace
  // without lines. Suspension is not tested, so a suspended buffer can still be read.
  if (!hold.ok()) return;
  RingLock lock(tb->guard->mutex);
  collectRuns(tb, out);
}

void TBPrintTrace(TraceBufferInfo* tb) {
  TraceBlocks blocks;
  // Works on a copy taken under the locks, so the console may block here without holding up those
  // who trace.
  TBGetTraceBlocks(tb, &blocks);
  auto print = [&](const std::vector<char>& run, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      const char* line = run.data() + static_cast<size_t>(i) * blocks.lineLength;
      osPrintf("%.*s\n", static_cast<int>(strnlen(line, blocks.lineLength)), line);
    }
  };
  // The older run must come first: printed in this order, the two runs give the lines in the order
  // they were written.
  print(blocks.older, blocks.olderCount);
  print(blocks.newer, blocks.newerCount);
}

TraceBufferInfo* MainTraceBuffer() { return mainBuffer.load(); }

void traceCmd(const char* format, ...) {
  va_list args;
  va_start(args, format);
  TBVTraceCmd(MainTraceBuffer(), format, args);
  va_end(args);
}

void traceRsp(const char* text) { TBVTraceRsp(MainTraceBuffer(), text); }

void traceRspBytes(const char* bytes, size_t count) {
  TBTraceRspBytes(MainTraceBuffer(), bytes, count);
}

void traceErr(const char* text) {
  const char* data = text != nullptr ? text : "";
  // Passed through "%s" so that a percent sign in the text is not taken as a conversion. The run
  // event is posted even when there is no main buffer or tracing is suspended.
  TBTraceMsgLit(MainTraceBuffer(), "%s", data);
  postRunEvent("%s", data);
}

void vtraceMsg(const char* format, va_list args) { TBVTraceMsg(MainTraceBuffer(), format, args); }

void traceMsg(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vtraceMsg(format, args);
  va_end(args);
}

void tracePrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  TBVPrintf(MainTraceBuffer(), format, args);
  va_end(args);
}

void traceEntry(const char* function, const char* format, ...) {
  va_list args;
  va_start(args, format);
  TBVTraceEntry(MainTraceBuffer(), function, format, args);
  va_end(args);
}

void traceReturn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  TBVTraceReturn(MainTraceBuffer(), format, args);
  va_end(args);
}

void suspendTracing() { TBSuspendTracing(MainTraceBuffer(), 1); }
void resumeTracing() { TBSuspendTracing(MainTraceBuffer(), 0); }
void resetTraceTime() { TBResetTraceTime(MainTraceBuffer()); }
void getTraceBlocks(TraceBlocks* out) { TBGetTraceBlocks(MainTraceBuffer(), out); }
void getTraceStartTime(TqTimerValue* out) { TBGetTraceStartTime(MainTraceBuffer(), out); }

int printTQTrace() {
  TBPrintTrace(MainTraceBuffer());
  return 0;
}

int echoTQTracing(int flag) {
  TBEchoTracing(MainTraceBuffer(), flag != 0);
  return 0;
}

void SinitTrace(uint8_t powerOn) {
  // A repeated call keeps the existing buffer and its lines. If opening fails, the pointer stays
  // null and a later power-on call may try again.
  if (!powerOn || MainTraceBuffer() != nullptr) return;
  TraceBufferInfo* tb = nullptr;
  if (TBOpen_Vexo(&tb, TRACE_MAIN_LINES, TRACE_MAIN_LINE_LENGTH) == 0) mainBuffer.store(tb);
}
