// The program's resources as the program finds them in its own module: texts by LoadString, dialog
// templates by CreateDialogParam (each with its controls, texts and a layout whose controls stay
// inside the dialog and do not cover each other), menus by LoadMenu.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "host/orlatek/resources/resource.h"
#include "platform/host/uidriver/uidriver.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

// A null name gives the module of the running executable, so the resources have to be linked into
// the test program itself. The handle is borrowed from the process and is never released here.
HINSTANCE module() { return GetModuleHandleA(nullptr); }

// The text of a string-table entry; false when the table has no such entry.
bool loadText(UINT id, std::string* text) {
  // LoadString cuts a longer text to 1023 characters and a terminator, so an entry beyond that
  // would come back shortened.
  char buffer[1024];
  const int n = LoadStringA(module(), id, buffer, sizeof buffer);
  // LoadString answers 0 both for a number without an entry and for an entry that is empty, so the
  // two count alike as no text. The caller's string is left untouched then.
  if (n <= 0) return false;
  // The count leaves out the terminator. Assigning by length keeps the leading and trailing blanks
  // that some entries carry.
  text->assign(buffer, static_cast<size_t>(n));
  return true;
}

// A null window gives an empty string, because GetWindowText then returns 0. The dialog checks
// lean on this: a control that is not there fails its text comparison instead of stopping the run.
std::string windowText(HWND window) {
  char buffer[512];
  const int n = GetWindowTextA(window, buffer, sizeof buffer);
  // The clamp keeps a negative count from turning into a huge length in the cast to size_t.
  return std::string(buffer, static_cast<size_t>(std::max(n, 0)));
}

// Gives the name under which the window's class was registered, cut to 63 characters. Callers
// compare it with case, so "Edit" and "EDIT" would differ.
std::string className(HWND window) {
  char buffer[64];
  const int n = GetClassNameA(window, buffer, sizeof buffer);
  return std::string(buffer, static_cast<size_t>(std::max(n, 0)));
}

// --- string table ----------------------------------------------------------------------------

struct TextCase {
  UINT id;
  // The whole entry as stored: format texts keep their conversions here, with %% still doubled,
  // since nothing is formatted before the comparison.
  const char* text;
};

TEST(StringTable, HoldsTheTextsByTheirNumbers) {
  const TextCase cases[] = {
      {2253, "Done."},
      {8470, "Development error."},
      {8031, "Parameter range."},
      {8500, "Error from Windows."},
      {8502, "Memory problem."},
      {2104, "Please choose ON or OFF"},
      {2102, "Integer parameter? (%d to %d)"},
      {2103, "Parameter? (%.2lf to %.2lf)"},
      {8284, "MS status fault %u (see Help -> Troubleshooting)"},
      {2279, "Peak detection method is %d, >= %d%% of maximum will be used."},
      {2509, "%s%% peak width targets set to %.2lf %.2lf %.2lf."},
      {1000, "Missing %s entry for [QVS] section"},
      {1117, "Mass \t%.1lf\tData Range\t%ld\tTo\t%ld"},
      {1142, "\t%s\tAbund\tRel Abund"},
      {2109,
       "Having modified the parameters, you\n   should run 'Update Peak Profiles'\n         "
       "before exiting this screen.\n\n           Do you still want to exit?"},
      // Leading and trailing blanks are part of the texts.
      {1090, " uA"},
      {1134, " mins."},
      {2682, " "},
      {2500, "- - - I / O  T E S T - - - "},
      // Names the program looks up by number.
      {0, "QVS"},
      {17, "c:\\zqquor"},
      {36865, "WinSize"},
      {36869, "Path"},
      {501, "KIV_TOP"},
      {503, "XDV Quorvist"},
      {1070, "Input"},
      {1071, "OnOff"},
      {1086, "DATAFILTER"},
      {2683, "ORLATEK"},
      {4003, "orlatek.mac"},
      {2290, "_BUTTON"},
      {2291, "_TUNEPATH$"},
      {2298, "_DATAFILE$"},
      // Menu hints: menu item + 2022.
      {2152, "Calibrate the mass axis"},
      {2173, "Monitor PFDTD Calibrant Ions"},
      {2815, "Target masses: "},
      {2818, "Target deviations: "},
      {8552, "Target mass is out of range."},
  };
  for (const TextCase& c : cases) {
    // A fresh string on each pass: a number without an entry fails against its expected text as
    // well, rather than matching what the case before it loaded.
    std::string text;
    EXPECT_TRUE(loadText(c.id, &text)) << c.id;
    EXPECT_EQ(text, c.text) << c.id;
  }
}

// Guards the gaps in the table. If one of these numbers gains an entry, the failure prints the
// text it now holds.
TEST(StringTable, NumbersUsedWithoutATextHaveNone) {
  for (UINT id : {1002u, 1020u, 2157u, 2162u, 2163u, 2164u, 2165u, 5010u}) {
    std::string text;
    EXPECT_FALSE(loadText(id, &text)) << id << " holds '" << text << "'";
  }
}

// Runs loaded texts through snprintf with arguments of the types their conversions ask for. If a
// conversion in one of these texts changes, its arguments here have to change too, since a
// mismatch is undefined behaviour.
TEST(StringTable, FormatsWorkAsLoaded) {
  struct FormatCase {
    UINT id;
    std::string expected;
    // A plain function pointer is enough because the lambdas capture nothing. Each case needs its
    // own, as the number and types of the arguments differ.
    std::string (*format)(const std::string& f);
  };
  const FormatCase cases[] = {
      {2279, "Peak detection method is 1, >= 50% of maximum will be used.",
       [](const std::string& f) {
         char out[200];
         // The conversions take 1 and 50, and the %% after the second collapses to one sign,
         // giving ">= 50% of maximum".
         std::snprintf(out, sizeof out, f.c_str(), 1, 50);
         return std::string(out);
       }},
      {2102, "Integer parameter? (1 to 9)",
       [](const std::string& f) {
         char out[200];
         std::snprintf(out, sizeof out, f.c_str(), 1, 9);
         return std::string(out);
       }},
      {1117, "Mass \t69.0\tData Range\t12\tTo\t4096",
       [](const std::string& f) {
         char out[200];
         // The two range ends are long to match %ld, and %.1lf prints the mass with one decimal,
         // 69.0.
         std::snprintf(out, sizeof out, f.c_str(), 69.0, 12L, 4096L);
         return std::string(out);
       }},
      {8284, "MS status fault 4096 (see Help -> Troubleshooting)",
       [](const std::string& f) {
         char out[200];
         // Unsigned to match %u.
         std::snprintf(out, sizeof out, f.c_str(), 4096u);
         return std::string(out);
       }},
  };
  for (const FormatCase& c : cases) {
    std::string format;
    // Stops the test here, so that an empty format is never passed on to the case's function.
    ASSERT_TRUE(loadText(c.id, &format)) << c.id;
    EXPECT_EQ(c.format(format), c.expected) << c.id;
  }
}

// Sweeps the numbers 1 to 9999 instead of a list, so a newly added entry in that range is covered
// without a change here. Number 0 and those from 10000 up are outside the sweep.
TEST(StringTable, EscapesBecameTheirCharacters) {
  // A text that kept a backslash or a doubled quote was written with a wrong escape. The
  // default install folder (17) is a path: its one backslash is checked by its text above.
  for (UINT id = 1; id < 10000; ++id) {
    std::string text;
    // A number without an entry is no failure in this sweep; which texts must exist is settled by
    // the comparison by number.
    if (!loadText(id, &text)) continue;
    if (id != 17) {
      EXPECT_EQ(text.find('\\'), std::string::npos) << id << ": " << text;
    }
    // Applies to 17 as well, which is excused from the backslash check alone.
    EXPECT_EQ(text.find("\"\""), std::string::npos) << id << ": " << text;
  }
}

// --- dialog templates ------------------------------------------------------------------------

INT_PTR CALLBACK quietProc(HWND, UINT message, WPARAM, LPARAM) {
  // TRUE on WM_INITDIALOG lets the system set the first focus. FALSE for the rest leaves each
  // message to the default dialog handling, so the dialog shows what its template says and nothing
  // the program would fill in.
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

// What one template must show once created. Empty lists check nothing, so a case states just what
// matters for it; the layout check runs for each case regardless.
struct DialogCase {
  const char* name;  // null: numericId
  // Read only when name is null; the named cases carry 0 as a filler.
  int numericId;
  // Compared with the whole window title, so the blank at the end of "Manual Tune, " counts.
  const char* caption;
  std::vector<int> controls;
  // Controls that must not be there. This keeps the variants of a dialog apart: RAMPQ5 must lack
  // the rows 17 and 19 that RAMPQ7 has, and RAMPQ7 must lack row 12.
  std::vector<int> absent;
  // Control number and its exact text, including the & that marks the shortcut letter, which
  // window text keeps.
  std::vector<std::pair<int, const char*>> texts;
  std::vector<std::pair<int, const char*>> classes;
  // When set, the created dialog's menu must hold the same commands as the menu resource of this
  // name.
  const char* menu;  // the template's menu, or null
};

std::string describe(const DialogCase& c) {
  return c.name ? std::string(c.name) : "dialog " + std::to_string(c.numericId);
}

// Creates a modeless dialog without an owner and returns at once; the caller destroys it. The
// result is null when the template is not found or when one of its controls is of an unregistered
// window class.
HWND createDialog(const DialogCase& c) {
  // MAKEINTRESOURCE packs the number into the pointer itself, so this value must not be read as
  // text. Messages go through describe() for that reason.
  const char* resource = c.name ? c.name : MAKEINTRESOURCEA(c.numericId);
  return CreateDialogParamA(module(), resource, nullptr, quietProc, 0);
}

// Numbers at a fixed distance: range(first, 2, 6) gives first, first + 2 and so on to first + 10.
// A count of 0 gives an empty list.
std::vector<int> range(int first, int step, int count) {
  std::vector<int> ids;
  for (int i = 0; i < count; ++i) ids.push_back(first + i * step);
  return ids;
}

// Flattens the lists in order and keeps duplicates; a control listed twice is merely looked up
// twice.
std::vector<int> join(std::vector<std::vector<int>> parts) {
  std::vector<int> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A main-dialog field and its label.
std::vector<int> fields(std::vector<int> ids) {
  std::vector<int> all;
  for (int id : ids) {
    all.push_back(id);
    // Fields and labels are numbered in parallel blocks, so the label lies as far into its block
    // as the field into its own. This holds only for numbers of the field block; other controls
    // have to be listed directly.
    all.push_back(id - (IDC_EDP_FIELD_FIRST - IDC_EDP_LABEL_FIRST));
  }
  return all;
}

// A ramp row: label 300 + i and three fields from 400 + 3i.
std::vector<int> rampRows(std::vector<int> parameters) {
  std::vector<int> all;
  for (int i : parameters) {
    all.push_back(IDC_RAMP_LABEL_FIRST + i);
    // Three numbers per parameter, without gaps: parameter 2 gives label 302 and fields 406 to
    // 408, parameter 19 gives label 319 and fields 457 to 459.
    for (int c = 0; c < 3; ++c) all.push_back(IDC_RAMP_FIELD_FIRST + 3 * i + c);
  }
  return all;
}

// Four controls per zone. Label and actual value advance by one number per zone, setpoint and
// limit by two, so zone 5 is looked up at + 5 in the first two blocks and at + 10 in the others.
std::vector<int> zoneRows(std::vector<int> zones) {
  std::vector<int> all;
  for (int i : zones) {
    all.insert(all.end(), {IDC_ZONE_LABEL_FIRST + i, IDC_ZONE_ACTUAL_FIRST + i,
                           IDC_ZONE_SETPOINT_FIRST + 2 * i, IDC_ZONE_LIMIT_FIRST + 2 * i});
  }
  return all;
}

// Shared by EDPQ5 and EDPQ7. A control that just one of them has belongs in that case's own list
// and in the other's list of absent ones.
const std::vector<int> kEdpCommon = join({
    fields({IDC_EDP_AMU_GAIN, IDC_EDP_AMU_OFFSET, IDC_EDP_EMISSION, IDC_EDP_REPELLER,
            IDC_EDP_ION_FOCUS, IDC_EDP_ENTRANCE_LENS, IDC_EDP_EM_VOLTS, IDC_EDP_DC_POLARITY,
            IDC_EDP_FILAMENT, IDC_EDP_HED_ENABLE, IDC_EDP_ELECTRON_ENERGY, IDC_EDP_ION_POLARITY,
            IDC_EDP_MASS_GAIN, IDC_EDP_MASS_OFFSET, IDC_EDP_CAL_VALVE}),
    {IDC_EDP_POLARITY_TEXT, IDC_EDP_SCROLL, IDC_EDP_FIELD_LINE, IDC_EDP_Z, IDC_EDP_STATUS_LINE,
     IDC_EDP_DISPLAY_AREA, IDC_EDP_READBACK_GROUP, IDC_EDP_SOURCE_TEMP,
     IDC_EDP_SOURCE_TEMP_LABEL, IDC_EDP_QUAD_TEMP, IDC_EDP_QUAD_TEMP_LABEL, IDC_EDP_FORELINE,
     IDC_EDP_FORELINE_LABEL, IDC_EDP_PROFILE, IDC_EDP_SCAN, IDC_EDP_RAMP, IDC_EDP_STOP,
     IDC_EDP_MS_OFF, IDOK, IDCANCEL, IDC_EDP_HELP},
});

// Texts that are the same in both main dialogs. Those that differ, such as the foreline label
// (ForePres or Foreline), are added by each case through plus().
const std::vector<std::pair<int, const char*>> kEdpTexts = {
    {IDC_EDP_AMU_GAIN_LABEL, "AmuGain"},
    {IDC_EDP_REPELLER_LABEL, "Repe&ller"},
    {IDC_EDP_ENTRANCE_LENS_LABEL, "EntLens "},
    {IDC_EDP_EM_VOLTS_LABEL, "&EMVolts"},
    {IDC_EDP_MASS_GAIN_LABEL, "MassGain"},
    {IDC_EDP_CAL_VALVE_LABEL, "PFT&BA"},
    {IDC_EDP_POLARITY_TEXT, "POS"},
    {IDC_EDP_FIELD_LINE, "AmuGain (0 to 4095): 4095"},
    {IDC_EDP_Z, "&Z"},
    {IDC_EDP_READBACK_GROUP, "Temperatures and Pressures"},
    {IDC_EDP_SOURCE_TEMP_LABEL, "Source"},
    {IDC_EDP_QUAD_TEMP_LABEL, "Quad"},
    {IDC_EDP_PROFILE, "&Prof"},
    {IDC_EDP_SCAN, "Sca&n"},
    {IDC_EDP_RAMP, "R&amp"},
    {IDC_EDP_STOP, "&Stop"},
    {IDC_EDP_MS_OFF, "MS&Off"},
};

// Appends and does not replace: a control in both lists is checked against both texts. A text that
// differs between two dialogs therefore has to stay out of the shared list.
std::vector<std::pair<int, const char*>> plus(std::vector<std::pair<int, const char*>> a,
                                              std::vector<std::pair<int, const char*>> b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Held by the two vent and the two pump-down dialogs of the DIFF and TURBO kinds. VACUUMQ7 has its
// own numbers for several of these and is listed in full.
const std::vector<int> kVacuumCommon = {IDC_VAC_HEADLINE, IDC_VAC_FORELINE, IDC_VAC_SOURCE_TEMP,
                                        IDC_VAC_PUMP_POWER, IDC_VAC_PUMP_READY, IDC_VAC_NOTICE,
                                        IDC_VAC_NOTICE_2, IDC_VAC_BUTTON, IDC_VAC_HELP};
// Required in DIFFVENT and TURBOVENT and required to be absent from DIFFPUMPDOWN and
// TURBOPUMPDOWN. The split does not extend to VACUUMQ7, which has the time-left control under the
// caption Pump Down.
const std::vector<int> kVentOnly = {IDC_VAC_VENT_STARTED, IDC_VAC_COOLING, IDC_VAC_TIME_LEFT};

const std::vector<int> kSelectTuneCommon = {
    IDC_SELTUNE_EMV,       IDC_SELTUNE_TYPE,   IDC_SELTUNE_SOURCE,   IDC_SELTUNE_QUAD,
    IDC_SELTUNE_EMISSION,  IDC_SELTUNE_ENERGY, IDC_SELTUNE_DIRECTORY, IDC_SELTUNE_FILES,
    IDC_SELTUNE_MODIFIED,  IDOK,               IDCANCEL,             IDC_SELTUNE_HELP};
// Added to the common controls for SELECTTUNEQ7 and expected to be absent from SELECTTUNE.
const std::vector<int> kSelectTuneQ7 = {IDC_SELTUNE_XFERLINE, IDC_SELTUNE_FLOW,
                                        IDC_SELTUNE_GAS_VALVE, IDC_SELTUNE_GAS};

const std::vector<int> kFileInfoCommon = {
    IDC_FILEINFO_OPERATOR, IDC_FILEINFO_SAMPLE, IDC_FILEINFO_MISC, IDC_FILEINFO_MINUTES,
    IDC_FILEINFO_BY_SCANS, IDC_FILEINFO_BY_TIME, IDOK, IDCANCEL, IDC_FILEINFO_HELP};
// The text of IDOK is left out because it differs: OK in DATAFILEINFO, &Start in ACQUIREDATA.
const std::vector<std::pair<int, const char*>> kFileInfoTexts = {
    {IDC_FILEINFO_BY_SCANS, "Use s&can #"}, {IDC_FILEINFO_BY_TIME, "Use &time (min.)"}};

// The table is built on the first call and kept. By then the file-scope lists it copies from are
// filled, as the tests run after static initialisation. The columns follow DialogCase: name,
// number, caption, controls, absent, texts, classes, menu.
const std::vector<DialogCase>& dialogCases() {
  static const std::vector<DialogCase> cases = {
      {"EDPQ5", 0, "Manual Tune, ",
       join({kEdpCommon, fields({IDC_EDP_WIDTH_219, IDC_EDP_ENTRANCE_OFFSET})}),
       join({fields({IDC_EDP_QUAD_OFFSET, IDC_EDP_DETECTOR_IF, IDC_EDP_HED, IDC_EDP_ION_BODY}),
             {918, 922, IDC_EDP_HIVAC, IDC_EDP_XFERLINE_TEMP, IDC_EDP_DIFF_TEMP,
              IDC_EDP_DIFF_PUMP_STATE, 470}}),
       plus(kEdpTexts, {{IDC_EDP_HED_ENABLE_LABEL, "HED"},
                        {IDC_EDP_HED_ENABLE, "OFF"},
                        {IDC_EDP_WIDTH_219_LABEL, "Wid219"},
                        {IDC_EDP_FORELINE_LABEL, "ForePres"}}),
       {{IDC_EDP_HED_ENABLE, "Static"}, {IDC_EDP_ION_POLARITY, "Edit"},
        {IDC_EDP_SCROLL, "ScrollBar"}},
       "menuQ500"},
      {"EDPQ7", 0, "Manual Tune, ",
       join({kEdpCommon,
             fields({IDC_EDP_QUAD_OFFSET, IDC_EDP_DETECTOR_IF, IDC_EDP_HED, IDC_EDP_ION_BODY}),
             {IDC_EDP_HIVAC, IDC_EDP_HIVAC_LABEL, IDC_EDP_XFERLINE_TEMP,
              IDC_EDP_XFERLINE_TEMP_LABEL, IDC_EDP_DIFF_TEMP, IDC_EDP_DIFF_TEMP_LABEL,
              IDC_EDP_DIFF_PUMP_STATE}}),
       join({fields({IDC_EDP_WIDTH_219, IDC_EDP_ENTRANCE_OFFSET}), {918, 922, 470}}),
       plus(kEdpTexts, {{IDC_EDP_HED_ENABLE_LABEL, "HED Enab"},
                        {IDC_EDP_HED_LABEL, "HED"},
                        {IDC_EDP_ION_BODY_LABEL, "Ion&Body"},
                        {IDC_EDP_FORELINE_LABEL, "Foreline"},
                        {IDC_EDP_HIVAC_LABEL, "HiVac"},
                        {IDC_EDP_XFERLINE_TEMP_LABEL, "Xferline"},
                        {IDC_EDP_DIFF_TEMP_LABEL, "DiffTemp"}}),
       {{IDC_EDP_HED_ENABLE, "Edit"}},
       "menuQ700"},
      {"ACQPARMS", 0, "Tune & Display Parameters",
       {IDC_ACQ_MASS_1, IDC_ACQ_MASS_2, IDC_ACQ_MASS_3, IDC_ACQ_WINDOW, IDC_ACQ_SAMPLES,
        IDC_ACQ_AVERAGES, IDC_ACQ_STEP_SIZE, IDC_ACQ_THRESHOLD, IDC_ACQ_SCAN_FROM,
        IDC_ACQ_SCAN_TO, IDC_ACQ_SCALE_FIXED, IDC_ACQ_SCALE_RELATIVE, IDC_ACQ_SCALE_AUTOSET,
        IDC_ACQ_FIXED_FROM, IDC_ACQ_FIXED_TO, IDC_ACQ_SCALE_FACTOR, IDC_ACQ_SCALE_FACTOR_LABEL,
        IDC_ACQ_ABSOLUTE, IDC_ACQ_PERCENT, IDC_ACQ_MASSES_GROUP, IDC_ACQ_SCANNING_GROUP,
        IDC_ACQ_PROFILE_GROUP, IDC_ACQ_SCAN_RANGE_GROUP, IDC_ACQ_SCALE_LABEL,
        IDC_ACQ_ABUNDANCE_LABEL, IDOK, IDCANCEL, IDC_EDITOR_HELP},
       {},
       {{IDC_ACQ_MASSES_GROUP, "Masses"},
        {IDC_ACQ_SCANNING_GROUP, "Scanning"},
        {IDC_ACQ_SCAN_RANGE_GROUP, "Scan Range"},
        {IDC_ACQ_PROFILE_GROUP, "Profile Display"},
        {IDC_ACQ_SCALE_LABEL, "Scale"},
        {IDC_ACQ_ABUNDANCE_LABEL, "Abundance"},
        {IDC_ACQ_SCALE_FACTOR_LABEL, "Scale Fa&ctor"},
        {IDC_ACQ_SCALE_AUTOSET, "A&utoset"},
        {IDC_ACQ_SCALE_RELATIVE, "&Relative"},
        {IDC_ACQ_SCALE_FIXED, "Fi&xed"},
        {IDC_ACQ_ABSOLUTE, "A&bsolute"},
        {IDC_ACQ_PERCENT, "&Percent"}},
       {{IDC_ACQ_THRESHOLD, "Edit"}},
       nullptr},
      {"RAMPQ5", 0, "Ramp Parameters",
       join({rampRows({2, 14, 3, 4, 5, 12, 0, 1}),
             {IDC_RAMP_START_HEADING, IDC_RAMP_STOP_HEADING, IDC_RAMP_STEP_HEADING,
              IDC_RAMP_SMOOTH_LABEL, IDC_RAMP_SMOOTH, IDOK, IDCANCEL, IDC_EDITOR_HELP}}),
       rampRows({19, 17}),
       {{IDC_RAMP_LABEL_FIRST + 2, "Emis Cur"},
        {IDC_RAMP_LABEL_FIRST + 14, "Emis Egy"},
        {IDC_RAMP_LABEL_FIRST + 12, "Ent Offs"},
        {IDC_RAMP_LABEL_FIRST + 1, "A&mu Offset"},
        {IDC_RAMP_START_HEADING, "Start"},
        {IDC_RAMP_STOP_HEADING, "Stop"},
        {IDC_RAMP_STEP_HEADING, "Step"},
        {IDC_RAMP_SMOOTH_LABEL, "Points to &Smooth"}},
       {},
       nullptr},
      {"RAMPQ7", 0, "Ramp Parameters",
       join({rampRows({2, 14, 3, 19, 4, 5, 17, 0, 1}),
             {IDC_RAMP_START_HEADING, IDC_RAMP_STOP_HEADING, IDC_RAMP_STEP_HEADING,
              IDC_RAMP_SMOOTH_LABEL, IDC_RAMP_SMOOTH, IDOK, IDCANCEL, IDC_EDITOR_HELP}}),
       rampRows({12}),
       {{IDC_RAMP_LABEL_FIRST + 2, "Em&is Cur"},
        {IDC_RAMP_LABEL_FIRST + 14, "Emis Eg&y"},
        {IDC_RAMP_LABEL_FIRST + 19, "Ion &Body"},
        {IDC_RAMP_LABEL_FIRST + 17, "D&et IF"}},
       {},
       nullptr},
      {"ZONESQ5", 0, "MS Zones",
       join({zoneRows({0, 1}),
             {IDC_ZONE_HEADING, IDC_ZONE_ACTUAL_HEADING, IDC_ZONE_SETPOINT_HEADING,
              IDC_ZONE_LIMIT_HEADING, IDC_ZONE_APPLY, IDOK, IDCANCEL, IDC_EDITOR_HELP}}),
       zoneRows({5}),
       {{IDC_ZONE_LABEL_FIRST + 0, "MS Source"},
        {IDC_ZONE_LABEL_FIRST + 1, "MS Quad"},
        {IDC_ZONE_HEADING, "Zone"},
        {IDC_ZONE_ACTUAL_HEADING, "Actual"},
        {IDC_ZONE_SETPOINT_HEADING, "Setpoint"},
        {IDC_ZONE_LIMIT_HEADING, "Limit"},
        {IDC_ZONE_APPLY, "&Apply"},
        {IDCANCEL, "&Cancel"}},
       {},
       nullptr},
      {"ZONESQ7", 0, "MS Zones",
       join({zoneRows({0, 1, 5}),
             {IDC_ZONE_HEADING, IDC_ZONE_ACTUAL_HEADING, IDC_ZONE_SETPOINT_HEADING,
              IDC_ZONE_LIMIT_HEADING, IDC_ZONE_APPLY, IDOK, IDCANCEL, IDC_EDITOR_HELP}}),
       zoneRows({2, 3, 4, 6, 7, 8}),
       {{IDC_ZONE_LABEL_FIRST + 5, "MS XferLine"}},
       {},
       nullptr},
      {"DYNPARMS", 0, "Dynamic Ramping",
       join({range(IDC_DYN_MASS_FIRST, 2, 6), range(IDC_DYN_VOLTAGE_FIRST, 2, 6),
             {IDC_DYN_MASS_HEADING, IDC_DYN_ENABLE, IDC_DYN_GROUP, IDC_DYN_LENS_NAME, IDC_DYN_LENS,
              IDC_DYN_SEND, IDC_DYN_AVERAGE, IDOK, IDCANCEL, IDC_EDITOR_HELP}}),
       {},
       {{IDC_DYN_ENABLE, "Enable Dynamic Ramping For This Lens"},
        {IDC_DYN_MASS_HEADING, "Mass (amu)"},
        {IDC_DYN_SEND, "&Send Values Now"}},
       {{IDC_DYN_LENS, "ComboBox"}, {IDC_DYN_MASS_FIRST + 10, "Edit"}},
       nullptr},
      {"CIPARMS", 0, "Edit CI Gas Flow",
       {IDC_CI_GAS_NAME, IDC_CI_FLOW, IDC_CI_CURRENT_GAS, IDC_CI_FLOW_SCROLL, IDC_CI_GAS_A_VALVE,
        IDC_CI_GAS_B_VALVE, IDC_CI_FLOW_ENABLE_VALVE, IDC_CI_SHUTOFF_VALVE, IDC_CI_FLOW_RATE,
        IDC_CI_RATIO, IDC_CI_RATIO_LABEL, IDOK, IDCANCEL, IDC_EDITOR_HELP},
       {},
       {},
       {{IDC_CI_FLOW, "Edit"}, {IDC_CI_FLOW_SCROLL, "ScrollBar"}},
       nullptr},
      {"DATAFILTER", 0, "Data Filter",
       {IDC_FILTER_GROUP, IDC_FILTER_STANDARD, IDC_FILTER_ENHANCED, IDOK, IDCANCEL,
        IDC_FILTER_HELP},
       {},
       {{IDC_FILTER_GROUP, "Response Filter (Mass)"},
        {IDC_FILTER_STANDARD, "S&tandard"},
        {IDC_FILTER_ENHANCED, "&Enhanced Resolution"},
        {IDC_FILTER_HELP, "&Help"}},
       {},
       nullptr},
      {"RAMPCURSOR", 0, "Tune Ramp",
       {IDC_RAMPCURSOR_PLOT, IDOK, IDCANCEL, IDC_RAMPCURSOR_HELP},
       {},
       {{IDC_RAMPCURSOR_PLOT, "Ramp"}},
       {{IDC_RAMPCURSOR_PLOT, "TuneDisp"}},
       nullptr},
      {"FAULTLIST", 0, "Mass Spectrometer Faults",
       {IDC_FAULTLIST_TEXT, IDOK, IDC_FAULTLIST_SELECT_ALL, IDC_FAULTLIST_COPY,
        IDC_FAULTLIST_HELP},
       {},
       {{IDC_FAULTLIST_SELECT_ALL, "Select All"}, {IDC_FAULTLIST_COPY, "Copy"}},
       {{IDC_FAULTLIST_TEXT, "Edit"}},
       nullptr},
      {"EQUIL", 0, "MS Temperature Equilibration",
       join({range(IDC_EQUIL_SETPOINT_FIRST, 1, 2), range(IDC_EQUIL_ACTUAL_FIRST, 1, 2),
             {IDC_EQUIL_OVERRIDE}}),
       {IDC_EQUIL_SETPOINT_FIRST + 2, IDC_EQUIL_ACTUAL_FIRST + 2},
       {{IDC_EQUIL_OVERRIDE, "&Override"}},
       {},
       nullptr},
      {"EQUILQ7", 0, "MS Temperature Equilibration",
       join({range(IDC_EQUIL_SETPOINT_FIRST, 1, 3), range(IDC_EQUIL_ACTUAL_FIRST, 1, 3),
             {IDC_EQUIL_OVERRIDE}}),
       {},
       {{IDC_EQUIL_OVERRIDE, "&Override"}},
       {},
       nullptr},
      {"DIFFVENT", 0, "Vent", join({kVacuumCommon, kVentOnly, {IDC_VAC_PRESSURE_STATE}}), {},
       {}, {}, nullptr},
      {"TURBOVENT", 0, "Vent", join({kVacuumCommon, kVentOnly}), {IDC_VAC_PRESSURE_STATE}, {},
       {}, nullptr},
      {"DIFFPUMPDOWN", 0, "Pump Down", join({kVacuumCommon, {IDC_VAC_PRESSURE_STATE}}),
       kVentOnly, {}, {}, nullptr},
      {"TURBOPUMPDOWN", 0, "Pump Down", kVacuumCommon,
       join({kVentOnly, {IDC_VAC_PRESSURE_STATE}}), {}, {}, nullptr},
      {"VACUUMQ7", 0, "Pump Down",
       {IDC_VACQ7_HIVAC, IDC_VAC_FORELINE, IDC_VACQ7_SOURCE_TEMP, IDC_VACQ7_XFERLINE_TEMP,
        IDC_VACQ7_PUMP, IDC_VACQ7_PUMP_LABEL, IDC_VACQ7_PUMP_UNIT, IDC_VACQ7_FAULT,
        IDC_VACQ7_TIME_LABEL, IDC_VAC_HEADLINE, IDC_VAC_TIME_LEFT, IDC_VAC_BUTTON, IDC_VAC_HELP},
       {},
       {},
       {},
       nullptr},
      {"SELECTTUNE", 0, "Select Tune File", kSelectTuneCommon, kSelectTuneQ7, {},
       {{IDC_SELTUNE_FILES, "ListBox"}}, nullptr},
      {"SELECTTUNEQ7", 0, "Select Tune File", join({kSelectTuneCommon, kSelectTuneQ7}), {}, {},
       {}, nullptr},
      {"DATAFILEINFO", 0, "Data File Info", kFileInfoCommon, {IDC_FILEINFO_SCANS},
       plus(kFileInfoTexts, {{IDOK, "OK"}}), {}, nullptr},
      {"ACQUIREDATA", 0, "Acquire Data Info", join({kFileInfoCommon, {IDC_FILEINFO_SCANS}}), {},
       plus(kFileInfoTexts, {{IDOK, "&Start"}}), {}, nullptr},
      {nullptr, IDD_IOTOP_START, "Start", {IDC_IOTOP_INSTRUMENTS, IDOK, IDCANCEL}, {}, {},
       {{IDC_IOTOP_INSTRUMENTS, "ListBox"}}, nullptr},
      {nullptr, IDD_IOTOP_ABOUT, "About XDV Quorvist", {IDC_IOTOP_VERSION, IDOK}, {}, {}, {},
       nullptr},
  };
  return cases;
}

// Controls of the dialog that may share a place: the polarity's field and its static text (one
// of them is shown at a time).
bool mayOverlap(int a, int b) {
  // Ordering both pairs makes the answer the same whichever control comes first. minmax returns
  // references, so the pairs are compared within this one expression and not kept in variables.
  return std::minmax(a, b) == std::minmax(IDC_EDP_ION_POLARITY, IDC_EDP_POLARITY_TEXT);
}

bool isGroupBox(HWND control) {
  // A group box is of class Button, like push buttons and check boxes. Its kind is a number in the
  // low style bits, not a flag of its own, so the bits are masked out and compared as a whole; in
  // another class they would mean something else.
  return className(control) == "Button" &&
         (GetWindowLongA(control, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX;
}

// Each control lies inside the client area, and no two controls cover each other (group boxes
// frame others and are left out).
void expectSaneLayout(HWND dialog, const std::string& name) {
  RECT client;
  GetClientRect(dialog, &client);
  std::vector<std::pair<HWND, RECT>> placed;
  // Walks the direct children, labels included. Visibility is not asked, so controls that start
  // hidden must keep to the layout too.
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT r;
    GetWindowRect(child, &r);
    // GetWindowRect answers in screen coordinates. A null source window means the screen, and the
    // count of 2 converts the rectangle's two corners to the dialog's client area.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    const int id = GetDlgCtrlID(child);
    // The right and bottom edges lie just outside a rectangle, so a control that ends exactly on
    // the client edge is still inside.
    EXPECT_TRUE(r.left >= client.left && r.top >= client.top && r.right <= client.right &&
                r.bottom <= client.bottom)
        << name << ": control " << id << " '" << windowText(child) << "' leaves the dialog";
    // Comes after the bounds check, so a group box must stay inside the dialog as well. It is
    // never put into placed, which keeps it out of the comparisons of later controls too.
    if (isGroupBox(child)) continue;
    // Compares with the controls already seen, so each pair is looked at once.
    for (const auto& [other, otherRect] : placed) {
      RECT both;
      const int otherId = GetDlgCtrlID(other);
      if (mayOverlap(id, otherId)) continue;
      // Controls that merely touch pass: one ending at x = 10 and one starting at x = 10 share no
      // area. The intersection itself has to be received but is not used.
      EXPECT_FALSE(IntersectRect(&both, &r, &otherRect))
          << name << ": controls " << id << " '" << windowText(child) << "' and " << otherId
          << " '" << windowText(other) << "' overlap";
    }
    // Added after the comparisons, or the control would be found to overlap itself.
    placed.emplace_back(child, r);
  }
}

// Flattens a menu and its submenus into a sorted list, so two menus compare equal whatever the
// order or nesting of their items. Duplicates stay, so a command that appears twice is noticed.
std::vector<UINT> menuCommands(HMENU menu) {
  std::vector<UINT> ids;
  // The count is -1 for a null menu, so the loop is skipped and the list is empty. A dialog
  // created without its menu thus fails the comparison with the menu resource.
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    // Submenus are asked for first because an item that opens one has no command number:
    // GetMenuItemID gives -1 for it. The 0 of a separator is dropped below.
    if (HMENU sub = GetSubMenu(menu, i)) {
      const std::vector<UINT> inner = menuCommands(sub);
      ids.insert(ids.end(), inner.begin(), inner.end());
    } else if (const UINT id = GetMenuItemID(menu, i); id != 0 && id != UINT(-1)) {
      ids.push_back(id);
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

class Dialogs : public ::testing::Test {
 protected:
  // The ramp cursor dialog holds a window of the program's display class, which the program
  // registers at start-up.
  static void SetUpTestSuite() {
    // The class has to exist before RAMPCURSOR is created, or the creation fails and returns null.
    // The default window procedure is enough, as the control only has to exist, report its class
    // and text and take its place.
    WNDCLASSA displayClass{};
    displayClass.lpfnWndProc = DefWindowProcA;
    displayClass.hInstance = module();
    displayClass.lpszClassName = "TuneDisp";
    // The result is not checked: if the name is already registered for this module, the call fails
    // and the existing class serves.
    RegisterClassA(&displayClass);
  }
};

TEST_F(Dialogs, EveryTemplateLoadsWithItsControls) {
  for (const DialogCase& c : dialogCases()) {
    const std::string name = describe(c);
    HWND dialog = createDialog(c);
    // The checks that follow need a window, so a template that does not load ends the whole test
    // and the later cases are not reached.
    ASSERT_NE(dialog, nullptr) << name << ": error " << GetLastError();
    EXPECT_EQ(windowText(dialog), c.caption) << name;
    for (int id : c.controls) EXPECT_NE(GetDlgItem(dialog, id), nullptr) << name << ": " << id;
    for (int id : c.absent) EXPECT_EQ(GetDlgItem(dialog, id), nullptr) << name << ": " << id;
    for (const auto& [id, text] : c.texts) {
      // With a control that is not there GetDlgItem gives null and windowText an empty string, so
      // the text check fails without harm.
      EXPECT_EQ(windowText(GetDlgItem(dialog, id)), text) << name << ": " << id;
    }
    for (const auto& [id, cls] : c.classes) {
      EXPECT_EQ(className(GetDlgItem(dialog, id)), cls) << name << ": " << id;
    }
    if (c.menu) {
      // A second copy of the menu, to compare with the one the dialog loaded through its template.
      // It belongs to no window and so is destroyed here, while the dialog's own menu goes with
      // the dialog.
      HMENU own = LoadMenuA(module(), c.menu);
      ASSERT_NE(own, nullptr) << c.menu;
      // Compares the command numbers alone; the item texts are checked with the menus themselves.
      EXPECT_EQ(menuCommands(GetMenu(dialog)), menuCommands(own)) << name << " uses " << c.menu;
      DestroyMenu(own);
    }
    // Measured before the dialog is destroyed, since the rectangles are read from the live
    // windows.
    expectSaneLayout(dialog, name);
    DestroyWindow(dialog);
  }
}

// --- menus -----------------------------------------------------------------------------------

struct MenuCase {
  const char* name;
  // The complete set, in any order: a command too many in the menu fails just as one too few does.
  std::vector<UINT> commands;
  // A selection of items with their exact texts, including the & marks. The CI menus name just the
  // items they add, and the remaining texts are not compared for them.
  std::vector<std::pair<UINT, const char*>> texts;
};

TEST(Menus, EachMenuHoldsItsCommands) {
  const std::vector<UINT> q500 = {IDM_EDP_PRINT,        IDM_EDP_MS_ON,        IDM_EDP_MASS_AXIS,
                                  IDM_EDP_MASS3_WIDTHS, IDM_EDP_TUNE_PARAMS,  IDM_EDP_TEMPERATURES,
                                  IDM_EDP_RAMP_PARAMS,  IDM_EDP_DYNAMIC_RAMPING, IDM_EDP_EXPAND,
                                  IDM_EDP_SCAN_RATIOS};
  const std::vector<UINT> q700 = {
      IDM_EDP_PRINT,         IDM_EDP_MS_ON,        IDM_EDP_VACUUM_GAUGE,
      IDM_EDP_ADJUST_MASS_AXIS, IDM_EDP_ADJUST_WIDTHS, IDM_EDP_MID_MASS_CORRECTION,
      IDM_EDP_AUTODIP_RF,    IDM_EDP_TUNE_PARAMS,  IDM_EDP_TEMPERATURES,
      IDM_EDP_RAMP_PARAMS,   IDM_EDP_DYNAMIC_RAMPING, IDM_EDP_EXPAND,
      IDM_EDP_SCAN_RATIOS};
  // Takes both lists by value, so q500 and q700 stay as they are for the other cases.
  const auto with = [](std::vector<UINT> ids, std::vector<UINT> more) {
    ids.insert(ids.end(), more.begin(), more.end());
    return ids;
  };
  // menuQ500PP is written out instead of derived with with(), because it also lacks an item of
  // q500: it has Update Peak Profiles but no dynamic ramping.
  const MenuCase cases[] = {
      {"menuQ500", q500,
       {{IDM_EDP_PRINT, "&Print"},
        {IDM_EDP_MS_ON, "MS O&n"},
        {IDM_EDP_MASS_AXIS, "Mass &Axis"},
        {IDM_EDP_MASS3_WIDTHS, "Mass #3 &Widths"},
        {IDM_EDP_TUNE_PARAMS, "T&une Params..."},
        {IDM_EDP_TEMPERATURES, "&Temperatures..."},
        {IDM_EDP_RAMP_PARAMS, "&Ramp Params..."},
        {IDM_EDP_DYNAMIC_RAMPING, "&DynamicRamping Params..."},
        {IDM_EDP_EXPAND, "&Expand"},
        {IDM_EDP_SCAN_RATIOS, "&Show Scan Ratios"}}},
      {"menuQ500CI", with(q500, {IDM_EDP_MONITOR_REAGENT, IDM_EDP_MONITOR_CALIBRANT}),
       {{IDM_EDP_MONITOR_REAGENT, "&Monitor Reagent (or background) Ions"},
        {IDM_EDP_MONITOR_CALIBRANT, "Monitor PFDTD &Calibrant Ions"}}},
      {"menuQ500PP",
       {IDM_EDP_PRINT, IDM_EDP_MS_ON, IDM_EDP_MASS_AXIS, IDM_EDP_MASS3_WIDTHS,
        IDM_EDP_UPDATE_PROFILES, IDM_EDP_TUNE_PARAMS, IDM_EDP_TEMPERATURES, IDM_EDP_RAMP_PARAMS,
        IDM_EDP_EXPAND, IDM_EDP_SCAN_RATIOS},
       {{IDM_EDP_UPDATE_PROFILES, "&Update Peak Profiles"},
        {IDM_EDP_TUNE_PARAMS, "Ac&q Params..."}}},
      {"menuQ700", q700,
       {{IDM_EDP_VACUUM_GAUGE, "&Vacuum Gauge ON"},
        {IDM_EDP_ADJUST_MASS_AXIS, "Adjust Mass &Axis"},
        {IDM_EDP_ADJUST_WIDTHS, "Adjust &Widths"},
        {IDM_EDP_MID_MASS_CORRECTION, "Mid-Mass &Correction"},
        {IDM_EDP_AUTODIP_RF, "Auto&Dip RF"}}},
      {"menuQ700CI",
       with(q700, {IDM_EDP_MONITOR_REAGENT, IDM_EDP_MONITOR_CALIBRANT, IDM_EDP_CI_CONTROLS}),
       {{IDM_EDP_CI_CONTROLS, "&CI Controls..."}}},
      {"KIV_TOP",
       {IDM_IOTOP_ABOUT, IDM_IOTOP_EXIT, IDM_IOTOP_START},
       {{IDM_IOTOP_START, "&Start..."},
        {IDM_IOTOP_EXIT, "E&xit"},
        {IDM_IOTOP_ABOUT, "&About XDV Quorvist..."}}},
  };
  for (const MenuCase& c : cases) {
    HMENU menu = LoadMenuA(module(), c.name);
    ASSERT_NE(menu, nullptr) << c.name;
    std::vector<UINT> expected = c.commands;
    // menuCommands returns its list sorted, so the expected one must be sorted before the two are
    // compared.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(menuCommands(menu), expected) << c.name;
    for (const auto& [id, text] : c.texts) {
      // Starts empty, so an item that is not found compares as an empty text and not as leftover
      // bytes.
      char buffer[128] = "";
      // By command number the search also goes down into the submenus, so the place of an item
      // does not matter.
      GetMenuStringA(menu, id, buffer, sizeof buffer, MF_BYCOMMAND);
      EXPECT_STREQ(buffer, text) << c.name << ": " << id;
    }
    // A loaded menu that is attached to no window has to be destroyed by its user; its submenus go
    // with it.
    DestroyMenu(menu);
  }
}

TEST(Icons, TheFrameAndTheTopShellHaveTheirIcons) {
  for (const char* name : {"ORLATEK", "kiv_top"}) {
    // LoadIcon hands out a shared icon, so it is not destroyed here.
    HICON icon = LoadIconA(module(), name);
    EXPECT_NE(icon, nullptr) << name;
  }
}

// --- snapshots for people --------------------------------------------------------------------

TEST_F(Dialogs, SnapshotsOfTheMainEditorDialogAndTheTuneParameters) {
  char folder[1024];
  const DWORD n = GetEnvironmentVariableA("UIDRIVER_SNAPSHOTS", folder, sizeof folder);
  // The call returns 0 when the variable is not set or is empty, and the needed size when the
  // buffer is too small. In neither case does folder hold a usable path, so the test is skipped.
  // On success n is the length without the terminator.
  if (n == 0 || n >= sizeof folder) GTEST_SKIP() << "UIDRIVER_SNAPSHOTS is not set";
  const std::pair<const char*, const char*> shots[] = {{"EDPQ7", "edpq7.png"},
                                                       {"ACQPARMS", "acqparms.png"}};
  for (const auto& [name, file] : shots) {
    HWND dialog = CreateDialogParamA(module(), name, nullptr, quietProc, 0);
    ASSERT_NE(dialog, nullptr) << name;
    ShowWindow(dialog, SW_SHOW);
    // Paints the dialog at once instead of waiting for the queue.
    UpdateWindow(dialog);
    // The queue is then emptied so that pending paint messages, such as those of the controls, are
    // handled before the picture is taken. PeekMessage does not wait, so the loop ends when
    // nothing is left.
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    const std::string path = std::string(folder, n) + "/" + file;
    // Nothing is compared with an earlier picture; the check is that the snapshot call succeeds. A
    // failure here still destroys the dialog and goes on to the next one.
    EXPECT_TRUE(uidriver::Driver::windowSnapshot(dialog, path)) << path;
    DestroyWindow(dialog);
  }
}

}  // namespace
