// The server-start side of the forms' cross-site token (the helpers pages use are in trellam.h).
//
// Contexts: the server task.
#pragma once

constexpr int WEB_TOKEN_BYTES = 16;  // random bytes; the token is their hex text

// Makes a new token from the host's random source. False when none could be read: the token is
// then empty and no form is taken until a later start makes one.
bool WEBTokenNew();
// The current token's text (tests and the shell's own checks).
const char* WEBTokenText();
