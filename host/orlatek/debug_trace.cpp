/*
 * Holds the viewer window and the kind mask privately; each setter swaps in a new value.
 */
#include "host/orlatek/debug_trace.h"

namespace {
HWND viewerWindow = nullptr;
uint32_t kindMask = 0;
}  // namespace

HWND TraceViewerSet(HWND viewer) {
  HWND previous = viewerWindow;
  viewerWindow = viewer;
  return previous;
}

uint32_t TraceMaskSet(uint32_t mask) {
  const uint32_t previous = kindMask;
  kindMask = mask;
  return previous;
}
