// MS opcode I/O: the three ways the control core hands opcodes to the MS electronics through the
// acquisition engine (one opcode from a template, a whole opcode list, up to five opcodes given as
// arguments), and the opcode watchers, callbacks that learn of every matching opcode whoever sent
// it (the mass axis watches its DAC opcodes so that it knows when its position is no longer known).
//
// Context: any task. The watcher chain is shared without a lock (registration happens at power-on
// in the boot task); watchers run in the sending task after the engine has answered, and only for
// opcodes the engine performed (a failed exchange calls none).
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>

#include "firmware/core/opc_list.h"

struct OpcodeWatch;
using OpcodeWatchFn = void (*)(uint32_t opcode, void* user);

// A watcher record, in storage the registrant owns for the module's life. An opcode matches when
// (opcode & mask.opcode) == match.opcode and (data & mask.data) == match.data. `user` is the
// registrant's own area, handed to onOpcode unchanged; opcodeWatch does not touch it.
struct OpcodeWatch {
  OpcodeWatch* next;
  OpcodeWatchFn onOpcode;
  OPCWord match;
  OPCWord mask;
  void* user;
};

// At power-on empties the watcher chain. 0.
int initMsIoVars(uint8_t powerOn);
// Fills the record and puts it at the head of the chain (newest first; there is no removal).
void opcodeWatch(OpcodeWatch* watch, OpcodeWatchFn onOpcode, const OPCWord* match,
                 const OPCWord* mask);

// Sends {template opcode, template data | data} alone (AESendOPC), runs the watchers when the
// engine performed it, and answers the reply's low 16 bits (0 when the engine gave none). The send
// status is not reported.
uint16_t msXfr(const OPCWord* opcTemplate, uint32_t data);
// Sends the list (AESendOPCSet: replies land in the list), keeps the status as the task's last
// call status and, when it is 0, runs the watchers for each opcode in list order. The status.
int32_t msXfrG(OPCList* list);

// One opcode of msXfrM.
struct MsXfrOpc {
  const OPCWord* opcTemplate;
  uint32_t data;
  uint32_t waitUsec;
  uint8_t keepWithPrevious;
};
constexpr uint16_t MS_XFRM_MAX = 5;
// The array form of msXfrM: the first `count` opcodes (at most 5) as one list without merging,
// sent with msXfrG; then each opcode's reply (low 16 bits) into replies[0 .. count - 1] whatever
// the status (0 for an opcode the engine did not answer). 0; the send status is left as the
// task's last call status. Errors of the list building unwind to the caller's frame.
int msXfrMOps(uint16_t count, const MsXfrOpc* ops, uint16_t* replies);

// msXfrM(count, then per opcode: template, data, wait µs, keepWithPrevious, then the replies):
// the argument form of msXfrMOps. The opcodes are typed, so a wrong group cannot be passed; a
// count above the groups given sends only the groups given.
template <typename... Args>
int msXfrM(uint16_t count, Args&&... args) {
  constexpr std::size_t n = sizeof...(Args);
  static_assert(n % 4 == 1 && n / 4 >= 1 && n / 4 <= MS_XFRM_MAX,
                "msXfrM takes 1 to 5 groups of (template, data, wait, keep), then the replies");
  const auto all = std::forward_as_tuple(std::forward<Args>(args)...);
  MsXfrOpc ops[n / 4];
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((ops[I] = MsXfrOpc{std::get<4 * I>(all), static_cast<uint32_t>(std::get<4 * I + 1>(all)),
                        static_cast<uint32_t>(std::get<4 * I + 2>(all)),
                        static_cast<uint8_t>(std::get<4 * I + 3>(all))}),
     ...);
  }(std::make_index_sequence<n / 4>{});
  uint16_t* replies = std::get<n - 1>(all);
  return msXfrMOps(count < n / 4 ? count : static_cast<uint16_t>(n / 4), ops, replies);
}
