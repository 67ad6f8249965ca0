// The host PC's list page for the front panel's tests: the Python script list_page.py run as a
// process of the test's own on a free port, its request lines collected.
//
// On the virtual clock a socket wait of a task runs out as soon as every task waits, which is at
// once when the peer is another process: time does not know that the peer is working. While a
// page that answers lives, a task's socket wait therefore holds the clock for up to two minutes
// of real time (a safety net: the page answers in well under a second unless the host is
// loaded), so its answer costs no board time. A silent page gives no grace: its waits run out on
// the board's clock.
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

#include "platform/kernel/io.h"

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
    if (mode != "silent") osSelectPeerGrace(kPeerGraceUs);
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
    osSelectPeerGrace(0);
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

 private:
  static constexpr uint64_t kPeerGraceUs = 120'000'000;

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
        if (line.rfind("request ", 0) == 0) requests_.push_back(line.substr(8));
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
  std::mutex lock_;
  std::condition_variable changed_;
  int port_ = 0;
  bool ended_ = false;
  std::vector<std::string> requests_;
};
