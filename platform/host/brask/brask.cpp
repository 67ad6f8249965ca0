// The printer set-up library (see brask.h).
#include "platform/host/brask/brask.h"

#include <cstdlib>

namespace {

// The driver's current device mode of the open printer, allocated with malloc; null on failure.
DEVMODEA* devModeRead(HANDLE printer, const char* device) {
  // Without an output buffer and with mode 0 the driver returns the size it needs, which can
  // exceed DEVMODEA because private driver data follows the structure.
  const LONG size = DocumentPropertiesA(nullptr, printer, const_cast<char*>(device), nullptr,
                                        nullptr, 0);
  // The cast keeps the comparison signed: a negative error result would otherwise turn into a huge
  // size and pass.
  if (size < static_cast<LONG>(sizeof(DEVMODEA))) return nullptr;
  auto* mode = static_cast<DEVMODEA*>(std::calloc(1, static_cast<size_t>(size)));
  if (mode == nullptr) return nullptr;
  if (DocumentPropertiesA(nullptr, printer, const_cast<char*>(device), mode, nullptr,
                          DM_OUT_BUFFER) != IDOK) {
    std::free(mode);
    return nullptr;
  }
  return mode;
}

HANDLE printerOpen(const char* device) {
  if (device == nullptr || device[0] == '\0') return nullptr;
  HANDLE printer = nullptr;
  // The caller owns the handle and must close it with ClosePrinter.
  if (!OpenPrinterA(const_cast<char*>(device), &printer, nullptr)) return nullptr;
  return printer;
}

}  // namespace

int brask_GetOrientation(int fallback, const char* device) {
  HANDLE printer = printerOpen(device);
  if (printer == nullptr) return fallback;
  DEVMODEA* mode = devModeRead(printer, device);
  // The mode is the library's own memory, so the handle can go before it is read.
  ClosePrinter(printer);
  if (mode == nullptr) return fallback;
  int orientation = fallback;
  // dmOrientation means something only when the driver has flagged it in dmFields.
  if ((mode->dmFields & DM_ORIENTATION) != 0 &&
      (mode->dmOrientation == DMORIENT_PORTRAIT || mode->dmOrientation == DMORIENT_LANDSCAPE)) {
    orientation = mode->dmOrientation;
  }
  std::free(mode);
  return orientation;
}

DEVMODEA* brask_GetDevMode(const char* device, int orientation) {
  HANDLE printer = printerOpen(device);
  if (printer == nullptr) return nullptr;
  DEVMODEA* mode = devModeRead(printer, device);
  if (mode != nullptr && (orientation == kBraskPortrait || orientation == kBraskLandscape)) {
    mode->dmOrientation = static_cast<short>(orientation);
    // Without this flag the driver would ignore the new orientation.
    mode->dmFields |= DM_ORIENTATION;
    // The driver merges the change in, so the mode stays one it accepts.
    if (DocumentPropertiesA(nullptr, printer, const_cast<char*>(device), mode, mode,
                            DM_IN_BUFFER | DM_OUT_BUFFER) != IDOK) {
      // If the merge fails the caller gets null, not a mode the driver has refused.
      std::free(mode);
      mode = nullptr;
    }
  }
  ClosePrinter(printer);
  return mode;
}

// Pairs with the calloc in devModeRead; null is allowed.
void brask_ReleaseDevMode(DEVMODEA* mode) { std::free(mode); }
