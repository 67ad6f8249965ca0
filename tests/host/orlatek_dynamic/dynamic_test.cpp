// The DYNAMIC command as macro lines through the command processor, with the program's command
// table registered, against the Quill controller host_run started: the table edits and their
// refusals, the messages and macro variables, the keyword matching; the dynamic-ramp block's bytes
// against goldens written here from the record's offsets, and what the I/O library made of it
// (its request log). The ramp display: its mass axis, and its painter read back from a metafile
// (mapping, labels, rows of pairs); a snapshot left for people. Last, a ramp on the ion focus
// installed, downloaded and scanned: the run's check (ifoc_followed.sh) reads the MS electronics'
// write log once the controller has ended.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/orlatek/cmd_dynamic.h"
#include "host/orlatek/command_ids.h"
#include "host/orlatek/command_table.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/download_calc.h"
#include "host/orlatek/dynamic_display.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/param_args.h"
#include "host/orlatek/param_model.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/orlatek_display/display_shell.h"
#include "tests/host/orlatek_graph/graph_world.h"
#include "tests/host/orlatek_iface/iface_checks.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/vexoil/lan_check.h"

namespace {

constexpr int kAmuGain = 0;
constexpr int kIonFocus = 4;
constexpr int kEntLens = 5;
constexpr int kEntOffset = 6;
constexpr int kCell = 8;
constexpr int kLine = 16;

void putMessage(int kind, const char* text) { cp_PutMsg(kind, text); }
int loadText(int id, char* buffer, int size) {
  return LoadStringA(cpv_hInst, static_cast<UINT>(id), buffer, size);
}
void showStatus(int status, const char*, const char*, int) {
  char text[CP_MSG_SIZE] = "";
  cp_StatusText(status, text, sizeof text);
  cp_PutMsg(CP_MSG_ERROR, text);
  if (err_IsErrorObject(status)) err_CloseError(status);
}

DynamicRampTable& ramp() { return LiveTune.dynamicRamp; }
DynamicRampEntry& entry(int e) { return LiveTune.dynamicRamp.entries[e]; }

std::string stringVar(const char* name) {
  char text[256] = "";
  if (cp_GetString(name, text, sizeof text) != 0) return "<unset>";
  return text;
}

// The command texts of the dynamic-ramp block requests in the request log since `from`: the
// library's commands of one request, one a line.
std::vector<std::string> blockSentSince(long from) {
  std::vector<std::string> sent;
  std::string text;
  for (const std::string& line : requestLinesSince(from)) {
    text += line;
    text += '\n';
  }
  std::string key = " ";
  key += std::to_string(ReqDynamicRampBlock);
  key += " \"";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    const size_t lineStart = text.rfind('\n', at);
    const std::string ticks = text.substr(lineStart == std::string::npos ? 0 : lineStart + 1,
                                          at - (lineStart == std::string::npos ? 0 : lineStart + 1));
    if (ticks.empty() || ticks.find_first_not_of("0123456789") != std::string::npos) continue;
    const size_t open = at + key.size();
    sent.push_back(text.substr(open, text.find("\" -> \"", open) - open));
  }
  return sent;
}

std::vector<double> pairsOf(const DynamicRampEntry& e) {
  return std::vector<double>(e.values, e.values + e.valueCount);
}

class Dynamic : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world = &GraphWorldGet();
    cpv_hInst = GetModuleHandleA(nullptr);
    CpHooks hooks{};
    hooks.putMessage = putMessage;
    hooks.loadText = loadText;
    hooks.showStatus = showStatus;
    cp_SetHooks(&hooks);
    MsDownloadInstall();
    cpv_hInstr = 1;
  }
  void SetUp() override {
    ASSERT_GT(lanPort(), 0) << "run under host_run with a controller";
    ASSERT_FALSE(world->heron) << "the ramps are checked on a Quill";
    ASSERT_EQ(GraphConfigure(3), 0);
    LiveTune.graphicsOn = 0;
    ASSERT_EQ(InstrumentCommandsRegister(3), 1);
    DisplayParent = DisplayParentDefault;
    openBefore = err_OpenCount();
  }
  void TearDown() override {
    DisplayCloseQuiet();
    EXPECT_EQ(DynamicState, nullptr);
    EXPECT_EQ(err_OpenCount(), openBefore) << "an error left open";
  }

  // Runs a line; its status, the message line's text after it.
  static int run(const std::string& line, std::string* message = nullptr) {
    const int status = cp_RunLine(line.c_str());
    if (message != nullptr) *message = lastMessage();
    return status;
  }
  // The ion focus installed with pairs (in entry 0 of a fresh table).
  static void focusRamp(const std::string& pairs) {
    ASSERT_EQ(run("DYNAMIC IONFOCUS, INSTALL"), 0) << lastMessage();
    ASSERT_EQ(run("DYNAMIC IONFOCUS, SET, " + pairs), 0) << lastMessage();
  }

  static const ConfigWorld* world;
  int openBefore = 0;
};
const ConfigWorld* Dynamic::world = nullptr;

// ---- The command ---------------------------------------------------------------------------------

TEST_F(Dynamic, ListAloneWithNothingEnabled) {
  for (const char* line : {"DYNAMIC", "DYNAMIC LIST", "DYNAMIC LIST, a$"}) {
    SCOPED_TRACE(line);
    DynamicRampPending = 0;
    std::string message;
    EXPECT_EQ(run(line, &message), 0);
    EXPECT_EQ(message, "No MS parameter is enabled for ramping");
    EXPECT_EQ(DynamicRampPending, 1) << "every run marks the block for the next download";
  }
  EXPECT_EQ(stringVar("a$"), "<unset>");
}

TEST_F(Dynamic, ListGivesArgumentsToEntriesByPosition) {
  ramp().rampingEnabled = 1;
  entry(0) = {1, kIonFocus, 0, 1.0, 0, {}};
  entry(1) = {0, kEntOffset, 0, 1.0, 0, {}};
  entry(2) = {1, kEntLens, 0, 1.0, 0, {}};
  cp_SetString("b$", "before");
  std::string message;
  ASSERT_EQ(run("DYNAMIC LIST, a$, b$", &message), 0);
  EXPECT_EQ(stringVar("a$"), "IONFOCUS");
  EXPECT_EQ(stringVar("b$"), "before") << "argument 3 belongs to entry 1, not in use";
  EXPECT_EQ(message, "IONFOCUS,ENTLENS");
  // Empty arguments pass over their entries: the fourth argument is entry 2's.
  ASSERT_EQ(run("DYNAMIC LIST, , , c$", &message), 0) << message;
  EXPECT_EQ(stringVar("c$"), "ENTLENS");
  EXPECT_EQ(message, "IONFOCUS,ENTLENS");

  const struct {
    const char* line;
    int status;
  } refused[] = {{"DYNAMIC LIST, 5", CP_ST_WRONG_ARG}, {"DYNAMIC LIST x", CP_ST_COMMA_OR_END},
                 {"DYNAMIC 5", CP_ST_WRONG_ARG},      {"DYNAMIC BOGUS", 8030}};
  for (const auto& row : refused) {
    EXPECT_EQ(run(row.line), row.status) << row.line;
  }
}

TEST_F(Dynamic, KeywordsMatchByAnyPart) {
  const char* const first[] = {"LIST", "CLEAR"};
  const char* const subA[] = {"ENABLE", "DISABLE", "SET"};
  const char* const subB[] = {"APPEND", "READ", "PLOT", "INSTALL"};
  const struct {
    const char* word;
    const char* const* list;
    int count, index;
  } rows[] = {{"LI", first, 2, 0},   {"IS", first, 2, 0},   {"ST", first, 2, 0},
              {"li", first, 2, 0},   {"EAR", first, 2, 1},  {"", first, 2, 0},
              {"ABLE", subA, 3, 0},  {"SABLE", subA, 3, 1}, {"SET", subA, 3, 2},
              {"E", subA, 3, 0},     {"PEN", subA, 3, -1},  {"PEN", subB, 4, 0},
              {"INST", subB, 4, 3},  {"xyz", subB, 4, -1}};
  for (const auto& row : rows) {
    EXPECT_EQ(KeywordMatch(row.word, row.list, row.count), row.index) << row.word;
  }
  // The same words in command lines: a pair appended with PEN, the table cleared with EAR.
  ASSERT_NO_FATAL_FAILURE(focusRamp("50, 10"));
  ASSERT_EQ(run("DYNAMIC IONFOCUS, pen, 60, 20"), 0) << lastMessage();
  EXPECT_EQ(pairsOf(entry(0)), (std::vector<double>{50, 10, 60, 20}));
  ASSERT_EQ(run("DYNAMIC IONF, SABLE"), 0);
  EXPECT_EQ(entry(0).inUse, 0);
  EXPECT_EQ(ramp().rampingEnabled, 0);
  ASSERT_EQ(run("DYNAMIC FOCUS, ABLE"), 0);
  EXPECT_EQ(entry(0).inUse, 1);
  EXPECT_EQ(pairsOf(entry(0)), (std::vector<double>{50, 10, 60, 20})) << "kept while disabled";
  std::string message;
  ASSERT_EQ(run("DYNAMIC EAR", &message), 0);
  EXPECT_EQ(message, "Dynamic MS parameter ramping is cleared.");
  EXPECT_EQ(entry(0).inUse, 0);
  EXPECT_EQ(ramp().rampingEnabled, 0);
  EXPECT_EQ(run("DYNAMIC IONFOCUS, BOGUS"), 8030);
  EXPECT_EQ(run("DYNAMIC IONFOCUS, 5"), 8030);
}

TEST_F(Dynamic, RefusedParametersAndStates) {
  std::string message;
  EXPECT_EQ(run("DYNAMIC EMVOLTS, INSTALL", &message), 8070);
  EXPECT_EQ(message, "This MS parameter cannot be dynamically ramped.");
  for (const char* sub : {"SET, 50, 1", "APPEND, 50, 1", "READ", "PLOT"}) {
    EXPECT_EQ(run(std::string("DYNAMIC IONFOCUS, ") + sub, &message), 8062) << sub;
    EXPECT_EQ(message, "The specified parameter is not enabled.");
  }
  // Not loaded: refused before the block is marked.
  TuneInitialised = 0;
  DynamicRampPending = 0;
  EXPECT_EQ(ErrorNumberGet(run("DYNAMIC")), 8260);
  EXPECT_EQ(DynamicRampPending, 0);
  TuneInitialised = 1;
}

TEST_F(Dynamic, SetKeepsThePairsOnAnyError) {
  ASSERT_NO_FATAL_FAILURE(focusRamp("50, 10, 100, 20"));
  const std::vector<double> before = pairsOf(entry(0));
  ASSERT_EQ(before, (std::vector<double>{50, 10, 100, 20}));
  std::string message;
  EXPECT_EQ(run("DYNAMIC IONFOCUS, SET, 50, 30, 50.5, 40", &message), 8050);
  EXPECT_EQ(message, "Each mass must be greater than the preceeding mass by the step size.");
  EXPECT_EQ(pairsOf(entry(0)), before);
  EXPECT_EQ(run("DYNAMIC IONFOCUS, APPEND, 100.5, 40"), 8050) << "within the spacing of 100";
  EXPECT_EQ(run("DYNAMIC IONFOCUS, SET, 5000, 40"), 8050) << "above the maximum mass";
  EXPECT_EQ(run("DYNAMIC IONFOCUS, SET, 60, 1/0"), CP_ST_DIV_ZERO);
  EXPECT_EQ(run("DYNAMIC IONFOCUS, SET"), 8030);
  EXPECT_EQ(pairsOf(entry(0)), before);

  // Eleven pairs are refused, ten taken.
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += (i ? ", " : "") + std::to_string(50 + 10 * i) + ", " + std::to_string(i);
  EXPECT_EQ(run("DYNAMIC IONFOCUS, SET, " + ten + ", 200, 10", &message), 8048);
  EXPECT_EQ(message, "Attempt to enter more than 10 pairs of mass/setting.");
  EXPECT_EQ(pairsOf(entry(0)), before);
  ASSERT_EQ(run("DYNAMIC IONFOCUS, SET, " + ten), 0) << lastMessage();
  EXPECT_EQ(entry(0).valueCount, 20);
  EXPECT_EQ(entry(0).values[18], 140.0);
  EXPECT_EQ(lastMessage(), "Done.");
  EXPECT_EQ(run("DYNAMIC IONFOCUS, APPEND, 300, 1"), 8048) << "no room for an eleventh";
  EXPECT_EQ(entry(0).valueCount, 20);
}

// The ion focus: 0 to 242 in steps of 1; an eighth of a step of tolerance above the maximum.
TEST_F(Dynamic, SettingsAreLimitedAndSnapped) {
  ASSERT_NO_FATAL_FAILURE(focusRamp("50, 10.4, 60, 242.125, 70, -0.1"));
  EXPECT_EQ(pairsOf(entry(0)), (std::vector<double>{50, 10, 60, 242, 70, 0}));
  std::string message;
  EXPECT_EQ(run("DYNAMIC IONFOCUS, SET, 50, 242.2", &message), 8270);
  EXPECT_EQ(message, "The valid range for Ion Focus is 0 to 242");
  EXPECT_EQ(run("DYNAMIC IONFOCUS, SET, 50, -0.2", &message), 8270);
  EXPECT_EQ(pairsOf(entry(0)), (std::vector<double>{50, 10, 60, 242, 70, 0}));
  // A setting left out takes the parameter's current value.
  LiveTune.paramValues[kIonFocus] = 77.0;
  ASSERT_EQ(run("DYNAMIC IONFOCUS, SET, 80"), 0) << lastMessage();
  EXPECT_EQ(pairsOf(entry(0)), (std::vector<double>{80, 77}));
}

TEST_F(Dynamic, ReadGivesPairsAndTheirCount) {
  ASSERT_NO_FATAL_FAILURE(focusRamp("50, 10, 100, 20"));
  std::string message;
  EXPECT_EQ(run("DYNAMIC IONFOCUS, READ, 3", &message), 8049);
  EXPECT_EQ(message, "Data are not available.");
  ASSERT_EQ(run("DYNAMIC IONFOCUS, READ, 0, n"), 0);
  EXPECT_EQ(scalar("n"), 2.0);
  ASSERT_EQ(run("DYNAMIC IONFOCUS, READ, 2, m, s"), 0);
  EXPECT_EQ(scalar("m"), 100.0);
  EXPECT_EQ(scalar("s"), 20.0);
  ASSERT_EQ(run("DYNAMIC IONFOCUS, READ, , m2"), 0);
  EXPECT_EQ(scalar("m2"), 50.0) << "pair 1 when n is left out";
  ASSERT_EQ(run("DYNAMIC IONFOCUS, READ, 1+1, , s2"), 0);
  EXPECT_EQ(scalar("s2"), 20.0);
  EXPECT_EQ(run("DYNAMIC IONFOCUS, READ, 1, 5"), CP_ST_WRONG_ARG);
  // The pair's own message, then Done.
  cp_RunLine("DYNAMIC IONFOCUS, READ, 2");
  EXPECT_EQ(lastMessage(), "Done.");
}

TEST_F(Dynamic, InstallAndEnableUseTheSixEntries) {
  ASSERT_NO_FATAL_FAILURE(focusRamp("50, 10, 100, 20"));
  EXPECT_EQ(entry(0).paramIndex, kIonFocus);
  EXPECT_EQ(entry(0).massSpacing, 1.0);
  ASSERT_EQ(run("DYNAMIC IONFOCUS, DISABLE"), 0);
  EXPECT_EQ(ramp().rampingEnabled, 0);
  // A free entry used before keeps its pairs for the parameter installed into it.
  entry(0).massSpacing = 5.0;
  ASSERT_EQ(run("DYNAMIC ENTLENS, INSTALL"), 0);
  EXPECT_EQ(entry(0).paramIndex, kEntLens);
  EXPECT_EQ(entry(0).inUse, 1);
  EXPECT_EQ(entry(0).massSpacing, 1.0);
  EXPECT_EQ(pairsOf(entry(0)), (std::vector<double>{50, 10, 100, 20}));
  EXPECT_EQ(ramp().rampingEnabled, 1);

  // ENABLE of a parameter that has no entry is refused and changes nothing.
  ASSERT_EQ(run("DYNAMIC ENTLENS, DISABLE"), 0);
  std::string message;
  EXPECT_EQ(run("DYNAMIC REPELLER, ENABLE", &message), 8061);
  EXPECT_EQ(message, "The specified parameter is not one of the enabled parameters.");
  EXPECT_EQ(ramp().rampingEnabled, 0);

  // Six entries in use: a seventh INSTALL is refused.
  for (const char* key : {"AMUGAIN", "AMUOFFSET", "EMISSION", "REPELLER", "IONFOCUS", "ENTLENS"}) {
    ASSERT_EQ(run(std::string("DYNAMIC ") + key + ", INSTALL"), 0) << key;
  }
  const DynamicRampTable full = ramp();
  EXPECT_EQ(run("DYNAMIC ENTOFFSET, INSTALL", &message), 8048);
  EXPECT_EQ(message, "Attempt to enter more than 6 pairs of mass/setting.");
  for (int e = 0; e < 6; ++e) EXPECT_EQ(entry(e).paramIndex, full.entries[e].paramIndex);
  ASSERT_EQ(run("DYNAMIC LIST", &message), 0);
  EXPECT_EQ(message, "AMUGAIN,AMUOFFSET,EMISSION,REPELLER,IONFOCUS,ENTLENS");
  EXPECT_EQ(entry(0).paramIndex, kAmuGain);
}

// ---- The dynamic-ramp block ----------------------------------------------------------------------

template <typename T>
void put(std::vector<uint8_t>& bytes, size_t at, T value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

// The 1840 bytes from the record's first entry (1048) on, written from the offsets: six entries
// of 176 bytes, then record offsets 2104 on (gain, offset, fault masks, ionization mode, valves,
// tune-mass block).
TEST_F(Dynamic, BlockBytesAreTheRecordsAsTheFileHeldThem) {
  ASSERT_NO_FATAL_FAILURE(focusRamp("50, 10, 300.5, 200"));
  ASSERT_EQ(run("DYNAMIC ENTLENS, INSTALL"), 0);
  ASSERT_EQ(run("DYNAMIC ENTLENS, SET, 60, 12.5"), 0);
  TuneRecord& t = LiveTune;
  t.paramValues[15] = 1.0;
  t.massGain = 1.25;
  t.massOffset = -0.5;
  t.faultMask2 = 0x1122334455667788ull;
  t.faultMask1 = 0x0102030405060708ull;
  t.ionizationMode = 1;
  t.valves[0] = {1, 1};
  t.valves[3] = {1, 0};
  // Live references in the windows and the scan set-up: the block carries what the file held
  // there (zero for a fresh record, bytes of a file otherwise), never a host address.
  HGLOBAL handle = nullptr;
  for (TuneMassWindow& w : t.tuneMassBlock.windows) w.runtimeReference = &handle;
  t.tuneMassBlock.scanParams.runtimeReference = &handle;
  const uint8_t held[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  std::memcpy(t.tuneMassBlock.windows[1].referenceBytes, held, 4);
  t.tuneMassBlock.scanParams.lowMass = 45.0;
  t.tuneMassBlock.scanParams.highMass = 650.0;

  std::vector<uint8_t> golden(kDynamicRampBlockSizeEnabled, 0);
  auto entryPut = [&](size_t at, int16_t inUse, int16_t p, const std::vector<double>& v) {
    put<int16_t>(golden, at, inUse);
    put<int16_t>(golden, at + 2, p);
    put<int16_t>(golden, at + 4, 0);
    put<double>(golden, at + 6, 1.0);
    put<int16_t>(golden, at + 14, static_cast<int16_t>(v.size()));
    for (size_t i = 0; i < v.size(); ++i) put<double>(golden, at + 16 + 8 * i, v[i]);
  };
  entryPut(0, 1, kIonFocus, {50, 10, 300.5, 200});
  entryPut(176, 1, kEntLens, {60, 12.5});
  const size_t tail = 1056;  // record offset 2104
  put<double>(golden, tail + 0, 1.25);
  put<double>(golden, tail + 8, -0.5);
  put<uint64_t>(golden, tail + 16, 0x1122334455667788ull);
  put<uint64_t>(golden, tail + 24, 0x0102030405060708ull);
  put<int16_t>(golden, tail + 32, 1);
  const uint8_t valves[8] = {1, 1, 0, 0, 0, 0, 1, 0};
  std::memcpy(golden.data() + tail + 34, valves, 8);

  auto image = std::make_unique<DownloadImage>();
  DownloadImageMake(t, nullptr, 0, image.get());
  const uint8_t* block = image->record + kDownloadRampEntriesOffset;
  ASSERT_EQ(kDownloadRampEntriesOffset, 1048u);
  EXPECT_EQ(std::vector<uint8_t>(block, block + 1098), std::vector<uint8_t>(golden.begin(), golden.begin() + 1098))
      << "the entries, gain, offset, masks, mode and valves";
  // The tune-mass block starts at record offset 2146 (block 1098): the windows' references at
  // window offset 42 (windows from 187 on, 46 bytes each) and the scan set-up's at 28 (from 325).
  const size_t tuneMass = 1098;
  const size_t refs[] = {tuneMass + 187 + 42, tuneMass + 187 + 46 + 42, tuneMass + 187 + 92 + 42,
                         tuneMass + 325 + 28};
  for (size_t i = 0; i < 4; ++i) {
    const std::vector<uint8_t> want = i == 1 ? std::vector<uint8_t>(held, held + 4)
                                             : std::vector<uint8_t>(4, 0);
    EXPECT_EQ(std::vector<uint8_t>(block + refs[i], block + refs[i] + 4), want) << "reference " << i;
  }
  double low = 0.0;
  double high = 0.0;
  std::memcpy(&low, block + tuneMass + 325, 8);
  std::memcpy(&high, block + tuneMass + 325 + 8, 8);
  EXPECT_EQ(low, 45.0);
  EXPECT_EQ(high, 650.0);
  EXPECT_EQ(DynamicRampHeaderWord(t.paramValues[15], ramp().rampingEnabled), 0x00010006u);

  // Sent: the library defines a lens table per entry in use, by the firmware's names.
  long mark = requestLogSize();
  DynamicRampPending = 1;
  ASSERT_EQ(ValvesAndBlockDownload(), 0);
  EXPECT_EQ(DynamicRampPending, 0);
  std::vector<std::string> sent = blockSentSince(mark);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0],
            "LENS:TBL:CLR\n"
            "LENS:FUNC PIECE;:LENS:NAME ifoc;:LENS:FUNC:PARM 50,10,300.5,200;:LENS:TBL:DEF\n"
            "LENS:FUNC PIECE;:LENS:NAME ent;:LENS:FUNC:PARM 60,12.5;:LENS:TBL:DEF");

  // Both disabled: 40 bytes of entry 0 with the header's low word 0; the library only clears.
  ASSERT_EQ(run("DYNAMIC IONFOCUS, DISABLE"), 0);
  ASSERT_EQ(run("DYNAMIC ENTLENS, DISABLE"), 0);
  EXPECT_EQ(ramp().rampingEnabled, 0);
  EXPECT_EQ(DynamicRampHeaderWord(t.paramValues[15], ramp().rampingEnabled), 0x00010000u);
  DownloadImageMake(t, nullptr, 0, image.get());
  entryPut(0, 0, kIonFocus, {50, 10, 300.5, 200});
  EXPECT_EQ(std::vector<uint8_t>(block, block + kDynamicRampBlockSizeDisabled),
            std::vector<uint8_t>(golden.begin(), golden.begin() + kDynamicRampBlockSizeDisabled));
  mark = requestLogSize();
  ASSERT_EQ(ValvesAndBlockDownload(), 0);
  EXPECT_EQ(blockSentSince(mark), std::vector<std::string>{"LENS:TBL:CLR"});
  for (TuneMassWindow& w : t.tuneMassBlock.windows) w.runtimeReference = nullptr;
  t.tuneMassBlock.scanParams.runtimeReference = nullptr;
}

// ---- The display ---------------------------------------------------------------------------------

class DynamicDisplay : public Dynamic {
 protected:
  static Recording painted(const RECT& rect) {
    return MetafileRecord([&](HDC dc) { EXPECT_EQ(DynamicRampPlotDraw(dc, rect, kCell, kLine, 0), 1); });
  }
  static void scanRange(double low, double high) {
    LiveTune.tuneMassBlock.scanParams.lowMass = low;
    LiveTune.tuneMassBlock.scanParams.highMass = high;
  }
};

TEST_F(DynamicDisplay, GraphicsOffShowsNothing) {
  ASSERT_NO_FATAL_FAILURE(focusRamp("50, 10, 100, 20"));
  scanRange(10, 700);
  LiveTune.graphicsOn = 1;
  ASSERT_EQ(run("DYNAMIC IONFOCUS, PLOT"), 0) << lastMessage();
  ASSERT_NE(DynamicState, nullptr);
  EXPECT_EQ(DisplayType, kDisplayDynamicRamp);
  ASSERT_NE(DisplayWindow, nullptr);
  EXPECT_EQ(GetWindowWord(DisplayWindow, 0), kDisplayDynamicRamp);
  char title[64] = "";
  GetWindowTextA(DisplayWindow, title, sizeof title);
  EXPECT_STREQ(title, "Spectrum Scan");
  // Graphics off: the open dynamic display is closed, nothing new is shown.
  LiveTune.graphicsOn = 0;
  ASSERT_EQ(run("DYNAMIC IONFOCUS, PLOT"), 0);
  EXPECT_EQ(DynamicState, nullptr);
  EXPECT_EQ(DisplayWindow, nullptr);
  EXPECT_EQ(DisplayType, kDisplayNone);
  EXPECT_EQ(lastMessage(), "Done.");
  // A parameter with no entry at all.
  EXPECT_EQ(DynamicPlot(ramp(), kEntOffset), 8061);
  EXPECT_EQ(statusText(8061), "The specified parameter is not one of the enabled parameters.");
}

TEST_F(DynamicDisplay, MassAxisFromTheScanRangeAndThePairs) {
  ASSERT_NO_FATAL_FAILURE(focusRamp("50, 10, 100, 20"));
  LiveTune.graphicsOn = 1;
  const struct {
    double low, high;
    std::vector<double> pairs;
    uint32_t massLow, massHigh;
    int shift;
  } rows[] = {
      {10, 700, {50, 10, 100, 20}, 100, 7000, 0},
      {10, 3500, {50, 10, 100, 20}, 100, 35000, 1},
      {10, 700, {5, 10, 100, 20}, 50, 7000, 0},
      {10, 700, {50, 10, 800.04, 20}, 100, 8000, 0},
      {10.04, 699.96, {50, 10}, 100, 7000, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.high);
    scanRange(row.low, row.high);
    entry(0).valueCount = static_cast<int16_t>(row.pairs.size());
    std::copy(row.pairs.begin(), row.pairs.end(), entry(0).values);
    ASSERT_EQ(DynamicPlot(ramp(), kIonFocus), 0);
    ASSERT_NE(DynamicState, nullptr);
    EXPECT_EQ(DynamicState->massLow, row.massLow);
    EXPECT_EQ(DynamicState->massHigh, row.massHigh);
    EXPECT_EQ(DynamicState->shift, row.shift);
    EXPECT_EQ(DynamicState->axisLow, 0.0);
    EXPECT_EQ(DynamicState->axisHigh, 242.0);
  }
  // An empty range: 8063, and the display closed.
  scanRange(500, 500);
  entry(0).valueCount = 2;
  entry(0).values[0] = 500;
  EXPECT_EQ(DynamicPlot(ramp(), kIonFocus), 8063);
  EXPECT_EQ(DynamicState, nullptr);
  EXPECT_EQ(DisplayWindow, nullptr);
}

// The entrance lens shown with one decimal over 0 to 200: labels "%4.1lf" in a column of 7 cells,
// settings drawn in tenths; four pairs in a row of three and a row of one.
TEST_F(DynamicDisplay, PainterLaysOutLabelsAndPairs) {
  EXPECT_EQ(DynamicLabelColumns(0, 200, 1), 7);
  EXPECT_EQ(DynamicLabelColumns(0, 242, 0), 5);
  EXPECT_EQ(DynamicLabelColumns(-0.15, 0.15, 3), 7);
  EXPECT_EQ(DynamicLabelColumns(-2047, 2047, 0), 7) << "equal magnitudes keep the minimum's sign";
  EXPECT_EQ(DynamicLabelColumns(-20, 2047, 0), 6);
  EXPECT_EQ(DynamicLabelColumns(-5000, 20, 0), 7);

  LiveTune.paramDefs[kEntLens].minimum = 0.0;
  LiveTune.paramDefs[kEntLens].maximum = 200.0;
  LiveTune.paramDefs[kEntLens].formatCode = 1;
  ASSERT_EQ(run("DYNAMIC ENTLENS, INSTALL"), 0);
  ASSERT_EQ(run("DYNAMIC ENTLENS, SET, 100, 20, 200, 150, 300, 150, 400, 50"), 0) << lastMessage();
  scanRange(50, 650);
  LiveTune.graphicsOn = 1;
  ASSERT_EQ(run("DYNAMIC ENTLENS, PLOT"), 0) << lastMessage();
  ASSERT_NE(DynamicState, nullptr);
  DynamicState->erase = 0;

  const RECT rect{0, 0, 640, 480};
  const Recording r = painted(rect);
  const int x0 = 7 * kCell;
  const int y0 = 3 * kLine;
  const int w = 640 - x0 - 3 * kCell;
  const int h = 480 - 11 * kLine;
  Mapping plot;
  plot.mode = MM_ANISOTROPIC;
  plot.viewportOrigin = {x0, y0};
  plot.viewportExtent = {w, h};
  plot.windowOrigin = {500, 2000};
  plot.windowExtent = {6000, -2000};
  const std::vector<Segment> curve = SegmentsUnder(r, plot);
  ASSERT_GE(curve.size(), 7u) << "curve and axes";
  // Flat from the left edge to the first pair, through the pairs, flat to the right edge.
  const POINT want[] = {{500, 200}, {1000, 200}, {2000, 1500}, {3000, 1500}, {4000, 500}, {6500, 500}};
  for (size_t i = 0; i + 1 < std::size(want); ++i) {
    EXPECT_EQ(curve[i].from.x, want[i].x) << i;
    EXPECT_EQ(curve[i].from.y, want[i].y) << i;
    EXPECT_EQ(curve[i].to.x, want[i + 1].x) << i;
    EXPECT_EQ(curve[i].to.y, want[i + 1].y) << i;
  }
  // The value labels: one decimal, left of the plot by their length and a cell.
  bool top = false;
  bool zero = false;
  for (const TextSeen& t : r.texts) {
    if (t.text == "200.0") {
      top = true;
      EXPECT_EQ(t.at.x, x0 - kCell * 6);
      EXPECT_EQ(t.at.y, y0 - kLine / 2);
    }
    if (t.text == " 0.0") {
      zero = true;
      EXPECT_EQ(t.at.x, x0 - kCell * 5);
      EXPECT_EQ(t.at.y, y0 + h - kLine / 2);
    }
  }
  EXPECT_TRUE(top);
  EXPECT_TRUE(zero);
  // Mass labels under the plot in whole amu.
  const std::vector<std::string> masses = [&] {
    std::vector<std::string> out;
    for (const TextSeen& t : r.texts) if (t.at.y == y0 + h + kLine) out.push_back(t.text);
    return out;
  }();
  ASSERT_FALSE(masses.empty());
  EXPECT_EQ(masses.front(), "100");

  // The text block: title, the parameter's name, the header and two rows of pairs.
  EXPECT_EQ(TextsAt(r, kLine / 4), "Dynamic Parameter Ramp");
  EXPECT_EQ(TextsAt(r, kLine / 4 + kLine), "Entrance Lens");
  const int header = y0 + h + 3 * kLine;
  EXPECT_EQ(TextsAt(r, header), "MassSettingMassSettingMassSetting");
  EXPECT_EQ(TextsAt(r, header + kLine), " 100.00 20.00 200.00150.00 300.00150.00");
  EXPECT_EQ(TextsAt(r, header + 2 * kLine), " 400.00 50.00");
  EXPECT_EQ(TextsAt(r, header + 3 * kLine), "");
  SnapshotTake("dynamic_ramp.png");
}

// A mass span that halves to nothing still maps onto a window one unit wide.
TEST_F(DynamicDisplay, NarrowSpanKeepsAWindow) {
  ASSERT_NO_FATAL_FAILURE(focusRamp("50, 10"));
  entry(0).values[0] = 3000.0;
  LiveTune.graphicsOn = 1;
  scanRange(3000, 3000.1);
  ASSERT_EQ(DynamicPlot(ramp(), kIonFocus), 0) << lastMessage();
  ASSERT_NE(DynamicState, nullptr);
  EXPECT_EQ(DynamicState->shift, 1);
  const Recording r = painted(RECT{0, 0, 640, 480});
  Mapping plot;
  plot.mode = MM_ANISOTROPIC;
  plot.viewportOrigin = {5 * kCell, 3 * kLine};
  plot.viewportExtent = {640 - 8 * kCell, 480 - 11 * kLine};
  plot.windowOrigin = {15000, 242};
  plot.windowExtent = {1, -242};
  const std::vector<Segment> curve = SegmentsUnder(r, plot);
  ASSERT_GE(curve.size(), 2u) << "the curve and axes drawn on a window one unit wide";
  EXPECT_EQ(curve[0].from.x, 15000);
  EXPECT_EQ(curve[0].from.y, 10);
}

// ---- Installed, downloaded and scanned ----------------------------------------------------------

// The ion focus ramped from 40 at 100 amu to 200 at 400 amu, downloaded with MSON and scanned;
// the markers around it (ion focus 40, 200 and then 120 set by hand, so that the ramp's levels
// differ from the focus's own value; 21 after the ramp was disabled) let the run's check find the
// words in the write log.
TEST_F(Dynamic, IonFocusFollowsTheRampInAScan) {
  LiveTune.valves[0].state = 1;
  ASSERT_NO_FATAL_FAILURE(focusRamp("100, 40, 400, 200"));
  ASSERT_EQ(run("MSON"), 0) << lastMessage();
  ASSERT_TRUE(lanSend("MSC:PARM ifoc,40"));
  ASSERT_TRUE(lanSend("MSC:PARM ifoc,200"));
  ASSERT_TRUE(lanSend("MSC:PARM ifoc,120"));
  ASSERT_EQ(run("SCAN 50, 650, 2, 0"), 0) << lastMessage();
  ASSERT_EQ(run("DYNAMIC IONFOCUS, DISABLE"), 0);
  const long mark = requestLogSize();
  ASSERT_EQ(run("MSON"), 0) << lastMessage();
  EXPECT_EQ(blockSentSince(mark), std::vector<std::string>{"LENS:TBL:CLR"});
  ASSERT_TRUE(lanSend("MSC:PARM ifoc,21"));
  ASSERT_EQ(run("SCAN 50, 650, 2, 0"), 0) << lastMessage();
}

}  // namespace
