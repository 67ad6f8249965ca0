// The tests' side of the LAN session protocol: a controller process started on a fresh board,
// and a client that speaks only the wire records generated from lan_rpc.x.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "firmware/access/lan_rpc.h"
#include "tests/platform/controller_process.h"

namespace lanwire {

// A controller with its own board folder; its console output is collected.
class Controller : public ControllerProcess {
 public:
  // The LAN path needs no MS electronics: simulated ones skip the hardware's settling after
  // power-on, which would otherwise hold every start for many seconds of real time.
  static constexpr const char* kSimulatedStartup =
      "ld < /flash/vexo.o\nvexo_simulate 1\nvexo_start\n";

  explicit Controller(bool portMapper) : Controller(portMapper, {}, kSimulatedStartup) {}
  // With more command-line options (e.g. "--clock", "virtual"), the start-up script (empty: the
  // board's default one) and lines of the board's instrument description written before the
  // first start (empty: the preset's).
  Controller(bool portMapper, const std::vector<std::string>& options, const std::string& startup,
             const std::string& instrument = "")
      : ControllerProcess(Setup{CONTROLLER_PATH, options, portMapper, startup, instrument,
                                "/tmp/lan_wire_test_XXXXXX"}) {}
};

inline xdrproc_t xdrOf(bool_t (*routine)(XDR*, void*)) { return reinterpret_cast<xdrproc_t>(routine); }
template <typename T>
xdrproc_t xdrOf(bool_t (*routine)(XDR*, T*)) {
  return reinterpret_cast<xdrproc_t>(routine);
}
inline xdrproc_t xdrVoid() {
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void));
}

struct ReadResult {
  int error = -1;
  int reason = 0;
  std::string data;
};

// A client connection to LAN_CORE, from the given loopback source address. The record stream's
// buffer sizes are the RPC library's defaults unless given (a bulk reader wants a large receive
// buffer: fewer, larger socket reads).
class Client {
 public:
  explicit Client(int port, const char* source = "127.0.0.1", u_long program = LAN_CORE,
                  u_int sendSize = 0, u_int recvSize = 0) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    if (bind(sock, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(sock, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close(sock);
      return;
    }
    clnt_ = clnttcp_create(&to, program, LAN_VERSION, &sock, sendSize, recvSize);
    if (clnt_ == nullptr) {
      close(sock);
      return;
    }
    clnt_control(clnt_, CLSET_FD_CLOSE, nullptr);
  }
  ~Client() {
    if (clnt_ != nullptr) clnt_destroy(clnt_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  bool ok() const { return clnt_ != nullptr; }

  // The real time a call may take. The calls' own time-outs are the controller's, in kernel time;
  // this only keeps a test from hanging on a controller that died. A call answered late by a
  // slow (sanitized, loaded) controller would lose its answer, so the limit is generous.
  static constexpr time_t CALL_LIMIT_SEC = 180;
  // The controller's wait for a write's room or a read's answer, in its kernel time, when a test
  // names none. A test waits for the answer, never for a margin: on the real clock a loaded host
  // (or a sanitized build) may take many seconds for what takes milliseconds at rest, and on the
  // virtual clock time runs on while device models work. It stays below CALL_LIMIT_SEC, so the
  // controller's own time-out, not the call's, ends a wait for an answer that never comes.
  static constexpr unsigned IO_LIMIT_MS = 150000;

  template <typename A, typename R>
  clnt_stat call(u_long proc, xdrproc_t encode, A* args, xdrproc_t decode, R* result) {
    timeval wait{CALL_LIMIT_SEC, 0};
    return clnt_call(clnt_, proc, encode, reinterpret_cast<char*>(args), decode,
                     reinterpret_cast<char*>(result), wait);
  }
  clnt_stat null() {
    timeval wait{CALL_LIMIT_SEC, 0};
    return clnt_call(clnt_, LAN_PROC_NULL, xdrVoid(), nullptr, xdrVoid(), nullptr, wait);
  }

  Lan_ConnectResp connect(const char* device) {
    Lan_ConnectParms p{0, const_cast<char*>(device)};
    Lan_ConnectResp r{};
    r.error = -1;
    call(LAN_PROC_CONNECT, xdrOf(xdr_Lan_ConnectParms), &p, xdrOf(xdr_Lan_ConnectResp), &r);
    return r;
  }
  Lan_WriteResp write(int sid, const std::string& data, unsigned timeoutMs = IO_LIMIT_MS) {
    Lan_WriteParms p{};
    p.sid = sid;
    p.ioTimeout = timeoutMs;
    p.data.data_len = static_cast<u_int>(data.size());
    p.data.data_val = const_cast<char*>(data.data());
    Lan_WriteResp r{};
    r.error = -1;
    call(LAN_PROC_WRITE, xdrOf(xdr_Lan_WriteParms), &p, xdrOf(xdr_Lan_WriteResp), &r);
    return r;
  }
  ReadResult read(int sid, unsigned size = 4096, int flags = 0, char term = 0,
                  unsigned timeoutMs = IO_LIMIT_MS) {
    Lan_ReadParms p{sid, size, timeoutMs, flags, term};
    Lan_ReadResp r{};
    r.error = -1;
    ReadResult out;
    if (call(LAN_PROC_READ, xdrOf(xdr_Lan_ReadParms), &p, xdrOf(xdr_Lan_ReadResp), &r) ==
        RPC_SUCCESS) {
      out.error = r.error;
      out.reason = r.reason;
      out.data.assign(r.data.data_val, r.data.data_len);
      clnt_freeres(clnt_, xdrOf(xdr_Lan_ReadResp), reinterpret_cast<char*>(&r));
    }
    return out;
  }
  // Write then read: the answer text, or "" on failure. The read's wait is the controller's
  // kernel time (IO_LIMIT_MS unless given).
  std::string query(int sid, const std::string& text, unsigned readTimeoutMs = IO_LIMIT_MS) {
    if (write(sid, text).error != 0) return "";
    return read(sid, 4096, 0, 0, readTimeoutMs).data;
  }
  int generic(u_long proc, int sid) {
    Lan_GenericParms p{sid, 0, 1000};
    int r = -1;
    call(proc, xdrOf(xdr_Lan_GenericParms), &p, xdrOf(xdr_Lan_Error), &r);
    return r;
  }
  Lan_ReadStbResp readstb(int sid) {
    Lan_GenericParms p{sid, 0, 1000};
    Lan_ReadStbResp r{};
    r.error = -1;
    call(LAN_PROC_READSTB, xdrOf(xdr_Lan_GenericParms), &p, xdrOf(xdr_Lan_ReadStbResp), &r);
    return r;
  }
  int lock(int sid) {
    Lan_LockParms p{sid, 0, 0};
    int r = -1;
    call(LAN_PROC_LOCK, xdrOf(xdr_Lan_LockParms), &p, xdrOf(xdr_Lan_Error), &r);
    return r;
  }
  int sess(u_long proc, int sid) {
    int r = -1;
    call(proc, xdrOf(xdr_Lan_Sess), &sid, xdrOf(xdr_Lan_Error), &r);
    return r;
  }
  int unlock(int sid) { return sess(LAN_PROC_UNLOCK, sid); }
  int disconnect(int sid) { return sess(LAN_PROC_DISCONNECT, sid); }
  ReadResult docmd(int sid, int cmd, const std::string& data) {
    Lan_DocmdParms p{};
    p.sid = sid;
    p.cmd = cmd;
    p.dataSize = static_cast<int>(data.size());
    p.data.data_len = static_cast<u_int>(data.size());
    p.data.data_val = const_cast<char*>(data.data());
    Lan_DocmdResp r{};
    r.error = -1;
    ReadResult out;
    if (call(LAN_PROC_DOCMD, xdrOf(xdr_Lan_DocmdParms), &p, xdrOf(xdr_Lan_DocmdResp), &r) ==
        RPC_SUCCESS) {
      out.error = r.error;
      out.data.assign(r.data.data_val, r.data.data_len);
      clnt_freeres(clnt_, xdrOf(xdr_Lan_DocmdResp), reinterpret_cast<char*>(&r));
    }
    return out;
  }
  int setCallback(int sid, uint32_t host, uint16_t port, const std::string& handle,
                  uint32_t program = LAN_CALLBACK, uint32_t version = LAN_VERSION,
                  uint32_t procNum = LAN_PROC_CB_SRQ, int enable = 1) {
    Lan_CbParms p{};
    p.sid = sid;
    p.enable = enable;
    p.target = Lan_RemoteFunction{host, port, program, version, LAN_FAMILY_TCP, procNum};
    p.handle.handle_len = static_cast<u_int>(handle.size());
    p.handle.handle_val = const_cast<char*>(handle.data());
    int r = -1;
    call(LAN_PROC_SET_CALLBACK, xdrOf(xdr_Lan_CbParms), &p, xdrOf(xdr_Lan_Error), &r);
    return r;
  }

 private:
  CLIENT* clnt_ = nullptr;
};

// A one-connection listener for the host's callback program: takes one call record and decodes
// it as a service request.
class CallbackListener {
 public:
  CallbackListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && listen(fd_, 1) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) == 0) {
      port_ = ntohs(at.sin_port);
    }
  }
  ~CallbackListener() {
    if (conn_ >= 0) close(conn_);
    close(fd_);
  }
  uint16_t port() const { return port_; }

  struct Call {
    u_long program = 0;
    u_long procedure = 0;
    std::string handle;
  };
  // Waits up to timeoutMs for one whole call; false when none came.
  bool take(Call* call, int timeoutMs) {
    if (conn_ < 0) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) != 1) return false;
      conn_ = accept(fd_, nullptr, nullptr);
    }
    std::string record;
    for (bool last = false; !last;) {
      uint8_t mark[4];
      if (!readAll(mark, 4, timeoutMs)) return false;
      const uint32_t word = (uint32_t{mark[0]} << 24) | (mark[1] << 16) | (mark[2] << 8) | mark[3];
      last = (word & 0x80000000u) != 0;
      const uint32_t length = word & 0x7FFFFFFFu;
      if (length > 4096) return false;
      std::string piece(length, '\0');
      if (!readAll(piece.data(), length, timeoutMs)) return false;
      record += piece;
    }
    XDR x;
    xdrmem_create(&x, record.data(), static_cast<u_int>(record.size()), XDR_DECODE);
    rpc_msg msg{};
    Lan_SrqParms args{};
    bool ok = xdr_callmsg(&x, &msg) && xdr_Lan_SrqParms(&x, &args);
    if (ok) {
      call->program = msg.rm_call.cb_prog;
      call->procedure = msg.rm_call.cb_proc;
      call->handle.assign(args.handle.handle_val, args.handle.handle_len);
    }
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_Lan_SrqParms), reinterpret_cast<char*>(&args));
    xdr_destroy(&x);
    return ok;
  }

 private:
  bool readAll(void* buffer, size_t n, int timeoutMs) {
    auto* at = static_cast<char*>(buffer);
    while (n > 0) {
      pollfd p{conn_, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) != 1) return false;
      const ssize_t got = recv(conn_, at, n, 0);
      if (got <= 0) return false;
      at += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  int fd_ = -1;
  int conn_ = -1;
  uint16_t port_ = 0;
};

// A raw TCP connection to the server that sends bytes, reads whole reply records and sees the
// server close it: a host that does not speak through the RPC library.
class RawHost {
 public:
  explicit RawHost(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~RawHost() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  bool send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // True once the server has closed the connection (a read gives the end of the stream).
  bool closedByServer(std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) == 1) {
        char byte;
        const ssize_t n = recv(fd_, &byte, 1, 0);
        if (n <= 0) return true;
      }
    }
    return false;
  }
  // The words of one reply record after its header (xid, reply, accepted, no verifier,
  // success), or an empty vector when none came or it was not a success.
  std::vector<uint32_t> results() {
    std::string record;
    for (bool last = false; !last;) {
      uint32_t mark = 0;
      if (!readAll(&mark, 4)) return {};
      mark = ntohl(mark);
      last = (mark & 0x80000000u) != 0;
      std::string piece(mark & 0x7FFFFFFFu, '\0');
      if (!readAll(piece.data(), piece.size())) return {};
      record += piece;
    }
    std::vector<uint32_t> words(record.size() / 4);
    for (size_t i = 0; i < words.size(); ++i) {
      uint32_t w;
      std::memcpy(&w, record.data() + 4 * i, 4);
      words[i] = ntohl(w);
    }
    if (words.size() < 6 || words[1] != REPLY || words[2] != MSG_ACCEPTED || words[4] != 0 ||
        words[5] != SUCCESS) {
      return {};
    }
    return std::vector<uint32_t>(words.begin() + 6, words.end());
  }

 private:
  bool readAll(void* buffer, size_t n) {
    auto* at = static_cast<char*>(buffer);
    while (n > 0) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 30000) != 1) return false;
      const ssize_t got = recv(fd_, at, n, 0);
      if (got <= 0) return false;
      at += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  int fd_ = -1;
};

}  // namespace lanwire
