// A test's main thread as a task with its standard output captured, a state folder of its own
// (so "/flash/" is private to the test), and an empty symbol table and module registry.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/kernel/io.h"
#include "platform/shell/module.h"
#include "platform/shell/shell.h"
#include "platform/shell/symbols.h"
#include "tests/platform/kernel/kernel_fixture.h"

class ShellTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    char pattern[] = "/tmp/shell_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    state_ = pattern;
    ASSERT_EQ(osFsConfigure(state_), OS_OK);
    shellSymClear();
    shellModulesClear();
    ASSERT_EQ(osTaskStdSet(0, OS_STD_OUT,
                           [this](const char* data, size_t length) {
                             std::lock_guard<std::mutex> guard(outLock_);
                             out_.append(data, length);
                           }),
              OS_OK);
  }

  void TearDown() override {
    osTaskStdSet(0, OS_STD_OUT, OsOutputSink{});
    shellSymClear();
    shellModulesClear();
    std::error_code ec;
    std::filesystem::remove_all(state_, ec);
    KernelTest::TearDown();
  }

  // Runs one line; returns what it printed. *status gets shellExecute's result.
  std::string run(const std::string& line, int* status = nullptr) {
    taken();
    int result = shellExecute(line);
    if (status != nullptr) *status = result;
    return taken();
  }

  // What was printed since the last call.
  std::string taken() {
    std::lock_guard<std::mutex> guard(outLock_);
    std::string text;
    text.swap(out_);
    return text;
  }

  std::string flashPath(const std::string& name) const { return state_ + "/flash/" + name; }

  void writeFlash(const std::string& name, const std::string& content) const {
    std::ofstream(flashPath(name), std::ios::binary) << content;
  }

  std::string state_;
  std::mutex outLock_;
  std::string out_;
};
