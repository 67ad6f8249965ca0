// The controller's network interfaces as the firmware's diagnostics see them: a registry of the
// attached interfaces with their addresses and frame counts, and the Ethernet input and output
// hooks through which every frame an interface receives or sends passes.
//
// The simulated controller has no Ethernet device of its own: frames reach the hooks when a
// caller hands them to osEtherInput/osEtherOutput (a test, or a capture path of the controller).
// Frames are passed by reference for the length of the call; a hook copies what it keeps.
//
// Contexts: every call may be made from a task or a device thread; none blocks. Hooks run in the
// thread of the caller of osEtherInput/osEtherOutput, outside the registry's lock, so a hook may
// call back into this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"

constexpr size_t OS_NET_IF_NAME_MAX = 15;

// One attached interface. Addresses are in network byte order as they appear in a frame.
struct OsNetIf {
  std::string name;     // e.g. "cpm0", "lo0"
  uint8_t mac[6] = {};  // Ethernet address (all zero for the loopback)
  uint8_t ip[4] = {};
  uint8_t netmask[4] = {};
  uint32_t mtu = 1500;
  uint64_t inFrames = 0, inBytes = 0, inConsumed = 0;  // consumed: a hook kept the frame
  uint64_t outFrames = 0, outBytes = 0, outConsumed = 0;
};

// Attaches an interface (or updates the addresses of one of that name). OS_OK, or OS_ERROR for an
// empty name or one longer than OS_NET_IF_NAME_MAX.
int osNetIfAttach(const char* name, const uint8_t mac[6], const uint8_t ip[4],
                  const uint8_t netmask[4]);
int osNetIfDetach(const char* name);  // OS_OK, or OS_ERROR when not attached
void osNetIfDetachAll();              // tests
std::vector<OsNetIf> osNetIfList();   // copies, in attach order
bool osNetIfGet(const char* name, OsNetIf* out);

// A hook sees the interface (a copy of its registry entry), the frame and its length. It returns
// 0 to let the frame go on, nonzero when it consumed the frame (later hooks do not see it).
using OsEtherHook = int (*)(const OsNetIf* netIf, const uint8_t* frame, int length);
// Adding a hook already present or deleting one that is absent gives OS_ERROR.
int osEtherInputHookAdd(OsEtherHook hook);
int osEtherInputHookDelete(OsEtherHook hook);
int osEtherOutputHookAdd(OsEtherHook hook);
int osEtherOutputHookDelete(OsEtherHook hook);

// A frame received by (input) or sent from (output) an attached interface: counted, then offered
// to the hooks in the order they were added. OS_OK, or OS_ERROR for an interface that is not
// attached, a null frame or a length above 65535 (nothing is counted or offered then).
int osEtherInput(const char* ifName, const void* frame, size_t length);
int osEtherOutput(const char* ifName, const void* frame, size_t length);
