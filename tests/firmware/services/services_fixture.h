// The run-time services as the firmware has them after its start-up: a test's main thread is the
// task "tMain" with its per-task record, on a kernel that runs the virtual clock. Posted errors
// are caught by a background hook so that tests can read them, and the main task's console output
// is captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/run_event_log.h"
#include "firmware/services/services_hooks.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/trace.h"
#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "tests/platform/kernel/kernel_fixture.h"

// One entry handed to the background path of posting.
struct PostedEntry {
  int16_t stdHap;
  int16_t altHap;
  std::string text;
};

class ServicesTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    if (HasFatalFailure()) return;
    ServicesHooksReset();
    ASSERT_EQ(initTqMalloc(1), 0);
    SinitProcessControl(1);
    SinitResourceControl(1);
    SinitTrace(1);
    ASSERT_NE(MainTraceBuffer(), nullptr);
    resumeTracing();
    echoTQTracing(0);
    initRunEventLog(1);
    ASSERT_EQ(InitProcessInfo(0, 0), 0);
    posted().clear();
    ServicesHooks hooks;
    hooks.statusBkgdWriteString = recordBackground;
    ServicesHooksInstall(hooks);
    osTaskStdSet(0, OS_STD_OUT, [this](const char* data, size_t length) {
      std::lock_guard<std::mutex> lock(outputLock_);
      output_.append(data, length);
    });
  }

  void TearDown() override {
    osTaskStdSet(0, OS_STD_OUT, nullptr);
    TermProcessInfo(0);
    ServicesHooksReset();
    KernelTest::TearDown();
  }

  static int recordBackground(int16_t stdHap, int16_t altHap, const char* text) {
    std::lock_guard<std::mutex> lock(postedLock());
    posted().push_back({stdHap, altHap, text});
    return 0;
  }
  static std::mutex& postedLock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<PostedEntry>& posted() {
    static std::vector<PostedEntry> entries;
    return entries;
  }
  static std::vector<PostedEntry> postedCopy() {
    std::lock_guard<std::mutex> lock(postedLock());
    return posted();
  }

  std::string output() {
    std::lock_guard<std::mutex> lock(outputLock_);
    return output_;
  }
  void clearOutput() {
    std::lock_guard<std::mutex> lock(outputLock_);
    output_.clear();
  }

  // The newest line of the main trace buffer.
  static std::string newestTraceLine() {
    TraceBlocks blocks;
    getTraceBlocks(&blocks);
    const std::vector<char>& run = blocks.newerCount > 0 ? blocks.newer : blocks.older;
    uint32_t count = blocks.newerCount > 0 ? blocks.newerCount : blocks.olderCount;
    if (count == 0) return "";
    return std::string(run.data() + static_cast<size_t>(count - 1) * blocks.lineLength);
  }

  // Every line of a trace buffer in time order.
  static std::vector<std::string> traceLines(TraceBufferInfo* tb) {
    TraceBlocks blocks;
    TBGetTraceBlocks(tb, &blocks);
    std::vector<std::string> lines;
    for (uint32_t i = 0; i < blocks.olderCount; ++i) {
      lines.emplace_back(blocks.older.data() + static_cast<size_t>(i) * blocks.lineLength);
    }
    for (uint32_t i = 0; i < blocks.newerCount; ++i) {
      lines.emplace_back(blocks.newer.data() + static_cast<size_t>(i) * blocks.lineLength);
    }
    return lines;
  }

  std::mutex outputLock_;
  std::string output_;
};
