// Printing of recorded frames: the LAN session's RPC calls and replies decoded per procedure, the
// other kinds of traffic, frames cut short or crafted (never read beyond their record), and the
// agreement with tshark on the same frames written as a pcap file.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "access_fixture.h"

namespace {

// Frames built here by hand go through the fixture's receive() and send() into the Ethernet log,
// and the text printed for each record is compared with an exact expected string.
// sessionExchanges() pairs RPC records with their expected text, and Session wraps them in TCP, IP
// and Ethernet with running sequence numbers, so frames must be built in the order they are
// logged. PacketPrintTest starts the log and names the LAN ports for the printer. One test also
// calls the printer directly on damaged frames, and the last one checks the printed text against
// tshark.
constexpr uint16_t kServerPort = 0x1234;
constexpr uint16_t kHostPort = 0x0400;
constexpr uint16_t kSrqPort = 0x0500;
constexpr uint16_t kIntrPort = 0x0501;

// Installed as the port hook in SetUp(); the order is server, SRQ, interrupt. Traffic on 0x0500 is
// then expected to print as SRQ and on 0x0501 as INTRPT.
EnetLanPorts testPorts() { return EnetLanPorts{kServerPort, kSrqPort, kIntrPort}; }

// High-order bytes go first, so one value can pack several narrow header fields: 0x00010800 gives
// an ARP header hardware type 1 followed by protocol 0x0800.
Bytes words(std::initializer_list<uint32_t> values) {
  Bytes b;
  for (uint32_t v : values) put32(&b, v);
  return b;
}
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The length word comes from the string itself, so callers leave it out: the write call lists
// three words before the text, and the printed 6 is the size of "*IDN?\n".
Bytes opaque(const std::string& s) {
  Bytes b;
  putXdrOpaque(&b, s);
  return b;
}

// One TCP connection between the host and the controller's LAN server, with consistent sequence
// numbers so that a protocol analyser follows it.
class Session {
 public:
  explicit Session(const uint8_t* ctlMac) { std::memcpy(ctl_, ctlMac, 6); }
  // Builds the frame with the current numbers, then advances them for the next one, so each call
  // has a side effect. The default flags 0x18 are PSH and ACK.
  Bytes fromHost(const Bytes& data, uint8_t flags = 0x18) {
    Bytes f = ethernet(
        ctl_, kHostMac, ENET_TYPE_IP,
        ipv4(kHostIp, kCtlIp, 6, tcp(kHostPort, kServerPort, hostSeq_, ctlSeq_, flags, data)));
    // A SYN uses up one sequence number without carrying data: a first SYN goes out with 1000 and
    // the next frame with 1001. Without the extra one an analyser would see an overlap.
    hostSeq_ += static_cast<uint32_t>(data.size()) + ((flags & 0x02) ? 1 : 0);
    return f;
  }
  // The mirror of fromHost(): its acknowledgement is hostSeq_, the next byte due from the host.
  // After the host's SYN at 1000, the controller's SYN-ACK carries sequence 5000 and acknowledges
  // 1001.
  Bytes fromController(const Bytes& data, uint8_t flags = 0x18) {
    Bytes f = ethernet(
        kHostMac, ctl_, ENET_TYPE_IP,
        ipv4(kCtlIp, kHostIp, 6, tcp(kServerPort, kHostPort, ctlSeq_, hostSeq_, flags, data)));
    ctlSeq_ += static_cast<uint32_t>(data.size()) + ((flags & 0x02) ? 1 : 0);
    return f;
  }

 private:
  uint8_t ctl_[6];
  // Both start values show up in expected text: OtherTrafficKinds prints 1000 as 0x000003e8 and
  // 5000 as 0x00001388, so changing them here means changing them there.
  uint32_t hostSeq_ = 1000;
  uint32_t ctlSeq_ = 5000;
};

// fromHost decides whether the record is logged as received or as sent by the controller. The text
// is compared whole, line breaks and indentation included.
struct Exchange {
  bool fromHost;
  Bytes data;
  std::string printed;  // the record's text after the time stamp
};

// A whole session: connect, write, read, status byte, docmd, the other programs, refusals, and
// disconnect; xids rise by one per call.
std::vector<Exchange> sessionExchanges() {
  const uint32_t core = VORN_CORE_PROGRAM;
  // The host's address is printed in both directions; the arrow alone tells who sent the frame.
  const std::string in = " 010.000.000.002 ->  IP TCP";
  const std::string out = " 010.000.000.002 <-  IP TCP";
  // Nine result words, of which the expected text shows the first two and the last two, with "..."
  // for the five between.
  Bytes connectResults = words({0, 0x22, 1, 1, 0xffffffff, 0xffffffff, 30, kServerPort, 4096});
  // A reply carries no procedure number, so its name can only come from the earlier call with the
  // same xid; each call must therefore stand before its reply. The accepted replies cover states 0
  // to 4, and the ASYNC call alone has no answer, which makes 25 records. Control characters in
  // data print in octal, so a newline becomes \012, while the read's termination character 10
  // prints as <10>.
  return {
      {true, rpcCall(1, core, 1, 10, cat(words({0x11}), opaque("inst0"))),
       in + " Vorn CALL connect(0x00000011,inst0)"},
      {false, rpcAccepted(1, 0, connectResults),
       out + " Vorn RPLY connect:0,0x00000022,...,0x1234,4096"},
      {true, rpcCall(2, core, 1, 11, cat(words({0x22, 1000, 0x8}), opaque("*IDN?\n"))),
       in + " Vorn CALL write(0x00000022,1000,0x8,6,'')\n      *IDN?\\012"},
      {false, rpcAccepted(2, 0, words({0, 6})), out + " Vorn RPLY write:0,6"},
      {true, rpcCall(3, core, 1, 12, words({0x22, 256, 1000, 0x80, 10})),
       in + " Vorn CALL read(0x00000022,256,1000,0x80,<10>)"},
      {false, rpcAccepted(3, 0, cat(words({0, 4}), opaque("ACME,Q1\n"))),
       out + " Vorn RPLY read:0,0x4,8,''\n      ACME,Q1\\012"},
      {true, rpcCall(4, core, 1, 13, words({0x22, 0, 1000})),
       in + " Vorn CALL readstb(0x00000022)"},
      {false, rpcAccepted(4, 0, words({0, 0x50})), out + " Vorn RPLY readstb:0,0x50"},
      {true, rpcCall(5, core, 1, 18, words({0x22, 1, 5000})),
       in + " Vorn CALL lock(0x00000022,0x1,5000)"},
      {false, rpcAccepted(5, 0, words({0})), out + " Vorn RPLY lock"},
      {true, rpcCall(6, core, 1, 22, cat(words({0x22, 0, 100, 0x20001, 1, 4}), opaque("\x01\x02"))),
       in + " Vorn CALL docmd(0x00000022,0x0,100,0x00020001,T,4,2,0x0102)"},
      {false, rpcAccepted(6, 0, cat(words({0}), opaque("\x01\x02"))),
       out + " Vorn RPLY docmd:0,2,0102"},
      {true, rpcCall(7, VORN_ASYNC_PROGRAM, 1, 1, words({0x22})), in + " Vorn CALL ASYNC"},
      {true, rpcCall(8, 100000, 2, 3, words({0x22})), in + " Vorn CALL <0x000186a0>"},
      {false, rpcAccepted(8, 1, {}), out + " Vorn RPLY ACCEPTED PROG_UNAVAIL"},
      {true, rpcCall(9, core, 1, 5, words({0x22})), in + " Vorn CALL <proc=5>"},
      {false, rpcAccepted(9, 3, {}), out + " Vorn RPLY ACCEPTED PROC_UNAVAIL"},
      {true, rpcCall(10, core, 1, 20, words({0x22, 1})), in + " Vorn CALL set_callback()"},
      {false, rpcAccepted(10, 4, {}), out + " Vorn RPLY ACCEPTED GARBAGE_ARGS"},
      {true, rpcCall(11, core, 3, 23, words({0x22})), in + " Vorn CALL disconnect(0x00000022)"},
      {false, rpcAccepted(11, 2, {}), out + " Vorn RPLY ACCEPTED PROG_MISMATCH"},
      {true, rpcCall(12, core, 1, 23, words({0x22})), in + " Vorn CALL disconnect(0x00000022)"},
      {false, rpcDenied(12), out + " Vorn RPLY DENIED"},
      {true, rpcCall(13, core, 1, 23, words({0x22})), in + " Vorn CALL disconnect(0x00000022)"},
      {false, rpcAccepted(13, 0, words({0})), out + " Vorn RPLY disconnect"},
  };
}

class PacketPrintTest : public AccessTest {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on with a log that did
  // not start.
  void SetUp() override {
    AccessTest::SetUp();
    enetLogLanPortsHook = testPorts;
    ASSERT_EQ(enetLogStart(1), 0);
  }
  // Every frame record of the log as (seconds, bytes), read from the ring itself.
  std::vector<std::pair<double, Bytes>> loggedFrames() {
    std::vector<std::pair<double, Bytes>> frames;
    // OS_NO_WAIT turns a semaphore still held elsewhere into a test failure instead of a hang.
    EXPECT_EQ(osSemTake(enetBufSem, OS_NO_WAIT), OS_OK);
    enetLogWalkLocked(
        [&](const EnetRecord& r) {
          // Bytes 12 and 13 are the Ethernet type field; 0xffff there marks a text message kept in
          // the same ring. The length is tested first so that a shorter record is not read past
          // its end.
          bool message = r.length >= 14 && r.data[12] == 0xff && r.data[13] == 0xff;
          if (r.length > 0 && !message) {
            // The bytes are copied because the ring may be written again once the semaphore is
            // given back.
            frames.emplace_back(convertTime(&r.time), Bytes(r.data, r.data + r.length));
          }
          return true;
        },
        nullptr);
    osSemGive(enetBufSem);
    return frames;
  }
  // Logs each exchange of the session as the frame the host sent or the controller sent.
  std::vector<Exchange> logSession(Session& session) {
    // The session is the caller's, so sequence numbers carry on from frames it has already built,
    // such as a TCP handshake. The returned list lets the caller match texts by index.
    std::vector<Exchange> exchanges = sessionExchanges();
    for (const Exchange& e : exchanges) {
      if (e.fromHost) {
        receive(session.fromHost(e.data));
      } else {
        send(session.fromController(e.data));
      }
    }
    return exchanges;
  }
};

TEST_F(PacketPrintTest, RpcSessionIsDecodedPerProcedure) {
  Session session(ctlMac_);
  std::vector<Exchange> exchanges = logSession(session);
  std::vector<std::string> texts = recordTexts(printLog(100));
  // The counts must agree before the loop, which indexes both lists with the same i.
  ASSERT_EQ(texts.size(), exchanges.size());
  for (size_t i = 0; i < exchanges.size(); ++i) EXPECT_EQ(texts[i], exchanges[i].printed) << i;
}

TEST_F(PacketPrintTest, OtherTrafficKinds) {
  Session session(ctlMac_);
  // In both helpers the host's port is the first argument: it is the destination here and the
  // source in fromHostPort.
  auto toHostPort = [&](uint16_t dport, uint16_t sport) {
    return ethernet(kHostMac, ctlMac_, ENET_TYPE_IP,
                    ipv4(kCtlIp, kHostIp, 6, tcp(sport, dport, 1, 1, 0x18, Bytes(8, 0x11))));
  };
  auto fromHostPort = [&](uint16_t sport, uint16_t dport) {
    return ethernet(ctlMac_, kHostMac, ENET_TYPE_IP,
                    ipv4(kHostIp, kCtlIp, 6, tcp(sport, dport, 1, 1, 0x10, {})));
  };
  struct Case {
    Bytes frame;
    bool input;
    std::string printed;
  };
  // Braced initialisers are evaluated left to right, so the SYN is built first with sequence 0x3e8
  // and the data frame after it gets 0x3e9. Swapping these two cases changes their texts. Types
  // the printer does not know appear in decimal, 34525 being 0x86dd, and their dump includes the
  // 14-byte Ethernet header: 14 + 2 gives ETHER[16].
  const std::vector<Case> cases = {
      {session.fromHost({}, 0x02), true,
       " 010.000.000.002 ->  IP TCP Vorn ?\nTCP:\n"
       "   SrcPort=0x0400, DstPort=0x1234, SeqNumber=0x000003e8, AckNumber=0x00001388\n"
       "   flags=SYN|0, window=0x2000, checksum=0x0000, urgentPtr=0x0000\n"
       "   options=<none>\n   data="},
      {session.fromHost(Bytes{0xde, 0xad}), true,
       " 010.000.000.002 ->  IP TCP Vorn ?\nTCP:\n"
       "   SrcPort=0x0400, DstPort=0x1234, SeqNumber=0x000003e9, AckNumber=0x00001388\n"
       "   flags=ACK|PSH|0, window=0x2000, checksum=0x0000, urgentPtr=0x0000\n"
       "   options=<none>\n   data=<RPC[2]0xdead>"},
      {toHostPort(kSrqPort, 0x0600), false, " 010.000.000.002 <-  IP TCP Vorn CALLBACK SRQ"},
      {fromHostPort(kSrqPort, 0x0600), true, " 010.000.000.002 ->  IP TCP Vorn ACKNLDGE SRQ"},
      {toHostPort(kIntrPort, 0x0601), false,
       " 010.000.000.002 <-  IP TCP Vorn CALLBACK INTRPT (non-SRQ)"},
      {fromHostPort(kIntrPort, 0x0601), true,
       " 010.000.000.002 ->  IP TCP Vorn ACKNLDGE INTRPT (non-SRQ)"},
      {fromHostPort(0x0017, 0x0c00), true, " 010.000.000.002 ->  IP TCP <0x0017>"},
      {ethernet(ctlMac_, kHostMac, ENET_TYPE_IP, ipv4(kHostIp, kCtlIp, 1, Bytes{8, 0, 0xf7, 0xff})),
       true, " 010.000.000.002 ->  IP ICMP\n<ICMP[4]0x0800f7ff>"},
      {ethernet(ctlMac_, kHostMac, ENET_TYPE_IP, ipv4(kHostIp, kCtlIp, 99, Bytes{1})), true,
       " 010.000.000.002 ->  IP <99>\n<<99>[1]0x01>"},
      {ethernet(ctlMac_, kHostMac, 0x86dd, Bytes{0x60, 0}), true,
       " <type=34525>\n<ETHER[16]0x00802f10203000105a01020386dd6000>"},
  };
  for (const Case& c : cases) {
    if (c.input) {
      receive(c.frame);
    } else {
      send(c.frame);
    }
  }
  std::vector<std::string> texts = recordTexts(printLog(100));
  ASSERT_EQ(texts.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(texts[i], cases[i].printed) << i;
}

TEST_F(PacketPrintTest, ArpIsDecoded) {
  // Hardware type 1, protocol 0x0800, address lengths 6 and 4, opcode 2 for a reply. The sender's
  // hardware and IP addresses follow, then the target's, 28 bytes in all.
  Bytes arp = words({0x00010800, 0x06040002});
  putBytes(&arp, ctlMac_, 6);
  putBytes(&arp, kCtlIp, 4);
  putBytes(&arp, kHostMac, 6);
  putBytes(&arp, kHostIp, 4);
  send(ethernet(kHostMac, ctlMac_, ENET_TYPE_ARP, arp));
  // Hardware type 6 with 8-byte addresses does not fit the Ethernet/IP layout, so a plain dump is
  // expected. Filling up to 28 bytes adds 20 bytes of 0x77 after the 8 header bytes, hence the 40
  // sevens.
  Bytes odd = words({0x00060800, 0x08040001});
  odd.resize(28, 0x77);
  receive(ethernet(kBroadcast, kHostMac, ENET_TYPE_ARP, odd));
  std::vector<std::string> texts = recordTexts(printLog(100));
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0],
            " ARP\nARP:\n   HW=ETHER   Protocol=IP   HWAdrBytes=6   PRAdrBytes=4   opcode=REPLY\n"
            "   Sender HW/PR=0x00802f102030/0x0a000009\n"
            "   Target HW/PR=0x00105a010203/0x0a000002");
  EXPECT_EQ(texts[1], " ARP\n<ARP[28]0x0006080008040001" + std::string(40, '7') + ">");
}

TEST_F(PacketPrintTest, HexDumpsWrapAndStopAt4096Bytes) {
  // With the 14-byte Ethernet header the dump counts 5014 bytes, well over the 4096 it will show.
  Bytes body(5000, 0xab);
  receive(ethernet(ctlMac_, kHostMac, 0x88b5, body));
  std::vector<std::string> texts = recordTexts(printLog(100));
  ASSERT_EQ(texts.size(), 1u);
  const std::string& text = texts[0];
  ASSERT_EQ(text.rfind(" <type=34997>\n<ETHER[5014]0x", 0), 0u) << text.substr(0, 40);
  std::istringstream lines(text.substr(text.find('\n') + 1));
  std::string line;
  std::string digits;
  bool first = true;
  // Strips the dump's heading from the first line and the four-space indent from the others,
  // joining the rest so that the digits can be counted across line breaks.
  while (std::getline(lines, line)) {
    EXPECT_LE(line.size(), 123u);
    if (first) {
      line = line.substr(std::strlen("<ETHER[5014]0x"));
    } else {
      ASSERT_EQ(line.rfind("    ", 0), 0u);
      line = line.substr(4);
    }
    digits += line;
    first = false;
  }
  ASSERT_EQ(digits.substr(digits.size() - 4), "...>");
  // Two hex digits for each of the 4096 bytes shown, 8192 in all, once the closing "...>" is left
  // off.
  EXPECT_EQ(digits.size() - 4, 2u * 4096u);
  EXPECT_EQ(texts[0].substr(texts[0].size() - 4), "...>");
}

// Every prefix of the frames of a session, and frames whose lengths claim more than they hold:
// each is printed from a heap block of exactly its own size, so a read beyond it is caught.
TEST_F(PacketPrintTest, CutAndCraftedFramesNeverReadBeyondTheirRecord) {
  Session session(ctlMac_);
  std::vector<Bytes> frames;
  for (const Exchange& e : sessionExchanges()) {
    frames.push_back(e.fromHost ? session.fromHost(e.data) : session.fromController(e.data));
  }
  // The opaque length 0xfffffffc is picked for its arithmetic: adding the 4 bytes of the length
  // word wraps to 0 in 32 bits, so a bounds check made on such a sum would let it through.
  Bytes hugeOpaque = session.fromHost(
      rpcCall(1, VORN_CORE_PROGRAM, 1, 11, words({0x22, 1, 0, 0xfffffffc, 1, 2, 3, 4})));
  Bytes hugeIpLength = frames[0];
  // Offset 16 is 14 bytes of Ethernet header plus 2, the IP total length, which now claims 65535
  // bytes.
  hugeIpLength[16] = 0xff;
  hugeIpLength[17] = 0xff;
  Bytes hugeTcpOffset = frames[0];
  // Past the Ethernet and IP headers, byte 12 of the TCP header holds its length in the upper four
  // bits: 0xf claims 15 words, or 60 bytes.
  hugeTcpOffset[14 + 20 + 12] = 0xf0;
  // Only the fixed 8 bytes of an ARP packet, with none of the addresses its length fields
  // announce.
  Bytes badArp = ethernet(kBroadcast, kHostMac, ENET_TYPE_ARP, words({0x00010800, 0x06040001}));
  frames.insert(frames.end(), {hugeOpaque, hugeIpLength, hugeTcpOffset, badArp});

  std::vector<Bytes> cases;
  for (const Bytes& f : frames) {
    // n runs from 0 to the full size inclusive, so both the empty record and the uncut frame are
    // tried.
    for (size_t n = 0; n <= f.size(); ++n) cases.emplace_back(f.begin(), f.begin() + n);
  }
  double previous = -1.0;
  for (const Bytes& c : cases) {
    auto exact = std::make_unique<uint8_t[]>(c.size());
    // An empty vector may give a null data pointer, which memcpy must not be handed even for zero
    // bytes.
    if (!c.empty()) std::memcpy(exact.get(), c.data(), c.size());
    EnetRecord record{};
    record.length = static_cast<uint32_t>(c.size());
    record.data = exact.get();
    // Output is cleared for each case so that the check below sees this record's text alone; even
    // an empty record has to end in a newline.
    clearOutput();
    enetLogPrintPacket(record, &previous);
    EXPECT_EQ(output().back(), '\n');
  }
  // A claimed opaque length beyond the frame is shown as cut, not read.
  receive(hugeOpaque);
  std::vector<std::string> texts = recordTexts(printLog(1));
  ASSERT_EQ(texts.size(), 1u);
  // The marker replaces the whole call, procedure name included, which leaves two spaces after
  // CALL.
  EXPECT_EQ(texts[0], " 010.000.000.002 ->  IP TCP Vorn CALL  <truncated>");
}

// The same session written as a pcap file from the log's own records: tshark must decode the
// same message types, programs, procedures and accept states, and pair each reply (by its xid)
// with the call whose procedure the printer gave it.
TEST_F(PacketPrintTest, AgreesWithTshark) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark not installed";
  Session session(ctlMac_);
  // SYN, SYN-ACK and ACK come first so that tshark sees the connection from its start. They add
  // three records without RPC content to the log.
  receive(session.fromHost({}, 0x02));
  send(session.fromController({}, 0x12));
  receive(session.fromHost({}, 0x10));
  std::vector<Exchange> exchanges = logSession(session);
  std::vector<std::string> printed = recordTexts(printLog(100));
  std::vector<std::pair<double, Bytes>> frames = loggedFrames();
  // Equal counts are what allow a tshark frame number to serve as an index into the printed texts.
  ASSERT_EQ(frames.size(), printed.size());

  std::string pcap = state() / "session.pcap";
  {
    // The enclosing block closes the file, and so flushes it, before tshark reads it.
    std::ofstream file(pcap, std::ios::binary);
    // Values are written in the machine's own byte order. A pcap reader learns that order from the
    // magic number, which is written the same way.
    auto le32 = [&](uint32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
    auto le16 = [&](uint16_t v) { file.write(reinterpret_cast<const char*>(&v), 2); };
    le32(0xa1b2c3d4);
    le16(2);
    le16(4);
    le32(0);
    le32(0);
    le32(65535);
    le32(1);  // Ethernet
    for (const auto& [seconds, bytes] : frames) {
      le32(static_cast<uint32_t>(seconds));
      // The fraction of a second in microseconds: 12.25 is stored as 12 and 250000.
      le32(static_cast<uint32_t>((seconds - static_cast<uint32_t>(seconds)) * 1e6));
      // Captured length and original length are the same, since the frames are written whole.
      le32(static_cast<uint32_t>(bytes.size()));
      le32(static_cast<uint32_t>(bytes.size()));
      file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    }
  }
  std::string fields = state() / "fields.txt";
  // tshark finds ONC RPC over TCP by its record marks; programs it does not know are dissected
  // only on request.
  std::string command = "tshark -r " + pcap +
                        " -o rpc.dissect_unknown_programs:TRUE -T fields -E separator=/t -E "
                        "occurrence=f -e frame.number -e rpc.xid -e rpc.msgtyp "
                        "-e rpc.program -e rpc.programversion -e rpc.procedure -e rpc.replystat "
                        "-e rpc.state_accept > " +
                        fields + " 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);

  const std::map<std::string, int> procedures = {
      {"connect", 10}, {"write", 11}, {"read", 12},         {"readstb", 13},
      {"lock", 18},    {"docmd", 22}, {"set_callback", 20}, {"disconnect", 23}};
  std::ifstream in(fields);
  std::string line;
  std::map<uint32_t, std::string> callProcedure;  // xid -> procedure tshark gave the call
  size_t rpcFrames = 0;
  while (std::getline(in, line)) {
    // Cells follow the order of the -e options: frame number, xid, message type (0 call, 1 reply),
    // program, version, procedure, reply state, accept state. Cells that do not apply to a frame
    // are empty.
    const std::vector<std::string> f = tsharkCells(line, 8);
    // tshark numbers frames from 1.
    size_t index = std::stoul(f[0]) - 1;
    ASSERT_LT(index, printed.size());
    const std::string& ours = printed[index];
    SCOPED_TRACE(line + " | " + ours);
    // Frames tshark finds no RPC message in, such as the handshake, must not be printed as a call
    // or a reply either.
    if (f[2].empty()) {
      EXPECT_EQ(ours.find(" Vorn CALL"), std::string::npos);
      EXPECT_EQ(ours.find(" Vorn RPLY"), std::string::npos);
      continue;
    }
    ++rpcFrames;
    // Base 0 accepts the xid in hexadecimal with 0x as well as in decimal.
    uint32_t xid = static_cast<uint32_t>(std::stoul(f[1], nullptr, 0));
    if (f[2] == "0") {
      ASSERT_NE(ours.find(" Vorn CALL"), std::string::npos);
      uint32_t program = static_cast<uint32_t>(std::stoul(f[3]));
      callProcedure[xid] = f[5];
      if (program == VORN_ASYNC_PROGRAM) {
        EXPECT_NE(ours.find(" Vorn CALL ASYNC"), std::string::npos);
      } else if (program != VORN_CORE_PROGRAM) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "<0x%08x>", program);
        EXPECT_NE(ours.find(hex), std::string::npos);
      } else {
        // 11 is the length of " Vorn CALL ", so "write(0x00000022,..." is cut down to "write". A
        // text without a parenthesis, like "<proc=5>", stays whole and is checked against the
        // number below.
        std::string name = ours.substr(ours.find(" Vorn CALL ") + 11);
        name = name.substr(0, name.find('('));
        auto known = procedures.find(name);
        if (known != procedures.end()) {
          EXPECT_EQ(std::to_string(known->second), f[5]);
        } else {
          EXPECT_EQ(name, "<proc=" + f[5] + ">");
        }
      }
    } else {
      ASSERT_EQ(f[2], "1");
      ASSERT_NE(ours.find(" Vorn RPLY"), std::string::npos);
      // A denied reply has no accept state, so it must be dealt with before f[7] is converted to a
      // number.
      if (f[6] == "1") {
        EXPECT_NE(ours.find(" DENIED"), std::string::npos);
        continue;
      }
      // Indexed by the accept state; entry 0 is empty because success prints no state name and is
      // handled further down.
      static const char* states[] = {
          "", "PROG_UNAVAIL", "PROG_MISMATCH", "PROC_UNAVAIL", "GARBAGE_ARGS", "SYSTEM_ERR"};
      int accept = std::stoi(f[7]);
      if (accept != 0) {
        EXPECT_NE(ours.find(std::string(" ACCEPTED ") + states[accept]), std::string::npos);
        continue;
      }
      // The results printed belong to the procedure of the call with the same xid.
      ASSERT_TRUE(callProcedure.count(xid));
      std::string name = ours.substr(ours.find(" Vorn RPLY ") + 11);
      // A reply printed without results, such as "lock", has no colon and is kept whole.
      name = name.substr(0, name.find(':'));
      ASSERT_TRUE(procedures.count(name)) << name;
      EXPECT_EQ(std::to_string(procedures.at(name)), callProcedure[xid]);
    }
  }
  // Every logged exchange must have been recognised as RPC; otherwise a tshark that decoded
  // nothing would pass the loop without a single comparison.
  EXPECT_EQ(rpcFrames, exchanges.size());
}

}  // namespace
