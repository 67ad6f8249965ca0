// The MS status page for a fault word the test sets: its lines on the page, in the trace file and
// in the metafile records its painter leaves; which bits are listed (bit 6 only on type 4 and on
// diffusion-pump systems; nothing past line 44); the fault list dialog; and a snapshot for people.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/orlatek/config_load.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/ms_status.h"
#include "host/orlatek/resources/status_dialogs_ids.h"
#include "host/orlatek/text_display.h"
#include "host/orlatek/trace_file.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/kelcfg/kelcfg_table.h"
#include "platform/host/uidriver/uidriver.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/orlatek/driver_steps.h"
#include "tests/host/orlatek_config/config_world.h"
#include "tests/host/orlatek_display/display_shell.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/support/win_files.h"

namespace {

const char* const kTrace = "C:\\ORLATEK\\CFGTEST.TRC";

// The fault word as the program's last read would have left it.
uint64_t faultWord = 0;
uint64_t currentFaultWord() { return faultWord; }

struct Line {
  int line;
  int column;
  std::string text;
  bool operator==(const Line& o) const {
    return line == o.line && column == o.column && text == o.text;
  }
};

std::vector<std::string> traceLines() { return winFileLines(kTrace); }

void traceReset() {
  HANDLE file = CreateFileA(kTrace, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  CloseHandle(file);
  TraceFilePath = kTrace;
  TraceOn = 1;
}

// The page's texts as its painter draws them into an enhanced metafile: (column, line, text).
int CALLBACK textRecord(HDC, HANDLETABLE*, const ENHMETARECORD* record, int, LPARAM data) {
  auto* lines = reinterpret_cast<std::vector<Line>*>(data);
  if (record->iType == EMR_EXTTEXTOUTW) {
    const auto* t = reinterpret_cast<const EMREXTTEXTOUTW*>(record);
    const auto* chars = reinterpret_cast<const wchar_t*>(reinterpret_cast<const BYTE*>(record) +
                                                         t->emrtext.offString);
    std::string text;
    for (DWORD i = 0; i < t->emrtext.nChars; ++i) text += static_cast<char>(chars[i]);
    lines->push_back({static_cast<int>(t->emrtext.ptlReference.y),
                      static_cast<int>(t->emrtext.ptlReference.x), text});
  } else if (record->iType == EMR_EXTTEXTOUTA) {
    const auto* t = reinterpret_cast<const EMREXTTEXTOUTA*>(record);
    const char* chars =
        reinterpret_cast<const char*>(reinterpret_cast<const BYTE*>(record) + t->emrtext.offString);
    lines->push_back({static_cast<int>(t->emrtext.ptlReference.y),
                      static_cast<int>(t->emrtext.ptlReference.x),
                      std::string(chars, t->emrtext.nChars)});
  }
  return 1;
}

std::vector<Line> metafileLines() {
  HDC dc = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
  const RECT rect{0, 0, 640, 720};
  TextDisplayPaint(dc, rect, 8, 16, 0);
  HENHMETAFILE file = CloseEnhMetaFile(dc);
  std::vector<Line> lines;
  EnumEnhMetaFile(nullptr, file, textRecord, &lines, nullptr);
  DeleteEnhMetaFile(file);
  return lines;
}

std::vector<Line> pageLines() {
  std::vector<Line> lines;
  if (TextDisplayLines == nullptr) return lines;
  for (int n = 0; n < kTextDisplayLineCount; ++n) {
    if (TextDisplayLines[n].text[0] != '\0') {
      lines.push_back({n, TextDisplayLines[n].column, TextDisplayLines[n].text});
    }
  }
  return lines;
}

class MsStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    DisplayShellGet();
    DisplayParent = DisplayParentDefault;
    const ConfigWorld& w = ConfigWorldGet();
    ASSERT_NE(w.config, 0);
    type = ConfigTypesOfFamily().back();
    ASSERT_EQ(ConfigInstall(type, &config), 0);
    ConfigLoad();
    ASSERT_EQ(TuneParamsInit(1), 0);
    MsStatusFaultWordHook = currentFaultWord;
    traceReset();
    openBefore = err_OpenCount();
  }
  void TearDown() override {
    TraceOn = 0;
    DisplayCloseQuiet();
    MessagesPump();
    EXPECT_EQ(err_OpenCount(), openBefore);
  }

  // The page the word should give: title, then the faults from line 3 or the all-well line.
  std::vector<Line> expectedPage(uint64_t word) const {
    std::vector<Line> lines = {{0, 1, "MASS   SPECTROMETER   STATUS"}};
    if (word == 0) {
      lines.push_back({2, 1, "Mass Spectrometer status is okay."});
      return lines;
    }
    lines.push_back({1, 2, "( See Help -> Troubleshooting )"});
    const bool bit6 = type == 4 || config.diffPump;
    int line = 3;
    for (int bit = 0; bit < 64 && line <= 44; ++bit) {
      if ((word >> bit & 1) == 0 || (bit == 6 && !bit6)) continue;
      lines.push_back({line++, 1, config.faultText[bit]});
    }
    return lines;
  }

  int type = 0;
  KelcfgConfig config;
  int openBefore = 0;
};

std::vector<std::string> textsOf(const std::vector<Line>& lines) {
  std::vector<std::string> texts;
  for (const Line& l : lines) texts.push_back(l.text);
  return texts;
}

TEST_F(MsStatus, PageTraceAndMetafileAgreeForEachWord) {
  const struct {
    const char* what;
    uint64_t word;
  } rows[] = {
      {"no fault", 0},
      {"bit 6 only", uint64_t{1} << 6},
      {"bits 1, 6 and 40", (uint64_t{1} << 1) | (uint64_t{1} << 6) | (uint64_t{1} << 40)},
      {"bits 0, 15 and 63", 1u | (uint64_t{1} << 15) | (uint64_t{1} << 63)},
      {"every bit: the page ends at line 44", ~uint64_t{0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    traceReset();
    faultWord = row.word;
    ASSERT_EQ(MsStatusShow(0), 0);
    EXPECT_EQ(DisplayType, kDisplayTextStatus);
    ASSERT_NE(DisplayWindow, nullptr);
    const std::vector<Line> expected = expectedPage(row.word);
    EXPECT_EQ(pageLines(), expected);
    EXPECT_EQ(metafileLines(), expected);
    EXPECT_EQ(traceLines(), textsOf(expected));
  }
  // Bit 6 alone: the help line stays although no fault is listed on a turbo system of type 0-3.
  faultWord = uint64_t{1} << 6;
  ASSERT_EQ(MsStatusShow(0), 0);
  EXPECT_EQ(pageLines().size(), type == 4 || config.diffPump ? 3u : 2u);
  // All 64 bits: 42 fault lines fit.
  faultWord = ~uint64_t{0};
  ASSERT_EQ(MsStatusShow(0), 0);
  EXPECT_EQ(pageLines().back().line, 44);
}

// With the fault list the page is closed again and the modal list shows every listed fault.
TEST_F(MsStatus, FaultListShowsTheFaults) {
  faultWord = (uint64_t{1} << 2) | (uint64_t{1} << 6) | (uint64_t{1} << 9);
  std::string expected;
  for (const Line& l : expectedPage(faultWord)) {
    if (l.line >= 3) expected += l.text + "\r\n";
  }
  uidriver::Driver driver;
  std::string shown;
  driver.readText("Mass Spectrometer Faults", IDC_FAULTLIST_TEXT, &shown);
  const std::string snapshots = EnvironmentGet("UIDRIVER_SNAPSHOTS");
  if (!snapshots.empty()) driver.snapshot("Mass Spectrometer Faults", snapshots + "/faultlist.png");
  clickToClose(driver, "Mass Spectrometer Faults", IDOK);
  driver.start();
  EXPECT_EQ(MsStatusShow(1), 0);
  ASSERT_TRUE(driver.finish(120000)) << driver.log();
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(DisplayType, kDisplayNone);
  EXPECT_EQ(TextDisplayLines, nullptr);
  EXPECT_EQ(traceLines(), textsOf(expectedPage(faultWord)));

  // Without faults the list is not shown: the page stays.
  faultWord = 0;
  EXPECT_EQ(MsStatusShow(1), 0);
  EXPECT_EQ(DisplayType, kDisplayTextStatus);
}

TEST_F(MsStatus, WithoutTheFaultWordNothingIsShown) {
  MsStatusFaultWordHook = nullptr;
  EXPECT_EQ(MsStatusShow(0), 8470);
  EXPECT_EQ(DisplayType, kDisplayNone);
  EXPECT_TRUE(traceLines().empty());
}

// The page on the screen for people to look at.
TEST_F(MsStatus, Snapshot) {
  faultWord = (uint64_t{1} << 1) | (uint64_t{1} << 3) | (uint64_t{1} << 7) | (uint64_t{1} << 11);
  ASSERT_EQ(MsStatusShow(0), 0);
  MessagesPump();
  Sleep(300);
  MessagesPump();
  const std::string snapshots = EnvironmentGet("UIDRIVER_SNAPSHOTS");
  if (!snapshots.empty()) {
    const ConfigWorld& w = ConfigWorldGet();
    const std::string name = w.heron ? "heron" : w.diffPump ? "quill" : "quill_turbo";
    EXPECT_TRUE(uidriver::Driver::windowSnapshot(DisplayShellGet().frame,
                                                 snapshots + "/ms_status_" + name + ".png"));
  }
}

}  // namespace
