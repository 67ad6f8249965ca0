// The packet log printer: the walk over the ring with its consistency checks, and the decoders of
// Ethernet, ARP, IP, TCP and the LAN session server's ONC RPC records.
#include "firmware/access/packet_print.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "firmware/access/exception_log.h"
#include "platform/kernel/io.h"

// Prints the Ethernet packet log to standard output as text. enetLogPrint locks the ring, checks
// it, walks it and hands the wanted records to enetLogPrintPacket, which decodes ARP, IP and
// message frames and dumps others in hex. TCP goes on to tcpSegment, and the LAN server's traffic
// to rpcMessage and the call and reply decoders. These read through Cursor, which answers short
// data with zeros and a failed flag. A reply is decoded by the procedure number saved from the
// last core-program call, so records must be printed in log order.
EnetLanPortsFn enetLogLanPortsHook = nullptr;

namespace {

constexpr int DUMP_WRAP_COLUMN = 123;
constexpr size_t DUMP_MAX = 4096;
constexpr int TEXT_WRAP_COLUMN = 123;

// The procedure of the last core-program call printed: its reply carries no procedure number.
uint32_t lastCoreProcedure = 0;

void appendf(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// One call adds at most 511 characters and cuts the rest. Long data is therefore added in small
// pieces or by append, as hexBytes and textData do.
void appendf(std::string* out, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  out->append(text);
}

// Column of the end of out (characters since its last newline).
int columnOf(const std::string& out) {
  // For "ab\ncd" the size is 5 and the newline is at 2, which gives column 2.
  size_t nl = out.rfind('\n');
  return static_cast<int>(nl == std::string::npos ? out.size() : out.size() - nl - 1);
}

// A bounded view of bytes: every read checks the length first and fails from then on.
struct Cursor {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  bool ok = true;

  bool have(size_t count) {
    // at never passes n, so the subtraction cannot wrap. Comparing with the remainder also avoids
    // the overflow that at + count could have with a huge length from the packet.
    if (ok && count <= n - at) return true;
    ok = false;
    return false;
  }
  // A failed read gives 0 and leaves ok false for good, so callers can read a whole group of
  // fields and test ok once at the end.
  uint32_t u32() {
    if (!have(4)) return 0;
    uint32_t v =
        uint32_t{p[at]} << 24 | uint32_t{p[at + 1]} << 16 | uint32_t{p[at + 2]} << 8 | p[at + 3];
    at += 4;
    return v;
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  // An XDR opaque or string: length word, bytes, padding. Returns the bytes (null on failure).
  const uint8_t* opaque(uint32_t* length) {
    *length = u32();
    // XDR pads to a multiple of four: a length of 5 takes 8 bytes. The padding must be present
    // too, and it is skipped so that the next field starts at the right place.
    size_t padded = (static_cast<size_t>(*length) + 3) & ~size_t{3};
    if (!ok || !have(padded)) {
      *length = 0;
      return nullptr;
    }
    const uint8_t* bytes = p + at;
    at += padded;
    return bytes;
  }
};

void hexDump(std::string* out, const char* label, const uint8_t* bytes, size_t count) {
  // The label carries the full byte count, even when the dump below stops at DUMP_MAX and ends in
  // dots.
  appendf(out, "<%s[%ld]0x", label, static_cast<long>(count));
  size_t shown = count < DUMP_MAX ? count : DUMP_MAX;
  // The first line starts wherever the label ended, so its column has to be measured; later lines
  // start at the indent of 4.
  int column = columnOf(*out);
  for (size_t i = 0; i < shown; ++i) {
    // Testing before the byte is written keeps its two digits on one line and the line within the
    // limit.
    if (column + 2 > DUMP_WRAP_COLUMN) {
      out->append("\n    ");
      column = 4;
    }
    appendf(out, "%02x", bytes[i]);
    column += 2;
  }
  if (shown < count) out->append("...");
  out->append(">");
}

// Text data on a new line indented by six spaces.
void textData(std::string* out, const uint8_t* bytes, size_t count) {
  out->append("\n      ");
  int column = 6;
  for (size_t i = 0; i < count; ++i) {
    char glyph[8];
    if (std::isprint(bytes[i])) {
      glyph[0] = static_cast<char>(bytes[i]);
      glyph[1] = '\0';
    } else {
      // Other bytes become a four-column octal escape, a newline for example \012, so the data
      // cannot break the layout. The width is measured before wrapping, so an escape is never
      // split across lines.
      std::snprintf(glyph, sizeof glyph, "\\%03o", bytes[i]);
    }
    int width = static_cast<int>(std::strlen(glyph));
    if (column + width > TEXT_WRAP_COLUMN) {
      out->append("\n      ");
      column = 6;
    }
    out->append(glyph);
    column += width;
  }
}

void hexBytes(std::string* out, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) appendf(out, "%02x", bytes[i]);
}

const char* truncatedMark(const Cursor& c) { return c.ok ? "" : " <truncated>"; }

// The arguments of a core-program call.
void coreCall(std::string* out, uint32_t proc, Cursor& c) {
  out->append(" ");
  uint32_t length = 0;
  switch (proc) {
    case 10: {
      uint32_t client = c.u32();
      const uint8_t* device = c.opaque(&length);
      if (!c.ok) break;
      // The bytes in the packet carry no terminator of their own, so the string is built from
      // pointer and length.
      std::string name(reinterpret_cast<const char*>(device), length);
      name = name.c_str();  // the device name ends at its first NUL
      appendf(out, "connect(0x%08lx,%s)", static_cast<unsigned long>(client), name.c_str());
      break;
    }
    case 11: {
      // These are separate declarators, which are evaluated from left to right, so the reads
      // follow the order of the fields in the message. Written as function arguments, their order
      // would not be fixed.
      uint32_t sid = c.u32(), timeout = c.u32(), flags = c.u32();
      const uint8_t* data = c.opaque(&length);
      if (!c.ok) break;
      // The quotes stay empty because textData puts the bytes on lines of their own below.
      appendf(out, "write(0x%08lx,%lu,0x%x,%u,'')", static_cast<unsigned long>(sid),
              static_cast<unsigned long>(timeout), flags, length);
      textData(out, data, length);
      break;
    }
    case 12: {
      uint32_t sid = c.u32(), size = c.u32(), timeout = c.u32(), flags = c.u32();
      int32_t term = c.i32();
      if (!c.ok) break;
      appendf(out, "read(0x%08lx,%lu,%lu,0x%x,<%d>)", static_cast<unsigned long>(sid),
              static_cast<unsigned long>(size), static_cast<unsigned long>(timeout), flags, term);
      break;
    }
    case 13:
    case 14:
    case 15:
    case 19:
    case 23: {
      // Indexed by proc - 13, so the empty entries only hold places for procedures with their own
      // case: 19 gives index 6, "unlock", and 23 gives index 10, "disconnect".
      static const char* names[] = {"readstb", "trigger", "clear", "", "",          "",
                                    "unlock",  "",        "",      "", "disconnect"};
      uint32_t sid = c.u32();
      if (!c.ok) break;
      appendf(out, "%s(0x%08lx)", names[proc - 13], static_cast<unsigned long>(sid));
      break;
    }
    case 16: out->append("remote()"); break;
    case 17: out->append("local()"); break;
    case 18: {
      uint32_t sid = c.u32(), flags = c.u32(), timeout = c.u32();
      if (!c.ok) break;
      appendf(out, "lock(0x%08lx,0x%x,%lu)", static_cast<unsigned long>(sid), flags,
              static_cast<unsigned long>(timeout));
      break;
    }
    case 20: out->append("set_callback()"); break;
    case 21: out->append("set_intr_cond()"); break;
    case 22: {
      uint32_t sid = c.u32(), flags = c.u32(), timeout = c.u32(), cmd = c.u32();
      int32_t network = c.i32(), size = c.i32();
      const uint8_t* data = c.opaque(&length);
      if (!c.ok) break;
      appendf(out, "docmd(0x%08lx,0x%x,%lu,0x%08lx,%c,%d,%d,", static_cast<unsigned long>(sid),
              flags, static_cast<unsigned long>(timeout), static_cast<unsigned long>(cmd),
              network ? 'T' : 'F', size, static_cast<int>(length));
      out->append("0x");
      // Added byte by byte, since one appendf call would cut longer data.
      hexBytes(out, data, length);
      out->append(")");
      break;
    }
    default: appendf(out, "<proc=%lu>", static_cast<unsigned long>(proc)); break;
  }
  out->append(truncatedMark(c));
}

// The results of an accepted reply to the remembered core-program procedure.
void coreReply(std::string* out, uint32_t proc, Cursor& c) {
  out->append(" ");
  uint32_t length = 0;
  switch (proc) {
    case 10: {
      int32_t error = c.i32();
      uint32_t sid = c.u32();
      // These five words are not shown, but they must be consumed to reach the port behind them.
      for (int i = 0; i < 5; ++i) c.u32();
      uint32_t port = c.u32(), maxRecv = c.u32();
      if (!c.ok) break;
      appendf(out, "connect:%d,0x%08lx,...,0x%04x,%lu", error, static_cast<unsigned long>(sid),
              port & 0xffffu, static_cast<unsigned long>(maxRecv));
      break;
    }
    case 11: {
      int32_t error = c.i32();
      uint32_t size = c.u32();
      if (!c.ok) break;
      appendf(out, "write:%d,%lu", error, static_cast<unsigned long>(size));
      break;
    }
    case 12: {
      int32_t error = c.i32(), reason = c.i32();
      const uint8_t* data = c.opaque(&length);
      if (!c.ok) break;
      appendf(out, "read:%d,0x%x,%d,''", error, static_cast<unsigned>(reason),
              static_cast<int>(length));
      textData(out, data, length);
      break;
    }
    case 13: {
      int32_t error = c.i32();
      uint32_t stb = c.u32();
      if (!c.ok) break;
      // XDR sends even a single byte as a full 32-bit word, so only the low byte is kept.
      appendf(out, "readstb:%d,0x%02x", error, stb & 0xffu);
      break;
    }
    // For procedures 14 to 21 and 23 only the name is printed; the result words are left unread.
    case 14: out->append("trigger"); break;
    case 15: out->append("clear"); break;
    case 16: out->append("remote"); break;
    case 17: out->append("local"); break;
    case 18: out->append("lock"); break;
    case 19: out->append("unlock"); break;
    case 20: out->append("set_callback"); break;
    case 21: out->append("set_intr_cond"); break;
    case 22: {
      int32_t error = c.i32();
      const uint8_t* data = c.opaque(&length);
      if (!c.ok) break;
      appendf(out, "docmd:%d,%d,", error, static_cast<int>(length));
      hexBytes(out, data, length);
      break;
    }
    case 23: out->append("disconnect"); break;
    default: appendf(out, "<proc=%lu>", static_cast<unsigned long>(proc)); break;
  }
  out->append(truncatedMark(c));
}

// An ONC RPC message after its record mark.
void rpcMessage(std::string* out, const uint8_t* bytes, size_t count) {
  Cursor c{bytes, count};
  c.u32();  // xid
  // tcpSegment passes more than 20 bytes, so this word is present.
  uint32_t type = c.u32();
  appendf(out, " Vorn %s", type == 0 ? "CALL" : (type == 1 ? "RPLY" : "<unk>"));
  uint32_t length = 0;
  if (type == 0) {
    c.u32();  // RPC version
    uint32_t program = c.u32();
    c.u32();  // program version
    uint32_t proc = c.u32();
    c.u32();  // credential flavour
    // The credential and verifier bodies vary in length, so they are skipped as opaques; an empty
    // one takes just its length word. Without this the arguments would be read from the wrong
    // place.
    c.opaque(&length);
    c.u32();  // verifier flavour
    c.opaque(&length);
    if (!c.ok) {
      out->append(truncatedMark(c));
      return;
    }
    if (program == VORN_CORE_PROGRAM) {
      // Kept for the reply: after a call with procedure 12, the next accepted reply is decoded as
      // a read.
      lastCoreProcedure = proc;
      coreCall(out, proc, c);
    } else if (program == VORN_ASYNC_PROGRAM) {
      appendf(out, " %-5s", "ASYNC");
    } else {
      char name[16];
      std::snprintf(name, sizeof name, "<0x%08lx>", static_cast<unsigned long>(program));
      appendf(out, " %-5s", name);
    }
  } else if (type == 1) {
    uint32_t replyStat = c.u32();
    if (c.ok && replyStat == 1) {
      out->append(" DENIED");
      return;
    }
    c.u32();  // verifier flavour
    c.opaque(&length);
    uint32_t accept = c.u32();
    // The failed flag sticks, so this one test covers all the reads above. Without it, a missing
    // status would read as 0 and pass for success.
    if (!c.ok) {
      out->append(truncatedMark(c));
      return;
    }
    if (accept == 0) {
      coreReply(out, lastCoreProcedure, c);
    } else {
      // The empty first entry keeps the index equal to the status; 0 was handled above as success.
      static const char* states[] = {
          "", "PROG_UNAVAIL", "PROG_MISMATCH", "PROC_UNAVAIL", "GARBAGE_ARGS", "SYSTEM_ERR"};
      if (accept < 6) {
        appendf(out, " ACCEPTED %s", states[accept]);
      } else {
        appendf(out, " ACCEPTED <%lu>", static_cast<unsigned long>(accept));
      }
    }
  }
}

void tcpHeader(std::string* out, const uint8_t* tcp, size_t headerLength, const uint8_t* data,
               size_t dataLength) {
  Cursor c{tcp, headerLength};
  // These five words are the fixed 20 bytes of a TCP header; tcpSegment has already checked that
  // they are there.
  uint32_t ports = c.u32(), seq = c.u32(), ack = c.u32(), word = c.u32(), sumUrg = c.u32();
  out->append("TCP:\n");
  appendf(out, "   SrcPort=0x%04x, DstPort=0x%04x", ports >> 16, ports & 0xffffu);
  appendf(out, ", SeqNumber=0x%08x, AckNumber=0x%08x", seq, ack);
  out->append("\n   flags=");
  static const struct {
    uint32_t bit;
    const char* name;
  } flags[] = {{0x20, "URG|"}, {0x10, "ACK|"}, {0x08, "PSH|"},
               {0x04, "RST|"}, {0x02, "SYN|"}, {0x01, "FIN|"}};
  for (const auto& f : flags) {
    // The upper half of the word holds the header length and the flags, the lower half the window.
    // For 0x50180200 the flags are 0x18, printed as ACK|PSH|0, and the window is 0x0200.
    if ((word >> 16) & f.bit) out->append(f.name);
  }
  // Closes the list after the last bar, and stands alone when no flag is set.
  out->append("0");
  appendf(out, ", window=0x%04x", word & 0xffffu);
  appendf(out, ", checksum=0x%04x, urgentPtr=0x%04x", sumUrg >> 16, sumUrg & 0xffffu);
  out->append("\n");
  if (headerLength > 20) {
    out->append("   options=0x");
    // The header length is a multiple of four, so reading whole words uses up the options exactly.
    Cursor options{tcp + 20, headerLength - 20};
    while (options.have(4)) appendf(out, "0x%08lx", static_cast<unsigned long>(options.u32()));
  } else {
    out->append("   options=<none>");
  }
  out->append("\n   data=");
  if (dataLength > 0) hexDump(out, "RPC", data, dataLength);
}

bool sameId(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 6) == 0; }

void tcpSegment(std::string* out, bool received, const uint8_t* tcp, size_t count) {
  Cursor c{tcp, count};
  uint32_t ports = c.u32();
  c.u32();
  c.u32();
  uint32_t word = c.u32();
  // The top four bits count 32-bit words: 5 means 20 bytes, and 15 gives the largest header, 60
  // bytes.
  size_t headerLength = (word >> 28) * 4u;
  // A header that is cut off, too short or longer than the segment is dumped raw; past this test,
  // the subtraction for dataLength cannot wrap.
  if (!c.ok || headerLength < 20 || headerLength > count) {
    out->append("\n");
    hexDump(out, "TCP", tcp, count);
    return;
  }
  uint16_t src = static_cast<uint16_t>(ports >> 16), dst = static_cast<uint16_t>(ports);
  // On a received segment our own port is the destination, on a sent one the source.
  uint16_t local = received ? dst : src, foreign = received ? src : dst;
  EnetLanPorts lan = enetLogLanPortsHook ? enetLogLanPortsHook() : EnetLanPorts{};
  const uint8_t* data = tcp + headerLength;
  size_t dataLength = count - headerLength;
  // A port of 0 means not in use, so the tests for zero keep it from matching a segment.
  if (lan.server != 0 && local == lan.server) {
    // A segment of at most 24 data bytes, such as a bare acknowledgement, is not decoded as RPC;
    // its TCP header is shown instead.
    if (dataLength <= 24) {
      out->append(" Vorn ?\n");
      tcpHeader(out, tcp, headerLength, data, dataLength);
    } else {
      // The first four data bytes are the record mark, which rpcMessage does not expect.
      rpcMessage(out, data + 4, dataLength - 4);
    }
  } else if (lan.srq != 0 && foreign == lan.srq) {
    // Here the foreign port decides: a segment we sent to it is the callback, one received from it
    // the acknowledgement.
    out->append(received ? " Vorn ACKNLDGE SRQ" : " Vorn CALLBACK SRQ");
  } else if (lan.intr != 0 && foreign == lan.intr) {
    out->append(received ? " Vorn ACKNLDGE INTRPT (non-SRQ)" : " Vorn CALLBACK INTRPT (non-SRQ)");
  } else {
    appendf(out, " <0x%04x>", foreign);
  }
}

void ipFrame(std::string* out, const uint8_t* frame, size_t length) {
  const uint8_t* ip = frame + 14;
  size_t available = length - 14;
  // The low four bits count 32-bit words, so a first byte of 0x45 gives 20. With fewer than 20
  // bytes there is no full header to read, and the 0 used instead fails the test below.
  size_t headerLength = available >= 20 ? (ip[0] & 0x0fu) * 4u : 0;
  size_t total = available >= 20 ? (size_t{ip[2]} << 8 | ip[3]) : 0;
  if (headerLength < 20 || headerLength > available || total < headerLength) {
    appendf(out, " <type=%d>\n", ENET_TYPE_IP);
    hexDump(out, "ETHER", frame, length);
    return;
  }
  // Short Ethernet frames are padded: a total of 40 with 46 bytes available gives 40, so the
  // padding is not shown as data. If the record holds less than the total, only what is there is
  // used.
  size_t datagram = total < available ? total : available;
  const uint8_t* src = ip + 12;
  const uint8_t* dst = ip + 16;
  // A frame starts with the destination address and the source follows at byte 6. Matching them
  // with our own tells the direction, and only the far end's IP address is printed; if neither
  // matches, both are.
  bool received = sameId(frame, myEnetID);
  bool sent = sameId(frame + 6, myEnetID);
  if (received) {
    appendf(out, " %03d.%03d.%03d.%03d ->", src[0], src[1], src[2], src[3]);
  } else if (sent) {
    appendf(out, " %03d.%03d.%03d.%03d <-", dst[0], dst[1], dst[2], dst[3]);
  } else {
    appendf(out, " %03d.%03d.%03d.%03d -> %03d.%03d.%03d.%03d", src[0], src[1], src[2], src[3],
            dst[0], dst[1], dst[2], dst[3]);
  }
  uint8_t protocol = ip[9];
  char protocolName[8];
  switch (protocol) {
    case 1: std::snprintf(protocolName, sizeof protocolName, "ICMP"); break;
    case 6: std::snprintf(protocolName, sizeof protocolName, "TCP"); break;
    case 17: std::snprintf(protocolName, sizeof protocolName, "UDP"); break;
    default: std::snprintf(protocolName, sizeof protocolName, "<%d>", protocol); break;
  }
  appendf(out, "  %s %s", "IP", protocolName);
  const uint8_t* payload = ip + headerLength;
  size_t payloadLength = datagram - headerLength;
  if (protocol != 6) {
    out->append("\n");
    hexDump(out, protocolName, payload, payloadLength);
    return;
  }
  // A frame that is neither to nor from us counts as received, so its destination port is taken as
  // the local one.
  tcpSegment(out, received || !sent, payload, payloadLength);
}

void arpFrame(std::string* out, const uint8_t* frame, size_t length) {
  const uint8_t* arp = frame + 14;
  size_t available = length - 14;
  out->append(" ARP\n");
  // The first test must stand first, as it guards the reads of bytes 4 and 5. The layout below
  // holds only for 6-byte hardware and 4-byte protocol addresses, which need 8 + 2 * (6 + 4) = 28
  // bytes.
  if (available < 8 || arp[4] != 6 || arp[5] != 4 || available < 28) {
    // Stops at 28 bytes, so the padding of a short frame is left out.
    hexDump(out, "ARP", arp, available < 28 ? available : 28);
    return;
  }
  uint16_t hw = static_cast<uint16_t>(arp[0] << 8 | arp[1]);
  uint16_t pr = static_cast<uint16_t>(arp[2] << 8 | arp[3]);
  uint16_t op = static_cast<uint16_t>(arp[6] << 8 | arp[7]);
  out->append("ARP:\n   HW=");
  if (hw == 1)
    out->append("ETHER");
  else
    appendf(out, "<%d>", hw);
  out->append("   Protocol=");
  if (pr == ENET_TYPE_IP)
    out->append("IP");
  else
    appendf(out, "<%d>", pr);
  appendf(out, "   HWAdrBytes=%d", arp[4]);
  appendf(out, "   PRAdrBytes=%d", arp[5]);
  out->append("   opcode=");
  if (op == 1)
    out->append("REQUEST");
  else if (op == 2)
    out->append("REPLY");
  else
    appendf(out, "<%d>", op);
  out->append("\n   Sender HW/PR=0x");
  hexBytes(out, arp + 8, 6);
  out->append("/0x");
  hexBytes(out, arp + 14, 4);
  out->append("\n   Target HW/PR=0x");
  hexBytes(out, arp + 18, 6);
  out->append("/0x");
  hexBytes(out, arp + 24, 4);
}

}  // namespace

void enetLogPrintPacket(const EnetRecord& record, double* previous) {
  std::string out(127, '_');
  out.append("\n");
  double now = convertTime(&record.time);
  // A negative previous time means that nothing was printed before, and the difference is then
  // shown as 0.
  appendf(&out, " [%17.6f(%9.6f)]", now, *previous >= 0.0 ? now - *previous : 0.0);
  *previous = now;
  const uint8_t* frame = record.data;
  size_t length = record.length;
  if (length == 0) {
    // A record without data stands either for a number of broadcast packets or, with a count of 0,
    // for a gap shown as dots.
    if (record.count == 0) {
      out.append(" ...");
    } else {
      appendf(&out, " <%ld broadcast packets>", static_cast<long>(record.count));
    }
  } else if (length < 14) {
    out.append("\n");
    hexDump(&out, "ETHER", frame, length);
  } else {
    uint16_t type = static_cast<uint16_t>(frame[12] << 8 | frame[13]);
    if (type == ENET_TYPE_MSG) {
      const char* text = reinterpret_cast<const char*>(frame + 14);
      // The text may fill the record without a terminator, so its length is bounded by the record.
      appendf(&out, " MSG: %.*s", static_cast<int>(strnlen(text, length - 14)), text);
    } else if (type == ENET_TYPE_ARP) {
      arpFrame(&out, frame, length);
    } else if (type != ENET_TYPE_IP) {
      appendf(&out, " <type=%d>\n", type);
      hexDump(&out, "ETHER", frame, length);
    } else {
      ipFrame(&out, frame, length);
    }
  }
  out.append("\n");
  // Written by length and not through a format, so percent signs in packet text do no harm and the
  // output is not cut.
  osStdWrite(OS_STD_OUT, out.data(), out.size());
}

// Prints the last n records, or all of them when n is 0 or negative; 0 prints the exception log
// first. Returns -1 if the log was never started, -2 if its pointers are inconsistent, and
// otherwise 0, even when the lock was not obtained or the walk broke off.
int enetLogPrint(int /*ignored*/, int n) {
  if (n == 0) excLogPrint();
  // Past the next two tests the semaphore is held, so every later return must give it back.
  const EnetReadLock lock = enetLogLockForReading();
  if (lock == EnetReadLock::NeverStarted) return -1;
  if (lock == EnetReadLock::NotLocked) return 0;
  if (!enetLogConsistent()) {
    osPrintf("Ethernet packet log inconsistant.\n");
    osPrintf("  enetBuf=0x%08lx, enetProc=0x%08lx, enetFill=0x%08lx\n",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(enetBuf)),
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(enetBufProc)),
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(enetBufFill)));
    osPrintf("  enetWrap=0x%08lx, enetEnd=0x%08lx\n",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(enetBufWrap)),
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(enetBufEnd)));
    osSemGive(enetBufSem);
    return -2;
  }
  long total = 0;
  long skip = 0;
  if (n > 0) {
    // A first walk only counts, because the number to skip depends on the total: 50 records with n
    // = 10 skip 40, while n = 60 skips none. Its end state is ignored, since the second walk
    // reports damage.
    enetLogWalkLocked([&total](const EnetRecord&) { return ++total, true; }, nullptr);
    skip = total > n ? total - n : 0;
  }
  long seen = 0;
  long printed = 0;
  double previous = -1.0;  // none printed yet
  const uint8_t* bad = nullptr;
  EnetWalkEnd end = enetLogWalkLocked(
      [&](const EnetRecord& record) {
        if (seen++ >= skip) {
          enetLogPrintPacket(record, &previous);
          ++printed;
        }
        return true;
      },
      &bad);
  switch (end) {
    case EnetWalkEnd::Done: break;
    case EnetWalkEnd::PassedFill:
      osPrintf("Ethernet packet log inconstant: walking passed by Fill.\n");
      break;
    case EnetWalkEnd::WrappedTwice:
      osPrintf("Ethernet packet log inconstant: walking wrapped twice.\n");
      break;
    case EnetWalkEnd::NextBefore: {
      uint64_t next = 0;
      // The damaged pointer may lie anywhere, so it is read only if a whole record header fits
      // between it and the buffer's end. Otherwise the next pointer is printed as 0.
      if (bad && bad >= enetBuf && enetBufEnd - bad >= static_cast<long>(ENET_RECORD_HEADER)) {
        // The field sits at byte 14 and may be unaligned, so it is copied out and not read through
        // a pointer.
        std::memcpy(&next, bad + 14, sizeof next);
      }
      osPrintf("Ethernet packet log inconsistant: p=0x%08lx < p->next=0x%08lx\n",
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(bad)),
               static_cast<unsigned long>(next));
      break;
    }
  }
  osSemGive(enetBufSem);
  // No counting walk was made in this case, so the total is the number of records the printing
  // walk saw.
  if (n <= 0) total = seen;
  osPrintf("Ethernet packet log printed. (%ld of %ld total packets)\n", printed, total);
  return 0;
}
