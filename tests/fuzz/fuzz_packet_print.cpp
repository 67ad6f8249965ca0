// Fuzz target: frames of any length as the packet log prints them. The first input byte is the
// procedure of a core-program call printed first, so that the replies that follow are decoded as
// that procedure's (the printer remembers the last call's procedure). The rest is one or more
// frames: while at least two bytes are left, a 16-bit length (big-endian) and that many bytes make
// a frame (the last frame takes what is left when the length runs past the end). An empty frame
// is printed as the record of a broadcast count (the first byte), as the log writes those.
//
// Each frame is printed from a record that holds exactly its bytes, so a read past the frame is
// caught; then it goes through the log's own path, the Ethernet hook that selects and records
// frames in the ring (which wraps with lengths of every size), and now and then the print of the
// newest records from the ring. The LAN server's ports are fixed, so TCP traffic to and
// from them is decoded as RPC calls and replies. The printed text goes to a sink and must be a
// whole block of lines.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/access/enet_log.h"
#include "firmware/access/packet_print.h"
#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr uint16_t kServerPort = 0x1234;
constexpr uint16_t kHostPort = 0x0400;
constexpr uint16_t kSrqPort = 0x0500;
constexpr uint16_t kIntrPort = 0x0501;
constexpr unsigned kRingPrintEvery = 16;

std::string printedText;

EnetLanPorts fuzzPorts() { return EnetLanPorts{kServerPort, kSrqPort, kIntrPort}; }

void put16(std::vector<uint8_t>* b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v >> 8));
  b->push_back(static_cast<uint8_t>(v));
}
void put32(std::vector<uint8_t>* b, uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xffff);
}

// A host's call of a core procedure with no arguments, to the controller's server port.
std::vector<uint8_t> coreCallFrame(uint32_t proc) {
  std::vector<uint8_t> rpc;
  put32(&rpc, 0x80000000u | 40);  // record mark: last fragment, 40 bytes
  for (uint32_t word : {1u, 0u, 2u, VORN_CORE_PROGRAM, 1u, proc, 0u, 0u, 0u, 0u}) {
    put32(&rpc, word);
  }
  std::vector<uint8_t> f(myEnetID, myEnetID + 6);
  const uint8_t host[6] = {0x00, 0x10, 0x5a, 0x01, 0x02, 0x03};
  f.insert(f.end(), host, host + 6);
  put16(&f, ENET_TYPE_IP);
  const size_t ip = f.size();
  put16(&f, 0x4500);
  put16(&f, static_cast<uint32_t>(20 + 20 + rpc.size()));
  for (uint32_t half : {0x1234u, 0x4000u, 0x4006u, 0u, 0x0a00u, 0x0002u, 0x0a00u, 0x0009u}) {
    put16(&f, half);
  }
  if (f.size() - ip != 20) __builtin_trap();
  put16(&f, kHostPort);
  put16(&f, kServerPort);
  put32(&f, 1000);
  put32(&f, 5000);
  put32(&f, 0x50180000u | 0xffff);  // header of 5 words, PSH|ACK, window
  put32(&f, 0);
  f.insert(f.end(), rpc.begin(), rpc.end());
  return f;
}

// Prints a record that holds exactly the frame's bytes.
void printExact(const uint8_t* frame, size_t length, uint32_t count) {
  std::vector<uint8_t> copy(frame, frame + length);  // its own allocation: no slack after it
  EnetRecord record{};
  record.count = count;
  record.length = static_cast<uint32_t>(length);
  record.data = copy.data();
  record.time.word[0] = static_cast<uint16_t>(length);
  double previous = -1.0;
  printedText.clear();
  enetLogPrintPacket(record, &previous);
  if (printedText.compare(0, 127, std::string(127, '_')) != 0 || printedText.back() != '\n') {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  osClockConfigure(OsClockMode::Virtual, 60);
  if (osTaskAdopt("tPacketFuzz", 100) <= 0) __builtin_trap();
  osTaskStdSet(0, OS_STD_OUT,
               [](const char* text, size_t length) { printedText.append(text, length); });
  enetLogLanPortsHook = fuzzPorts;
  if (enetLogInit() != 0) __builtin_trap();
  enetLoggingActive = 1;  // recording without the network hooks: frames come from here only
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<uint8_t> call = coreCallFrame(data[0]);
  printExact(call.data(), call.size(), 0);
  size_t at = 1;
  int frames = 0;
  while (at < size) {
    size_t length = size - at;
    if (length >= 2) {
      const size_t given = size_t{data[at]} << 8 | data[at + 1];
      at += 2;
      length = given <= size - at ? given : size - at;
    }
    const uint8_t* frame = data + at;
    at += length;
    printExact(frame, length, length == 0 ? data[0] : 0);
    enetLogPacket(nullptr, frame, static_cast<int>(length));
    ++frames;
  }
  // Printing from the ring walks all of it (about a megabyte of records once it is full), so it
  // is done for one input in kRingPrintEvery, with the newest records of the inputs since.
  static unsigned inputs = 0;
  static int framesSince = 0;
  framesSince += frames + 1;  // and a mark of lost frames or broadcasts that may come first
  if (++inputs % kRingPrintEvery == 0) {
    printedText.clear();
    if (enetLogPrint(0, framesSince) != 0) __builtin_trap();
    if (printedText.find("Ethernet packet log printed.") == std::string::npos) __builtin_trap();
    framesSince = 0;
  }
  return 0;
}
