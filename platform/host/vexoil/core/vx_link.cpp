/*
 * Carries the LAN session protocol over one TCP connection and turns both RPC failures and server
 * error numbers into the library's status codes. Opening yields a client and a session id, both of
 * which the later calls need, so they answer 7001 while either is absent. Each exchange fills a
 * parameter record, makes one blocking RPC and passes the outcome through the same check, which
 * closes the link on any RPC failure. An error reported by the server in a completed write, read,
 * status or lock call leaves the link up. The calls hold SIGPIPE back while they run.
 */
#include "platform/host/vexoil/core/vx_link.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "lan_rpc.h"  // the LAN protocol's records, generated from lan_rpc.x
#include "platform/host/vexoil/core/vexoil_core.h"

namespace {

constexpr int LAN_ERR_LOCKED = 11;
constexpr int LAN_ERR_IO_TIMEOUT = 15;
constexpr int LAN_END = 4;  // reason bit: the answer ends with this read

// The generated routines take typed pointers while clnt_call wants the generic xdrproc_t; the
// parameter's shape lets only an XDR routine through the cast.
template <typename T>
xdrproc_t xdrOf(bool_t (*routine)(XDR*, T*)) {
  return reinterpret_cast<xdrproc_t>(routine);
}

// The wire time-out is real time, the limit of each call; the server's own wait for the device
// runs on the controller's clock, which may run faster, so it gets a generous bound of its own.
constexpr unsigned SERVER_WAIT_MS = 150000;

// A write to a connection the controller has closed raises SIGPIPE, which would end the whole
// program; during a call the signal is held back on this thread and a raised one taken away.
class PipeGuard {
 public:
  PipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE already pending belongs to someone else and must survive. This also makes nesting
    // work: when vxl_Close runs inside another guarded call, its guard leaves a signal raised
    // there for the outer one to take.
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~PipeGuard() {
    if (!wasPending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        // A zero wait makes sigtimedwait take the pending signal without blocking. It must happen
        // before the mask is restored, or the signal would be delivered at that moment.
        const timespec none{0, 0};
        sigtimedwait(&pipe_, nullptr, &none);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  // A copy would restore the mask a second time.
  PipeGuard(const PipeGuard&) = delete;
  PipeGuard& operator=(const PipeGuard&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool wasPending_ = false;
};

// Splits milliseconds into seconds and microseconds: 10500 gives {10, 500000}.
timeval limitOf(int ms) { return timeval{ms / 1000, (ms % 1000) * 1000}; }

// The status of a finished call; a lost or late call drops the link.
int callStatus(VxLink* l, clnt_stat st) {
  if (st == RPC_SUCCESS) return 0;
  // The session id is still set here, so closing first tries a disconnect, which can add up to a
  // second to a failed call.
  vxl_Close(l);
  return st == RPC_TIMEDOUT ? TQIL_NO_ANSWER : TQIL_LINK_BROKEN;
}

int serverStatus(int error) {
  if (error == 0) return 0;
  if (error == LAN_ERR_LOCKED) return TQIL_NO_LOCK;
  if (error == LAN_ERR_IO_TIMEOUT) return TQIL_NO_ANSWER;
  return TQIL_CMD_ERROR;
}

// A dotted IPv4 address is used directly, without a name lookup; otherwise the first IPv4 result
// is taken.
bool resolve(const std::string& host, int port, sockaddr_in* to) {
  std::memset(to, 0, sizeof *to);
  to->sin_family = AF_INET;
  to->sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &to->sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  to->sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

}  // namespace

bool vxl_Up(const VxLink* l) { return l->clnt != nullptr && l->sid >= 0; }

int vxl_Open(VxLink* l, const std::string& host, int port, const std::string& device, int ms) {
  const PipeGuard guard;
  vxl_Close(l);
  sockaddr_in to{};
  if (port <= 0 || port > 65535 || !resolve(host, port, &to)) return TQIL_NO_ANSWER;
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) return TQIL_NO_ANSWER;
  if (::connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(sock);
    return TQIL_NO_ANSWER;
  }
  // The socket is already connected, so the RPC library uses it as it is; the two zeros choose its
  // default buffer sizes.
  l->clnt = clnttcp_create(&to, LAN_CORE, LAN_VERSION, &sock, 0, 0);
  if (l->clnt == nullptr) {
    close(sock);
    return TQIL_NO_ANSWER;
  }
  // Hands the socket to the client, so that clnt_destroy closes it; the library otherwise leaves a
  // caller's socket open.
  clnt_control(l->clnt, CLSET_FD_CLOSE, nullptr);
  Lan_ConnectParms p{0, const_cast<char*>(device.c_str())};
  Lan_ConnectResp r{};
  const int st = callStatus(l, clnt_call(l->clnt, LAN_PROC_CONNECT, xdrOf(xdr_Lan_ConnectParms),
                                         reinterpret_cast<char*>(&p), xdrOf(xdr_Lan_ConnectResp),
                                         reinterpret_cast<char*>(&r), limitOf(ms)));
  // callStatus has already closed the link, and every RPC failure while connecting counts as no
  // answer.
  if (st != 0) return TQIL_NO_ANSWER;
  if (r.error != 0) {
    vxl_Close(l);
    return TQIL_LINK_REFUSED;
  }
  l->sid = r.sid;
  return 0;
}

void vxl_Close(VxLink* l) {
  const PipeGuard guard;
  if (l->clnt != nullptr) {
    if (l->sid >= 0) {
      // A polite end of the session; a broken connection just fails here.
      int sid = l->sid;
      int r = 0;
      const timeval wait{1, 0};
      clnt_call(l->clnt, LAN_PROC_DISCONNECT, xdrOf(xdr_Lan_Sess), reinterpret_cast<char*>(&sid),
                xdrOf(xdr_Lan_Error), reinterpret_cast<char*>(&r), wait);
    }
    clnt_destroy(l->clnt);
  }
  // Resetting both fields makes vxl_Up false and a second close harmless.
  l->clnt = nullptr;
  l->sid = -1;
}

int vxl_Write(VxLink* l, const std::string& text, int ms) {
  const PipeGuard guard;
  if (!vxl_Up(l)) return TQIL_NO_ANSWER;
  Lan_WriteParms p{};
  p.sid = l->sid;
  p.ioTimeout = SERVER_WAIT_MS;
  p.flags = 0;
  p.data.data_len = static_cast<u_int>(text.size());
  p.data.data_val = const_cast<char*>(text.data());
  Lan_WriteResp r{};
  const int st = callStatus(l, clnt_call(l->clnt, LAN_PROC_WRITE, xdrOf(xdr_Lan_WriteParms),
                                         reinterpret_cast<char*>(&p), xdrOf(xdr_Lan_WriteResp),
                                         reinterpret_cast<char*>(&r), limitOf(ms)));
  return st != 0 ? st : serverStatus(r.error);
}

int vxl_Read(VxLink* l, std::string* reply, int ms) {
  const PipeGuard guard;
  reply->clear();
  // Each pass asks for at most 0x40000 (262144) bytes, so an answer of 600000 needs at least
  // three. The limit ms applies to each piece, not to the whole answer, and the count stops a
  // server that never sets the end bit.
  for (int piece = 0; piece < 4096; ++piece) {
    if (!vxl_Up(l)) return TQIL_NO_ANSWER;
    Lan_ReadParms p{l->sid, 0x40000, SERVER_WAIT_MS, 0, 0};
    Lan_ReadResp r{};
    const int st = callStatus(l, clnt_call(l->clnt, LAN_PROC_READ, xdrOf(xdr_Lan_ReadParms),
                                           reinterpret_cast<char*>(&p), xdrOf(xdr_Lan_ReadResp),
                                           reinterpret_cast<char*>(&r), limitOf(ms)));
    if (st != 0) return st;
    const int error = r.error;
    const bool end = (r.reason & LAN_END) != 0;
    // The bytes must be copied before clnt_freeres releases the decoded buffer.
    reply->append(r.data.data_val, r.data.data_len);
    clnt_freeres(l->clnt, xdrOf(xdr_Lan_ReadResp), reinterpret_cast<char*>(&r));
    if (error != 0) return serverStatus(error);
    if (end) return 0;
  }
  return TQIL_NO_ANSWER;
}

int vxl_ReadStb(VxLink* l, uint8_t* stb, int ms) {
  const PipeGuard guard;
  *stb = 0;
  if (!vxl_Up(l)) return TQIL_NO_ANSWER;
  // Here ms also goes to the server, besides limiting the call itself.
  Lan_GenericParms p{l->sid, 0, static_cast<unsigned>(ms)};
  Lan_ReadStbResp r{};
  const int st = callStatus(l, clnt_call(l->clnt, LAN_PROC_READSTB, xdrOf(xdr_Lan_GenericParms),
                                         reinterpret_cast<char*>(&p), xdrOf(xdr_Lan_ReadStbResp),
                                         reinterpret_cast<char*>(&r), limitOf(ms)));
  if (st != 0) return st;
  *stb = r.stb;
  return serverStatus(r.error);
}

int vxl_Lock(VxLink* l, bool hold, int ms) {
  const PipeGuard guard;
  if (!vxl_Up(l)) return TQIL_NO_ANSWER;
  // Starts nonzero so that only a zero decoded from the server counts as success; any other
  // result, for unlocking too, becomes 7010.
  int r = -1;
  clnt_stat st;
  if (hold) {
    Lan_LockParms p{l->sid, 0, 0};  // the lock is taken now or not at all
    st = clnt_call(l->clnt, LAN_PROC_LOCK, xdrOf(xdr_Lan_LockParms), reinterpret_cast<char*>(&p),
                   xdrOf(xdr_Lan_Error), reinterpret_cast<char*>(&r), limitOf(ms));
  } else {
    int sid = l->sid;
    st = clnt_call(l->clnt, LAN_PROC_UNLOCK, xdrOf(xdr_Lan_Sess), reinterpret_cast<char*>(&sid),
                   xdrOf(xdr_Lan_Error), reinterpret_cast<char*>(&r), limitOf(ms));
  }
  const int status = callStatus(l, st);
  if (status != 0) return status;
  return r == 0 ? 0 : TQIL_NO_LOCK;
}
