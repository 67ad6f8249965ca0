// The trace page's reading of vexo's reply: one definite-length block, "#", one digit n, n digits
// of the data length, then the data.
#pragma once

#include <cstddef>

constexpr int WEB_REPLY_BUFFER = 64000;
constexpr int WEB_COMMAND_BUFFER = 2000;
constexpr int WEB_ERROR_BUFFER = 80;

// For a reply held in a buffer of bufferSize bytes (the reply, then zero bytes to the end): the
// data's offset and the bytes to take, the declared length bounded by what the buffer holds
// before its last (terminating) byte. OS_OK, or OS_ERROR for a reply that is not such a block: no
// "#", a digit count that is not 1 to 9, or a length field that is not all digits.
int WEBTraceBlock(const char* reply, size_t bufferSize, size_t* offset, size_t* length);
