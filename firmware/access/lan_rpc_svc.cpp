// RPC dispatch of the LAN session protocol: the dispatchers of LAN_CORE and LAN_ASYNC that the
// RPC library calls for each request, one table row per procedure with its record routines and
// handler. The procedures themselves are in lan_server.cpp.
#include <arpa/inet.h>

#include <cstring>

#include "firmware/access/lan_server.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"
#include "platform/kernel/kernel.h"

namespace {

using VornHandler = void* (*)(void* args, uint32_t host);

template <typename Args, typename Result, Result* (*Handler)(Args*, uint32_t)>
void* call(void* args, uint32_t host) {
  return Handler(static_cast<Args*>(args), host);
}

struct VornProc {
  xdrproc_t decode;
  xdrproc_t encode;
  VornHandler handler;
};

template <typename F>
xdrproc_t xdr(F routine) {
  return reinterpret_cast<xdrproc_t>(routine);
}

// LAN_CORE procedures 10 to 23.
const VornProc coreProcs[] = {
    {xdr(xdr_Lan_ConnectParms), xdr(xdr_Lan_ConnectResp),
     call<Lan_ConnectParms, Lan_ConnectResp, lan_connect_1>},
    {xdr(xdr_Lan_WriteParms), xdr(xdr_Lan_WriteResp),
     call<Lan_WriteParms, Lan_WriteResp, lan_write_1>},
    {xdr(xdr_Lan_ReadParms), xdr(xdr_Lan_ReadResp), call<Lan_ReadParms, Lan_ReadResp, lan_read_1>},
    {xdr(xdr_Lan_GenericParms), xdr(xdr_Lan_ReadStbResp),
     call<Lan_GenericParms, Lan_ReadStbResp, lan_readstb_1>},
    {xdr(xdr_Lan_GenericParms), xdr(xdr_Lan_Error),
     call<Lan_GenericParms, Lan_Error, lan_trigger_1>},
    {xdr(xdr_Lan_GenericParms), xdr(xdr_Lan_Error), call<Lan_GenericParms, Lan_Error, lan_clear_1>},
    {xdr(xdr_Lan_GenericParms), xdr(xdr_Lan_Error),
     call<Lan_GenericParms, Lan_Error, lan_remote_1>},
    {xdr(xdr_Lan_GenericParms), xdr(xdr_Lan_Error), call<Lan_GenericParms, Lan_Error, lan_local_1>},
    {xdr(xdr_Lan_LockParms), xdr(xdr_Lan_Error), call<Lan_LockParms, Lan_Error, lan_lock_1>},
    {xdr(xdr_Lan_Sess), xdr(xdr_Lan_Error), call<Lan_Sess, Lan_Error, lan_unlock_1>},
    {xdr(xdr_Lan_CbParms), xdr(xdr_Lan_Error), call<Lan_CbParms, Lan_Error, lan_set_callback_1>},
    {xdr(xdr_Lan_SetIntrParms), xdr(xdr_Lan_Error),
     call<Lan_SetIntrParms, Lan_Error, lan_set_intr_cond_1>},
    {xdr(xdr_Lan_DocmdParms), xdr(xdr_Lan_DocmdResp),
     call<Lan_DocmdParms, Lan_DocmdResp, lan_docmd_1>},
    {xdr(xdr_Lan_Sess), xdr(xdr_Lan_Error), call<Lan_Sess, Lan_Error, lan_disconnect_1>},
};

const VornProc asyncAbort = {xdr(xdr_Lan_Sess), xdr(xdr_Lan_Error),
                             call<Lan_Sess, Lan_Error, lan_abort_1>};

// The table row of a procedure; null for the null procedure and for procedures not served.
const VornProc* procedureOf(rpcprog_t program, rpcproc_t proc) {
  if (program == LAN_CORE && proc >= LAN_PROC_CONNECT && proc <= LAN_PROC_DISCONNECT) {
    return &coreProcs[proc - LAN_PROC_CONNECT];
  }
  if (program == LAN_ASYNC && proc == LAN_PROC_ABORT) return &asyncAbort;
  return nullptr;
}

uint32_t callerAddress(SVCXPRT* transport) {
  const auto* from = reinterpret_cast<const sockaddr*>(transport->xp_rtaddr.buf);
  if (from == nullptr || transport->xp_rtaddr.len < sizeof(sockaddr_in) ||
      from->sa_family != AF_INET) {
    return 0;
  }
  sockaddr_in in{};
  std::memcpy(&in, from, sizeof in);
  return ntohl(in.sin_addr.s_addr);
}

void serve(const VornProc& proc, SVCXPRT* transport) {
  VornArgs args;
  std::memset(&args, 0, sizeof args);
  if (!svc_getargs(transport, proc.decode, reinterpret_cast<char*>(&args))) {
    svcerr_decode(transport);
    return;
  }
  void* result = nullptr;
  // An error frame or an exception must end here: unwinding through the library's frames would
  // leave its transport state half done.
  try {
    CatchLongJump([&] { result = proc.handler(&args, callerAddress(transport)); });
  } catch (...) {
    result = nullptr;
  }
  if (result == nullptr) {
    svcerr_systemerr(transport);
  } else if (!svc_sendreply(transport, proc.encode, static_cast<char*>(result))) {
    svcerr_systemerr(transport);
  }
  if (!svc_freeargs(transport, proc.decode, reinterpret_cast<char*>(&args))) {
    postError(ERR_SYSTEM, "unable to free arguments");
  }
}

// Both programs answer the null procedure and refuse the ones they do not serve.
void dispatch(rpcprog_t program, struct svc_req* request, SVCXPRT* transport) {
  if (request->rq_proc == LAN_PROC_NULL) {
    svc_sendreply(transport, lanXdrVoid(), nullptr);
    return;
  }
  const VornProc* proc = procedureOf(program, request->rq_proc);
  if (proc == nullptr) {
    svcerr_noproc(transport);
  } else {
    serve(*proc, transport);
  }
}

}  // namespace

xdrproc_t vornArgsRoutine(rpcprog_t program, rpcproc_t proc) {
  const VornProc* row = procedureOf(program, proc);
  return row == nullptr ? nullptr : row->decode;
}

void lan_core_1(struct svc_req* request, SVCXPRT* transport) {
  dispatch(LAN_CORE, request, transport);
}

void lan_async_1(struct svc_req* request, SVCXPRT* transport) {
  dispatch(LAN_ASYNC, request, transport);
}
