// The LAN session server's registration with the host's port mapper: both programs mapped to the
// server's one TCP port. A registration is taken over only from a server that no longer answers
// (one left behind by a crash or a kill), and removed only while it still maps to this server's
// port, so several controllers on one host never remove one another's registration. (The RPC
// library's own unregistering removes the mapping whoever made it; the server does not use it.)
//
// Context: any thread; a task calls them inside osBlockingCall. Each call talks to the local port
// mapper, and a call that checks a holder waits for it up to LAN_PORTMAP_WAIT_SECONDS.
#pragma once

#include <cstdint>

constexpr int LAN_PORTMAP_WAIT_SECONDS = 2;

// Before registering: clears a registration whose server no longer answers. 0 when the programs
// are free to register, else the port of the live server that holds them (left alone).
uint16_t lanPortMapperClaim();
// The port this process registers the programs to (set before svc_register asks the mapper).
void lanPortMapperRegistering(uint16_t port);
// Removes the registration this process made, where the mapper still maps a program to its port;
// does nothing when it made none or has released it already. Every exit path calls it.
void lanPortMapperRelease();
// True when something accepts a TCP connection on this host's port-mapper port: a quick look,
// without an RPC that could wait for an answer.
bool lanPortMapperPresent();
// The TCP port the local port mapper maps program (version 1) to; 0 for none or no answer.
uint16_t lanPortMapperLookup(unsigned long program);
