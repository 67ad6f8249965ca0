// The data-file commands as command lines against the controller host_run started: data files
// created, opened on channels, written with built records and a real scan, snapshot and closed,
// read back through the data-file library's reader; the channel table's refusals; a close that
// finds its file busy; the channels closed when the program goes offline.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/orlatek/cmd_datafiles.h"
#include "host/orlatek/cmd_scan.h"
#include "host/orlatek/data_buffer.h"
#include "host/orlatek/data_channels.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/online.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/kelfile/kelfile.h"
#include "platform/host/uidriver/uidriver.h"
#include "platform/host/vexodata/vexodata.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/orlatek_config/config_world.h"
#include "tests/host/orlatek_display/display_shell.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/vexoil/lan_check.h"

namespace {

// The trailing backslash lets names be appended directly. Slot 0 of a finished file and _DATAPATH$
// are compared with this exact spelling.
constexpr const char* kDataDir = "C:\\ORLATEK\\DATA\\";
constexpr DWORD kDriverLimit = 120000;

// The number of the last status shown (an error object's number, read before it is closed).
int shownNumber = 0;

// The hooks send message output through cp_PutMsg, and lastMessage() reads the text back after a
// command line.
void putMessage(int kind, const char* text) { cp_PutMsg(kind, text); }
int loadText(int id, char* buffer, int size) {
  return LoadStringA(cpv_hInst, static_cast<UINT>(id), buffer, size);
}
// The text and the number are both taken from the status before the error object is closed,
// because the handle means nothing afterwards. Closing it here also keeps the count balanced that
// TearDown compares with openBefore. A plain status number is not an error object and needs no
// close.
void showStatus(int status, const char*, const char*, int) {
  char text[CP_MSG_SIZE] = "";
  cp_StatusText(status, text, sizeof text);
  cp_PutMsg(CP_MSG_ERROR, text);
  shownNumber = ErrorNumberGet(status);
  if (err_IsErrorObject(status)) err_CloseError(status);
}

// The fatal assertions here return from this function only, so SetUp wraps the call to stop a test
// whose commands are not registered.
void commandsRegister() {
  const unsigned char n = CP_TYPE_NUMBER;
  const unsigned char five[] = {n, n, n, n, n};
  ASSERT_EQ(cp_AddSpecialCmd("SCAN", CmdScan, 0, 5, five, 0, 0), 0);
  // One argument type per byte, lowest first: text in byte 0, name in byte 1, and 0xFF in the two
  // bytes above. The shift binds tighter than the bitwise or, so no parentheses are needed.
  const unsigned textName = CP_TYPE_TEXT | CP_TYPE_NAME << 8 | 0xFFFF0000u;
  ASSERT_EQ(cp_AddCommands(6, "MSCREATE", CmdMsCreate, textName, "MSOPEN", CmdMsOpen, 0u,
                           "MSCLOSE", CmdMsClose, 0u, "MSWRITE", CmdMsWrite, 0u, "MSSNAP",
                           CmdMsSnap, 0u, "MSBUILD", CmdMsBuild, 0u),
            0);
}

// Removes the data directory's data files (their folders and files).
void dataDirectoryEmpty() {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((std::string(kDataDir) + "*").c_str(), &found);
  // With no entries there is also no search handle to close, so the early return leaks nothing.
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = found.cFileName;
    // The pattern * also yields these two directory entries. Without the skip the deletions below
    // would be aimed at the data directory itself and at its parent.
    if (name == "." || name == "..") continue;
    const std::string path = kDataDir + name;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      // RemoveDirectoryA removes empty folders only, so the files of a data file go first, along
      // with the temporary ones an unfinished close may leave. A folder holding a file of another
      // name stays, and made() would then fail for that name.
      for (const char* f : {"HEADER.TXT", "DATA.MS", "DIR.TXT", "HEADER.TXT.TMP", "DATA.MS.TMP",
                            "DIR.TXT.TMP"}) {
        DeleteFileA((path + "\\" + f).c_str());
      }
      RemoveDirectoryA(path.c_str());
    } else {
      DeleteFileA(path.c_str());
    }
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

int run(const std::string& line) {
  // Cleared before each line, so a number left by an earlier failure cannot satisfy a later check.
  shownNumber = 0;
  return cp_RunLine(line.c_str());
}
std::string lastMessage() {
  char text[1024] = "";
  cp_GetLastMsg(text, sizeof text);
  return text;
}
std::string textVar(const char* name) {
  char text[1024] = "";
  // A failed lookup gives "(unset)" and not an empty text, because MSCREATE sets its variable to
  // empty on Cancel but leaves it unset on an error, and the tests tell the two apart.
  return cp_GetString(name, text, sizeof text) == 0 ? std::string(text) : "(unset)";
}
double scalarVar(const char* name) {
  // If the lookup stores nothing, -999 comes back, a value that equals neither of the flag values
  // 0 and 1 the tests expect.
  double value = -999.0;
  cp_GetScalar(name, &value);
  return value;
}
bool isFolder(const std::string& path) {
  const DWORD a = GetFileAttributesA(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so the directory bit alone would report a missing
  // path as a folder.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// before + n + after.
std::string joined(const std::string& before, int n, const char* after) {
  std::string text = before;
  text.append(std::to_string(n));
  text.append(after);
  return text;
}

// Words are 16 bits with the high byte first, word w starting at byte 2w: the bytes 0x01 0x2C read
// as 300. There is no bounds check, so the record must hold at least w + 1 words.
uint32_t word(const std::vector<uint8_t>& record, int w) {
  return (uint32_t{record[2 * static_cast<size_t>(w)]} << 8) | record[2 * static_cast<size_t>(w) + 1];
}

// The data file read back: 0 or the reader's status.
KelfileContents readBack(const std::string& path) {
  KelfileContents seen;
  // An EXPECT is used because a fatal assertion cannot stand in a function that returns a value.
  // After a failure the caller still receives whatever the reader filled in, so callers assert the
  // record count before indexing.
  EXPECT_EQ(kelfile_Read(path.c_str(), &seen), 0) << path;
  return seen;
}

// Each test gets fresh command processor state, a fresh tune state and an empty data directory.
// The controller is shared by the whole suite, so what a test changes there, such as an opened
// valve, is carried in static members.
class DataFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world = &ConfigWorldGet();
    // Besides the frame, this sets cpv_hInst, the module from which loadText takes its strings.
    DisplayShellGet();
    MsDownloadInstall();
  }
  void SetUp() override {
    ASSERT_GT(lanPort(), 0) << "run under host_run with a controller";
    // The reset comes first, and the hooks, commands and variables are then entered anew for every
    // test.
    cp_CoreReset();
    CpHooks hooks{};
    hooks.putMessage = putMessage;
    hooks.loadText = loadText;
    hooks.showStatus = showStatus;
    cp_SetHooks(&hooks);
    ASSERT_NO_FATAL_FAILURE(commandsRegister());
    ASSERT_EQ(LiveTuneFresh(), 0);
    // The valve opened by an earlier test stays open on the controller, so the fresh tune state
    // has to be told about it again.
    if (calibrantFlowing) LiveTune.valves[0].state = 1;
    CreateDirectoryA("C:\\ORLATEK", nullptr);
    CreateDirectoryA("C:\\ORLATEK\\DATA", nullptr);
    // made() expects its folder not to exist yet, so leftovers of an earlier test or run would
    // make it fail.
    dataDirectoryEmpty();
    ASSERT_EQ(cp_SetString("_DATAPATH$", kDataDir), 0);
    ASSERT_EQ(cp_SetScalar("_TUNEDATA", 0.0), 0);
    // Taken as the last step of the setup, so that only errors left open by the test body or the
    // teardown count as leaks.
    openBefore = err_OpenCount();
  }
  void TearDown() override {
    // A simulated busy finish that a test did not use up is cancelled before the channels close,
    // so that it cannot strike this cleanup.
    kelfile_TestFinishBusy(0);
    // The returned status may be an error object, and it has to be closed before the open errors
    // are counted below.
    ErrorClose(DataChannelsCloseAll());
    EXPECT_EQ(kelfile_TestOpenSessions(), 0);
    EXPECT_EQ(err_OpenCount(), openBefore) << "an error left open";
  }
  // A data file made as MSCREATE makes it; its full path.
  static std::string made(const char* name) {
    const std::string path = std::string(kDataDir) + name;
    // CreateDirectoryA fails for an existing folder, so a name can be used once per test.
    EXPECT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << path;
    return path;
  }
  static void calibrantOpen() {
    // The flag is static and set before the command is sent. From then on each SetUp marks the
    // valve open, even if this test fails further down.
    calibrantFlowing = true;
    LiveTune.valves[0].state = 1;
    // The two kinds of controller name the calibrant valve differently. The assertion leaves only
    // this function, which is why the caller wraps it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(lanSend(world->heron ? "MSC:PARM cds,1" : "MSC:PARM cal,1"));
  }

  static const ConfigWorld* world;
  static bool calibrantFlowing;
  int openBefore = 0;
};
const ConfigWorld* DataFiles::world = nullptr;
bool DataFiles::calibrantFlowing = false;

// ---- Built records ------------------------------------------------------------------------------

TEST_F(DataFiles, BuiltRecordHoldsTheLastArgumentFirst) {
  // Argument n becomes the peak of mass 2n, and the pairs are stored from the highest mass down.
  // For 100, 0, 300 the masses 2, 4 and 6 get those abundances, and the omitted arguments 4 and 5
  // give masses 8 and 10 with 0.
  const std::string path = made("RUN1.D");
  ASSERT_EQ(cp_SetString("_DATANAME$", "sample one"), 0);
  ASSERT_EQ(cp_SetString("_OPERATOR$", "op"), 0);
  ASSERT_EQ(run("MSOPEN \"" + path + "\" FOR OUTPUT AS #1"), 0) << lastMessage();
  ASSERT_EQ(run("MSBUILD #1, 100, 0, 300"), 0) << lastMessage();
  ASSERT_EQ(run("MSCLOSE #1"), 0) << lastMessage();
  EXPECT_EQ(DataChannelCount(), 0);

  // The file is read only after MSCLOSE, which puts the finished file into place.
  const KelfileContents seen = readBack(path);
  EXPECT_EQ(seen.slots[0], kDataDir);
  EXPECT_EQ(seen.slots[1], "RUN1.D");
  EXPECT_EQ(seen.slots[2], "sample one");
  EXPECT_EQ(seen.slots[4], "op");
  EXPECT_EQ(seen.slots[7], "AUX");
  EXPECT_EQ(seen.slots[3], "") << "an unset variable leaves its slot empty";
  ASSERT_EQ(seen.records.size(), 1u);
  const std::vector<uint8_t>& r = seen.records[0];
  ASSERT_EQ(r.size(), 48u);
  // Word 0 is the record's length in words, 24 for the 48 bytes checked above, and word 6 is 5,
  // the number of pairs.
  const uint32_t head[] = {24, 0, 0, 16, 1, 0, 5};
  for (int w = 0; w < 7; ++w) EXPECT_EQ(word(r, w), head[w]) << "word " << w;
  const uint32_t pairs[5][2] = {{10, 0}, {8, 0}, {6, 300}, {4, 0}, {2, 100}};
  // Pair i takes words 9 + 2i and 10 + 2i, so the last pair ends at word 18 and the closing words
  // start at 19.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(word(r, 9 + 2 * i), pairs[i][0]) << "pair " << i;
    EXPECT_EQ(word(r, 10 + 2 * i), pairs[i][1]) << "pair " << i;
  }
  EXPECT_EQ(word(r, 7), 6u) << "base-peak mass";
  EXPECT_EQ(word(r, 8), 300u) << "base-peak abundance";
  EXPECT_EQ(word(r, 19), 5u);
  EXPECT_EQ(word(r, 20), 4u);
  EXPECT_EQ(word(r, 21), 0u);
  // The total takes two words, high word first: 100 + 0 + 300 + 0 + 0 = 400 leaves the high word
  // 0.
  EXPECT_EQ(word(r, 22) << 16 | word(r, 23), 400u) << "total";
  ASSERT_EQ(seen.directory.size(), 1u);
  // The directory entry repeats the base peak held in words 7 and 8 of the record.
  EXPECT_EQ(seen.directory[0].baseMass, 6u);
  EXPECT_EQ(seen.directory[0].baseAbundance, 300u);
  // The record library opens it as a scan of five peaks.
  MSDAT_HANDLE h = nullptr;
  ASSERT_EQ(msdat_Init(r.data(), 48, 1, &h), 0);
  long total = 0;
  EXPECT_EQ(msdat_GetScanInfo(h, 3, &total), 0);
  EXPECT_EQ(total, 400);
  msdat_Finish(h);
}

TEST_F(DataFiles, AbundancesArePackedAndTheLargestPackedIsTheBasePeak) {
  // The top two bits are a scale and the low 14 bits a value, each scale step dividing by 8 and
  // dropping the remainder. 20000 / 8 = 2500 at scale 1, 131072 / 64 = 2048 at scale 2. 8388096 /
  // 512 = 16383 at scale 3 fills all 16 bits, so it is the largest value that fits, and a negative
  // value packs to 0.
  struct Pack {
    int32_t value;
    uint16_t packed;
  };
  const Pack packs[] = {{-5, 0},      {0, 0},           {1, 1},
                        {16383, 16383}, {16384, 0x4000 + 2048}, {20000, 0x4000 + 2500},
                        {131071, 0x4000 + 16383}, {131072, 0x8000 + 2048},
                        {8388095, 0xC000 + 16382}, {8388096, 0xFFFF}};
  for (const Pack& p : packs) EXPECT_EQ(BuiltAbundancePack(p.value), p.packed) << p.value;

  const std::string path = made("PACK.D");
  ASSERT_EQ(run("MSOPEN \"" + path + "\" AS 2"), 0) << lastMessage();
  // The third argument packs to 0xFFFF and the fifth to 0xFFFE, so the base peak is mass 6. The
  // two values differ by only 1 before packing, which puts them on either side of a step. 0.4
  // packs to 0.
  ASSERT_EQ(run("MSBUILD 2, 20000, 16383, 8388096, 0.4, 8388095"), 0) << lastMessage();
  // Empty arguments count as 0 but keep their places, so 7 is the third abundance and belongs to
  // mass 6.
  ASSERT_EQ(run("MSBUILD #2,,, 7"), 0) << lastMessage();
  // With no abundances at all a record is still written, which makes this the third one in the
  // file.
  ASSERT_EQ(run("MSBUILD #2"), 0) << lastMessage();
  ASSERT_EQ(run("MSCLOSE 2"), 0) << lastMessage();
  const KelfileContents seen = readBack(path);
  ASSERT_EQ(seen.records.size(), 3u);
  const std::vector<uint8_t>& r = seen.records[0];
  // Pairs run from argument 5 down to argument 1.
  const uint32_t packed[5] = {0xC000 + 16382, 0, 0xFFFF, 16383, 0x4000 + 2500};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(word(r, 10 + 2 * i), packed[i]) << "pair " << i;
  EXPECT_EQ(word(r, 7), 6u);
  EXPECT_EQ(word(r, 8), 0xFFFFu);
  // The total adds the abundances as given, not their packed forms: 16812574, which is 256 in the
  // high word and 35358 in the low word.
  EXPECT_EQ(word(r, 22) << 16 | word(r, 23), 20000u + 16383u + 8388096u + 8388095u);
  EXPECT_EQ(word(seen.records[1], 7), 6u);
  EXPECT_EQ(word(seen.records[1], 8), 7u);
  EXPECT_EQ(word(seen.records[2], 7), 2u) << "no abundance: the starting base peak stays";
  EXPECT_EQ(word(seen.records[2], 8), 0u);
}

// An abundance outside 0 to 8388096 ends the command with "Parameter range." before anything is
// written; syntax errors likewise.
TEST_F(DataFiles, BuildRefusesWhatItCannotWrite) {
  const std::string path = made("BAD.D");
  ASSERT_EQ(run("MSOPEN \"" + path + "\" AS #1"), 0) << lastMessage();
  // 8388097 is one above the largest abundance that packs, and -1 is refused although the packing
  // function itself would turn it into 0. Six abundances are one more than a record holds. In
  // these cases run() returns the expected number itself.
  struct Case {
    const char* line;
    int status;
    const char* message;  // null: not checked
  };
  const Case cases[] = {
      {"MSBUILD #1, 5, 8388097", 8031, "Parameter range."},
      {"MSBUILD #1, -1", 8031, "Parameter range."},
      {"MSBUILD #1, 5, 6, 7, 8, 9, 10", CP_ST_SYNTAX, nullptr},
      {"MSBUILD #1 5", CP_ST_SYNTAX, nullptr},
      {"MSBUILD #1, nosuchvar", CP_ST_VAR_UNKNOWN, nullptr},
      {"MSBUILD #11, 5", 5023, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.line), c.status) << c.line << ": " << lastMessage();
    if (c.message != nullptr) {
      EXPECT_EQ(lastMessage(), c.message) << c.line;
    }
  }
  // Channel 3 is a valid number that is not open, hence 6048, while 11 in the table above lies
  // outside 1 to 10 and gives 5023. The number is compared through shownNumber, and the returned
  // status only has to be nonzero.
  EXPECT_NE(run("MSBUILD #3, 5"), 0);
  EXPECT_EQ(shownNumber, 6048);
  ASSERT_EQ(run("MSCLOSE #1"), 0);
  // Closing a session without records still leaves a file that reads back without error, so an
  // empty list shows that none of the refused lines wrote anything.
  EXPECT_TRUE(readBack(path).records.empty()) << "a refused record was written";
}

// ---- Channels -----------------------------------------------------------------------------------

TEST_F(DataFiles, OpenRefusesChannelsAndPathsInUse) {
  const std::string path = made("SAME.D");
  const std::string other = made("OTHER.D");
  ASSERT_EQ(run("MSOPEN \"" + path + "\" AS #1"), 0) << lastMessage();
  // The path is checked against all open channels, so a free channel number does not help. The
  // refused open must not leave channel 2 in the table.
  EXPECT_NE(run("MSOPEN \"" + path + "\" AS #2"), 0);
  EXPECT_EQ(shownNumber, 8080);
  EXPECT_EQ(lastMessage(), path + " is already assigned to file number 1.");
  EXPECT_FALSE(DataChannelGet(2, nullptr));
  // Here the path is free and the channel is taken, which has its own number, 6047.
  EXPECT_NE(run("MSOPEN \"" + other + "\" AS #1"), 0);
  EXPECT_EQ(shownNumber, 6047);
  // 11 and 0 are the values just outside the valid channels 1 to 10.
  EXPECT_NE(run("MSOPEN \"" + other + "\" AS #11"), 0);
  EXPECT_EQ(shownNumber, 5023);
  EXPECT_NE(run("MSOPEN \"" + other + "\" AS #0"), 0);
  EXPECT_EQ(shownNumber, 5023);
  // The path's case does not make it another file.
  ASSERT_EQ(cp_SetString("p$", "c:\\orlatek\\data\\same.d"), 0);
  // A string variable may stand where the quoted path does.
  EXPECT_NE(run("MSOPEN p$ AS 4"), 0);
  EXPECT_EQ(shownNumber, 8080);

  // 6040 answers a path whose folder is not found as given: a bare OTHER.D is refused although
  // that folder exists in the data directory. 8030 answers a line that does not follow the syntax,
  // including FOR INPUT and a missing AS.
  struct Case {
    std::string line;
    int number;
  };
  const Case cases[] = {
      {"MSOPEN \"C:\\ORLATEK\\DATA\\NONE.D\" AS #3", 6040},
      {"MSOPEN \"OTHER.D\" AS #3", 6040},
      {"MSOPEN \"" + other + "\" FOR INPUT AS #3", 8030},
      {"MSOPEN \"" + other + "\" #3", 8030},
      {"MSOPEN \"" + other + "\" FOR #3", 8030},
  };
  for (const Case& c : cases) {
    EXPECT_NE(run(c.line), 0) << c.line;
    EXPECT_EQ(shownNumber, c.number) << c.line << ": " << lastMessage();
  }
  EXPECT_EQ(lastMessage(), "Command syntax error.");
  // Keywords are matched by their beginning, case ignored.
  EXPECT_EQ(run("MSOPEN \"" + other + "\" for outputs ass 3"), 0) << lastMessage();
  // Channels 1 and 3 are open. None of the refused lines above left an entry behind.
  EXPECT_EQ(DataChannelCount(), 2);
  DataChannel c{};
  ASSERT_TRUE(DataChannelGet(3, &c));
  EXPECT_STREQ(c.path, other.c_str());
  // The element is packed: its fields are read as values, never bound to references.
  EXPECT_EQ(int16_t{c.stateWord}, 0);
  EXPECT_EQ(int32_t{c.stateLong}, 0);
}

TEST_F(DataFiles, CloseListsAllOrTheNamedChannels) {
  for (int n = 1; n <= 3; ++n) {
    const std::string path = made(joined("C", n, ".D").c_str());
    ASSERT_EQ(run(joined("MSOPEN \"" + path + "\" AS #", n, "")), 0) << lastMessage();
  }
  EXPECT_EQ(kelfile_TestOpenSessions(), 3);
  // The # is optional for each channel in the list.
  ASSERT_EQ(run("MSCLOSE #1, 2"), 0) << lastMessage();
  EXPECT_EQ(DataChannelCount(), 1);
  // The list is worked through in order, so the first #3 is closed before the second one fails,
  // and it stays closed.
  EXPECT_NE(run("MSCLOSE #3, #3"), 0) << "the second #3 is closed already";
  EXPECT_EQ(shownNumber, 6048);
  EXPECT_EQ(DataChannelCount(), 0);
  EXPECT_NE(run("MSCLOSE #3"), 0);
  EXPECT_EQ(shownNumber, 6048);
  EXPECT_NE(run("MSCLOSE #11"), 0);
  EXPECT_EQ(shownNumber, 5023);

  // The numbers leave a gap and include the last channel, 10, so a close of all channels has to go
  // through the whole table.
  for (int n : {2, 10}) {
    const std::string path = made(joined("A", n, ".D").c_str());
    ASSERT_EQ(run(joined("MSOPEN \"" + path + "\" AS #", n, "")), 0) << lastMessage();
  }
  // No tune data is written here. The flag is set by hand to show that closing everything, channel
  // 10 included, clears it.
  ASSERT_EQ(cp_SetScalar("_TUNEDATA", 1.0), 0);
  ASSERT_EQ(run("MSCLOSE"), 0) << lastMessage();
  EXPECT_EQ(DataChannelCount(), 0);
  EXPECT_EQ(kelfile_TestOpenSessions(), 0);
  EXPECT_EQ(scalarVar("_TUNEDATA"), 0.0);
}

// A close whose file is still busy waits and puts it into place again, with the interface up;
// without it the busy status is the answer.
TEST_F(DataFiles, CloseRetriesABusyFile) {
  const std::string path = made("BUSY.D");
  ASSERT_EQ(run("MSOPEN \"" + path + "\" AS #1"), 0) << lastMessage();
  ASSERT_EQ(run("MSBUILD #1, 1, 2, 3, 4, 5"), 0) << lastMessage();
  // The next finish is made to report busy once. MSCLOSE can then succeed only by trying again,
  // and the missing temporary file shows that the second try completed.
  kelfile_TestFinishBusy(1);
  ASSERT_EQ(run("MSCLOSE #1"), 0) << lastMessage();
  EXPECT_EQ(readBack(path).records.size(), 1u);
  EXPECT_EQ(GetFileAttributesA((path + "\\DATA.MS.TMP").c_str()), INVALID_FILE_ATTRIBUTES);

  ASSERT_EQ(run("MSOPEN \"" + path + "\" AS #1"), 0) << lastMessage();
  ASSERT_EQ(run("MSBUILD #1, 9"), 0) << lastMessage();
  // The handle is put back straight after the command, before any check, so that later steps and
  // tests have their interface again.
  const int io = IoHandle;
  IoHandle = 0;  // the interface is not usable: no retry
  kelfile_TestFinishBusy(1);
  EXPECT_NE(run("MSCLOSE #1"), 0);
  IoHandle = io;
  EXPECT_EQ(shownNumber, KELFILE_ERR_BUSY);
  EXPECT_EQ(DataChannelCount(), 0) << "the finished session leaves the table";
  // The record of the first session is gone too: opening an existing file for output starts it
  // anew.
  EXPECT_TRUE(readBack(path).records.empty()) << "the new file is not in place yet";
  // This does by hand the step the busy close could not complete, and the single new record then
  // appears.
  ASSERT_EQ(kelfile_RemoveAndRename(path.c_str()), 0);
  EXPECT_EQ(readBack(path).records.size(), 1u);
}

// ---- Writing scans, channel 10 ------------------------------------------------------------------

TEST_F(DataFiles, WriteTakesTheCurrentScanAndChannelTenFlagsTuneData) {
  const std::string path = made("TUNE.D");
  // With this variable set, the directory numbers the scans 1, 2 and so on, as checked further
  // down.
  ASSERT_EQ(cp_SetScalar("SCANNUMON", 1.0), 0);
  ASSERT_EQ(run("MSOPEN \"" + path + "\" FOR OUTPUT AS #10"), 0) << lastMessage();
  EXPECT_EQ(textVar("_DATAPATH$"), kDataDir);
  // Opening channel 10 stores the file's folder and name in these two variables.
  EXPECT_EQ(textVar("_DATAFILE$"), "TUNE.D");
  EXPECT_NE(run("MSWRITE #9"), 0);
  EXPECT_EQ(shownNumber, 6048);
  // Marks the buffer as holding no scan, so MSWRITE has to refuse. The refused write must also
  // leave _TUNEDATA at 0.
  ScanDataValid = 0;
  EXPECT_EQ(run("MSWRITE #10"), 8043);
  EXPECT_EQ(lastMessage(), "No scan data available.");
  EXPECT_EQ(scalarVar("_TUNEDATA"), 0.0);

  // The scan below needs the calibrant flowing, because its base peak is expected near mass 69.
  ASSERT_NO_FATAL_FAILURE(calibrantOpen());
  ASSERT_EQ(run("SCAN 50, 300, 2, 0"), 0) << lastMessage();
  ASSERT_EQ(ScanDataValid, 1);
  std::vector<uint8_t> scan;
  {
    // The inner block limits the lock to the copying, so the buffer is unlocked again before
    // MSWRITE needs it.
    const BlockLock buffer(DataBufferHandle);
    ASSERT_NE(buffer.at(), nullptr);
    MSDAT_HANDLE h = nullptr;
    ASSERT_EQ(msdat_Init(buffer.at(), static_cast<long>(GlobalSize(DataBufferHandle)), 1, &h), 0);
    long bytes = 0;
    // The memory block may be larger than the scan in it, so the record library is asked for the
    // true length, and only that many bytes are compared with the file.
    ASSERT_EQ(msdat_GetRecordInfo(h, 0, &bytes), 0);
    msdat_Finish(h);
    const auto* at = static_cast<const uint8_t*>(buffer.at());
    scan.assign(at, at + bytes);
  }
  ASSERT_EQ(run("MSWRITE #10"), 0) << lastMessage();
  EXPECT_EQ(lastMessage(), "MSWRITE: Done.");
  // Writing sets the flag. After the open and the refused write it was still 0.
  EXPECT_EQ(scalarVar("_TUNEDATA"), 1.0);
  ASSERT_EQ(run("MSBUILD 10, 5"), 0) << lastMessage();
  // The snapshot makes both records readable while the channel stays open.
  ASSERT_EQ(run("MSSNAP 10"), 0) << lastMessage();
  EXPECT_EQ(lastMessage(), "MSSNAP: Done.");

  KelfileContents seen = readBack(path);
  ASSERT_EQ(seen.records.size(), 2u);
  EXPECT_EQ(seen.records[0], scan) << "the scan is written as acquired";
  ASSERT_EQ(seen.directory.size(), 2u);
  EXPECT_EQ(seen.directory[0].scan, 1) << "SCANNUMON numbers the scans";
  EXPECT_EQ(seen.directory[1].scan, 2);
  EXPECT_EQ(seen.directory[0].offset, 0);
  // Offsets are in bytes from the start of the data, so the second record begins where the first
  // one ends.
  EXPECT_EQ(seen.directory[1].offset, static_cast<long>(scan.size()));
  EXPECT_EQ(seen.directory[0].baseMass, word(scan, 7));
  EXPECT_EQ(seen.directory[0].baseAbundance, word(scan, 8));
  MSDAT_HANDLE h = nullptr;
  ASSERT_EQ(msdat_Init(scan.data(), static_cast<long>(scan.size()), 1, &h), 0);
  long baseMass = 0;
  ASSERT_EQ(msdat_GetScanInfo(h, 1, &baseMass), 0);
  msdat_Finish(h);
  // The library gives masses in hundredths, so a value from 6870 to 6930 passes.
  EXPECT_NEAR(baseMass / 100.0, 69.0, 0.3) << "the calibrant's base peak";

  ASSERT_EQ(run("MSCLOSE #10"), 0) << lastMessage();
  EXPECT_EQ(scalarVar("_TUNEDATA"), 0.0);
  EXPECT_EQ(readBack(path).records.size(), 2u);
}

// ---- Creating data files ------------------------------------------------------------------------

TEST_F(DataFiles, CreateMakesTheFolderAndAsksBeforeTakingAnExistingOne) {
  // A name without folder or extension goes into the data directory and gets .D added. Nothing has
  // to be asked for a new file, and _BUTTON is 1 just as after OK.
  ASSERT_EQ(run("MSCREATE \"NEW\", p$"), 0) << lastMessage();
  EXPECT_TRUE(isFolder(std::string(kDataDir) + "NEW.D"));
  EXPECT_EQ(scalarVar("_BUTTON"), 1.0);
  EXPECT_EQ(textVar("p$"), std::string(kDataDir) + "NEW.D");
  ASSERT_EQ(run("MSCREATE \"C:\\ORLATEK\\DATA\\RUN.X\""), 0) << lastMessage();
  EXPECT_TRUE(isFolder(std::string(kDataDir) + "RUN.X")) << "a name with an extension keeps it";

  // The parent folder does not exist and is not created for the caller. The command then fails
  // before q$ is set.
  EXPECT_NE(run("MSCREATE \"C:\\ORLATEK\\NOPARENT\\X\", q$"), 0);
  EXPECT_EQ(shownNumber, 6063);
  EXPECT_EQ(textVar("q$"), "(unset)");

  // Cancel comes first, while p$ still holds the path from the first line of the test, so its
  // empty value shows that Cancel clears it. Both answers end the command with status 0.
  for (const int answer : {IDCANCEL, IDOK}) {
    uidriver::Driver driver(kDriverLimit);
    std::string question;
    // The text is read before the answer is given, because answering closes the box. The driver is
    // started before the command, since run() does not return while the box is open.
    driver.readText("Tune", 0xFFFF, &question);
    driver.answerMessageBox("Tune", answer);
    driver.start();
    EXPECT_EQ(run("MSCREATE \"NEW\", p$"), 0) << lastMessage();
    // The driver has to finish before the question it fills in is compared.
    ASSERT_TRUE(driver.finish(kDriverLimit)) << driver.log();
    EXPECT_EQ(question, "Datafile exists! OVERWRITE?");
    EXPECT_EQ(scalarVar("_BUTTON"), answer == IDOK ? 1.0 : 0.0);
    EXPECT_EQ(textVar("p$"), answer == IDOK ? std::string(kDataDir) + "NEW.D" : "");
  }
}

// ---- Going offline ------------------------------------------------------------------------------

TEST_F(DataFiles, GoingOfflineFinishesEveryChannel) {
  const std::string one = made("OFF1.D");
  const std::string ten = made("OFF10.D");
  ASSERT_EQ(run("MSOPEN \"" + one + "\" AS #1"), 0) << lastMessage();
  ASSERT_EQ(run("MSOPEN \"" + ten + "\" AS #10"), 0) << lastMessage();
  ASSERT_EQ(run("MSBUILD #1, 3"), 0) << lastMessage();
  ASSERT_EQ(run("MSBUILD #10, 4"), 0) << lastMessage();
  ASSERT_EQ(cp_SetScalar("_TUNEDATA", 1.0), 0);
  // No MSCLOSE is run: the cleanup alone must finish the ordinary channel and channel 10, clear
  // the tune flag and leave both files readable with their records.
  ErrorClose(InstrumentCleanup());
  EXPECT_EQ(DataChannelCount(), 0);
  EXPECT_EQ(kelfile_TestOpenSessions(), 0);
  EXPECT_EQ(scalarVar("_TUNEDATA"), 0.0);
  EXPECT_EQ(readBack(one).records.size(), 1u);
  EXPECT_EQ(readBack(ten).records.size(), 1u);
}

}  // namespace
