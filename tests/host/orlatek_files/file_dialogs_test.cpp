// The file dialogs answered by the test driver: the file dialog that GETCONFIG, SAVECONFIG and
// TRACE open (what it starts at, Cancel, a choice), the "Select Tune File" dialog of PICKTUNEFILE
// (the list, the known file selected, the preview, a file of another instrument type) with the
// preview's labels for files of each kind, and the data-file dialogs of EDITFILEINFO (what they
// show, the checks of their number fields, what OK stores). The selection dialog and the
// acquisition dialog are left as snapshots for people.
#include <windows.h>

#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/orlatek/file_names.h"
#include "host/orlatek/file_select.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/resources/file_dialogs_ids.h"
#include "host/orlatek/trace_file.h"
#include "host/orlatek/tune_record.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/uidriver/uidriver.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "platform/host/zarnutl32/fs_select_ids.h"
#include "tests/host/orlatek/driver_steps.h"
#include "tests/host/orlatek_files/files_world.h"
#include "tests/host/orlatek_iface/iface_checks.h"

namespace {

// Caption by which the driver steps find the dialog; each step looks the window up afresh, so this
// must match the caption shown on screen exactly.
constexpr const char* kSelectTune = "Select Tune File";
// Milliseconds, so two minutes. It bounds the driver, the wait for it to finish and the polling in
// waitEnabled.
constexpr DWORD kDriverLimit = 120000;

std::string tunePath(const std::string& name) { return std::string(kTuneDir) + name; }

// Gives an empty string for a variable that is unset or empty, and also for one too long for the
// buffer.
std::string environment(const char* name) {
  char value[1024];
  // When the buffer is too small the call returns the size needed, terminator included, instead of
  // the number copied. The test against the buffer size on the next line therefore drops a value
  // that was not copied.
  const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

// Queues a snapshot step only when UIDRIVER_SNAPSHOTS names a folder. Otherwise nothing is added
// and the test runs the same steps without it.
void snapshotFor(uidriver::Driver& driver, const char* caption, const std::string& name) {
  const std::string folder = environment("UIDRIVER_SNAPSHOTS");
  if (!folder.empty()) driver.snapshot(caption, folder + "/" + name + ".png");
}

// Reads whether a control of the dialog is enabled.
void readEnabled(uidriver::Driver& driver, const std::string& dialog, int id, int* enabled) {
  // The step runs later, while the dialog is up, so the caption and id are captured by value. The
  // result goes through a plain pointer: the caller's variable has to live until driver.finish has
  // returned.
  driver.add(std::string("read enabled ") + std::to_string(id),
             [dialog, id, enabled](uidriver::Driver& d) {
               // "#32770" is the window class Windows gives to dialog boxes; class and caption
               // together pick out the dialog.
               HWND window = d.findWindow("#32770", dialog);
               HWND control = window != nullptr ? d.findControl(window, id) : nullptr;
               // The target stays untouched here, so a caller that started it at -1 can tell "not
               // read" from 0, disabled.
               if (control == nullptr) return false;
               *enabled = IsWindowEnabled(control) ? 1 : 0;
               return true;
             });
}

// Moves the focus into the field and out of it again (to `next`), as a person tabbing through.
void enterAndLeave(uidriver::Driver& driver, const std::string& dialog, int id, int next,
                   const std::string& text) {
  // The number fields are checked when they lose the focus, so setting the text alone would not
  // exercise the check. The step goes in, sets the text and goes out, all in one.
  driver.add(std::string("type '") + text + "' into " + std::to_string(id) + " and leave it",
             [dialog, id, next, text](uidriver::Driver& d) {
               HWND window = d.findWindow("#32770", dialog);
               HWND field = window != nullptr ? d.findControl(window, id) : nullptr;
               HWND other = window != nullptr ? d.findControl(window, next) : nullptr;
               if (field == nullptr || other == nullptr) return false;
               // With TRUE as the last argument, the first one is the handle of the control to
               // focus. The message goes to the dialog, which moves the focus itself and keeps its
               // default button right; SetFocus would work only from the thread that owns the
               // window.
               SendMessageA(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(field), TRUE);
               SendMessageA(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
               // Leaving is what sets off the field's check. As SendMessage returns only once the
               // message is handled, a following step can read the corrected text.
               SendMessageA(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(other), TRUE);
               return true;
             });
}

// A dialog that only shows its labels.
INT_PTR CALLBACK labelsOnlyProc(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// Waits until a control of the dialog is enabled: the dialog's own handling of a click has run.
void waitEnabled(uidriver::Driver& driver, const std::string& dialog, int id) {
  // Needed where a click leads to a message box: the controls are switched only after the box is
  // answered, so typing straight away could come too early.
  driver.add(std::string("wait until ") + std::to_string(id) + " is enabled",
             [dialog, id](uidriver::Driver& d) {
               HWND window = d.findWindow("#32770", dialog);
               HWND control = window != nullptr ? d.findControl(window, id) : nullptr;
               if (control == nullptr) return false;
               // The step has a deadline of its own, so a control that stays disabled makes it
               // return false instead of looping forever.
               const ULONGLONG end = GetTickCount64() + kDriverLimit;
               while (!IsWindowEnabled(control)) {
                 if (GetTickCount64() >= end) return false;
                 Sleep(10);
               }
               return true;
             });
}

// Sets a file's modification time (seconds since 1970, UTC).
void modifiedSet(const std::string& path, time_t seconds) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // A failed ASSERT leaves only this helper; the calling test goes on with the failure recorded.
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  // A FILETIME counts steps of 100 ns from 1601, so seconds are multiplied by 10,000,000 and the
  // distance to 1970 is added. 0 gives 116444736000000000 and 1709640000 gives 133541136000000000.
  // The cast comes before the product to keep it in 64 bits.
  const unsigned long long ticks =
      static_cast<unsigned long long>(seconds) * 10000000ull + 116444736000000000ull;
  FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
  // The null pointers leave the creation and access times alone; just the last write time changes.
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &time));
  CloseHandle(file);
}

// ---- the file dialog of the tune-file and trace commands ----------------------------------------

using FileDialog = FilesTest;

// With no current file there is no name to start from, and the dialog falls back to ATUNE.U.
// Accepting it unchanged must both write the live record and make that file the current one.
TEST_F(FileDialog, SaveConfigWithNoCurrentFileOffersAtuneInTheTuneDirectory) {
  TuneFilePath.clear();
  uidriver::Driver driver(kDriverLimit);
  std::string name;
  // Steps run in the order they are added, so whatever is read from the dialog has to be queued
  // before the click that closes it.
  driver.readText("Save MS Tune File", IDC_FS_NAME, &name);
  clickToClose(driver, "Save MS Tune File", IDOK);
  // The driver has to be started before the command, because run does not come back until the
  // dialog has been closed, and it is the driver that closes it.
  driver.start();
  EXPECT_EQ(run("SAVECONFIG"), 0);
  // The strings filled by the steps are meaningful only after finish. A fatal check keeps the test
  // from comparing values that were not read.
  ASSERT_TRUE(driver.finish(kDriverLimit)) << driver.log();
  EXPECT_EQ(name, "ATUNE.U");
  EXPECT_EQ(TuneFilePath, tunePath("ATUNE.U"));
  EXPECT_EQ(winFileText(tunePath("ATUNE.U")), tuneImage(LiveTune));
  EXPECT_EQ(scalarVar("_BUTTON"), 1.0);
}

// "?" opens the dialog at the name known even though the command could have used it; Cancel
// ends the command quietly with the current file as it was.
TEST_F(FileDialog, QuestionMarkOpensTheDialogAndCancelKeepsTheCurrentFile) {
  struct Case {
    const char* line;
    const char* caption;
  };
  // The second line has blanks inside the quotes around the question mark and still counts as a
  // plain "?". The third has no argument at all and opens the dialog too.
  const Case cases[] = {
      {"GETCONFIG ?", "Load MS Tune File"},
      {"GETCONFIG \" ? \", 1", "Load MS Tune File"},
      {"GETCONFIG", "Load MS Tune File"},
      {"SAVECONFIG ?", "Save MS Tune File"},
  };
  tuneFileMake("KNOWN.U", [](TuneRecord&) {});
  // The known name and the current path are made to differ on purpose. The variables are set while
  // the path is KNOWN.U, then each case moves the path to CURRENT.U; the dialog showing KNOWN.U
  // proves that it starts from the variables.
  TuneFilePath = tunePath("KNOWN.U");
  ASSERT_EQ(TuneFileVarsSet(), 0);
  for (const Case& c : cases) {
    TuneFilePath = tunePath("CURRENT.U");
    // A marker message: finding it still last afterwards shows that the canceled command reported
    // nothing.
    cp_PutMsg(CP_MSG_INFO, "before");
    uidriver::Driver driver(kDriverLimit);
    std::string name;
    driver.readText(c.caption, IDC_FS_NAME, &name);
    clickToClose(driver, c.caption, IDCANCEL);
    driver.start();
    EXPECT_EQ(run(c.line), 0) << c.line;
    ASSERT_TRUE(driver.finish(kDriverLimit)) << driver.log();
    EXPECT_EQ(name, "KNOWN.U") << c.line;
    EXPECT_EQ(TuneFilePath, tunePath("CURRENT.U")) << c.line;
    EXPECT_EQ(lastMessage(), "before") << c.line;
    EXPECT_EQ(scalarVar("_BUTTON"), 0.0) << c.line;
  }
  // No case created the file, so the canceled SAVECONFIG wrote nothing under the current name.
  EXPECT_FALSE(fileExists(tunePath("CURRENT.U")));

  // The resolution itself tells the cancel apart.
  uidriver::Driver driver(kDriverLimit);
  clickToClose(driver, "Load MS Tune File", IDCANCEL);
  driver.start();
  // The commands return 0 on Cancel just as on success, so the function is called directly to see
  // its own result, 1. The argument is handed over as the address of its value field.
  CpArg question{0.0, CP_ARG_TEXT, "?", nullptr};
  double* args[1] = {&question.value};
  EXPECT_EQ(TuneFileNameResolve(args, nullptr, 0), 1);
  ASSERT_TRUE(driver.finish(kDriverLimit)) << driver.log();
}

TEST_F(FileDialog, AFileChosenInTheDialogIsRead) {
  // Taken from the live value plus 25, so it differs from what is in memory and the equality below
  // can hold only if the file was really read.
  const double inFile = LiveTune.paramValues[kCarriedParam] + 25.0;
  tuneFileMake("CHOSEN.U", [&](TuneRecord& r) { r.paramValues[kCarriedParam] = inFile; });
  uidriver::Driver driver(kDriverLimit);
  // A bare lower-case name is enough: it comes back as the full path in the tune directory, in
  // capitals.
  driver.setText("Load MS Tune File", IDC_FS_NAME, "chosen.u");
  clickToClose(driver, "Load MS Tune File", IDOK);
  driver.start();
  EXPECT_EQ(run("GETCONFIG ?, 1"), 0);
  ASSERT_TRUE(driver.finish(kDriverLimit)) << driver.log();
  EXPECT_EQ(TuneFilePath, tunePath("CHOSEN.U"));
  EXPECT_EQ(LiveTune.paramValues[kCarriedParam], inFile);
  EXPECT_EQ(scalarVar("_BUTTON"), 1.0);
}

TEST_F(FileDialog, TraceWithoutANameAsksForTheFile) {
  // Cancel: said so, tracing stays off.
  {
    uidriver::Driver driver(kDriverLimit);
    std::string name;
    driver.readText("Trace File", IDC_FS_NAME, &name);
    clickToClose(driver, "Trace File", IDCANCEL);
    driver.start();
    EXPECT_EQ(run("TRACE"), 0);
    ASSERT_TRUE(driver.finish(kDriverLimit)) << driver.log();
    EXPECT_EQ(name, "TUNE.TRC");
    // Unlike GETCONFIG and SAVECONFIG, TRACE reports the cancel. The path is filled with the
    // default name all the same, so TraceOn and not the path tells whether tracing runs.
    EXPECT_EQ(lastMessage(), "This command was canceled.");
    EXPECT_EQ(TraceOn, 0);
    EXPECT_EQ(TraceFilePath, tunePath("TUNE.TRC"));
  }
  // A name typed there: completed and opened.
  uidriver::Driver driver(kDriverLimit);
  // Typed without folder or extension. The path checked below shows both added and the name put in
  // capitals: "picked" becomes PICKED.TRC in the tune directory.
  driver.setText("Trace File", IDC_FS_NAME, "picked");
  clickToClose(driver, "Trace File", IDOK);
  driver.start();
  EXPECT_EQ(run("TRACE ?"), 0);
  ASSERT_TRUE(driver.finish(kDriverLimit)) << driver.log();
  EXPECT_EQ(TraceOn, 1);
  EXPECT_EQ(TraceFilePath, tunePath("PICKED.TRC"));
  EXPECT_TRUE(fileExists(tunePath("PICKED.TRC")));
}

// ---- the "Select Tune File" dialog
// ----------------------------------------------------------------

class SelectTune : public FilesTest {
 protected:
  // Builds a directory with three files that belong in the list and three entries that do not: a
  // read-only file, a folder with a matching name and a file with another extension.
  void SetUp() override {
    FilesTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be asked for
    // here before files are made in a world that is not ready.
    if (HasFatalFailure()) return;
    tuneFileMake("ATUNE.U", [](TuneRecord& r) { r.paramValues[kCarriedParam] = 1234.0; });
    // The values differ from those of ATUNE.U, so the preview shows which of the two files it was
    // read from: 1500 here against 1234 there.
    tuneFileMake("MYTUNE.U", [](TuneRecord& r) {
      r.paramValues[kCarriedParam] = 1500.0;
      r.zoneSetpoints[0] = 231;
    });
    // Turns 4 into 3 and anything else into 4, so the code always differs from the one the record
    // came with, whichever instrument the tests run for.
    tuneFileMake("OTHER.U", [](TuneRecord& r) { r.modelCode = r.modelCode == 4 ? 3 : 4; });
    tuneFileMake("READONLY.U", [](TuneRecord&) {});
    SetFileAttributesA(tunePath("READONLY.U").c_str(), FILE_ATTRIBUTE_READONLY);
    // A folder matches the name pattern as well; the listing has to leave it out by its
    // attributes.
    CreateDirectoryA(tunePath("FOLDER.U").c_str(), nullptr);
    winFileWrite(tunePath("NOTES.TXT"), "not a tune file");
    // No such file is made. The dialog changes the current path while it previews, and this name
    // shows whether it was put back.
    TuneFilePath = tunePath("BEFORE.U");
  }
};

// The order of the steps carries the meaning: the first readings belong to the file known as the
// dialog opens, and the second reading of the EMV label, after the pick, belongs to the new
// choice.
TEST_F(SelectTune, ListsSelectsTheKnownFilePreviewsAndTakesTheChoice) {
  ASSERT_EQ(cp_SetString("tunefilename$", "MYTUNE.U"), 0);
  uidriver::Driver driver(kDriverLimit);
  std::vector<std::string> files;
  std::string directory, selected, emvKnown, sourceKnown, emvPicked, modified;
  driver.readList(kSelectTune, IDC_SELTUNE_FILES, &files);
  driver.readText(kSelectTune, IDC_SELTUNE_DIRECTORY, &directory);
  driver.add("read the selection", [&selected](uidriver::Driver& d) {
    HWND dialog = d.findWindow("#32770", kSelectTune);
    HWND list = dialog != nullptr ? d.findControl(dialog, IDC_SELTUNE_FILES) : nullptr;
    if (list == nullptr) return false;
    const LRESULT index = SendMessageA(list, LB_GETCURSEL, 0, 0);
    char text[MAX_PATH] = "";
    // With nothing selected the index is LB_ERR and the text stays empty, so the step still
    // succeeds and the comparison afterwards reports the difference.
    if (index != LB_ERR)
      SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
    selected = text;
    return true;
  });
  driver.readText(kSelectTune, IDC_SELTUNE_EMV, &emvKnown);
  driver.readText(kSelectTune, IDC_SELTUNE_SOURCE, &sourceKnown);
  driver.readText(kSelectTune, IDC_SELTUNE_MODIFIED, &modified);
  snapshotFor(driver, kSelectTune, heron ? "select_tune_q7" : "select_tune");
  driver.pickListEntry(kSelectTune, IDC_SELTUNE_FILES, "ATUNE.U");
  driver.readText(kSelectTune, IDC_SELTUNE_EMV, &emvPicked);
  clickToClose(driver, kSelectTune, IDOK);
  driver.start();
  EXPECT_EQ(run("PICKTUNEFILE"), 0);
  ASSERT_TRUE(driver.finish(kDriverLimit)) << driver.log();

  EXPECT_EQ(files, (std::vector<std::string>{"ATUNE.U", "MYTUNE.U", "OTHER.U"}))
      << "tune files only, none read-only";
  EXPECT_EQ(directory, kTuneDir);
  EXPECT_EQ(selected, "MYTUNE.U");
  EXPECT_EQ(emvKnown, "1500 v");
  EXPECT_EQ(sourceKnown, "231 deg");
  // The file was written moments ago, so its date is not fixed; the check is only that a date
  // replaced the dashes. PreviewLabels checks the date itself.
  EXPECT_NE(modified, "---");
  EXPECT_EQ(emvPicked, "1234 v");
  EXPECT_EQ(scalarVar("_BUTTON"), 1.0);
  EXPECT_EQ(textVar("tunefilename$"), "ATUNE.U");
  EXPECT_EQ(TuneFilePath, tunePath("BEFORE.U")) << "the current tune file is put back";
}

// A name that is not in the list selects nothing: OK starts disabled and the preview shows dashes.
// Picking an entry enables OK, yet Cancel still leaves the variable at GONE.U.
TEST_F(SelectTune, CancelAndANameNotListed) {
  ASSERT_EQ(cp_SetString("tunefilename$", "GONE.U"), 0);
  uidriver::Driver driver(kDriverLimit);
  // -1 means the step did not run; 0 and 1 are the two real answers.
  int okAtStart = -1;
  int okAfterPick = -1;
  std::string emv;
  readEnabled(driver, kSelectTune, IDOK, &okAtStart);
  driver.readText(kSelectTune, IDC_SELTUNE_EMV, &emv);
  driver.pickListEntry(kSelectTune, IDC_SELTUNE_FILES, "ATUNE.U");
  readEnabled(driver, kSelectTune, IDOK, &okAfterPick);
  clickToClose(driver, kSelectTune, IDCANCEL);
  driver.start();
  EXPECT_EQ(run("PICKTUNEFILE"), 0);
  ASSERT_TRUE(driver.finish(kDriverLimit)) << driver.log();
  EXPECT_EQ(okAtStart, 0) << "nothing is selected";
  EXPECT_EQ(emv, "---");
  EXPECT_EQ(okAfterPick, 1);
  EXPECT_EQ(scalarVar("_BUTTON"), 0.0);
  EXPECT_EQ(textVar("tunefilename$"), "GONE.U");
  EXPECT_EQ(TuneFilePath, tunePath("BEFORE.U"));
}

TEST_F(SelectTune, ADoubleClickActsAsOk) {
  ASSERT_EQ(cp_SetString("tunefilename$", "MYTUNE.U"), 0);
  uidriver::Driver driver(kDriverLimit);
  // The notification sent next does not move the selection itself, so the entry is picked first.
  driver.pickListEntry(kSelectTune, IDC_SELTUNE_FILES, "ATUNE.U");
  driver.add("double click the selected entry", [](uidriver::Driver& d) {
    HWND dialog = d.findWindow("#32770", kSelectTune);
    HWND list = dialog != nullptr ? d.findControl(dialog, IDC_SELTUNE_FILES) : nullptr;
    if (list == nullptr) return false;
    // Sends the dialog what a list box sends its parent on a double click. SendNotifyMessage does
    // not wait for a window of another thread to handle it, so the step is not held up by a dialog
    // that is closing.
    return SendNotifyMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_SELTUNE_FILES, LBN_DBLCLK),
                              reinterpret_cast<LPARAM>(list)) != 0;
  });
  driver.start();
  EXPECT_EQ(run("PICKTUNEFILE"), 0);
  ASSERT_TRUE(driver.finish(kDriverLimit)) << driver.log();
  EXPECT_EQ(scalarVar("_BUTTON"), 1.0);
  EXPECT_EQ(textVar("tunefilename$"), "ATUNE.U");
}

TEST_F(SelectTune, AFileOfAnotherInstrumentTypeEndsTheDialog) {
  // The full path is part of the message, so the string depends on the value of kTuneDir.
  const char* const refused = "C:\\ORLATEK\\TUNE\\OTHER.U is not a tune file for this instrument.";
  ASSERT_EQ(cp_SetString("tunefilename$", "MYTUNE.U"), 0);
  {
    uidriver::Driver driver(kDriverLimit);
    // There is no closing click: selecting the file ends the dialog with an error. The name
    // variable and the current path must then be as they were before.
    driver.pickListEntry(kSelectTune, IDC_SELTUNE_FILES, "OTHER.U");
    driver.start();
    EXPECT_NE(run("PICKTUNEFILE"), 0);
    ASSERT_TRUE(driver.finish(kDriverLimit)) << driver.log();
    EXPECT_EQ(lastMessage(), refused);
    EXPECT_EQ(scalarVar("_BUTTON"), 0.0);
    EXPECT_EQ(textVar("tunefilename$"), "MYTUNE.U");
    EXPECT_EQ(TuneFilePath, tunePath("BEFORE.U"));
  }
  // Known as the current name, it ends the dialog as it opens.
  ASSERT_EQ(cp_SetString("tunefilename$", "OTHER.U"), 0);
  // No driver is set up, since the refusal comes while the known file is previewed at opening and
  // there is nothing to answer.
  EXPECT_NE(run("PICKTUNEFILE"), 0);
  EXPECT_EQ(lastMessage(), refused);
  EXPECT_EQ(TuneFilePath, tunePath("BEFORE.U"));
}

// tunefilename$ is left unset here. The command hands back the status for an unknown variable and
// counts as not accepted, _BUTTON 0.
TEST_F(SelectTune, WithoutTheNameVariableTheDialogEndsWithItsStatus) {
  EXPECT_EQ(run("PICKTUNEFILE"), CP_ST_VAR_UNKNOWN);
  EXPECT_EQ(scalarVar("_BUTTON"), 0.0);
}

// The preview in a dialog of the instance's template, file by file.
TEST_F(SelectTune, PreviewLabels) {
  using Labels = std::map<int, std::string>;
  struct Case {
    std::string name;
    std::function<void(TuneRecord&)> change;
    Labels labels;
    int status;  // the number of the error, 0 when none
  };
  // Two separate conditions: q7 selects the template and whether the flow, valve and gas labels
  // are checked, while heron selects the number of decimals in the energy.
  const bool q7 = ModelIsQ7();
  const std::string energy = heron ? "70.500 eV" : "70.5 eV";
  // A valid EI record with a different value behind each label, so a label fed from the wrong slot
  // shows up: 1234 for the EMV, 35.5 for the emission, 70.5 for the energy, and 231, 152 and 77
  // for source, quad and transfer line.
  auto base = [](TuneRecord& r) {
    r.paramValues[kCarriedParam] = 1234.0;
    r.paramValues[2] = 35.5;
    r.paramValues[14] = 70.5;
    r.zoneSetpoints[0] = 231;
    r.zoneSetpoints[1] = 152;
    r.zoneSetpoints[5] = 77;
    r.ionizationMode = 0;
    r.paramValues[15] = 0.0;
    // -1e99 stands for a value that was not set. Each case then fills only the user values it is
    // about.
    for (double& v : r.tuneMassBlock.userValues) v = -1e99;
  };
  // Makes a CI variant of the base record: polarity 0 shows as PCI and 1 as NCI. The inner lambda
  // copies everything it uses, since it is stored in the case table and called after this one has
  // returned.
  auto ci = [base](double polarity, double flow, double valve, double gas) {
    return [=](TuneRecord& r) {
      base(r);
      r.ionizationMode = 1;
      r.paramValues[15] = polarity;
      r.tuneMassBlock.userValues[13] = flow;
      r.tuneMassBlock.userValues[14] = valve;
      r.tuneMassBlock.userValues[5] = gas;
    };
  };
  const Labels eiLabels = {{IDC_SELTUNE_EMV, "1234 v"},       {IDC_SELTUNE_TYPE, "EI"},
                           {IDC_SELTUNE_SOURCE, "231 deg"},   {IDC_SELTUNE_QUAD, "152 deg"},
                           {IDC_SELTUNE_EMISSION, "35.5 uA"}, {IDC_SELTUNE_ENERGY, energy}};
  // Lays the second set over a copy of the first, with the second winning. Adding {TYPE, "PCI"} to
  // the EI labels replaces "EI" and keeps the other five.
  auto with = [&](Labels labels, const Labels& more) {
    for (const auto& [id, text] : more) labels[id] = text;
    return labels;
  };
  const Labels none = {{IDC_SELTUNE_EMV, "---"},      {IDC_SELTUNE_TYPE, "---"},
                       {IDC_SELTUNE_SOURCE, "---"},   {IDC_SELTUNE_QUAD, "---"},
                       {IDC_SELTUNE_EMISSION, "---"}, {IDC_SELTUNE_ENERGY, "---"}};
  // Expected only when q7 holds; otherwise these three ids are left out of the case and so are not
  // compared.
  const Labels noCi = {
      {IDC_SELTUNE_FLOW, "---"}, {IDC_SELTUNE_GAS_VALVE, "---"}, {IDC_SELTUNE_GAS, "---"}};
  // Fractions are cut, not rounded: flow 40.7 shows "40 %" and gas 1.9 shows "Methane". Valve 1 is
  // A and 2 is B; 7, and likewise gas 9, shows "None". Flow -1 and the unset -1e99 show "Not Set",
  // but flow -2 turns flow, valve and gas all into dashes, even though valve and gas hold 1.
  std::vector<Case> cases = {
      {"EI.U", base, with(eiLabels, q7 ? with(noCi, {{IDC_SELTUNE_XFERLINE, "77 deg"}}) : Labels{}),
       0},
      {"EIFLOW.U",
       [&](TuneRecord& r) {
         // The flow is set but the file is still EI, so its label must stay at dashes: the
         // ionization mode decides, not the presence of a value.
         base(r);
         r.tuneMassBlock.userValues[13] = 40.0;
       },
       with(eiLabels, q7 ? noCi : Labels{}), 0},
      {"PCI.U", ci(0.0, 40.7, 2.0, 3.0),
       with(eiLabels, q7 ? Labels{{IDC_SELTUNE_TYPE, "PCI"},
                                  {IDC_SELTUNE_FLOW, "40 %"},
                                  {IDC_SELTUNE_GAS_VALVE, "B"},
                                  {IDC_SELTUNE_GAS, "Ammonia"}}
                         : Labels{{IDC_SELTUNE_TYPE, "PCI"}}),
       0},
      {"NCI.U", ci(1.0, -1.0, 7.0, 9.0),
       with(eiLabels, q7 ? Labels{{IDC_SELTUNE_TYPE, "NCI"},
                                  {IDC_SELTUNE_FLOW, "Not Set"},
                                  {IDC_SELTUNE_GAS_VALVE, "None"},
                                  {IDC_SELTUNE_GAS, "None"}}
                         : Labels{{IDC_SELTUNE_TYPE, "NCI"}}),
       0},
      {"CIUNSET.U", ci(0.0, -1e99, -1e99, -1e99),
       with(eiLabels, q7 ? Labels{{IDC_SELTUNE_TYPE, "PCI"},
                                  {IDC_SELTUNE_FLOW, "Not Set"},
                                  {IDC_SELTUNE_GAS_VALVE, "None"},
                                  {IDC_SELTUNE_GAS, "None"}}
                         : Labels{{IDC_SELTUNE_TYPE, "PCI"}}),
       0},
      {"CINOFLOW.U", ci(0.0, -2.0, 1.0, 1.0),
       with(eiLabels,
            q7 ? with(noCi, {{IDC_SELTUNE_TYPE, "PCI"}}) : Labels{{IDC_SELTUNE_TYPE, "PCI"}}),
       0},
      {"CIMETHANE.U", ci(0.0, 0.0, 1.0, 1.9),
       with(eiLabels, q7 ? Labels{{IDC_SELTUNE_TYPE, "PCI"},
                                  {IDC_SELTUNE_FLOW, "0 %"},
                                  {IDC_SELTUNE_GAS_VALVE, "A"},
                                  {IDC_SELTUNE_GAS, "Methane"}}
                         : Labels{{IDC_SELTUNE_TYPE, "PCI"}}),
       0},
      {"OTHERMODEL.U",
       [&](TuneRecord& r) {
         // The values are those of a good file, so dashes in every label come from the refusal
         // alone. The date is still expected, as the loop checks it for every case.
         base(r);
         r.modelCode = r.modelCode == 4 ? 3 : 4;
       },
       none, 8265},
  };
  // This is a global; the old value is put back at the end of the test so that later tests do not
  // see the wider setting.
  const uint16_t capabilities = IonCapabilities;
  IonCapabilities = 3;  // files of either ionization mode pass the check
  // A modeless dialog with a procedure that does nothing: the labels change only through the test
  // itself and the function called below, and no driver is needed.
  HWND dialog =
      CreateDialogParamA(cpv_hInst, q7 ? "SELECTTUNEQ7" : "SELECTTUNE", nullptr, labelsOnlyProc, 0);
  ASSERT_NE(dialog, nullptr);
  const time_t march2024 = 1709640000;  // 2024-03-05 12:00:00 UTC
  for (const Case& c : cases) {
    tuneFileMake(c.name, c.change);
    modifiedSet(tunePath(c.name), march2024);
    // Stale texts from the file before.
    for (const auto& [id, text] : c.labels) SetDlgItemTextA(dialog, id, "stale");
    SetDlgItemTextA(dialog, IDC_SELTUNE_MODIFIED, "stale");
    // The preview takes no file name; it reads whatever TuneFilePath holds at the time of the
    // call.
    TuneFilePath = tunePath(c.name);
    const int status = TuneFilePreviewShow(dialog);
    // The status refers to an error and is not its number, so the number has to be fetched before
    // ErrorClose gives the error up.
    EXPECT_EQ(ErrorNumberGet(status), c.status) << c.name;
    ErrorClose(status);
    for (const auto& [id, text] : c.labels) {
      char shown[128] = "";
      GetDlgItemTextA(dialog, id, shown, sizeof shown);
      EXPECT_EQ(shown, text) << c.name << " label " << id;
    }
    char date[128] = "";
    GetDlgItemTextA(dialog, IDC_SELTUNE_MODIFIED, date, sizeof date);
    const std::string shownDate = date;
    // Only month and year are looked for. Noon on the 5th is in March in every time zone, while
    // the day, the hour and the layout of the date may vary.
    EXPECT_NE(shownDate.find("Mar"), std::string::npos) << c.name << ": " << shownDate;
    EXPECT_NE(shownDate.find("2024"), std::string::npos) << c.name << ": " << shownDate;
  }

  // A date of 0; files that cannot be read.
  tuneFileMake("EPOCH.U", base);
  // 0 seconds is a valid file time, 1 January 1970, but the preview takes it as no date and says
  // so.
  modifiedSet(tunePath("EPOCH.U"), 0);
  TuneFilePath = tunePath("EPOCH.U");
  EXPECT_EQ(TuneFilePreviewShow(dialog), 0);
  char date[128] = "";
  GetDlgItemTextA(dialog, IDC_SELTUNE_MODIFIED, date, sizeof date);
  EXPECT_STREQ(date, "Not Available");

  struct Unreadable {
    const char* name;
    int status;
    const char* text;
  };
  // 100 bytes are too few for a tune record, so the file opens but reading fails. ABSENT.U is not
  // made at all and gives the other error.
  winFileWrite(tunePath("SHORT.U"), std::string(100, '\0'));
  for (const Unreadable& u :
       {Unreadable{"SHORT.U", 8264, "Error reading from file C:\\ORLATEK\\TUNE\\SHORT.U"},
        Unreadable{"ABSENT.U", 8271, "Problem accessing the file C:\\ORLATEK\\TUNE\\ABSENT.U."}}) {
    SetDlgItemTextA(dialog, IDC_SELTUNE_EMV, "stale");
    TuneFilePath = tunePath(u.name);
    const int status = TuneFilePreviewShow(dialog);
    // The whole chain is compared, which also shows that exactly one error was raised.
    EXPECT_EQ(chainOf(status), std::vector<int>{u.status}) << u.name;
    EXPECT_EQ(textOf(status), u.text) << u.name;
    ErrorClose(status);
    char emv[32] = "";
    GetDlgItemTextA(dialog, IDC_SELTUNE_EMV, emv, sizeof emv);
    // The label held "stale" before the call, so the dashes prove that the preview clears its
    // labels even when the file cannot be read.
    EXPECT_STREQ(emv, "---") << u.name;
  }
  DestroyWindow(dialog);
  IonCapabilities = capabilities;
}

// ---- the data-file information dialogs
// ------------------------------------------------------------

using FileInfo = FilesTest;

// Follows one dialog from opening to OK. Values out of range are already corrected when shown:
// 50000 scans become 32000 and 0.05 minutes become 0.1.
TEST_F(FileInfo, AcquisitionDialogShowsClampsAndStores) {
  constexpr const char* kAcquire = "Acquire Data Info";
  ASSERT_EQ(cp_SetString("_OPERATOR$", "An operator name of thirty-five chars"), 0);
  ASSERT_EQ(cp_SetString("_DATANAME$", "Sample A"), 0);
  ASSERT_EQ(cp_SetScalar("TRUN_NSCANS", 50000.0), 0);
  ASSERT_EQ(cp_SetScalar("TRUN_DURATION", 0.05), 0);
  uidriver::Driver driver(kDriverLimit);
  std::string operatorShown, sampleShown, miscShown, scansShown, minutesShown;
  std::string scansBad, scansHigh;
  int byScans = -1, scansEnabled = -1, minutesEnabled = -1;
  driver.readText(kAcquire, IDC_FILEINFO_OPERATOR, &operatorShown);
  driver.readText(kAcquire, IDC_FILEINFO_SAMPLE, &sampleShown);
  driver.readText(kAcquire, IDC_FILEINFO_MISC, &miscShown);
  driver.readText(kAcquire, IDC_FILEINFO_SCANS, &scansShown);
  driver.readText(kAcquire, IDC_FILEINFO_MINUTES, &minutesShown);
  driver.readCheck(kAcquire, IDC_FILEINFO_BY_SCANS, &byScans);
  readEnabled(driver, kAcquire, IDC_FILEINFO_SCANS, &scansEnabled);
  readEnabled(driver, kAcquire, IDC_FILEINFO_MINUTES, &minutesEnabled);
  snapshotFor(driver, kAcquire, heron ? "acquire_data_info_q7" : "acquire_data_info");
  // Text that is no number falls back to 5.0 on leaving the field; 99999 is cut to the upper
  // limit. Both are written back with one decimal, unlike the plain "32000" shown at the start.
  enterAndLeave(driver, kAcquire, IDC_FILEINFO_SCANS, IDC_FILEINFO_OPERATOR, "many");
  driver.readText(kAcquire, IDC_FILEINFO_SCANS, &scansBad);
  enterAndLeave(driver, kAcquire, IDC_FILEINFO_SCANS, IDC_FILEINFO_OPERATOR, "99999");
  driver.readText(kAcquire, IDC_FILEINFO_SCANS, &scansHigh);
  // Set without moving the focus. The stored 12 shows that OK takes what the field holds at that
  // moment.
  driver.setText(kAcquire, IDC_FILEINFO_SCANS, "12");
  driver.setText(kAcquire, IDC_FILEINFO_MISC, "column 3");
  clickToClose(driver, kAcquire, IDOK);
  driver.start();
  EXPECT_EQ(run("EDITFILEINFO 1"), 0);
  ASSERT_TRUE(driver.finish(kDriverLimit)) << driver.log();

  EXPECT_EQ(operatorShown, "An operator name of thirty-fi") << "29 characters";
  EXPECT_EQ(sampleShown, "Sample A");
  EXPECT_EQ(miscShown, "");
  EXPECT_EQ(scansShown, "32000");
  EXPECT_EQ(minutesShown, "0.1");
  EXPECT_EQ(byScans, BST_CHECKED) << "SCANNUMON unset counts as 1";
  EXPECT_EQ(scansEnabled, 1);
  EXPECT_EQ(minutesEnabled, 0);
  EXPECT_EQ(scansBad, "5.0");
  EXPECT_EQ(scansHigh, "32000.0");

  EXPECT_EQ(scalarVar("_BUTTON"), 1.0);
  // OK stores the text as the field held it, so the name cut to 29 characters replaces the longer
  // one even though nobody edited it.
  EXPECT_EQ(textVar("_OPERATOR$"), "An operator name of thirty-fi");
  EXPECT_EQ(textVar("_DATANAME$"), "Sample A");
  EXPECT_EQ(textVar("_MISCINFO$"), "column 3");
  EXPECT_EQ(scalarVar("SCANNUMON"), 1.0);
  EXPECT_EQ(scalarVar("TRUN_NSCANS"), 12.0);
  EXPECT_EQ(scalarVar("TRUN_DURATION"), 0.05) << "the minutes field was not in use";
}

// Run by time: the warning, the fields swapped, the minutes checked and stored.
TEST_F(FileInfo, RunByTime) {
  // Each case types into the minutes field and names what OK must store: 0.01 is raised to 0.1,
  // 12.34 is kept, 20000 is cut to 9999, and "soon", which is no number, gives 1.
  struct Case {
    const char* line;
    const char* caption;
    const char* minutes;
    double stored;
  };
  const Case cases[] = {
      {"EDITFILEINFO 1", "Acquire Data Info", "0.01", 0.1},
      {"EDITFILEINFO", "Data File Info", "12.34", 12.34},
      {"EDITFILEINFO 0", "Data File Info", "20000", 9999.0},
      {"EDITFILEINFO 0", "Data File Info", "soon", 1.0},
  };
  for (const Case& c : cases) {
    // The case before left SCANNUMON at 0, so the variables are set again for every round; the
    // dialog must open with the scans in use and the minutes disabled.
    ASSERT_EQ(cp_SetScalar("SCANNUMON", 1.0), 0);
    ASSERT_EQ(cp_SetScalar("TRUN_NSCANS", 7.0), 0);
    ASSERT_EQ(cp_SetScalar("TRUN_DURATION", 3.0), 0);
    uidriver::Driver driver(kDriverLimit);
    int minutesBefore = -1, byTime = -1;
    std::string warning;
    readEnabled(driver, c.caption, IDC_FILEINFO_MINUTES, &minutesBefore);
    driver.click(c.caption, IDC_FILEINFO_BY_TIME);
    // 0xFFFF is the id of the text in a Windows message box. It has to be read before the box is
    // answered, and the box must be gone before the dialog can be used again.
    driver.readText("Tune", 0xFFFF, &warning);
    driver.answerMessageBox("Tune", IDOK);
    waitEnabled(driver, c.caption, IDC_FILEINFO_MINUTES);
    driver.readCheck(c.caption, IDC_FILEINFO_BY_TIME, &byTime);
    driver.setText(c.caption, IDC_FILEINFO_MINUTES, c.minutes);
    clickToClose(driver, c.caption, IDOK);
    driver.start();
    EXPECT_EQ(run(c.line), 0) << c.line;
    ASSERT_TRUE(driver.finish(kDriverLimit)) << driver.log();
    EXPECT_EQ(minutesBefore, 0) << c.line;
    EXPECT_EQ(warning, "Time reported for scans are subject to uncertainties.") << c.line;
    EXPECT_EQ(byTime, BST_CHECKED) << c.line;
    EXPECT_EQ(scalarVar("SCANNUMON"), 0.0) << c.line;
    EXPECT_EQ(scalarVar("TRUN_DURATION"), c.stored) << c.line;
    // The reverse of the run by scans: the field that is not in use leaves its variable alone, so
    // 7 stays.
    EXPECT_EQ(scalarVar("TRUN_NSCANS"), 7.0) << c.line;
  }
}

TEST_F(FileInfo, CancelStoresNothingAndKindsOutsideAreRefused) {
  ASSERT_EQ(cp_SetString("_OPERATOR$", "Kept"), 0);
  uidriver::Driver driver(kDriverLimit);
  driver.setText("Data File Info", IDC_FILEINFO_OPERATOR, "Changed");
  clickToClose(driver, "Data File Info", IDCANCEL);
  driver.start();
  EXPECT_EQ(run("EDITFILEINFO 0"), 0);
  ASSERT_TRUE(driver.finish(kDriverLimit)) << driver.log();
  // Cancel gives 2 in this dialog, while the tune file dialogs above give 0.
  EXPECT_EQ(scalarVar("_BUTTON"), 2.0);
  EXPECT_EQ(textVar("_OPERATOR$"), "Kept");
  EXPECT_EQ(scalarVar("SCANNUMON"), -999.0);

  // The values next to the accepted 0 and 1, one on each side.
  for (const char* line : {"EDITFILEINFO 2", "EDITFILEINFO -1"}) {
    // A value that neither OK nor Cancel would store. Finding it unchanged shows that the command
    // was refused before _BUTTON was touched, and no driver is needed as no dialog opens.
    ASSERT_EQ(cp_SetScalar("_BUTTON", 5.0), 0);
    EXPECT_EQ(run(line), 8031) << line;
    EXPECT_EQ(lastMessage(), "Parameter range.") << line;
    EXPECT_EQ(scalarVar("_BUTTON"), 5.0) << line;
  }
}

}  // namespace
