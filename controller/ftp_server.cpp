// The controller's FTP server over the flash disk: Debian's python3 running ftp_server.py (beside
// the controller executable) as a child process. The child's standard input is a pipe whose
// first line hands it the login verifier, so neither the secret nor its hash shows on a command
// line; the controller keeps the write end open, close-on-exec, for as long as it runs. When the
// controller ends, is killed or restarts (the restart's exec closes the end), the child reads the
// end of its input and ends too: no server outlives the run that started it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "controller/controller.h"
#include "platform/kernel/io.h"

extern char** environ;

namespace {

// Debian's interpreter: a python3 found first on PATH (pyenv and the like) lacks Debian's
// packaged modules, pyftpdlib among them.
constexpr const char* PYTHON = "/usr/bin/python3";

pid_t ftpServerPid = -1;

void reapWhenEnded(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

int controllerFtpStart(const ControllerFtpConfig& config) {
  if (::access(PYTHON, X_OK) != 0 || ::access(config.script.c_str(), R_OK) != 0) {
    osPrintf("controller: FTP server off: %s or %s is missing\n", PYTHON, config.script.c_str());
    return -1;
  }
  const std::string logPath = config.state + "/ftp.log";
  const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  int input[2];
  if (log < 0 || ::pipe2(input, O_CLOEXEC) != 0) {
    osPrintf("controller: FTP server off: cannot open %s\n", logPath.c_str());
    if (log >= 0) ::close(log);
    return -1;
  }
  // Written before the child starts: the pipe holds it, and a child that fails at once cannot
  // make this write raise SIGPIPE.
  const std::string verifier = config.login.name + " " + config.login.saltHex + " " +
                               config.login.hashHex + " " +
                               std::to_string(config.login.iterations) + "\n";
  const bool written =
      ::write(input[1], verifier.data(), verifier.size()) == static_cast<ssize_t>(verifier.size());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, log, 1);
  posix_spawn_file_actions_adddup2(&actions, log, 2);
  // Not one other descriptor of the controller (its listening sockets, the console) goes along.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<std::string> args = {PYTHON,         config.script,
                                   "--bind",       config.address,
                                   "--port",       std::to_string(config.port),
                                   "--state",      config.state};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The controller blocks its ending signals in every thread (a thread of its own takes them):
  // the server starts with none blocked. It has a process group of its own, so a Ctrl-C at the
  // console reaches the controller alone, and the server ends as the controller does.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int spawned =
      written ? posix_spawn(&pid, PYTHON, &actions, &attributes, argv.data(), environ) : -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(log);
  if (spawned != 0) {
    ::close(input[1]);
    osPrintf("controller: FTP server off: cannot start %s\n", PYTHON);
    return -1;
  }
  ftpServerPid = pid;
  reapWhenEnded(pid);
  return 0;  // input[1] stays open, close-on-exec, until this run ends
}

int controllerFtpPid() { return ftpServerPid; }

void controllerFtpReapEarlier(int pid) {
  if (pid > 0) reapWhenEnded(pid);
}
