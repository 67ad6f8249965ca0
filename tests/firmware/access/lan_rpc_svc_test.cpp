// The LAN server's dispatch as a host may frame its calls: the record routine of each procedure,
// and calls whose record fragments have lengths that are not a multiple of four (which leaves the
// server's buffer unaligned for the records after them), sent by hand to a controller process.
#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <vector>

#include "firmware/access/lan_server.h"
#include "tests/firmware/access/lan_wire.h"

namespace {

using lanwire::xdrOf;

TEST(LanDispatch, EveryServedProcedureHasItsRecordRoutine) {
  struct Row {
    rpcprog_t program;
    rpcproc_t proc;
    xdrproc_t routine;  // null: not served, or the null procedure
  };
  const Row rows[] = {
      {LAN_CORE, LAN_PROC_NULL, nullptr},
      {LAN_CORE, LAN_PROC_CONNECT, xdrOf(xdr_Lan_ConnectParms)},
      {LAN_CORE, LAN_PROC_WRITE, xdrOf(xdr_Lan_WriteParms)},
      {LAN_CORE, LAN_PROC_READ, xdrOf(xdr_Lan_ReadParms)},
      {LAN_CORE, LAN_PROC_READSTB, xdrOf(xdr_Lan_GenericParms)},
      {LAN_CORE, LAN_PROC_LOCAL, xdrOf(xdr_Lan_GenericParms)},
      {LAN_CORE, LAN_PROC_LOCK, xdrOf(xdr_Lan_LockParms)},
      {LAN_CORE, LAN_PROC_UNLOCK, xdrOf(xdr_Lan_Sess)},
      {LAN_CORE, LAN_PROC_SET_CALLBACK, xdrOf(xdr_Lan_CbParms)},
      {LAN_CORE, LAN_PROC_SET_INTR_COND, xdrOf(xdr_Lan_SetIntrParms)},
      {LAN_CORE, LAN_PROC_DOCMD, xdrOf(xdr_Lan_DocmdParms)},
      {LAN_CORE, LAN_PROC_DISCONNECT, xdrOf(xdr_Lan_Sess)},
      {LAN_CORE, LAN_PROC_ABORT, nullptr},
      {LAN_CORE, 9, nullptr},
      {LAN_CORE, 24, nullptr},
      {LAN_ASYNC, LAN_PROC_ABORT, xdrOf(xdr_Lan_Sess)},
      {LAN_ASYNC, LAN_PROC_CONNECT, nullptr},
      {LAN_CALLBACK, LAN_PROC_CB_SRQ, nullptr},
      {0, LAN_PROC_CONNECT, nullptr},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(vornArgsRoutine(row.program, row.proc), row.routine)
        << row.program << " " << row.proc;
  }
}

// Encodes a call record's body: header with no credentials, then the arguments.
std::string callBody(uint32_t xid, uint32_t proc, xdrproc_t encode, void* args) {
  std::string body(1024, '\0');
  XDR x;
  xdrmem_create(&x, body.data(), static_cast<u_int>(body.size()), XDR_ENCODE);
  rpc_msg msg{};
  msg.rm_xid = xid;
  msg.rm_direction = CALL;
  msg.rm_call.cb_rpcvers = RPC_MSG_VERSION;
  msg.rm_call.cb_prog = LAN_CORE;
  msg.rm_call.cb_vers = LAN_VERSION;
  msg.rm_call.cb_proc = proc;
  msg.rm_call.cb_cred.oa_flavor = AUTH_NONE;
  msg.rm_call.cb_verf.oa_flavor = AUTH_NONE;
  EXPECT_TRUE(xdr_callmsg(&x, &msg));
  if (encode != nullptr) {
    EXPECT_TRUE(encode(&x, args));
  }
  body.resize(xdr_getpos(&x));
  xdr_destroy(&x);
  return body;
}

void putMark(std::string* out, uint32_t length, bool last) {
  const uint32_t word = htonl(length | (last ? 0x80000000u : 0u));
  out->append(reinterpret_cast<const char*>(&word), 4);
}

// The body as a record in fragments of the given lengths (the rest in the last one).
std::string fragments(const std::string& body, const std::vector<size_t>& lengths) {
  std::string out;
  size_t at = 0;
  for (size_t length : lengths) {
    putMark(&out, static_cast<uint32_t>(length), false);
    out.append(body, at, length);
    at += length;
  }
  putMark(&out, static_cast<uint32_t>(body.size() - at), true);
  out.append(body, at);
  return out;
}

class LanFraming : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { controller_ = new lanwire::Controller(false); }
  static void TearDownTestSuite() {
    delete controller_;
    controller_ = nullptr;
  }
  void SetUp() override { ASSERT_GT(controller_->port(), 0) << controller_->output(); }
  static lanwire::Controller* controller_;
};
lanwire::Controller* LanFraming::controller_ = nullptr;

TEST_F(LanFraming, CallsAreDecodedWhateverTheirFragmentLengths) {
  struct Row {
    size_t extra;                  // bytes the first record carries past its call
    std::vector<size_t> lengths;   // the write call's fragments before its last one
  };
  const Row rows[] = {
      {0, {}},  {1, {}},     {2, {}},     {3, {}},
      {0, {41}}, {0, {1, 2, 3}}, {1, {43, 5}}, {3, {7, 7, 7}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("extra " + std::to_string(row.extra) + ", " +
                 std::to_string(row.lengths.size()) + " fragments before the last");
    lanwire::RawHost host(controller_->port());
    ASSERT_TRUE(host.ok());
    Lan_ConnectParms connect{0, const_cast<char*>("inst0,3")};
    std::string first = callBody(1, LAN_PROC_CONNECT, xdrOf(xdr_Lan_ConnectParms), &connect);
    first.append(row.extra, '\x5a');  // ignored by the server, which skips to the record's end
    ASSERT_TRUE(host.send(fragments(first, {})));
    const std::vector<uint32_t> connected = host.results();
    ASSERT_GE(connected.size(), 2u);
    ASSERT_EQ(connected[0], 0u);  // error
    const int sid = static_cast<int>(connected[1]);
    std::string text = "*IDN?\n";
    Lan_WriteParms write{sid, 10000, 8, {static_cast<u_int>(text.size()), text.data()}};
    ASSERT_TRUE(host.send(
        fragments(callBody(2, LAN_PROC_WRITE, xdrOf(xdr_Lan_WriteParms), &write), row.lengths)));
    const std::vector<uint32_t> written = host.results();
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], 0u);         // error
    EXPECT_EQ(written[1], text.size());  // bytes taken
    Lan_ReadParms read{sid, 4096, 10000, 0, 0};
    ASSERT_TRUE(host.send(fragments(callBody(3, LAN_PROC_READ, xdrOf(xdr_Lan_ReadParms), &read),
                                    {row.extra + 1})));
    const std::vector<uint32_t> answer = host.results();
    ASSERT_GE(answer.size(), 3u);
    EXPECT_EQ(answer[0], 0u);  // error
    EXPECT_EQ(answer[1], 4u);  // reason: END
    EXPECT_GT(answer[2], 0u);  // the identification's length
    int session = sid;
    ASSERT_TRUE(host.send(
        fragments(callBody(4, LAN_PROC_DISCONNECT, xdrOf(xdr_Lan_Sess), &session), {})));
    const std::vector<uint32_t> closed = host.results();
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0], 0u);
  }
}

}  // namespace
