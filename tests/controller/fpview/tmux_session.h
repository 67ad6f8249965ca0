// A tmux server of a test's own, for the cases that run the controller and fpview as a person
// does: one window each, keys typed with send-keys, the screen read with capture-pane. The case
// skips where tmux is not installed; the server is this process's alone and ends with the case.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/platform/temp_state_folder.h"

// The command's output and error text, as the shell ran it.
inline std::string runCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

class TmuxSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (runCommand("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    server_ = "fpviewtest" + std::to_string(::getpid());
  }
  void TearDown() override {
    if (!server_.empty()) runCommand(tmux("kill-server"));  // this test's own server only
  }
  std::string tmux(const std::string& args) const { return "tmux -L " + server_ + " " + args; }
  std::string capture(const std::string& window) {
    return runCommand(tmux("capture-pane -p -t t:" + window));
  }
  // Captures the window until the text shows, for at most the given minutes (a safety net: the
  // wait is for the text); the last capture either way.
  bool shows(const std::string& window, const std::string& text, std::string* screen,
             int minutes = 2) {
    return waitFor(window, text, screen, std::chrono::minutes(minutes));
  }
  bool waitFor(const std::string& window, const std::string& text, std::string* screen,
               std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      *screen = capture(window);
      if (screen->find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Presses the key in the window until the text shows: one press, then a wait long enough for
  // any screen to start. The panel's button task drains the presses that came while it was still
  // busy with the last one, and a screen can be drawn just before that drain, so a press can be
  // taken by the drain: as a person does, the test presses again. The menus and their items go
  // round, so pressing again after a press that was taken late only goes round once more.
  bool pressUntil(const std::string& window, const std::string& k, const std::string& text,
                  std::string* screen) {
    for (int i = 0; i < 20; ++i) {
      runCommand(tmux("send-keys -t t:" + window + " " + k));
      if (waitFor(window, text, screen, std::chrono::seconds(8))) return true;
    }
    return false;
  }

  TempStateFolder folder_;
  std::string server_;
};
