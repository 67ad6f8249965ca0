// The tab-stop engine with a fixed-pitch font whose digit width is measured: where each field is
// drawn (read back from a metafile), the gaps erased on the screen only, and the measured width
// of a line on a memory DC.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/orlatek/tab_layout.h"
#include "tests/host/orlatek_plot/metafile_record.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

HFONT fixedFontOfHeight(int height, int width) {
  return CreateFontA(height, width, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     FIXED_PITCH | FF_MODERN, "Courier New");
}

// A fixed-pitch font whose characters measure `width` pixels: the heights are tried until one
// measures so (the font the system gives for a width alone may round differently).
HFONT fixedFont(int width) {
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  HFONT found = nullptr;
  for (int height = 6; height <= 60 && found == nullptr; ++height) {
    HFONT font = fixedFontOfHeight(height, 0);
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc, &metrics);
    SelectObject(dc, old);
    if (metrics.tmAveCharWidth == width && (metrics.tmPitchAndFamily & TMPF_FIXED_PITCH) == 0) {
      found = font;
    } else {
      DeleteObject(font);
    }
  }
  DeleteDC(dc);
  return found != nullptr ? found : fixedFontOfHeight(0, width);
}

// A table with the given stops 1 to n.
struct Stop {
  int alignment;
  int position;
};
TabTable tableMake(const std::vector<Stop>& stops) {
  TabTable table = TabTableCreate(static_cast<int>(stops.size()));
  for (size_t k = 0; k < stops.size(); ++k) {
    TabStopSet(table, static_cast<int>(k + 1), stops[k].alignment, stops[k].position);
  }
  return table;
}

class TabLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    HDC screen = GetDC(nullptr);
    memory = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    font = fixedFont(7);
    SelectObject(memory, font);
    TEXTMETRICA metrics{};
    GetTextMetricsA(memory, &metrics);
    // A fixed-pitch font: TMPF_FIXED_PITCH clear.
    ASSERT_EQ(metrics.tmPitchAndFamily & TMPF_FIXED_PITCH, 0);
    charWidth = metrics.tmAveCharWidth;
  }
  void TearDown() override {
    DeleteDC(memory);
    DeleteObject(font);
  }
  // The texts a line draws at (10, 20) in the same font.
  std::vector<TextSeen> drawn(TabTable table, const std::string& line, Recording* all = nullptr) {
    const Recording r = MetafileRecord([&](HDC dc) {
      SelectObject(dc, font);
      EXPECT_EQ(TabTextOut(table, dc, 10, 20, line.c_str(), static_cast<int>(line.size())), 0);
    });
    if (all != nullptr) *all = r;
    return r.texts;
  }
  HDC memory = nullptr;
  HFONT font = nullptr;
  int charWidth = 0;
};

TEST_F(TabLayout, DigitWidthIsTheMeasuredWidthOfADigit) {
  SIZE zero{};
  GetTextExtentPoint32A(memory, "0", 1, &zero);
  EXPECT_EQ(DigitWidthGet(memory), zero.cx);
  EXPECT_EQ(DigitWidthGet(memory), charWidth);
  // The font asked for: 7 pixels, so the stops below count in 7-pixel steps.
  ASSERT_EQ(charWidth, 7);
  // A wider font, a wider digit.
  HFONT wide = fixedFont(12);
  HGDIOBJ old = SelectObject(memory, wide);
  EXPECT_EQ(DigitWidthGet(memory), 12);
  SelectObject(memory, old);
  DeleteObject(wide);
}

TEST_F(TabLayout, FieldsAtTheirStops) {
  ASSERT_EQ(charWidth, 7);
  struct Row {
    const char* what;
    std::vector<Stop> stops;
    std::string line;
    std::vector<std::pair<std::string, LONG>> expected;  // text, left x
  };
  const std::vector<Row> rows = {
      {"no TAB: one left field at x", {{kTabCentre, 4}}, "hello", {{"hello", 10}}},
      // Centred at x + 28 and x + 84.
      {"centre 4 and 8",
       {{kTabCentre, 4}, {kTabCentre, 8}},
       "A\tBB\tCCC",
       {{"A", 10}, {"BB", 38 - 7}, {"CCC", 94 - 10}}},
      {"decimal point: 12 ends at the stop, .5 starts there",
       {{kTabDecimal, 5}},
       "x\t12.5",
       {{"x", 10}, {"12", 45 - 14}, {".5", 45}}},
      {"decimal point without '.': right-aligned", {{kTabDecimal, 5}}, "\t125", {{"125", 45 - 21}}},
      {"right", {{kTabRight, 6}}, "\tabc", {{"abc", 52 - 21}}},
      {"fields past the last stop one more last distance each",
       {{kTabLeft, 3}, {kTabLeft, 5}},
       "a\tb\tc\td\te",
       {{"a", 10}, {"b", 31}, {"c", 66}, {"d", 101}, {"e", 136}}},
      {"-40 device units",
       {{kTabLeft, -40}, {kTabRight, 2}},
       "a\tb\tcc",
       {{"a", 10}, {"b", 50}, {"cc", 50}}},
      {"another alignment draws left", {{7, 2}}, "\tzz", {{"zz", 24}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TabTable table = tableMake(row.stops);
    ASSERT_NE(table, nullptr);
    const std::vector<TextSeen> texts = drawn(table, row.line);
    ASSERT_EQ(texts.size(), row.expected.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(texts[i].text, row.expected[i].first);
      EXPECT_EQ(texts[i].at.x, row.expected[i].second) << texts[i].text;
      EXPECT_EQ(texts[i].at.y, 20);
    }
    TabTableFree(table);
  }
}

TEST_F(TabLayout, NegativePositionIgnoresTheFont) {
  TabTable table = tableMake({{kTabLeft, -40}});
  for (int width : {7, 12}) {
    HFONT other = fixedFont(width);
    const Recording r = MetafileRecord([&](HDC dc) {
      SelectObject(dc, other);
      TabTextOut(table, dc, 5, 0, "\tq", 2);
    });
    ASSERT_EQ(r.texts.size(), 1u);
    EXPECT_EQ(r.texts[0].at.x, 45) << width;
    DeleteObject(other);
  }
  TabTableFree(table);
}

TEST_F(TabLayout, GapsAreErasedOnTheScreenOnly) {
  ASSERT_EQ(charWidth, 7);
  TabTable table = tableMake({{kTabCentre, 4}, {kTabCentre, 8}});
  Recording r;
  drawn(table, "A\tBB\tCCC", &r);
  // After "A" (10 .. 17) the gap to the next stop's x (38); after "BB" (31 .. 45) to 94.
  TEXTMETRICA metrics{};
  GetTextMetricsA(memory, &metrics);
  ASSERT_EQ(r.fills.size(), 2u);
  EXPECT_EQ(r.fills[0].left, 17);
  EXPECT_EQ(r.fills[0].right, 38);
  EXPECT_EQ(r.fills[0].top, 20);
  EXPECT_EQ(r.fills[0].bottom, 20 + metrics.tmHeight);
  EXPECT_EQ(r.fills[1].left, 45);
  EXPECT_EQ(r.fills[1].right, 94);

  // With a DC of its own (printing) nothing is erased, and that DC measures.
  EXPECT_EQ(TabTableDcSet(table, memory), nullptr);
  drawn(table, "A\tBB\tCCC", &r);
  EXPECT_TRUE(r.fills.empty());
  ASSERT_EQ(r.texts.size(), 3u);
  EXPECT_EQ(r.texts[1].at.x, 31);
  EXPECT_EQ(TabTableDcSet(table, nullptr), memory);
  TabTableFree(table);
}

TEST_F(TabLayout, MeasureGivesDigitWidthAndWidthInDigits) {
  ASSERT_EQ(charWidth, 7);
  struct Row {
    const char* what;
    std::vector<Stop> stops;
    std::string line;
    int width;  // in device units before the division
  };
  const std::vector<Row> rows = {
      {"left text", {{kTabLeft, 1}}, "abcd", 28},
      {"centre 4 and 8: CCC reaches 84 + 10", {{kTabCentre, 4}, {kTabCentre, 8}}, "A\tBB\tCCC", 94},
      {"right: ends at its stop", {{kTabRight, 6}}, "\tabc", 42},
      {"decimal point: the part from '.'", {{kTabDecimal, 5}}, "\t12.5", 35 + 14},
      // Measured as the whole field although it is drawn ending at the stop.
      {"decimal point without '.': the whole field", {{kTabDecimal, 5}}, "\t125", 35 + 21},
      {"the widest field counts", {{kTabRight, 1}}, "abcdefgh\tx", 56},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TabTable table = tableMake(row.stops);
    const uint32_t m =
        TabTextMeasure(table, memory, row.line.c_str(), static_cast<int>(row.line.size()));
    EXPECT_EQ(m >> 16, 7u);
    EXPECT_EQ(m & 0xFFFF, static_cast<uint32_t>(row.width / 7));
    TabTableFree(table);
  }
  EXPECT_EQ(TabTextMeasure(nullptr, memory, "a\tb", 3), 0x10000u);
}

TEST_F(TabLayout, StopsAreSetOnlyWithinTheTable) {
  TabTable table = TabTableCreate(3);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(TabStopSet(table, 1, kTabRight, 4), 1);
  EXPECT_EQ(TabStopSet(table, 3, kTabLeft, -10), 3);
  EXPECT_EQ(TabStopSet(table, 0, kTabLeft, 4), -1);  // entry 0 stays at the start
  EXPECT_EQ(TabStopSet(table, 4, kTabLeft, 4), -1);
  EXPECT_EQ(TabStopSet(nullptr, 1, kTabLeft, 4), -1);
  EXPECT_EQ(TabTextOut(nullptr, memory, 0, 0, "a", 1), -1);
  // A fresh table's stops are all {0, left}: every field at x.
  TabTable fresh = TabTableCreate(2);
  const std::vector<TextSeen> texts = drawn(fresh, "a\tb\tc");
  ASSERT_EQ(texts.size(), 3u);
  for (const TextSeen& t : texts) EXPECT_EQ(t.at.x, 10);
  TabTableFree(fresh);
  TabTableFree(table);
}

}  // namespace
