// The host PC's list page for the front panel's tests: the Python script list_page.py run as a
// process of the test's own on a free port, its request lines collected.
//
// On the virtual clock a socket wait of a task runs out as soon as every task waits, which is at
// once when the peer is another process: time does not know that the peer is working. A test
// that wants the page's answer therefore holds the clock for the page (holdUntilAnswered), from
// now or from a board tick on, until the page says it answered; a test that wants the time-out
// holds nothing.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"

class ListPage {
 public:
  // Starts the page: mode "plain", "http", "error" or "silent"; extra options as list_page.py
  // takes them ("--split", "5", ...).
  ListPage(const std::string& mode, const std::string& body,
           const std::vector<std::string>& extra = {}, const std::string& address = "127.0.0.1",
           int port = 0) {
    int out[2];
    if (pipe(out) != 0) return;
    std::vector<std::string> args = {PYTHON3,  LIST_PAGE, "--address", address,
                                     "--port", std::to_string(port), "--mode", mode,
                                     "--body", body};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      // The page ends with the test: a test that dies must not leave it holding ctest's pipe.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execv(PYTHON3, argv.data());
      _exit(127);
    }
    close(out[1]);
    reader_ = std::thread([this, fd = out[0]] { readLines(fd); });
    std::unique_lock<std::mutex> hold(lock_);
    // A safety net only: the script starts in well under a second unless the host is loaded.
    changed_.wait_for(hold, std::chrono::minutes(2), [this] { return port_ != 0 || ended_; });
  }
  ~ListPage() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
    for (OsDeviceTimer* timer : timers_) osDeviceTimerKick(timer);  // a tick never reached
    for (std::thread& h : holders_) h.join();
    for (OsDeviceTimer* timer : timers_) osDeviceTimerDestroy(timer);
  }
  ListPage(const ListPage&) = delete;
  ListPage& operator=(const ListPage&) = delete;

  int port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
  }
  // Waits (real time, a safety net of two minutes) until n requests came.
  bool waitRequests(size_t n) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::minutes(2),
                             [&] { return requests_.size() >= n || ended_; }) &&
           requests_.size() >= n;
  }

  // Holds the virtual clock from board tick `fromTick` (now when it has passed) until the page
  // has answered once more than it has so far; a safety net of two minutes lets go regardless.
  void holdUntilAnswered(uint64_t fromTick = 0) { holdUntil(&answered_, fromTick); }
  // The same until the page has read one more request (for a page that never answers: the
  // connection is made and the request sent before time may run on to the time-out).
  void holdUntilRequested(uint64_t fromTick = 0) { holdUntil(&requested_, fromTick); }

 private:
  void holdUntil(const size_t* count, uint64_t fromTick) {
    size_t baseline;
    {
      std::lock_guard<std::mutex> hold(lock_);
      baseline = *count;
    }
    OsDeviceTimer* timer = nullptr;
    if (fromTick > osTickGet()) {
      timer = osDeviceTimerCreate();
      timers_.push_back(timer);
    } else {
      osClockHold();
    }
    holders_.emplace_back([this, count, baseline, timer, fromTick] {
      if (timer != nullptr) {
        // At expiry the timer holds the clock for this thread: the hold passes to ours.
        osDeviceTimerWait(timer, fromTick * 1000000u / static_cast<uint64_t>(osClkRateGet()));
        osClockHold();
        osDeviceTimerDone(timer);
      }
      std::unique_lock<std::mutex> hold(lock_);
      changed_.wait_for(hold, std::chrono::minutes(2),
                        [&] { return *count > baseline || ended_; });
      hold.unlock();
      osClockRelease();
    });
    // The timer counts as a deadline only once its thread waits on it: until then the clock
    // could jump past the tick.
    while (timer != nullptr && !osDeviceTimerWaiting(timer)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void readLines(int fd) {
    std::string pending;
    char buffer[1024];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
      pending.append(buffer, static_cast<size_t>(n));
      size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        std::lock_guard<std::mutex> hold(lock_);
        if (line.rfind("listening ", 0) == 0) port_ = std::atoi(line.c_str() + 10);
        if (line.rfind("request ", 0) == 0) {
          requests_.push_back(line.substr(8));
          ++requested_;
        }
        if (line == "answered") ++answered_;
        changed_.notify_all();
      }
    }
    close(fd);
    std::lock_guard<std::mutex> hold(lock_);
    ended_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  std::thread reader_;
  std::vector<std::thread> holders_;
  std::vector<OsDeviceTimer*> timers_;
  std::mutex lock_;
  std::condition_variable changed_;
  int port_ = 0;
  size_t answered_ = 0;
  size_t requested_ = 0;
  bool ended_ = false;
  std::vector<std::string> requests_;
};
