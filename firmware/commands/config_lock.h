// The instrument lock: an advisory record of which session, and which host, holds the
// instrument. A host takes it with CONFIG:INST:LOCK ON and reads it with CONFIG:INST:LOCK? or
// SYS:STAT:CNCT?; no command checks it. A newer LAN session from the same peer address takes it
// over from the older one (the LAN server then closes the older); a session from any other peer
// is refused. The peer addresses compared are the sessions' real ones: the host text a client
// gives is shown only, since any client can type another host's address.
//
// Context: the lock operations run in a session's parser task, UnlockInstrumentIfOwner in the
// task that closes a LAN session; every change is made under the resource "ILCK" (a mutex the
// same task may take again, as the take-over does). The readers take no lock.
#pragma once

#include <cstdint>

constexpr int CONFIG_LOCK_NAME_MAX = 79;  // owner text, characters
constexpr int CONFIG_LOCK_HOST_MAX = 15;  // host text, characters
constexpr uint32_t CONFIG_LOCK_WAIT_USEC = 2000000;

// Takes the lock for the session sid whose real peer address is address (0 for a local
// session); name is the owner text (null: "<sid=0x%08lx>"), host the text shown as the owner's
// host. 0; -1 after posting -200 when another session holds it; or the lock resource's error.
int lockInstrument(int32_t sid, uint32_t address, const char* name, const char* host);
// Releases the lock. Without force only its owner may (-1, and -310 posted when report is set);
// releasing an unlocked instrument does nothing. 0, -1, or the lock resource's error.
int unlockInstrumentSub(int32_t sid, uint8_t force, uint8_t report);
// Releases the lock only when that session holds it (the LAN server, as it closes a session).
// Always 0.
int UnlockInstrumentIfOwner(int32_t sessionId);
// The lock as it stands; the texts stay valid (they change in place).
void GetInstrumentLockInfo(uint8_t* locked, const char** ownerName, const char** ownerHost);
uint8_t InstrumentLocked();

// Power-on: registers "ILCK" (a failure is posted and the lock goes on without it), clears the
// lock and hands UnlockInstrumentIfOwner to the LAN server's session close. Otherwise nothing. 0.
int initConfigLock(uint8_t powerOn);
