// The web module in the controller: loaded and started by the default start-up script with the
// RAM disk made first, its pages on the port that --web-port 0 picked and printed, its settings
// and queries in the shell, and a shutdown request sent from the shell that stops the server.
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

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/platform/temp_state_folder.h"

extern char** environ;

namespace {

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

  // Reads the rest; the exit status (-1 when it did not end normally).
  int wait() {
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

  std::string output;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string matched_;
};

bool portAnswers(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
  close(fd);
  return ok;
}

struct Answer {
  int code = 0;
  std::string body;
};

Answer curl(const std::string& url) {
  Child child("curl", {"-s", "--noproxy", "*", "--max-time", "300", "-w", "\n%{http_code}", url},
              false);
  child.wait();
  Answer answer;
  const size_t end = child.output.rfind('\n');
  if (end == std::string::npos) return answer;
  answer.code = std::atoi(child.output.c_str() + end + 1);
  answer.body = child.output.substr(0, end);
  return answer;
}

TEST(TrellamWeb, TheStartUpScriptServesThePagesOnThePickedPortUntilAShutdownRequest) {
  TempStateFolder folder;
  Child controller(CONTROLLER_PATH,
                   {"--state", folder / "board", "--clock", "virtual", "--telnet-port", "0",
                    "--lan-port", "0", "--no-portmap", "--no-console", "--web-port", "0"},
                   true);
  std::smatch match;
  const std::regex announce(R"(web pages on 127\.0\.0\.1 port (\d+)\n)");
  ASSERT_TRUE(controller.readUntil(announce, 0, &match)) << controller.output;
  const int port = std::stoi(match[1].str());
  ASSERT_TRUE(controller.readUntil("\nramdisk\nvalue = 0 = 0x0\n")) << controller.output;
  ASSERT_TRUE(controller.readUntil("hostID = ")) << controller.output;
  for (int i = 0; i < 3000 && !portAnswers(port); ++i) usleep(100000);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  const Answer answer = curl(base + "/index.html");
  EXPECT_EQ(answer.code, 200);
  const std::string& page = answer.body;
  EXPECT_EQ(page.rfind("<HTML>\n", 0), 0u) << page;
  EXPECT_NE(page.find("<P>IP Address MS Controller = 127.0.0.1\n"), std::string::npos) << page;
  EXPECT_NE(page.find("<P>Version of Trellam = "), std::string::npos) << page;

  size_t from = controller.output.size();
  controller.write("HTTPgetVersion\n");
  EXPECT_TRUE(controller.readUntil("value = \"Rev_20010815\"\n", from)) << controller.output;
  from = controller.output.size();
  controller.write("webAccessRule = \"10.0.0.0/8\"\n");
  ASSERT_TRUE(controller.readUntil("value = \"10.0.0.0/8\"\n", from)) << controller.output;
  EXPECT_EQ(curl(base + "/index.html").code, 403);
  from = controller.output.size();
  controller.write("webAccessRule = \"127.0.0.1\"\n");
  ASSERT_TRUE(controller.readUntil("value = \"127.0.0.1\"\n", from)) << controller.output;

  from = controller.output.size();
  controller.write("getHostAddr \"localhost\", 0\n");
  EXPECT_TRUE(controller.readUntil("getHostAddr is not callable from the shell", from))
      << controller.output;

  from = controller.output.size();
  controller.write("httpSendShutdown \"127.0.0.1\", " + std::to_string(port) +
                   ", \"/myshutdown.html\"\n");
  EXPECT_TRUE(controller.readUntil("value = 0 = 0x0\n", from)) << controller.output;
  for (int i = 0; i < 3000 && portAnswers(port); ++i) usleep(100000);
  EXPECT_FALSE(portAnswers(port));
  from = controller.output.size();
  controller.write("httpSendShutdown \"127.0.0.1\", " + std::to_string(port) +
                   ", \"/myshutdown.html\"\nhttpmiscErrorInfo\n");
  EXPECT_TRUE(controller.readUntil("value = \"httpSendShutdown: connect failed to 127.0.0.1: 111\"",
                                   from))
      << controller.output;
}

}  // namespace
