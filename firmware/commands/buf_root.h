// The BUF root: the host inspects and empties the MS data buffer and sets its fill warning level;
// and the per-session record "BUF" that holds the BUF:STE value.
//
// Context: the parser task of a session. The buffer guards itself ("DBUF"); this root keeps no
// shared record of its own.
#pragma once

#include <cstdint>

// The per-session record "BUF" (zeroed for every session).
struct BufUserInfo {
  int16_t ste;  // BUF:STE, 0 to 511
};
static_assert(sizeof(BufUserInfo) == 2);

constexpr int16_t BUF_STE_MAX = 511;

// Registers the session record at power-on; 0 or the registration's status. Without powerOn
// nothing changes.
int initBufSubsys(uint8_t powerOn);
