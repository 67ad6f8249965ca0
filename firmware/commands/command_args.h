// What the generated argument-unpacking stubs read from an operation record and hand to the
// command handlers: the value of one parameter position as a plain value, a block parameter as
// a {length, bytes} pair, and the text forms of a query reply. Also the "not available" answer
// of a form marked pending, which has no handler of its own.
//
// Context: the parser task of a session, inside the evaluator's error frame.
#pragma once

#include <cstdint>

#include "firmware/parser/scpi_objects.h"

// A block parameter as a handler receives it: a copy of the pair, the bytes in the work area
// (valid until the command ends).
struct CmdBlockArg {
  uint32_t length;
  const uint8_t* data;
};

// The value record of parameter position i; a position past the operation record's count reads
// as omitted (kind 9), so a stub never indexes past what the parser built.
inline const ScpiValue* cmdParm(const ScpiFop* fop, int i) {
  if (fop == nullptr || fop->parm == nullptr || i < 0 || i >= fop->parmCount ||
      fop->parm[i] == nullptr) {
    return &scpi_romDefaulted;
  }
  return fop->parm[i];
}

// Plain values of a record; a record of another kind (an omitted position) gives 0 or null.
inline int16_t cmdInt16(const ScpiValue* v) {
  return v->kind == SCPI_VK_NUMBER ? v->number.value.i16 : 0;
}
inline int32_t cmdInt32(const ScpiValue* v) {
  return v->kind == SCPI_VK_NUMBER ? v->number.value.i32 : 0;
}
inline float cmdFloat32(const ScpiValue* v) {
  return v->kind == SCPI_VK_NUMBER ? v->number.value.f32 : 0.0f;
}
inline double cmdFloat64(const ScpiValue* v) {
  return v->kind == SCPI_VK_NUMBER ? v->number.value.f64 : 0.0;
}
inline uint8_t cmdBool(const ScpiValue* v) {
  return v->kind == SCPI_VK_BOOLEAN ? v->boolean.value : 0;
}
// Text of a string or character-data record.
inline const char* cmdText(const ScpiValue* v) {
  return v->kind == SCPI_VK_STRING || v->kind == SCPI_VK_CHAR ? v->string.text : nullptr;
}
inline CmdBlockArg cmdBlock(const ScpiValue* v) {
  if (v->kind != SCPI_VK_BLOCK) return {0, nullptr};
  return {v->block.count, v->block.data};
}
// An integer position that also takes the words MINimum (1) and MAXimum (2).
inline int16_t cmdInt16MinMax(const ScpiValue* v) {
  if (v->kind == SCPI_VK_MIN) return 1;
  if (v->kind == SCPI_VK_MAX) return 2;
  return cmdInt16(v);
}

// Who keeps a reply's bytes at data until they are sent: the session's response buffer when they
// lie in it (a closed response), else nobody (static texts, the handler's own pieces).
ResponseOwner* cmdReplyOwner(const void* data);

// Reply texts: the arbitrary-ASCII formatter sends the text up to its NUL (length 0), the
// quoted-string formatter the text of a string record, the unbuffered text formatter the text
// where it lies; each carries its owner.
inline void cmdSetArbText(ScpiValue* reply, const char* text) {
  reply->block.count = 0;
  reply->block.data = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
  reply->block.owner = cmdReplyOwner(text);
}
inline void cmdSetStringText(ScpiValue* reply, const char* text) {
  reply->string.text = const_cast<char*>(text);
  reply->string.owner = cmdReplyOwner(text);
}
inline void cmdSetReplyText(ScpiValue* reply, const char* text) {
  reply->text.text = text;
  reply->text.owner = cmdReplyOwner(text);
}
// A block reply's pieces that the handler gave no owner of their own.
inline void cmdClaimPieces(ScpiBlockSegment* segment) {
  for (int i = 0; i < 2; ++i) {
    if (segment[i].owner == nullptr) segment[i].owner = cmdReplyOwner(segment[i].data);
  }
}

// Raises -310 "Command not available: FORM" (FORM the command path, '?' for a query); the
// command ends there and the parser goes on with the next one.
[[noreturn]] void cmdNotAvailable(const char* form);
