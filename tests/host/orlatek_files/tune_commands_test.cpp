// GETCONFIG, SAVECONFIG and FRESHTUNE run as command lines against the controller: a changed
// parameter round-trips through a file, GETCONFIG's modes (what is applied, said, downloaded and
// switched off), the names refused and what they leave, and the two resets.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/orlatek/command_ids.h"
#include "host/orlatek/file_names.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/zarn/zarn.h"
#include "tests/host/orlatek_files/files_world.h"
#include "tests/host/orlatek_iface/iface_checks.h"

namespace {

bool contains(const std::vector<int>& ids, int id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::string tunePath(const char* name) { return std::string(kTuneDir) + name; }

using TuneCommands = FilesTest;

TEST_F(TuneCommands, SaveThenGetRoundTripsAChangedParameter) {
  const double saved = LiveTune.paramValues[kCarriedParam] + 100.0;
  LiveTune.paramValues[kCarriedParam] = saved;
  ASSERT_EQ(run("SAVECONFIG mytune"), 0);
  EXPECT_EQ(lastMessage(), "Tune parameters stored in file C:\\ORLATEK\\TUNE\\MYTUNE.U.");
  EXPECT_EQ(TuneFilePath, tunePath("MYTUNE.U"));
  EXPECT_EQ(textVar("tunefilename$"), "MYTUNE.U");
  EXPECT_EQ(textVar("tunefilepath$"), kTuneDir);
  EXPECT_EQ(winFileText(tunePath("MYTUNE.U")), tuneImage(LiveTune))
      << "the live record, byte for byte";

  LiveTune.paramValues[kCarriedParam] = saved - 300.0;
  FullDownloadPending = 0;
  ASSERT_EQ(run("GETCONFIG MYTUNE.U, 1"), 0);
  EXPECT_EQ(LiveTune.paramValues[kCarriedParam], saved);
  EXPECT_EQ(lastMessage(), "Tune parameters read from file C:\\ORLATEK\\TUNE\\MYTUNE.U.");
  EXPECT_EQ(FullDownloadPending, 1) << "the next download sends everything";
}

// Mode 0 applies, switches the MS off and sends the valves and blocks (which clears the full
// download mark); 1 only applies; 2 only reads and checks, silently.
TEST_F(TuneCommands, GetConfigModes) {
  struct Case {
    const char* line;
    bool applied;
    bool switchedOff;
    int pendingAfter;
  };
  const Case cases[] = {
      {"GETCONFIG CHECKED, 0", true, true, 0},
      {"GETCONFIG CHECKED", true, true, 0},
      {"GETCONFIG CHECKED, 1", true, false, 1},
      {"GETCONFIG CHECKED, 0.6", true, false, 1},  // rounded to 1
      {"GETCONFIG CHECKED, 2", false, false, 0},
  };
  const double inFile = LiveTune.paramValues[kCarriedParam] + 10.0;
  tuneFileMake("CHECKED.U", [&](TuneRecord& r) { r.paramValues[kCarriedParam] = inFile; });
  for (const Case& c : cases) {
    const double live = inFile - 20.0;
    LiveTune.paramValues[kCarriedParam] = live;
    FullDownloadPending = 0;
    cp_PutMsg(CP_MSG_INFO, "before");
    const long from = requestLogSize();
    EXPECT_EQ(run(c.line), 0) << c.line;
    const std::vector<int> ids = requestIdsSince(from);
    EXPECT_EQ(LiveTune.paramValues[kCarriedParam], c.applied ? inFile : live) << c.line;
    EXPECT_EQ(lastMessage(),
              c.applied ? "Tune parameters read from file C:\\ORLATEK\\TUNE\\CHECKED.U." : "before")
        << c.line;
    EXPECT_EQ(contains(ids, ReqMsOffStep), c.switchedOff) << c.line;
    EXPECT_EQ(contains(ids, ReqMsSwitch), c.switchedOff) << c.line;
    EXPECT_EQ(contains(ids, ReqDynamicRampBlock), c.switchedOff) << c.line;
    EXPECT_EQ(FullDownloadPending, c.pendingAfter) << c.line;
    EXPECT_EQ(TuneFilePath, tunePath("CHECKED.U")) << c.line;
  }
}

// Names that are refused: the status, its text in the message line, and the current tune file
// as it was (except where the file was chosen before the refusal).
TEST_F(TuneCommands, RefusedNames) {
  tuneFileMake("GOOD.U", [](TuneRecord&) {});
  tuneFileMake("OTHERTYPE.U", [](TuneRecord& r) { r.modelCode = r.modelCode == 4 ? 3 : 4; });
  struct Case {
    const char* line;
    int status;  // a plain status, or 0 for an error object (its text is checked)
    const char* message;
    const char* pathAfter;  // null: the path before
  };
  const Case cases[] = {
      {"GETCONFIG C:\\OTHER\\GOOD", 0, "only C:\\ORLATEK\\TUNE\\ directory is acceptable.",
       nullptr},
      {"SAVECONFIG C:\\ORLATEK\\GOOD.U", 0, "only C:\\ORLATEK\\TUNE\\ directory is acceptable.",
       nullptr},
      {"GETCONFIG \"GO*D\"", 8041, "* and ? are not allowed.", nullptr},
      {"SAVECONFIG \"G?OD.U\"", 8041, "* and ? are not allowed.", nullptr},
      {"GETCONFIG NOSUCH", 0, "Problem accessing the file C:\\ORLATEK\\TUNE\\NOSUCH.U.", nullptr},
      {"GETCONFIG GOOD, 3", 8031, "Parameter range.", "GOOD.U"},
      {"GETCONFIG GOOD, -1", 8031, "Parameter range.", "GOOD.U"},
      {"GETCONFIG OTHERTYPE, 1", 0,
       "C:\\ORLATEK\\TUNE\\OTHERTYPE.U is not a tune file for this instrument.", "OTHERTYPE.U"},
  };
  const double live = LiveTune.paramValues[kCarriedParam];
  for (const Case& c : cases) {
    TuneFilePath = tunePath("BEFORE.U");
    const int status = run(c.line);
    if (c.status != 0) {
      EXPECT_EQ(status, c.status) << c.line;
    } else {
      EXPECT_NE(status, 0) << c.line;
    }
    EXPECT_EQ(lastMessage(), c.message) << c.line;
    EXPECT_EQ(TuneFilePath, c.pathAfter != nullptr ? tunePath(c.pathAfter) : tunePath("BEFORE.U"))
        << c.line;
    EXPECT_EQ(LiveTune.paramValues[kCarriedParam], live) << c.line;
  }
  EXPECT_FALSE(fileExists("C:\\ORLATEK\\GOOD.U"));
}

TEST_F(TuneCommands, FreshTuneKeepsWhatTheQuickResetKeeps) {
  struct Case {
    const char* line;
    bool keepsPolarity;
  };
  const Case cases[] = {{"FRESHTUNE", true}, {"FRESHTUNE 0", true}, {"FRESHTUNE 1", false}};
  const double defaultValue = LiveTune.paramValues[kCarriedParam];
  const double defaultDcPolarity = LiveTune.paramValues[8];
  for (const Case& c : cases) {
    LiveTune.paramValues[kCarriedParam] = defaultValue + 50.0;
    LiveTune.paramValues[8] = 1.0 - defaultDcPolarity;
    cp_PutMsg(CP_MSG_INFO, "before");
    ASSERT_EQ(run(c.line), 0) << c.line;
    EXPECT_EQ(LiveTune.paramValues[kCarriedParam], defaultValue) << c.line;
    EXPECT_EQ(LiveTune.paramValues[8],
              c.keepsPolarity ? 1.0 - defaultDcPolarity : defaultDcPolarity)
        << c.line;
    EXPECT_EQ(lastMessage(), "Tuning Parameters Initialized") << c.line;
  }
}

}  // namespace
