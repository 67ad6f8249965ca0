// File names and open checks, and the trace file, under Wine: names completed into the tune
// directory, refused wildcards and directories, the open modes, and trace lines cut, refused and
// switching tracing off.
#include <windows.h>

#include <string>

#include "host/orlatek/file_names.h"
#include "host/orlatek/trace_file.h"
#include "platform/host/zarn/core/zarn_core.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/support/win_files.h"

namespace {

// The number and text of an error status, which is then closed.
std::string takeError(int status, int* number) {
  char text[ERR_TEXT_SIZE] = "";
  *number = 0;
  // A plain number such as 8041 ends here with number 0 and a fixed text, so a comparison with an
  // expected message fails visibly.
  if (!err_IsErrorObject(status)) return "(not an error object)";
  err_GetError(status, number, text, sizeof text);
  err_CloseError(status);
  return text;
}

class FileNames : public ::testing::Test {
 protected:
  // The parent folder is created before its subfolders because CreateDirectoryA makes only the
  // last part of a path; folders that already exist are fine. _TUNEPATH$ must be set before
  // FileNamesActivate, which takes the tune directory from it. The error count is read last, so
  // only errors left by the test itself are counted.
  void SetUp() override {
    cpv_hInst = GetModuleHandleA(nullptr);
    CreateDirectoryA("C:\\ORLATEK", nullptr);
    CreateDirectoryA("C:\\ORLATEK\\TUNE", nullptr);
    CreateDirectoryA("C:\\ORLATEK\\TRACES", nullptr);
    ASSERT_EQ(cp_SetString("_TUNEPATH$", "c:\\orlatek\\tune\\"), 0);
    ASSERT_EQ(FileNamesActivate(), 0);
    openBefore = err_OpenCount();
  }
  void TearDown() override { EXPECT_EQ(err_OpenCount(), openBefore) << "an error left open"; }
  int openBefore = 0;
};

TEST_F(FileNames, Activation) {
  // The variable was set in lower case, and the activated paths are in upper case.
  EXPECT_EQ(TuneDirectory, "C:\\ORLATEK\\TUNE\\");
  EXPECT_EQ(TuneFilePath, "C:\\ORLATEK\\TUNE\\ATUNE.U");
  EXPECT_EQ(TraceFilePath, "C:\\ORLATEK\\TUNE\\TUNE.TRC");
  ASSERT_EQ(TuneFileVarsSet(), 0);
  char text[300] = "";
  ASSERT_EQ(cp_GetString("tunefilename$", text, sizeof text), 0);
  EXPECT_STREQ(text, "ATUNE.U");
  // tunefilepath$ holds only the directory with its final backslash; the file name is in
  // tunefilename$.
  ASSERT_EQ(cp_GetString("tunefilepath$", text, sizeof text), 0);
  EXPECT_STREQ(text, "C:\\ORLATEK\\TUNE\\");
}

TEST_F(FileNames, PathSplit) {
  struct Case {
    const char* path;
    const char* directory;
    const char* file;
  };
  // The cut comes after the last backslash or, without one, after the drive's colon. The separator
  // stays with the directory, so directory + file gives the path again. A forward slash does not
  // separate: A/B.U is all file name.
  for (const Case& c : {Case{"C:\\A\\B.U", "C:\\A\\", "B.U"}, Case{"C:B.U", "C:", "B.U"},
                        Case{"B.U", "", "B.U"}, Case{"C:\\A\\", "C:\\A\\", ""},
                        Case{"", "", ""}, Case{"A/B.U", "", "A/B.U"}}) {
    // Filled beforehand so that the rows expecting an empty part show it was really cleared.
    std::string directory = "x";
    std::string file = "y";
    PathSplit(&directory, &file, c.path);
    EXPECT_EQ(directory, c.directory) << c.path;
    EXPECT_EQ(file, c.file) << c.path;
  }
}

TEST_F(FileNames, OpenCheck) {
  struct Case {
    const char* name;
    int kind, mode;
    int status;            // 0, the number of the error pushed, or 8041 (not pushed)
    const char* result;    // the full path, or the error's text
  };
  // Leftovers of an earlier run would change the results: NEWONE.U must be missing for its read to
  // fail, and FOLDER.U must exist as a folder.
  DeleteFileA("C:\\ORLATEK\\TUNE\\NEWONE.U");
  CreateDirectoryA("C:\\ORLATEK\\TUNE\\FOLDER.U", nullptr);
  // The order matters: the first row creates MYTUNE.U, which later rows read. Names are trimmed,
  // put in upper case and given the extension of their kind if they have none, so mytune becomes
  // MYTUNE.U while run.log keeps its own. Tune files must lie in the tune directory, but trace and
  // data files may lie elsewhere. Wildcards are checked before the directory: C:\OTHER\X?.U gives
  // 8041, not 8040.
  const Case cases[] = {
      {"mytune", kFileKindTune, kFileModeCreate, 0, "C:\\ORLATEK\\TUNE\\MYTUNE.U"},
      {"  MyTune  ", kFileKindTune, kFileModeRead, 0, "C:\\ORLATEK\\TUNE\\MYTUNE.U"},
      {"c:\\orlatek\\tune\\mytune.u", kFileKindTune, kFileModeRead, 0,
       "C:\\ORLATEK\\TUNE\\MYTUNE.U"},
      {"C:\\OTHER\\MYTUNE", kFileKindTune, kFileModeRead, 8040,
       "only C:\\ORLATEK\\TUNE\\ directory is acceptable."},
      {"C:\\ORLATEK\\MYTUNE.U", kFileKindTune, kFileModeCreate, 8040,
       "only C:\\ORLATEK\\TUNE\\ directory is acceptable."},
      {"MY*TUNE", kFileKindTune, kFileModeRead, 8041, nullptr},
      {"C:\\OTHER\\X?.U", kFileKindTune, kFileModeRead, 8041, nullptr},
      {"", kFileKindTune, kFileModeRead, 8266, "Error writing to file "},
      {"NEWONE", kFileKindTune, kFileModeRead, 8271,
       "Problem accessing the file C:\\ORLATEK\\TUNE\\NEWONE.U."},
      {"folder.u", kFileKindTune, kFileModeRead, 8271,
       "Problem accessing the file C:\\ORLATEK\\TUNE\\FOLDER.U."},  // a folder is no file
      {"run.log", kFileKindTrace, kFileModeCreate, 0, "C:\\ORLATEK\\TUNE\\RUN.LOG"},
      {"c:\\orlatek\\traces\\run", kFileKindTrace, kFileModeCreate, 0,
       "C:\\ORLATEK\\TRACES\\RUN.TRC"},
      {"c:\\orlatek\\traces\\sample", kFileKindData, kFileModeCreate, 0,
       "C:\\ORLATEK\\TRACES\\SAMPLE.D"},
      {"C:\\NOSUCH\\X", kFileKindData, kFileModeCreate, 8266,
       "Error writing to file C:\\NOSUCH\\X.D"},
  };
  for (const Case& c : cases) {
    // The marker shows that the path is written only when the check succeeds.
    std::string path = "unchanged";
    const int status = FileOpenCheck(c.name, c.kind, c.mode, &path);
    if (c.status == 0) {
      EXPECT_EQ(status, 0) << c.name;
      EXPECT_EQ(path, c.result) << c.name;
    } else if (c.status == 8041) {
      // This status is returned as a bare number, so there is no error object to read or close.
      EXPECT_EQ(status, 8041) << c.name;
      EXPECT_EQ(path, "unchanged") << c.name;
    } else {
      int number = 0;
      EXPECT_EQ(takeError(status, &number), c.result) << c.name;
      EXPECT_EQ(number, c.status) << c.name;
      EXPECT_EQ(path, "unchanged") << c.name;
    }
  }
}

TEST_F(FileNames, AppendModeAddsTwoEmptyLines) {
  const std::string path = "C:\\ORLATEK\\TUNE\\APPEND.TRC";
  winFileWrite(path, "first entry\r\n");
  std::string full;
  // The check itself changes the file: append mode adds two line ends to the existing entry as a
  // gap before the next one. A missing file is created without them.
  ASSERT_EQ(FileOpenCheck("append", kFileKindTrace, kFileModeAppend, &full), 0);
  EXPECT_EQ(full, path);
  EXPECT_EQ(winFileText(path), "first entry\r\n\r\n\r\n");
  DeleteFileA(path.c_str());
  ASSERT_EQ(FileOpenCheck("append", kFileKindTrace, kFileModeAppend, &full), 0);
  EXPECT_EQ(winFileText(path), "") << "a missing file is created empty";
  // Mode 1 truncates.
  winFileWrite(path, "old");
  ASSERT_EQ(FileOpenCheck("append", kFileKindTrace, kFileModeCreate, &full), 0);
  EXPECT_EQ(winFileText(path), "");
}

TEST_F(FileNames, TraceLines) {
  // A file of its own, created empty first because the trace writer does not create a missing one.
  // The fixture does not restore TraceOn, so each trace test sets it before relying on it.
  TraceFilePath = "C:\\ORLATEK\\TUNE\\LINES.TRC";
  winFileWrite(TraceFilePath, "");
  TraceOn = 0;
  EXPECT_EQ(TraceLineWrite("not written"), 0);
  EXPECT_EQ(winFileText(TraceFilePath), "");

  TraceOn = 1;
  const std::string exact(129, 'a');
  // Lines are cut to 130 characters before the line end is added. The text turns from b to c
  // exactly there, so a cut one character late would show a c, and the 129 characters of exact
  // must stay whole.
  const std::string longer = std::string(130, 'b') + std::string(70, 'c');
  ASSERT_EQ(TraceLineWrite(exact.c_str()), 0);
  ASSERT_EQ(TraceLineWrite(longer.c_str()), 0);
  ASSERT_EQ(TraceLineWriteQuiet("quiet"), 0);
  EXPECT_EQ(winFileText(TraceFilePath),
            exact + "\r\n" + std::string(130, 'b') + "\r\n" + "quiet\r\n");
  EXPECT_EQ(TraceOn, 1);
}

TEST_F(FileNames, ATraceFailureSwitchesTracingOff) {
  TraceFilePath = "C:\\ORLATEK\\TUNE\\GONE.TRC";
  // With the file gone, the first write has to fail, which is what switches tracing off.
  DeleteFileA(TraceFilePath.c_str());
  TraceOn = 1;
  int number = 0;
  EXPECT_EQ(takeError(TraceLineWrite("line"), &number),
            "Problem accessing the file C:\\ORLATEK\\TUNE\\GONE.TRC.");
  EXPECT_EQ(number, 8271);
  EXPECT_EQ(TraceOn, 0);
  // With tracing off the call returns 0 before touching the file, although the file is still
  // missing.
  EXPECT_EQ(TraceLineWrite("line"), 0) << "tracing stays off";
  EXPECT_EQ(winFileText(TraceFilePath), "(missing)") << "the trace file is never created here";

  // The quiet form closes the error itself.
  TraceOn = 1;
  // Returns the number itself and leaves no error object behind, which the count in TearDown
  // confirms.
  EXPECT_EQ(TraceLineWriteQuiet("line"), 8271);
  EXPECT_EQ(TraceOn, 0);

  // A file another program holds open without sharing.
  TraceFilePath = "C:\\ORLATEK\\TUNE\\HELD.TRC";
  // The file exists this time, so the failure comes from the handle opened below with share mode 0
  // and not from a missing file.
  winFileWrite(TraceFilePath, "");
  HANDLE held = CreateFileA(TraceFilePath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Needed again because the failure above switched tracing off; otherwise the call would return 0
  // without trying the held file.
  TraceOn = 1;
  EXPECT_EQ(TraceLineWriteQuiet("line"), 8271);
  EXPECT_EQ(TraceOn, 0);
  CloseHandle(held);
}

}  // namespace
