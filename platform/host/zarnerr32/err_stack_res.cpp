// The error stack's push of a string-table text: the one part that needs Win32 (LoadString).
#include <windows.h>

#include "platform/host/zarnerr32/zarnerr32.h"

int err_PushErrorRes(int chainTo, int number, void* module) {
  if (number < 0 || number > 0xFFFF) return -1;
  // A null module is the program's own (LoadString itself reads none for it).
  HINSTANCE from = module != nullptr ? static_cast<HINSTANCE>(module) : GetModuleHandleA(nullptr);
  char text[ERR_TEXT_SIZE];
  const int length = LoadStringA(from, static_cast<UINT>(number), text,
                                 sizeof text);
  if (length <= 0) return -1;
  return err_PushError(chainTo, number, text);
}
