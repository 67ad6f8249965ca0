// A simulated controller run as a child process by a test or a test runner: a fresh state folder,
// its board's start-up script and instrument description written before the first start, the
// ports all picked by the system, its console output collected, and the LAN server's port read
// from its announcement.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

class ControllerProcess {
 public:
  struct Setup {
    std::string program;                // the controller executable
    std::vector<std::string> options;   // more options, e.g. "--clock", "virtual"
    bool portMapper = false;            // register with the system's port mapper
    std::string startup;                // the start-up script; empty: the board's default
    std::string instrument;             // lines of the instrument description; empty: the preset's
    std::string folderPattern = "/tmp/controller_XXXXXX";  // mkdtemp pattern of the state folder
  };

  explicit ControllerProcess(const Setup& setup) {
    std::string pattern = setup.folderPattern;
    dir_ = mkdtemp(pattern.data()) != nullptr ? pattern : "";
    int in[2];
    int out[2];
    if (dir_.empty() || pipe(in) != 0 || pipe(out) != 0) return;
    const std::string board = dir_ + "/board";
    std::filesystem::create_directories(board + "/flash");
    if (!setup.startup.empty()) std::ofstream(board + "/flash/STARTUP") << setup.startup;
    if (!setup.instrument.empty()) std::ofstream(board + "/instrument") << setup.instrument;
    std::vector<std::string> args = {setup.program, "--state", board, "--telnet-port", "0",
                                     "--lan-port", "0", "--web-port", "0", "--no-console"};
    if (!setup.portMapper) args.push_back("--no-portmap");
    args.insert(args.end(), setup.options.begin(), setup.options.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      close(in[1]);
      close(out[0]);
      execv(setup.program.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    reader_ = std::thread([this, fd = out[0]] {
      char buffer[4096];
      ssize_t n;
      while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        std::lock_guard<std::mutex> hold(lock_);
        output_.append(buffer, static_cast<size_t>(n));
      }
      close(fd);
    });
    const std::regex announce("LAN session server on [0-9.]+ port ([0-9]+)");
    // Only a safety net for a controller that never announces: a sanitized build on a loaded
    // host takes tens of seconds to get here.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (port_ == 0 && std::chrono::steady_clock::now() < limit) {
      std::smatch m;
      const std::string text = output();
      if (std::regex_search(text, m, announce)) port_ = std::atoi(m[1].str().c_str());
      int status = 0;
      if (port_ == 0 && waitpid(pid_, &status, WNOHANG) == pid_) {  // it died before announcing
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~ControllerProcess() {
    stop();
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  ControllerProcess(const ControllerProcess&) = delete;
  ControllerProcess& operator=(const ControllerProcess&) = delete;

  // Ends the controller (end of its input; killed when it has not ended after 5 s) and waits
  // until its output is read to the end. Its exit status, or -1 when it had to be killed.
  int stop() {
    int result = -1;
    if (input_ >= 0) close(input_);  // end of input ends the controller
    input_ = -1;
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      } else if (WIFEXITED(status)) {
        result = WEXITSTATUS(status);
      }
      pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    return result;
  }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& folder() const { return dir_; }  // the board is folder() + "/board"
  // Ends the controller's standard input, which ends the controller.
  void endInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }
  // Waits up to `seconds` for the process to end: its wait status, or -1 when it did not end.
  int waitEnd(int seconds) {
    for (int i = 0; pid_ > 0 && i < seconds * 20; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  // One line to the controller's shell on its standard input.
  bool command(const std::string& line) {
    const std::string text = line + "\n";
    return input_ >= 0 && ::write(input_, text.data(), text.size()) ==
                              static_cast<ssize_t>(text.size());
  }
  std::string output() {
    std::lock_guard<std::mutex> hold(lock_);
    return output_;
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
  std::thread reader_;
  std::mutex lock_;
  std::string output_;
};
