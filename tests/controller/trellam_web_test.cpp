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

#include "tests/platform/child_process.h"
#include "tests/platform/temp_state_folder.h"

namespace {


// The code stays 0 when no HTTP status could be read, so a failed transfer can't pass for a 200 or
// a 403.
struct Answer {
  int code = 0;
  std::string body;
};

// Runs the curl program and waits for it to end. The -w format adds a newline and the status after
// the body, so the last newline is the split point: "<HTML>\n" followed by "\n200" gives code 200
// and a body that keeps its own final newline.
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
                    "--lan-port", "0", "--no-portmap", "--no-console", "--web-port", "0", "--ftp-port", "0"},
                   true);
  std::smatch match;
  const std::regex announce(R"(web pages on 127\.0\.0\.1 port (\d+)\n)");
  // Port 0 leaves the choice to the controller, so the number has to be taken from the
  // announcement before any request can be made.
  ASSERT_TRUE(controller.readUntil(announce, 0, &match)) << controller.output;
  const int port = std::stoi(match[1].str());
  ASSERT_TRUE(controller.readUntil("\nramdisk\nvalue = 0 = 0x0\n")) << controller.output;
  ASSERT_TRUE(controller.readUntil("hostID = ")) << controller.output;
  // Up to 3000 tries 0.1 s apart, about 300 s of real time, although the controller itself runs on
  // the virtual clock.
  for (int i = 0; i < 3000 && !portAnswers(port); ++i) usleep(100000);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  const Answer answer = curl(base + "/index.html");
  EXPECT_EQ(answer.code, 200);
  const std::string& page = answer.body;
  EXPECT_EQ(page.rfind("<HTML>\n", 0), 0u) << page;
  EXPECT_NE(page.find("<P>IP Address MS Controller = 127.0.0.1\n"), std::string::npos) << page;
  EXPECT_NE(page.find("<P>Version of Trellam = "), std::string::npos) << page;

  // The output length before each command is where the search for its answer starts. Without it,
  // "value = 0 = 0x0" from the start-up script would satisfy the later shutdown check.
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
  // The command's 0 doesn't show that the port has closed yet, so this polls until it stops
  // answering.
  for (int i = 0; i < 3000 && portAnswers(port); ++i) usleep(100000);
  EXPECT_FALSE(portAnswers(port));
  // Needs the port closed by now: the second request must fail to connect, and 111 is Linux's
  // ECONNREFUSED.
  from = controller.output.size();
  controller.write("httpSendShutdown \"127.0.0.1\", " + std::to_string(port) +
                   ", \"/myshutdown.html\"\nhttpmiscErrorInfo\n");
  EXPECT_TRUE(controller.readUntil("value = \"httpSendShutdown: connect failed to 127.0.0.1: 111\"",
                                   from))
      << controller.output;
}

}  // namespace
