// The exception report: the exception hook that starts it once, the task "EXLG" that writes it
// into "/log/EXCPTION.TXT", and the shell commands that print it and write the trace file.
#include "firmware/access/exception_log.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "firmware/access/exception_show.h"
#include "firmware/services/processes.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/trace.h"
#include "platform/kernel/io.h"

uint8_t excLogged = 0;

namespace {

constexpr int EXLG_PRIORITY = 255;
constexpr size_t EXLG_STACK = 0x10000;

// The description the kernel gave the last exception the hook passed on, for the report's
// error text. Written in the failing task, read in "EXLG".
std::mutex excTextLock;
int excLastNumber = 0;
std::string excLastText;

void spawnExlg(OsTaskId task, int error) {
  osTaskSpawn("EXLG", EXLG_PRIORITY, 0, EXLG_STACK, excLogEngine, task, error);
}

// Sends the calling task's standard output and error into a file for the life of the object.
struct StdToFile {
  explicit StdToFile(FILE* file) {
    auto sink = [file](const char* data, size_t length) { std::fwrite(data, 1, length, file); };
    osTaskStdSet(0, OS_STD_OUT, sink);
    osTaskStdSet(0, OS_STD_ERR, sink);
  }
  ~StdToFile() {
    osTaskStdSet(0, OS_STD_OUT, nullptr);
    osTaskStdSet(0, OS_STD_ERR, nullptr);
  }
  StdToFile(const StdToFile&) = delete;
  StdToFile& operator=(const StdToFile&) = delete;
};

}  // namespace

std::string excErrorText(int error) {
  {
    std::lock_guard<std::mutex> g(excTextLock);
    if (error != 0 && error == excLastNumber && !excLastText.empty()) return excLastText;
  }
  return osStrError(error);
}

void instrumentExcHook(OsTaskId task, const OsExcInfo& info) {
  if (excLogged) return;
  {
    std::lock_guard<std::mutex> g(excTextLock);
    excLastNumber = info.vector;
    excLastText = info.text;
  }
  traceMsg("Unexpected Exception: Task='%s', Error='%s'", ProcessName(task).c_str(),
           excErrorText(info.vector).c_str());
  spawnExlg(task, info.vector);
}

void instrumentRebootHook(int /*startType*/) {}

int forceExceptionLog() {
  if (!excLogged) spawnExlg(MyProcessID(), 0);
  return 0;
}

void excLogEngine(intptr_t task, intptr_t error, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                  intptr_t, intptr_t, intptr_t) {
  InitProcessInfo(0, 0);
  logException(static_cast<OsTaskId>(task), static_cast<int>(error));
  TermProcessInfo(0);
}

int logException(OsTaskId task, int error) {
  excLogged = 1;
  FILE* file = osFopen(EXC_LOG_FILE, "w");
  if (!file) {
    traceMsg("Error opening task info file output = %d", osErrnoGet());
    return -1;
  }
  {
    StdToFile redirect(file);
    osPrintf("Unexpected Exception: Task='%s', Error='%s'\n", ProcessName(task).c_str(),
             excErrorText(error).c_str());
    osPrintf("\nException Task Information:\n\n");
    excShowTaskInfo(task);
    osPrintf("\nException Task Stack Trace:\n\n");
    excShowTaskStack(task);
    osPrintf("\nComplete Task Stack Check:\n\n");
    excShowStackCheck();
    osPrintf("\nComplete Task List:\n\n");
    excShowTaskList();
    osPrintf("\nEthernet Statistics Summary:\n\n");
    excShowInterfaces();
    osPrintf("\nNetwork MBUF Info:\n\n");
    excShowNetBuffers();
    osPrintf("\nDynamic Memory Info:\n\n");
    excShowMemory();
    osPrintf("\nKnown Allocated Structures:\n\n");
    printTQMalloc();
    osPrintf("\nVexo Trace Buffer:\n\n");
    printTQTrace();
  }
  std::fclose(file);
  return 0;
}

int excLogPrint() {
  FILE* file = osFopen(EXC_LOG_FILE, "r");
  if (file) {
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) osStdWrite(OS_STD_OUT, chunk, n);
    std::fclose(file);
  } else {
    osPrintf("Error opening task info file input = %d\n", osErrnoGet());
  }
  osPrintf("\n");
  return 0;
}

int logTQTrace() {
  // The shell task may already carry a record (then it is neither replaced nor ended here).
  bool attached = MyProcessExtraInfo() == nullptr && InitProcessInfo(0, 0) == 0;
  FILE* file = osFopen(EXC_TRACE_FILE, "w");
  if (!file) {
    traceMsg("Error opening vexo trace file output = %d", osErrnoGet());
  } else {
    // Written straight into the file rather than through a redirection of the caller's output:
    // the shell task's output may be a telnet session that must get it back afterwards.
    std::fputs("Vexo Trace Buffer:\n\n", file);
    TraceBlocks blocks;
    getTraceBlocks(&blocks);
    auto write = [&](const std::vector<char>& run, uint32_t count) {
      for (uint32_t i = 0; i < count; ++i) {
        const char* line = run.data() + static_cast<size_t>(i) * blocks.lineLength;
        std::fwrite(line, 1, strnlen(line, blocks.lineLength), file);
        std::fputc('\n', file);
      }
    };
    write(blocks.older, blocks.olderCount);
    write(blocks.newer, blocks.newerCount);
    std::fclose(file);
  }
  if (attached) TermProcessInfo(0);
  return 0;
}
