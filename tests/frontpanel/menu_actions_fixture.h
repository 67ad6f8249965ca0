// The button task on the network or controller menu, over the test bench: the network facts of
// a known controller, its boot line, a ping responder and a scripted web request in place of
// the network, and the board's version chosen per test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "frontpanel/lui.h"
#include "frontpanel/lui_buttons.h"
#include "frontpanel/lui_display.h"
#include "frontpanel/lui_menus.h"
#include "frontpanel/lui_network.h"
#include "platform/board/board.h"
#include "platform/board/board_nvram_control.h"
#include "platform/kernel/boot_line.h"
#include "platform/kernel/io.h"
#include "platform/kernel/ping.h"
#include "tests/frontpanel/fp_fixture.h"
#include "tests/platform/host_file.h"

class MenuActionsTest : public FrontPanelUiTest {
 protected:
  using Texts = std::vector<std::string>;

  static constexpr const char* kBootLine =
      "flash(0,0)host:/flash/VXWORKS e=10.1.2.3:fffff800 h=10.1.0.9 g=10.1.0.1 u=target "
      "pw=Sesame42 s=/flash/STARTUP o=cpm";

  size_t mark = 0;
  int tonesAtMark = 0;
  size_t logMark = 0;
  uint32_t boardVersion_ = 1;
  std::atomic<int> pings{0};
  std::vector<uint32_t> pinged;  // written by the button task, read once it waits again

  void SetUp() override {
    FrontPanelUiTest::SetUp();
    freshCase();
  }

  void TearDown() override {
    FrontPanelUiTest::TearDown();
    pingResponderSet(nullptr);
  }

  // The board as one of that version, for this case and the next ones.
  void boardVersion(uint32_t version) {
    boardVersion_ = version;
    freshCase();
    ASSERT_EQ(tq3Version(), version);
  }

  // A case of a table starts as a test does: no button task, an empty flash disk, the board of
  // the chosen version, the boot line and network facts of the fixture, nothing counted.
  void freshCase() {
    for (OsTaskId id : tasks) {
      osTaskDelete(id);
      osTaskWaitEnd(id, OS_WAIT_FOREVER);
    }
    tasks.clear();
    fpbench::stop();
    std::string flash;
    ASSERT_EQ(osPathResolve("/flash/", &flash), OS_OK);
    for (const auto& entry : std::filesystem::directory_iterator(flash))
      std::filesystem::remove_all(entry.path());
    ASSERT_EQ(boardConfigure(boardConfigForVersion(boardVersion_)), 0);
    fpbench::start();
    fakeVexoReset();
    boardFlashSavesReset();
    pingResponderSet(nullptr);
    pinged.clear();
    pings = 0;
    ASSERT_EQ(bootLineSet(kBootLine), OS_OK);
    ASSERT_EQ(osChdir("/"), OS_OK);
    setTexts();
  }

  void setTexts() {
    std::strcpy(LUISysStatInst, "ready");
    std::strcpy(LUISysStatCnct, "connected");
    std::strcpy(LUIversionVexo, "Q500N 5.01.63");
    std::strcpy(LUIversion, "03.161.20031009");
    std::strcpy(LUIIPAddress, "10.1.2.3");
    std::strcpy(LUIIPGateway, "10.1.0.1");
    std::strcpy(LUISubnetmask, "255.255.248.0");
    std::strcpy(LUIMACAddress, "00:80:2f:10:20:30");
    std::strcpy(LUIBootMode, "via keyboard ");
    std::strcpy(LUIIPQuorvist, "10.1.0.9");
    std::strcpy(LUIIPGC, "10.1.0.20");
    LUIQuorvistLock = 0;
    LUILongProcessLock = 0;
    LUIticksPerSecond = 60;
    LUISetup();
  }

  // Starts the button task on an item (as if the user had stepped there); direct: its screen
  // runs at once.
  void startAt(int menu, int item, bool direct) {
    LUImenu_counter = menu;
    LUIitem_counter = item;
    LUIDirectAccess = direct ? 1 : 0;
    std::strcpy(LUIvalid_text, LUIMenuItem(menu, item));
    spawn("LUIhndlB", [] { LUIHandleButtons(); });
    wait(1);
    setMark();
  }

  void setMark() {
    mark = fpbench::events().size();
    tonesAtMark = fpbench::tones();
    logMark = fakeVexoLog("LUIb").size();
  }
  Texts shown() { return fpbench::queued(mark); }
  std::vector<uint64_t> shownTicks() { return fpbench::queuedTicks(mark); }
  int newTones() { return fpbench::tones() - tonesAtMark; }
  // Commands sent on the button task's connection since the mark.
  Texts commands() {
    Texts parses;
    const Texts log = fakeVexoLog("LUIb");
    for (size_t i = logMark; i < log.size(); ++i)
      if (log[i].rfind("parse ", 0) == 0) parses.push_back(log[i].substr(6));
    return parses;
  }
  // Texts the panel took (no clear or cursor commands) since the mark.
  Texts written() {
    Texts texts;
    const std::vector<fpbench::Event> all = fpbench::events();
    for (size_t i = mark; i < all.size(); ++i) {
      if (all[i].kind == "spi" && !all[i].text.empty() &&
          std::isprint(static_cast<unsigned char>(all[i].text[0])))
        texts.push_back(all[i].text);
    }
    return texts;
  }

  // i Item, u Arrow-Up, d Arrow-Down, y Yes/Select, n No/Cancel, m Menu: each tapped once the
  // screen shows what the last one did.
  void keys(const char* sequence) {
    for (const char* k = sequence; *k; ++k) {
      const int button = *k == 'i'   ? LUI_BUTTON_ITEM
                         : *k == 'u' ? LUI_BUTTON_UP
                         : *k == 'd' ? LUI_BUTTON_DOWN
                         : *k == 'y' ? LUI_BUTTON_YES
                         : *k == 'n' ? LUI_BUTTON_NO
                                     : LUI_BUTTON_MENU;
      fpbench::settle();
      tap(button);
      wait(1);
    }
  }

  // Lets board time run until the texts queued since the mark end with `last`; false when they
  // did not within `ticks`.
  bool waitShownLast(const std::string& last, int ticks = 20000) {
    for (int i = 0; i < ticks; ++i) {
      const Texts now = shown();
      if (!now.empty() && now.back() == last) return true;
      wait(1);
    }
    return false;
  }

  // Ping answers: every request counted and its address kept; `answer` says whether it replied.
  void pingAnswers(bool answer) {
    pingResponderSet([this, answer](uint32_t address) {
      pinged.push_back(address);
      ++pings;
      return answer;
    });
  }

  std::string flashFile(const char* name) {
    std::string host;
    EXPECT_EQ(osPathResolve((std::string("/flash/") + name).c_str(), &host), OS_OK);
    return host;
  }
  void putFlashFile(const char* name, const std::string& content) {
    FILE* file = osFopen((std::string("/flash/") + name).c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(content.c_str(), file);
    std::fclose(file);
  }
  std::string bootLine() {
    char line[BOOT_LINE_MAX + 1] = {};
    EXPECT_EQ(bootLineGet(line, sizeof line), OS_OK);
    return line;
  }
};
