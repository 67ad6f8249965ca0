// The web module on a fresh simulated board, its server task started as the module starts it and
// its pages fetched by curl, a separate process, as a browser would.
//
// Clock: the kernel's virtual clock, so that the start's waits (200 ticks and more) cost no real
// time. curl is outside the kernel: while it sends or reads, every task waits, and the virtual
// clock would run the server's connection time-outs out at once. A peer grace (osSelectPeerGrace)
// makes the server's select on its sockets hold the clock in real time while curl works; it is
// only a safety net for a curl that never comes, so it is generous.
//
// The test's thread is a task of priority 100 (above the server's 160); every host call of it
// that may block (curl, a connect) runs in osBlockingCall, so the server can run meanwhile.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/board/board.h"
#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "platform/shell/symbols.h"
#include "platform/web/http_server.h"
#include "tests/platform/temp_state_folder.h"
#include "tests/trellam/trellam_fake_vexo.h"
#include "trellam/trellam_start.h"
#include "trellam/web_security.h"

extern char** environ;

// A free TCP port on the address, found by binding port 0 (0 when none).
inline int trellamFreePort(const char* address = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  inet_pton(AF_INET, address, &where.sin_addr);
  socklen_t length = sizeof where;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length) == 0) {
    port = ntohs(where.sin_port);
  }
  ::close(fd);
  return port;
}

// True when a TCP connection to 127.0.0.1:port is accepted now.
inline bool trellamPortAnswers(int port) {
  return osBlockingCall([port] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    ::close(fd);
    return ok;
  });
}

struct CurlAnswer {
  int exitCode = -1;     // curl's exit status (7: could not connect)
  int httpStatus = 0;    // 0 when no answer came
  std::string body;
};

// Runs curl on the URL with the extra arguments; no proxy, a generous time limit.
inline CurlAnswer trellamCurl(const std::string& url, const std::vector<std::string>& extra = {}) {
  CurlAnswer answer;
  TempStateFolder scratch;
  const std::string bodyFile = scratch / "body";
  std::vector<std::string> args = {"curl",       "-s",        "--noproxy", "*", "--max-time",
                                   "300",        "-o",        bodyFile,    "-w",
                                   "%{http_code}"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return answer;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, CURL_PROGRAM, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return answer;
  }
  std::string code;
  int status = 0;
  osBlockingCall([&] {
    char buffer[256];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
      code.append(buffer, static_cast<size_t>(n));
    }
    ::waitpid(pid, &status, 0);
    return 0;
  });
  ::close(out[0]);
  answer.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  answer.httpStatus = std::atoi(code.c_str());
  std::ifstream in(bodyFile, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  answer.body = text.str();
  return answer;
}

class TrellamTest : public ::testing::Test {
 protected:
  TempStateFolder temp;
  int port = 0;
  OsTaskId server = 0;

  // What the server task wrote on its standard error, and what http_res returned.
  static inline std::mutex errorLock;
  static inline std::string serverErrors;
  static inline std::atomic<int> serverResult{-1000};
  static inline char serverPortArgument[16];
  static inline int serverArgc = 0;

  void SetUp() override {
    ASSERT_EQ(osTaskCount(), 0) << "a previous test left tasks behind";
    osClockConfigure(OsClockMode::Virtual, 60);
    ASSERT_EQ(osFsConfigure(temp / "state"), OS_OK);
    ASSERT_EQ(boardConfigure(BoardConfig{}), 0);
    shellSymClear();
    ASSERT_EQ(trellamFakeInstall(), OS_OK);
    ASSERT_GT(osTaskAdopt("tMain", 100), 0);
    osSelectPeerGrace(600u * 1000u * 1000u);
    std::snprintf(webAccessRule, sizeof webAccessRule, "%s", WEB_ACCESS_RULE_DEFAULT);
    ASSERT_EQ(httpBindAddressSet("127.0.0.1"), OS_OK);
    port = trellamFreePort();
    ASSERT_GT(port, 0);
    ASSERT_EQ(httpPortSet(port), OS_OK);
    {
      std::lock_guard<std::mutex> guard(errorLock);
      serverErrors.clear();
    }
    serverResult = -1000;
    serverArgc = 0;
  }

  void TearDown() override {
    if (server != 0 && osTaskIdVerify(server)) {
      httpShutdown();
      EXPECT_EQ(osTaskWaitEnd(server, OS_WAIT_FOREVER), OS_OK);
    }
    osSelectPeerGrace(0);
    EXPECT_TRUE(osWaitAllTasksEnded(6000)) << "tasks still alive at the end of the test";
    osTaskDisown();
    trellamFakeUninstall();
    shellSymClear();
  }

  static void serverEntry(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                          intptr_t, intptr_t, intptr_t) {
    osTaskStdSet(0, OS_STD_ERR, [](const char* data, size_t length) {
      std::lock_guard<std::mutex> guard(errorLock);
      serverErrors.append(data, length);
    });
    char name[] = "http_res";
    char* argv[] = {name, serverPortArgument, nullptr};
    serverResult = http_res(serverArgc, argv);
  }

  // Spawns the server task as trellamStart does (without its wait); with a port argument when
  // portArgument is above 0.
  void startServerTask(int portArgument = 0) {
    if (portArgument > 0) {
      std::snprintf(serverPortArgument, sizeof serverPortArgument, "%d", portArgument);
      serverArgc = 2;
    }
    server = osTaskSpawn(WEB_SERVER_TASK_NAME, WEB_SERVER_PRIORITY, 0, WEB_SERVER_STACK,
                         &serverEntry);
    ASSERT_GT(server, 0);
  }

  // Starts the server task and waits until its port answers (or the task ended).
  void startServer() {
    startServerTask();
    for (int i = 0; i < 100000 && osTaskIdVerify(server); ++i) {
      if (trellamPortAnswers(port)) return;
      osTaskDelay(1);
    }
    FAIL() << "the server never listened";
  }

  void waitServerEnd() {
    ASSERT_EQ(osTaskWaitEnd(server, OS_WAIT_FOREVER), OS_OK);
    server = 0;
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }

  static std::string errors() {
    std::lock_guard<std::mutex> guard(errorLock);
    return serverErrors;
  }
};
