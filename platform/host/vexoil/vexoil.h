// The instrument I/O library's Win32 calls: handles opened from the data system's XDVQUOR.INI,
// one worker thread per handle that does the wire work in request order, and the call forms the
// program uses (blocking, or asynchronous with a completion message). The wire itself, the
// command table and the reply checks are the core's (platform/host/vexoil/core/vexoil_core.h).
//
// Threads: every call comes from the program's user-interface thread. A call with a window and a
// message queues the request and returns 0 at once; when it ends, the result has been stored at
// the given address and the message is posted with wParam = the status (and lParam = the poll
// word for tqil_Poll). A call without a window waits for its request through the host clock,
// which dispatches the thread's messages meanwhile (timers and Stop buttons keep working), and
// returns its status only once the request has ended. A request in flight holds the virtual host
// clock.
// Statuses are 16-bit: 0, a library number (TQIL_* of vexoil_core.h, 7026 for an unknown handle),
// or an error object of the error stack (a refusal with the controller's text is an object whose
// number is 7006 and whose text is the controller's).
#pragma once

#include <windows.h>

#include "platform/host/vexoil/core/vexoil_core.h"

// The instrument's data buffer size that tqil_GetCuBufSize gives.
constexpr int TQIL_CU_BUF_SIZE = 65536;

// Enters the library "VEXO" (cp_RegisterLibrary). Its operation 11 opens the handle of instance
// cpv_hInstr: arg is an int* that receives it (0 on failure, the status is the result). In script
// mode it also registers the test verbs IOFAIL id, status, detail, "text" (the id's next request
// fails so), LANCMD "text" and LANQUERY var$, "text?" (on a second link of their own) and writes
// the request log io.log in the run folder. 0 or the registration's status.
int tqil_Register(void);

int tqil_WriteFunction(int h, HWND w, UINT msg, int* detail, int id);
int tqil_WriteFormat(int h, HWND w, UINT msg, int* detail, int id, INT_PTR a1, INT_PTR a2,
                     INT_PTR a3, INT_PTR a4);
int tqil_WriteFormatSize(int h, HWND w, UINT msg, int* detail, int id, INT_PTR a1, INT_PTR a2,
                         INT_PTR a3, INT_PTR a4, int size);
int tqil_QueryFunctionShort(int h, HWND w, UINT msg, int* detail, int id, INT_PTR a1, short* r);
int tqil_QueryFunctionWord(int h, HWND w, UINT msg, int* detail, int id, unsigned short* r);
int tqil_QueryFunctionLong(int h, HWND w, UINT msg, int* detail, int id, int* r);
int tqil_QueryFunctionDouble(int h, HWND w, UINT msg, int* detail, int id, double* r);
int tqil_QueryFunctionString(int h, HWND w, UINT msg, int* detail, int id, char* buf, int size);
int tqil_QueryFormatShort(int h, HWND w, UINT msg, int* detail, int id, INT_PTR a1, INT_PTR a2,
                          INT_PTR a3, INT_PTR a4, INT_PTR fifth, short* r);
int tqil_QueryFormatLong(int h, HWND w, UINT msg, int* detail, int id, INT_PTR a1, INT_PTR a2,
                         INT_PTR a3, INT_PTR a4, int* r);
int tqil_QueryFormatDouble(int h, HWND w, UINT msg, int* detail, int id, INT_PTR a1, INT_PTR a2,
                           INT_PTR a3, INT_PTR a4, double* r);
int tqil_QueryFormatString(int h, HWND w, UINT msg, int* detail, int id, INT_PTR a1, INT_PTR a2,
                           INT_PTR a3, INT_PTR a4, char* buf, int size);

// The instrument's status word (the run events seen, the request latch) into *statusWord; posted
// as lParam when asynchronous.
int tqil_Poll(int h, HWND w, UINT msg, short* statusWord);
// Waits `ms` on the host clock; with a window, returns at once and posts the message (wParam 0)
// once the time has passed.
int tqil_Wait(int h, HWND w, UINT msg, int zero1, int zero2, int ms);
// Remakes the handle's link; requests still queued get 7036. The interface counts as not
// initialised until the next successful 1090.
int tqil_Init(int h, HWND w, UINT msg, int* detail, int one);
// Non-zero from a successful 1090 until the link is lost or remade; 0 for an unknown handle.
int tqil_Initialized(int h);
// 2, or 1 when the link's parameters say version=1; 0 for an unknown handle.
int tqil_Version(int h);
// Hands out the records that the last 1121 asked for: at most `size` bytes into `buffer`, their
// count into *count; the rest is kept for the next call.
int tqil_DataP(int h, HWND w, UINT msg, int* count, void* buffer, int size, int zero);
// TQIL_CU_BUF_SIZE; 0 for an unknown handle.
int tqil_GetCuBufSize(int h);
// 1: the LAN device lock is held from the next request on until a call with 0.
void tqil_SetLockTimeout(int h, int value);
// The wire time-out of the following requests in milliseconds (real time); -1 back to 10 s.
int tqil_SetSrqTimeout(int h, int ms);
// The pressure in Torr as the readback gave it; 0.0 at or below 0.
double tqil_ConvertPressure(int index, double pressure);
