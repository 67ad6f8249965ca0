// Fuzz target: the byte stream a host sends to the LAN session server on its TCP connection, read
// as the server's transport reads it. Record marking runs with the server's buffer sizes, each
// record's call header is decoded as the RPC library does it, and the arguments of every procedure
// of both programs are decoded by the record routine the dispatchers use, with the bounds of the
// record definitions, and freed again. A bad call header ends the stream, as it ends a connection;
// undecodable arguments skip to the next record, as a GARBAGE_ARGS reply does.
//
// Checks: decoded variable-length fields keep their bounds; arguments that decoded encode, decode
// and encode again to the same bytes; nothing is left allocated after a record, also when its
// arguments failed to decode part way (leak check); no allocation grows with a length the input
// claims beyond the bounds (run with a small -malloc_limit_mb).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "firmware/access/lan_server.h"

namespace {

// The stream the transport reads from; the end of the input is the host closing the connection.
struct HostBytes {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
};

int readHost(void* handle, void* buffer, int length) {
  auto* host = static_cast<HostBytes*>(handle);
  const size_t left = host->size - host->at;
  if (left == 0 || length <= 0) return -1;  // the transport's read of a closed connection
  const size_t n = left < static_cast<size_t>(length) ? left : static_cast<size_t>(length);
  std::memcpy(buffer, host->data + host->at, n);
  host->at += n;
  return static_cast<int>(n);
}

int writeNowhere(void*, void*, int length) { return length; }

// The bounds of the record definitions, on what a decoder hands the procedure.
void checkBounds(rpcprog_t program, rpcproc_t proc, const VornArgs& args) {
  if (program != LAN_CORE) return;
  switch (proc) {
    case LAN_PROC_CONNECT:
      if (args.connect.device == nullptr ||
          std::strlen(args.connect.device) > LAN_MAX_DEVICE) {
        __builtin_trap();
      }
      break;
    case LAN_PROC_WRITE:
      if (args.write.data.data_len > LAN_MAX_DATA) __builtin_trap();
      break;
    case LAN_PROC_SET_CALLBACK:
      if (args.callback.handle.handle_len > LAN_MAX_HANDLE) __builtin_trap();
      break;
    case LAN_PROC_DOCMD:
      if (args.docmd.data.data_len > LAN_MAX_DATA) __builtin_trap();
      break;
    default:
      break;
  }
}

// Encodes decoded arguments; the bytes written, or an empty vector when encoding failed.
std::vector<uint8_t> encode(xdrproc_t routine, VornArgs* args, size_t room) {
  std::vector<uint8_t> bytes(room);
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char*>(bytes.data()), static_cast<u_int>(room),
                XDR_ENCODE);
  if (!routine(&xdrs, args)) __builtin_trap();  // decoded arguments always encode
  bytes.resize(xdr_getpos(&xdrs));
  xdr_destroy(&xdrs);
  return bytes;
}

// Encoding what was decoded, decoding that and encoding again must give the same bytes.
void checkRoundTrip(xdrproc_t routine, VornArgs* args, size_t inputSize) {
  // An encoding is never longer than the bytes it was decoded from, plus the padding of the
  // variable-length fields.
  const size_t room = inputSize + 64;
  std::vector<uint8_t> first = encode(routine, args, room);
  VornArgs again;
  std::memset(&again, 0, sizeof again);
  XDR xdrs;
  xdrmem_create(&xdrs, reinterpret_cast<char*>(first.data()), static_cast<u_int>(first.size()),
                XDR_DECODE);
  if (!routine(&xdrs, &again)) __builtin_trap();
  if (xdr_getpos(&xdrs) != first.size()) __builtin_trap();
  xdr_destroy(&xdrs);
  std::vector<uint8_t> second = encode(routine, &again, room);
  if (first != second) __builtin_trap();
  xdr_free(routine, reinterpret_cast<char*>(&again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  HostBytes host{data, size};
  XDR xdrs;
  xdrrec_create(&xdrs, VORN_XMIT_SIZE, VORN_RECV_SIZE, &host, readHost, writeNowhere);
  xdrs.x_op = XDR_DECODE;
  for (;;) {
    xdrrec_skiprecord(&xdrs);  // the rest of the previous record, as the transport skips it
    rpc_msg msg;
    std::memset(&msg, 0, sizeof msg);
    char credentials[2 * MAX_AUTH_BYTES];
    msg.rm_call.cb_cred.oa_base = credentials;
    msg.rm_call.cb_verf.oa_base = credentials + MAX_AUTH_BYTES;
    if (!xdr_callmsg(&xdrs, &msg)) break;
    if (msg.rm_direction != CALL || msg.rm_call.cb_vers != LAN_VERSION) continue;
    const rpcprog_t program = msg.rm_call.cb_prog;
    const rpcproc_t proc = msg.rm_call.cb_proc;
    xdrproc_t routine = vornArgsRoutine(program, proc);
    if (routine == nullptr) continue;
    VornArgs args;
    std::memset(&args, 0, sizeof args);
    // As the server: arguments that fail to decode are not freed (the record routines free
    // what a failing field had taken), those that decode are freed after the procedure.
    if (!routine(&xdrs, &args)) continue;
    checkBounds(program, proc, args);
    checkRoundTrip(routine, &args, size);
    xdr_free(routine, reinterpret_cast<char*>(&args));
  }
  xdr_destroy(&xdrs);
  return 0;
}
