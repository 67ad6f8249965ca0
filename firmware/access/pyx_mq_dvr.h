// Message-queue stream driver: the scpiStream that joins a client task (LAN server, a caller of the
// command-connection API, a task parsing its own text) with the parser task of one instance.
// Command text and control messages travel in the input queue, response bytes and replies in the
// output queue (16 messages of 256 bytes each). The stream also holds the serial-poll status
// byte, its enable mask and the service-request hook, and detects interrupted and unterminated
// queries.
//
// Contexts: the stream operations of mq_vectors run in the parser task (the status operations in
// any task); the client operations in the one client task at a time that the client's own lock
// admits. Time-outs are microseconds; below 1 ms means no waiting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "firmware/parser/scpi_objects.h"
#include "firmware/services/task_info.h"
#include "platform/kernel/msgq.h"
#include "platform/kernel/sem.h"

constexpr int MQ_MAX_MSGS = 16;
constexpr int MQ_MSG_SIZE = 256;

// Message kinds: the first byte of every message except the raw chunk after a BHEAD.
enum MqMtype : uint8_t {
  MQ_MTYPE_SETCB = 0,
  MQ_MTYPE_SETCR = 1,
  MQ_MTYPE_SNDCB = 2,
  MQ_MTYPE_BYTES = 3,
  MQ_MTYPE_BHEAD = 4,
  MQ_MTYPE_INDIR = 5,
  MQ_MTYPE_INTQ = 6,
  MQ_MTYPE_UNTQ = 7,
  MQ_MTYPE_END = 8,
  MQ_MTYPE_EOF = 9,
  MQ_MTYPE_DCAS = 10,
  MQ_MTYPE_WAIT = 11,
  MQ_MTYPE_PINFO = 12,
  MQ_MTYPE_RESET = 13,
};

// Multi-byte numbers are big-endian after the kind byte. Addresses are as wide as a pointer of
// this processor, so an INDIR carries the piece's address, its u32 length and its owner.
constexpr size_t MQ_WORD = 4;
constexpr size_t MQ_PTR = sizeof(uintptr_t);
constexpr size_t MQ_SETCB_LENGTH = 1 + 4 * MQ_WORD;
constexpr size_t MQ_SETCR_LENGTH = 1 + 2 * MQ_WORD;
constexpr size_t MQ_INDIR_LENGTH = 1 + MQ_PTR + MQ_WORD + MQ_PTR;
constexpr size_t MQ_PINFO_LENGTH = 1 + MQ_WORD;
constexpr size_t MQ_RESET_LENGTH = 1 + MQ_WORD;
// A reset for a new client also carries the client's address (the session's HOST record).
constexpr size_t MQ_RESET_HOST_LENGTH = 1 + 2 * MQ_WORD;

// Service-request hook, run as hook(a, b, c).
using MqSrqHook = void (*)(uintptr_t a, uintptr_t b, uintptr_t c);
// Host-callback set-up of a LAN session, run in the parser task for a SETCB message
// (session id, callback procedure number, host address, host port); 0 when done.
using MqCallbackSetup = int32_t (*)(uint32_t session, uint32_t procedure, uint32_t host,
                                    uint32_t port);

// One side of the stream and its reader's place in it: the message last taken into buf (or the
// data an INDIR points at) lies between start and end, read up to read. The lock keeps a discard of
// this side's unread messages from falling between its reader's receive and its taking-in of that
// message (or between a block head and its chunk).
struct MqCursor {
  OsMsgQId q;
  uint8_t* buf;
  uint32_t size;
  uint8_t kind;
  const uint8_t* start;
  const uint8_t* read;
  const uint8_t* end;
  OsSemId lock;
};

struct MqStream {
  ScpiStream base;  // first: getCharFast, ops, memory manager
  MqCursor in;      // command text and control messages, read by the parser task
  MqCursor out;     // response bytes and replies, read by the client
  ResponseOwner* owner;  // of the piece of the last INDIR the client read, or null
  uint8_t responsePending;
  OsSemId waitSem;
  OsSemId rstb;        // "RSTB": status byte, enable mask and every output put
  uint8_t stb;
  uint8_t stbEnable;
  int32_t streamArg;
  OsTaskId requestOwner;
  MqSrqHook hook;
  uintptr_t hookArg[3];
  // The parser task (the task that last read input); its own service requests run at once.
  OsTaskId parserTask;
  OsSemId inSignal;  // wakes a parser waiting for input
  // Service requests other tasks handed to the parser task; it runs one before each input read.
  uint16_t srqPending;
  // Set by mq_end_input: no client reads this stream any more, so the parser's output is dropped
  // (a parser writing into a full output queue would otherwise wait for good).
  uint8_t closing;
};

extern const ScpiStreamOps mq_vectors;
// Installed by the LAN session server; without it a SETCB is answered with -1.
extern MqCallbackSetup mqCallbackSetup;

// Stream operations (slot order of mq_vectors).
ScpiStream* mq_open_vec(PyxMemMgr* mm);
int16_t mq_close(ScpiStream* s);
int16_t mq_get_char(ScpiStream* s);
void mq_unget_char(ScpiStream* s);
int32_t mq_get_block(ScpiStream* s, uint8_t* buffer, uint32_t n);
int16_t mq_put_char(ScpiStream* s, int16_t code);
// A copied block's owner hears at once; an indirect one's as the client reads its bytes, or when
// they are discarded unread.
int16_t mq_put_block(ScpiStream* s, const void* data, uint32_t length,
                     ResponseOwner* owner = nullptr);
int16_t mq_put_block_unbuff(ScpiStream* s, const void* data, uint32_t length,
                            ResponseOwner* owner = nullptr);
int16_t mq_void(ScpiStream* s);
int16_t mq_control(ScpiStream* s, const uint32_t* code);
int16_t mq_spoll_set(ScpiStream* s, uint8_t bits);
int16_t mq_spoll_clear(ScpiStream* s, uint8_t mask);
uint8_t mq_spoll_read(ScpiStream* s);
int16_t mq_spoll_en_set(ScpiStream* s, uint8_t mask);
uint8_t mq_spoll_en_read(ScpiStream* s);

// Client operations.
MqStream* mq_open(PyxMemMgr* mm, int32_t streamArg);
int mq_send(MqStream* s, const void* data, uint32_t length, uint32_t timeoutUsec);
int mq_get(MqStream* s, void* buffer, uint32_t* size, uint32_t timeoutUsec, uint8_t terminator,
           uint8_t* endFlag);
int mq_wait(MqStream* s, uint32_t timeoutUsec);
int mq_send_eof(MqStream* s, uint32_t timeoutUsec);
int mq_send_dcas(MqStream* s, uint32_t timeoutUsec);
// Hands the parser to a new client: its stream argument and its IPv4 address (0 for local).
int mq_send_reset(MqStream* s, int32_t streamArg, uint32_t clientAddress, uint32_t timeoutUsec);
// Discards the responses no client will read, telling the owners of their indirect blocks (the
// MS data buffer, the response buffer, a held trace reply) that the space is free.
// Call while the owners still exist (a session's end: before its user information is freed).
void mq_discard_output(MqStream* s);
int mq_getParserInfo(MqStream* s, OsTaskId* taskId);
// The client's last call: discards both sides' unread messages, drops the parser's output from
// now on, and sends the end of input without waiting. 0, or -1 when the end could not be sent.
// The stream may be freed by the parser task as soon as the caller gives up the processor.
int mq_end_input(MqStream* s);
int mq_setupCallBack(MqStream* s, MqSrqHook hook, uint32_t a, uint32_t b, uint32_t c,
                     uint32_t d);
int mq_setupSRQEventHook(MqStream* s, MqSrqHook hook, uintptr_t a, uintptr_t b, uintptr_t c);
uint8_t mq_srq_is_set(MqStream* s);

// Microseconds to ticks: (us / 1000) * ticks-per-second / 1000, in that order.
int mqTicks(uint32_t microseconds);
// The name traces print for a kind: "[SETCB]" .. "[RESET]", "[<mtype?>]" otherwise.
const char* mtypeName(uint8_t kind);
// The text rule of command and response texts: appends to text (length *used) at most
// min(length, 509 - used) bytes, stopping at the first byte outside 0x20..0x7E.
void mqAppendText(char* text, char** position, const char* data, size_t length);
