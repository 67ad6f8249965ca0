// The tune-parameter panel: its lines by instrument type drawn into a metafile and read back
// (the configuration's labels and zone names, the scan settings, the zones' values), the readbacks
// read from the controller host_run started, and a Tune Graph with the panel left as a snapshot.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/orlatek/config_load.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/peak_stats.h"
#include "host/orlatek/tab_layout.h"
#include "host/orlatek/tune_graph.h"
#include "host/orlatek/tune_param_panel.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/orlatek_display/display_shell.h"
#include "tests/host/orlatek_graph/graph_world.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/vexoil/lan_check.h"

namespace {

constexpr int kCell = 8;
constexpr int kLine = 16;
constexpr int kLeft = 10;
constexpr int kTop = 20;

std::string labelOf(int n) {
  char label[21] = "";
  int size = sizeof label;
  kelcfg_GetMSParms(ConfigHandle(), 3, n, label, &size);
  return label;
}

std::string zoneNameOf(int zone) {
  char name[17] = "";
  int size = sizeof name;
  kelcfg_GetZones(ConfigHandle(), 4, zone, name, &size);
  return name;
}

LONG lineY(int line) { return kTop + line * kLine; }

bool blank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(lanPort(), 0) << "run under host_run with a controller";
    GraphWorldGet();
    tabs = TabTableCreate(1);
    ASSERT_NE(tabs, nullptr);
    // A metafile cannot measure text: the screen does, as a printer's information context does
    // when the panel is printed.
    screen = GetDC(nullptr);
    TabTableDcSet(tabs, screen);
    digitWidth = DigitWidthGet(screen);
    ASSERT_GT(digitWidth, 2);
    openBefore = err_OpenCount();
  }
  void TearDown() override {
    TabTableFree(tabs);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(DisplayClose(), 0);
    MessagesPump();
    EXPECT_EQ(err_OpenCount(), openBefore) << "an error left open";
  }

  // The panel drawn at (kLeft, kTop); *end gets where it left x and y.
  Recording drawn(const TuneParamSnapshot& snapshot, POINT* end = nullptr) {
    int x = kLeft;
    int y = kTop;
    Recording r = MetafileRecord([&](HDC dc) {
      TuneParamPanelDraw(dc, tabs, &x, &y, kLine, kCell, snapshot, 0);
    });
    if (end != nullptr) *end = {x, y};
    return r;
  }

  // The texts of line `line` left of x (column 1) or from x on.
  static std::string column(const Recording& r, int line, LONG from, LONG to) {
    std::string out;
    for (const TextSeen& t : r.texts) {
      if (t.at.y == lineY(line) && t.at.x >= from && t.at.x < to) out += t.text;
    }
    return out;
  }

  TabTable tabs = nullptr;
  HDC screen = nullptr;
  int digitWidth = 0;
  int openBefore = 0;
};

TEST(PanelFormat, ExponentHasTwoDigits) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {{1e-5, "1.00e-05"},   {2.5e7, "2.50e+07"}, {0.0, "0.00e+00"},
                        {6.31e-4, "6.31e-04"}, {1e-100, "1.00e-100"}};
  for (const Case& c : cases) {
    char text[32] = "";
    ExponentTwoDigitsFormat(c.value, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.value;
  }
}

TEST_F(PanelTest, ParamLineFromTheConfiguration) {
  ASSERT_EQ(GraphConfigure(GraphWorldGet().heron ? 4 : 3), 0);
  TuneParamSnapshot snapshot;
  TuneParamSnapshotFill(&snapshot);
  int shown = 0;
  for (int n = 0; n < static_cast<int>(kParamCount); ++n) {
    SCOPED_TRACE(n);
    char text[128] = "";
    const int length = ParamLineFormat(snapshot, n, text, sizeof text);
    EXPECT_EQ(length, static_cast<int>(std::strlen(text)));
    if (LiveTune.paramDefs[n].available == 0) {
      EXPECT_STREQ(text, " \t ");
      continue;
    }
    ++shown;
    const std::string line = text;
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    EXPECT_EQ(line.substr(0, tab), labelOf(n));
    EXPECT_FALSE(blank(line.substr(tab + 1))) << line;
    EXPECT_NE(line.back(), ' ');
  }
  EXPECT_GT(shown, 5);
  // A parameter made unavailable gives the empty line.
  LiveTune.paramDefs[0].available = 0;
  char text[128] = "";
  EXPECT_EQ(ParamLineFormat(snapshot, 0, text, sizeof text), 3);
  EXPECT_STREQ(text, " \t ");
}

// Types 0 and 1: the MS temperature and vacuum lines keep their places when not read, and so do
// the lines below them.
TEST_F(PanelTest, BasicPanelKeepsLinePositions) {
  ASSERT_EQ(GraphConfigure(0), 0);
  ASSERT_EQ(InstrumentType, 0);
  TuneParamSnapshot snapshot;
  TuneParamSnapshotFill(&snapshot);
  snapshot.samplesCode = 3;
  snapshot.averages = 2;
  snapshot.step = 0.1;
  const bool valve = LiveTune.valves[0].present != 0 || LiveTune.valves[1].present != 0;
  struct Case {
    const char* name;
    int16_t temperature;
    int32_t vacuum;
  };
  const Case cases[] = {{"both read", 150, 42},
                        {"vacuum not read", 150, kVacuumNotRead},
                        {"neither read", kReadbackNotRead, kVacuumNotRead}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    snapshot.readbacks[0] = c.temperature;
    snapshot.vacuum = c.vacuum;
    POINT end{};
    const Recording r = drawn(snapshot, &end);
    const std::string temperature = TextsAt(r, lineY(3));
    const std::string vacuum = TextsAt(r, lineY(4));
    EXPECT_EQ(temperature.find("MS Temp150") != std::string::npos,
              c.temperature != kReadbackNotRead)
        << temperature;
    EXPECT_EQ(vacuum.find("Vacuum42") != std::string::npos, c.vacuum != kVacuumNotRead)
        << vacuum;
    EXPECT_EQ(vacuum.find("Vacuum") == std::string::npos, c.vacuum == kVacuumNotRead);
    EXPECT_NE(TextsAt(r, lineY(6)).find("Samples3"), std::string::npos);
    EXPECT_NE(TextsAt(r, lineY(7)).find("Averages2"), std::string::npos);
    EXPECT_NE(TextsAt(r, lineY(8)).find("Stepsize0.10"), std::string::npos);
    EXPECT_EQ(end.y, kTop + (valve ? 14 : 11) * kLine);
    // Two columns, each at least the 14 digit widths of its value stop, and the gap.
    EXPECT_GE(end.x, kLeft + 28 * digitWidth + kCell);
  }
}

// A parameter the instrument does not have leaves its line empty, the others keep their places.
TEST_F(PanelTest, UnavailableParameterLeavesAnEmptyLine) {
  ASSERT_EQ(GraphConfigure(0), 0);
  TuneParamSnapshot snapshot;
  TuneParamSnapshotFill(&snapshot);
  ASSERT_NE(LiveTune.paramDefs[6].available, 0);
  const Recording before = drawn(snapshot);
  // Column 2 starts beyond the 14 digit widths of column 1's value stop.
  const LONG column2 = kLeft + 14 * digitWidth;
  ASSERT_FALSE(blank(column(before, 1, 0, column2)));
  const std::string line2 = column(before, 2, 0, column2);
  LiveTune.paramDefs[6].available = 0;
  const Recording after = drawn(snapshot);
  EXPECT_TRUE(blank(column(after, 1, 0, column2))) << column(after, 1, 0, column2);
  EXPECT_EQ(column(after, 2, 0, column2), line2);
}

struct ZoneCase {
  const char* name;
  int zone;
  int16_t value;
  int gauge;
  const char* shown;
};

// Type 4: the pressures as powers of ten, the gauge's zone "OFF" while the gauge is off.
TEST_F(PanelTest, ZonedPanelOfTypeFour) {
  ASSERT_EQ(GraphConfigure(4), 0);
  ASSERT_EQ(InstrumentType, 4);
  const ZoneCase cases[] = {
      {"gauge off", 4, -5000, 0, "OFF"},
      {"gauge on", 4, -5000, 1, "1.00e-05"},
      {"gauge on, high", 4, -2500, 1, "3.16e-03"},
      {"pressure", 2, -32000, 0, "0.001"},
      {"pressure at 1", 2, 0, 0, "1.000"},
      {"temperature", 0, 215, 0, "215"},
  };
  for (const ZoneCase& c : cases) {
    SCOPED_TRACE(c.name);
    TuneParamSnapshot snapshot;
    TuneParamSnapshotFill(&snapshot);
    snapshot.readbacks[c.zone] = c.value;
    LiveTune.vacuumGaugeOn = static_cast<uint8_t>(c.gauge);
    POINT end{};
    const Recording r = drawn(snapshot, &end);
    const std::vector<std::string> texts = TextsOf(r);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Zones:"), texts.end());
    // The zone's line: its name, then the value.
    bool found = false;
    for (size_t i = 0; i + 1 < texts.size(); ++i) {
      if (texts[i] == zoneNameOf(c.zone)) {
        found = true;
        EXPECT_EQ(texts[i + 1], c.shown);
      }
    }
    EXPECT_TRUE(found) << zoneNameOf(c.zone);
    // Only the one zone read: the panel ends one line below it (Zones: on line 15).
    EXPECT_EQ(end.y, kTop + 17 * kLine);
  }
}

TEST_F(PanelTest, ReadbacksFromTheController) {
  for (const int type : ConfigTypesOfFamily()) {
    SCOPED_TRACE(type);
    ASSERT_EQ(GraphConfigure(type), 0);
    TuneParamSnapshot snapshot;
    TuneParamSnapshotFill(&snapshot);
    const int status = TuneReadbacksRead(&snapshot);
    ASSERT_EQ(status, 0);
    if (type <= 1) {
      EXPECT_NE(snapshot.readbacks[0], kReadbackNotRead);
      EXPECT_NE(snapshot.vacuum, kVacuumNotRead);
      for (int z = 1; z < kSnapshotReadbacks; ++z) EXPECT_EQ(snapshot.readbacks[z], kReadbackNotRead);
      continue;
    }
    const int turbo = DiffusionPumpSystem != 0 ? -1 : (type == 4 ? 6 : 2);
    for (int z = 0; z < kSnapshotReadbacks; ++z) {
      const bool read = (LiveTune.zoneMaskB & (1u << z)) != 0 || z == turbo;
      EXPECT_EQ(snapshot.readbacks[z] != kReadbackNotRead, read) << "zone " << z;
    }
    EXPECT_EQ(snapshot.vacuum, kVacuumNotRead);
  }
}

// The Tune Graph with the panel of the family's zoned type (3, or 4 for the heron family).
TEST_F(PanelTest, SnapshotWithThePanel) {
  const int type = GraphWorldGet().heron ? 4 : 3;
  ASSERT_EQ(GraphConfigure(type), 0);
  for (PeakStats& stats : PeakStatsOf) stats = PeakStats{};
  TuneMassesSet({{69.0, 64.0, 74.0}, {219.0, 214.0, 224.0}, {502.0, 497.0, 507.0}});
  // In a pane of the frame's size, where the display has no caption of its own.
  HWND pane = PlainParentCreate(780, 560);
  ASSERT_NE(pane, nullptr);
  DisplayParent = pane;
  ASSERT_EQ(TuneGraphOpen(0, 1, 1, CharCellWidth, CharCellHeight), 0);
  EXPECT_EQ(TuneGraph->panelShown, 1);
  for (int k = 1; k <= 3; ++k) {
    const TuneMassWindow& w = LiveTune.tuneMassBlock.windows[k - 1];
    const auto low = static_cast<uint32_t>(w.lowBound * 100 + 0.5);
    const auto high = static_cast<uint32_t>(w.highBound * 100 + 0.5);
    MassRecordPut(k, ProfileRecordBuild(low, high, PeakShape(101, 9000 - 2500 * (k - 1), 150)));
    ASSERT_EQ(TuneGraphCellLoad(k, 1), 0);
  }
  // The panel's readbacks were read when the display opened.
  bool anyRead = false;
  for (int16_t v : TuneGraph->snapshot.readbacks) anyRead = anyRead || v != kReadbackNotRead;
  EXPECT_TRUE(anyRead);
  SnapshotTake(type == 4 ? "tune_graph_panel_type4.png" : "tune_graph_panel_type3.png");
  EXPECT_EQ(DisplayClose(), 0);
  DisplayParent = DisplayParentDefault;
  DestroyWindow(pane);
}

}  // namespace
