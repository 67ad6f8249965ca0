// The diagnostic roots: BOOT restarts the controller; PEK?, PEKL?, POK and POKL read and write a
// byte or a word of the board's memory map by 32-bit bus address (the internal registers, the
// battery-backed RAM, the flash parameter sector read-only, and the DMA blocks; nothing else of
// the host is reachable); TRCE hands the trace ring to the host as definite-length blocks. Also
// the session record "MISC", which says where TRCE:BLCK:NEXT? goes on.
//
// Context: the parser task of a session. A TRCE reply is a copy of the ring's lines made under the
// ring's lock; the session keeps it until its transmitter reports the bytes sent (trceXmitHook) or
// the session ends, so the host never reads lines that changed while the reply waited.
#pragma once

#include <cstddef>
#include <cstdint>

#include "firmware/services/trace.h"

// The per-session record "MISC" (zeroed for every session).
struct MiscUserInfo {
  uint32_t nextLine;  // ring line where TRCE:BLCK:NEXT? goes on, plus 1; 0 = nothing left
};
static_assert(sizeof(MiscUserInfo) == 4);

constexpr int32_t TRCE_MIN_BLOCK_BYTES = 160;
constexpr uint32_t BOOT_DELAY_USEC = 5000000;
constexpr int BOOT_KERNEL_PRIORITY = 4;
constexpr int BOOT_START_TYPE = 4;

// At power-on registers the session record and its release (the replies a session still holds
// are given back when it ends). 0 or the registration's status. Without powerOn nothing changes.
int initMiscSubsys(uint8_t powerOn);

// One trace block: up to two pieces of the ring copy's lines and where the next block starts
// (MiscUserInfo::nextLine's form).
struct TrceBlock {
  const char* data1 = nullptr;
  uint32_t bytes1 = 0;
  const char* data2 = nullptr;
  uint32_t bytes2 = 0;
  uint32_t nextLine = 0;
};
// The first whole lines of the ring copy that fit into size bytes (size at least one line).
TrceBlock trceFirstBlock(const TraceBlocks& ring, uint32_t size);
// The next whole lines that fit, from a nextLine a block gave; empty for 0.
TrceBlock trceNextBlock(const TraceBlocks& ring, uint32_t nextLine, uint32_t size);

// The transmitter's progress report for TRCE replies (their owner's): bytes of a reply sent from
// the address; a reply whose bytes have all gone is given back. Other addresses are ignored.
void trceXmitHook(void* arg, const char* address, int bytes);
// How many TRCE replies are held for transmitters now.
size_t trceRepliesHeld();
// The session record's release: gives back the replies the session still holds.
void trceReleaseSession(void* record);
