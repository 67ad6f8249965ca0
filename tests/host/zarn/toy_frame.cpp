// The toy program's frame (see toy_program.h): its procedure answers the processor's messages
// the way the instrument program does, a failed activation included.
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/zarn/toy_program.h"

namespace {

// 0 lets activations succeed; another value is the error number for the next one.
int failNext = 0;

LRESULT CALLBACK toyFrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case TOY_WM_ACTIVATE:
      if (failNext != 0) {
        const int error = err_PushError(0, failNext, "Toy instrument does not answer");
        // Cleared at once, so only one activation fails and the next succeeds.
        failNext = 0;
        // The text must be kept while the error object is still open; closing it first would leave
        // nothing to copy. The state and the standby call then end the activation as failed.
        cp_PrepErrMsg(error);
        err_CloseError(error);
        cpv_state = CP_STATE_FAILED;
        cp_GotoStandby();
      } else {
        cp_GotoActive();
      }
      return 0;
    case TOY_WM_TERMINATE:
      DestroyWindow(window);
      return 0;
    case TOY_WM_STANDBY:
      cp_GotoStandby();
      return 0;
    default:
      // Everything else, the handed over command lines included, is left to the processor.
      return cp_DefFrameProc(window, message, wParam, lParam);
  }
}

}  // namespace

void ToyFailNextActivation(int number) { failNext = number; }

HWND ToyFrameCreate(HINSTANCE instance) {
  WNDCLASSA frameClass{};
  frameClass.lpfnWndProc = toyFrameProc;
  frameClass.hInstance = instance;
  frameClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  frameClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  frameClass.lpszClassName = "ZarnToyFrame";
  // A failed registration shows as a null window from the creation below, which the caller has to
  // check.
  RegisterClassA(&frameClass);
  return CreateWindowExA(0, "ZarnToyFrame", "Zarn Toy", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                         0, 0, 640, 360, nullptr, nullptr, instance, nullptr);
}
