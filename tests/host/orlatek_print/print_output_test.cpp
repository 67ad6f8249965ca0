// The print calls against the installation's printer ("PS File", Wine's PostScript driver
// printing into C:\PRINT\TUNE.PS), without a controller: the page size against the printer's own
// metrics, a default printer entry missing a part, a job kept open and ended, and the text display
// on paper. Jobs are read back from the file (ghostscript reads them in the scripts' checks).
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>

#include "host/orlatek/display_window.h"
#include "host/orlatek/file_names.h"
#include "host/orlatek/print_output.h"
#include "host/orlatek/text_display.h"
#include "host/orlatek/tune_editor.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/pcsetup/printer_setup.h"
#include "platform/host/zarn/zarn.h"
#include "tests/host/orlatek_display/display_shell.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/support/win_files.h"

namespace {

bool jobFileExists() { return GetFileAttributesA(kPrinterPort) != INVALID_FILE_ATTRIBUTES; }

// A copy of the last job in the run folder, for the check after the run and for people.
void jobKeep(const std::string& name) {
  const char* folder = std::getenv("HOST_RUN_DIR");
  ASSERT_NE(folder, nullptr);
  std::string path = std::string("Z:") + folder + "/" + name;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  EXPECT_TRUE(CopyFileA(kPrinterPort, path.c_str(), FALSE)) << path;
}

// The last job: the port file, which each job replaces whole.
std::string jobText() { return winFileText(kPrinterPort); }

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class PrintTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(PrinterSetup()); }
  void SetUp() override {
    ASSERT_TRUE(WriteProfileStringA("windows", "device", kPrinterDeviceEntry));
    DeleteFileA(kPrinterPort);
    ASSERT_EQ(PrinterDc, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(PrintJobEnd(), 0);
    WriteProfileStringA("windows", "device", kPrinterDeviceEntry);
  }
};

TEST_F(PrintTest, PageSizeIsTheDefaultPrintersInCells) {
  int columns = 0;
  int lines = 0;
  int cw = 0;
  int lh = 0;
  ASSERT_EQ(PrinterPageSizeGet(&columns, &lines, &cw, &lh), 0);
  // The printer's own measures, from a context made directly with its driver.
  HDC ic = CreateICA("wineps.drv", kPrinterName, kPrinterPort, nullptr);
  ASSERT_NE(ic, nullptr);
  TEXTMETRICA metrics{};
  ASSERT_TRUE(GetTextMetricsA(ic, &metrics));
  const int width = GetDeviceCaps(ic, HORZRES);
  const int height = GetDeviceCaps(ic, VERTRES);
  DeleteDC(ic);
  EXPECT_EQ(cw, metrics.tmAveCharWidth);
  EXPECT_EQ(lh, metrics.tmHeight + (metrics.tmExternalLeading != 0 ? 2 : 0));
  EXPECT_EQ(columns, width / cw - 1);
  EXPECT_EQ(lines, height / lh - 1);
  EXPECT_GT(lines, columns * cw / lh) << "a portrait page is taller than wide";
  // Measuring prints nothing and leaves no context behind.
  EXPECT_FALSE(jobFileExists());
  EXPECT_EQ(PrinterDc, nullptr);
  EXPECT_EQ(PrinterIc, nullptr);
}

TEST_F(PrintTest, DefaultPrinterEntryMissingAPartFailsBeforeAnyContext) {
  for (const char* entry : {"PS File,wineps.drv", "PS File", ",wineps.drv,C:\\PRINT\\TUNE.PS",
                            "PS File,,C:\\PRINT\\TUNE.PS", "PS File,wineps.drv,", ""}) {
    ASSERT_TRUE(WriteProfileStringA("windows", "device", entry)) << entry;
    int columns = -7;
    EXPECT_EQ(PrinterPageSizeGet(&columns, nullptr, nullptr, nullptr), kPrintProblem) << entry;
    EXPECT_EQ(columns, -7) << entry;
    EXPECT_EQ(PrintTextLine("never", 5, 1, 0, 0), kPrintProblem) << entry;
    EXPECT_EQ(PrintLine(0, 0, 100, 100, 0, 1), kPrintProblem) << entry;
    EXPECT_EQ(PrinterDc, nullptr) << entry;
    EXPECT_EQ(PrinterIc, nullptr) << entry;
    EXPECT_FALSE(jobFileExists()) << entry;
  }
}

TEST_F(PrintTest, UnknownDefaultPrinterFails) {
  ASSERT_TRUE(WriteProfileStringA("windows", "device", "No Printer,wineps.drv,C:\\PRINT\\X.PS"));
  EXPECT_EQ(PrinterPageSizeGet(nullptr, nullptr, nullptr, nullptr), kPrintProblem);
  EXPECT_EQ(PrintTextLine("never", 5, 1, 0, 0), kPrintProblem);
  EXPECT_EQ(PrinterDc, nullptr);
}

TEST_F(PrintTest, KeptJobStaysOpenUntilEnded) {
  ASSERT_EQ(PrintTextLine("kept line one", 5, 1, 0, 1), 0);
  EXPECT_NE(PrinterDc, nullptr);
  ASSERT_EQ(PrintLine(0, 0, 600, 0, 1, 1), 0);
  ASSERT_EQ(PrintTextLine("kept line two", 5, 3, 1, 1), 0);
  // Nothing reaches the port before the job ends.
  EXPECT_FALSE(jobFileExists() && jobText().find("%%EOF") != std::string::npos);
  ASSERT_EQ(PrintJobEnd(), 0);
  EXPECT_EQ(PrinterDc, nullptr);
  EXPECT_EQ(PrinterIc, nullptr);
  const std::string job = jobText();
  EXPECT_EQ(countOf(job, "%%Page:"), 1u);
  EXPECT_NE(job.find("%%EOF"), std::string::npos);
  // Ending again finds nothing to end.
  EXPECT_EQ(PrintJobEnd(), 0);
}

TEST_F(PrintTest, CallWithoutContinueFinishesTheKeptJobFirst) {
  ASSERT_EQ(PrintTextLine("first job", 5, 1, 0, 1), 0);
  ASSERT_EQ(PrintTextLine("second job", 5, 3, 0, 1), 0);
  // The first job was finished before the second began: the second job's page holds only its
  // own line (print_output.sh reads it).
  ASSERT_EQ(PrintJobEnd(), 0);
  EXPECT_EQ(countOf(jobText(), "%%Page:"), 1u);
  jobKeep("second_job.ps");
}

TEST_F(PrintTest, EachJobReplacesThePortFileWhole) {
  // A long job, then a short one: the port's file holds the short job only, ending at its end.
  for (int line = 1; line <= 40; ++line)
    ASSERT_EQ(PrintTextLine("a line of the long job", 5, line, 1, 1), 0);
  ASSERT_EQ(PrintJobEnd(), 0);
  const size_t longJob = jobText().size();
  ASSERT_EQ(PrintTextLine("short", 5, 1, 0, 0), 0);
  const std::string job = jobText();
  EXPECT_LT(job.size(), longJob);
  EXPECT_EQ(countOf(job, "%%EOF"), 1u);
  EXPECT_EQ(countOf(job, "%%Page:"), 1u);
  const size_t end = job.find_last_not_of(" \r\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(job.substr(0, end + 1).substr(end + 1 - 5), "%%EOF");
}

TEST_F(PrintTest, NoDisplayPrintsNothing) {
  ASSERT_EQ(DisplayWindow, nullptr);
  EXPECT_EQ(DisplayPrint(0.05, 0.2, 0.9, 0.5, 0, 0), 0);
  EXPECT_FALSE(jobFileExists());
  EXPECT_EQ(PrinterDc, nullptr);
}

TEST_F(PrintTest, TextDisplayPrintsItsPage) {
  DisplayShellGet();
  DisplayParent = DisplayParentDefault;
  ASSERT_EQ(TextDisplayOpen(kDisplayTextPage), 0);
  TextDisplayLineSet(0, 2, "Text page line");
  TextDisplayLineSet(4, 10, "Fifth line");
  const int status = DisplayPrint(0.05, 0.2, 0.9, 0.5, 0, 0);
  EXPECT_EQ(DisplayClose(), 0);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(PrinterDc, nullptr);
  const std::string job = jobText();
  EXPECT_EQ(countOf(job, "%%Page:"), 1u);
  EXPECT_NE(job.find("%%EOF"), std::string::npos);
  jobKeep("text_page.ps");
}

TEST_F(PrintTest, ParamSheetIsFramedBelowTheGivenLine) {
  ASSERT_EQ(InstrumentType, 0) << "the basic panel: MS temperature and vacuum";
  int16_t readbacks[kSnapshotReadbacks];
  std::fill(std::begin(readbacks), std::end(readbacks), kReadbackNotRead);
  readbacks[0] = 151;
  int line = 3;
  ASSERT_EQ(ParamSheetPrint(&line, 0, readbacks, 42, 0, 1), 0);
  // The panel's lines lie between the frame's top (line 3) and its bottom, the new line.
  EXPECT_GT(line, 3 + 4);
  EXPECT_NE(PrinterDc, nullptr) << "the page is kept open";
  ASSERT_EQ(PrintTextLine("below the sheet", 5, line + 1, 1, 0), 0);
  EXPECT_EQ(PrinterDc, nullptr);
  EXPECT_EQ(countOf(jobText(), "%%Page:"), 1u);
  jobKeep("sheet.ps");
}

// The tune editor's print request: the instrument's name and the tune file's path above the
// sheet with the editor's readbacks (print_output.sh reads the job); a printer that cannot be had
// shows its error in the status line. Either way the request is served and cleared.
TEST_F(PrintTest, EditorParameterSheetServesThePrintRequest) {
  static const bool processor = [] {
    static char runString[] = "--script none.mac";
    cp_InitAPI(GetModuleHandleA(nullptr), nullptr, runString);
    cpv_hInst = GetModuleHandleA(nullptr);
    CpHooks hooks{};
    hooks.loadText = [](int id, char* buffer, int size) {
      return LoadStringA(cpv_hInst, static_cast<UINT>(id), buffer, size);
    };
    cp_SetHooks(&hooks);
    return true;
  }();
  ASSERT_TRUE(processor);
  ASSERT_EQ(cp_SetString("_INSTNAME$", "Bench MS 7"), 0);
  const std::string pathBefore = TuneFilePath;
  TuneFilePath = "C:\\TUNES\\EDSHEET.U";
  for (bool printer : {true, false}) {
    SCOPED_TRACE(printer);
    if (!printer) {
      ASSERT_TRUE(WriteProfileStringA("windows", "device", "No Printer,wineps.drv,C:\\PRINT\\X.PS"));
      DeleteFileA(kPrinterPort);
    }
    TuneEditorState state{};
    std::fill(std::begin(state.readbacks), std::end(state.readbacks), kNoReading);
    state.readbacks[0] = 163;
    state.vacuumReading = 37;
    state.printRequest = 1;
    TuneEditor = &state;
    ParameterSheetPrint();
    TuneEditor = nullptr;
    EXPECT_EQ(state.printRequest, 0);
    EXPECT_EQ(PrinterDc, nullptr) << "the job ended";
    if (printer) {
      EXPECT_EQ(state.errorCode, 0);
      EXPECT_EQ(countOf(jobText(), "%%Page:"), 1u);
      jobKeep("editor_sheet.ps");
    } else {
      EXPECT_EQ(state.errorCode, kPrintProblem) << state.statusText;
      EXPECT_FALSE(jobFileExists());
    }
  }
  TuneFilePath = pathBefore;
}

}  // namespace
