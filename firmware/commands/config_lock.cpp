// The instrument lock and the two forms that show it: CONFIG:INST:LOCK[?] and SYS:STAT:CNCT?.
// Who may take the lock over is decided by the sessions' real peer addresses alone; the owner
// and host texts a client sends are only shown, cut to their fields.
#include "firmware/commands/config_lock.h"

#include <cstdio>
#include <cstring>

#include "firmware/access/instrument_hooks.h"
#include "firmware/access/lan_server.h"
#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "firmware/services/trace.h"

namespace {

constexpr int32_t NO_OWNER = -1;

struct InstrumentLock {
  OsSemId resource = nullptr;  // "ILCK"
  int32_t ownerSid = NO_OWNER;
  uint32_t ownerAddress = 0;  // the owner session's real peer address; 0 for a local session
  char ownerName[CONFIG_LOCK_NAME_MAX + 1] = "<none>";
  char ownerHost[CONFIG_LOCK_HOST_MAX + 1] = "0.0.0.0";
};

InstrumentLock instLock;

// Copies at most the field's room and terminates: the texts come from the host.
template <size_t N>
void setField(char (&field)[N], const char* text) {
  std::snprintf(field, N, "%s", text != nullptr ? text : "");
}

void clearOwner() {
  instLock.ownerSid = NO_OWNER;
  instLock.ownerAddress = 0;
  setField(instLock.ownerName, "<none>");
  setField(instLock.ownerHost, "0.0.0.0");
}

// Holds "ILCK" for a scope; the owner fields change only while it is held.
class LockHold {
 public:
  LockHold() : status_(LockResource(instLock.resource, 1, CONFIG_LOCK_WAIT_USEC)) {}
  ~LockHold() {
    if (status_ == 0) UnlockResource(instLock.resource);
  }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;
  int status() const { return status_; }

 private:
  int status_;
};

void dottedDecimal(uint32_t address, char (&text)[CONFIG_LOCK_HOST_MAX + 1]) {
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xFFu,
                (address >> 16) & 0xFFu, (address >> 8) & 0xFFu, address & 0xFFu);
}

int32_t callerSid() {
  const ProcessExtraInfo* info = MyProcessExtraInfo();
  return info != nullptr ? info->streamArg : NO_OWNER;
}

}  // namespace

int lockInstrument(int32_t sid, uint32_t address, const char* name, const char* host) {
  LockHold hold;
  if (hold.status() != 0) return hold.status();
  if (instLock.ownerSid == NO_OWNER) {
    SignalBGHappening(hap_rnsConnectChanged);
  } else if (instLock.ownerSid == sid && instLock.ownerAddress == address) {
    traceMsg("Keeping instrument lock <sid=0x%08lx> unchanged.", static_cast<unsigned long>(sid));
  } else if (address != 0 && instLock.ownerAddress == address) {
    // Both are LAN sessions of one peer: the host reconnected and its newer session takes over.
    // Closing the older session releases the lock through UnlockInstrumentIfOwner, which takes
    // "ILCK" again in this task.
    traceMsg("Replacing instrument lock <sid=0x%08lx> with <sid=0x%08lx> . . .",
             static_cast<unsigned long>(instLock.ownerSid), static_cast<unsigned long>(sid));
    replaceVornSession(address, instLock.ownerSid, sid);
  }
  if (instLock.ownerSid != NO_OWNER && instLock.ownerSid != sid) {
    postError(ERR_EXECUTION, "Instrument lock attempted when already locked (owner='%s').",
              instLock.ownerName);
    return -1;
  }
  instLock.ownerSid = sid;
  instLock.ownerAddress = address;
  if (name != nullptr) {
    setField(instLock.ownerName, name);
  } else {
    std::snprintf(instLock.ownerName, sizeof instLock.ownerName, "<sid=0x%08lx>",
                  static_cast<unsigned long>(static_cast<uint32_t>(sid)));
  }
  setField(instLock.ownerHost, host);
  return 0;
}

int unlockInstrumentSub(int32_t sid, uint8_t force, uint8_t report) {
  LockHold hold;
  if (hold.status() != 0) return hold.status();
  if (instLock.ownerSid == NO_OWNER) return 0;
  if (!force && instLock.ownerSid != sid) {
    if (report) {
      postError(ERR_SYSTEM, "Instrument unlock attempted when not owner (owner='%s').",
                instLock.ownerName);
    }
    return -1;
  }
  SignalBGHappening(hap_rnsConnectChanged);
  if (!report) {
    traceMsg("unlockInstrument: Releasing SID = 0x%08lx ('%s')",
             static_cast<unsigned long>(static_cast<uint32_t>(instLock.ownerSid)),
             instLock.ownerName);
  }
  clearOwner();
  return 0;
}

int UnlockInstrumentIfOwner(int32_t sessionId) {
  unlockInstrumentSub(sessionId, 0, 0);
  return 0;
}

void GetInstrumentLockInfo(uint8_t* locked, const char** ownerName, const char** ownerHost) {
  if (locked != nullptr) *locked = InstrumentLocked();
  if (ownerName != nullptr) *ownerName = instLock.ownerName;
  if (ownerHost != nullptr) *ownerHost = instLock.ownerHost;
}

uint8_t InstrumentLocked() { return instLock.ownerSid != NO_OWNER ? 1 : 0; }

int initConfigLock(uint8_t powerOn) {
  if (!powerOn) return 0;
  instLock.resource = RegisterResource("ILCK", 1, 1);
  if (instLock.resource == nullptr)
    postError(ERR_SYSTEM, "Error registering Instrument Lock resource.");
  clearOwner();
  InstrumentTargets targets;
  targets.unlockInstrumentIfOwner = UnlockInstrumentIfOwner;
  InstrumentTargetsInstall(targets);
  return 0;
}

// ---- the forms --------------------------------------------------------------------------------

int16_t ms_config_inst_lock(PyxUserInfo* userInfo, uint8_t on, uint32_t ownerKind,
                            const char* owner, uint32_t hostKind, const char* host) {
  const int32_t sid = callerSid();
  if (!on) {
    unlockInstrumentSub(sid, 1, 1);  // advisory: any session may release it
    return hap_OK;
  }
  const uint32_t address = PyxHostAddress(userInfo);
  char ownAddress[CONFIG_LOCK_HOST_MAX + 1];
  dottedDecimal(address, ownAddress);
  lockInstrument(sid, address, ownerKind != SCPI_VK_DEFAULT ? owner : nullptr,
                 hostKind != SCPI_VK_DEFAULT && host != nullptr ? host : ownAddress);
  return hap_OK;  // a refusal has been posted
}

int16_t ms_config_inst_lock_q(PyxUserInfo* userInfo, const char** reply) {
  PBufRecord* record = PyxPBuf(userInfo);
  if (record == nullptr) return hap_queryGenError;
  PyxPBufSprintf(record, "%d,%s,%s", InstrumentLocked(), instLock.ownerName, instLock.ownerHost);
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}

int16_t ms_sys_stat_cnct_q(PyxUserInfo* userInfo, const char** reply) {
  uint8_t locked = 0;
  const char* name = nullptr;
  const char* host = nullptr;
  GetInstrumentLockInfo(&locked, &name, &host);
  if (!locked) {
    *reply = "connected";
    return hap_OK;
  }
  PBufRecord* record = PyxPBuf(userInfo);
  if (record == nullptr) return hap_queryGenError;
  PyxPBufSprintf(record, "remote,%s,%s", name, host);
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}
