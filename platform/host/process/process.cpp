// Starting a helper program with pipes: posix_spawn with an argument vector, one poll loop that
// feeds the input and drains the output at once (a program that answers before it has read all
// its input cannot dead-lock against us), and the wait for its exit status.
#include "platform/host/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace {

bool executableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

void closeFd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

}  // namespace

std::string processFind(const std::string& program) {
  if (program.empty()) return "";
  if (program.find('/') != std::string::npos) return executableFile(program) ? program : "";
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t from = 0;
  for (;;) {
    const size_t end = folders.find(':', from);
    const size_t length = end == std::string::npos ? folders.size() - from : end - from;
    std::string candidate(length == 0 ? std::string_view(".")
                                      : std::string_view(folders).substr(from, length));
    candidate.push_back('/');
    candidate.append(program);
    if (executableFile(candidate)) return candidate;
    if (end == std::string::npos) return "";
    from = end + 1;
  }
}

ProcessResult processRun(const std::vector<std::string>& args, const std::string& input) {
  ProcessResult result;
  if (args.empty()) return result;
  const std::string program = processFind(args[0]);
  if (program.empty()) return result;
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  if (::pipe2(in, O_CLOEXEC) != 0) return result;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    closeFd(&in[0]);
    closeFd(&in[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  // The child starts with every signal at its default and none blocked, whatever the caller set.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  closeFd(&in[0]);
  closeFd(&out[1]);
  if (spawned != 0) {
    closeFd(&in[1]);
    closeFd(&out[0]);
    return result;
  }
  result.started = true;
  // Our end of the input pipe never blocks: a large write would otherwise wait for the program
  // to read while the program waits for us to drain its output.
  ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);

  // A write to a pipe whose reader has gone raises SIGPIPE: blocked in this thread while we
  // write, and a pending one taken before the mask is restored, so it never ends the caller.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  const bool wasPending = [&] {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
  }();

  size_t written = 0;
  if (input.empty()) closeFd(&in[1]);
  while (out[0] >= 0) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    const int count = in[1] >= 0 ? 2 : 1;
    if (::poll(fds, static_cast<nfds_t>(count), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (count == 2 && fds[1].revents != 0) {
      const ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 && errno != EINTR && errno != EAGAIN) closeFd(&in[1]);  // EPIPE: it stopped reading
      if (written == input.size()) closeFd(&in[1]);
    }
    if (fds[0].revents != 0) {
      char buffer[4096];
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n > 0) {
        result.output.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        closeFd(&out[0]);
      }
    }
  }
  closeFd(&in[1]);
  closeFd(&out[0]);
  if (!wasPending) {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
      const timespec now{0, 0};
      sigtimedwait(&pipeSignal, nullptr, &now);
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}
