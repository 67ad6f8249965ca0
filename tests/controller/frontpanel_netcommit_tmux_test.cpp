// The network menu's commit, end to end and in real time: the controller's address set to
// 0.0.0.0 with the panel's editor (held Arrow-Down) and committed with Yes. The flash disk then
// holds the BOOTP marker and the new boot line (owner-only, one line), the flash disk was saved
// once, the controller restarted itself, and the restarted panel says the address comes by BOOTP
// and shows the mask that was committed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/controller/frontpanel_tmux_fixture.h"

namespace {

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class FrontPanelNetCommitTmux : public FrontPanelTmux {
 protected:
  // The controller's output once it holds `times` copies of the text (a safety net of minutes).
  static std::string outputWith(lanwire::Controller& controller, const std::string& text,
                                size_t times) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    std::string output;
    while (count(output = controller.output(), text) < times &&
           std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return output;
  }
  // Waits until the editor's markers stand around the address part `part` (0 to 3); that part's
  // three digits, "" when they never do.
  std::string markedPart(int part, std::string* screen) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (std::chrono::steady_clock::now() < limit) {
      *screen = capture("panel");
      const std::string line = bottomLine(*screen);
      const size_t at = static_cast<size_t>(4 * part);
      if (line.size() == 20 && line[at] == '>' && line[at + 4] == '<') return line.substr(at + 1, 3);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
  }
  // Item until the markers stand around part `part`; its digits. A tap that comes while the
  // editor still follows a held arrow's release is not seen, so Item is pressed again; a press
  // too many only goes round the four parts once more.
  std::string markerTo(int part, std::string* screen) {
    for (int i = 0; i < 20; ++i) {
      key("i");
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(8);
      while (std::chrono::steady_clock::now() < limit) {
        *screen = capture("panel");
        const std::string line = bottomLine(*screen);
        const size_t at = static_cast<size_t>(4 * part);
        if (line.size() == 20 && line[at] == '>' && line[at + 4] == '<')
          return line.substr(at + 1, 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    return "";
  }
};

TEST_F(FrontPanelNetCommitTmux, AddressZeroCommittedMakesBootpTheControllersWay) {
  const int pagePort = startSessionAndPage();
  ASSERT_GT(pagePort, 0) << capture("page");
  const auto controller = startPanel(pagePort, "flashSavesShow\n");
  ASSERT_TRUE(controller);
  EXPECT_EQ(count(controller->output(), "devlog flash 0 0\n"), 1u) << controller->output();
  const std::string flash = controller->folder() + "/board/flash/";

  std::string screen;
  ASSERT_TRUE(pressUntil("m", boxed(">Network menu<"), &screen)) << screen;
  // The mask as it stands: the commit keeps it.
  ASSERT_TRUE(stepTo("|Subnet mask         |", &screen)) << screen;
  const std::string mask = bottomLine(screen);
  ASSERT_TRUE(std::regex_match(mask, std::regex("[0-9.]+ *"))) << screen;
  ASSERT_TRUE(stepTo(boxed(">Network menu<"), &screen)) << screen;
  ASSERT_TRUE(stepTo("|XDV IP via keyboard |", &screen)) << screen;

  // The editor: each part held down to 000, Item to the next; Yes confirms.
  key("y");
  ASSERT_TRUE(shows("|Edit XDV IP         |", &screen)) << screen;
  for (int part = 0; part < 4; ++part) {
    const std::string digits = part == 0 ? markedPart(0, &screen) : markerTo(part, &screen);
    ASSERT_FALSE(digits.empty()) << "part " << part << "\n" << screen;
    if (digits == "000") continue;
    key("h");  // the next button stays down
    key("j");
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (markedPart(part, &screen) != "000" && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(markedPart(part, &screen), "000") << screen;
    key("h");  // releases Arrow-Down
  }
  // Round to the first part again: the editor reads its buttons, so the Yes that follows counts.
  ASSERT_EQ(markerTo(0, &screen), "000") << screen;
  ASSERT_EQ(bottomLine(screen).substr(0, 16), ">000<000.000.000") << screen;
  key("y");
  ASSERT_TRUE(shows(boxed("XDV IP updated to   0.0.0.0"), &screen)) << screen;

  // Item 10, the commit: Yes writes the files, saves the flash disk and boots.
  ASSERT_TRUE(stepTo(boxed("Reboot with new     network settings?"), &screen)) << screen;
  key("y");
  const std::string output = outputWith(*controller, "devlog flash ", 2);
  EXPECT_EQ(count(output, "devlog flash 1 0\n"), 1u) << output;
  EXPECT_EQ(count(output, "LAN session server on "), 2u) << "restarted once\n" << output;
  // The restart read the file (the line in it is the one the commit stored, so nothing is said).
  EXPECT_EQ(output.find("/flash/BOOT.ASC holds no boot line"), std::string::npos) << output;

  EXPECT_EQ(fileText(flash + "BOOTPONLY"), "Zlrop Lknjj\n");
  const std::string bootFile = fileText(flash + "BOOT.ASC");
  ASSERT_FALSE(bootFile.empty());
  EXPECT_EQ(bootFile.find('\n'), bootFile.size() - 1) << bootFile;
  // The address with the mask as the boot line writes it, in hexadecimal.
  unsigned m[4] = {};
  ASSERT_EQ(std::sscanf(mask.c_str(), "%u.%u.%u.%u", &m[0], &m[1], &m[2], &m[3]), 4) << mask;
  char hexMask[16];
  std::snprintf(hexMask, sizeof hexMask, "%x", (m[0] << 24) | (m[1] << 16) | (m[2] << 8) | m[3]);
  EXPECT_TRUE(std::regex_search(bootFile, std::regex(std::string(" e=0\\.0\\.0\\.0:") +
                                                    hexMask + "[ \n]")))
      << bootFile;
  struct stat info {};
  ASSERT_EQ(::stat((flash + "BOOT.ASC").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::ifstream(flash + "BOOT.ASC.new").good()) << "no temporary left";

  // The restarted panel: fpview connects again, and the network menu shows the committed way.
  ASSERT_TRUE(shows("(" + controller->folder() + "/board/panel.sock)", &screen)) << screen;
  ASSERT_TRUE(pressUntil("m", boxed(">Network menu<"), &screen)) << screen;
  // The address shown is the one the controller has (BOOTP's, here the bound one).
  ASSERT_TRUE(stepTo("|XDV IP via BOOTP    |", &screen)) << screen;
  ASSERT_TRUE(stepTo("|Subnet mask         |", &screen)) << screen;
  EXPECT_EQ(bottomLine(screen), mask) << screen;
  key("q");
}

}  // namespace
