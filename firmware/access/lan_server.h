// LAN session server: the task Vorn that serves the LAN session protocol over ONC RPC, its
// session table (32 addresses x 2 alternates, each session with a parser task of its own that
// ends with it, each slot with a transmit buffer; a session ends with the connection that made
// it), the LAN lock, the emulated instrument bus of the interface session (address 31), and the
// service-request callbacks to the host. The RPC dispatch itself is in lan_rpc_svc.cpp.
//
// Contexts: the procedures run in the server task, one request at a time; lan_set_callback_sub
// and issue_lan_cb_srq run in a session's parser task; replaceVornSession in the parser task of
// the session that locks; initVorn, termVorn and lanServerConfigure in the start-up, stopping or
// controller task. A procedure never keeps a pointer into the session table across a blocking
// call: it looks its session up again by id, because another task may close or move the
// session meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "firmware/parser/scpi_objects.h"
#include "platform/kernel/kernel.h"
#include "firmware/access/lan_rpc.h"  // generated from lan_rpc.x

constexpr int VORN_ADDRESSES = 32;
constexpr int VORN_ALTS = 2;
constexpr int VORN_IFC_ADDRESS = 31;
constexpr uint32_t VORN_XMIT_SIZE = 0x40000;
constexpr uint32_t VORN_RECV_SIZE = 4096;
constexpr uint32_t VORN_CB_BUF_SIZE = 0x400;
constexpr int VORN_PRIORITY = 100;

// Result codes of the procedures.
enum VornError : int {
  VORN_OK = 0,
  VORN_E_INVALID_SID = 4,
  VORN_E_RANGE = 5,
  VORN_E_UNSUPPORTED = 8,
  VORN_E_RESOURCES = 9,
  VORN_E_LOCKED = 11,
  VORN_E_NO_LOCK = 12,
  VORN_E_STREAM = 15,
  VORN_E_CLIENT = 18,
};

struct VornCallback {
  uint32_t handleLength = 0;
  uint8_t handle[LAN_MAX_HANDLE] = {};
  // Shared with a parser task that is sending through it: the last holder destroys it, so a
  // session closed meanwhile never frees a client in use.
  std::shared_ptr<CLIENT> client;
  uint8_t enabled = 0;
};

struct VornSession {
  int32_t id = -1;
  ScpiHandle* parser = nullptr;
  uint8_t* xmit = nullptr;
  int32_t spoll = -1;
  uint32_t host = 0;  // IPv4 address, host byte order
  // The TCP connection whose request made the session (lanConnCurrent); the session ends with it.
  uint32_t connection = 0;
  VornCallback srq;
  VornCallback intr;
};

// The library's void record routine as a record routine (it takes no arguments).
inline xdrproc_t lanXdrVoid() {
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void));
}

extern VornSession Sess[VORN_ADDRESSES][VORN_ALTS];
extern int32_t Vorn_LockId;
extern int32_t Vorn_LockCnt;
extern int32_t VornTalker;
extern int32_t VornListener;
extern int32_t VornBusAddress;
extern OsTaskId VornTaskId;
extern uint16_t VornPortNumber;
extern uint16_t VornLastSRQPortNumber;
extern uint16_t VornLastINTPortNumber;
// The command layer's debug trace word (MSC:ACS0:OUT sets it): at 64 a device command the
// emulation does not support is reported with its value.
extern uint32_t dyTrace;

// Where the server listens and whether it registers with the port mapper. Port 0 takes a free
// port (printed on the console when the server starts). Set before initVorn runs.
void lanServerConfigure(int port, const char* bindAddress, bool registerWithPortMapper);

int initVornVars(uint8_t powerOn);
// Starts the server task and waits until it serves (0) or has given up (-1, its reason printed
// on the console, e.g. a port already in use), so the chain's result tells whether hosts can
// reach the instrument.
int initVorn(uint8_t powerOn);
// True when the last start of the server task failed (until the next start).
bool lanServerStartFailed();
// Stops the server task (waiting for the request in progress to finish), then ends every
// session's parser task and waits for those of closed sessions still ending.
int termVorn();
void vornEngine(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
int replaceVornSession(uint32_t host, int32_t older, int32_t newer);
// A connection has ended: every session it made is closed as by disconnect (its LAN lock and
// instrument lock released, its parser task ended, its slot freed). Context: the server task.
void vornConnectionClosed(uint32_t connection);
// Parser tasks of closed sessions that the server has told to end and that have not ended yet
// (tests and diagnostics).
int vornEndingParserCount();
void issue_lan_cb_srq(uintptr_t sid, uintptr_t, uintptr_t);
int32_t lan_set_callback_sub(uint32_t sid, uint32_t procNum, uint32_t host, uint32_t port);

// The server's trace of its procedures in the system's event logger: a user event with id
// VORN_WV_EVENT_ID whose data is the formatted text (at most 255 characters) in a 256-byte
// buffer. The server writes each such line to the packet log too. Context: any task.
constexpr int VORN_WV_EVENT_ID = 9;
constexpr size_t VORN_WV_EVENT_SIZE = 256;
void postVornWVEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Session lookup.
VornSession* SessPtr(int32_t id);
int LastAltAtAdr(int32_t id, int address, bool verbose);

// The procedures: the decoded arguments and the caller's IPv4 address (host byte order); the
// result lives in static storage until the next call of the same procedure.
Lan_ConnectResp* lan_connect_1(Lan_ConnectParms* p, uint32_t host);
Lan_WriteResp* lan_write_1(Lan_WriteParms* p, uint32_t host);
Lan_ReadResp* lan_read_1(Lan_ReadParms* p, uint32_t host);
Lan_ReadStbResp* lan_readstb_1(Lan_GenericParms* p, uint32_t host);
Lan_Error* lan_trigger_1(Lan_GenericParms* p, uint32_t host);
Lan_Error* lan_clear_1(Lan_GenericParms* p, uint32_t host);
Lan_Error* lan_remote_1(Lan_GenericParms* p, uint32_t host);
Lan_Error* lan_local_1(Lan_GenericParms* p, uint32_t host);
Lan_Error* lan_lock_1(Lan_LockParms* p, uint32_t host);
Lan_Error* lan_unlock_1(Lan_Sess* p, uint32_t host);
Lan_Error* lan_set_callback_1(Lan_CbParms* p, uint32_t host);
Lan_Error* lan_set_intr_cond_1(Lan_SetIntrParms* p, uint32_t host);
Lan_DocmdResp* lan_docmd_1(Lan_DocmdParms* p, uint32_t host);
Lan_Error* lan_disconnect_1(Lan_Sess* p, uint32_t host);
Lan_Error* lan_abort_1(Lan_Sess* p, uint32_t host);

// The decoded arguments of any procedure.
union VornArgs {
  Lan_ConnectParms connect;
  Lan_WriteParms write;
  Lan_ReadParms read;
  Lan_GenericParms generic;
  Lan_LockParms lock;
  Lan_Sess sess;
  Lan_CbParms callback;
  Lan_SetIntrParms intr;
  Lan_DocmdParms docmd;
};

// The record routine the dispatchers decode a procedure's arguments with (into a zeroed
// VornArgs) and free them with; null for the null procedure, which takes none, and for a
// procedure or program the server does not serve. Context: any; reads a constant table.
xdrproc_t vornArgsRoutine(rpcprog_t program, rpcproc_t proc);

// The dispatchers of LAN_CORE and LAN_ASYNC (lan_rpc_svc.cpp). They are entered from the RPC
// library in the server task, holding the run token, once a connection's record is whole (see
// lan_connections.h: nothing they decode or send waits on the host), and never let an error frame
// unwind into the library.
void lan_core_1(struct svc_req* request, SVCXPRT* transport);
void lan_async_1(struct svc_req* request, SVCXPRT* transport);
