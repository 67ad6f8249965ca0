// The LAN session server over the wire: a controller process on loopback, and clients and a
// callback listener that speak only the protocol's records.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "tests/firmware/access/lan_wire.h"

namespace {

using lanwire::CallbackListener;
using lanwire::Client;
using lanwire::Controller;
using lanwire::xdrOf;

constexpr uint32_t LOOPBACK = 0x7F000001;

class LanSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { controller_ = new Controller(false); }
  static void TearDownTestSuite() {
    delete controller_;
    controller_ = nullptr;
  }
  void SetUp() override { ASSERT_GT(controller_->port(), 0) << controller_->output(); }
  static int port() { return controller_->port(); }
  static Controller* controller_;
};
Controller* LanSession::controller_ = nullptr;

int countOf(const std::string& text, char c) {
  return static_cast<int>(std::count(text.begin(), text.end(), c));
}

TEST_F(LanSession, IdnQueryAnswersWithEnd) {
  Client c(port());
  ASSERT_TRUE(c.ok());
  const Lan_ConnectResp s = c.connect("inst0,1");
  ASSERT_EQ(s.error, 0);
  EXPECT_EQ(s.port, port());
  EXPECT_EQ(s.maxRecvSize, 4096u);
  const Lan_WriteResp w = c.write(s.sid, "*IDN?\n");
  EXPECT_EQ(w.error, 0);
  EXPECT_EQ(w.size, 6u);
  const lanwire::ReadResult r = c.read(s.sid);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.reason, 4);
  EXPECT_EQ(countOf(r.data, ','), 3) << r.data;
  EXPECT_EQ(r.data.back(), '\n');
  for (u_long proc : {LAN_PROC_TRIGGER, LAN_PROC_CLEAR, LAN_PROC_REMOTE, LAN_PROC_LOCAL}) {
    EXPECT_EQ(c.generic(proc, s.sid), 0) << proc;
  }
  EXPECT_EQ(c.disconnect(s.sid), 0);
  EXPECT_EQ(c.disconnect(s.sid), 4);  // gone
}

TEST_F(LanSession, DeviceNameGivesAddressAndInterfaceInformation) {
  struct Row {
    const char* device;
    int address;
    int info[5];
  };
  const Row rows[] = {
      {"inst0,7", 7, {1, 2, 7, -1, 30}},     {"inst0, +12", 12, {1, 2, 12, -1, 30}},
      {"inst0,45", 0, {1, 2, 0, -1, 30}},    {"inst0,-3", 0, {1, 2, 0, -1, 30}},
      {"inst0,word", 0, {1, 2, 0, -1, 30}},  {"inst0", 31, {1, 1, -1, -1, 30}},
  };
  Client c(port());
  for (const Row& row : rows) {
    const Lan_ConnectResp s = c.connect(row.device);
    ASSERT_EQ(s.error, 0) << row.device;
    EXPECT_EQ(s.sid & 0xFF, row.address) << row.device;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s.intf.info[i], row.info[i]) << row.device << " " << i;
    EXPECT_EQ(c.disconnect(s.sid), 0);
  }
}

TEST_F(LanSession, ThirdConnectIsRefusedAndAFreedAlternateIsReused) {
  Client c(port());
  const Lan_ConnectResp a = c.connect("x,3");
  const Lan_ConnectResp b = c.connect("x,3");
  ASSERT_EQ(a.error, 0);
  ASSERT_EQ(b.error, 0);
  EXPECT_NE(a.sid, b.sid);
  EXPECT_EQ(c.connect("x,3").error, 9);
  ASSERT_EQ(c.disconnect(a.sid), 0);
  const Lan_ConnectResp again = c.connect("x,3");
  ASSERT_EQ(again.error, 0);
  EXPECT_NE(again.sid, a.sid);
  // The reused slot's parser task serves the new session.
  EXPECT_EQ(countOf(c.query(again.sid, "*IDN?\n"), ','), 3);
  EXPECT_EQ(countOf(c.query(b.sid, "*IDN?\n"), ','), 3);
  c.disconnect(again.sid);
  c.disconnect(b.sid);
}

TEST_F(LanSession, AddressByteOf32OrMoreIsInvalidForEveryProcedure) {
  Client c(port());
  for (int low : {32, 0x7F, 0xFF}) {
    const int sid = 0x100 | low;
    EXPECT_EQ(c.write(sid, "*IDN?\n").error, 4) << low;
    EXPECT_EQ(c.read(sid).error, 4) << low;
    EXPECT_EQ(c.readstb(sid).error, 4) << low;
    for (u_long proc : {LAN_PROC_TRIGGER, LAN_PROC_CLEAR, LAN_PROC_REMOTE, LAN_PROC_LOCAL}) {
      EXPECT_EQ(c.generic(proc, sid), 4) << low << " proc " << proc;
    }
    EXPECT_EQ(c.lock(sid), 4) << low;
    EXPECT_EQ(c.unlock(sid), 4) << low;
    EXPECT_EQ(c.disconnect(sid), 4) << low;
    EXPECT_EQ(c.docmd(sid, 0x20000, "\x18").error, 4) << low;
    EXPECT_EQ(c.setCallback(sid, LOOPBACK, 1, "h"), 4) << low;
  }
}

TEST_F(LanSession, WriteOfMoreThan4096BytesIsRefusedWhole) {
  Client c(port());
  const Lan_ConnectResp s = c.connect("x,4");
  ASSERT_EQ(s.error, 0);
  std::string tail = "*ESE 8;*ESE?\n";
  const std::string accepted = std::string(4096 - tail.size(), ' ') + tail;
  const Lan_WriteResp w = c.write(s.sid, accepted);
  EXPECT_EQ(w.error, 0);
  EXPECT_EQ(w.size, 4096u);
  EXPECT_EQ(c.read(s.sid).data, "8\n");
  tail = "*ESE 60\n";
  const std::string refused = std::string(4097 - tail.size(), ' ') + tail;
  EXPECT_EQ(c.write(s.sid, refused).error, 5);
  EXPECT_EQ(c.query(s.sid, "*ESE?\n"), "8\n");  // nothing of the refused write took effect
  const Lan_WriteResp empty = c.write(s.sid, "");
  EXPECT_EQ(empty.error, 0);
  EXPECT_EQ(empty.size, 0u);
  c.disconnect(s.sid);
}

TEST_F(LanSession, ReadReasonsFollowTheCountTheTerminatorAndEnd) {
  Client c(port());
  const Lan_ConnectResp s = c.connect("x,6");
  ASSERT_EQ(s.error, 0);
  ASSERT_EQ(c.write(s.sid, "*IDN?\n").error, 0);
  const lanwire::ReadResult first = c.read(s.sid, 3);
  EXPECT_EQ(first.error, 0);
  EXPECT_EQ(first.data.size(), 3u);
  EXPECT_EQ(first.reason, 1);  // count reached, no END yet
  const lanwire::ReadResult toEnd = c.read(s.sid, 4096, 0x80, '\n');
  EXPECT_EQ(toEnd.data.back(), '\n');
  EXPECT_EQ(toEnd.reason, 2 | 4);
  ASSERT_EQ(c.write(s.sid, "*IDN?\n").error, 0);
  const lanwire::ReadResult other = c.read(s.sid, 4096, 0x80, 'Q');
  EXPECT_EQ(other.reason, 4);  // the terminator byte did not end it
  ASSERT_EQ(c.write(s.sid, "*IDN?\n").error, 0);
  const lanwire::ReadResult rest = c.read(s.sid, 0x50000);
  EXPECT_EQ(rest.error, 0);
  EXPECT_LE(rest.data.size(), 0x40000u);
  EXPECT_EQ(rest.reason, 4);  // a cut request never reports the count reached
  c.disconnect(s.sid);
}

TEST_F(LanSession, AnswerBeforeACommandErrorIsReadWhole) {
  Client c(port());
  const Lan_ConnectResp s = c.connect("x,13");
  ASSERT_EQ(s.error, 0);
  ASSERT_EQ(c.write(s.sid, "*CLS\n").error, 0);
  ASSERT_EQ(c.write(s.sid, "*IDN?;FOO\n").error, 0);
  const lanwire::ReadResult answer = c.read(s.sid, 4096, 0, 0, 1000);
  EXPECT_EQ(answer.error, 0);  // not a time-out
  EXPECT_EQ(answer.reason, 4);
  EXPECT_EQ(countOf(answer.data, ','), 3) << answer.data;
  EXPECT_EQ(countOf(answer.data, '\n'), 1) << answer.data;
  // The next answer stands alone, and the command error was filed.
  EXPECT_EQ(c.query(s.sid, "*ESR?\n"), "32\n");
  c.disconnect(s.sid);
}

TEST_F(LanSession, LockNestsAndOnlyItsOwnerReleasesIt) {
  Client c(port());
  const Lan_ConnectResp a = c.connect("x,8");
  const Lan_ConnectResp b = c.connect("x,9");
  ASSERT_EQ(a.error, 0);
  ASSERT_EQ(b.error, 0);
  EXPECT_EQ(c.lock(a.sid), 0);
  EXPECT_EQ(c.lock(a.sid), 0);
  EXPECT_EQ(c.lock(b.sid), 11);
  EXPECT_EQ(c.unlock(b.sid), 12);
  EXPECT_EQ(c.unlock(a.sid), 0);
  EXPECT_EQ(c.write(b.sid, "*CLS\n").error, 11);  // one level still held
  EXPECT_EQ(c.readstb(b.sid).error, 11);
  EXPECT_EQ(c.generic(LAN_PROC_CLEAR, b.sid), 11);
  EXPECT_EQ(c.unlock(a.sid), 0);
  EXPECT_EQ(c.write(b.sid, "*CLS\n").error, 0);
  EXPECT_EQ(c.unlock(a.sid), 12);
  // Closing the owner releases the lock.
  EXPECT_EQ(c.lock(a.sid), 0);
  EXPECT_EQ(c.disconnect(a.sid), 0);
  EXPECT_EQ(c.write(b.sid, "*CLS\n").error, 0);
  c.disconnect(b.sid);
}

// An id the server does not hold reaches no session, whoever sends it: not the live session at
// its address, and no new one is made there.
TEST_F(LanSession, StaleIdReachesNoSession) {
  Client mine(port());
  Client other(port(), "127.0.0.2");
  ASSERT_TRUE(other.ok());
  const Lan_ConnectResp s = mine.connect("x,10");
  ASSERT_EQ(s.error, 0);
  ASSERT_EQ(mine.write(s.sid, "*ESE 4\n").error, 0);
  const int stale = static_cast<int>((s.sid + 0x100) & 0x7FFFFFFF);
  for (Client* c : {&mine, &other}) {
    EXPECT_EQ(c->write(stale, "*ESE 16\n").error, 4);
    EXPECT_EQ(c->read(stale).error, 4);
    EXPECT_EQ(c->readstb(stale).error, 4);
  }
  // Through the interface session the other host does not reach it either.
  const Lan_ConnectResp ifc = other.connect("x");
  ASSERT_EQ(ifc.error, 0);
  EXPECT_EQ(other.docmd(ifc.sid, 0x20000, std::string(1, 0x20 | 10)).error, 0);
  EXPECT_EQ(other.write(ifc.sid, "*ESE 16\n").error, 4);
  EXPECT_EQ(mine.query(s.sid, "*ESE?\n"), "4\n");
  other.disconnect(ifc.sid);
  mine.disconnect(s.sid);
  // With no session active at the address a stale id makes none.
  EXPECT_EQ(mine.write(0x7F00 | 11, "*ESE 32\n").error, 4);
  const Lan_ConnectResp a = mine.connect("x,11");
  const Lan_ConnectResp b = mine.connect("x,11");
  EXPECT_EQ(a.error, 0);
  EXPECT_EQ(b.error, 0) << "both alternates of the address were free";
  mine.disconnect(a.sid);
  mine.disconnect(b.sid);
}

TEST_F(LanSession, SerialPollThroughTheInterfaceSession) {
  Client c(port());
  const Lan_ConnectResp dev = c.connect("x,5");
  const Lan_ConnectResp ifc = c.connect("gpib");
  ASSERT_EQ(dev.error, 0);
  ASSERT_EQ(ifc.error, 0);
  ASSERT_EQ(c.write(dev.sid, "*CLS;*SRE 32;*ESE 60\nNOSUCH:THING\n").error, 0);
  const int talk5 = 0x40 | 5;
  const lanwire::ReadResult enable = c.docmd(ifc.sid, 0x20000, std::string{char(talk5), 0x18});
  EXPECT_EQ(enable.error, 0);
  EXPECT_EQ(enable.data, (std::string{char(talk5), 0x18}));  // the data is echoed
  for (int i = 0; i < 2; ++i) {
    const lanwire::ReadResult poll = c.read(ifc.sid);
    EXPECT_EQ(poll.error, 0);
    EXPECT_EQ(poll.reason, 0);
    ASSERT_EQ(poll.data.size(), 1u);
    EXPECT_EQ(static_cast<uint8_t>(poll.data[0]) & 0x60, 0x60) << i;
  }
  EXPECT_EQ(c.docmd(ifc.sid, 0x20000, "\x19").error, 0);
  // Polling disabled: reads reach the device's stream again.
  ASSERT_EQ(c.write(dev.sid, "*ESE?\n").error, 0);
  EXPECT_EQ(c.read(ifc.sid).data, "60\n");
  struct Row {
    int cmd;
    std::string data;
    int error;
  };
  const Row rows[] = {
      {0x20001, std::string("\x08\x00", 2), 0}, {0x20002, "", 0},
      {0x2000A, std::string("\x05\x00\x00\x00", 4), 0}, {0x2000A, std::string("\x05\x00\x00", 3), 5},
      {0x2000A, std::string("\x20\x00\x00\x00", 4), 5}, {0x20005, "", 8},
      {0x20014, "", 8}, {0x30000, "", 8}, {20, "", 8},
  };
  for (const Row& row : rows) EXPECT_EQ(c.docmd(ifc.sid, row.cmd, row.data).error, row.error) << row.cmd;
  const lanwire::ReadResult busAddr = c.docmd(ifc.sid, 0x20001, std::string("\x08\x00", 2));
  ASSERT_EQ(busAddr.data.size(), 2u);
  EXPECT_EQ(busAddr.data[0], 5);  // set by BUSADDR above
  c.docmd(ifc.sid, 0x2000A, std::string("\x1e\x00\x00\x00", 4));
  c.disconnect(ifc.sid);
  c.disconnect(dev.sid);
}

TEST_F(LanSession, DispatchRefusesUnknownProceduresAndOversizedHandles) {
  Client c(port());
  EXPECT_EQ(c.null(), RPC_SUCCESS);
  int nothing = 0;
  EXPECT_EQ(c.call(5, lanwire::xdrVoid(), &nothing, lanwire::xdrVoid(), &nothing), RPC_PROCUNAVAIL);
  EXPECT_EQ(c.call(24, lanwire::xdrVoid(), &nothing, lanwire::xdrVoid(), &nothing), RPC_PROCUNAVAIL);
  const Lan_ConnectResp s = c.connect("x,12");
  ASSERT_EQ(s.error, 0);
  // A handle one byte over its bound, encoded by hand since the record routine refuses it.
  struct Oversized {
    int sid;
    std::string handle;
  } big{s.sid, std::string(41, 'h')};
  auto encode = [](XDR* x, Oversized* o) -> bool_t {
    int enable = 1;
    Lan_RemoteFunction f{LOOPBACK, 1, LAN_CALLBACK, LAN_VERSION, LAN_FAMILY_TCP, LAN_PROC_CB_SRQ};
    char* bytes = o->handle.data();
    u_int length = static_cast<u_int>(o->handle.size());
    return xdr_int(x, &o->sid) && xdr_int(x, &enable) && xdr_Lan_RemoteFunction(x, &f) &&
           xdr_bytes(x, &bytes, &length, 1000);
  };
  bool_t (*encoder)(XDR*, Oversized*) = encode;
  int r = -1;
  EXPECT_EQ(c.call(LAN_PROC_SET_CALLBACK, xdrOf(encoder), &big, xdrOf(xdr_Lan_Error), &r),
            RPC_CANTDECODEARGS);
  // A write over the decode bound is refused the same way, without the server holding it.
  std::string huge(LAN_MAX_DATA + 1, ' ');
  Lan_WriteParms w{s.sid, 1000, 0, {static_cast<u_int>(huge.size()), huge.data()}};
  auto encodeWrite = [](XDR* x, Lan_WriteParms* p) -> bool_t {
    char* bytes = p->data.data_val;
    return xdr_int(x, &p->sid) && xdr_u_int(x, &p->ioTimeout) && xdr_int(x, &p->flags) &&
           xdr_bytes(x, &bytes, &p->data.data_len, ~0u);
  };
  bool_t (*writer)(XDR*, Lan_WriteParms*) = encodeWrite;
  EXPECT_EQ(c.call(LAN_PROC_WRITE, xdrOf(writer), &w, xdrOf(xdr_Lan_Error), &r), RPC_CANTDECODEARGS);
  Client after(port());
  EXPECT_EQ(after.null(), RPC_SUCCESS);  // the server still serves
  Client async(port(), "127.0.0.1", LAN_ASYNC);
  EXPECT_EQ(async.null(), RPC_SUCCESS);
  EXPECT_EQ(async.sess(LAN_PROC_ABORT, s.sid), 0);
  EXPECT_EQ(async.call(2, lanwire::xdrVoid(), &nothing, lanwire::xdrVoid(), &nothing), RPC_PROCUNAVAIL);
  after.disconnect(s.sid);
}

TEST_F(LanSession, ServiceRequestCallbackCarriesTheStoredHandle) {
  CallbackListener listener;
  ASSERT_NE(listener.port(), 0);
  Client c(port());
  const Lan_ConnectResp s = c.connect("x,14");
  ASSERT_EQ(s.error, 0);
  struct Refusal {
    uint32_t host, program, version, procNum;
    int error;
  };
  const Refusal refusals[] = {
      {LOOPBACK, LAN_CALLBACK + 1, LAN_VERSION, LAN_PROC_CB_SRQ, 8},
      {LOOPBACK, LAN_CALLBACK, 2, LAN_PROC_CB_SRQ, 5},
      {LOOPBACK, LAN_CALLBACK, LAN_VERSION, 29, 8},
      {0x0A010203, LAN_CALLBACK, LAN_VERSION, LAN_PROC_CB_SRQ, 8},  // not the caller's address
  };
  ASSERT_EQ(c.write(s.sid, "*CLS\n").error, 0);
  for (const Refusal& r : refusals) {
    EXPECT_EQ(c.setCallback(s.sid, r.host, listener.port(), "h", r.program, r.version, r.procNum),
              r.error)
        << r.host << " " << r.program << " " << r.version << " " << r.procNum;
  }
  // The server task's errors reach the sessions as background errors.
  const std::string posted = c.query(s.sid, ":OCW:ALL?\n");
  EXPECT_NE(posted.find("-200,"), std::string::npos) << posted;
  EXPECT_NE(posted.find("not the caller"), std::string::npos) << posted;
  const std::string handle = "srq-handle-0123456789";
  ASSERT_EQ(c.setCallback(s.sid, LOOPBACK, listener.port(), handle), 0);
  ASSERT_EQ(c.write(s.sid, "*CLS;*SRE 32;*ESE 60\nNOSUCH:THING\n").error, 0);
  CallbackListener::Call call;
  ASSERT_TRUE(listener.take(&call, 20000));
  EXPECT_EQ(call.program, static_cast<u_long>(LAN_CALLBACK));
  EXPECT_EQ(call.procedure, static_cast<u_long>(LAN_PROC_CB_SRQ));
  EXPECT_EQ(call.handle, handle);
  EXPECT_EQ(c.readstb(s.sid).stb & 0x40, 0x40);
  EXPECT_EQ(c.setCallback(s.sid, LOOPBACK, listener.port(), handle, LAN_CALLBACK, LAN_VERSION,
                          LAN_PROC_CB_SRQ, 0),
            0);
  EXPECT_EQ(c.disconnect(s.sid), 0);
}

// A service request is reported once, to whichever read of the status byte comes first: readstb
// or a serial poll through the interface session. A controller of its own, so that the bus
// status sees no other test's sessions.
TEST(LanServiceRequest, StatusByteReadsClearTheRequest) {
  Controller controller(false);
  ASSERT_GT(controller.port(), 0) << controller.output();
  Client c(controller.port());
  ASSERT_TRUE(c.ok());
  const Lan_ConnectResp dev = c.connect("x,2");
  const Lan_ConnectResp ifc = c.connect("gpib");
  ASSERT_EQ(dev.error, 0);
  ASSERT_EQ(ifc.error, 0);
  // Bus status 2 looks at the request without clearing it.
  auto requested = [&] {
    const lanwire::ReadResult r = c.docmd(ifc.sid, 0x20001, std::string("\x02\x00", 2));
    return r.error == 0 && !r.data.empty() && r.data[0] == 1;
  };
  EXPECT_FALSE(requested());
  ASSERT_EQ(c.write(dev.sid, "*SRE 16;*IDN?\n").error, 0);
  for (int i = 0; i < 6000 && !requested(); ++i) {  // two minutes, a safety net
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(requested());
  EXPECT_EQ(c.readstb(dev.sid).stb, 0x50);
  EXPECT_EQ(c.readstb(dev.sid).stb, 0x10);  // the answer is still unread
  EXPECT_FALSE(requested());
  EXPECT_EQ(c.read(dev.sid).reason, 4);
  EXPECT_EQ(c.readstb(dev.sid).stb, 0x00);

  // A fresh session's stream enables every bit: its first answer raises a request.
  const Lan_ConnectResp fresh = c.connect("x,3");
  ASSERT_EQ(fresh.error, 0);
  EXPECT_EQ(countOf(c.query(fresh.sid, "*IDN?\n"), ','), 3);
  EXPECT_EQ(c.readstb(fresh.sid).stb, 0x40);
  EXPECT_EQ(c.readstb(fresh.sid).stb, 0x00);

  // A serial poll through the interface session reads and clears it the same way.
  ASSERT_EQ(countOf(c.query(fresh.sid, "*IDN?\n"), ','), 3);
  const std::string talk3{char(0x40 | 3), 0x18};
  for (int expected : {0x40, 0x00}) {
    ASSERT_EQ(c.docmd(ifc.sid, 0x20000, talk3).error, 0);
    const lanwire::ReadResult poll = c.read(ifc.sid);
    ASSERT_EQ(poll.data.size(), 1u);
    EXPECT_EQ(static_cast<uint8_t>(poll.data[0]), expected) << expected;
    ASSERT_EQ(c.docmd(ifc.sid, 0x20000, "\x19").error, 0);
  }
  c.disconnect(fresh.sid);
  c.disconnect(ifc.sid);
  c.disconnect(dev.sid);
}

// ---- the port-mapper registration, checked with the standard rpcinfo tool ----------------------

// The host's port mapper maps each program to one server only, so tests that register take turns,
// across every copy of the suite running on the machine. Each checks only its own server's port.
class PortMapperTurn {
 public:
  PortMapperTurn() {
    fd_ = open("/tmp/instr_lan_portmapper_test.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~PortMapperTurn() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_ = -1;
};

bool portMapperAnswers() { return std::system("rpcinfo -p 127.0.0.1 >/dev/null 2>&1") == 0; }

std::string portMapperListing() {
  std::string listing;
  FILE* p = popen("rpcinfo -p 127.0.0.1 2>&1", "r");
  if (p == nullptr) return listing;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, p) != nullptr) listing += buffer;
  pclose(p);
  return listing;
}

bool mapsTo(const std::string& listing, const char* program, int port) {
  const std::regex row(std::string(program) + "\\s+1\\s+tcp\\s+" + std::to_string(port) + "\\b");
  return std::regex_search(listing, row);
}

// Both programs of the controller mapped to its port (true), or neither (false); the listing
// otherwise, for the failure message.
::testing::AssertionResult mappedToIt(const lanwire::Controller& c, bool mapped) {
  const std::string listing = portMapperListing();
  for (const char* program : {"395180", "395181"}) {
    if (mapsTo(listing, program, c.port()) != mapped) {
      return ::testing::AssertionFailure()
             << program << (mapped ? " not mapped to " : " still mapped to ") << c.port() << "\n"
             << listing;
    }
  }
  return ::testing::AssertionSuccess();
}

// A controller that registers, or the reason the test cannot go on here (another server that
// is no test's holds the registration).
std::string registeredController(std::unique_ptr<Controller>* c) {
  *c = std::make_unique<Controller>(true);
  if ((*c)->port() <= 0) return "no port: " + (*c)->output();
  const std::string out = (*c)->output();
  const size_t held = out.find("where another server answers");
  return held == std::string::npos ? "" : out.substr(out.rfind('\n', held) + 1);
}

TEST(LanPortMapper, BothProgramsShareOnePortAndAnswerTheNullProcedure) {
  if (!portMapperAnswers()) GTEST_SKIP() << "no port mapper answers on 127.0.0.1";
  PortMapperTurn turn;
  std::unique_ptr<Controller> controller;
  const std::string why = registeredController(&controller);
  if (why.rfind("vornEngine", 0) == 0) GTEST_SKIP() << why;
  ASSERT_EQ(why, "");
  EXPECT_TRUE(mappedToIt(*controller, true));
  EXPECT_EQ(std::system("rpcinfo -t 127.0.0.1 395180 1 >/dev/null 2>&1"), 0);
}

TEST(LanPortMapper, EveryWayOfEndingRemovesTheRegistration) {
  if (!portMapperAnswers()) GTEST_SKIP() << "no port mapper answers on 127.0.0.1";
  struct Ending {
    const char* how;
    int signal;         // sent to the process; 0 for none
    bool endInput;      // its standard input closed
    const char* command;  // a shell command; the process then keeps running
  };
  const Ending endings[] = {
      {"end of input", 0, true, nullptr},
      {"SIGTERM", SIGTERM, false, nullptr},
      {"SIGINT", SIGINT, false, nullptr},
      {"vexo_stop", 0, false, "vexo_stop"},
  };
  PortMapperTurn turn;
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.how);
    std::unique_ptr<Controller> controller;
    const std::string why = registeredController(&controller);
    if (why.rfind("vornEngine", 0) == 0) GTEST_SKIP() << why;
    ASSERT_EQ(why, "");
    ASSERT_TRUE(mappedToIt(*controller, true));
    if (e.signal != 0) {
      ASSERT_EQ(kill(controller->pid(), e.signal), 0);
    }
    if (e.endInput) controller->endInput();
    if (e.command != nullptr) {
      ASSERT_TRUE(controller->command(e.command));
      bool gone = false;
      for (int i = 0; i < 2400 && !gone; ++i) {  // two minutes, a safety net
        gone = mappedToIt(*controller, false);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_TRUE(mappedToIt(*controller, false)) << controller->output();
      continue;
    }
    const int status = controller->waitEnd(120);
    ASSERT_NE(status, -1) << "the controller did not end";
    if (e.signal != 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == e.signal)
          << "ended by its signal, status " << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_TRUE(mappedToIt(*controller, false)) << controller->output();
  }
}

// Another live server's registration is never taken or removed: not by a second server that
// starts, nor by one that stops; a registration whose server is gone is taken over.
TEST(LanPortMapper, LiveHoldersKeepTheirRegistrationAndAGoneOneIsTakenOver) {
  if (!portMapperAnswers()) GTEST_SKIP() << "no port mapper answers on 127.0.0.1";
  PortMapperTurn turn;
  std::unique_ptr<Controller> holder;
  const std::string why = registeredController(&holder);
  if (why.rfind("vornEngine", 0) == 0) GTEST_SKIP() << why;
  ASSERT_EQ(why, "");
  ASSERT_TRUE(mappedToIt(*holder, true));

  for (bool portMapper : {true, false}) {
    SCOPED_TRACE(portMapper ? "a second server that would register" : "one that does not");
    Controller second(portMapper);
    ASSERT_GT(second.port(), 0) << second.output();
    if (portMapper) {
      EXPECT_NE(second.output().find("maps the LAN programs to port " +
                                     std::to_string(holder->port()) + ", where another server"),
                std::string::npos)
          << second.output();
    }
    EXPECT_TRUE(mappedToIt(*holder, true));
    ASSERT_TRUE(second.command("vexo_stop"));
    ASSERT_TRUE(second.command("vexo_start"));
    ASSERT_TRUE(second.command("vexo_stop"));
    second.endInput();
    EXPECT_NE(second.waitEnd(20), -1);
    EXPECT_TRUE(mappedToIt(*holder, true)) << second.output();
  }

  // A holder killed outright cannot remove its registration; the next server takes it over.
  ASSERT_EQ(kill(holder->pid(), SIGKILL), 0);
  ASSERT_NE(holder->waitEnd(20), -1);
  ASSERT_TRUE(mappedToIt(*holder, true)) << "left behind";
  std::unique_ptr<Controller> next;
  ASSERT_EQ(registeredController(&next), "");
  EXPECT_TRUE(mappedToIt(*next, true));
}

// A port mapper that starts after the server: the server finds it and registers, and removes the
// registration as it ends. The host's own port mapper is left alone: the controller, the port
// mapper and rpcinfo run in a network and mount namespace of their own (which needs the rights to
// make one, and rpcbind).
TEST(LanPortMapper, APortMapperStartedLaterIsFoundAndRegisteredWith) {
  if (std::system("command -v rpcbind >/dev/null 2>&1 && command -v rpcinfo >/dev/null 2>&1 && "
                  "unshare --net --mount true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs rpcbind, rpcinfo and a namespace of its own (unshare)";
  }
  char pattern[] = "/tmp/lan_late_portmap_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  std::filesystem::create_directories(dir + "/board/flash");
  std::ofstream(dir + "/board/flash/STARTUP") << Controller::kSimulatedStartup;
  // Each step waits for its outcome, polling, within a generous limit of real time.
  std::ofstream(dir + "/run.sh") << R"(
ip link set lo up && mount -t tmpfs tmpfs /run || exit 3
mkdir -p /run/rpcbind
mkfifo "$DIR/in"
sleep 600 > "$DIR/in" & keep=$!
"$CONTROLLER" --state "$DIR/board" --clock virtual --telnet-port 0 --lan-port 0 --web-port 0 \
  --no-console < "$DIR/in" > "$DIR/out" 2>&1 & controller=$!
for i in $(seq 600); do grep -q "LAN session server on" "$DIR/out" && break; sleep 0.1; done
port=$(sed -n 's/.*LAN session server on [0-9.]* port \([0-9]*\).*/\1/p' "$DIR/out")
echo "port $port"
rpcbind -f -w & mapper=$!
for i in $(seq 1200); do
  rpcinfo -p 127.0.0.1 2>/dev/null | grep -Eq "395180 +1 +tcp +$port" && break; sleep 0.1
done
rpcinfo -p 127.0.0.1 | grep -E "39518[01]" | sed 's/^/mapped /'
kill $keep
for i in $(seq 600); do kill -0 $controller 2>/dev/null || break; sleep 0.1; done
kill -9 $controller 2>/dev/null; wait $controller; echo "ended $?"
rpcinfo -p 127.0.0.1 | grep -E "39518[01]" | sed 's/^/left /'
kill $mapper; wait $mapper
)";
  const std::string command = "DIR=" + dir + " CONTROLLER=" + CONTROLLER_PATH +
                              " unshare --net --mount --propagation private sh " + dir +
                              "/run.sh 2>&1";
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buffer[512];
  while (fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
  pclose(p);
  std::ifstream log(dir + "/out");
  const std::string console((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("port ([0-9]+)"))) << out << console;
  const std::string port = m[1];
  for (const char* program : {"395180", "395181"}) {
    EXPECT_TRUE(std::regex_search(out, std::regex(std::string("mapped +") + program +
                                                  " +1 +tcp +" + port + "\\b")))
        << program << "\n" << out << console;
  }
  EXPECT_NE(console.find("no port mapper answers; serving on port " + port), std::string::npos)
      << console;
  EXPECT_NE(console.find("a port mapper answers now; LAN programs registered on port " + port),
            std::string::npos)
      << console;
  EXPECT_NE(out.find("ended 0"), std::string::npos) << out;
  EXPECT_EQ(out.find("left "), std::string::npos) << "the registration outlived the server\n"
                                                   << out;
}

}  // namespace
