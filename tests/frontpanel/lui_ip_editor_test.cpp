// The address editor in the button task's place: parts kept as they were unless the cursor stood
// on them, the markers, held arrows, limits, and the ways out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontpanel/lui.h"
#include "frontpanel/lui_buttons.h"
#include "frontpanel/lui_menus.h"
#include "frontpanel/lui_network.h"
#include "tests/frontpanel/fp_fixture.h"

namespace {

class IpEditorTest : public FrontPanelUiTest {
 protected:
  int result = -99;
  char output[21] = "untouched";
  std::string current;

  void open(const std::string& text) {
    current = text;
    spawn("tLuiEdit", [this] { result = LUISetupIP(current.c_str(), output); });
    wait(1);
  }

  // i Item, u Arrow-Up, d Arrow-Down, y Yes/Select, n No/Cancel, m Menu: each tapped.
  void keys(const char* sequence) {
    for (const char* k = sequence; *k; ++k) {
      const int button = *k == 'i'   ? LUI_BUTTON_ITEM
                         : *k == 'u' ? LUI_BUTTON_UP
                         : *k == 'd' ? LUI_BUTTON_DOWN
                         : *k == 'y' ? LUI_BUTTON_YES
                         : *k == 'n' ? LUI_BUTTON_NO
                                     : LUI_BUTTON_MENU;
      fpbench::settle();  // a person presses once the screen shows
      tap(button);
      wait(1);
    }
  }

  std::string bottomLine() { return fpbench::screen().substr(20); }

  // The values the editor showed as it changed them (three-digit texts after the first show).
  std::vector<std::pair<uint64_t, int>> shownValues() {
    std::vector<std::pair<uint64_t, int>> values;
    for (const fpbench::Event& e : fpbench::events()) {
      if (e.kind == "spi" && e.text.size() == 3 && std::isdigit(static_cast<unsigned char>(e.text[0])))
        values.emplace_back(e.tick, std::stoi(e.text));
    }
    return values;
  }
};

struct EditCase {
  const char* current;
  const char* keys;
  const char* expected;
};

TEST_F(IpEditorTest, PartsTheCursorNeverStoodOnKeepTheirText) {
  const EditCase cases[] = {
      {"192.168.010.5", "iuy", "192.169.010.5"},  // "010" never visited: kept
      {"010.1.2.3", "y", "10.1.2.3"},             // the cursor stood on it: rewritten
      {"1.010.002.3", "iiy", "1.10.2.3"},         // left with Item, and confirmed: rewritten
      {"1.2.3.4", "uuudiduy", "3.2.3.4"},
      {"0.255.0.0", "diuy", "0.255.0.0"},         // not below 0, not above 255
      {"n/a", "iiiuuy", "0.0.0.2"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.current);
    result = -99;
    std::strcpy(output, "untouched");
    open(c.current);
    keys(c.keys);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(output, c.expected);
  }
}

TEST_F(IpEditorTest, NotAvailableOpensAllZero) {
  open("n/a");
  EXPECT_EQ(bottomLine(), ">000<000.000.000    ");
  keys("n");
  EXPECT_EQ(result, 3);
}

TEST_F(IpEditorTest, MalformedAddressesReturnAtOnceAndShowNothing) {
  for (const char* text :
       {"1.2.3", "1.2.3.4.5", "1.2.3.4567", "1..2.3", "", "1.2.3.", "1.2.x.4", "1.2.-3.4"}) {
    SCOPED_TRACE(text);
    result = -99;
    open(text);
    EXPECT_EQ(result, -1);
    EXPECT_STREQ(output, "untouched");
  }
  EXPECT_TRUE(fpbench::events().empty());
}

TEST_F(IpEditorTest, ItemMovesTheMarkersAndWrapsFromTheLastPart) {
  open("1.2.3.4");
  EXPECT_EQ(bottomLine(), ">001<002.003.004    ");
  keys("i");
  EXPECT_EQ(bottomLine(), " 001>002<003.004    ");
  keys("ii");
  EXPECT_EQ(bottomLine(), " 001.002.003>004<   ");
  keys("i");
  EXPECT_EQ(bottomLine(), ">001<002.003.004    ");
  keys("n");
  EXPECT_EQ(result, 3);
  EXPECT_STREQ(output, "untouched");
}

TEST_F(IpEditorTest, HeldArrowRepeatsEveryEightTicksDoublingItsStepUpTo255) {
  open("0.0.0.0");
  fpbench::press(LUI_BUTTON_UP);
  const uint64_t pressed = osTickGet();
  wait(50 + 8 * 70);
  fpbench::release(LUI_BUTTON_UP);
  wait(10);  // the repetition sees the release at its next 8-tick look
  keys("y");
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(output, "255.0.0.0");

  // Repetitions 1 to 10 add 1, 11 to 21 add 2, 22 to 32 add 4, ... until 255.
  std::vector<int> expected;
  int value = 0;
  for (int repetition = 1; value < 255; ++repetition) {
    const int step = repetition <= 10 ? 1 : 1 << (1 + (repetition - 11) / 11);
    value = std::min(255, value + step);
    expected.push_back(value);
  }
  const auto shown = shownValues();
  ASSERT_GE(shown.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(shown[i].second, expected[i]) << i;
  // Held at 255: the value stays.
  for (size_t i = expected.size(); i < shown.size(); ++i) EXPECT_EQ(shown[i].second, 255);
  EXPECT_GE(shown[0].first, pressed + 50);
  for (size_t i = 1; i < expected.size(); ++i) EXPECT_EQ(shown[i].first - shown[i - 1].first, 8u);
}

TEST_F(IpEditorTest, ArrowsDoNothingWhileTheHostHoldsTheInstrument) {
  LUIQuorvistLock = 1;
  open("1.2.3.4");
  keys("uuuidy");
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(output, "1.2.3.4");
}

TEST_F(IpEditorTest, MenuLeavesForTheNextMenu) {
  LUISetup();
  open("1.2.3.4");
  const size_t before = fpbench::events().size();
  keys("m");
  EXPECT_EQ(result, 2);
  EXPECT_STREQ(output, "untouched");
  EXPECT_EQ(LUImenu_counter, 1);
  EXPECT_EQ(fpbench::queued(before), std::vector<std::string>{">Quorvist menu<"});
}

}  // namespace
