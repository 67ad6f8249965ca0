// What the core's tests share: the firmware names the configuration would give, one controller
// per instrument preset for the whole program, sessions of the core on it and requests by words.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

#include "platform/host/vexoil/core/vexoil_core.h"
#include "tests/controller/lan_host.h"
#include "tests/firmware/access/lan_wire.h"

VxNames vexoilNames(const std::string& preset);

// The controller of a preset, started on the virtual clock at the first use and ready (its
// instrument's control level NORMAL); it runs until the program ends.
lanwire::Controller& presetController(const std::string& preset);
// Waits until the instrument on the port answers its control level as NORMAL.
bool instrumentReady(int port);

struct SessionDeleter {
  void operator()(VxSession* s) const { vx_Destroy(s); }
};
using SessionPtr = std::unique_ptr<VxSession, SessionDeleter>;
// A core session to device 7 of the controller on the port.
SessionPtr openSession(int port, const std::string& preset);

// One request with its words and block size.
VxReply request(VxSession* s, int id, VxForm form, std::initializer_list<intptr_t> words = {},
                long size = 0);

// A double as two argument words, low 32 bits first.
inline intptr_t lowWord(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return static_cast<intptr_t>(bits & 0xFFFFFFFFu);
}
inline intptr_t highWord(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return static_cast<intptr_t>(bits >> 32);
}
// Two 16-bit halves in one word.
inline intptr_t halves(int low, int high) {
  return static_cast<intptr_t>((static_cast<uint32_t>(high & 0xFFFF) << 16) |
                               static_cast<uint32_t>(low & 0xFFFF));
}

// Writes a value at a byte offset of a block.
template <typename T>
void put(void* block, size_t offset, T value) {
  std::memcpy(static_cast<uint8_t*>(block) + offset, &value, sizeof value);
}
