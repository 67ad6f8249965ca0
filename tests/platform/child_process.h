// A program of the tests' own run as a child process: its standard input and output (and error)
// on pipes, its output read until a pattern shows; and whether a loopback port answers.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

// A child process with its standard input and output (and error) on pipes.
class Child {
 public:
  Child(const std::string& program, std::vector<std::string> args, bool withInput) {
    int in[2] = {-1, -1};
    int out[2];
    if ((withInput && pipe2(in, O_CLOEXEC) != 0) || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (withInput) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (withInput) close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~Child() {
    if (input_ >= 0) close(input_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) close(output_);
  }

  void write(const std::string& text) { (void)::write(input_, text.data(), text.size()); }

  // Reads until the pattern matches what came since `from` (true), or the output ends or stays
  // quiet for minutes (a safety net for a loaded host).
  bool readUntil(const std::regex& pattern, size_t from, std::smatch* match) {
    for (;;) {
      const std::string tail = output.substr(from);
      if (std::regex_search(tail, *match, pattern)) {
        matched_ = tail;  // the match refers into this copy
        std::regex_search(matched_, *match, pattern);
        return true;
      }
      pollfd p{output_, POLLIN, 0};
      if (poll(&p, 1, 300000) <= 0) return false;
      char buffer[4096];
      const ssize_t got = read(output_, buffer, sizeof buffer);
      if (got <= 0) return false;
      output.append(buffer, static_cast<size_t>(got));
    }
  }
  bool readUntil(const std::string& text, size_t from = 0) {
    std::smatch match;
    return readUntil(std::regex(std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"),
                                                   R"(\$&)")),
                     from, &match);
  }

  bool started() const { return pid_ > 0; }

  // Closes its input, reads the rest of its output; the exit status (-1 when it did not end
  // normally).
  int wait() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    char buffer[4096];
    ssize_t got;
    while ((got = read(output_, buffer, sizeof buffer)) > 0) {
      output.append(buffer, static_cast<size_t>(got));
    }
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Waits up to `seconds` for the process to end, collecting its output meanwhile: its exit
  // status, 128 + the signal that ended it, or -1 when it was still running at the limit (it is
  // then killed). Output its own children still write after it ended is not awaited.
  int waitLimited(int seconds) {
    if (input_ >= 0) close(input_);
    input_ = -1;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
      drain(100);
      if (waitpid(pid_, &status, WNOHANG) == pid_) break;
      if (std::chrono::steady_clock::now() >= limit) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        drain(0);
        return -1;
      }
    }
    pid_ = -1;
    drain(200);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  }

  std::string output;

 private:
  // Appends what the output pipe holds, waiting up to `ms` for the first piece.
  void drain(int ms) {
    if (outputEnded_) {
      if (ms > 0) poll(nullptr, 0, ms);
      return;
    }
    for (;;) {
      pollfd p{output_, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) return;
      char buffer[4096];
      const ssize_t got = read(output_, buffer, sizeof buffer);
      if (got <= 0) {
        outputEnded_ = true;
        return;
      }
      output.append(buffer, static_cast<size_t>(got));
      ms = 0;
    }
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string matched_;
  bool outputEnded_ = false;
};

inline bool portAnswers(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
  close(fd);
  return ok;
}
