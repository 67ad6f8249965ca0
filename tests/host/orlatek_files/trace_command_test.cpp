// TRACE as a command line: the time line that opens a trace, the lines commands add, switching
// off whatever the arguments, appending after two empty lines, and the refusals that keep the
// previous trace file.
#include <windows.h>

#include <regex>
#include <string>

#include "host/orlatek/file_names.h"
#include "host/orlatek/trace_file.h"
#include "platform/host/zarn/zarn.h"
#include "tests/host/orlatek_files/files_world.h"

namespace {

// A time line as ctime writes it, without its newline, and the two line ends after it.
const char* const kStamp =
    "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} "
    "[0-9]{4}\r\n\r\n";

bool matches(const std::string& text, const std::string& pattern) {
  return std::regex_match(text, std::regex(pattern));
}

using TraceCommand = FilesTest;

TEST_F(TraceCommand, OnWritesTheTimeAndCommandsAddTheirLines) {
  const std::string path = std::string(kTuneDir) + "RUN.TRC";
  winFileWrite(path, "an old trace\r\n");
  ASSERT_EQ(run("TRACE run"), 0);
  EXPECT_EQ(TraceOn, 1);
  EXPECT_EQ(TraceFilePath, path);
  EXPECT_EQ(lastMessage(), "Trace on: C:\\ORLATEK\\TUNE\\RUN.TRC.");
  EXPECT_EQ(textVar("tunetracename$"), "RUN.TRC");
  EXPECT_EQ(textVar("tunetracepath$"), kTuneDir);
  EXPECT_TRUE(matches(winFileText(path), kStamp)) << "the old trace is replaced:\n" << winFileText(path);

  ASSERT_EQ(run("SAVECONFIG traced"), 0);
  EXPECT_TRUE(
      matches(winFileText(path),
              std::string(kStamp) +
                  "Tune parameters stored in file C:\\\\ORLATEK\\\\TUNE\\\\TRACED\\.U\\.\r\n"))
      << winFileText(path);

  // On: any TRACE switches it off, whatever it names, and reads no argument.
  ASSERT_EQ(run("TRACE \"*.TRC\", 7"), 0);
  EXPECT_EQ(TraceOn, 0);
  EXPECT_EQ(lastMessage(), "Trace off: C:\\ORLATEK\\TUNE\\RUN.TRC.");
  const std::string afterOff = winFileText(path);
  ASSERT_EQ(run("GETCONFIG traced, 1"), 0);
  EXPECT_EQ(winFileText(path), afterOff) << "nothing is traced while tracing is off";
}

TEST_F(TraceCommand, AppendAddsTwoEmptyLinesBeforeTheNextEntries) {
  const std::string path = std::string(kTuneDir) + "RUN.TRC";
  winFileWrite(path, "first run\r\n");
  ASSERT_EQ(run("TRACE RUN, 1"), 0);
  EXPECT_TRUE(matches(winFileText(path), std::string("first run\r\n\r\n\r\n") + kStamp))
      << winFileText(path);
  ASSERT_EQ(run("TRACE"), 0);  // off
  ASSERT_EQ(run("TRACE RUN.TRC, 1"), 0);
  EXPECT_TRUE(
      matches(winFileText(path), std::string("first run\r\n\r\n\r\n") + kStamp + "\r\n\r\n" + kStamp))
      << winFileText(path);
  ASSERT_EQ(run("TRACE"), 0);
  // Without append the file starts again.
  ASSERT_EQ(run("TRACE RUN, 0"), 0);
  EXPECT_TRUE(matches(winFileText(path), kStamp)) << winFileText(path);
}

// A trace file may lie in any directory; later names without one go there.
TEST_F(TraceCommand, TheTraceDirectoryFollowsTheTraceFile) {
  CreateDirectoryA("C:\\ORLATEK\\TRACES", nullptr);
  DeleteFileA("C:\\ORLATEK\\TRACES\\SECOND.TRC");
  ASSERT_EQ(run("TRACE c:\\orlatek\\traces\\first"), 0);
  EXPECT_EQ(TraceFilePath, "C:\\ORLATEK\\TRACES\\FIRST.TRC");
  EXPECT_EQ(textVar("tunetracepath$"), "C:\\ORLATEK\\TRACES\\");
  ASSERT_EQ(run("TRACE"), 0);
  ASSERT_EQ(run("TRACE second"), 0);
  EXPECT_EQ(TraceFilePath, "C:\\ORLATEK\\TRACES\\SECOND.TRC");
  EXPECT_TRUE(matches(winFileText("C:\\ORLATEK\\TRACES\\SECOND.TRC"), kStamp));
}

TEST_F(TraceCommand, RefusalsKeepThePreviousTraceFile) {
  struct Case {
    const char* line;
    int status;  // a plain status, or 0 for an error object (its text is checked)
    const char* message;
  };
  const Case cases[] = {
      {"TRACE \"*.TRC\"", 8041, "* and ? are not allowed."},
      {"TRACE \"RUN?\", 1", 8041, "* and ? are not allowed."},
      {"TRACE RUN, 2", 8031, "Parameter range."},
      {"TRACE RUN, 0.5", 8031, "Parameter range."},
      {"TRACE C:\\NOSUCH\\RUN", 0, "Error writing to file C:\\NOSUCH\\RUN.TRC"},
  };
  const std::string kept = std::string(kTuneDir) + "KEPT.TRC";
  for (const Case& c : cases) {
    TraceFilePath = kept;
    const int status = run(c.line);
    if (c.status != 0) {
      EXPECT_EQ(status, c.status) << c.line;
    } else {
      EXPECT_NE(status, 0) << c.line;
    }
    EXPECT_EQ(lastMessage(), c.message) << c.line;
    EXPECT_EQ(TraceFilePath, kept) << c.line;
    EXPECT_EQ(TraceOn, 0) << c.line;
    EXPECT_EQ(textVar("tunetracename$"), "(unset)") << c.line;
  }
  EXPECT_FALSE(fileExists(std::string(kTuneDir) + "RUN.TRC"));
}

}  // namespace
