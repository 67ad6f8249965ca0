// Command connections: creation and closing, one parse with its answer and the error texts it
// caused, the status registers, and the service-request hook that runs in the connection's
// parser task.
#include "firmware/access/vexo_api.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "firmware/access/instrument_hooks.h"
#include "firmware/access/pyx_parser.h"
#include "firmware/parser/status_tables.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_malloc.h"

namespace {

// The calls on an open connection take its lock, work on its parser inside CatchLongJump so that a
// raised status ends the work but not the call, and then unlock. VexoParse opens the event
// enables, sends the command, takes the reply, drains what is left and, when a summary bit is set,
// fetches the error texts through the same parser. The status and hook calls reach that session's
// registers through its HrReporter. Creation acquires memory, lock and parser in that order;
// closing ends the parser before the lock and the memory go.
constexpr int32_t VEXO_MIN_STACK = 0x10000;
constexpr int VEXO_PRIORITY = 100;  // firmware scale: kernel priority 155
constexpr uint8_t STB_ALT_SUMMARY = 0x04;
constexpr uint8_t STB_MAV = 0x10;
constexpr uint8_t STB_STD_SUMMARY = 0x20;
// Query (0x04), device-specific (0x08), execution (0x10) and command (0x20) errors: every
// error a handler posts in the session reaches the summary bit that makes the call collect it.
// Without 0x08 an instrument error (1201, -310) was left in the queue, and the connection's end
// then dropped it unseen.
constexpr int16_t PARSE_STD_ENABLE = 0x3c;
constexpr int16_t PARSE_ALT_ENABLE = 0x3c;
constexpr uint32_t DISCARD_PIECE = 80;

int lockConnection(VexoHandle* handle) { return LockResource(handle->resource, 1, 0); }
void unlockConnection(VexoHandle* handle) { UnlockResource(handle->resource); }

// Drops the rest of an answer in pieces until the parser reports its end or the message-available
// bit clears; 200 bytes left take three reads of 80, 80 and 40. A failed read leaves through
// ThrowOnStatus.
void discardResponse(ScpiHandle* parser, uint32_t timeout) {
  while (PyxGetStatusByte(parser) & STB_MAV) {
    char piece[DISCARD_PIECE];
    // Set anew for each read, since the call takes the room in n and returns the byte count there.
    uint32_t n = sizeof piece;
    uint8_t end = 0;
    ThrowOnStatus(PyxGetFromParser(parser, piece, &n, timeout, 0, &end));
    if (end) break;
  }
}

// The parser's hook carries plain integers, so the client's function and argument travel as such
// and become pointers again here. A null function makes the hook do nothing.
void vexoSRQEventHook(uintptr_t, uintptr_t function, uintptr_t argument) {
  auto hook = reinterpret_cast<VexoEventHook>(function);
  if (hook != nullptr) hook(reinterpret_cast<void*>(argument));
}

}  // namespace

int32_t VexoMinStackSize() { return VEXO_MIN_STACK; }

int32_t VexoTaskInit() {
  InitProcessInfo(0, 0);
  return 0;
}

int32_t VexoTaskTerm() {
  TermProcessInfo(0);
  return 0;
}

int32_t VexoCreateNamedConnection(const char* name, VexoHandle** handle) {
  *handle = nullptr;
  // Cut to 10 characters: "vexo" gives "vexo Vexo Handle", which ends up as "vexo Vexo ". The name
  // must not be null.
  std::string label = std::string(name) + " Vexo Handle";
  label.resize(std::min<size_t>(label.size(), 10));
  auto* h = static_cast<VexoHandle*>(tqMalloc(sizeof(VexoHandle), label.c_str()));
  if (h == nullptr) return -1;
  h->resource = RegisterResource("Vexo", 1, 1);
  if (h->resource == nullptr) {
    tqFree(h);
    return -2;
  }
  // Each failure undoes what was acquired before it, so the caller has nothing to free and its
  // handle stays null.
  if (PyxCreateParserProcess(0, name, VEXO_PRIORITY, 0, &h->parser) != 0) {
    UnRegisterResource(h->resource);
    tqFree(h);
    return -3;
  }
  *handle = h;
  return 0;
}

int32_t VexoCreateConnection(VexoHandle** handle) {
  return VexoCreateNamedConnection("vexo", handle);
}

// The return value tells only whether the lock was had; a status raised while parsing ends the
// lambda and the call still returns 0. Reply and error may be null when their size is below 1.
int32_t VexoParse(VexoHandle* handle, const char* command, char* reply, int32_t replySize,
                  char* error, int32_t errorSize) {
  // A buffer of no size gets nothing written into it.
  if (replySize >= 1) reply[0] = '\0';
  if (errorSize >= 1) error[0] = '\0';
  const int status = lockConnection(handle);
  if (status != 0) return status;
  ScpiHandle* parser = handle->parser;
  // These three live outside the lambda so that the restore below works even when a throw cut the
  // parse short.
  bool enablesChanged = false;
  uint16_t oldStd = 0;
  uint16_t oldAlt = 0;
  CatchLongJump([&] {
    const uint32_t timeout = InstrumentRecommendedTimeout();
    if (HrReporter* hr = pyxParserSessionReporter(parser)) {
      enablesChanged = true;
      hr->readEnable(hr, REG_stdEventStatus, &oldStd);
      hr->enable(hr, REG_stdEventStatus, PARSE_STD_ENABLE);
      hr->readEnable(hr, REG_altEventStatus, &oldAlt);
      hr->enable(hr, REG_altEventStatus, PARSE_ALT_ENABLE);
    }
    ThrowOnStatus(PyxSendCmdToParser(parser, command, -1, 0, timeout));
    if ((PyxGetStatusByte(parser) & STB_MAV) && replySize >= 1) {
      // One byte is kept for the terminator: a buffer of 256 asks for at most 255.
      uint32_t n = static_cast<uint32_t>(replySize - 1);
      uint8_t end = 0;
      ThrowOnStatus(PyxGetFromParser(parser, reply, &n, timeout, 0, &end));
      if (n > 0 && reply[n - 1] == '\n') --n;
      reply[n] = '\0';
    }
    // The part that did not fit in reply must be gone before the error queries, whose answers come
    // through the same parser.
    discardResponse(parser, timeout);
    uint32_t n = 0;
    if (PyxGetStatusByte(parser) & STB_STD_SUMMARY) {
      ThrowOnStatus(PyxSendQueryToParser(parser, "*ESR?", -1, nullptr, nullptr, timeout));
      n = errorSize >= 1 ? static_cast<uint32_t>(errorSize) : 0;
      ThrowOnStatus(PyxSendQueryToParser(parser, ":ERR:ALL?", -1, errorSize >= 1 ? error : nullptr,
                                         &n, timeout));
    }
    if (PyxGetStatusByte(parser) & STB_ALT_SUMMARY) {
      ThrowOnStatus(PyxSendQueryToParser(parser, "AER?", -1, nullptr, nullptr, timeout));
      // Needs room for the semicolon and a terminator. With errorSize 256 and n 100, the semicolon
      // goes to index 100 and 155 bytes from index 101 are offered. The signed 64-bit comparison
      // keeps an errorSize of 0 from wrapping to a huge value.
      if (static_cast<int64_t>(n) < static_cast<int64_t>(errorSize) - 1) {
        error[n] = ';';
        error[n + 1] = '\0';
        uint32_t rest = static_cast<uint32_t>(errorSize) - n - 1;
        ThrowOnStatus(PyxSendQueryToParser(parser, ":OCW:ALL?", -1, error + n + 1, &rest, timeout));
      } else {
        ThrowOnStatus(PyxSendQueryToParser(parser, ":OCW:ALL?", -1, nullptr, nullptr, timeout));
      }
    }
  });
  // Restored while the lock is still held, so masks set by VexoSetupEventHook outlive a parse.
  if (enablesChanged) {
    if (HrReporter* hr = pyxParserSessionReporter(parser)) {
      hr->enable(hr, REG_stdEventStatus, static_cast<int16_t>(oldStd));
      hr->enable(hr, REG_altEventStatus, static_cast<int16_t>(oldAlt));
    }
  }
  unlockConnection(handle);
  return 0;
}

// The outputs are zeroed first, so a failed lock or an absent reporter leaves zeros. All five
// pointers must be valid.
int32_t VexoGetStatus(VexoHandle* handle, uint16_t* statusByte, uint16_t* std, uint16_t* alt,
                      uint16_t* run, uint16_t* run2) {
  *statusByte = *std = *alt = *run = *run2 = 0;
  if (lockConnection(handle) != 0) return -1;
  CatchLongJump([&] {
    if (HrReporter* hr = pyxParserSessionReporter(handle->parser)) {
      hr->readEvent(hr, REG_statusByte, statusByte);
      hr->readEvent(hr, REG_stdEventStatus, std);
      hr->readEvent(hr, REG_altEventStatus, alt);
      hr->readEvent(hr, REG_runEventStatus, run);
      hr->readEvent(hr, REG_runEvent2Status, run2);
    }
  });
  unlockConnection(handle);
  return 0;
}

int32_t VexoSetupEventHook(VexoHandle* handle, uint16_t stbMask, uint16_t stdMask,
                           uint16_t altMask, uint16_t runMask, uint16_t run2Mask,
                           VexoEventHook function, void* argument) {
  const int status = lockConnection(handle);
  if (status != 0) return status;
  CatchLongJump([&] {
    if (HrReporter* hr = pyxParserSessionReporter(handle->parser)) {
      hr->enable(hr, REG_statusByte, static_cast<int16_t>(stbMask));
      hr->enable(hr, REG_stdEventStatus, static_cast<int16_t>(stdMask));
      hr->enable(hr, REG_altEventStatus, static_cast<int16_t>(altMask));
      hr->enable(hr, REG_runEventStatus, static_cast<int16_t>(runMask));
      hr->enable(hr, REG_runEvent2Status, static_cast<int16_t>(run2Mask));
    }
    ThrowOnStatus(PyxSetupSRQHook(handle->parser, vexoSRQEventHook,
                                  reinterpret_cast<uintptr_t>(handle),
                                  reinterpret_cast<uintptr_t>(function),
                                  reinterpret_cast<uintptr_t>(argument)));
  });
  unlockConnection(handle);
  return 0;
}

// When the lock fails nothing is released and the handle stays usable; after a return of 0 it is
// gone.
int32_t VexoCloseConnection(VexoHandle* handle) {
  const int status = lockConnection(handle);
  if (status != 0) return status;
  // A throw from ending the parser is caught so that the lock and the memory are still given back.
  CatchLongJump([&] { ThrowOnStatus(PyxEndParserProcess(handle->parser)); });
  unlockConnection(handle);
  UnRegisterResource(handle->resource);
  tqFree(handle);
  return 0;
}
