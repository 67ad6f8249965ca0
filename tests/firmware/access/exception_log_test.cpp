// The exception report: written once by "EXLG" after a fault injected through the platform, with
// its ten headed sections; never again after that; files written from their start; the shell
// commands that print the report and write the trace file.
#include <string>
#include <vector>

#include "access_fixture.h"

namespace {

const std::vector<std::string> kHeadings = {
    "Unexpected Exception: Task='",      "\nException Task Information:\n\n",
    "\nException Task Stack Trace:\n\n", "\nComplete Task Stack Check:\n\n",
    "\nComplete Task List:\n\n",         "\nEthernet Statistics Summary:\n\n",
    "\nNetwork MBUF Info:\n\n",          "\nDynamic Memory Info:\n\n",
    "\nKnown Allocated Structures:\n\n", "\nVexo Trace Buffer:\n\n",
};

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

void faultingTask(intptr_t vector, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                  intptr_t, intptr_t, intptr_t) {
  OsExcInfo info;
  info.vector = static_cast<int>(vector);
  info.pc = 0x10000;
  info.address = 0x20;
  info.text = vector == 0x300 ? "data access" : "program";
  osExcRaise(info);
}

void writeFile(const char* path, const std::string& text) {
  FILE* f = osFopen(path, "w");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

class ExceptionLogTest : public AccessTest {
 protected:
  void SetUp() override {
    AccessTest::SetUp();
    static bool hooked = false;
    if (!hooked) {
      ASSERT_EQ(osExcHookAdd(instrumentExcHook), OS_OK);
    }
    hooked = true;
  }
  void TearDown() override {
    for (OsTaskId id : faulted_) osTaskDelete(id);
    for (int i = 0; i < 60 && osTaskCount() > 1; ++i) osTaskDelay(1);
    AccessTest::TearDown();
  }
  // Spawns a task that takes an exception and lets every task run until "EXLG" is done.
  void fault(const char* name, int vector) {
    OsTaskId id = osTaskSpawn(name, 50, 0, 0x4000, faultingTask, vector);
    ASSERT_NE(id, OS_ERROR);
    faulted_.push_back(id);
    osTaskDelay(2);
    waitTask("EXLG");
  }
  int traceCount(const std::string& part) {
    int count = 0;
    for (const std::string& line : traceLines(MainTraceBuffer())) {
      if (line.find(part) != std::string::npos) ++count;
    }
    return count;
  }
  std::vector<OsTaskId> faulted_;
};

TEST_F(ExceptionLogTest, FirstFaultWritesTheTenSectionsOverAnyOlderReport) {
  // An older, longer report must leave nothing behind.
  writeFile(EXC_LOG_FILE, std::string(20000, 'S') + "\nSTALE LINE\n");
  traceMsg("marker before the fault");
  int tracedBefore = traceCount("Unexpected Exception: Task='tFault', Error='data access'");

  fault("tFault", 0x300);

  EXPECT_EQ(excLogged, 1);
  std::string report = fileText(EXC_LOG_FILE);
  EXPECT_EQ(report.rfind("Unexpected Exception: Task='tFault', Error='data access'\n", 0), 0u)
      << report.substr(0, 200);
  size_t at = 0;
  for (const std::string& heading : kHeadings) {
    // The first heading's text comes back in the trace section as the hook's trace line.
    if (heading != kHeadings[0]) {
      EXPECT_EQ(countOf(report, heading), 1u) << heading;
    }
    size_t found = report.find(heading, at);
    ASSERT_NE(found, std::string::npos) << "out of order: " << heading;
    at = found;
  }
  EXPECT_EQ(report.find("STALE"), std::string::npos);
  EXPECT_EQ(report.find("SSSS"), std::string::npos);
  // The sections carry the registries' contents: the failing task, the interface, the trace.
  std::string taskList = report.substr(report.find(kHeadings[4]),
                                       report.find(kHeadings[5]) - report.find(kHeadings[4]));
  EXPECT_NE(taskList.find("tFault"), std::string::npos) << taskList;
  EXPECT_NE(taskList.find("EXLG"), std::string::npos) << taskList;
  EXPECT_NE(report.find("cpm0:"), std::string::npos);
  EXPECT_NE(report.find("Ethernet address is 00:80:2f:10:20:30"), std::string::npos);
  EXPECT_NE(report.find("marker before the fault"), std::string::npos);
  EXPECT_EQ(traceCount("Unexpected Exception: Task='tFault', Error='data access'"),
            tracedBefore + 1);
}

TEST_F(ExceptionLogTest, SecondFaultWritesNothing) {
  fault("tFault", 0x300);
  std::string first = fileText(EXC_LOG_FILE);
  ASSERT_FALSE(first.empty());
  int traced = traceCount("Unexpected Exception");

  fault("tFault2", 0x700);

  EXPECT_EQ(fileText(EXC_LOG_FILE), first);
  EXPECT_EQ(traceCount("Unexpected Exception"), traced);
}

TEST_F(ExceptionLogTest, ForcedReportNamesTheCallerWithErrorZero) {
  forceExceptionLog();
  osTaskDelay(2);
  waitTask("EXLG");
  std::string report = fileText(EXC_LOG_FILE);
  EXPECT_EQ(report.rfind("Unexpected Exception: Task='tMain', Error='" + osStrError(0) + "'\n", 0),
            0u)
      << report.substr(0, 200);
  // Once a report was made, a forced one spawns nothing.
  forceExceptionLog();
  EXPECT_EQ(osTaskNameToId("EXLG"), OS_ERROR);
}

TEST_F(ExceptionLogTest, PrintShowsTheReportOrTheOpenError) {
  clearOutput();
  EXPECT_EQ(excLogPrint(), 0);
  EXPECT_EQ(output(),
            "Error opening task info file input = " + std::to_string(OS_E_NO_SUCH_FILE) + "\n\n");

  writeFile(EXC_LOG_FILE, "line one\nline two");
  clearOutput();
  EXPECT_EQ(excLogPrint(), 0);
  EXPECT_EQ(output(), "line one\nline two\n");
}

TEST_F(ExceptionLogTest, TraceFileHoldsTheRingFromItsStart) {
  writeFile(EXC_TRACE_FILE, std::string(30000, 'T') + "\nSTALE\n");
  traceMsg("trace line for the file");
  ProcessExtraInfo* own = MyProcessExtraInfo();

  EXPECT_EQ(logTQTrace(), 0);

  std::string text = fileText(EXC_TRACE_FILE);
  EXPECT_EQ(text.rfind("Vexo Trace Buffer:\n\n", 0), 0u) << text.substr(0, 100);
  EXPECT_NE(text.find("trace line for the file"), std::string::npos);
  EXPECT_EQ(text.find("STALE"), std::string::npos);
  // The calling task's own record is left as it was.
  EXPECT_EQ(MyProcessExtraInfo(), own);
  // The caller's own output was never taken away from it.
  clearOutput();
  osPrintf("after");
  EXPECT_EQ(output(), "after");
}

}  // namespace
