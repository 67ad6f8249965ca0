// Test control of the serial command bus model: per-node fault knobs and the log of frames and
// answers. Used by tests only. Context: any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/board/scc2.h"

struct TarnNodeKnobs {
  bool silent = false;         // takes nothing and answers nothing (as if absent)
  uint8_t busyCode = 8;        // 8 or 12: the busy answer given while busyPolls lasts
  uint32_t busyPolls = 0;      // the next k replies are busy answers (the reply is held)
  uint16_t countShortBy = 0;   // the next reply's data count is this much below its data bytes;
                               // the bytes not counted stay held for a follow-up
  uint16_t countExtra = 0;     // the next reply's data count is this much above its data bytes
  int lengthField = -1;        // the next reply's length field says this instead (-1 the truth)
  int truncateAfter = -1;      // the next reply stops after this many bytes (after the address
                               // character); -1 none
  uint8_t errorCode = 0;       // every reply carries this code and no data (0 none)
  int dataLimit = -1;          // replies carry at most this many data bytes, counted, and the
                               // rest is lost (a node that answers short); -1 none
  bool ramFailure = false;     // a stuck RAM bit: the self-test's RAM test fails
  bool romFailure = false;     // a changed ROM byte: the calculated checksum differs
  uint32_t answerDelayUs = 0;  // time the node takes before each answer
};

// 0, or -1 when no node is at the address.
int tarnNodeKnobsSet(uint8_t address, const TarnNodeKnobs& knobs);
TarnNodeKnobs tarnNodeKnobs(uint8_t address);

enum class TarnLogKind {
  Frame,   // a whole request as the node took it (command and data), judged with `code`
  Ack,     // a sub-block acknowledged
  Answer,  // a reply sent: `bytes` as on the line after the address character
};

struct TarnLogEntry {
  uint64_t sequence = 0;  // the board's event sequence
  uint64_t timeUs = 0;    // kernel time
  uint8_t address = 0;
  TarnLogKind kind = TarnLogKind::Frame;
  uint8_t command = 0;
  uint16_t count = 0;     // Frame: the frame's count field; Answer: the data count sent
  uint8_t code = 0;       // Frame: the node's judgement; Answer: the error code sent
  std::vector<uint8_t> bytes;  // Frame: the data bytes; Ack, Answer: the bytes sent
};

std::vector<TarnLogEntry> tarnBusLog();
// The line as the SCC2 unit calls it: one transmission's characters (bit 8 the address bit) in,
// the nodes' answer out. Lets tests drive the nodes without the unit.
Scc2Answer tarnBusTransmit(const std::vector<uint16_t>& sent);
void tarnBusLogClear();
