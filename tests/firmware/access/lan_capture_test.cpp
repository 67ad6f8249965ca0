// A real LAN session captured into the packet log of a running controller: the frames the log
// recorded, written as a pcap file, are decoded by tshark and by this test's own reading of the
// RPC headers, and the printer's lines must agree with both, frame by frame.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "lan_wire.h"
#include "printed_log.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[1]) << 8 | p[0];
}

// Waits until text appears in the controller's output after position from; its position or npos
// (after `seconds` of real time, a safety net for output that never comes).
size_t waitFor(lanwire::Controller& c, const std::string& text, size_t from, int seconds = 180) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const std::string out = c.output();
    size_t at = out.size() >= from ? out.find(text, from) : std::string::npos;
    if (at != std::string::npos || std::chrono::steady_clock::now() > limit) return at;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Runs a shell line and returns its output up to the shell's "value = " line. A name the shell
// does not know goes first: its complaint marks where the line's own output begins, since the
// start-up script may still be printing when the line is sent.
std::string shell(lanwire::Controller& c, const std::string& line) {
  static int marks = 0;
  const std::string mark = "captureTestMark" + std::to_string(++marks);
  EXPECT_TRUE(c.command(mark));
  EXPECT_TRUE(c.command(line));
  size_t from = waitFor(c, "undefined symbol: " + mark + "\n", 0);
  EXPECT_NE(from, std::string::npos) << c.output();
  if (from == std::string::npos) return "";
  from += std::strlen("undefined symbol: \n") + mark.size();
  size_t value = waitFor(c, "value = ", from);
  EXPECT_NE(value, std::string::npos) << line;
  size_t end = waitFor(c, "\n", value);
  return c.output().substr(from, end == std::string::npos ? std::string::npos : end + 1 - from);
}

// Starts the packet log, which starts the frame capture of the server's port. The reason when
// this host cannot capture frames (the console says so once), else "".
std::string startLogAndCapture(lanwire::Controller& controller) {
  EXPECT_NE(shell(controller, "enetLogStart 1").find("Ethernet packet logging hooks installed."),
            std::string::npos)
      << controller.output();
  const std::string out = controller.output();
  const size_t at = out.find("osNetCapture: no frame capture");
  return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

// The frames of a pcap file (Ethernet, little-endian headers as the log writes them).
std::vector<Bytes> pcapFrames(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Bytes> frames;
  if (file.size() < 24 || le32(file.data()) != 0xa1b2c3d4 || le32(&file[20]) != 1) return frames;
  size_t at = 24;
  while (file.size() - at >= 16) {
    const uint32_t saved = le32(&file[at + 8]);
    at += 16;
    if (file.size() - at < saved) break;
    frames.emplace_back(file.begin() + static_cast<long>(at),
                        file.begin() + static_cast<long>(at + saved));
    at += saved;
  }
  return frames;
}

// The RPC header of a frame, read by this test from the bytes the log recorded.
struct RpcHeader {
  bool present = false;
  uint32_t xid = 0, type = 0, program = 0, version = 0, procedure = 0;
  uint32_t replyState = 0, acceptState = 0;
};

RpcHeader rpcHeader(const Bytes& f, uint16_t serverPort) {
  RpcHeader h;
  if (f.size() < 14 + 20 || f[12] != 0x08 || f[13] != 0x00 || f[14 + 9] != 6) return h;
  const size_t ip = 14;
  const size_t ipLength = static_cast<size_t>(f[ip + 2]) << 8 | f[ip + 3];
  const size_t tcp = ip + static_cast<size_t>(f[ip] & 0x0f) * 4;
  if (f.size() < tcp + 20 || f.size() < ip + ipLength) return h;
  const uint16_t sport = static_cast<uint16_t>(f[tcp] << 8 | f[tcp + 1]);
  const uint16_t dport = static_cast<uint16_t>(f[tcp + 2] << 8 | f[tcp + 3]);
  if (sport != serverPort && dport != serverPort) return h;
  const size_t data = tcp + static_cast<size_t>(f[tcp + 12] >> 4) * 4;
  const size_t end = ip + ipLength;
  if (end < data + 4 + 12) return h;  // record mark, xid, type and one more word at least
  const uint8_t* m = &f[data + 4];
  const size_t size = end - data - 4;
  h.xid = be32(m);
  h.type = be32(m + 4);
  if (h.type == 0 && size >= 24) {
    h.program = be32(m + 12);
    h.version = be32(m + 16);
    h.procedure = be32(m + 20);
    h.present = true;
  } else if (h.type == 1) {
    h.replyState = be32(m + 8);
    h.present = true;
    if (h.replyState == 0 && size >= 20) {
      const size_t verifier = (be32(m + 16) + 3u) & ~3u;
      if (size >= 24 + verifier) h.acceptState = be32(m + 20 + verifier);
    }
  }
  return h;
}

bool isFrameText(const std::string& t) {
  return t.rfind(" MSG: ", 0) != 0 && t != " ..." && t.rfind(" <", 0) != 0;
}

// Text data as the printer shows it: printable characters as they are, others as \ooo.
std::string printedData(const std::string& data) {
  std::string out;
  for (unsigned char ch : data) {
    char buf[8];
    if (ch >= 0x20 && ch < 0x7f) {
      out.push_back(static_cast<char>(ch));
    } else {
      std::snprintf(buf, sizeof buf, "\\%03o", ch);
      out += buf;
    }
  }
  return out;
}

// The procedure named at the head of a printed call or reply ("write(..." or "write:...").
std::string printedName(const std::string& text, const std::string& kind) {
  size_t at = text.find(" Vorn " + kind + " ");
  if (at == std::string::npos) return "";
  std::string rest = text.substr(at + 6 + kind.size() + 1);
  return rest.substr(0, rest.find_first_of("(:\n"));
}

const std::map<std::string, uint32_t> kProcedures = {
    {"connect", 10}, {"write", 11},   {"read", 12},         {"readstb", 13},
    {"trigger", 14}, {"clear", 15},   {"remote", 16},       {"local", 17},
    {"lock", 18},    {"unlock", 19},  {"set_callback", 20}, {"set_intr_cond", 21},
    {"docmd", 22},   {"disconnect", 23}};

TEST(LanCaptureTest, RpcSessionInTheLogAgreesWithTshark) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark not installed";
  lanwire::Controller controller(false);
  ASSERT_GT(controller.port(), 0) << controller.output();
  const uint16_t port = static_cast<uint16_t>(controller.port());
  const std::string noCapture = startLogAndCapture(controller);
  if (!noCapture.empty()) GTEST_SKIP() << "frames cannot be captured here: " << noCapture;

  std::string idn;
  int sid = -1;
  {
    lanwire::Client client(port);
    ASSERT_TRUE(client.ok());
    Lan_ConnectResp link = client.connect("inst0");
    ASSERT_EQ(link.error, 0);
    sid = link.sid;
    ASSERT_EQ(client.write(sid, "*IDN?\n").error, 0);
    lanwire::ReadResult answer = client.read(sid);
    ASSERT_EQ(answer.error, 0);
    idn = answer.data;
    ASSERT_FALSE(idn.empty());
    ASSERT_EQ(client.disconnect(sid), 0);
  }

  // The capture thread hands frames in as they come, and a frame that arrives while a shell
  // command holds the ring is dropped as at interrupt level: let the session's last frames reach
  // the log before the first look, then wait until the closing frames are in.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string pcapPath = "/flash/session.pcap";
  const std::string pcapCommand = "enetLogPcap \"" + pcapPath + "\"";
  int frames = -1;
  for (int stable = 0, i = 0; stable < 3 && i < 100; ++i) {
    std::string out = shell(controller, pcapCommand);
    size_t at = out.find("Ethernet packet log: ");
    int now = at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 21);
    stable = now == frames && now > 0 ? stable + 1 : 0;
    frames = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_GT(frames, 0) << "no frame of the session reached the log";
  ASSERT_NE(shell(controller, "enetLogEnd").find("Ethernet packet logging hooks removed."),
            std::string::npos);
  const std::string printed = shell(controller, "enetLogPrint 0, 10000");
  ASSERT_NE(shell(controller, pcapCommand).find("frames written"), std::string::npos);

  std::vector<std::string> texts;
  for (const std::string& t : recordTexts(printed)) {
    if (isFrameText(t)) texts.push_back(t);
  }
  const std::vector<Bytes> logged = pcapFrames(controller.folder() + "/board/flash/session.pcap");
  ASSERT_EQ(logged.size(), texts.size()) << printed;

  const std::string pcap = controller.folder() + "/board/flash/session.pcap";
  const std::string fields = controller.folder() + "/fields.txt";
  const std::string command =
      "tshark -r " + pcap + " -d tcp.port==" + std::to_string(port) +
      ",rpc -o rpc.dissect_unknown_programs:TRUE -T fields -E separator=/t -E occurrence=f"
      " -e frame.number -e rpc.xid -e rpc.msgtyp -e rpc.program -e rpc.programversion"
      " -e rpc.procedure -e rpc.replystat -e rpc.state_accept > " +
      fields + " 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<std::vector<std::string>> rows;
  {
    std::ifstream in(fields);
    std::string line;
    while (std::getline(in, line)) {
      rows.push_back(tsharkCells(line, 8));
    }
  }
  ASSERT_EQ(rows.size(), logged.size());

  // The server may send one record in more than one segment. The printer shows each frame as it
  // came ("<truncated>" where a frame holds only the head of a record), while tshark reassembles
  // and names the message on its last frame; so frames that hold no message head must decode
  // as no RPC on both sides, and the messages are compared in order.
  struct Message {
    RpcHeader header;
    std::string text;
  };
  std::vector<Message> ours;
  std::vector<std::vector<std::string>> theirs;
  for (size_t i = 0; i < logged.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i + 1) + ": " + texts[i]);
    ASSERT_EQ(rows[i][0], std::to_string(i + 1));
    const RpcHeader h = rpcHeader(logged[i], port);
    if (h.present) {
      ours.push_back({h, texts[i]});
    } else {
      EXPECT_EQ(texts[i].find(" Vorn CALL"), std::string::npos);
      EXPECT_EQ(texts[i].find(" Vorn RPLY"), std::string::npos);
    }
    if (!rows[i][1].empty()) theirs.push_back(rows[i]);
  }
  ASSERT_EQ(ours.size(), theirs.size()) << "messages in the log's frames and in tshark's";

  std::map<uint32_t, uint32_t> callOf;  // xid -> procedure of the call
  std::vector<uint32_t> calls;
  std::vector<uint32_t> replies;
  for (size_t k = 0; k < ours.size(); ++k) {
    const RpcHeader& h = ours[k].header;
    const std::string& printedText = ours[k].text;
    const std::vector<std::string>& f = theirs[k];
    SCOPED_TRACE("message " + std::to_string(k + 1) + ": " + printedText);
    const bool whole = printedText.find("<truncated>") == std::string::npos;
    // The fields the printed line does not carry, from the log's own bytes, against tshark.
    EXPECT_EQ(std::stoul(f[1], nullptr, 0), h.xid);
    EXPECT_EQ(f[2], std::to_string(h.type));
    if (h.type == 0) {
      EXPECT_EQ(f[3], std::to_string(h.program));
      EXPECT_EQ(f[4], std::to_string(h.version));
      EXPECT_EQ(f[5], std::to_string(h.procedure));
      EXPECT_EQ(h.program, static_cast<uint32_t>(LAN_CORE));
      EXPECT_EQ(h.version, static_cast<uint32_t>(LAN_VERSION));
      // The printed line: a call of the procedure tshark names.
      EXPECT_NE(printedText.find(" Vorn CALL"), std::string::npos);
      if (whole) {
        const std::string name = printedName(printedText, "CALL");
        ASSERT_TRUE(kProcedures.count(name)) << "printed call: " << printedText;
        EXPECT_EQ(std::to_string(kProcedures.at(name)), f[5]);
      }
      EXPECT_EQ(callOf.count(h.xid), 0u) << "xid used twice";
      callOf[h.xid] = h.procedure;
      calls.push_back(h.procedure);
    } else {
      ASSERT_EQ(h.type, 1u);
      EXPECT_EQ(f[6], std::to_string(h.replyState));
      ASSERT_EQ(h.replyState, 0u);
      EXPECT_EQ(f[7], std::to_string(h.acceptState));
      ASSERT_EQ(h.acceptState, 0u);
      ASSERT_TRUE(callOf.count(h.xid)) << "a reply to no call";
      // tshark pairs the reply with its call by xid; the printer's results are that procedure's.
      if (!f[5].empty()) {
        EXPECT_EQ(f[5], std::to_string(callOf[h.xid]));
      }
      EXPECT_NE(printedText.find(" Vorn RPLY"), std::string::npos);
      if (whole) {
        const std::string name = printedName(printedText, "RPLY");
        ASSERT_TRUE(kProcedures.count(name)) << "printed reply: " << printedText;
        EXPECT_EQ(kProcedures.at(name), callOf[h.xid]);
      }
      replies.push_back(callOf[h.xid]);
    }
  }
  // The whole session, once each: create link, write, read, destroy link.
  const std::vector<uint32_t> session = {10, 11, 12, 23};
  EXPECT_EQ(calls, session);
  EXPECT_EQ(replies, session);

  // The printed arguments and results are the session's own (when the server sent each record
  // in one segment, so that every record was printed whole).
  bool allWhole = true;
  for (const Message& m : ours) allWhole = allWhole && m.text.find("<truncated>") == std::string::npos;
  if (!allWhole) return;
  char link[16];
  std::snprintf(link, sizeof link, "0x%08x", static_cast<unsigned>(sid));
  std::string all;
  for (const std::string& t : texts) all += t + "\n";
  EXPECT_NE(all.find(" Vorn RPLY connect:0," + std::string(link) + ","), std::string::npos);
  EXPECT_NE(all.find(" Vorn CALL write(" + std::string(link) + ","), std::string::npos);
  EXPECT_NE(all.find("'')\n      *IDN?\\012"), std::string::npos);
  EXPECT_NE(all.find("''\n      " + printedData(idn)), std::string::npos);
  EXPECT_NE(all.find(" Vorn CALL disconnect(" + std::string(link) + ")"), std::string::npos);
}

// The ports of a frame's TCP header, or {0, 0} when it carries none.
std::pair<uint16_t, uint16_t> tcpPorts(const Bytes& f) {
  if (f.size() < 14 + 20 || f[12] != 0x08 || f[13] != 0x00 || f[14 + 9] != 6) return {0, 0};
  const size_t tcp = 14 + static_cast<size_t>(f[14] & 0x0f) * 4;
  if (f.size() < tcp + 4) return {0, 0};
  return {static_cast<uint16_t>(f[tcp] << 8 | f[tcp + 1]),
          static_cast<uint16_t>(f[tcp + 2] << 8 | f[tcp + 3])};
}

TEST(LanCaptureTest, ServiceRequestCallbackIsCapturedAndPrinted) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark not installed";
  lanwire::Controller controller(false);
  ASSERT_GT(controller.port(), 0) << controller.output();
  const std::string noCapture = startLogAndCapture(controller);
  if (!noCapture.empty()) GTEST_SKIP() << "frames cannot be captured here: " << noCapture;

  lanwire::CallbackListener listener;
  ASSERT_NE(listener.port(), 0);
  const std::string handle = "capture-srq-handle";
  {
    lanwire::Client client(static_cast<uint16_t>(controller.port()));
    ASSERT_TRUE(client.ok());
    const Lan_ConnectResp link = client.connect("inst0,5");
    ASSERT_EQ(link.error, 0);
    ASSERT_EQ(client.setCallback(link.sid, 0x7F000001, listener.port(), handle), 0);
    // A command error with the standard event summary enabled raises a service request.
    ASSERT_EQ(client.write(link.sid, "*CLS;*SRE 32;*ESE 60\nNOSUCH:THING\n").error, 0);
    lanwire::CallbackListener::Call call;
    ASSERT_TRUE(listener.take(&call, 20000));
    EXPECT_EQ(call.handle, handle);
    ASSERT_EQ(client.disconnect(link.sid), 0);
  }

  // Let the last frames reach the log, then wait until their count stays.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string pcapCommand = "enetLogPcap \"/flash/callback.pcap\"";
  int frames = -1;
  for (int stable = 0, i = 0; stable < 3 && i < 100; ++i) {
    std::string out = shell(controller, pcapCommand);
    size_t at = out.find("Ethernet packet log: ");
    int now = at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 21);
    stable = now == frames && now > 0 ? stable + 1 : 0;
    frames = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(shell(controller, "enetLogEnd").find("Ethernet packet logging hooks removed."),
            std::string::npos);
  const std::string printed = shell(controller, "enetLogPrint 0, 10000");
  ASSERT_NE(shell(controller, pcapCommand).find("frames written"), std::string::npos);
  const std::string pcap = controller.folder() + "/board/flash/callback.pcap";
  const std::vector<Bytes> logged = pcapFrames(pcap);
  std::vector<std::string> texts;
  std::string messages;
  for (const std::string& t : recordTexts(printed)) {
    if (isFrameText(t)) texts.push_back(t);
    if (t.rfind(" MSG: ", 0) == 0) messages += t + "\n";
  }
  ASSERT_EQ(logged.size(), texts.size()) << printed;

  // tshark, told that the callback port speaks RPC, names the service-request call.
  const std::string fields = controller.folder() + "/callback.txt";
  const std::string command =
      "tshark -r " + pcap + " -d tcp.port==" + std::to_string(listener.port()) +
      ",rpc -o rpc.dissect_unknown_programs:TRUE -T fields -E separator=/t -E occurrence=f"
      " -e frame.number -e rpc.msgtyp -e rpc.program -e rpc.programversion -e rpc.procedure > " +
      fields + " 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<std::vector<std::string>> rows;
  {
    std::ifstream in(fields);
    std::string line;
    while (std::getline(in, line)) rows.push_back(tsharkCells(line, 5));
  }
  ASSERT_EQ(rows.size(), logged.size());

  // Every frame to or from the callback port is printed as callback traffic, in its direction;
  // the one tshark decodes as the call of procedure 30 is printed as the service request.
  size_t toHost = 0, fromHost = 0, srqCalls = 0;
  for (size_t i = 0; i < logged.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i + 1) + ": " + texts[i]);
    const auto [source, destination] = tcpPorts(logged[i]);
    const bool call = rows[i][1] == "0" && rows[i][2] == std::to_string(LAN_CALLBACK) &&
                      rows[i][3] == std::to_string(LAN_VERSION) &&
                      rows[i][4] == std::to_string(LAN_PROC_CB_SRQ);
    if (destination == listener.port()) {
      ++toHost;
      EXPECT_NE(texts[i].find(" 127.000.000.001 <-  IP TCP Vorn CALLBACK SRQ"), std::string::npos);
      if (call) {
        ++srqCalls;
        const std::string bytes(logged[i].begin(), logged[i].end());
        EXPECT_NE(bytes.find(handle), std::string::npos) << "the call carries the handle";
      }
    } else if (source == listener.port()) {
      ++fromHost;
      EXPECT_NE(texts[i].find(" 127.000.000.001 ->  IP TCP Vorn ACKNLDGE SRQ"), std::string::npos);
      EXPECT_FALSE(call);
    } else {
      EXPECT_EQ(texts[i].find(" Vorn CALLBACK"), std::string::npos);
      EXPECT_FALSE(call);
    }
  }
  EXPECT_GT(toHost, 0u);
  EXPECT_GT(fromHost, 0u) << "the host's acknowledgements";
  EXPECT_EQ(srqCalls, 1u) << "one service request, seen by tshark in a frame printed as the callback";
  // The stream's status-byte lines of the same request, from the session's parser task.
  EXPECT_NE(messages.find(" MSG: {SP05} mq_spoll_set: issue_srq: send_srq . . .\n"),
            std::string::npos)
      << messages;
}

}  // namespace
