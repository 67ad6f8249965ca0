// The diagnostic pages in a real browser: the controller binary started on a state folder of the
// test's own with free ports, and the headless browser script of this folder walking its pages.
// The script's screenshots stay in the test binary's folder (browser_pages/) for people to see.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/platform/temp_state_folder.h"

extern char** environ;

namespace {

namespace sfs = std::filesystem;

// A child process with its output (and error output) on a pipe and its input held open.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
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
  bool started() const { return pid_ > 0; }
  // Reads until the pattern matches the output (true) or the output ends or stays quiet for
  // minutes (a safety net for a loaded host).
  bool readUntil(const std::regex& pattern, std::smatch* found) {
    while (!std::regex_search(output, *found, pattern)) {
      if (!readMore()) return false;
    }
    return true;
  }
  // The rest of the output and the exit code (-1 when it did not end normally).
  int wait() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    while (readMore()) {
    }
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string output;

 private:
  bool readMore() {
    pollfd p{output_, POLLIN, 0};
    if (poll(&p, 1, 600000) <= 0) return false;
    char buffer[4096];
    const ssize_t got = read(output_, buffer, sizeof buffer);
    if (got <= 0) return false;
    output.append(buffer, static_cast<size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

// The folder of this test binary.
sfs::path binaryFolder() { return sfs::read_symlink("/proc/self/exe").parent_path(); }

bool portAnswers(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
  ::close(fd);
  return ok;
}

TEST(WebBrowser, ARealBrowserWalksTheDiagnosticPages) {
  const sfs::path controller = binaryFolder() / "../../controller/controller";
  const sfs::path script = sfs::path(__FILE__).parent_path() / "browser.py";
  ASSERT_TRUE(sfs::exists(controller)) << controller << ": build the controller first";
  ASSERT_TRUE(sfs::exists("/usr/bin/chromium-headless-shell"));
  TempStateFolder folder;
  // The real clock: the browser is a real-time peer, and the clock it sets is read back later.
  Child board({controller.string(), "--state", folder / "board", "--lan-port", "0",
               "--telnet-port", "0", "--no-portmap", "--no-console", "--web-port", "0"});
  ASSERT_TRUE(board.started());
  std::smatch found;
  ASSERT_TRUE(board.readUntil(std::regex("web pages on 127\\.0\\.0\\.1 port ([0-9]+)\n"), &found))
      << board.output;
  const int port = std::stoi(found[1].str());
  // The server task starts once the start-up script has run to trellamStart.
  ASSERT_TRUE(board.readUntil(std::regex("trellamStart\n"), &found)) << board.output;
  for (int i = 0; i < 6000 && !portAnswers(port); ++i) usleep(100000);  // a safety net only
  ASSERT_TRUE(portAnswers(port)) << board.output;

  const sfs::path pages = binaryFolder() / "browser_pages";
  std::error_code ignored;
  sfs::remove_all(pages, ignored);  // only this run's screenshots count
  Child browser({"/usr/bin/python3", script.string(), "http://127.0.0.1:" + std::to_string(port),
                 pages.string()});
  ASSERT_TRUE(browser.started());
  EXPECT_EQ(browser.wait(), 0) << browser.output << "\n--- controller ---\n" << board.output;
  for (const char* shot : {"main_menu.png", "diagnostics.png", "network_status.png",
                           "console_idn.png", "console_markup.png", "trace.png", "clock_form.png",
                           "clock_set.png", "console_rtc_time.png"}) {
    EXPECT_GT(sfs::exists(pages / shot) ? sfs::file_size(pages / shot) : 0u, 1000u) << shot;
  }
  EXPECT_EQ(board.wait(), 0) << board.output;
}

}  // namespace
