// The viewer's screen and keys without a terminal: the panel's lines taken into its state, the
// 20-by-2 box with unprintable cells shown as '?', pressed buttons and the tone count, the key
// bytes a terminal sends, and taps, holds and quitting as lines to the panel.
#include <gtest/gtest.h>

#include <cstring>

#include "controller/fpview_view.h"
#include "platform/devices/front_panel/panel_protocol.h"

namespace {

// Builds the line through the protocol's own encoder, so these tests follow its format. The
// trailing newline comes off because fpviewApply is given lines without their terminator.
std::string displayOf(const std::string& text, int cursor = 1) {
  uint8_t cells[40];
  std::memset(cells, ' ', sizeof cells);
  // Text past 40 cells is cut so the copy stays inside the array; shorter text leaves the blanks
  // set above.
  std::memcpy(cells, text.data(), std::min<size_t>(text.size(), 40));
  std::string line = panelproto::displayLine(cursor, cells);
  line.pop_back();
  return line;
}

TEST(FpviewView, PanelLinesUpdateTheState) {
  FpviewState s;
  // The first 20 characters fill the top row, so "Second line" starts at cell 20, the first cell
  // of the bottom row.
  EXPECT_TRUE(fpviewApply(&s, displayOf("Status line         Second line", 12)));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s.cells), 40),
            "Status line         Second line         ");
  EXPECT_EQ(s.cursor, 12);
  EXPECT_TRUE(fpviewApply(&s, "tone on 3"));
  EXPECT_TRUE(s.toneOn);
  EXPECT_EQ(s.tones, 3u);
  EXPECT_TRUE(fpviewApply(&s, "tone off 3"));
  EXPECT_FALSE(s.toneOn);
  EXPECT_TRUE(fpviewApply(&s, "buttons bf"));
  // The mask is sent as two hex digits, and a clear bit means a button is down: bf has only bit 6
  // clear, while ff would mean none pressed.
  EXPECT_EQ(s.buttons, 0xBF);
  // An error line counts as understood: it returns true and is kept whole as the message, until
  // the next ok line empties it.
  EXPECT_TRUE(fpviewApply(&s, "error unknown button 'x'"));
  EXPECT_EQ(s.message, "error unknown button 'x'");
  EXPECT_TRUE(fpviewApply(&s, "ok tap yes"));
  EXPECT_EQ(s.message, "");

  const char* bad[] = {"display 1 zz", "display 42 " /* cursor past 41 */, "tone loud 1",
                       "tone on", "buttons 1", "buttons xy", "hello"};
  for (const char* line : bad) {
    // The state still holds the cells and the bf mask from above, so a refused line that wrote
    // part of its data before failing would show up against this copy.
    FpviewState before = s;
    EXPECT_FALSE(fpviewApply(&s, line)) << line;
    EXPECT_EQ(std::memcmp(s.cells, before.cells, 40), 0) << line;
    EXPECT_EQ(s.buttons, before.buttons) << line;
  }
  // Here the cells are complete, two digits for each of 40, which leaves the cursor value as the
  // reason for refusal.
  EXPECT_FALSE(fpviewApply(&s, "display 42 " + std::string(80, '2')));
}

TEST(FpviewView, ScreenShowsTheBoxButtonsTonesAndHold) {
  FpviewState s;
  s.socketPath = "/tmp/b/panel.sock";
  s.connected = true;
  std::string text = ">Quorvist menu<     ";
  // The literals are split because a hex escape takes every hex digit after it: "\x01b" would be
  // the single byte 0x1b. The six cells have an unprintable one in every second place, giving
  // a?b?c?.
  text += "a\x01" "b\x7f" "c\xe9";
  ASSERT_TRUE(fpviewApply(&s, displayOf(text)));
  ASSERT_TRUE(fpviewApply(&s, "tone on 7"));
  // bb is 1011 1011 in binary, so bits 2 and 6 are clear and two buttons are drawn between
  // asterisks.
  ASSERT_TRUE(fpviewApply(&s, "buttons bb"));  // Menu and Yes down
  const std::string screen = fpviewRender(s);
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(screen.rfind("\x1b[H\x1b[2J", 0), 0u) << "home and clear first";
  EXPECT_NE(screen.find("  +--------------------+\n  |>Quorvist menu<     |\n"
                        "  |a?b?c?              |\n  +--------------------+\n"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("*Menu* [m]"), std::string::npos) << screen;
  EXPECT_NE(screen.find("*Yes* [y/Enter]"), std::string::npos) << screen;
  // The leading space is part of the check: a pressed button would have an asterisk there.
  EXPECT_NE(screen.find(" No [n/Esc]"), std::string::npos) << screen;
  EXPECT_NE(screen.find(" Up [Up/k]"), std::string::npos) << screen;
  EXPECT_NE(screen.find(" Down [Down/j]"), std::string::npos) << screen;
  EXPECT_NE(screen.find(" Item [i]"), std::string::npos) << screen;
  EXPECT_NE(screen.find("tones: 7  (sounding)"), std::string::npos) << screen;
  EXPECT_NE(screen.find("(/tmp/b/panel.sock)"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("HOLD"), std::string::npos);

  s.holdArmed = true;
  EXPECT_NE(fpviewRender(s).find("HOLD: the next button"), std::string::npos);
  s.holdArmed = false;
  s.held = "yes";
  EXPECT_NE(fpviewRender(s).find("HOLD: yes held down"), std::string::npos);
  s.connected = false;
  EXPECT_NE(fpviewRender(s).find("waiting for the controller at /tmp/b/panel.sock"),
            std::string::npos);
}

// An unfinished escape sequence gives None with 0 bytes used, so the caller can keep the bytes
// until more arrive. ESC followed by x is No and uses one byte, leaving x to be decoded next. An
// unknown sequence such as ESC [1;5A is used up whole, so its tail is not taken for separate keys.
TEST(FpviewView, KeyBytesDecode) {
  const struct {
    std::string bytes;
    FpviewKey key;
    size_t used;
  } rows[] = {{"m", FpviewKey::Menu, 1},        {"i", FpviewKey::Item, 1},
              {"k", FpviewKey::Up, 1},          {"j", FpviewKey::Down, 1},
              {"\x1b[A", FpviewKey::Up, 3},     {"\x1b[B", FpviewKey::Down, 3},
              {"\x1bOA", FpviewKey::Up, 3},     {"\x1bOB", FpviewKey::Down, 3},
              {"y", FpviewKey::Yes, 1},         {"\r", FpviewKey::Yes, 1},
              {"\n", FpviewKey::Yes, 1},        {"n", FpviewKey::No, 1},
              {"\x1bx", FpviewKey::No, 1},      {"h", FpviewKey::Hold, 1},
              {"q", FpviewKey::Quit, 1},        {"\x03", FpviewKey::Quit, 1},
              {"\x1b[C", FpviewKey::Other, 3},  {"\x1b[1;5A", FpviewKey::Other, 6},
              {"z", FpviewKey::Other, 1},       {"M", FpviewKey::Other, 1},
              {"\x1b", FpviewKey::None, 0},     {"\x1b[", FpviewKey::None, 0},
              {"\x1b[1;", FpviewKey::None, 0},  {"", FpviewKey::None, 0},
              {"mi", FpviewKey::Menu, 1}};
  for (const auto& r : rows) {
    // Starts at a value no row expects, so a decoder that leaves it unset fails even the rows that
    // expect 0.
    size_t used = 99;
    EXPECT_EQ(fpviewDecodeKey(r.bytes, &used), r.key) << testing::PrintToString(r.bytes);
    EXPECT_EQ(used, r.used) << testing::PrintToString(r.bytes);
  }
}

// Each row plays its keys into a fresh state and compares all lines sent, in order. For example
// Hold, Menu, Menu, Menu gives press, release, tap: the second Menu is spent on the release, and
// only the third acts as a button again.
TEST(FpviewView, KeysTapHoldAndQuit) {
  using K = FpviewKey;
  const struct {
    const char* what;
    std::vector<K> keys;
    std::vector<std::string> sent;
    bool quit;
  } rows[] = {
      {"each button taps", {K::Menu, K::Item, K::Up, K::Down, K::Yes, K::No},
       {"tap menu\n", "tap item\n", "tap up\n", "tap down\n", "tap yes\n", "tap no\n"}, false},
      {"other keys send nothing", {K::Other, K::None}, {}, false},
      {"h holds the next button until the next key", {K::Hold, K::Yes, K::Down},
       {"press yes\n", "release yes\n"}, false},
      {"the releasing key does nothing else", {K::Hold, K::Menu, K::Menu, K::Menu},
       {"press menu\n", "release menu\n", "tap menu\n"}, false},
      {"h twice still holds one button", {K::Hold, K::Hold, K::No, K::Other},
       {"press no\n", "release no\n"}, false},
      {"q releases a held button first", {K::Hold, K::Item, K::Quit},
       {"press item\n", "release item\n"}, true},
      {"q quits", {K::Quit}, {}, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    FpviewState s;
    std::vector<std::string> sent;
    bool quit = false;
    for (K k : r.keys) {
      // Guards the table itself: a quitting key has to be the last of its row.
      ASSERT_FALSE(quit) << "keys after quitting";
      for (const std::string& l : fpviewKey(&s, k, &quit)) sent.push_back(l);
    }
    EXPECT_EQ(sent, r.sent);
    EXPECT_EQ(quit, r.quit);
    // Quitting must leave no button held, or the panel would keep it pressed after the viewer is
    // gone.
    EXPECT_TRUE(s.held.empty() || !r.quit);
  }
  // Looks at the state between keys: h only arms the hold, and the next button disarms it and is
  // recorded by its protocol name.
  FpviewState s;
  bool quit = false;
  fpviewKey(&s, K::Hold, &quit);
  EXPECT_TRUE(s.holdArmed);
  fpviewKey(&s, K::Up, &quit);
  EXPECT_FALSE(s.holdArmed);
  EXPECT_EQ(s.held, "up");
}

}  // namespace
