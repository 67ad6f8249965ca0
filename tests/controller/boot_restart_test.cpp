// BOOT over the LAN, end to end on the real clock: the command answers at once, the controller
// restarts 5 s later in the same process with the same options (a LAN server again on a port of
// its own choosing), and the restarted controller works on the same board state folder.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "tests/firmware/access/lan_wire.h"

namespace {

// The ports the controller's LAN server announced, in order.
std::vector<int> announcedPorts(const std::string& output) {
  static const std::regex announce("LAN session server on [0-9.]+ port ([0-9]+)");
  std::vector<int> ports;
  for (std::sregex_iterator it(output.begin(), output.end(), announce), end; it != end; ++it) {
    ports.push_back(std::stoi((*it)[1].str()));
  }
  return ports;
}

// One query on a new session; "" when the session cannot be had.
std::string ask(int port, const std::string& text) {
  lanwire::Client client(port);
  if (!client.ok()) return "";
  const Lan_ConnectResp session = client.connect("inst0");
  if (session.error != 0) return "";
  std::string answer = client.query(session.sid, text + "\n");
  client.disconnect(session.sid);
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  return answer;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(BootRestart, TheControllerStartsAgainFromItsFolderWithTheSameOptions) {
  lanwire::Controller controller(false);
  ASSERT_GT(controller.port(), 0) << controller.output();
  // A mark in the battery RAM, well away from what the firmware keeps there.
  EXPECT_EQ(ask(controller.port(), "POKL #HFA007000,#H5EB0071E;:PEKL? #HFA007000"), "0x5eb0071e");

  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(ask(controller.port(), "BOOT;:ERR:READ?").rfind("0,", 0), 0u) << "answered at once";
  EXPECT_EQ(announcedPorts(controller.output()).size(), 1u) << "not restarted before answering";

  std::vector<int> ports;
  const auto limit = sent + std::chrono::minutes(3);  // a safety net for a loaded host
  while ((ports = announcedPorts(controller.output())).size() < 2 &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(ports.size(), 2u) << controller.output();
  // The clock is real: the restart cannot have come before the 5 s (a tick's rounding aside).
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(4950));
  EXPECT_EQ(controller.waitEnd(0), -1) << "the same process runs on";
  const std::string output = controller.output();
  EXPECT_EQ(count(output, "controller: telnet shell off"), 2u) << "started twice alike";
  EXPECT_EQ(ask(ports[1], "PEKL? #HFA007000"), "0x5eb0071e") << "the same board folder";
}

// A test that sees the flash disk saved just before the reboot still counts that save after it.
TEST(BootRestart, FlashSaveCountsGoAlongToTheRestartedController) {
  lanwire::Controller controller(false, {},
                                 std::string(lanwire::Controller::kSimulatedStartup) +
                                     "flashSavesShow\ndiskFlash\nflashDisk\nflashDisk\n"
                                     "flashSavesShow\n");
  ASSERT_GT(controller.port(), 0) << controller.output();
  EXPECT_EQ(ask(controller.port(), "BOOT;:ERR:READ?").rfind("0,", 0), 0u);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (count(controller.output(), "devlog flash ") < 4 &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string output = controller.output();
  const size_t first = output.find("devlog flash 0 0\n");
  const size_t saved = output.find("devlog flash 1 2\n");
  const size_t restarted = output.find("devlog flash 1 2\n", saved + 1);
  const size_t savedAgain = output.find("devlog flash 2 4\n");
  ASSERT_NE(savedAgain, std::string::npos) << output;
  EXPECT_LT(first, saved) << output;
  EXPECT_LT(saved, restarted) << output;
  EXPECT_LT(restarted, savedAgain) << output;
  EXPECT_EQ(count(output, "devlog flash "), 4u) << output;
}

}  // namespace
