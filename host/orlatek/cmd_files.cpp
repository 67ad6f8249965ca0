// The tune-file, trace and file-dialog macro commands (see cmd_files.h).
#include "host/orlatek/cmd_files.h"

#include <windows.h>

#include <string>

#include "host/orlatek/app_state.h"
#include "host/orlatek/arg_fetch.h"
#include "host/orlatek/config_load.h"
#include "host/orlatek/error_report.h"
#include "host/orlatek/file_names.h"
#include "host/orlatek/file_select.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/ms_power.h"
#include "host/orlatek/time_string.h"
#include "host/orlatek/trace_file.h"
#include "host/orlatek/tune_file.h"
#include "host/orlatek/tune_state.h"
#include "host/orlatek/text_util.h"
#include "platform/host/zarn/core/zarn_core.h"
#include "platform/host/zarn/zarn.h"

namespace {

constexpr int kTextTuneRead = 2470;     // "Tune parameters read from file %s."
constexpr int kTextTuneStored = 2471;   // "Tune parameters stored in file %s."
constexpr int kTextInitialised = 2204;  // "Tuning Parameters Initialized"
constexpr int kTextTraceOn = 2496;      // "Trace on: %s."
constexpr int kTextTraceOff = 2497;     // "Trace off: %s."
constexpr int kTextCanceled = 2232;     // "This command was canceled."
constexpr int kButtonVariable = 2290;   // "_BUTTON"
constexpr int kWriteError = 8266;       // "Error writing to file %s"
constexpr int kNoWindow = 8501;         // "Can't create window."
constexpr size_t kArgumentKeep = 259;   // characters of a file-name argument

constexpr int kConfigApplyAndOff = 0;
constexpr int kConfigCheckOnly = 2;

// A text of the string table formatted with a path; the path may make it longer than the message
// buffer, so it is formatted here whole.
std::string pathMessage(int id, const std::string& path) {
  char text[kFilePathSize + 160] = "";
  cp_PrepMsgLen(text, sizeof text, id, path.c_str());
  return text;
}

// The MS switched off under the busy cursor and, when that worked, the valves and blocks of the
// download sent; neither failure is reported.
void msOffAfterRead() {
  cp_SetBusyCursor(cpv_WaitCursor);
  const int status = MsOff();
  if (status == 0) {
    ErrorClose(ValvesAndBlockDownload());
  } else {
    ErrorClose(status);
  }
  cp_SetBusyCursor(cpv_ArrowCursor);
}

// The time stamp that opens a trace: the local time and two line ends, at the file's end.
int traceStampWrite(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  bool written = false;
  if (file != INVALID_HANDLE_VALUE) {
    const std::string stamp = TimeStringGet() + "\r\n\r\n";
    DWORD count = 0;
    written = SetFilePointer(file, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER &&
              WriteFile(file, stamp.data(), static_cast<DWORD>(stamp.size()), &count, nullptr) &&
              count == stamp.size();
    written = CloseHandle(file) && written;
  }
  return written ? 0 : cp_PrepErrMsg(kWriteError, path.c_str());
}

// The trace file's name and directory into the macro variables that mirror them.
int traceVarsSet(const std::string& path) {
  std::string directory;
  std::string file;
  PathSplit(&directory, &file, path);
  const int status = cp_SetString("tunetracename$", file.c_str());
  return status != 0 ? status : cp_SetString("tunetracepath$", directory.c_str());
}

}  // namespace

int CmdGetConfig(double** args) {
  int status = TuneFileNameResolve(args, FrameWindow, 0);
  if (status == 1) return 0;
  if (status != 0) return StatusPass(status);
  int mode = 0;
  int missing = 0;
  status = ArgIntGet(args, 2, kConfigApplyAndOff, &mode, &missing, 1, 0.0, 2.0, 0, nullptr);
  if (status != 0) return StatusPass(status);
  ErrorClose(IonSourceQuery());
  status = TuneFileRead(mode != kConfigCheckOnly ? 1 : 0);
  if (status == 0 && mode != kConfigCheckOnly) {
    const std::string message = pathMessage(kTextTuneRead, TuneFilePath);
    cp_PutMsg(CP_MSG_INFO, message.c_str());
    FullDownloadPending = 1;
    if (mode == kConfigApplyAndOff) msOffAfterRead();
    status = TuneFileVarsSet();
    if (status == 0) status = TraceLineWrite(message.c_str());
  }
  return StatusPass(InstrumentErrorReport(status));
}

int CmdSaveConfig(double** args) {
  if (TuneFilePath.empty()) TuneFilePath = TuneDirectory + "ATUNE.U";
  int status = TuneFileNameResolve(args, FrameWindow, 1);
  if (status == 1) return 0;
  if (status != 0) return StatusPass(status);
  status = TuneFileWrite();
  if (status != 0) return StatusPass(cp_PrepErrMsg(status, TuneFilePath.c_str()));
  const std::string message = pathMessage(kTextTuneStored, TuneFilePath);
  cp_PutMsg(CP_MSG_INFO, message.c_str());
  status = TuneFileVarsSet();
  if (status == 0) status = TraceLineWrite(message.c_str());
  return StatusPass(status);
}

int CmdFreshTune(double** args) {
  double full = 0.0;
  int missing = 0;
  int status = ArgDoubleGet(args, 1, 0.0, &full, &missing, 0, 0.0, 0.0, 0, nullptr);
  if (status != 0) return StatusPass(status);
  status = TuneParamsInit(full > 0.0 ? 1 : 0);
  if (status != 0) return StatusPass(status);
  cp_PrepPutMsg(CP_MSG_INFO, ErrorTextBuffer, kTextInitialised);
  return 0;
}

int CmdTrace(double** args) {
  if (TraceFilePath.empty()) TraceFilePath = "TUNE.TRC";
  if (TraceOn != 0) {
    TraceOn = 0;
    cp_PutMsg(CP_MSG_INFO, pathMessage(kTextTraceOff, TraceFilePath).c_str());
    return 0;
  }
  int append = 0;
  int status = ArgOnOffGet(args, 2, 0, &append, 0, nullptr);
  if (status != 0) return StatusPass(status);
  const int mode = append != 0 ? kFileModeAppend : kFileModeCreate;
  const std::string kept = TraceFilePath;

  std::string directory;
  std::string file;
  bool dialog = args == nullptr || args[0] == nullptr;
  if (!dialog) {
    std::string given = cp_ArgText(args[0]);
    if (given.size() > kArgumentKeep) given.resize(kArgumentKeep);
    PathSplit(&directory, &file, BlanksTrim(given));
    if (directory.empty()) directory = TraceDirectory;
    dialog = file == "?";
  }
  if (dialog) {
    PathSplit(&directory, &file, TraceFilePath);
    if (directory.empty()) directory = TraceDirectory;
    FileSelectParams request;
    FileSelectStartSet(&request, directory, file);
    status = FileSelectDialogRun(FrameWindow, &request, kFileKindTrace, 1);
    if (status != 0) return StatusPass(status);
    if (FileSelectCancelled(request)) {
      cp_PrepPutMsg(CP_MSG_INFO, ErrorTextBuffer, kTextCanceled);
      return 0;
    }
    directory = FileSelectDirectoryGet(request);
    file = FileSelectNameGet(request);
  }

  std::string path;
  status = FileOpenCheck((directory + file).c_str(), kFileKindTrace, mode, &path);
  if (status == 0) status = traceStampWrite(path);
  if (status == 0) status = traceVarsSet(path);
  if (status != 0) {
    TraceFilePath = kept;
    return StatusPass(status);
  }
  TraceFilePath = path;
  std::string traceDirectory;
  PathSplit(&traceDirectory, &file, path);
  TraceDirectory = traceDirectory;
  TraceOn = 1;
  cp_PutMsg(CP_MSG_INFO, pathMessage(kTextTraceOn, path).c_str());
  return 0;
}

int CmdPickTuneFile(double**) {
  const std::string kept = TuneFilePath;
  const char* dialog = ModelIsQ7() ? "SELECTTUNEQ7" : "SELECTTUNE";
  const INT_PTR result = DialogBoxParamA(cpv_hInst, dialog, FrameWindow, SelectTuneDlgProc, 0);
  TuneFilePath = kept;
  const int status = cp_SetScalarById(kButtonVariable, result == IDOK ? 1.0 : 0.0);
  if (result != IDOK && result != IDCANCEL) {
    // 0 and -1: the dialog was never made; anything else is the status it ended with.
    const int failure = result == 0 || result == -1 ? kNoWindow : static_cast<int>(result);
    return StatusPass(InstrumentErrorReport(failure));
  }
  return StatusPass(status);
}

int CmdEditFileInfo(double** args) {
  int kind = 0;
  int missing = 0;
  const int status = ArgIntGet(args, 1, 0, &kind, &missing, 1, 0.0, 1.0, 0, nullptr);
  if (status != 0) return StatusPass(status);
  const char* dialog = kind == 1 ? "ACQUIREDATA" : "DATAFILEINFO";
  const INT_PTR result = DialogBoxParamA(cpv_hInst, dialog, FrameWindow, DataFileInfoDlgProc, 0);
  return StatusPass(cp_SetScalarById(kButtonVariable, static_cast<double>(result)));
}
