// The LAN session server's TCP connections: accept, non-blocking reads into each connection's
// record assembler, the transport through which the RPC library decodes a whole record's call and
// arguments and encodes the reply, non-blocking sends, and the deadline of incomplete records.
#include "firmware/access/lan_connections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <rpc/rpc.h>
#include <rpc/svc_mt.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

#include "firmware/access/lan_record.h"
#include "firmware/access/lan_server.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr size_t READ_PIECE = 0x10000;

// One host's connection. Its transport is registered with the RPC library under the socket's
// descriptor while the connection lives, so the library must find it at the same address: the
// record is never moved.
struct LanConn {
  uint32_t serial = 0;
  int fd = -1;
  sockaddr_in peer{};
  SVCXPRT xprt{};
  SVCXPRT_EXT ext{};
  char verifier[MAX_AUTH_BYTES] = {};
  LanRecordIn in;
  std::vector<uint8_t> input;  // bytes read and not yet taken by the assembler
  size_t inputAt = 0;
  std::vector<uint8_t> output;  // reply records not yet sent
  size_t outputAt = 0;
  bool timing = false;          // a record has started: recordStartUs holds when
  uint64_t recordStartUs = 0;
  XDR request{};                // the whole record being served, while requestOpen
  bool requestOpen = false;
  uint32_t xid = 0;
  bool ended = false;  // closed by the host, or its stream cannot be followed: close it
  const char* why = "";
};

int listenSocket = -1;
uint32_t lastSerial = 0;
uint32_t servingSerial = 0;
// By descriptor: the library's table of transports is indexed the same way.
std::map<int, std::unique_ptr<LanConn>> connections;
// A reply is encoded here before it is framed into its connection's output: the largest is a
// read's 256 KB of data and a few words of header.
uint8_t replyScratch[LAN_RECORD_MAX];

LanConn* connOf(SVCXPRT* xprt) { return static_cast<LanConn*>(xprt->xp_p1); }

void endConn(LanConn* c, const char* why) {
  if (!c->ended) c->why = why;
  c->ended = true;
}

// ---- the transport the library dispatches through -------------------------------------------

bool_t connRecv(SVCXPRT* xprt, rpc_msg* msg) {
  LanConn* c = connOf(xprt);
  if (!c->requestOpen) return FALSE;
  c->requestOpen = false;  // one call a record
  if (!xdr_callmsg(&c->request, msg)) {
    // Not a call of this RPC version: nothing that follows on the stream can be trusted.
    endConn(c, "not a call record");
    return FALSE;
  }
  c->xid = msg->rm_xid;
  return TRUE;
}

enum xprt_stat connStat(SVCXPRT*) {
  // The server closes connections itself, after the library is done with the record.
  return XPRT_IDLE;
}

bool_t connGetArgs(SVCXPRT* xprt, xdrproc_t routine, void* args) {
  LanConn* c = connOf(xprt);
  SVCAUTH* auth = &SVC_XP_AUTH(xprt);
  if (auth->svc_ah_ops != nullptr) {
    return SVCAUTH_UNWRAP(auth, &c->request, routine, static_cast<caddr_t>(args));
  }
  return routine(&c->request, args);
}

bool_t connReply(SVCXPRT* xprt, rpc_msg* msg) {
  LanConn* c = connOf(xprt);
  XDR out;
  xdrmem_create(&out, reinterpret_cast<char*>(replyScratch), sizeof replyScratch, XDR_ENCODE);
  msg->rm_xid = c->xid;
  // As the library's own stream transport: the results go through the authentication's wrap.
  const bool results =
      msg->rm_reply.rp_stat == MSG_ACCEPTED && msg->acpted_rply.ar_stat == SUCCESS;
  xdrproc_t routine = nullptr;
  caddr_t where = nullptr;
  if (results) {
    routine = msg->acpted_rply.ar_results.proc;
    where = msg->acpted_rply.ar_results.where;
    msg->acpted_rply.ar_results.proc = lanXdrVoid();
    msg->acpted_rply.ar_results.where = nullptr;
  }
  bool ok = xdr_replymsg(&out, msg);
  if (ok && results) {
    SVCAUTH* auth = &SVC_XP_AUTH(xprt);
    ok = auth->svc_ah_ops != nullptr ? SVCAUTH_WRAP(auth, &out, routine, where) != 0
                                     : routine(&out, where) != 0;
  }
  if (ok) lanRecordFrame(replyScratch, xdr_getpos(&out), &c->output);
  xdr_destroy(&out);
  return ok ? TRUE : FALSE;
}

bool_t connFreeArgs(SVCXPRT*, xdrproc_t routine, void* args) {
  XDR freeing{};
  freeing.x_op = XDR_FREE;
  return routine(&freeing, args);
}

void connDestroy(SVCXPRT* xprt) { endConn(connOf(xprt), "ended by the RPC library"); }

bool_t connControl(SVCXPRT*, const u_int, void*) { return FALSE; }

// The operation tables' types are named only inside the transport's own declaration.
using ConnOps = std::remove_const_t<std::remove_pointer_t<decltype(SVCXPRT::xp_ops)>>;
using ConnOps2 = std::remove_const_t<std::remove_pointer_t<decltype(SVCXPRT::xp_ops2)>>;
const ConnOps connOps = {connRecv, connStat, connGetArgs, connReply, connFreeArgs, connDestroy};
const ConnOps2 connOps2 = {connControl};

// ---- connections ----------------------------------------------------------------------------

void closeConn(int fd) {
  auto it = connections.find(fd);
  if (it == connections.end()) return;
  std::unique_ptr<LanConn> c = std::move(it->second);
  connections.erase(it);
  xprt_unregister(&c->xprt);
  close(c->fd);
  const uint32_t host = ntohl(c->peer.sin_addr.s_addr);
  postVornWVEvent("lanConn: connection %u from %u.%u.%u.%u:%u closed: %s",
                  static_cast<unsigned>(c->serial), host >> 24, (host >> 16) & 0xFF,
                  (host >> 8) & 0xFF, host & 0xFF, static_cast<unsigned>(ntohs(c->peer.sin_port)),
                  c->why);
  // Its links go with it, as if the host had destroyed each one.
  vornConnectionClosed(c->serial);
}

void acceptAll() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    const int fd = accept4(listenSocket, reinterpret_cast<sockaddr*>(&peer), &size,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN: none waiting; anything else: the listener's trouble, tried again later
    }
    // The library's transport table and the wait sets end at FD_SETSIZE.
    if (fd >= FD_SETSIZE || static_cast<int>(connections.size()) >= LAN_CONN_MAX) {
      postVornWVEvent("lanConn: connection refused: %d open", static_cast<int>(connections.size()));
      close(fd);
      continue;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_unique<LanConn>();
    if (++lastSerial == 0) ++lastSerial;  // 0 names no connection
    c->serial = lastSerial;
    c->fd = fd;
    c->peer = peer;
    c->xprt.xp_fd = fd;
    c->xprt.xp_port = 0;
    c->xprt.xp_ops = &connOps;
    c->xprt.xp_ops2 = &connOps2;
    c->xprt.xp_rtaddr.buf = reinterpret_cast<char*>(&c->peer);
    c->xprt.xp_rtaddr.len = sizeof c->peer;
    c->xprt.xp_rtaddr.maxlen = sizeof c->peer;
    c->xprt.xp_verf.oa_flavor = _null_auth.oa_flavor;
    c->xprt.xp_verf.oa_base = c->verifier;
    c->xprt.xp_verf.oa_length = 0;
    c->xprt.xp_p1 = c.get();
    c->xprt.xp_p3 = &c->ext;
    xprt_register(&c->xprt);
    connections[fd] = std::move(c);
  }
}

// Reads a piece of what the host has sent so far, without waiting; a host that has closed, or a
// connection that failed, ends the connection.
void readSome(LanConn* c) {
  if (c->inputAt == c->input.size()) {
    c->input.clear();
    c->inputAt = 0;
  }
  for (;;) {
    const size_t had = c->input.size();
    c->input.resize(had + READ_PIECE);
    const ssize_t n = recv(c->fd, c->input.data() + had, READ_PIECE, MSG_DONTWAIT);
    c->input.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n > 0) {
      // One piece a round: the records in it are served before more is read, so a host that
      // sends without pause is served in turn with the others.
      return;
    }
    if (n == 0) {
      endConn(c, "closed by the host");
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) endConn(c, "read failed");
    return;
  }
}

void sendSome(LanConn* c) {
  while (c->outputAt < c->output.size()) {
    const ssize_t n = send(c->fd, c->output.data() + c->outputAt, c->output.size() - c->outputAt,
                           MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      c->outputAt += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) endConn(c, "send failed");
    return;
  }
  c->output.clear();
  c->outputAt = 0;
}

// Hands a whole record to the library, which decodes the call, finds the program and runs its
// dispatcher, whose reply comes back through connReply.
void serveRecord(LanConn* c) {
  xdrmem_create(&c->request, reinterpret_cast<char*>(c->in.record.data()),
                static_cast<u_int>(c->in.record.size()), XDR_DECODE);
  c->requestOpen = true;
  servingSerial = c->serial;
  svc_getreq_common(c->fd);
  servingSerial = 0;
  c->requestOpen = false;
  xdr_destroy(&c->request);
  lanRecordNext(&c->in);
}

// Takes the bytes read into the assembler and serves each whole record, while the replies go
// out: a host that sends calls without reading the answers is not read further until it does.
void takeInput(LanConn* c) {
  while (!c->ended && c->output.empty() && c->inputAt < c->input.size()) {
    size_t used = 0;
    const LanRecordStatus status = lanRecordTake(&c->in, c->input.data() + c->inputAt,
                                                 c->input.size() - c->inputAt, &used);
    c->inputAt += used;
    if (!c->timing && lanRecordStarted(c->in)) {
      c->timing = true;
      c->recordStartUs = osMicrosecondsGet();
    }
    if (status == LanRecordStatus::Broken) {
      endConn(c, "record marking broken");
    } else if (status == LanRecordStatus::Whole) {
      c->timing = false;
      serveRecord(c);
      sendSome(c);
    }
  }
}

bool expired(const LanConn& c, uint64_t now) {
  return c.timing && now - c.recordStartUs >= LAN_RECORD_WAIT_US;
}

}  // namespace

void lanConnStart(int listenFd) {
  listenSocket = listenFd;
  const int flags = fcntl(listenFd, F_GETFL, 0);
  if (flags >= 0) fcntl(listenFd, F_SETFL, flags | O_NONBLOCK);
}

void lanConnWaitSets(fd_set* readSet, fd_set* writeSet, int* maxFd) {
  if (listenSocket >= 0) {
    FD_SET(listenSocket, readSet);
    *maxFd = std::max(*maxFd, listenSocket);
  }
  for (const auto& [fd, c] : connections) {
    if (!c->output.empty()) {
      FD_SET(fd, writeSet);
    } else {
      FD_SET(fd, readSet);
    }
    *maxFd = std::max(*maxFd, fd);
  }
}

uint64_t lanConnNextDeadline() {
  uint64_t next = UINT64_MAX;
  for (const auto& [fd, c] : connections) {
    if (c->timing) next = std::min(next, c->recordStartUs + LAN_RECORD_WAIT_US);
  }
  return next;
}

void lanConnService(const fd_set* readSet, const fd_set* writeSet) {
  if (listenSocket >= 0 && FD_ISSET(listenSocket, readSet)) acceptAll();
  std::vector<int> fds;
  fds.reserve(connections.size());
  for (const auto& [fd, c] : connections) fds.push_back(fd);
  const uint64_t now = osMicrosecondsGet();
  for (int fd : fds) {
    auto it = connections.find(fd);
    if (it == connections.end()) continue;
    LanConn* c = it->second.get();
    if (FD_ISSET(fd, writeSet)) sendSome(c);
    // A record that ran out gets one last look at the socket: its rest may have come while the
    // clock reached the deadline.
    if ((FD_ISSET(fd, readSet) || expired(*c, now)) && c->output.empty()) readSome(c);
    takeInput(c);
    if (!c->ended && expired(*c, osMicrosecondsGet())) endConn(c, "record incomplete in time");
    if (c->ended) closeConn(fd);
  }
}

void lanConnStop() {
  while (!connections.empty()) {
    LanConn* c = connections.begin()->second.get();
    endConn(c, "server stopping");
    closeConn(c->fd);
  }
  listenSocket = -1;
}

uint32_t lanConnCurrent() { return servingSerial; }

int lanConnCount() { return static_cast<int>(connections.size()); }
