// The tune-mass, mass-axis and sampling setting commands and the instrument information
// functions, run as macro lines through the command processor with the program's own command
// table registered, against the controller host_run started: what each stores in the live tune
// record, the windows recomputed, the variables written, the message line, the trace file's lines,
// and the statuses of refused values. The AutoDip reads the controller's RF calibration (asked
// again over the test's own session); the INPUT dialogs of MASS are answered by the test driver.
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/orlatek/app_state.h"
#include "host/orlatek/cmd_settings.h"
#include "host/orlatek/command_ids.h"
#include "host/orlatek/command_table.h"
#include "host/orlatek/config_load.h"
#include "host/orlatek/func_info.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/resources/prompts_ids.h"
#include "host/orlatek/scan_settings.h"
#include "host/orlatek/trace_file.h"
#include "host/orlatek/tune_record.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/uidriver/uidriver.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/orlatek/driver_steps.h"
#include "tests/host/orlatek_config/config_world.h"
#include "tests/host/orlatek_iface/iface_checks.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/support/win_files.h"
#include "tests/host/vexoil/lan_check.h"

namespace {

// Each step given to the dialog driver names this window, together with the control or button it
// works on.
constexpr const char* kInput = "Input";
constexpr const char* kTracePath = "C:\\SETTINGS.TRC";

// The controller preset the test runs against (set by the test's registration).
std::string preset() {
  // GetEnvironmentVariableA returns 0 for an unset variable and the needed size, which is at least
  // the buffer's, for a value that is too long. Both cases give an empty string instead of a cut
  // name.
  char name[64] = "";
  const DWORD n = GetEnvironmentVariableA("SETTINGS_PRESET", name, sizeof name);
  return n > 0 && n < sizeof name ? std::string(name, n) : std::string();
}

// The trace file's last line ("" when it has none).
std::string lastTraceLine() {
  // Trailing line ends go first; otherwise the search for the last line break would find the
  // file's final one and give an empty line.
  std::string text = winFileText(kTracePath);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // With a single line in the file there is no break left to find, and the whole text is the line.
  const size_t end = text.rfind('\n');
  return end == std::string::npos ? text : text.substr(end + 1);
}

// A reference into the global record. load() assigns a new value to LiveTune in place, so the
// reference stays good across a reload, but the values behind it change.
TuneMassBlock& block() { return LiveTune.tuneMassBlock; }

// The fault word as GETMSFAULT gave it before anything read the fault word.
double faultBeforeAnyRead = -1.0;

// The command processor's hooks as the shell has them: messages into the message line, texts
// from the program's string table, a status that stops a line shown there (an error closed).
void putMessage(int kind, const char* text) { cp_PutMsg(kind, text); }

// LoadStringA returns the number of characters copied, 0 when the id has no string. It reads from
// cpv_hInst, which the suite setup sets before any line is run.
int loadText(int id, char* buffer, int size) {
  return LoadStringA(cpv_hInst, static_cast<UINT>(id), buffer, size);
}

// Puts a refused line's status text on the message line, which is where the tests read it with
// lastMessage(). An error object must be closed here, since TearDown compares the count of open
// errors with the one before the test.
void showStatus(int status, const char*, const char*, int) {
  char text[CP_MSG_SIZE] = "";
  cp_StatusText(status, text, sizeof text);
  cp_PutMsg(CP_MSG_ERROR, text);
  if (err_IsErrorObject(status)) err_CloseError(status);
}

class Settings : public ::testing::Test {
 protected:
  // Runs once, before the first test. The hooks have to be in place before the first cp_RunLine,
  // and GETMSFAULT is evaluated here because a test that reads the fault word would change its
  // answer for those run later, whatever order they run in.
  static void SetUpTestSuite() {
    world = &ConfigWorldGet();
    cpv_hInst = GetModuleHandleA(nullptr);
    CpHooks hooks{};
    hooks.putMessage = putMessage;
    hooks.loadText = loadText;
    hooks.showStatus = showStatus;
    cp_SetHooks(&hooks);
    MsDownloadInstall();
    // Nothing in this program has read the fault word yet.
    cpv_hInstr = 1;
    // Type 4 stands for the Heron and type 3 for the other controllers, the same choice that SetUp
    // makes for each test.
    ASSERT_EQ(InstrumentCommandsRegister(world->heron ? 4 : 3), 1);
    ASSERT_EQ(cp_RunLine("fault = GETMSFAULT()"), 0) << lastMessage();
    faultBeforeAnyRead = scalar("fault");
  }
  // Each test starts from a freshly loaded configuration, an empty trace file and tracing on. The
  // checks on the port and the handle come first, since load() resets the interface through that
  // handle.
  void SetUp() override {
    ASSERT_GT(lanPort(), 0) << "run under host_run with a controller";
    ASSERT_NE(world->ioHandle, 0);
    ASSERT_NO_FATAL_FAILURE(load(world->heron ? 4 : 3));
    // Set for each test because the AutoDip test switches it to 1, and a failed assertion there
    // would leave it so.
    cp_SetScalar("_offline", 0.0);
    winFileWrite(kTracePath, "");
    TraceFilePath = kTracePath;
    TraceOn = 1;
    // Both counts are taken last, so that errors and objects left by the loading above do not
    // count against the test.
    openBefore = err_OpenCount();
    objectsBefore = cp_TestLiveObjects();
  }
  // Runs also after a test that ended early on a failed assertion, so tracing and the controller's
  // fault setting are put back in that case too.
  void TearDown() override {
    TraceOn = 0;
    // Sent after every test, not just the one that uses the FULL form, so no test has to undo it
    // itself.
    lanSend("MSC:FLT:FAKE");
    EXPECT_EQ(err_OpenCount(), openBefore) << "an error left open";
    EXPECT_EQ(cp_TestLiveObjects(), objectsBefore) << "an object left alive";
  }

  // Host type `type`'s configuration loaded as at activation and its commands registered.
  void load(int type) {
    // A failed ASSERT leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well. The configuration is installed first, because the
    // steps after it build on it.
    ASSERT_EQ(ConfigInstall(type, &config), 0);
    // Cleared before ConfigLoad so that nothing a previous test or table row stored survives. The
    // tests count on the loaded defaults, such as tune masses 69, 219 and 502.
    LiveTune = TuneRecord{};
    ConfigLoad();
    ASSERT_EQ(TuneParamsInit(1), 0);
    // The handle has to be in place before InterfaceReset, which is called with it.
    IoHandle = world->ioHandle;
    ASSERT_EQ(InterfaceReset(IoHandle), 0);
    ASSERT_EQ(InstrumentCommandsRegister(type), 1);
  }

  // The types of this controller's family that the mass-axis commands differ on.
  static std::vector<int> axisTypes() {
    // The Heron runs its axis test for type 4 alone; other controllers run it for types 2 and 3,
    // from which the test expects the same whole-number behaviour.
    if (world->heron) return {4};
    return {2, 3};
  }

  static const ConfigWorld* world;
  KelcfgConfig config;
  int openBefore = 0;
  int objectsBefore = 0;
};
const ConfigWorld* Settings::world = nullptr;

// ---- MASS -------------------------------------------------------------------------------------

TEST_F(Settings, MassSetsTheGivenFieldsAndRecomputesTheirWindows) {
  // An empty field keeps its default of 69, 219 or 502, and a field may be an expression: 2*50
  // gives 100 and 500+1 gives 501. A 0 in field 4 still means setting, not reading back.
  const struct {
    const char* line;
    double masses[3];
  } rows[] = {
      {"MASS ,250", {69.0, 250.0, 502.0}},
      {"MASS 100,,,0", {100.0, 219.0, 502.0}},
      {"MASSES 2*50, 219.03, 500+1", {100.0, 219.03, 501.0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    // Loaded again for each row, since a mass set by one row would otherwise show up as the kept
    // value of the next.
    ASSERT_NO_FATAL_FAILURE(load(world->heron ? 4 : 3));
    ASSERT_EQ(cp_RunLine(row.line), 0) << lastMessage();
    char expected[160];
    std::snprintf(expected, sizeof expected, "Tune masses set to %.1f, %.1f, %.1f.",
                  row.masses[0], row.masses[1], row.masses[2]);
    EXPECT_EQ(lastMessage(), expected);
    EXPECT_EQ(lastTraceLine(), expected);
    for (int k = 0; k < 3; ++k) {
      // Compared exactly: a mass given on the line is stored as it stands, so 219.03 stays 219.03.
      // The same number typed into the dialog is moved to 219.05.
      EXPECT_EQ(block().tuneMasses[k].mass, row.masses[k]) << "mass " << k + 1;
      // The fixed half-width of 5 amu around each mass.
      EXPECT_DOUBLE_EQ(block().windows[k].lowBound, row.masses[k] - 5.0) << "window " << k + 1;
      EXPECT_DOUBLE_EQ(block().windows[k].highBound, row.masses[k] + 5.0) << "window " << k + 1;
    }
  }
}

TEST_F(Settings, MassReadsTheMassesBackIntoVariables) {
  // Differs from the default 219, so the message and the unchanged record below show that the live
  // value is used.
  block().tuneMasses[1].mass = 131.0;
  // A marker value: field 2 is empty in the line below, so nothing may write to b.
  cp_SetScalar("b", -1.0);
  // A non-zero field 4 turns the command round: the first three fields are then names of variables
  // that receive the masses.
  ASSERT_EQ(cp_RunLine("MASS a,,c,1"), 0) << lastMessage();
  EXPECT_EQ(scalar("a"), 69.0);
  EXPECT_EQ(scalar("b"), -1.0) << "an empty field names no variable";
  EXPECT_EQ(scalar("c"), 502.0);
  EXPECT_EQ(block().tuneMasses[1].mass, 131.0);
  EXPECT_EQ(lastMessage(), "Tune masses set to 69.0, 131.0, 502.0.");
  // A field that is not a name: 6032 with its number; nothing is reported.
  winFileWrite(kTracePath, "");
  // The 3 in field 2 is a valid mass but cannot receive one, so the line is refused.
  EXPECT_EQ(cp_RunLine("MASS a,3,,1"), CP_ST_WRONG_ARG);
  EXPECT_EQ(lastTraceLine(), "");
}

// A mass outside the instrument's range stops the later fields; those before it stay stored.
TEST_F(Settings, MassOutsideTheRangeNamesTheRange) {
  char range[120];
  std::snprintf(range, sizeof range, "The valid mass range is %.1f to %.1f.", config.massMin,
                config.massMax);
  // In the first row 100 is stored, 5000 is refused and 300 is never reached, so the third mass
  // stays 502. The other rows fail on a mass below the range, once in the first field and once in
  // the last.
  const struct {
    const char* line;
    double masses[3];
  } rows[] = {
      {"MASS 100, 5000, 300", {100.0, 219.0, 502.0}},
      {"MASS 1", {69.0, 219.0, 502.0}},
      {"MASS ,,-3", {69.0, 219.0, 502.0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    ASSERT_NO_FATAL_FAILURE(load(world->heron ? 4 : 3));
    winFileWrite(kTracePath, "");
    EXPECT_EQ(cp_RunLine(row.line), 8251);
    EXPECT_EQ(lastMessage(), range);
    // The file was emptied just before the line ran, so an empty last line means that a refused
    // mass leaves no trace.
    EXPECT_EQ(lastTraceLine(), "");
    for (int k = 0; k < 3; ++k) EXPECT_EQ(block().tuneMasses[k].mass, row.masses[k]);
  }
}

// With no mass given the INPUT dialog asks for each in turn; answers go on the mass step.
TEST_F(Settings, MassWithoutFieldsAsksForEachMass) {
  // The steps are queued first and run while cp_RunLine is held up by the dialogs. They are
  // carried out in order, so the two reads see the first dialog before its text is replaced.
  uidriver::Driver driver;
  std::string prompt;
  std::string shown;
  driver.readText(kInput, IDC_PROMPT_TEXT, &prompt);
  driver.readText(kInput, IDC_PROMPT_EDIT, &shown);
  driver.setText(kInput, IDC_PROMPT_EDIT, "70");
  clickToClose(driver, kInput, IDOK);
  driver.setText(kInput, IDC_PROMPT_EDIT, "219.03");
  clickToClose(driver, kInput, IDOK);
  // The third dialog is cancelled, which keeps that mass and still lets the command end with
  // status 0.
  clickToClose(driver, kInput, IDCANCEL);
  driver.start();
  const int status = cp_RunLine("MASS");
  // The driver is waited for before the texts are looked at, since its reads fill prompt and
  // shown. Its log tells which step failed.
  ASSERT_TRUE(driver.finish(120000)) << driver.log();
  ASSERT_EQ(status, 0) << lastMessage();
  char expected[120];
  std::snprintf(expected, sizeof expected, "Tune mass 1? (%.2f-%.2f)", config.massMin,
                config.massMax);
  EXPECT_EQ(prompt, expected);
  EXPECT_EQ(shown, "69.000");
  EXPECT_EQ(block().tuneMasses[0].mass, 70.0);
  // 219.03 / 0.05 is 4380.6 steps, which goes to 4381, and 4381 x 0.05 is 219.05.
  EXPECT_DOUBLE_EQ(block().tuneMasses[1].mass, 219.05) << "219.03 on the 0.05 amu step";
  EXPECT_EQ(block().tuneMasses[2].mass, 502.0) << "Cancel keeps the mass";
  EXPECT_DOUBLE_EQ(block().windows[1].lowBound, 214.05);
  char message[120];
  std::snprintf(message, sizeof message, "Tune masses set to %.1f, %.1f, %.1f.", 70.0,
                block().tuneMasses[1].mass, 502.0);
  EXPECT_EQ(lastMessage(), message);

  // An answer outside the range ends the prompting with the range's text.
  uidriver::Driver second;
  second.setText(kInput, IDC_PROMPT_EDIT, "5000");
  clickToClose(second, kInput, IDOK);
  second.start();
  // A 0 in field 4 does not count as a mass, so this line asks as well. One answer is enough,
  // because the refused first mass ends the prompting.
  EXPECT_EQ(cp_RunLine("MASS ,,,0"), 8251);
  ASSERT_TRUE(second.finish(120000)) << second.log();
  EXPECT_EQ(block().tuneMasses[0].mass, 70.0);
}

// ---- The mass axis ----------------------------------------------------------------------------

// Type 4 keeps the value as given and names it with decimals; the others keep its integer part.
// The limits are the configuration's.
TEST_F(Settings, MassGainAndOffsetWithinTheConfiguredLimits) {
  for (const int type : axisTypes()) {
    SCOPED_TRACE(type);
    ASSERT_NO_FATAL_FAILURE(load(type));
    const bool real = type == 4;
    // The loaded limits must equal the configuration's. In the second pass this also shows that
    // load() puts back the limits replaced at the end of the first.
    ASSERT_EQ(LiveMassAxisLimits.gainMaximum, config.gainMax);
    ASSERT_EQ(cp_RunLine("MASSGAIN ,12.7"), 0) << lastMessage();
    EXPECT_EQ(LiveTune.massGain, real ? 12.7 : 12.0);
    const std::string gainText = real ? "Mass Axis Gain set to 12.70." : "Mass Axis Gain set to 12.";
    EXPECT_EQ(lastMessage(), gainText);
    EXPECT_EQ(lastTraceLine(), gainText);
    ASSERT_EQ(cp_RunLine("MASSOFFSET ,-1.9"), 0) << lastMessage();
    // The integer part is taken towards zero: -1.9 becomes -1, where rounding down would give -2.
    EXPECT_EQ(LiveTune.massOffset, real ? -1.9 : -1.0);
    EXPECT_EQ(lastMessage(),
              real ? "Mass Axis Offset set to -1.900." : "Mass Axis Offset set to -1.");
    // Only a variable: the current value into it, stored again.
    ASSERT_EQ(cp_RunLine("MASSGAIN g"), 0) << lastMessage();
    EXPECT_EQ(scalar("g"), real ? 12.7 : 12.0);

    // Beyond the configuration's limits: refused with them, nothing stored.
    char over[40];
    std::snprintf(over, sizeof over, "MASSGAIN ,%f", config.gainMax + 0.5);
    // The two families have their own status numbers, 8307 with decimals in the text and 8310 with
    // whole numbers.
    EXPECT_EQ(cp_RunLine(over), real ? 8307 : 8310);
    char text[160];
    if (real) {
      std::snprintf(text, sizeof text, "The mass axis gain must be between %3.2f and %3.2f.",
                    config.gainMin, config.gainMax);
    } else {
      std::snprintf(text, sizeof text, "The mass axis gain must be between %d and %d.",
                    static_cast<int>(config.gainMin), static_cast<int>(config.gainMax));
    }
    EXPECT_EQ(lastMessage(), text);
    // The 12.7 or 12 stored earlier is still there, so the limits are checked before the record is
    // written.
    EXPECT_EQ(LiveTune.massGain, real ? 12.7 : 12.0);

    // Other configured limits: the commands follow them.
    LiveMassAxisLimits = {-4999.0, 4999.0, -99.0, 99.0};
    ASSERT_EQ(cp_RunLine("MASSGAIN ,-4999"), 0) << lastMessage();
    EXPECT_EQ(LiveTune.massGain, -4999.0);
    // For the whole-number types too the value is checked before its fraction is cut: 99.5 cut to
    // 99 would be within the limit, yet it is refused.
    EXPECT_EQ(cp_RunLine("MASSOFFSET ,99.5"), real ? 8308 : 8311);
    EXPECT_EQ(lastMessage(), real ? "The mass axis offset must be between -99.000 and 99.000."
                                  : "The mass axis offset must be between -99 and 99.");
    EXPECT_EQ(LiveTune.massOffset, real ? -1.9 : -1.0);
  }
}

// ---- Mass factor, window, step size -----------------------------------------------------------

TEST_F(Settings, MassFactorGoesToAllThreeMasses) {
  ASSERT_EQ(cp_RunLine("MASSFACTOR 2.5"), 0) << lastMessage();
  for (const TuneMassEntry& entry : block().tuneMasses) EXPECT_EQ(entry.massFactor, 2.5);
  EXPECT_EQ(lastMessage(), "Mass factor set to 2.50.");
  EXPECT_EQ(lastTraceLine(), "Mass factor set to 2.50.");
  // One value just below 0.1 and one just above 100. Neither may change the factor of even one
  // mass.
  for (const char* line : {"MASSFACTOR 0.05", "MASSFACTOR 100.5"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(cp_RunLine(line), 8305);
    EXPECT_EQ(lastMessage(), "The mass factor must be between 0.1 and 100.");
    for (const TuneMassEntry& entry : block().tuneMasses) EXPECT_EQ(entry.massFactor, 2.5);
  }
  // With the field omitted the first mass's factor is taken again and the command still reports
  // it.
  ASSERT_EQ(cp_RunLine("MASSFACTOR"), 0) << "omitted: the first mass's factor stays";
  EXPECT_EQ(lastMessage(), "Mass factor set to 2.50.");
}

TEST_F(Settings, MassWindowSnapsAndRecomputesTheWindows) {
  ASSERT_EQ(cp_RunLine("MASSWINDOW 7.03"), 0) << lastMessage();
  // 7.03 / 0.05 is 140.6 steps, which goes to 141, and 141 x 0.05 is 7.05.
  EXPECT_DOUBLE_EQ(block().windowFixedHalfWidth, 7.05);
  EXPECT_DOUBLE_EQ(block().windows[0].lowBound, 69.0 - 7.05);
  EXPECT_DOUBLE_EQ(block().windows[2].highBound, 502.0 + 7.05);
  char text[120];
  // Printed from the stored value and not written out: 7.05 lies halfway between two one-decimal
  // texts, so the last bits of the double decide between 7.0 and 7.1.
  std::snprintf(text, sizeof text, "Mass window set to %.1f.", block().windowFixedHalfWidth);
  EXPECT_EQ(lastMessage(), text);
  EXPECT_EQ(lastTraceLine(), text);
  // 0.25 is an exact tie at one decimal, so the text is formatted the same way here and does not
  // depend on how the library rounds it.
  std::snprintf(text, sizeof text, "The mass window must be between %.1f and %.1f.", 0.25, 100.0);
  for (const char* line : {"MASSWINDOW 0.2", "MASSWINDOW 101"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(cp_RunLine(line), 8254);
    EXPECT_EQ(lastMessage(), text);
  }
  // Not below the profile step size, nor below the scan step size.
  block().profileStepSize = 0.5;
  // 0.45 is within 0.25 to 100 but smaller than the step of 0.5, which has its own status, 8074,
  // apart from the range failure 8254.
  EXPECT_EQ(cp_RunLine("MASSWINDOW 0.45"), 8074);
  block().profileStepSize = 0.1;
  // The profile step is back at 0.1 by now, so only the scan step of 0.6 can refuse the 0.55 that
  // follows.
  block().scanStepSize = 0.6;
  EXPECT_EQ(cp_RunLine("MASSWINDOW 0.55"), 8074);
  EXPECT_DOUBLE_EQ(block().windowFixedHalfWidth, 7.05);
  // A window equal to the scan step is accepted; only a smaller one is refused.
  ASSERT_EQ(cp_RunLine("MASSWINDOW 0.6"), 0) << lastMessage();
  EXPECT_DOUBLE_EQ(block().windowFixedHalfWidth, 0.6);
}

TEST_F(Settings, StepSizeOnItsGridUpToTheWindow) {
  // The stored column holds the step on the 0.05 grid, or the default 0.1 where the line is
  // refused. The last row passes 6.9, which is beyond the fixed half-width of 5, because the
  // relative factor widens the first mass's window to 69 x 0.1.
  const struct {
    const char* line;
    double relative;  // the window relative factor
    int status;
    double stored;
  } rows[] = {
      {"STEPSIZE ,0.12", 0.0, 0, 0.1},   // 2.4 grid steps: 2
      {"STEPSIZE ,0.13", 0.0, 0, 0.15},  // 2.6: 3
      {"STEPSIZE ,0.02", 0.0, 8276, 0.1},  // 0.4: none
      {"STEPSIZE ,5", 0.0, 0, 5.0},       // the fixed half-width
      {"STEPSIZE ,5.05", 0.0, 8276, 0.1},
      {"STEPSIZE ,6.9", 0.1, 0, 6.9},     // the first mass's 69 amu x 0.1
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    ASSERT_NO_FATAL_FAILURE(load(world->heron ? 4 : 3));
    block().windowRelativeFactor = row.relative;
    EXPECT_EQ(cp_RunLine(row.line), row.status);
    // A multiple of 0.05 is seldom exact in binary, so the step is compared with a small
    // tolerance.
    EXPECT_NEAR(block().profileStepSize, row.stored, 1e-12);
    if (row.status == 0) {
      EXPECT_NEAR(block().windows[1].step, row.stored, 1e-12) << "the windows recomputed";
      char text[80];
      std::snprintf(text, sizeof text, "Profile scan stepsize set to %.2f.", row.stored);
      EXPECT_EQ(lastMessage(), text);
      EXPECT_EQ(lastTraceLine(), text);
    } else {
      EXPECT_EQ(lastMessage(), "The profile scan stepsize must be between 0.05 and the mass window.");
    }
  }
  cp_SetScalar("s", 0.0);
  ASSERT_EQ(cp_RunLine("STEPSIZE s"), 0);
  // The value is the one the last row left, so this check depends on the order of the table.
  EXPECT_NEAR(scalar("s"), 6.9, 1e-12);
}

// ---- Sampling ---------------------------------------------------------------------------------

TEST_F(Settings, SamplesSetsBothCodesByExponent) {
  const int16_t initial = block().scanParams.samplesCode;
  ASSERT_EQ(cp_RunLine("SAMPLES e"), 0) << lastMessage();
  // The variable receives the exponent and the record holds the power of two, so shifting 1 by the
  // exponent must give the code back.
  EXPECT_EQ(1 << static_cast<int>(scalar("e")), initial);
  EXPECT_EQ(block().profileSamplesCode, initial);
  // A code not in the table reads as exponent 4: both codes become 16.
  block().scanParams.samplesCode = 12;
  block().profileSamplesCode = 12;
  // Naming only a variable still stores: the exponent that was read is written back, which turns
  // an unknown code into a valid one.
  ASSERT_EQ(cp_RunLine("SAMPLES e"), 0) << lastMessage();
  EXPECT_EQ(scalar("e"), 4.0);
  EXPECT_EQ(block().scanParams.samplesCode, 16);
  EXPECT_EQ(block().profileSamplesCode, 16);
  // The windows carry their own copy of the code, so it has to follow the change.
  EXPECT_EQ(block().windows[0].samplesCode, 16);
  EXPECT_EQ(lastMessage(), "Samples set to 2^4.");
  ASSERT_EQ(cp_RunLine("SAMPLES ,7"), 0);
  EXPECT_EQ(block().scanParams.samplesCode, 128);
  EXPECT_EQ(lastTraceLine(), "Samples set to 2^7.");
  // Exponent 8 is one above the accepted 7 and would mean a code of 256; -1 has no code at all.
  // Both leave 128 in place.
  for (const char* line : {"SAMPLES ,8", "SAMPLES ,-1"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(cp_RunLine(line), 8252);
    EXPECT_EQ(block().scanParams.samplesCode, 128);
  }
}

TEST_F(Settings, AveragesSetsProfileAndScan) {
  ASSERT_EQ(cp_RunLine("AVERAGES a, 5"), 0) << lastMessage();
  // The variable gets the value from before the line, although the same line also stores 5.
  EXPECT_EQ(scalar("a"), 3.0) << "the initial averages into the variable";
  EXPECT_EQ(block().profileAverages, 5);
  EXPECT_EQ(block().scanParams.averages, 5);
  EXPECT_EQ(lastMessage(), "Averages set to: 5.");
  EXPECT_EQ(lastTraceLine(), "Averages set to: 5.");
  for (const char* line : {"AVERAGES ,0", "AVERAGES ,10"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(cp_RunLine(line), 8268);
    EXPECT_EQ(lastMessage(), "Profile scan averages must be between 1 and 9.");
    EXPECT_EQ(block().profileAverages, 5);
  }
  // Its statuses take the instrument's error path: with the interface marked down, the interface
  // is made again and says so on top of the range failure.
  InterfaceUp = 0;
  // The command is called directly with one pointer per field, null for an omitted one. Through
  // cp_RunLine the status would go to showStatus, which closes it before its chain can be looked
  // at.
  double* record[2] = {nullptr, nullptr};
  double ten = 10.0;
  record[1] = &ten;
  const int status = CmdAverages(record);
  // The interface failure 8004 comes first and the range failure 8268 for the value 10 lies under
  // it.
  EXPECT_EQ(chainOf(status), (std::vector<int>{8004, 8268}));
  // Closed by hand, since no hook saw this status and TearDown would count the error as left open.
  ErrorClose(status);
  EXPECT_EQ(InterfaceUp, 1);
  EXPECT_EQ(block().profileAverages, 5);
}

// ---- Peak-width targets -----------------------------------------------------------------------

TEST_F(Settings, PWidthsSetsOneTargetSetWhole) {
  // The loaded targets are kept to compare with, as every refused line below must leave all three
  // as they were.
  const double fifty[3] = {block().widthTargets50[0], block().widthTargets50[1],
                           block().widthTargets50[2]};
  // Each line has one bad value: 0.2 is too small, 2.51 is just over the accepted 2.5, and the
  // middle two are negative in field 2 or 3. The good 0.6 before those is not stored either, so
  // the set is checked before any of it is written.
  for (const char* line : {"PWIDTHS 0.2", "PWIDTHS 0.6, -1", "PWIDTHS 0.6,,-0.01", "PWIDTHS 2.51"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(cp_RunLine(line), 8031);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(block().widthTargets50[k], fifty[k]);
  }
  ASSERT_EQ(cp_RunLine("PWIDTHS 2.5"), 0) << lastMessage();
  EXPECT_EQ(block().widthTargets50[0], 2.5);
  EXPECT_EQ(block().widthTargets50[1], fifty[1]);
  // Fields 2 and 3 were omitted, so the message shows their current targets, 0.06 and 0.03.
  EXPECT_EQ(lastMessage(), "50% peak width targets set to 2.50 0.06 0.03.");
  EXPECT_EQ(lastTraceLine(), "50% peak width targets set to 2.50 0.06 0.03.");
  // Field 4 non-zero: the targets at 10 % of the height.
  ASSERT_EQ(cp_RunLine("PWIDTHS 0.9, 0.1, 0.05, 1"), 0) << lastMessage();
  EXPECT_EQ(block().widthTargets10[0], 0.9);
  EXPECT_EQ(block().widthTargets10[1], 0.1);
  EXPECT_EQ(block().widthTargets10[2], 0.05);
  // The 50 % set keeps the 2.5 from before, as each line writes only the set it selects.
  EXPECT_EQ(block().widthTargets50[0], 2.5);
  EXPECT_EQ(lastMessage(), "10% peak width targets set to 0.90 0.10 0.05.");
}

TEST_F(Settings, PWidthsReadsATargetSetBack) {
  winFileWrite(kTracePath, "");
  // Field 4 selects the 10 % set and field 5 turns the line into a read-back, with fields 1 to 3
  // naming the variables.
  ASSERT_EQ(cp_RunLine("PWIDTHS w, d, f, 1, 1"), 0) << lastMessage();
  EXPECT_EQ(scalar("w"), 0.95);
  EXPECT_EQ(scalar("d"), 0.06);
  EXPECT_EQ(scalar("f"), 0.03);
  EXPECT_EQ(lastMessage(), "10% peak width targets set to 0.95 0.06 0.03.");
  EXPECT_EQ(lastTraceLine(), "") << "a read-back is not traced";
  // In a read-back 0.5 is not a name, so the line is refused although it would be a valid target.
  EXPECT_EQ(cp_RunLine("PWIDTHS w, 0.5,,,1"), CP_ST_WRONG_ARG);
  EXPECT_EQ(block().widthTargets50[1], 0.06);
}

// ---- Thresholds, peak detection, profile settings ----------------------------------------------

// The keyword is matched as a part of WIDTH, THRESH and RESET, in that order.
TEST_F(Settings, SetThreshMatchesItsKeywordAsAPart) {
  enum Field { Width, Thresh, Reset, None };
  // T is in all three words and goes to WIDTH, the first tried. E and RES are in both THRESH and
  // RESET and go to THRESH, while RESE and SET fit RESET alone. Case does not matter.
  const struct {
    const char* keyword;
    Field field;
  } rows[] = {{"T", Width},  {"width", Width}, {"E", Thresh},  {"RES", Thresh},
              {"SET", Reset}, {"RESE", Reset}, {"RESET", Reset}, {"X", None}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.keyword);
    ASSERT_NO_FATAL_FAILURE(load(world->heron ? 4 : 3));
    // Two different values, so the one that arrives in v tells which of the two thresholds was
    // read.
    for (TuneMassEntry& entry : block().tuneMasses) {
      entry.widthThreshold = 7.0;
      entry.threshold = 8.0;
    }
    winFileWrite(kTracePath, "");
    // Tune mass 2, its old value into v, and 777 as the new one.
    const std::string line = std::string("SETTHRESH ") + row.keyword + ", 2, v, 777";
    const int status = cp_RunLine(line.c_str());
    EXPECT_EQ(lastTraceLine(), "") << "not traced";
    const TuneMassEntry* masses = block().tuneMasses;
    switch (row.field) {
      case Width:
      case Thresh:
        ASSERT_EQ(status, 0) << lastMessage();
        EXPECT_EQ(scalar("v"), row.field == Width ? 7.0 : 8.0);
        EXPECT_EQ(masses[1].widthThreshold, row.field == Width ? 777.0 : 7.0);
        EXPECT_EQ(masses[1].threshold, row.field == Thresh ? 777.0 : 8.0);
        EXPECT_EQ(masses[0].widthThreshold, 7.0);
        EXPECT_EQ(lastMessage(), "The threshold value for mass 2 is 777.");
        break;
      case Reset:
        ASSERT_EQ(status, 0) << lastMessage();
        // A reset ignores the mass number and the 777 on the line: all three masses get their
        // defaults, mass 2 as well.
        EXPECT_EQ(masses[0].widthThreshold, 5000.0);
        EXPECT_EQ(masses[1].widthThreshold, 1000.0);
        EXPECT_EQ(masses[2].widthThreshold, 1000.0);
        EXPECT_EQ(masses[0].threshold, 50000.0);
        EXPECT_EQ(masses[1].threshold, 10000.0);
        EXPECT_EQ(masses[2].threshold, 5000.0);
        EXPECT_EQ(masses[0].mass, 69.0) << "the masses are not touched";
        break;
      case None:
        // An unknown keyword has its own status, apart from 8030 for a missing one and 8031 for a
        // bad mass number or value.
        EXPECT_EQ(status, 8300);
        EXPECT_EQ(masses[1].threshold, 8.0);
        break;
    }
  }
  EXPECT_EQ(cp_RunLine("SETTHRESH"), 8030);
  EXPECT_EQ(cp_RunLine("SETTHRESH THRESH, 4,, 5"), 8031) << "no tune mass 4";
  EXPECT_EQ(cp_RunLine("SETTHRESH THRESH, 1,, -1"), 8031);
  // The 8.0 comes from the last table row, whose unknown keyword changed nothing, so this shows
  // that the refused -1 was not stored.
  EXPECT_EQ(block().tuneMasses[0].threshold, 8.0);
  // Without a third value the line only reads, so v gets the 7.0 that the loop put there.
  ASSERT_EQ(cp_RunLine("SETTHRESH W,, v"), 0) << "tune mass 1 by default";
  EXPECT_EQ(scalar("v"), 7.0);
}

// Both values are stored only when both pass.
TEST_F(Settings, PeakParmSetsMethodAndPercentTogether) {
  ASSERT_EQ(cp_RunLine("PEAKPARM m, 2, p, 50"), 0) << lastMessage();
  EXPECT_EQ(scalar("m"), 0.0);
  EXPECT_EQ(scalar("p"), 30.0);
  EXPECT_EQ(block().peakDetectionMethod, 2);
  EXPECT_EQ(block().peakDetectionPercent, 50);
  EXPECT_EQ(lastMessage(), "Peak detection method is 2, >= 50% of maximum will be used.");
  // Method 1 is valid in the middle two lines, yet it stays 2 because the percent is refused.
  // 65536 would become 0 if cut to 16 bits first, so it has to be checked before that.
  for (const char* line : {"PEAKPARM ,3", "PEAKPARM ,1,,101", "PEAKPARM ,1,,-1", "PEAKPARM ,65536"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(cp_RunLine(line), 8031);
    EXPECT_EQ(block().peakDetectionMethod, 2);
    EXPECT_EQ(block().peakDetectionPercent, 50);
  }
  ASSERT_EQ(cp_RunLine("PEAKPARM ,0"), 0);
  EXPECT_EQ(block().peakDetectionMethod, 0);
  EXPECT_EQ(block().peakDetectionPercent, 50);
  // The percent is still stored with method 0, but the message leaves it out.
  EXPECT_EQ(lastMessage(), "Peak detection method is 0.");
}

TEST_F(Settings, ProfParmSetsAFlagOfAllThreeMasses) {
  // The keyword matches as a part here too. W is in both PW and SHOWABUND, and PW is the one
  // taken.
  ASSERT_EQ(cp_RunLine("PROFPARM w, v, 1"), 0) << lastMessage();
  EXPECT_EQ(scalar("v"), 0.0);
  for (const TuneMassEntry& entry : block().tuneMasses) EXPECT_EQ(entry.peakWidthLevel, 1);
  EXPECT_EQ(lastMessage(), "Profile PW is 1.00.");
  ASSERT_EQ(cp_RunLine("PROFPARM showabund,, 1"), 0) << lastMessage();
  for (const TuneMassEntry& entry : block().tuneMasses) EXPECT_EQ(entry.showAbundance, 1);
  EXPECT_EQ(lastMessage(), "Profile SHOWABUND is 1.00.");
  // S is only in SHOWABUND. With no value on the line the flag is read and stays as it is.
  ASSERT_EQ(cp_RunLine("PROFPARM s, v"), 0);
  EXPECT_EQ(scalar("v"), 1.0);
  // The setting is a flag, so a fraction such as 0.5 is refused.
  EXPECT_EQ(cp_RunLine("PROFPARM PW,, 0.5"), 8031);
  EXPECT_EQ(cp_RunLine("PROFPARM X,, 1"), 8300);
  // Cut to 11 characters, "SHOWABUNDAN" is no part of SHOWABUND.
  EXPECT_EQ(cp_RunLine("PROFPARM SHOWABUNDANCE,, 0"), 8300);
  EXPECT_EQ(block().tuneMasses[2].showAbundance, 1);
}

// ---- Scale mode -------------------------------------------------------------------------------

TEST_F(Settings, ScaleModeOfTheTuneMasses) {
  // From 10 the end must be more than 11, and 10.5 is not.
  EXPECT_EQ(cp_RunLine("SCALEMODE 0, 10, 10.5"), 8031) << "to must exceed from + 1";
  for (const char* line : {"SCALEMODE 0, -1, 100", "SCALEMODE 0, 0, 6400001", "SCALEMODE 3"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(cp_RunLine(line), 8031);
  }
  // The default mode 2 and end 100 are still there, so none of the refused lines stored a part of
  // its values.
  EXPECT_EQ(block().tuneMasses[0].scaleMode, 2);
  EXPECT_EQ(block().tuneMasses[0].scaleTo, 100.0);
  ASSERT_EQ(cp_RunLine("SCALEMODE 0, 10, 500.5"), 0) << lastMessage();
  for (const TuneMassEntry& entry : block().tuneMasses) {
    EXPECT_EQ(entry.scaleMode, 0);
    EXPECT_EQ(entry.scaleFrom, 10.0);
    EXPECT_EQ(entry.scaleTo, 500.5);
  }
  // The message shows whole numbers while the record keeps the 500.5.
  EXPECT_EQ(lastMessage(), "Scale to 10, 500");
  EXPECT_EQ(lastTraceLine(), "Scale to 10, 500");
  ASSERT_EQ(cp_RunLine("SCALEMODE 1"), 0);
  EXPECT_EQ(block().tuneMasses[2].scaleMode, 1);
  EXPECT_EQ(lastMessage(), "Scale to the first tune mass.");
  ASSERT_EQ(cp_RunLine("SCALEMODE 2"), 0);
  EXPECT_EQ(lastTraceLine(), "Autoscale.");
  // Mode 0 without from and to takes the current ones.
  ASSERT_EQ(cp_RunLine("SCALEMODE 0"), 0);
  // The end set before modes 1 and 2 is still there, so those modes leave from and to alone.
  EXPECT_EQ(block().tuneMasses[1].scaleTo, 500.5);
  EXPECT_FALSE(SpectrumDisplayScale.fixed) << "the spectrum's scale is not touched";
}

TEST_F(Settings, ScaleModeOfTheSpectrum) {
  // The 1 in field 4 sends the line to the spectrum's scale, which holds whole numbers: 100.4
  // becomes 100 and 2000.6 becomes 2001.
  ASSERT_EQ(cp_RunLine("SCALEMODE 0, 100.4, 2000.6, 1"), 0) << lastMessage();
  EXPECT_EQ(SpectrumDisplayScale.fixed, 1);
  EXPECT_EQ(SpectrumDisplayScale.from, 100);
  EXPECT_EQ(SpectrumDisplayScale.to, 2001);
  EXPECT_EQ(lastMessage(), "Scale to 100, 2001");
  EXPECT_EQ(block().tuneMasses[0].scaleMode, 2) << "the tune masses are not touched";
  // Mode omitted: a fixed scale reads as mode 0, so from and to are taken again.
  ASSERT_EQ(cp_RunLine("SCALEMODE ,, 3000, 1"), 0) << lastMessage();
  EXPECT_EQ(SpectrumDisplayScale.to, 3000);
  ASSERT_EQ(cp_RunLine("SCALEMODE 1,,, 1"), 0);
  EXPECT_EQ(SpectrumDisplayScale.fixed, 0);
  // For the spectrum mode 1 means autoscale, where the tune masses would be scaled to the first
  // one.
  EXPECT_EQ(lastMessage(), "Autoscale.");
  EXPECT_EQ(cp_RunLine("SCALEMODE 0, 10, 10.5, 1"), 8031);
  // The refused line asked for mode 0, so a scale that is still not fixed shows that nothing was
  // stored.
  EXPECT_EQ(SpectrumDisplayScale.fixed, 0);
  EXPECT_EQ(cp_RunLine("SCALEMODE 0, 10, 50, 2"), 8031) << "the flag is on or off";
}

// ---- Ramp smoothing and user values -----------------------------------------------------------

TEST_F(Settings, RampSmoothTakesOddPointCounts) {
  // Counts from 5 to 101 are accepted and an even one goes up to the next odd: 6 gives 7 and 100
  // gives 101. The lower limit applies to the count as given, since 4 is refused although it would
  // go up to 5. 0 is accepted as it is.
  const struct {
    double points;
    int status;
    double stored;
  } rows[] = {{4, 8031, 0}, {5, 0, 5}, {6, 0, 7}, {100, 0, 101}, {101, 0, 101},
              {102, 8031, 0}, {0, 0, 0}, {-5, 8031, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.points);
    // Set to 0 before each row, so a refused count shows as 0 in the stored column.
    block().rampSmoothingPoints = 0.0;
    const std::string line = "RAMPSMOOTH ," + std::to_string(row.points);
    EXPECT_EQ(cp_RunLine(line.c_str()), row.status);
    EXPECT_EQ(block().rampSmoothingPoints, row.stored);
    if (row.status == 0) {
      EXPECT_EQ(lastMessage(), "The number of points used in smoothing ramp data is " +
                                   std::to_string(static_cast<int>(row.stored)) + ".");
    }
  }
  block().rampSmoothingPoints = 9.0;
  ASSERT_EQ(cp_RunLine("RAMPSMOOTH r"), 0);
  EXPECT_EQ(scalar("r"), 9.0);
}

TEST_F(Settings, SetUserSetsOneUserValue) {
  winFileWrite(kTracePath, "");
  ASSERT_EQ(cp_RunLine("SETUSER 19, u, 1.5"), 0) << lastMessage();
  // The value before the line goes to the variable, and an entry that was never set reads as
  // -1e99.
  EXPECT_EQ(scalar("u"), -1e99) << "unset before";
  EXPECT_EQ(block().userValues[19], 1.5);
  EXPECT_EQ(lastMessage(), "1.500000e+00");
  EXPECT_EQ(lastTraceLine(), "");
  ASSERT_EQ(cp_RunLine("SETUSER ,, -2e300"), 0) << "index 0 by default, no range";
  EXPECT_EQ(block().userValues[0], -2e300);
  // Index 19 was accepted above, so 20 is the first one past the end.
  EXPECT_EQ(cp_RunLine("SETUSER 20,, 1"), 8031);
  EXPECT_EQ(cp_RunLine("SETUSER -1,, 1"), 8031);
}

// ---- Gates ------------------------------------------------------------------------------------

TEST_F(Settings, CommandsOfTheTuneRecordNeedItLoaded) {
  TuneInitialised = 0;
  // Both directions of MASS are in the list: reading back is refused without the tune record just
  // as setting is.
  for (const char* line : {"MASS 100", "MASS a,,,1", "MASSFACTOR 2", "MASSWINDOW 3",
                           "PWIDTHS 0.5", "SETTHRESH RESET"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(cp_RunLine(line), 8260);
  }
  EXPECT_EQ(block().tuneMasses[0].mass, 69.0);
  EXPECT_EQ(block().tuneMasses[0].massFactor, 1.0);
  // The others have no gate.
  EXPECT_EQ(cp_RunLine("RAMPSMOOTH ,5"), 0);
  // The flag belongs to the whole program, not to the fixture, so the test puts it back itself.
  TuneInitialised = 1;
}

// ---- Functions --------------------------------------------------------------------------------

TEST_F(Settings, InstrParmNamesAMassLimitByAnyPartOfItsName) {
  // No argument gives the maximum, and so do MASS and M, which fit both limits. Case and outer
  // blanks do not matter, but a name of blanks only gives -1, as does one longer than the real
  // name.
  const struct {
    const char* call;
    double expected;
  } rows[] = {
      {"INSTRPARM()", config.massMax},     {"INSTRPARM(\"MAX\")", config.massMax},
      {"INSTRPARM(\"mass\")", config.massMax}, {"INSTRPARM(\"M\")", config.massMax},
      {"INSTRPARM(\" minm \")", config.massMin}, {"INSTRPARM(\"MIN\")", config.massMin},
      {"INSTRPARM(\"LOW\")", -1.0},        {"INSTRPARM(\"  \")", -1.0},
      {"INSTRPARM(\"MAXMASSX\")", -1.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.call);
    const std::string line = std::string("x = ") + row.call;
    ASSERT_EQ(cp_RunLine(line.c_str()), 0) << lastMessage();
    EXPECT_EQ(scalar("x"), row.expected);
  }
  ASSERT_EQ(cp_RunLine("x = MAXSCANRNG()"), 0);
  EXPECT_DOUBLE_EQ(scalar("x"), config.massMax - config.massMin);
}

TEST_F(Settings, MenuStateTellsTheScanTypeAndTracing) {
  // Code 100 answers for scan types 1 and 2, and its rows set tracing the other way round so that
  // the result cannot come from there. Code 102 answers for tracing; codes 101 and 0 give 0 here.
  const struct {
    int code;
    int16_t scanType;
    int trace;
    double expected;
  } rows[] = {
      {100, 1, 0, 1.0}, {100, 2, 0, 1.0}, {100, 0, 1, 0.0}, {100, 3, 1, 0.0},
      {101, 1, 1, 0.0}, {102, 0, 1, 1.0}, {102, 1, 0, 0.0}, {0, 1, 1, 0.0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    block().scanParams.scanType = row.scanType;
    TraceOn = row.trace;
    const std::string line = "x = MENUSTATE(" + std::to_string(row.code) + ")";
    ASSERT_EQ(cp_RunLine(line.c_str()), 0) << lastMessage();
    EXPECT_EQ(scalar("x"), row.expected);
  }
  ASSERT_EQ(cp_RunLine("x = MENUSTATE(101.6)"), 0);
  // The last row left scan type 1 and tracing on. Cutting 101.6 to 101 would give 0 in that state,
  // so the 1 proves the rounding.
  EXPECT_EQ(scalar("x"), 1.0) << "102 after rounding, tracing on";
}

// The pump as the controller preset has it: a diffusion pump on the plain Quill.
TEST_F(Settings, MsHwConfigTellsThePump) {
  ASSERT_EQ(cp_RunLine("x = MSHWCONFIG(\"any\")"), 0) << lastMessage();
  // Every preset name but quill expects 2, an unset one included, so a new preset with a diffusion
  // pump needs a change here.
  EXPECT_EQ(scalar("x"), preset() == "quill" ? 1.0 : 2.0) << preset();
}

TEST_F(Settings, GetMsFaultGivesTheLastFaultWord) {
  EXPECT_EQ(faultBeforeAnyRead, 0.0) << "before any read";
  if (world->heron) {
    int error = 0;
    FaultWordRead(&error);
    // On the Heron no fault is set up, so whatever the read reports is closed, and the test only
    // compares the function with the word then held.
    ErrorClose(error);
  } else {
    ASSERT_TRUE(lanSend("MSC:FLT:FAKE:FULL 0,0,0,0,0,0,0,0,0,0,273,0,0,0,0,0"));
    int error = 0;
    FaultWordRead(&error);
    ASSERT_EQ(error, 0);
    // The one non-zero entry in the list sent is at index 10 counted from 0, which gives bit 10,
    // or 1024. The 273 itself does not appear in the word.
    EXPECT_EQ(FaultWordCurrent(), uint64_t{1} << 10);
  }
  ASSERT_EQ(cp_RunLine("x = GETMSFAULT()"), 0) << lastMessage();
  // The conversion goes through a signed 64-bit number, so a word with its top bit set would be
  // expected as a negative value.
  EXPECT_EQ(scalar("x"), static_cast<double>(static_cast<int64_t>(FaultWordCurrent())));
}

// The AutoDip on the Heron (type 4) measures the quadrupole frequency as the controller's RF
// calibration has it; offline nothing is asked; the Quill has no AUTODIP.
TEST_F(Settings, AutoDipReadsTheRfFrequency) {
  if (!world->heron) {
    // On the Quill the name is unknown to the command processor, so the line fails before any
    // function runs.
    EXPECT_EQ(cp_RunLine("x = AUTODIP()"), CP_ST_FUNC_UNKNOWN);
    return;
  }
  ASSERT_EQ(cp_RunLine("x = AUTODIP()"), 0) << lastMessage();
  const double frequency = scalar("x");
  // The frequency is measured, so it is compared with the controller's own answer within 5 and not
  // exactly.
  EXPECT_NEAR(frequency, std::strtod(lanAsk("CAL:MASS:RF?").c_str(), nullptr), 5.0);
  EXPECT_EQ(LiveTune.paramValues[20], frequency);

  cp_SetScalar("_offline", 1.0);
  // Marks the place in the request log, so that only requests made after it are looked at.
  const long mark = requestLogSize();
  // A marker value: the 0 expected below must have been written by the line and cannot be left
  // over.
  cp_SetScalar("x", -1.0);
  ASSERT_EQ(cp_RunLine("x = AUTODIP()"), 0) << lastMessage();
  EXPECT_EQ(scalar("x"), 0.0);
  EXPECT_EQ(requestIdsSince(mark), std::vector<int>{});
  cp_SetScalar("_offline", 0.0);

  // Out of parameter 20's limits: 8081, the value kept, the result still made.
  LiveTune.paramValues[20] = 4321.0;
  // The maximum is put 1000 below the frequency just measured, so the next measurement is bound to
  // be over it.
  LiveTune.paramDefs[20].maximum = frequency - 1000.0;
  void* result = nullptr;
  // Called directly because both the error status and the result are needed; a macro line would
  // show the error and close it.
  const int status = FuncAutoDip(nullptr, &result);
  EXPECT_EQ(ErrorNumberGet(status), 8081);
  ErrorClose(status);
  EXPECT_EQ(LiveTune.paramValues[20], 4321.0);
  ASSERT_NE(result, nullptr);
  // The result is an object, so it is given to a variable to be read as a number.
  ASSERT_EQ(cp_SetObject("made", result), 0);
  EXPECT_NEAR(scalar("made"), frequency, 5.0);
}

}  // namespace
