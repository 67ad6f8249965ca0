// Message-queue stream driver: framing of command text and responses into 256-byte messages,
// the parser task's reading and writing, the client task's sending and reading, the serial-poll
// status byte with its service requests, and the detection of interrupted and unterminated
// queries. Who runs a service-request hook, and how a client's discard of unread messages is kept
// apart from the other side's reading, is decided here.
#include "firmware/access/pyx_mq_dvr.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "firmware/access/enet_log.h"
#include "firmware/access/instrument_hooks.h"
#include "firmware/access/pyx_user_info.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/tq_timer.h"
#include "firmware/services/trace.h"

MqCallbackSetup mqCallbackSetup = nullptr;

const ScpiStreamOps mq_vectors = {
    mq_open_vec,    mq_close,         mq_get_char,         mq_unget_char,  mq_get_block,
    mq_put_char,    mq_put_block,     mq_put_block_unbuff, mq_void,        mq_void,
    mq_control,     mq_void,          mq_spoll_set,        mq_spoll_clear, mq_spoll_read,
    mq_spoll_en_set, mq_spoll_en_read,
};

namespace {

constexpr uint8_t STB_MAV = 0x10;
constexpr uint8_t STB_RQS = 0x40;
constexpr uint32_t RSTB_WAIT_USEC = 120000000;
constexpr uint32_t CONTROL_SEND_USEC = 1000000;
constexpr uint32_t PINFO_WAIT_USEC = 10000000;
constexpr uint32_t SETCB_WAIT_USEC = 300000000;
constexpr int TEXT_RULE_LIMIT = 509;

MqStream* mqOf(ScpiStream* s) { return reinterpret_cast<MqStream*>(s); }

void putBE32(uint8_t* p, uint32_t v) {
  for (int i = 3; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}
uint32_t getBE32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | p[i];
  return v;
}
void putBEPtr(uint8_t* p, uintptr_t v) {
  for (int i = static_cast<int>(MQ_PTR) - 1; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}
uintptr_t getBEPtr(const uint8_t* p) {
  uintptr_t v = 0;
  for (size_t i = 0; i < MQ_PTR; ++i) v = (v << 8) | p[i];
  return v;
}

const char* queueReason(int err) {
  switch (err) {
    case OS_E_NO_MEMORY: return "error allocating msgQ memory";
    case OS_E_ID_ERROR: return "msgQId is invalid";
    case OS_E_UNAVAILABLE: return "msgQ empty/full with no wait";
    case OS_E_DELETED: return "msgQ deleted while waiting";
    case OS_E_TIMEOUT: return "msgQ timeout waiting for msg";
    case OS_E_INVALID_LENGTH: return "msgQ message nbytes < 0";
    case OS_E_INVALID_CONTEXT: return "msgQ rtn called from ISR";
    default: return "msgQ <unknown errno>";
  }
}

void traceQueueError(const char* label) {
  traceMsg("Msg Queue Error: %s: %s.", label, queueReason(osErrnoGet()));
}

// The traffic record of the system event log: "<routine>:s|r" in 16 characters, then the
// message with non-printable bytes as "<%d>".
void logTraffic(const char* routine, bool send, const uint8_t* data, size_t length, bool raw) {
  char event[256] = {};
  std::snprintf(event, 16, "%s:%c", routine, send ? 's' : 'r');
  std::string text;
  size_t from = 0;
  if (!raw && length > 0) {
    text = mtypeName(data[0]);
    from = 1;
  }
  for (size_t i = from; i < length && text.size() < 240; ++i) {
    if (data[i] >= 0x20 && data[i] <= 0x7E) {
      text.push_back(static_cast<char>(data[i]));
    } else {
      text += '<';
      text += std::to_string(data[i]);
      text += '>';
    }
  }
  text.resize(std::min<size_t>(text.size(), 240));
  std::memcpy(event + 16, text.data(), text.size());
  osEventUser(1, event, sizeof event);
}

int ticksOrForever(uint32_t usec) { return mqTicks(usec); }

// Every message into the input queue goes through here, so that a parser waiting for input wakes.
int sendIn(MqStream* m, const void* data, size_t length, int ticks, int priority,
           const char* label, bool raw = false) {
  logTraffic(label, true, static_cast<const uint8_t*>(data), length, raw);
  if (osMsgQSend(m->in.q, data, length, ticks, priority) != OS_OK) {
    traceQueueError(label);
    return -1;
  }
  osSemGive(m->inSignal);
  return 0;
}

void releaseIndirMessage(const uint8_t* msg);

int sendOut(MqStream* m, const void* data, size_t length, const char* label, bool raw = false) {
  if (m->closing) {
    // Nobody reads this stream any more; an indirect block is freed as its copy would free it.
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (!raw && length == MQ_INDIR_LENGTH && bytes[0] == MQ_MTYPE_INDIR) releaseIndirMessage(bytes);
    return 0;
  }
  logTraffic(label, true, static_cast<const uint8_t*>(data), length, raw);
  if (osMsgQSend(m->out.q, data, length, OS_WAIT_FOREVER, OS_MSG_PRI_NORMAL) != OS_OK) {
    traceQueueError(label);
    return -1;
  }
  return 0;
}

int sendKind(MqStream* m, uint8_t kind, uint32_t timeoutUsec, const char* label) {
  return sendIn(m, &kind, 1, mqTicks(timeoutUsec), OS_MSG_PRI_NORMAL, label);
}

int sendReset(MqStream* m, int32_t argument, int ticks, const char* label) {
  uint8_t msg[MQ_RESET_LENGTH];
  msg[0] = MQ_MTYPE_RESET;
  putBE32(msg + 1, static_cast<uint32_t>(argument));
  return sendIn(m, msg, sizeof msg, ticks, OS_MSG_PRI_NORMAL, label);
}

int sendClientReset(MqStream* m, int32_t argument, uint32_t clientAddress, int ticks,
                    const char* label) {
  uint8_t msg[MQ_RESET_HOST_LENGTH];
  msg[0] = MQ_MTYPE_RESET;
  putBE32(msg + 1, static_cast<uint32_t>(argument));
  putBE32(msg + 1 + MQ_WORD, clientAddress);
  return sendIn(m, msg, sizeof msg, ticks, OS_MSG_PRI_NORMAL, label);
}

void drain(OsMsgQId q) {
  uint8_t scratch[MQ_MSG_SIZE];
  while (osMsgQReceive(q, scratch, sizeof scratch, OS_NO_WAIT) != OS_ERROR) {
  }
}

// Discards every unread message of one side. The side's lock keeps the discard from falling
// between its reader's receive and its taking-in of that message (or between a block head and its
// chunk).
void discardUnread(MqCursor& c) {
  osSemTake(c.lock, OS_WAIT_FOREVER);
  drain(c.q);
  c.read = c.end;
  osSemGive(c.lock);
}

// The data of an indirect block stays in place until its owner hears that it was copied: the MS
// data buffer, the response buffer and a held trace reply free the space only then. A block that
// will never be copied is reported all the same, as the copy would have reported it, or its owner
// would keep the space for good (a data buffer that never frees fills up and stops the
// acquisition).
void releaseIndirect(ResponseOwner* owner, const uint8_t* data, uint32_t length) {
  if (data == nullptr || length == 0) return;
  responseSent(owner, data + length - 1, length);
}

ResponseOwner* indirOwner(const uint8_t* msg) {
  return reinterpret_cast<ResponseOwner*>(getBEPtr(msg + 1 + MQ_PTR + MQ_WORD));
}

// An INDIR message's block, released to the owner the message carries.
void releaseIndirMessage(const uint8_t* msg) {
  releaseIndirect(indirOwner(msg), reinterpret_cast<const uint8_t*>(getBEPtr(msg + 1)),
                  getBE32(msg + 1 + MQ_PTR));
}

// Discards every unread message of the output side, releasing the indirect blocks among them
// and the unread rest of the one being read.
void discardOutput(MqStream* m) {
  MqCursor& c = m->out;
  osSemTake(c.lock, OS_WAIT_FOREVER);
  if (c.kind == MQ_MTYPE_INDIR && c.read < c.end) {
    releaseIndirect(m->owner, c.read, static_cast<uint32_t>(c.end - c.read));
  }
  uint8_t scratch[MQ_MSG_SIZE];
  bool chunkNext = false;  // a block head's chunk is raw bytes, whatever its first byte
  int n;
  while ((n = osMsgQReceive(c.q, scratch, sizeof scratch, OS_NO_WAIT)) != OS_ERROR) {
    if (chunkNext) {
      chunkNext = false;
    } else if (n >= 1 && scratch[0] == MQ_MTYPE_BHEAD) {
      chunkNext = true;
    } else if (static_cast<size_t>(n) == MQ_INDIR_LENGTH && scratch[0] == MQ_MTYPE_INDIR) {
      releaseIndirMessage(scratch);
    }
  }
  c.read = c.end;
  osSemGive(c.lock);
}

// The client's discard of every unread message on both sides.
void discardBoth(MqStream* m) {
  discardUnread(m->in);
  m->srqPending = 0;  // handed over like input, so discarded with it
  discardOutput(m);
}

bool lockRstb(MqStream* m) {
  return osSemTake(m->rstb, ResourceWaitTicks(RSTB_WAIT_USEC)) == OS_OK;
}
void unlockRstb(MqStream* m) { osSemGive(m->rstb); }

// A due service request: the request owner and the stream's own parser task run the hook at once
// (the parser task must never queue to itself: with its input queue full it would wait on
// itself); every other task hands it to the parser task, which runs it before its next input
// message. It is not queued as an urgent SNDCB message: one that jumped ahead of a block's chunk
// while the parser waited for that chunk was read as the chunk, and the command text was lost.
void issue_srq(MqStream* m, const char* caller) {
  const OsTaskId self = osTaskIdSelf();
  if ((m->requestOwner != 0 && self == m->requestOwner) ||
      (m->parserTask != 0 && self == m->parserTask)) {
    enetLogMsg("%s: issue_srq: send_srq . . .", caller);
    if (m->hook != nullptr) m->hook(m->hookArg[0], m->hookArg[1], m->hookArg[2]);
    enetLogMsg("%s: issue_srq: send_srq . . . done.", caller);
    return;
  }
  enetLogMsg("%s: issue_srq: MQ_MTYPE_SNDCB . . .", caller);
  ++m->srqPending;
  osSemGive(m->inSignal);
  enetLogMsg("%s: issue_srq: MQ_MTYPE_SNDCB . . . done.", caller);
}

ProcessExtraInfo* myInfo() { return MyProcessExtraInfo(); }

void appendCurProg(const uint8_t* data, size_t length) {
  ProcessExtraInfo* info = myInfo();
  if (info != nullptr) {
    mqAppendText(info->curProg, &info->curProgPos, reinterpret_cast<const char*>(data), length);
  }
}
void appendCurResp(const void* data, size_t length) {
  ProcessExtraInfo* info = myInfo();
  if (info != nullptr) {
    mqAppendText(info->curResp, &info->curRespPos, static_cast<const char*>(data), length);
  }
}

bool isDataKind(uint8_t kind) {
  return kind == MQ_MTYPE_BYTES || kind == MQ_MTYPE_BHEAD || kind == MQ_MTYPE_INDIR;
}

// How one side takes in its messages.
struct SideRules {
  const char* routine;       // names the side's traffic records
  const char* receiveLabel;  // names the side's queue failures in the trace
  bool recordsChunk;         // a block's chunk goes to the traffic record too
  bool readsDcas;            // the parser reads a device clear as a code; the client skips it
};
constexpr SideRules PARSER_SIDE{"mq_get_char", "inMQ receive", true, true};
constexpr SideRules CLIENT_SIDE{"mq_get", "outMQ receive", false, false};

int setSpan(MqCursor& c, uint8_t kind, const uint8_t* start, const uint8_t* end) {
  c.kind = kind;
  c.start = start;
  c.read = start;
  c.end = end;
  return 1;
}

// Takes in the n-byte message just received into c.buf, under c.lock, when it carries data: the
// bytes, a block (receiving its chunk, waiting chunkTicks), an indirect block, or a marker (INTQ,
// UNTQ, END, EOF and, for the parser, DCAS) with its one byte. 1: its bytes now lie between
// c.start and c.end; 0: it carries none; negative: the failure (already reported).
int takeData(MqCursor& c, int n, int chunkTicks, const SideRules& side) {
  uint8_t* buf = c.buf;
  logTraffic(side.routine, false, buf, static_cast<size_t>(n), false);
  if (n == 0) {
    postError(ERR_SYSTEM, "Empty stream message queue message.");
    return -2;
  }
  const uint8_t kind = buf[0];
  switch (kind) {
    case MQ_MTYPE_BYTES:
      return setSpan(c, kind, buf + 1, buf + n);
    case MQ_MTYPE_BHEAD: {
      const int chunk = osMsgQReceive(c.q, buf, c.size, chunkTicks);
      if (chunk == OS_ERROR) {
        traceQueueError(side.receiveLabel);
        return -1;
      }
      if (side.recordsChunk) {
        logTraffic(side.routine, false, buf, static_cast<size_t>(chunk), true);
      }
      if (chunk == 0) {
        postError(ERR_SYSTEM, "Empty stream message queue message.");
        return -2;
      }
      return setSpan(c, kind, buf, buf + chunk);
    }
    case MQ_MTYPE_INDIR: {
      if (static_cast<size_t>(n) != MQ_INDIR_LENGTH) {
        postError(ERR_SYSTEM, "Invalid stream MQ indirect message.");
        return -4;
      }
      const auto* data = reinterpret_cast<const uint8_t*>(getBEPtr(buf + 1));
      return setSpan(c, kind, data, data + getBE32(buf + 1 + MQ_PTR));
    }
    case MQ_MTYPE_INTQ:
    case MQ_MTYPE_UNTQ:
    case MQ_MTYPE_END:
      if (n > 2) {
        postError(ERR_SYSTEM, kind == MQ_MTYPE_INTQ   ? "Invalid stream MQ INTQ message."
                              : kind == MQ_MTYPE_UNTQ ? "Invalid stream MQ UNTQ message."
                                                      : "Invalid stream MQ END message.");
        return -5;
      }
      break;
    case MQ_MTYPE_DCAS:
      if (!side.readsDcas) return 0;
      [[fallthrough]];
    case MQ_MTYPE_EOF:
      if (n != 1) {
        postError(ERR_SYSTEM, kind == MQ_MTYPE_EOF ? "Invalid stream MQ EOF message."
                                                   : "Invalid stream MQ DCAS message.");
        return -6;
      }
      break;
    default:
      return 0;
  }
  // A marker's byte: the one sent, or 0 when none was.
  if (n == 1) buf[1] = 0;
  return setSpan(c, kind, buf + 1, buf + 2);
}

// One message of the parser side's input. 1: a message now lies between in.read and in.end;
// 0: a control message was acted on; negative: the failure (already reported).
int takeInput(MqStream* m) {
  uint8_t* buf = m->in.buf;
  int n;
  for (;;) {
    if (m->srqPending != 0) {
      --m->srqPending;
      enetLogMsg("mq_get_char: MQ_MTYPE_SNDCB: send_srq . . .");
      if (m->hook != nullptr) m->hook(m->hookArg[0], m->hookArg[1], m->hookArg[2]);
      enetLogMsg("mq_get_char: MQ_MTYPE_SNDCB: send_srq . . . done.");
      return 0;
    }
    osSemTake(m->in.lock, OS_WAIT_FOREVER);
    n = osMsgQReceive(m->in.q, buf, m->in.size, OS_NO_WAIT);
    if (n != OS_ERROR) break;
    const int err = osErrnoGet();
    osSemGive(m->in.lock);
    if (err != OS_E_UNAVAILABLE) {
      traceQueueError("inMQ receive");
      return -1;
    }
    if (osSemTake(m->inSignal, OS_WAIT_FOREVER) != OS_OK) {
      traceQueueError("inMQ receive");
      return -1;
    }
  }
  struct Unlock {
    MqStream* m;
    bool held = true;
    void release() {
      if (held) osSemGive(m->in.lock);
      held = false;
    }
    ~Unlock() { release(); }
  } unlock{m};
  const int taken = takeData(m->in, n, OS_WAIT_FOREVER, PARSER_SIDE);
  if (taken != 0) return taken;
  const uint8_t kind = buf[0];
  // Control messages: the lock is not held while acting, since acting may wait on the output.
  uint8_t msg[MQ_MSG_SIZE];
  std::memcpy(msg, buf, static_cast<size_t>(n));
  unlock.release();
  switch (kind) {
    case MQ_MTYPE_SETCR:
      postError(ERR_SYSTEM, "Unexpected Set CB result in input queue.");
      return -3;
    case MQ_MTYPE_SETCB: {
      if (static_cast<size_t>(n) != MQ_SETCB_LENGTH) {
        postError(ERR_SYSTEM, "Invalid stream MQ set CB message.");
        return -3;
      }
      const int32_t result =
          mqCallbackSetup != nullptr
              ? mqCallbackSetup(getBE32(msg + 1), getBE32(msg + 5), getBE32(msg + 9),
                                getBE32(msg + 13))
              : -1;
      uint8_t reply[MQ_SETCR_LENGTH];
      reply[0] = MQ_MTYPE_SETCR;
      putBE32(reply + 1, static_cast<uint32_t>(osTaskIdSelf()));
      putBE32(reply + 5, static_cast<uint32_t>(result));
      sendOut(m, reply, sizeof reply, "outMQ send CB");
      return 0;
    }
    case MQ_MTYPE_SNDCB:
      if (n != 2) {
        postError(ERR_SYSTEM, "Invalid stream MQ send CB message.");
        return -3;
      }
      if (msg[1] != 1) {
        postError(ERR_SYSTEM, "Unknown stream MQ send CB message ctype = %d", msg[1]);
        return -3;
      }
      enetLogMsg("mq_get_char: MQ_MTYPE_SNDCB: send_srq . . .");
      if (m->hook != nullptr) m->hook(m->hookArg[0], m->hookArg[1], m->hookArg[2]);
      enetLogMsg("mq_get_char: MQ_MTYPE_SNDCB: send_srq . . . done.");
      return 0;
    case MQ_MTYPE_WAIT:
      if (osSemGive(m->waitSem) != OS_OK) {
        postError(ERR_SYSTEM, "Error giving message queue wait semaphore.");
        return -7;
      }
      return 0;
    case MQ_MTYPE_PINFO: {
      uint8_t reply[MQ_PINFO_LENGTH];
      reply[0] = MQ_MTYPE_PINFO;
      putBE32(reply + 1, static_cast<uint32_t>(osTaskIdSelf()));
      sendOut(m, reply, sizeof reply, "outMQ send");
      return 0;
    }
    case MQ_MTYPE_RESET:
      if (static_cast<size_t>(n) >= MQ_RESET_LENGTH) {
        ProcessExtraInfo* info = myInfo();
        if (info != nullptr) info->streamArg = static_cast<int32_t>(getBE32(msg + 1));
      }
      // A parser handed to another client must not go on naming the previous client's
      // address: the instrument lock trusts it as the session's peer.
      if (static_cast<size_t>(n) >= MQ_RESET_HOST_LENGTH) {
        PyxSetHostAddress(MyUserInfoPtr(), getBE32(msg + 1 + MQ_WORD));
      }
      PyxPBufReset();
      return 0;
    default:
      return 0;  // unknown kinds read as white space
  }
}

int16_t deliver(MqStream* m) {
  const uint8_t byte = *m->in.read++;
  switch (m->in.kind) {
    case MQ_MTYPE_INTQ: return static_cast<int16_t>(SCPI_CH_INTERRUPTED | byte);
    case MQ_MTYPE_UNTQ: return static_cast<int16_t>(SCPI_CH_UNTERMINATED | byte);
    case MQ_MTYPE_END: return static_cast<int16_t>(SCPI_CH_END | byte);
    case MQ_MTYPE_EOF: return SCPI_CH_EOF;
    case MQ_MTYPE_DCAS: return SCPI_CH_DCAS;
    default:
      appendCurProg(&byte, 1);
      return byte;
  }
}

// Runs one put under "RSTB" inside an error frame; an error that unwinds it is kept as the
// task's caughtValue and the lock is given back.
template <typename Body>
int16_t underRstb(MqStream* m, Body&& body) {
  if (!lockRstb(m)) {
    postError(ERR_SYSTEM, "Error locking serial poll byte resource.");
    return -1;
  }
  int16_t result = 0;
  const int32_t caught = CatchLongJump([&] { result = body(); });
  unlockRstb(m);
  return caught != 0 ? static_cast<int16_t>(-1) : result;
}

}  // namespace

int mqTicks(uint32_t microseconds) {
  const uint64_t ticks =
      (static_cast<uint64_t>(microseconds) / 1000) * static_cast<uint64_t>(osClkRateGet()) / 1000;
  return static_cast<int>(std::min<uint64_t>(ticks, 0x7fffffff));
}

const char* mtypeName(uint8_t kind) {
  static const char* const names[] = {"[SETCB]", "[SETCR]", "[SNDCB]", "[BYTES]", "[BHEAD]",
                                      "[INDIR]", "[INTQ]",  "[UNTQ]",  "[END]",   "[EOF]",
                                      "[DCAS]",  "[WAIT]",  "[PINFO]", "[RESET]"};
  return kind < sizeof names / sizeof names[0] ? names[kind] : "[<mtype?>]";
}

void mqAppendText(char* text, char** position, const char* data, size_t length) {
  const auto used = static_cast<size_t>(*position - text);
  if (used > TEXT_RULE_LIMIT - 1) return;
  const size_t room = std::min(length, static_cast<size_t>(TEXT_RULE_LIMIT) - used);
  size_t i = 0;
  for (; i < room; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c < 0x20 || c > 0x7E) break;
    text[used + i] = static_cast<char>(c);
  }
  text[used + i] = '\0';
  *position = text + used + i;
}

// ---- creation and closing -------------------------------------------------------------------

MqStream* mq_open(PyxMemMgr* mm, int32_t streamArg) {
  auto* m = static_cast<MqStream*>(mm->memCalloc(mm, 1, sizeof(MqStream)));
  if (m == nullptr) {
    postError(ERR_SYSTEM, "Error allocating message queue.");
    return nullptr;
  }
  m->base.getCharFast = mq_get_char;
  m->base.ops = &mq_vectors;
  m->base.memmgr = mm;
  m->in.size = MQ_MSG_SIZE;
  m->out.size = MQ_MSG_SIZE;
  m->in.kind = MQ_MTYPE_BYTES;
  m->out.kind = MQ_MTYPE_BYTES;
  m->stbEnable = 0xFF;
  m->streamArg = streamArg;
  auto fail = [&](const char* text) {
    if (text != nullptr) postError(ERR_SYSTEM, "%s", text);
    mq_close(&m->base);
    return nullptr;
  };
  m->waitSem = osSemBCreate(OS_SEM_Q_FIFO, OsSemInitial::Empty);
  if (m->waitSem == nullptr) return fail("Error creating message queue wait semaphore.");
  m->rstb = RegisterResource("RSTB", 1, 1);
  if (m->rstb == nullptr) return fail("Error creating serial poll byte resource.");
  m->in.buf = static_cast<uint8_t*>(mm->memCalloc(mm, 1, MQ_MSG_SIZE));
  if (m->in.buf == nullptr) return fail("Error allocating message queue in buffer.");
  m->out.buf = static_cast<uint8_t*>(mm->memCalloc(mm, 1, MQ_MSG_SIZE));
  if (m->out.buf == nullptr) return fail("Error allocating message queue out buffer.");
  m->in.start = m->in.read = m->in.end = m->in.buf;
  m->out.start = m->out.read = m->out.end = m->out.buf;
  m->in.lock = osSemMCreate(OS_SEM_Q_PRIORITY | OS_SEM_INVERSION_SAFE);
  m->out.lock = osSemMCreate(OS_SEM_Q_PRIORITY | OS_SEM_INVERSION_SAFE);
  m->inSignal = osSemBCreate(OS_SEM_Q_FIFO, OsSemInitial::Empty);
  if (m->in.lock == nullptr || m->out.lock == nullptr || m->inSignal == nullptr) {
    return fail("Error creating message queue wait semaphore.");
  }
  m->in.q = osMsgQCreate(MQ_MAX_MSGS, MQ_MSG_SIZE, OS_MSG_Q_FIFO);
  if (m->in.q == nullptr) {
    traceQueueError("inMQ create");
    return fail(nullptr);
  }
  m->out.q = osMsgQCreate(MQ_MAX_MSGS, MQ_MSG_SIZE, OS_MSG_Q_FIFO);
  if (m->out.q == nullptr) {
    traceQueueError("outMQ create");
    return fail(nullptr);
  }
  return m;
}

ScpiStream* mq_open_vec(PyxMemMgr* mm) {
  MqStream* m = mq_open(mm, -1);
  return m != nullptr ? &m->base : nullptr;
}

int16_t mq_close(ScpiStream* s) {
  MqStream* m = mqOf(s);
  if (m == nullptr) return 0;
  if (m->in.q != nullptr && osMsgQDelete(m->in.q) != OS_OK) traceQueueError("inMQ delete");
  if (m->out.q != nullptr && osMsgQDelete(m->out.q) != OS_OK) traceQueueError("outMQ delete");
  PyxMemMgr* mm = m->base.memmgr;
  if (m->in.buf != nullptr) mm->memFree(mm, m->in.buf);
  if (m->out.buf != nullptr) mm->memFree(mm, m->out.buf);
  if (m->waitSem != nullptr) osSemDelete(m->waitSem);
  if (m->in.lock != nullptr) osSemDelete(m->in.lock);
  if (m->out.lock != nullptr) osSemDelete(m->out.lock);
  if (m->inSignal != nullptr) osSemDelete(m->inSignal);
  if (m->rstb != nullptr) UnRegisterResource(m->rstb);
  mm->memFree(mm, m);
  return 0;
}

// ---- parser side: reading --------------------------------------------------------------------

int16_t mq_get_char(ScpiStream* s) {
  MqStream* m = mqOf(s);
  m->parserTask = osTaskIdSelf();
  for (;;) {
    if (m->in.read < m->in.end) return deliver(m);
    const int r = takeInput(m);
    // A failing queue or a malformed message ends the input: the failure was reported, and the
    // lexer knows no negative codes.
    if (r < 0) return SCPI_CH_EOF;
    if (r == 0) return 0;
  }
}

void mq_unget_char(ScpiStream* s) {
  MqStream* m = mqOf(s);
  if (m->in.read <= m->in.start) return;
  --m->in.read;
  const uint8_t c = *m->in.read;
  ProcessExtraInfo* info = myInfo();
  if (isDataKind(m->in.kind) && c >= 0x20 && c <= 0x7E && info != nullptr &&
      info->curProgPos > info->curProg) {
    *--info->curProgPos = '\0';
  }
}

int32_t mq_get_block(ScpiStream* s, uint8_t* buffer, uint32_t n) {
  MqStream* m = mqOf(s);
  m->parserTask = osTaskIdSelf();
  uint32_t count = 0;
  while (count < n) {
    if (m->in.read >= m->in.end) {
      if (takeInput(m) < 0) break;
      continue;
    }
    if (!isDataKind(m->in.kind)) break;  // a code stays to be read next
    const auto take = std::min<uint32_t>(n - count, static_cast<uint32_t>(m->in.end - m->in.read));
    std::memcpy(buffer + count, m->in.read, take);
    appendCurProg(m->in.read, take);
    m->in.read += take;
    count += take;
  }
  return static_cast<int32_t>(count);
}

// ---- parser side: writing --------------------------------------------------------------------

int16_t mq_put_char(ScpiStream* s, int16_t code) {
  MqStream* m = mqOf(s);
  return underRstb(m, [&]() -> int16_t {
    uint8_t msg[2];
    size_t length = 2;
    if (code == SCPI_CH_EOF) {
      msg[0] = MQ_MTYPE_EOF;
      length = 1;
    } else if (code == SCPI_CH_DCAS) {
      msg[0] = MQ_MTYPE_DCAS;
      length = 1;
    } else if ((code & 0x100) != 0) {
      msg[0] = MQ_MTYPE_END;
      msg[1] = static_cast<uint8_t>(code);
    } else {
      msg[0] = MQ_MTYPE_BYTES;
      msg[1] = static_cast<uint8_t>(code);
      appendCurResp(msg + 1, 1);
    }
    sendOut(m, msg, length, "outMQ send");
    if (msg[0] == MQ_MTYPE_END) m->responsePending = 1;
    mq_spoll_set(s, STB_MAV);
    return 0;
  });
}

int16_t mq_put_block(ScpiStream* s, const void* data, uint32_t length, ResponseOwner* owner) {
  if (length == 0) return 0;
  MqStream* m = mqOf(s);
  return underRstb(m, [&]() -> int16_t {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint32_t done = 0; done < length;) {
      const uint32_t chunk = std::min<uint32_t>(length - done, MQ_MSG_SIZE);
      const uint8_t head = MQ_MTYPE_BHEAD;
      sendOut(m, &head, 1, "outMQ send");
      sendOut(m, bytes + done, chunk, "outMQ send", true);
      done += chunk;
    }
    appendCurResp(data, length);
    responseSent(owner, data, length);  // copied: the owner's bytes are free again
    mq_spoll_set(s, STB_MAV);
    return 0;
  });
}

int16_t mq_put_block_unbuff(ScpiStream* s, const void* data, uint32_t length,
                            ResponseOwner* owner) {
  if (length == 0) return 0;
  MqStream* m = mqOf(s);
  return underRstb(m, [&]() -> int16_t {
    uint8_t msg[MQ_INDIR_LENGTH];
    msg[0] = MQ_MTYPE_INDIR;
    putBEPtr(msg + 1, reinterpret_cast<uintptr_t>(data));
    putBE32(msg + 1 + MQ_PTR, length);
    putBEPtr(msg + 1 + MQ_PTR + MQ_WORD, reinterpret_cast<uintptr_t>(owner));
    sendOut(m, msg, sizeof msg, "outMQ send");
    appendCurResp(data, length);
    mq_spoll_set(s, STB_MAV);
    return 0;
  });
}

int16_t mq_void(ScpiStream*) { return 0; }

int16_t mq_control(ScpiStream* s, const uint32_t* code) {
  if (code == nullptr || *code != ioc_release_error) return 0;
  MqStream* m = mqOf(s);
  discardOutput(m);
  if (lockRstb(m)) {
    m->stb = static_cast<uint8_t>(m->stb & ~(STB_MAV | STB_RQS));
    unlockRstb(m);
  }
  m->responsePending = 0;
  if (sendReset(m, m->streamArg, mqTicks(CONTROL_SEND_USEC), "inMQ send reset") != 0) return -1;
  return 0;
}

// ---- status byte ---------------------------------------------------------------------------

int16_t mq_spoll_set(ScpiStream* s, uint8_t bits) {
  MqStream* m = mqOf(s);
  if (!lockRstb(m)) return -1;
  const uint8_t old = m->stb;
  uint8_t now = old | bits;
  const uint8_t en = m->stbEnable;
  bool due = false;
  if ((now & en) != 0 && (en & old & bits) != (en & bits)) {
    now |= STB_RQS;
    due = true;
  }
  m->stb = now;
  unlockRstb(m);
  enetLogMsg("mq_spoll_set: stb=0x%02x|0x%02x&0x%02x . . .", old, bits, en);
  if (due) issue_srq(m, "mq_spoll_set");
  enetLogMsg("mq_spoll_set: . . . done. (%c)", due ? 'T' : 'F');
  return 0;
}

int16_t mq_spoll_clear(ScpiStream* s, uint8_t mask) {
  MqStream* m = mqOf(s);
  if (!lockRstb(m)) return -1;
  const uint8_t old = m->stb;
  m->stb = static_cast<uint8_t>(m->stb & ~mask);
  const uint8_t now = m->stb;
  unlockRstb(m);
  enetLogMsg("mq_spoll_clear: stb=0x%02x&~0x%02x . . .", old, mask);
  enetLogMsg("mq_spoll_clear: . . . done. (0x%02x)", now);
  return 0;
}

uint8_t mq_spoll_read(ScpiStream* s) {
  MqStream* m = mqOf(s);
  if (!lockRstb(m)) return m->stb;
  const uint8_t value = m->stb;
  m->stb = static_cast<uint8_t>(m->stb & ~STB_RQS);
  unlockRstb(m);
  enetLogMsg("mq_spoll_read: stb=0x%02x . . .", value);
  enetLogMsg("mq_spoll_read: . . . done. (0x%02x)", static_cast<uint8_t>(value & ~STB_RQS));
  return value;
}

int16_t mq_spoll_en_set(ScpiStream* s, uint8_t mask) {
  MqStream* m = mqOf(s);
  if (!lockRstb(m)) return -1;
  const uint8_t old = m->stb;
  const bool due = ((old & mask) & ~(m->stbEnable & old)) != 0;
  m->stbEnable = mask;
  unlockRstb(m);
  enetLogMsg("mq_spoll_en_set: stb=0x%02x&0x%02x . . .", old, mask);
  if (due) issue_srq(m, "mq_spoll_en_set");
  enetLogMsg("mq_spoll_en_set: . . . done. (%c)", due ? 'T' : 'F');
  return 0;
}

uint8_t mq_spoll_en_read(ScpiStream* s) {
  const uint8_t enable = mqOf(s)->stbEnable;
  enetLogMsg("mq_spoll_en_read: en=0x%02x", enable);
  return enable;
}

uint8_t mq_srq_is_set(MqStream* s) { return (s->stb & STB_RQS) != 0 ? 1 : 0; }

// ---- client side ---------------------------------------------------------------------------

int mq_send(MqStream* m, const void* data, uint32_t length, uint32_t timeoutUsec) {
  const int ticks = ticksOrForever(timeoutUsec);
  if (m->responsePending) {
    InstrumentCommErrorHook("mq_send: INTERRUPTED query detected.");
    discardBoth(m);
    if (sendReset(m, m->streamArg, ticks, "inMQ send") != 0) return -1;
    const uint8_t intq = MQ_MTYPE_INTQ;
    if (sendIn(m, &intq, 1, ticks, OS_MSG_PRI_NORMAL, "inMQ send") != 0) return -1;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (uint32_t done = 0; done < length;) {
    const uint32_t chunk = std::min<uint32_t>(length - done, MQ_MSG_SIZE);
    const uint8_t head = MQ_MTYPE_BHEAD;
    if (sendIn(m, &head, 1, ticks, OS_MSG_PRI_NORMAL, "inMQ send") != 0) return -1;
    if (sendIn(m, bytes + done, chunk, ticks, OS_MSG_PRI_NORMAL, "inMQ send", true) != 0) {
      return -2;
    }
    done += chunk;
  }
  return 0;
}

namespace {

// takeOutput's answer when no message came within its wait.
constexpr int OUTPUT_TIMED_OUT = -100;

// Takes in the next output message for the client, waiting up to ticks for it. 1 taken, 0
// skipped, OUTPUT_TIMED_OUT, or another negative failure.
int takeOutput(MqStream* m, int ticks) {
  osSemTake(m->out.lock, OS_WAIT_FOREVER);
  struct Unlock {
    OsSemId sem;
    ~Unlock() { osSemGive(sem); }
  } unlock{m->out.lock};
  const int n = osMsgQReceive(m->out.q, m->out.buf, m->out.size, std::max(ticks, 1));
  if (n == OS_ERROR) {
    if (osErrnoGet() == OS_E_TIMEOUT) return OUTPUT_TIMED_OUT;
    traceQueueError("outMQ receive");
    return -1;
  }
  const int taken = takeData(m->out, n, std::max(ticks, 1), CLIENT_SIDE);
  const uint8_t* buf = m->out.buf;
  if (taken == 1 && m->out.kind == MQ_MTYPE_INDIR) m->owner = indirOwner(buf);
  if (taken != 0) return taken;
  switch (buf[0]) {
    case MQ_MTYPE_SETCB:
    case MQ_MTYPE_SETCR:
      postError(ERR_SYSTEM, "Unexpected Set CB message in output queue.");
      return -3;
    case MQ_MTYPE_SNDCB:
      postError(ERR_SYSTEM, "Unexpected Send CB message in output queue.");
      return -3;
    default:
      return 0;  // device clear, replies and unknown kinds are skipped
  }
}

bool outputEmpty(MqStream* m) {
  return m->out.read >= m->out.end && osMsgQNumMsgs(m->out.q) <= 0;
}

}  // namespace

int mq_get(MqStream* m, void* buffer, uint32_t* size, uint32_t timeoutUsec, uint8_t terminator,
           uint8_t* endFlag) {
  *endFlag = 0;
  const uint32_t capacity = *size;
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t copied = 0;
  TqTimerValue start;
  readTqTimer(&start);
  bool stop = false;
  while (copied < capacity && !stop) {
    if (m->out.read >= m->out.end) {
      const uint32_t spent = timeSince(&start);
      if (spent >= timeoutUsec && osMsgQNumMsgs(m->out.q) <= 0) {
        InstrumentCommErrorHook("mq_get: UNTERMINATED query detected.");
        discardBoth(m);
        const uint8_t untq = MQ_MTYPE_UNTQ;
        sendIn(m, &untq, 1, mqTicks(CONTROL_SEND_USEC), OS_MSG_PRI_NORMAL, "inMQ send");
        *size = 0;
        return -1;
      }
      // Block on the queue for what is left of the time-out: the parser's next message wakes
      // this task at once, where polling would add a tick to every answer.
      const int r = takeOutput(m, mqTicks(spent < timeoutUsec ? timeoutUsec - spent : 0));
      if (r == OUTPUT_TIMED_OUT) continue;
      if (r < 0) {
        *size = copied;
        return r;
      }
      continue;
    }
    uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(m->out.end - m->out.read),
                                     capacity - copied);
    if (terminator != 0) {
      const void* hit = std::memchr(m->out.read, terminator, n);
      if (hit != nullptr) n = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - m->out.read) + 1;
    }
    std::memcpy(out + copied, m->out.read, n);
    const uint8_t* last = m->out.read + n - 1;
    m->out.read += n;
    copied += n;
    switch (m->out.kind) {
      case MQ_MTYPE_INDIR:
        responseSent(m->owner, last, n);
        break;
      case MQ_MTYPE_INTQ:
      case MQ_MTYPE_UNTQ:
        if (out[copied - 1] == 0) --copied;
        stop = true;
        break;
      case MQ_MTYPE_END:
        *endFlag = 1;
        m->responsePending = 0;
        if (out[copied - 1] == 0) --copied;
        stop = true;
        break;
      case MQ_MTYPE_EOF:
        --copied;
        stop = true;
        break;
      default:
        break;
    }
  }
  *size = copied;
  if (outputEmpty(m) && lockRstb(m)) {
    if (outputEmpty(m)) m->stb = static_cast<uint8_t>(m->stb & ~STB_MAV);
    unlockRstb(m);
  }
  return 0;
}

int mq_wait(MqStream* m, uint32_t timeoutUsec) {
  osSemTake(m->waitSem, OS_NO_WAIT);  // a stale give from an earlier wait that timed out
  const int ticks = mqTicks(timeoutUsec);
  if (sendKind(m, MQ_MTYPE_WAIT, timeoutUsec, "inMQ send") != 0) return -1;
  if (osSemTake(m->waitSem, ticks) != OS_OK) {
    postError(ERR_SYSTEM, "Error waiting for msg queue semaphore.");
    return -2;
  }
  return 0;
}

int mq_send_eof(MqStream* m, uint32_t timeoutUsec) {
  return sendKind(m, MQ_MTYPE_EOF, timeoutUsec, "inMQ send");
}

int mq_send_dcas(MqStream* m, uint32_t timeoutUsec) {
  return sendKind(m, MQ_MTYPE_DCAS, timeoutUsec, "inMQ send");
}

int mq_send_reset(MqStream* m, int32_t streamArg, uint32_t clientAddress, uint32_t timeoutUsec) {
  m->streamArg = streamArg;
  return sendClientReset(m, streamArg, clientAddress, mqTicks(timeoutUsec), "inMQ send");
}

void mq_discard_output(MqStream* m) {
  if (m != nullptr && m->out.q != nullptr && m->out.lock != nullptr) discardOutput(m);
}

int mq_getParserInfo(MqStream* m, OsTaskId* taskId) {
  uint8_t msg[MQ_PINFO_LENGTH] = {MQ_MTYPE_PINFO, 0, 0, 0, 0};
  if (sendIn(m, msg, sizeof msg, OS_WAIT_FOREVER, OS_MSG_PRI_NORMAL, "inMQ send") != 0) {
    return -1;
  }
  uint8_t reply[MQ_MSG_SIZE];
  const int n = osMsgQReceive(m->out.q, reply, MQ_PINFO_LENGTH, mqTicks(PINFO_WAIT_USEC));
  if (n < static_cast<int>(MQ_PINFO_LENGTH)) {
    traceQueueError("outMQ receive");
    return -1;
  }
  *taskId = static_cast<OsTaskId>(getBE32(reply + 1));
  return 0;
}

int mq_end_input(MqStream* m) {
  m->closing = 1;
  // The parser holds the input side's lock only while taking a message in; one that waits there
  // for a block's chunk that never comes must not hold the client up for good.
  if (osSemTake(m->in.lock, mqTicks(CONTROL_SEND_USEC)) == OS_OK) {
    drain(m->in.q);
    m->in.read = m->in.end;
    osSemGive(m->in.lock);
  }
  m->srqPending = 0;
  discardOutput(m);
  m->responsePending = 0;
  return sendKind(m, MQ_MTYPE_EOF, 0, "inMQ send");
}

int mq_setupCallBack(MqStream* m, MqSrqHook hook, uint32_t a, uint32_t b, uint32_t c,
                     uint32_t d) {
  if (hook == nullptr) {
    m->requestOwner = 0;
    m->hook = nullptr;
    m->hookArg[0] = a;
    m->hookArg[1] = 0;
    m->hookArg[2] = 0;
    return 0;
  }
  uint8_t msg[MQ_SETCB_LENGTH];
  msg[0] = MQ_MTYPE_SETCB;
  putBE32(msg + 1, a);
  putBE32(msg + 5, b);
  putBE32(msg + 9, c);
  putBE32(msg + 13, d);
  if (sendIn(m, msg, sizeof msg, OS_WAIT_FOREVER, OS_MSG_PRI_NORMAL, "inMQ send") != 0) return 8;
  TqTimerValue start;
  readTqTimer(&start);
  for (;;) {
    uint8_t reply[MQ_MSG_SIZE];
    const int n =
        osMsgQReceive(m->out.q, reply, MQ_SETCR_LENGTH, mqTicks(SETCB_WAIT_USEC));
    if (n == OS_ERROR) {
      traceQueueError("outMQ receive");
      return 8;
    }
    if (static_cast<size_t>(n) == MQ_SETCR_LENGTH && reply[0] == MQ_MTYPE_SETCR) {
      m->requestOwner = static_cast<OsTaskId>(getBE32(reply + 1));
      m->hook = hook;
      m->hookArg[0] = a;
      m->hookArg[1] = 0;
      m->hookArg[2] = 0;
      return static_cast<int>(static_cast<int32_t>(getBE32(reply + 5)));
    }
    if (timeSince(&start) >= SETCB_WAIT_USEC) {
      postError(ERR_SYSTEM, "Output packet not result after setcb request.");
      return 8;
    }
    traceMsg("mq_setupCallBack: Flushing mtype = %s", mtypeName(n > 0 ? reply[0] : 0xFF));
  }
}

int mq_setupSRQEventHook(MqStream* m, MqSrqHook hook, uintptr_t a, uintptr_t b, uintptr_t c) {
  m->hook = hook;
  m->hookArg[0] = a;
  m->hookArg[1] = b;
  m->hookArg[2] = c;
  return 0;
}
