// The menus as built at start-up against a golden text of every item, and what the build sets.
#include "frontpanel/lui_menus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "frontpanel/lui_network.h"
#include "frontpanel/lui.h"
#include "tests/frontpanel/fp_fixture.h"

namespace {

class MenusTest : public FrontPanelUiTest {
 protected:
  void SetUp() override {
    FrontPanelUiTest::SetUp();
    std::strcpy(LUIBootMode, "via keyboard ");
    std::strcpy(LUIIPAddress, "10.1.2.3");
    std::strcpy(LUIIPGateway, "10.1.0.1");
    std::strcpy(LUISubnetmask, "255.255.248.0");
    std::strcpy(LUIMACAddress, "00:80:2f:10:20:30");
    std::strcpy(LUIversionVexo, "Q500N 5.01.63");
    std::strcpy(LUIversion, "03.161.20031009");
  }
};

std::string dumpMenus() {
  std::ostringstream out;
  out << "count|";
  for (int m = 0; m < LUI_MENUS; ++m) out << LUInumber_items[m] << "|";
  out << "\n";
  for (int m = 0; m < LUI_MENUS; ++m)
    for (int i = 0; i < LUInumber_items[m]; ++i)
      out << m << "." << i << "|" << LUIMenuItem(m, i) << "|\n";
  return out.str();
}

std::string golden() {
  std::ifstream in(std::string(FRONTPANEL_TEST_DIR) + "/menus_golden.txt");
  std::ostringstream out;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') out << line << "\n";
  return out.str();
}

TEST_F(MenusTest, EveryItemMatchesTheGoldenText) {
  LUImenu_counter = 4;
  LUIitem_counter = 3;
  LUILongProcessLock = 1;
  LUISetup();
  const std::string expected = golden();
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(dumpMenus(), expected);
  // Texts of 40 characters at most, two display lines; unused items stay empty.
  for (int m = 0; m < LUI_MENUS; ++m) {
    for (int i = 0; i < LUI_MENU_ITEMS; ++i) {
      EXPECT_LE(std::strlen(LUIMenuItem(m, i)), 40u);
      if (i >= LUInumber_items[m]) {
        EXPECT_STREQ(LUIMenuItem(m, i), "") << m << "." << i;
      }
    }
  }
  // The status screen comes first, with a tone, and nothing is busy.
  EXPECT_EQ(LUImenu_counter, 0);
  EXPECT_EQ(LUIitem_counter, 0);
  EXPECT_EQ(LUIDirectAccess, 1);
  EXPECT_EQ(LUILongProcessLock, 0);
  EXPECT_EQ(fpbench::tones(), 1);
}

TEST_F(MenusTest, AppendedTextsAreReadWhenTheMenusAreBuilt) {
  LUISetup();
  std::strcpy(LUIIPAddress, "10.9.9.9");
  EXPECT_STREQ(LUIMenuItem(4, 1), "XDV IP via keyboard 10.1.2.3");
  std::strcpy(LUIBootMode, "via BOOTP    ");
  std::strcpy(LUIIPAddress, "n/a");
  LUISetup();
  EXPECT_STREQ(LUIMenuItem(4, 1), "XDV IP via BOOTP    n/a");
  // Each item lies at menu x 615 + item x 41 of the array.
  EXPECT_EQ(LUIMenuItem(4, 1), LUImenu_array + 4 * 615 + 1 * 41);
}

TEST_F(MenusTest, OperatingSystemItemShowsTheBoardRevisionAsReported) {
  BoardConfig config;
  config.bspRevision = "TQ3 9.9/1";
  ASSERT_EQ(boardConfigure(config), 0);
  LUISetup();
  EXPECT_STREQ(LUIMenuItem(5, 2), "Operating system    TQ3 9.9/1");
}

}  // namespace
