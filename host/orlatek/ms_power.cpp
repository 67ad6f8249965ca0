// Switching the mass spectrometer on and off (ms_power.h).
#include "host/orlatek/ms_power.h"

#include "host/orlatek/command_ids.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/trace_file.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"

// Sends without InterfaceCheck, so a caller has to make that check first, as MsOff does.
int MsOffSend() { return tqil_WriteFunction(IoHandle, nullptr, 0, nullptr, ReqMsOffStep); }

int MsOff() {
  if (const int status = InterfaceCheck(); status != 0) return status;
  // The step has to be accepted before the switch request goes out; MsOn sends that same request
  // without this step.
  if (const int status = MsOffSend(); status != 0) return status;
  return tqil_WriteFunction(IoHandle, nullptr, 0, nullptr, ReqMsSwitch);
}

int MsOn(int trace) {
  if (const int status = InterfaceCheck(); status != 0) return status;
  if (trace != 0) {
    char text[CP_MSG_SIZE] = "";
    cp_PrepPutMsg(CP_MSG_INFO, text, 2206);
    if (const int status = TraceLineWrite(text); status != 0) return status;
  }
  int error = 0;
  if (InstrumentType == 2) {
    FaultWordReadLong(&error);
  } else {
    FaultWordRead(&error);
  }
  // A fault word that cannot be read ends the start before anything is switched.
  if (error != 0) return error;
  if (const int status = tqil_WriteFunction(IoHandle, nullptr, 0, nullptr, ReqMsSwitch);
      status != 0) {
    return status;
  }
  // The returned flag can be dropped because `error` is 0 here and receives any failure of the
  // download or the status check.
  MsParamsDownloadAndCheck(&error);
  return error;
}
