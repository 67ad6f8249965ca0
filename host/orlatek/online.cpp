/*
 * Takes the program's instance through activation, standby and cleanup. Activation resets the
 * global handles and flags, brings up the instrument if there is one, then prepares the data
 * buffer and macro variables. A failing step there goes through one path that cleans up, reports
 * the error in a box and returns its number. Standby talks to the hardware first and releases
 * resources last, because the cleanup clears the flag that says the interface is up. Statuses may
 * be error objects, so those not passed on are handed to ErrorClose.
 */
#include "host/orlatek/online.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "host/orlatek/app_state.h"
#include "host/orlatek/command_table.h"
#include "host/orlatek/config_load.h"
#include "host/orlatek/data_buffer.h"
#include "host/orlatek/data_channels.h"
#include "host/orlatek/display_window.h"
#include "host/orlatek/editor_positions.h"
#include "host/orlatek/file_names.h"
#include "host/orlatek/front_panel_poll.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/ms_power.h"
#include "host/orlatek/numeric.h"
#include "host/orlatek/print_output.h"
#include "host/orlatek/requests.h"
#include "host/orlatek/scan_settings.h"
#include "host/orlatek/trace_file.h"
#include "host/orlatek/tune_file.h"
#include "host/orlatek/tune_state.h"
#include "host/orlatek/text_util.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/vexodata/vexodata.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnctx32/zarnctx32.h"

char DoneText[16] = "";
int ConfigHandleActive = 0;

namespace {

constexpr int kCaptionText = 2684;      // "Instrument Control"
constexpr int kDoneText = 2253;         // "Done."
constexpr int kLibrariesMissing = 8001;
constexpr int kNoResponse = 8476;
constexpr int kCommandError = 8009;
constexpr int kCiOnDiffPump = 8060;
constexpr int kTuneInitError = 8032;
constexpr int kMemoryProblem = 8502;
constexpr int kSaveTuneFile = 2209;     // "Save tune file %s?"
constexpr const char* kFailureCaption = "ORLATEK";
constexpr int kValveCount = 4;
constexpr int kValvePresentItem = 6;
constexpr int kCiIonMode = 1;

bool hasInstrument() { return ic_GetInstrConfig(cpv_hInstr, 4) != IC_NO_INSTRUMENT; }

// Reset failures with these numbers end the activation; instrumentBringUp closes the others and
// carries on.
bool linkFailureKept(int number) { return number == 7014 || number == 7033 || number == 7036; }

// The failure path of activation: cleanup, the box with the failure's text, the error closed.
int activationFailed(int status) {
  const int cleanup = InstrumentCleanup();
  // The failure that brought us here takes precedence; the cleanup's own status is reported only
  // when there was no other.
  if (status == 0) {
    status = cleanup;
  } else {
    ErrorClose(cleanup);
  }
  // Number and text are both taken before ErrorClose below, while the status is still open.
  const int number = ErrorNumberGet(status);
  char text[257] = "";
  if (number == 7001) {
    cp_PrepMsgLen(text, sizeof text, kNoResponse);
  } else if (number == 7006) {
    cp_PrepMsgLen(text, sizeof text, kCommandError);
  } else {
    // An error object's own text, else the text of the status's number.
    ErrorTextGet(status, text, sizeof text);
  }
  ErrorClose(status);
  MessageBoxA(nullptr, text, kFailureCaption, MB_OK);
  return number;
}

// The size of one data record for the record's mass range, within 8464 to 65520 bytes.
uint32_t recordSizeOf(const TuneRecord& tune) {
  // Four points per mass unit: a range of 10 to 550 gives 540 * 4 = 2160 points.
  const long points = DoubleRoundHalfAway((tune.maximumMass - tune.minimumMass) * 4.0);
  const long size = msdat_GetRecordSize(1, 1, points, 0);
  return static_cast<uint32_t>(std::clamp<long>(size, kDataRecordSizeDefault, kDataRecordSizeMax));
}

int variablesSet() {
  // Each assignment runs only while the status is 0, so the first failure is the one returned.
  int status = cp_SetString("tunefilename$", "ATUNE.U");
  if (status == 0) status = cp_SetString("tunefilepath$", TuneDirectory.c_str());
  if (status == 0) status = cp_SetString("tunetracename$", "TUNE.TRC");
  if (status == 0) status = cp_SetString("tunetracepath$", TuneDirectory.c_str());
  if (status == 0) status = cp_SetScalar("fileprompt", 0.0);
  if (status == 0) status = cp_SetScalar("_IONSTATE", 0.0);
  return status;
}

// Steps 4 to 10 of activation, for an instance with an instrument.
int instrumentBringUp(const std::string& caption) {
  int status = 0;
  // Offline, VEXO is not opened and IoHandle stays 0; the poll and the interface reset below are
  // skipped on that value.
  if (InstrumentOnline() != 0) status = cp_OpCallByName("VEXO", 11, &IoHandle, nullptr);
  if (status == 0) status = cp_OpCallByName("KELCFG", 11, &ConfigHandleActive, nullptr);
  if (status != 0) {
    const std::string text = StringTableText(kLibrariesMissing, 256);
    MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_TASKMODAL | MB_ICONERROR);
    return status;
  }

  MsDownloadInstall();
  cp_SetBusyCursor(cpv_WaitCursor);
  if (IoHandle != 0) {
    short word = 0;
    // Checks that the instrument answers before the configuration is updated. The word itself is
    // not used. The arrow cursor has to be restored on this early return as well.
    status = tqil_Poll(IoHandle, nullptr, 0, &word);
    if (status != 0) {
      cp_SetBusyCursor(cpv_ArrowCursor);
      return status;
    }
  }
  status = kelcfg_UpdateConfig(ConfigHandleActive);
  cp_SetBusyCursor(cpv_ArrowCursor);
  if (status != 0) {
    // Back to 0, the value that means no configuration is loaded.
    ConfigHandleActive = 0;
    return status;
  }

  if (IoHandle != 0) {
    status = InterfaceReset(IoHandle);
    if (status != 0) {
      if (linkFailureKept(ErrorNumberGet(status))) return status;
      ErrorClose(status);  // online with the interface down: the next command re-initialises
    }
  }

  ConfigLoad();
  // This combination ends the activation before the tune parameters are initialised and the
  // instrument's commands registered.
  if (InstrumentType == 4 && CurrentIonMode == kCiIonMode && DiffusionPumpSystem != 0) {
    return kCiOnDiffPump;
  }
  // A failure here is closed rather than returned, so it does not stop the activation.
  ErrorClose(TuneParamsInit(1));
  if (InstrumentCommandsRegister(InstrumentType) == 0) return kMemoryProblem;
  return 0;
}

void valvesClose() {
  int error = 0;
  for (int valve = 0; valve < kValveCount && error == 0; ++valve) {
    // Only valves the configuration reports as present are written. The first write that fails
    // ends the loop, and its error is closed here, so standby continues.
    if (kelcfg_GetValves(ConfigHandleActive, kValvePresentItem, valve, nullptr, nullptr) > 0) {
      error = ValveWrite(valve, 0);
    }
  }
  ErrorClose(error);
}

void tuneFileSaveAsk(const std::string& caption) {
  double prompt = 0.0;
  // variablesSet puts `fileprompt` at 0 on activation, so the question appears only if the
  // variable has been raised since. The negated comparison turns NaN away too.
  if (cp_GetScalar("fileprompt", &prompt) != 0 || !(prompt > 0.0)) return;
  char question[300] = "";
  cp_PrepMsgLen(question, sizeof question, kSaveTuneFile, TuneFilePath.c_str());
  if (MessageBoxA(FrameWindow, question, caption.c_str(), MB_YESNO) != IDYES) return;
  std::string path;
  int status = FileOpenCheck(TuneFilePath.c_str(), kFileKindTune, kFileModeCreate, &path);
  // The file is written only when the check accepts the path. A failure of either is closed and
  // does not hold up standby.
  if (status == 0) status = TuneFileWrite();
  ErrorClose(status);
}

}  // namespace

int InstrumentGoActive() {
  const std::string caption = StringTableText(kCaptionText, 81);
  const std::string done = StringTableText(kDoneText, sizeof DoneText);
  // Cuts the text to the 15 characters that fit before the terminating zero.
  std::snprintf(DoneText, sizeof DoneText, "%s", done.c_str());
  const bool instrument = hasInstrument();
  TuneInitialised = 0;

  FileNamesActivate();
  EditorPositionsRead();
  // Cleared before the bring-up, which tests IoHandle and may leave either handle unset; values
  // from an earlier activation must not survive.
  InterfaceUp = 0;
  ConfigHandleActive = 0;
  IoHandle = 0;

  int status = 0;
  // Without an instrument only the bring-up is skipped; the buffer and the variables below are
  // still prepared.
  if (instrument) {
    status = instrumentBringUp(caption);
    if (status != 0) return activationFailed(status);
  }

  status = cp_SetScalar("_TUNEDATA", 0.0);
  if (status != 0) return activationFailed(status);
  ScanDataValid = 0;
  // A buffer still held at this point is treated as an initialisation error. The failure path's
  // cleanup then asks for it to be freed.
  if (DataBufferHandle != nullptr) return activationFailed(kTuneInitError);

  DataRecordSize = recordSizeOf(LiveTune);
  if (GlobalBufferEnsure(&DataBufferHandle, &DataBufferLock, 0) != 0) {
    return activationFailed(kMemoryProblem);
  }
  TraceOn = 0;

  status = variablesSet();
  if (status != 0) return activationFailed(status);
  return 0;
}

int InstrumentGoStandby(int32_t* cleanupFailed) {
  const std::string caption = StringTableText(kCaptionText, 31);
  const bool instrument = hasInstrument();
  if (cleanupFailed != nullptr) *cleanupFailed = 0;

  if (instrument) {
    // Failures from here down to the cleanup are closed, so an instrument that does not respond
    // cannot keep the instance from going to standby.
    ErrorClose(MsOff());
    // Valves and gauge are reached through the interface, so they are left alone when it is down.
    // This must come before InstrumentCleanup, which sets InterfaceUp to 0.
    if (InterfaceUp != 0) {
      valvesClose();
      if (LiveTune.vacuumGaugeOn != 0) {
        ErrorClose(tqil_WriteFormat(IoHandle, nullptr, 0, nullptr, 1132, 0, 0, 0, 0));
      }
    }
    tuneFileSaveAsk(caption);
    EditorPositionsWrite();
    EditorStateWrite();
  }

  const int status = InstrumentCleanup();
  if (status != 0 && cleanupFailed != nullptr) *cleanupFailed = 1;
  // Runs whether or not the cleanup succeeded.
  FrontPanelPollStop();
  return status;
}

int InstrumentCleanup() {
  // The data files' channels first, while the interface can still wait out a busy file.
  ErrorClose(DataChannelsCloseAll());
  ScanPrintFlag = 0;
  InterfaceUp = 0;
  cp_SetScalar("_TUNEDATA", 0.0);
  ScanDataValid = 0;
  // Each release runs only if the one before it succeeded, so the result is the first failure
  // among these three. A failure to close the data channels was closed above and does not show in
  // it.
  int status = GlobalBufferFree(&DataBufferHandle, &DataBufferLock);
  if (status == 0) status = DisplayClose();
  if (status == 0) status = PrintJobEnd();
  return status;
}
