// The LUI root: the two text mailboxes through which the front-panel module and the host program
// talk. The front panel writes its requests into the transmit mailbox and reads answers from the
// receive mailbox; the host does the reverse. The firmware only stores each text and announces
// it to every session (happening 44 for the receive mailbox, 45 for the transmit mailbox); it
// never looks at the words.
//
// Context: the handlers run in the parser task of whichever session sends the command. The
// mailboxes have no lock: a write is one copy that does not block, followed by the happening,
// so a reader on the run token sees the old text or the new one, never a mix.
#pragma once

#include <cstddef>
#include <cstdint>

// Each mailbox holds a NUL-terminated text of at most LUI_MSG_MAX characters.
constexpr size_t LUI_MSG_SIZE = 1024;
constexpr int32_t LUI_MSG_MAX = static_cast<int32_t>(LUI_MSG_SIZE) - 1;

// powerOn: allocates and clears the receive mailbox, then the transmit mailbox (a start after a
// stop makes them anew, empty); a failed allocation posts -310 and answers -1. Otherwise 0.
int initLuiSubsys(uint8_t powerOn);
