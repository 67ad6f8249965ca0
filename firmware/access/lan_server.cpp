// LAN session server: the session table and its lookups, the procedures of the LAN session
// protocol, the interface session's bus emulation, the callback clients, and the task Vorn with
// its wait over the connections (lan_connections.cpp) and the control pipe, the ending of closed
// sessions' parser tasks, and the port-mapper registration made late when a mapper appears.
#include "firmware/access/lan_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/access/enet_log.h"
#include "firmware/access/instrument_hooks.h"
#include "firmware/access/lan_connections.h"
#include "firmware/access/lan_portmap.h"
#include "firmware/access/packet_print.h"
#include "firmware/access/pyx_parser.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/trace.h"
#include "platform/kernel/io.h"
#include "platform/kernel/net_capture.h"

VornSession Sess[VORN_ADDRESSES][VORN_ALTS];
int32_t Vorn_LockId = -1;
int32_t Vorn_LockCnt = 0;
int32_t VornTalker = VORN_IFC_ADDRESS;
int32_t VornListener = VORN_IFC_ADDRESS;
int32_t VornBusAddress = 30;
OsTaskId VornTaskId = 0;
uint16_t VornPortNumber = 0;
uint16_t VornLastSRQPortNumber = 0;
uint16_t VornLastINTPortNumber = 0;
uint32_t dyTrace = 0;

namespace {

constexpr const char* VORN_PIPE = "/pipe/vornctl";
constexpr uint32_t READ_MIN_WAIT_USEC = 5000000;
constexpr uint32_t TIMEOUT_LIMIT_USEC = 0x7fffffff;
constexpr uint32_t END_POLL_USEC = 1000000;
constexpr uint32_t START_POLL_USEC = 10000;
constexpr int VORN_START_PENDING = 1;
constexpr int32_t SID_COUNTER_LIMIT = 0x7FFFFF;
// How often a server without its port-mapper registration looks for a port mapper again.
constexpr uint64_t VORN_PORTMAP_RECHECK_US = 5000000;

struct VornConfig {
  int port = 0;
  std::string bindAddress = "127.0.0.1";
  bool portMapper = true;
};
VornConfig vornConfig;
int32_t vornSidCounter = 0;
bool vornPipeMade = false;
// Parsers of closed sessions, told to end by the server task between requests (a procedure in
// progress may be waiting on one of them, and its stream goes when its task ends), and the tasks
// so told that have not ended yet (termVorn waits for them).
std::vector<ScpiHandle*> vornRetiring;
std::vector<OsTaskId> vornEnding;
// The server task's start, as initVorn waits for it: pending, then 0 once it serves or -1.
int vornStartStatus = 0;

void vPostVornWVEvent(const char* format, va_list args) {
  char event[VORN_WV_EVENT_SIZE] = {};
  std::vsnprintf(event, sizeof event, format, args);
  osEventUser(VORN_WV_EVENT_ID, event, sizeof event);
}

// Trace line of a procedure: into the packet log (whose records are short and cut it) and as an
// event of the system's event logger.
void vornLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void vornLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  enetLogVMsg(format, args);
  vPostVornWVEvent(format, again);
  va_end(again);
  va_end(args);
}

int commError(const char* procedure, int code) {
  if (code != VORN_OK) InstrumentCommErrorHook("%s: error = %d", procedure, code);
  return code;
}

uint32_t msToUsec(uint32_t ms) {
  return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{ms} * 1000u, TIMEOUT_LIMIT_USEC));
}

bool addressValid(int32_t id) { return (id & 0xFF) < VORN_ADDRESSES; }

bool locked(int32_t sid) {
  if (Vorn_LockId != -1 && Vorn_LockId != sid) {
    vornLog("WFL: sid=0x%08lx locked.  r.error=11", static_cast<unsigned long>(sid));
    return true;
  }
  return false;
}

int32_t nextSid(int address) {
  vornSidCounter = vornSidCounter >= SID_COUNTER_LIMIT ? 1 : vornSidCounter + 1;
  return ((vornSidCounter << 8) & 0x7FFFFF00) | address;
}

void clearCallback(VornCallback* cb) {
  if (cb->client) vornLog("closeClient: clnt_destroy . . . 0x%08lx",
                          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(cb->client.get())));
  cb->client.reset();
  cb->enabled = 0;
  cb->handleLength = 0;
}

void closeSession(int address, int alt) {
  VornSession& s = Sess[address][alt];
  vornLog("closeSession: sadr=%d, salt=%d, sid=0x%08lx", address, alt,
          static_cast<unsigned long>(s.id));
  // The command layer's instrument lock would otherwise outlive its owner.
  InstrumentCloseScpiSessionHook(s.id);
  // The owner's LAN lock would otherwise shut every other session out until power-on.
  if (Vorn_LockId == s.id && s.id != -1) {
    Vorn_LockId = -1;
    Vorn_LockCnt = 0;
  }
  clearCallback(&s.srq);
  clearCallback(&s.intr);
  // The session's parser task goes with it, giving back its background reporter index: parsers
  // kept for their slots would use up the indexes (40) before the slots (64).
  if (s.parser != nullptr) {
    PyxSetupCallBack(s.parser, nullptr, 0, 0, 0, 0);
    vornRetiring.push_back(s.parser);
    s.parser = nullptr;
  }
  s.spoll = -1;
  s.id = -1;
  s.connection = 0;
}

// Tells the parsers of closed sessions to end; their tasks free their instances as they end.
// Context: the server task between requests, or the stopping task once the server is gone.
void vornEndRetired() {
  for (ScpiHandle* parser : vornRetiring) {
    const OsTaskId task = PyxEndParserProcessNoWait(parser);
    if (task != 0) vornEnding.push_back(task);
  }
  vornRetiring.clear();
  vornEnding.erase(std::remove_if(vornEnding.begin(), vornEnding.end(),
                                  [](OsTaskId task) { return !osTaskIdVerify(task); }),
                   vornEnding.end());
}

// Takes a free alternate at the address for a new session of the host; the code, and the
// alternate in *alt.
int createSID(uint32_t host, int address, int* alt) {
  int free = -1;
  for (int a = 0; a < VORN_ALTS && free < 0; ++a) {
    if (Sess[address][a].id == -1) free = a;
  }
  if (free < 0) {
    vornLog("createSID: FirstFreeAlt(%d)=%d invalid.", address, free);
    return VORN_E_RESOURCES;
  }
  const int32_t id = nextSid(address);
  VornSession* s = &Sess[address][free];
  s->id = id;
  s->host = host;
  s->spoll = -1;
  s->connection = lanConnCurrent();
  clearCallback(&s->srq);
  clearCallback(&s->intr);
  // Every session has a parser task of its own: the one of the slot's previous session was
  // ended with it.
  char name[8];
  std::snprintf(name, sizeof name, "S%c%02d", free == 0 ? 'P' : 'A', address % 100);
  ScpiHandle* parser = nullptr;
  const int status = PyxCreateParserProcess(id, name, VORN_PRIORITY, host, &parser);
  s = SessPtr(id);  // the creation waited for the new task
  if (s == nullptr) {
    if (parser != nullptr) vornRetiring.push_back(parser);
    return VORN_E_RESOURCES;
  }
  if (status != 0 || parser == nullptr) {
    s->id = -1;
    s->connection = 0;
    return VORN_E_RESOURCES;
  }
  s->parser = parser;
  if (s->xmit == nullptr) {
    s->xmit = static_cast<uint8_t*>(tqMalloc(VORN_XMIT_SIZE, "Vorn Transmit Buffer"));
    if (s->xmit == nullptr) {
      closeSession(address, s == &Sess[address][0] ? 0 : 1);
      return VORN_E_RESOURCES;
    }
  }
  *alt = (s == &Sess[address][0]) ? 0 : 1;
  return VORN_OK;
}

// Finds the session a request reaches. With address -1 the id must match exactly. With an
// address (the device a write or read on the interface session speaks to) an active session
// there serves as well, but only for the host that made it; with none active a new one is made
// for the caller.
int verifySID(int32_t id, uint32_t host, int address, int* alt) {
  if (!addressValid(id)) {
    vornLog("verifySID: Invalid sid=0x%08lx requested.  r.error=4", static_cast<unsigned long>(id));
    return VORN_E_INVALID_SID;
  }
  if (address < 0) {
    address = id & 0xFF;
    for (int a = 0; a < VORN_ALTS; ++a) {
      if (Sess[address][a].id == id) {
        *alt = a;
        return VORN_OK;
      }
    }
    vornLog("SessAlt: sid=0x%08lx/sadr=%d not found.", static_cast<unsigned long>(id), address);
    return VORN_E_INVALID_SID;
  }
  const int a = LastAltAtAdr(id, address, false);
  if (a >= 0) {
    const VornSession& s = Sess[address][a];
    if (s.id != id && s.host != host) {
      vornLog("verifySID: sid=0x%08lx reaches a session of another host.",
              static_cast<unsigned long>(id));
      return VORN_E_INVALID_SID;
    }
    *alt = a;
    return VORN_OK;
  }
  if (createSID(host, address, alt) == VORN_OK) return VORN_OK;
  vornLog("verifySID: all options failed.");
  return VORN_E_INVALID_SID;
}

uint8_t streamRequestsService(ScpiHandle* parser) {
  return parser != nullptr && PyxSRQIsSet(parser) ? 1 : 0;
}

EnetLanPorts vornPorts() {
  return EnetLanPorts{VornPortNumber, VornLastSRQPortNumber, VornLastINTPortNumber};
}

// The frame capture follows the host's callback ports, so that callback traffic reaches the
// packet log as the printer expects it: the last ports made, and the one being connected.
void vornCaptureCallbackPorts(uint16_t connecting) {
  osNetCapturePeerPortsSet({VornLastSRQPortNumber, VornLastINTPortNumber, connecting});
}

}  // namespace

void postVornWVEvent(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vPostVornWVEvent(format, args);
  va_end(args);
}

// ---- configuration, start and stop ----------------------------------------------------------

void lanServerConfigure(int port, const char* bindAddress, bool registerWithPortMapper) {
  vornConfig.port = port;
  vornConfig.bindAddress = bindAddress != nullptr ? bindAddress : "127.0.0.1";
  vornConfig.portMapper = registerWithPortMapper;
}

int initVornVars(uint8_t powerOn) {
  if (!powerOn) return 0;
  for (auto& row : Sess) {
    for (VornSession& s : row) {
      s.id = -1;
      s.spoll = -1;
      clearCallback(&s.srq);
      clearCallback(&s.intr);
    }
  }
  vornSidCounter = 0;
  Vorn_LockId = -1;
  Vorn_LockCnt = 0;
  VornTalker = VORN_IFC_ADDRESS;
  VornListener = VORN_IFC_ADDRESS;
  VornBusAddress = 30;
  VornTaskId = 0;
  enetLogLanPortsHook = vornPorts;
  mqCallbackSetup = lan_set_callback_sub;
  return 0;
}

int initVorn(uint8_t powerOn) {
  if (!powerOn) return 0;
  if (!vornPipeMade) {
    if (osPipeDevCreate(VORN_PIPE, 1, 1) != OS_OK) {
      postError(ERR_SYSTEM, "Error installing vornEngine process.");
      return -1;
    }
    vornPipeMade = true;
  }
  if (VornTaskId != 0) return 0;
  vornStartStatus = VORN_START_PENDING;
  const OsTaskId task = CreateProcess(vornEngine, "Vorn", 0, VORN_PRIORITY, 0);
  if (task == 0) {
    postError(ERR_SYSTEM, "Error installing vornEngine process.");
    return -1;
  }
  VornTaskId = task;
  while (vornStartStatus == VORN_START_PENDING && osTaskIdVerify(task)) {
    osTaskWaitEnd(task, YieldCPUTicks(START_POLL_USEC));  // wakes early as a failed task ends
  }
  if (vornStartStatus != 0) {
    while (osTaskIdVerify(task)) osTaskWaitEnd(task, YieldCPUTicks(START_POLL_USEC));
    VornTaskId = 0;
    return -1;
  }
  return 0;
}

bool lanServerStartFailed() { return vornStartStatus == -1; }

int termVorn() {
  // The server goes first: a procedure in progress may be waiting on a parser's stream, and
  // ending that parser would free the stream under it.
  const OsTaskId server = VornTaskId;
  if (server != 0 && osTaskIdVerify(server)) {
    const int fd = osPipeOpen(VORN_PIPE);
    if (fd == OS_ERROR) {
      postError(ERR_SYSTEM, "Error opening Vorn control pipe.");
    } else {
      const uint8_t stop = 1;
      osPipeWrite(fd, &stop, 1);
      osPipeClose(fd);
      while (osTaskIdVerify(server)) osTaskWaitEnd(server, YieldCPUTicks(END_POLL_USEC / 10));
    }
  }
  for (int address = 0; address < VORN_ADDRESSES; ++address) {
    for (int alt = 0; alt < VORN_ALTS; ++alt) {
      VornSession& s = Sess[address][alt];
      clearCallback(&s.srq);
      clearCallback(&s.intr);
      ScpiHandle* parser = s.parser;
      s.parser = nullptr;
      if (parser != nullptr) PyxEndParserProcess(parser);
    }
  }
  // Sessions closed while no server ran, and parsers told to end that are still going: the
  // library they use goes after this.
  vornEndRetired();
  for (OsTaskId task : vornEnding) {
    while (osTaskIdVerify(task)) osTaskWaitEnd(task, YieldCPUTicks(END_POLL_USEC));
  }
  vornEnding.clear();
  return 0;
}

void vornConnectionClosed(uint32_t connection) {
  if (connection == 0) return;
  for (int address = 0; address < VORN_ADDRESSES; ++address) {
    for (int alt = 0; alt < VORN_ALTS; ++alt) {
      if (Sess[address][alt].id != -1 && Sess[address][alt].connection == connection) {
        closeSession(address, alt);
      }
    }
  }
}

int vornEndingParserCount() {
  int n = static_cast<int>(vornRetiring.size());
  for (OsTaskId task : vornEnding) n += osTaskIdVerify(task) ? 1 : 0;
  return n;
}

// ---- lookups --------------------------------------------------------------------------------

VornSession* SessPtr(int32_t id) {
  const int address = id & 0xFF;
  if (address >= VORN_ADDRESSES) {
    vornLog("SessAlt: Invalid sid=0x%08lx ==> sadr=%d", static_cast<unsigned long>(id), address);
    return nullptr;
  }
  for (VornSession& s : Sess[address]) {
    if (s.id == id && id != -1) return &s;
  }
  vornLog("SessAlt: sid=0x%08lx/sadr=%d not found.", static_cast<unsigned long>(id), address);
  return nullptr;
}

int LastAltAtAdr(int32_t id, int address, bool verbose) {
  if (address < 0 || address >= VORN_ADDRESSES) {
    vornLog("LastAltAtAdr: Invalid sadr=%d", address);
    return -1;
  }
  for (int a = VORN_ALTS - 1; a >= 0; --a) {
    if (Sess[address][a].id == id && id != -1) return a;
  }
  for (int a = VORN_ALTS - 1; a >= 0; --a) {
    if (Sess[address][a].id != -1) return a;
  }
  if (verbose) {
    vornLog("LastAltAtAdr: No match for sid=0x%08lx/sadr=%d", static_cast<unsigned long>(id),
            address);
  }
  return -1;
}

// ---- procedures -----------------------------------------------------------------------------

Lan_ConnectResp* lan_connect_1(Lan_ConnectParms* p, uint32_t host) {
  static Lan_ConnectResp r;
  r = Lan_ConnectResp{};
  const char* device = p->device != nullptr ? p->device : "";
  vornLog("lan_connect_1: p->device=%s", device);
  int address = VORN_IFC_ADDRESS;
  if (const char* comma = std::strchr(device, ',')) {
    const char* c = comma + 1;
    while (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r' || *c == '\f' || *c == '\v') ++c;
    bool negative = false;
    if (*c == '+' || *c == '-') negative = *c++ == '-';
    long value = 0;
    bool digits = false;
    for (; *c >= '0' && *c <= '9'; ++c) {
      digits = true;
      value = std::min<long>(value * 10 + (*c - '0'), 1000);  // anything above 31 is 0 anyway
    }
    address = (!digits || negative || value > 31) ? 0 : static_cast<int>(value);
  }
  vornLog("lan_connect_1: sadr=%d", address);
  if (Sess[address][0].id != -1 && Sess[address][1].id != -1) {
    r.error = commError("lan_connect_1", VORN_E_RESOURCES);
    return &r;
  }
  int alt = 0;
  r.error = commError("lan_connect_1", createSID(host, address, &alt));
  if (r.error != VORN_OK) return &r;
  r.sid = Sess[address][alt].id;
  const bool ifc = address == VORN_IFC_ADDRESS;
  const int info[5] = {1, ifc ? 1 : 2, ifc ? -1 : address, -1, 30};
  std::copy(std::begin(info), std::end(info), r.intf.info);
  r.port = VornPortNumber;
  r.maxRecvSize = VORN_RECV_SIZE;
  vornLog("lan_connect_1: hostIP=%d.%d.%d.%d, salt=%d, sid=0x%08lx", static_cast<int>(host >> 24),
          static_cast<int>((host >> 16) & 0xFF), static_cast<int>((host >> 8) & 0xFF),
          static_cast<int>(host & 0xFF), alt, static_cast<unsigned long>(r.sid));
  return &r;
}

Lan_Error* lan_disconnect_1(Lan_Sess* p, uint32_t host) {
  static Lan_Error r;
  int alt = 0;
  r = commError("lan_disconnect_1", verifySID(*p, host, -1, &alt));
  if (r == VORN_OK) closeSession(*p & 0xFF, alt);
  return &r;
}

Lan_WriteResp* lan_write_1(Lan_WriteParms* p, uint32_t host) {
  static Lan_WriteResp r;
  r = Lan_WriteResp{};
  const uint32_t length = p->data.data_len;
  vornLog("lan_write_1: p->sid=0x%08lx, sadr=%d, len=%d", static_cast<unsigned long>(p->sid),
          p->sid & 0xFF, static_cast<int>(length));
  if (!addressValid(p->sid)) {
    r.error = commError("lan_write_1", VORN_E_INVALID_SID);
    return &r;
  }
  const bool ifc = (p->sid & 0xFF) == VORN_IFC_ADDRESS;
  const int address = ifc ? VornListener : (p->sid & 0xFF);
  int alt = 0;
  // The id must name a live session: an id never issued (the 0 of a refused connect) or one
  // closed must not reach whatever session now lives at its address.
  r.error = verifySID(p->sid, host, -1, &alt);
  if (r.error == VORN_OK && ifc) r.error = verifySID(p->sid, host, address, &alt);
  if (r.error == VORN_OK && locked(p->sid)) r.error = VORN_E_LOCKED;
  if (r.error == VORN_OK && length > VORN_RECV_SIZE) r.error = VORN_E_RANGE;
  if (r.error != VORN_OK || length == 0) {
    commError("lan_write_1", r.error);
    return &r;
  }
  ScpiHandle* parser = Sess[address][alt].parser;
  if (PyxSendToParser(parser, p->data.data_val, length, msToUsec(p->ioTimeout)) != 0) {
    r.error = commError("lan_write_1", VORN_E_STREAM);
    return &r;
  }
  r.size = length;
  return &r;
}

Lan_ReadResp* lan_read_1(Lan_ReadParms* p, uint32_t host) {
  static Lan_ReadResp r;
  r = Lan_ReadResp{};
  if (!addressValid(p->sid)) {
    r.error = commError("lan_read_1", VORN_E_INVALID_SID);
    return &r;
  }
  const bool ifc = (p->sid & 0xFF) == VORN_IFC_ADDRESS;
  const int address = ifc ? VornTalker : (p->sid & 0xFF);
  if (ifc) vornLog("lan_docmd_1: ifcRead, sadr=%d", address);
  int alt = 0;
  // As for write: a live session's id, then on the interface session the talker's device.
  r.error = verifySID(p->sid, host, -1, &alt);
  if (r.error == VORN_OK && ifc) r.error = verifySID(p->sid, host, address, &alt);
  if (r.error == VORN_OK && locked(p->sid)) r.error = VORN_E_LOCKED;
  if (r.error != VORN_OK) {
    commError("lan_read_1", r.error);
    return &r;
  }
  VornSession& s = Sess[address][alt];
  uint32_t size = std::min<uint32_t>(p->requestSize, VORN_XMIT_SIZE);
  if (size < p->requestSize) {
    vornLog("lan_read_1: p->requestSize = %d > %d, r->data_len = %d",
            static_cast<int>(p->requestSize), static_cast<int>(VORN_XMIT_SIZE),
            static_cast<int>(size));
  }
  uint8_t* buffer = s.xmit;
  if (ifc && s.spoll != -1) {
    buffer[0] = static_cast<uint8_t>(s.spoll);
    r.data.data_val = reinterpret_cast<char*>(buffer);
    r.data.data_len = 1;
    return &r;
  }
  const bool termValid = (p->flags & 0x80) != 0;
  const uint8_t term = termValid ? static_cast<uint8_t>(p->termChar) : 0;
  const uint32_t wait = std::max(msToUsec(p->ioTimeout), READ_MIN_WAIT_USEC);
  vornLog("lan_read_1: [%d] GetFromParser(%d(0x%02x))", address, static_cast<int>(size), term);
  uint8_t end = 0;
  if (PyxGetFromParser(s.parser, buffer, &size, wait, term, &end) != 0) {
    r.error = commError("lan_read_1", VORN_E_STREAM);
    return &r;
  }
  vornLog(end ? "lan_read_1: END" : "lan_read_1: !END");
  vornLog("lan_read_1: [%d] <%d bytes>", address, static_cast<int>(size));
  if (end) r.reason |= 4;
  if (termValid && size > 0 && buffer[size - 1] == term) r.reason |= 2;
  if (size == p->requestSize) r.reason |= 1;
  r.data.data_val = reinterpret_cast<char*>(buffer);
  r.data.data_len = size;
  return &r;
}

namespace {

// Exact verification and the lock rule, the start of most procedures; the code.
int verifyAndCheckLock(int32_t sid, uint32_t host, int* alt) {
  int code = verifySID(sid, host, -1, alt);
  if (code == VORN_OK && locked(sid)) code = VORN_E_LOCKED;
  return code;
}

Lan_Error* noEffect(Lan_Error* r, const char* name, int32_t sid, uint32_t host, bool lockRule) {
  int alt = 0;
  *r = commError(name, lockRule ? verifyAndCheckLock(sid, host, &alt)
                                : verifySID(sid, host, -1, &alt));
  return r;
}

}  // namespace

Lan_ReadStbResp* lan_readstb_1(Lan_GenericParms* p, uint32_t host) {
  static Lan_ReadStbResp r;
  r = Lan_ReadStbResp{};
  int alt = 0;
  r.error = commError("lan_readstb_1", verifyAndCheckLock(p->sid, host, &alt));
  if (r.error != VORN_OK) return &r;
  r.stb = PyxGetStatusByte(Sess[p->sid & 0xFF][alt].parser);
  vornLog("lan_readstb_1: <--- 0x%02x", r.stb);
  return &r;
}

Lan_Error* lan_clear_1(Lan_GenericParms* p, uint32_t host) {
  static Lan_Error r;
  int alt = 0;
  r = commError("lan_clear_1", verifyAndCheckLock(p->sid, host, &alt));
  if (r == VORN_OK && PyxSendDCASToParser(Sess[p->sid & 0xFF][alt].parser) != 0) {
    r = commError("lan_clear_1", VORN_E_STREAM);
  }
  return &r;
}

Lan_Error* lan_trigger_1(Lan_GenericParms* p, uint32_t host) {
  static Lan_Error r;
  return noEffect(&r, "lan_trigger_1", p->sid, host, true);
}

Lan_Error* lan_remote_1(Lan_GenericParms* p, uint32_t host) {
  static Lan_Error r;
  return noEffect(&r, "lan_remote_1", p->sid, host, true);
}

Lan_Error* lan_local_1(Lan_GenericParms* p, uint32_t host) {
  static Lan_Error r;
  return noEffect(&r, "lan_local_1", p->sid, host, true);
}

Lan_Error* lan_set_intr_cond_1(Lan_SetIntrParms* p, uint32_t host) {
  static Lan_Error r;
  return noEffect(&r, "lan_set_intr_cond_1", p->sid, host, false);
}

Lan_Error* lan_abort_1(Lan_Sess* p, uint32_t host) {
  static Lan_Error r;
  return noEffect(&r, "lan_abort_1", *p, host, false);
}

Lan_Error* lan_lock_1(Lan_LockParms* p, uint32_t host) {
  static Lan_Error r;
  int alt = 0;
  r = commError("lan_lock_1", verifyAndCheckLock(p->sid, host, &alt));
  if (r == VORN_OK) {
    Vorn_LockId = p->sid;
    ++Vorn_LockCnt;
  }
  return &r;
}

Lan_Error* lan_unlock_1(Lan_Sess* p, uint32_t host) {
  static Lan_Error r;
  int alt = 0;
  r = verifySID(*p, host, -1, &alt);
  if (r == VORN_OK) {
    if (Vorn_LockId == *p) {
      Vorn_LockCnt = std::max(0, Vorn_LockCnt - 1);
      if (Vorn_LockCnt == 0) Vorn_LockId = -1;
    } else {
      vornLog("lan_unlock_1: r->error = 12");
      r = VORN_E_NO_LOCK;
    }
  }
  commError("lan_unlock_1", r);
  return &r;
}

Lan_Error* lan_set_callback_1(Lan_CbParms* p, uint32_t host) {
  static Lan_Error r;
  int alt = 0;
  r = verifySID(p->sid, host, -1, &alt);
  if (r != VORN_OK) {
    commError("lan_set_callback_1", r);
    return &r;
  }
  const uint32_t proc = p->target.procNum;
  if (proc != LAN_PROC_CB_SRQ && proc != LAN_PROC_CB_INTR) {
    postError(ERR_EXECUTION, "Error creating callback client: unknown procNum.");
    r = commError("lan_set_callback_1", VORN_E_UNSUPPORTED);
    return &r;
  }
  const char* name = proc == LAN_PROC_CB_SRQ ? "SRQ" : "INT";
  VornSession* s = &Sess[p->sid & 0xFF][alt];
  VornCallback* cb = proc == LAN_PROC_CB_SRQ ? &s->srq : &s->intr;
  cb->enabled = 0;
  if (p->enable == 0) {
    vornLog("lan_set_callback_1: Disabled %s callback.", name);
    return &r;
  }
  if (p->target.progNum != LAN_CALLBACK) {
    r = VORN_E_UNSUPPORTED;
  } else if (p->target.progVers != LAN_VERSION) {
    r = VORN_E_RANGE;
  } else if (p->target.progFamily != LAN_FAMILY_TCP) {
    postError(ERR_EXECUTION, "Error creating %s callback client: unknown progFamily.", name);
    r = VORN_E_UNSUPPORTED;
  } else if (p->target.hostAddr != host) {
    // A callback aimed elsewhere would let any host make the instrument connect to a third
    // party.
    postError(ERR_EXECUTION, "Error creating %s callback client: address is not the caller's.",
              name);
    r = VORN_E_UNSUPPORTED;
  }
  if (r != VORN_OK) {
    commError("lan_set_callback_1", r);
    return &r;
  }
  cb->handleLength = std::min<uint32_t>(p->handle.handle_len, LAN_MAX_HANDLE);
  std::memcpy(cb->handle, p->handle.handle_val, cb->handleLength);
  const int32_t sid = p->sid;
  r = PyxSetupCallBack(s->parser, issue_lan_cb_srq, static_cast<uint32_t>(sid), proc,
                       p->target.hostAddr, p->target.hostPort);
  s = SessPtr(sid);  // the set-up waited for the parser task
  if (r == VORN_OK && s == nullptr) r = VORN_E_INVALID_SID;
  if (r == VORN_OK) {
    (proc == LAN_PROC_CB_SRQ ? s->srq : s->intr).enabled = 1;
    vornLog("lan_set_callback_1: Enabling %s callback . . .", name);
  }
  commError("lan_set_callback_1", r);
  return &r;
}

int32_t lan_set_callback_sub(uint32_t sidWord, uint32_t procNum, uint32_t host, uint32_t port) {
  const auto sid = static_cast<int32_t>(sidWord);
  if (SessPtr(sid) == nullptr) {
    postError(ERR_EXECUTION, "Error creating callback client: unknown sid=0x%08lx",
              static_cast<unsigned long>(sidWord));
    return VORN_E_INVALID_SID;
  }
  if (procNum != LAN_PROC_CB_SRQ && procNum != LAN_PROC_CB_INTR) {
    postError(ERR_EXECUTION, "Error creating callback client: unknown procNum.");
    return VORN_E_UNSUPPORTED;
  }
  const char* name = procNum == LAN_PROC_CB_SRQ ? "SRQ" : "INT";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(host);
  int sock = RPC_ANYSOCK;
  int err = 0;
  vornCaptureCallbackPorts(static_cast<uint16_t>(port));
  struct CapturedPorts {
    ~CapturedPorts() { vornCaptureCallbackPorts(0); }
  } capturedPorts;
  CLIENT* raw = osBlockingCall([&] {
    CLIENT* c = clnttcp_create(&to, LAN_CALLBACK, LAN_VERSION, &sock, VORN_CB_BUF_SIZE,
                               VORN_CB_BUF_SIZE);
    err = errno;
    return c;
  });
  if (raw == nullptr) {
    osPrintf("clnttcp_create: %s\n", clnt_spcreateerror("callback"));
    postError(ERR_EXECUTION, "Error creating %s callback client = %d", name, err);
    return VORN_E_CLIENT;
  }
  std::shared_ptr<CLIENT> client(raw, [](CLIENT* c) { clnt_destroy(c); });
  timeval zero{0, 0};
  if (!clnt_control(raw, CLSET_TIMEOUT, reinterpret_cast<char*>(&zero))) {
    postError(ERR_EXECUTION, "Error setting %s callback timeout value to 0.", name);
    return VORN_E_CLIENT;
  }
  const int one = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  VornSession* s = SessPtr(sid);  // the connect waited; the session may be gone
  if (s == nullptr) return VORN_E_INVALID_SID;
  (procNum == LAN_PROC_CB_SRQ ? VornLastSRQPortNumber : VornLastINTPortNumber) =
      static_cast<uint16_t>(port);
  (procNum == LAN_PROC_CB_SRQ ? s->srq : s->intr).client = std::move(client);
  return VORN_OK;
}

void issue_lan_cb_srq(uintptr_t sidWord, uintptr_t, uintptr_t) {
  const VornSession* s = SessPtr(static_cast<int32_t>(sidWord));
  if (s == nullptr || !s->srq.enabled || !s->srq.client) return;
  std::shared_ptr<CLIENT> client = s->srq.client;  // kept alive through the send
  uint8_t handle[LAN_MAX_HANDLE];
  const uint32_t length = s->srq.handleLength;
  std::memcpy(handle, s->srq.handle, length);
  Lan_SrqParms args{};
  args.handle.handle_len = length;
  args.handle.handle_val = reinterpret_cast<char*>(handle);
  timeval wait{25, 0};
  // The client's zero time-out makes the call return once the request is sent.
  osBlockingCall([&] {
    return clnt_call(client.get(), LAN_PROC_CB_SRQ, reinterpret_cast<xdrproc_t>(xdr_Lan_SrqParms),
                     reinterpret_cast<char*>(&args), lanXdrVoid(),
                     nullptr, wait);
  });
}

Lan_DocmdResp* lan_docmd_1(Lan_DocmdParms* p, uint32_t host) {
  static Lan_DocmdResp r;
  static char invalidEcho[10];
  r = Lan_DocmdResp{};
  const uint32_t length = std::min<uint32_t>(p->data.data_len, VORN_XMIT_SIZE);
  int alt = 0;
  r.error = verifyAndCheckLock(p->sid, host, &alt);
  if (r.error != VORN_OK) {
    r.data.data_len = std::min<uint32_t>(length, sizeof invalidEcho);
    if (r.data.data_len > 0) std::memcpy(invalidEcho, p->data.data_val, r.data.data_len);
    r.data.data_val = invalidEcho;
    commError("lan_docmd_1", r.error);
    return &r;
  }
  const int address = p->sid & 0xFF;
  VornSession& self = Sess[address][alt];
  uint8_t* data = self.xmit;
  if (length > 0) std::memcpy(data, p->data.data_val, length);
  r.data.data_val = reinterpret_cast<char*>(data);
  r.data.data_len = length;
  const uint32_t cmd = static_cast<uint32_t>(p->cmd);
  if (cmd == 20 || (cmd >> 16) != 2) {
    r.error = VORN_E_UNSUPPORTED;
    if (dyTrace == 64) {
      InstrumentCommErrorHook("%s: error = %d  value=0x%08x", "lan_docmd_1", r.error, cmd);
    } else {
      commError("lan_docmd_1", r.error);
    }
    return &r;
  }
  const bool ifc = address == VORN_IFC_ADDRESS;
  // The device session a bus byte speaks of, when it is active and belongs to the caller.
  auto device = [&](int busAddress) -> VornSession* {
    const int a = LastAltAtAdr(-1, busAddress, false);
    if (a < 0) return nullptr;
    VornSession* s = &Sess[busAddress][a];
    return s->host == host ? s : nullptr;
  };
  switch (cmd & 0xFFFF) {
    case 0:
      if (!ifc) break;
      for (uint32_t i = 0; i < length; ++i) {
        const uint8_t byte = data[i];
        if (byte >= 0x20 && byte <= 0x3F) {
          VornListener = byte & 0x1F;
        } else if (byte >= 0x40 && byte <= 0x5F) {
          VornTalker = byte & 0x1F;
          if (VornSession* t = device(VornTalker)) t->spoll = -1;
        } else if ((byte & 0x7F) == 0x18) {
          VornSession* t = VornTalker != VORN_IFC_ADDRESS ? device(VornTalker) : nullptr;
          if (t != nullptr && t->parser != nullptr) {
            t->spoll = PyxGetStatusByte(t->parser);
            if (t->spoll != 0) vornLog("lan_docmd_1: SPoll[%d] <-- 0x%02x", VornTalker, t->spoll);
          } else {
            vornLog("lan_docmd_1: SPoll[%d] <-- ??? [%d,%d,0x%08lx]", VornTalker, VornTalker,
                    t != nullptr ? 1 : 0, static_cast<unsigned long>(t != nullptr ? t->id : -1));
          }
        } else if (byte == 0x19) {
          if (VornSession* t = device(VornTalker)) t->spoll = -1;
        } else if (byte == 0x04) {
          vornLog("lan_docmd_1: DeviceClear[%d]", VornTalker);
          if (VornSession* t = device(VornTalker)) t->spoll = -1;
        } else {
          vornLog("lan_docmd_1: <unknown ZQIB cmd=0x%02x>", byte);
        }
      }
      break;
    case 1: {
      int answer = 0;
      switch (length > 0 ? data[0] : 0) {
        case 2:
          for (int a = 0; a < VORN_IFC_ADDRESS && answer == 0; ++a) {
            for (const VornSession& s : Sess[a]) {
              if (s.id != -1 && streamRequestsService(s.parser)) answer = 1;
            }
          }
          break;
        case 4:
        case 5:
          answer = ifc ? 1 : 0;
          break;
        case 8:
          answer = VornBusAddress;
          break;
        default:
          break;
      }
      if (answer != 0) vornLog("lan_docmd_1: BUSSTATUS[%d] (%d) <-- %d", address, data[0], answer);
      data[0] = static_cast<uint8_t>(answer);
      data[1] = 0;
      r.data.data_len = std::max<uint32_t>(length, 2);
      break;
    }
    case 2:
    case 3:
    case 4:
    case 8: {
      static const char* const names[] = {"", "", "ANTCTL", "RENCTL", "PASSCTL", "", "", "", "LLO"};
      vornLog("lan_docmd_1: %s[%d] <-- ???", names[cmd & 0xFFFF], address);
      break;
    }
    case 10:
      if (length == 4 && data[0] <= 31 && data[1] == 0 && data[2] == 0 && data[3] == 0) {
        VornBusAddress = data[0];
        vornLog("lan_docmd_1: BUSADDR[%d] <-- %d", address, VornBusAddress);
      } else {
        r.error = commError("lan_docmd_1", VORN_E_RANGE);
      }
      break;
    default:
      vornLog("lan_docmd_1: <unknown cmd>[%d] (%04x)", address, static_cast<unsigned>(cmd & 0xFFFF));
      r.error = commError("lan_docmd_1", VORN_E_UNSUPPORTED);
      break;
  }
  return &r;
}

int replaceVornSession(uint32_t host, int32_t older, int32_t newer) {
  int oldAlt = 0;
  int newAlt = 0;
  if (verifySID(older, host, -1, &oldAlt) != VORN_OK ||
      verifySID(newer, host, -1, &newAlt) != VORN_OK) {
    return -1;
  }
  const int address = older & 0xFF;
  if (address != (newer & 0xFF)) {
    postError(ERR_SYSTEM, "Attempt to cancel older Vorn session without matching addresses.");
    return -1;
  }
  if (oldAlt != 0 || newAlt != 1) {
    postError(ERR_SYSTEM, "Older Vorn session attempted to cancel newer one.");
    return -1;
  }
  auto replaceAt = [](int adr) {
    closeSession(adr, 0);
    std::swap(Sess[adr][0], Sess[adr][1]);
  };
  replaceAt(address);
  if (address != VORN_IFC_ADDRESS && Sess[VORN_IFC_ADDRESS][0].id != -1 &&
      Sess[VORN_IFC_ADDRESS][1].id != -1) {
    replaceAt(VORN_IFC_ADDRESS);
  }
  return 0;
}

// ---- the server task ------------------------------------------------------------------------

namespace {

// Makes the listening transport on the configured address and port; null after posting.
SVCXPRT* vornTransport() {
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(vornConfig.port));
  const int one = 1;
  SVCXPRT* xprt = nullptr;
  std::string reason;
  if (sock < 0) {
    reason = std::strerror(errno);
  } else if (inet_pton(AF_INET, vornConfig.bindAddress.c_str(), &at.sin_addr) != 1) {
    reason = "not an IPv4 address";
  } else if (setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
             bind(sock, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
             listen(sock, 64) != 0) {
    reason = std::strerror(errno);  // "Address already in use" for a port another server holds
  } else {
    xprt = svc_vc_create(sock, VORN_XMIT_SIZE, VORN_RECV_SIZE);
    if (xprt == nullptr) reason = "the RPC library refused the transport";
  }
  if (xprt == nullptr) {
    if (sock >= 0) close(sock);
    // The error queue reaches a host only through this server: say it on the console too.
    osPrintf("vornEngine: cannot serve on %s port %d: %s\n", vornConfig.bindAddress.c_str(),
             vornConfig.port, reason.c_str());
    postError(ERR_SYSTEM, "cannot create tcp service.");
    return nullptr;
  }
  socklen_t size = sizeof at;
  getsockname(sock, reinterpret_cast<sockaddr*>(&at), &size);
  VornPortNumber = ntohs(at.sin_port);
  xprt->xp_port = VornPortNumber;  // what the port-mapper registration announces
  return xprt;
}

}  // namespace

namespace {

// Ticks to wait from now until the kernel time atUs (microseconds): OS_WAIT_FOREVER for none.
int ticksUntil(uint64_t atUs) {
  if (atUs == UINT64_MAX) return OS_WAIT_FOREVER;
  const uint64_t now = osMicrosecondsGet();
  const uint64_t us = atUs > now ? atUs - now : 0;
  const auto rate = static_cast<uint64_t>(osClkRateGet());
  return static_cast<int>(std::min<uint64_t>((us * rate + 999999u) / 1000000u, INT32_MAX));
}

}  // namespace

void vornEngine(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  InitProcessInfo(0, 0);
  // A registration held by another live server on this host stays its own; this one then
  // serves on its port without one.
  uint16_t holder =
      vornConfig.portMapper ? osBlockingCall([] { return lanPortMapperClaim(); }) : 0;
  const bool portMapper = vornConfig.portMapper && holder == 0;
  SVCXPRT* xprt = vornTransport();
  int pipe = OS_ERROR;
  bool mapped = false;  // both programs registered with the port mapper
  auto registerBoth = [&](int protocol, bool* async, bool* core) {
    *async = osBlockingCall(
        [&] { return svc_register(xprt, LAN_ASYNC, LAN_VERSION, lan_async_1, protocol); });
    *core = *async && osBlockingCall(
        [&] { return svc_register(xprt, LAN_CORE, LAN_VERSION, lan_core_1, protocol); });
  };
  if (xprt != nullptr) {
    bool async = false, core = false;
    if (portMapper) lanPortMapperRegistering(VornPortNumber);
    registerBoth(portMapper ? IPPROTO_TCP : 0, &async, &core);
    mapped = portMapper && async && core;
    if (holder != 0) {
      osPrintf("vornEngine: the port mapper maps the LAN programs to port %d, where another "
               "server answers; serving on port %d without registration\n",
               holder, VornPortNumber);
    } else if (portMapper && !mapped) {
      // No port mapper answers: the host can still reach the server on its known port.
      osPrintf("vornEngine: no port mapper answers; serving on port %d without registration\n",
               VornPortNumber);
      registerBoth(0, &async, &core);
    }
    if (!async) postError(ERR_SYSTEM, "unable to register (LAN_ASYNC, LAN_ASYNC_VERSION, tcp).");
    if (async && !core)
      postError(ERR_SYSTEM, "unable to register (LAN_CORE, LAN_CORE_VERSION, tcp).");
    if (async && core) {
      enetCaptureFollowLog();  // a packet log already running takes this port's frames too
      if (vornConfig.port == 0) {  // a fixed port is known to the host already
        osPrintf("vornEngine: LAN session server on %s port %d\n",
                 vornConfig.bindAddress.c_str(), VornPortNumber);
      }
      pipe = osPipeOpen(VORN_PIPE);
      if (pipe == OS_ERROR)
        postError(ERR_SYSTEM, "Error opening Vorn control pipe = %d", osErrnoGet());
    }
  }
  vornStartStatus = pipe != OS_ERROR ? 0 : -1;
  if (pipe != OS_ERROR) {
    lanConnStart(xprt->xp_fd);
    // A port mapper started after the server is looked for now and then, while none holds the
    // programs for this server; a quick connect tells whether one listens before any RPC waits
    // on it.
    auto recheckFrom = [&](uint64_t now) {
      return portMapper && !mapped && holder == 0 ? now + VORN_PORTMAP_RECHECK_US : UINT64_MAX;
    };
    uint64_t recheckAt = recheckFrom(osMicrosecondsGet());
    int selectError = 0;
    for (;;) {
      // Between requests no procedure waits on a parser: closed sessions' parsers may end.
      vornEndRetired();
      fd_set readSet;
      fd_set writeSet;
      FD_ZERO(&readSet);
      FD_ZERO(&writeSet);
      FD_SET(pipe, &readSet);
      int maxFd = pipe;
      lanConnWaitSets(&readSet, &writeSet, &maxFd);
      const int ticks = ticksUntil(std::min(lanConnNextDeadline(), recheckAt));
      // The processor is given up only while waiting; every read and send after it is taken
      // without waiting.
      if (osSelect(maxFd + 1, &readSet, &writeSet, nullptr, ticks) < 0) {
        if (osErrnoGet() == EINTR) continue;
        selectError = osErrnoGet();
        break;
      }
      if (FD_ISSET(pipe, &readSet)) break;
      lanConnService(&readSet, &writeSet);
      const uint64_t now = osMicrosecondsGet();
      if (now >= recheckAt) {
        if (osBlockingCall([] { return lanPortMapperPresent(); })) {
          holder = osBlockingCall([] { return lanPortMapperClaim(); });
          if (holder != 0) {
            osPrintf("vornEngine: the port mapper maps the LAN programs to port %d, where "
                     "another server answers; serving on port %d without registration\n",
                     holder, VornPortNumber);
          } else {
            bool async = false, core = false;
            lanPortMapperRegistering(VornPortNumber);
            registerBoth(IPPROTO_TCP, &async, &core);
            mapped = async && core;
            if (mapped) {
              osPrintf("vornEngine: a port mapper answers now; LAN programs registered on port "
                       "%d\n",
                       VornPortNumber);
            }
          }
        }
        recheckAt = recheckFrom(osMicrosecondsGet());
      }
    }
    // Connections end with the server, and their sessions with them.
    lanConnStop();
    vornEndRetired();
    if (selectError != 0) {
      osErrnoSet(selectError);
      postError(ERR_SYSTEM, "Vorn FD select error = %d.", selectError);
    } else {
      uint8_t byte = 0;
      osPipeRead(pipe, &byte, 1);
    }
    osPipeClose(pipe);
  }
  if (xprt != nullptr) {
    // The library's svc_unregister would also drop the port mapper's entries whoever made them
    // (another controller's, when this one serves without registration). Its dispatch entries
    // stay: a later start registers the same dispatchers again, which the library accepts.
    osBlockingCall([&] {
      lanPortMapperRelease();
      svc_destroy(xprt);
      return 0;
    });
  }
  osNetCaptureStop();
  VornPortNumber = 0;
  VornTaskId = 0;
  TermProcessInfo(0);
}
