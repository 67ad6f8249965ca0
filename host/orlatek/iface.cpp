/*
 * Keeps the state of the instrument interface and decides whether it may be used. The checks ask
 * in turn for a loaded tune, an open handle, an initialised library and an interface marked up,
 * and return the first failure. InterfaceReset marks it up again and requests a full download.
 */
#include "host/orlatek/iface.h"

#include "host/orlatek/command_ids.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/vexoil/vexoil.h"

int IoHandle = 0;
int32_t InterfaceUp = 0;
int16_t InterfaceVersion = 2;
char ErrorTextBuffer[kErrorTextSize] = "";

namespace {

// The library's own answer: 0 when the interface is initialised, else 8261 with the interface
// marked down and a full download pending.
int initialisedCheck() {
  if (tqil_Initialized(IoHandle) != 0) return 0;
  InterfaceUp = 0;
  FullDownloadPending = 1;
  return 8261;
}

}  // namespace

int TuneLoadedCheck() { return TuneInitialised != 0 ? 0 : 8260; }

int InterfaceCheck() {
  if (TuneInitialised == 0) return 8260;
  if (IoHandle == 0) return 8008;
  if (const int status = initialisedCheck(); status != 0) return status;
  if (InterfaceUp == 0) return 8261;
  return 0;
}

int DownloadGate() {
  if (const int status = InterfaceCheck(); status != 0) return status;
  return initialisedCheck();
}

int InterfaceReset(int handle) {
  // Marked down first, so a failure below leaves it down.
  InterfaceUp = 0;
  if (handle == 0) return 8008;
  const int status = tqil_WriteFunction(handle, nullptr, 0, nullptr, ReqInterfaceReset);
  if (status != 0) return status;
  InterfaceVersion = static_cast<int16_t>(tqil_Version(handle));
  InterfaceUp = 1;
  FullDownloadPending = 1;
  return 0;
}
