// The serial command bus model: the line attached to the SCC2 unit, the nodes' frame judgement,
// acknowledgements and replies, their identification and self-test, and the shared log.
#include "platform/devices/tarn/tarn_bus.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/board/board_units.h"
#include "platform/board/scc2.h"
#include "platform/devices/lon/lon_network.h"
#include "platform/devices/tarn/tarn_control.h"
#include "platform/kernel/kernel.h"

namespace {

// Addresses index the node array directly, so entry 0 stays empty and the value 0 is free to mean
// that nobody is addressed.
constexpr int MAX_ADDRESS = 7;
constexpr uint8_t UNADDRESS = 0;
constexpr uint8_t BROADCAST = 255;
constexpr size_t SUB_BLOCK = 64;
constexpr uint8_t FOLLOW_UP = 0x20;
constexpr uint8_t CMD_IDENTIFY = 0;
constexpr uint8_t CMD_SELF_TEST = 1;
constexpr size_t ROM_BYTES = 512;
constexpr size_t RAM_BYTES = 256;
constexpr size_t STUCK_RAM_BYTE = 17;
constexpr uint8_t STUCK_RAM_BIT = 0x04;
constexpr size_t CHANGED_ROM_BYTE = 100;
// A full log loses a tenth of this in one go, 2000 entries, so the cost of moving the rest is not
// paid on each append.
constexpr size_t LOG_LIMIT = 20000;  // oldest entries go first

// Node error codes.
constexpr uint8_t ERR_UNDERRUN = 1;
constexpr uint8_t ERR_OVERRUN = 2;
constexpr uint8_t ERR_ZERO_COUNT = 3;
constexpr uint8_t ERR_UNKNOWN_COMMAND = 4;
constexpr uint8_t ERR_SECOND_ADDRESS = 6;

struct Node;
using CommandFn = std::vector<uint8_t> (*)(Node& node, const std::vector<uint8_t>& data);
struct CommandRow {
  uint8_t code;
  CommandFn run;
};

struct Node {
  TarnNodeKind kind = TarnNodeKind::Generic;
  std::vector<uint8_t> id;  // 32 bytes, padded with spaces
  TarnNodeKnobs knobs;
  std::vector<uint8_t> rom;
  // One sum per ROM quarter, taken when the node is made; the self-test compares its fresh sums
  // with these.
  uint32_t storedSum[4] = {};
  // The frame being taken: the count's two bytes, then the counted bytes.
  std::vector<uint8_t> raw;
  // Set when another address character arrives inside the frame. The node goes on taking bytes,
  // and the frame is refused only when it ends.
  bool secondAddress = false;
  // A reply not yet fully given.
  bool holding = false;
  uint8_t heldCommand = 0;
  // Bytes not yet counted as delivered; follow-ups take them from the front.
  std::vector<uint8_t> held;
  uint8_t answerCode = 0;  // a command's own failure code for its answer (0 none)
};

// The mutex guards every other member. Whenever `addressed` is not 0, the node at that index
// exists; adding and clearing nodes must keep this true, because the line dereferences it
// unchecked.
struct Bus {
  std::mutex m;
  std::array<std::optional<Node>, MAX_ADDRESS + 1> nodes;
  int addressed = 0;  // the node taking a frame, 0 when none
  std::vector<TarnLogEntry> log;
};

Bus& bus() {
  static Bus* b = new Bus;  // never destroyed: the unit may call the line while main ends
  return *b;
}

// Expects the caller to hold the bus lock. Sequence and time are stamped here, so the order of the
// calls is the order of the log.
void logEntry(TarnLogEntry entry) {
  Bus& b = bus();
  entry.sequence = boardEventSequenceNext();
  entry.timeUs = osMicrosecondsGet();
  if (b.log.size() >= LOG_LIMIT) b.log.erase(b.log.begin(), b.log.begin() + LOG_LIMIT / 10);
  b.log.push_back(std::move(entry));
}

// High byte first: 0x01020304 is appended as 01 02 03 04.
void putU32(std::vector<uint8_t>* out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(v >> shift));
}

// Four weighted sums, one over each quarter of the ROM.
void romChecksum(const std::vector<uint8_t>& rom, uint32_t sums[4]) {
  const size_t quarter = rom.size() / 4;
  for (size_t q = 0; q < 4; ++q) {
    uint32_t sum = 0;
    // The weight makes position count: two different bytes exchanged within a quarter change its
    // sum, which a plain sum would miss.
    for (size_t j = 0; j < quarter; ++j) sum += rom[q * quarter + j] * static_cast<uint32_t>(j + 1);
    sums[q] = sum;
  }
}

// ---- commands --------------------------------------------------------------------------------

std::vector<uint8_t> identify(Node& node, const std::vector<uint8_t>&) { return node.id; }

std::vector<uint8_t> selfTest(Node& node, const std::vector<uint8_t>&) {
  // RAM: each cell written with two patterns and read back; a stuck bit reads as 0.
  bool ramFailed = false;
  for (size_t cell = 0; cell < RAM_BYTES; ++cell) {
    for (uint8_t pattern : {uint8_t{0x55}, uint8_t{0xAA}}) {
      uint8_t read = pattern;
      // Bit 0x04 is set in 0x55 but clear in 0xAA, so only the first pattern shows the fault: 0x55
      // reads back as 0x51. Between them the two patterns set every bit once.
      if (node.knobs.ramFailure && cell == STUCK_RAM_BYTE) read &= ~STUCK_RAM_BIT;
      ramFailed = ramFailed || read != pattern;
    }
  }
  // The fault is put into a copy, so the node's ROM stays intact and the test passes again once
  // the knob is cleared.
  std::vector<uint8_t> rom = node.rom;
  // Byte 100 lies in the first 128-byte quarter, so only the first of the four calculated sums
  // differs from its stored one.
  if (node.knobs.romFailure) rom[CHANGED_ROM_BYTE] ^= 0x5A;
  uint32_t calculated[4];
  romChecksum(rom, calculated);
  bool romFailed = false;
  for (int i = 0; i < 4; ++i) romFailed = romFailed || calculated[i] != node.storedSum[i];
  std::vector<uint8_t> out;
  for (uint32_t w : node.storedSum) putU32(&out, w);
  for (uint32_t w : calculated) putU32(&out, w);
  // This closes a reply of 33 bytes: 16 of stored sums, 16 of calculated sums and this result
  // byte.
  out.push_back(static_cast<uint8_t>((ramFailed ? 0x01 : 0) | (romFailed ? 0x02 : 0)));
  return out;
}

// The LON converter's commands: the network behind it answers (platform/devices/lon).
constexpr uint8_t CMD_LON_RESET = 9;
constexpr uint8_t CMD_LON_WRITE = 10;
constexpr uint8_t CMD_LON_READ = 12;

std::vector<uint8_t> lonReset(Node&, const std::vector<uint8_t>&) {
  lonConverterReset();
  return {};
}

// u8 selector, then the variable's wire bytes.
std::vector<uint8_t> lonWrite(Node& node, const std::vector<uint8_t>& data) {
  if (data.empty()) {
    // A request too short to hold its fixed fields fails through the answer code and never reaches
    // the converter.
    node.answerCode = 10;
    return {};
  }
  // The converter's result becomes the error code of the reply; anything but 0 makes endFrame
  // answer without data.
  node.answerCode = lonConverterWrite(data[0], std::vector<uint8_t>(data.begin() + 1, data.end()));
  return {};
}

// u8 selector, u16 reply length, then optional parameter bytes.
std::vector<uint8_t> lonRead(Node& node, const std::vector<uint8_t>& data) {
  if (data.size() < 3) {
    node.answerCode = 10;
    return {};
  }
  // High byte first: 0x01 0x2C asks for 300 bytes.
  const uint16_t length = static_cast<uint16_t>(data[1] << 8 | data[2]);
  LonAnswer answer =
      lonConverterRead(data[0], length, std::vector<uint8_t>(data.begin() + 3, data.end()));
  node.answerCode = answer.code;
  return answer.data;
}

// Every kind answers the common commands; the converter's own commands join its table.
const std::vector<CommandRow>& commandsOf(TarnNodeKind kind) {
  // Both tables are built on first use and live until the program ends, so the returned reference
  // stays valid.
  static const std::vector<CommandRow> generic = {{CMD_IDENTIFY, identify},
                                                  {CMD_SELF_TEST, selfTest}};
  static const std::vector<CommandRow> converter = {{CMD_IDENTIFY, identify},
                                                    {CMD_SELF_TEST, selfTest},
                                                    {CMD_LON_RESET, lonReset},
                                                    {CMD_LON_WRITE, lonWrite},
                                                    {CMD_LON_READ, lonRead}};
  return kind == TarnNodeKind::LonConverter ? converter : generic;
}

// Null means the kind has no such command. Follow-up codes are not in the tables; endFrame works
// them out from the base command.
CommandFn findCommand(TarnNodeKind kind, uint8_t code) {
  for (const CommandRow& row : commandsOf(kind))
    if (row.code == code) return row.run;
  return nullptr;
}

// ---- replies ---------------------------------------------------------------------------------

// Appends a reply: address character 0, length, data, code, data count (then any truncation).
void reply(Node& node, uint8_t address, uint8_t command, uint8_t code,
           const std::vector<uint8_t>& data, uint16_t count, std::vector<uint16_t>* line) {
  // A reply is judged by its fields; the knobs below make them lie about the bytes.
  std::vector<uint8_t> bytes;
  // The length covers the data, the code and the two count bytes, but not itself: an
  // identification of 32 bytes gives 35.
  size_t length = data.size() + 3;
  if (node.knobs.lengthField >= 0) {
    // The knobs for length, extra count and truncation are spent by whichever reply comes next,
    // even a busy or error one.
    length = static_cast<size_t>(node.knobs.lengthField);
    node.knobs.lengthField = -1;
  }
  if (node.knobs.countExtra > 0) {
    count = static_cast<uint16_t>(count + node.knobs.countExtra);
    node.knobs.countExtra = 0;
  }
  bytes.push_back(static_cast<uint8_t>(length >> 8));
  bytes.push_back(static_cast<uint8_t>(length));
  bytes.insert(bytes.end(), data.begin(), data.end());
  bytes.push_back(code);
  bytes.push_back(static_cast<uint8_t>(count >> 8));
  bytes.push_back(static_cast<uint8_t>(count));
  // The limit counts the two length bytes as well, so 0 leaves only the address character on the
  // line. The log keeps the shortened bytes.
  if (node.knobs.truncateAfter >= 0) {
    if (static_cast<size_t>(node.knobs.truncateAfter) < bytes.size())
      bytes.resize(static_cast<size_t>(node.knobs.truncateAfter));
    node.knobs.truncateAfter = -1;
  }
  line->push_back(SCC2_ADDRESS_BIT | UNADDRESS);
  for (uint8_t b : bytes) line->push_back(b);
  TarnLogEntry e;
  e.address = address;
  e.kind = TarnLogKind::Answer;
  e.command = command;
  e.count = count;
  e.code = code;
  e.bytes = std::move(bytes);
  logEntry(std::move(e));
}

// Answers from the held reply: a busy answer while busy polls last, else up to `wanted` bytes.
void serveHeld(Node& node, uint8_t address, uint8_t command, size_t wanted,
               std::vector<uint16_t>* line) {
  TarnNodeKnobs& k = node.knobs;
  // Busy is tested first and leaves the held bytes alone, so a later follow-up can still fetch
  // them.
  if (k.busyPolls > 0) {
    --k.busyPolls;
    reply(node, address, command, k.busyCode, {}, 0, line);
    return;
  }
  // Unlike the busy count this knob is not used up: it drops the held reply each time until the
  // test clears it.
  if (k.errorCode != 0) {
    node.holding = false;
    node.held.clear();
    reply(node, address, command, k.errorCode, {}, 0, line);
    return;
  }
  // Cut before the share is taken, so the bytes beyond the limit are gone and no follow-up can
  // fetch them.
  if (k.dataLimit >= 0 && node.held.size() > static_cast<size_t>(k.dataLimit))
    node.held.resize(static_cast<size_t>(k.dataLimit));
  const size_t n = std::min(wanted, node.held.size());
  std::vector<uint8_t> part(node.held.begin(), node.held.begin() + static_cast<long>(n));
  size_t counted = n;
  if (k.countShortBy > 0) {
    // All n bytes are sent but fewer are counted. With 32 held and a shortfall of 5, the reply
    // carries 32 bytes and says 27; the last 5 stay held and are sent again on a follow-up. The
    // inner minimum stops the count at 0.
    counted = n - std::min<size_t>(n, k.countShortBy);
    k.countShortBy = 0;
  }
  node.held.erase(node.held.begin(), node.held.begin() + static_cast<long>(counted));
  node.holding = !node.held.empty();
  reply(node, address, command, 0, part, static_cast<uint16_t>(counted), line);
}

// The un-address character ends the frame: judge it and answer.
void endFrame(Node& node, uint8_t address, std::vector<uint16_t>* line) {
  const bool haveCount = node.raw.size() >= 2;
  // The count covers the command byte and its data, so a command without data has a count of 1.
  const uint16_t count = haveCount ? static_cast<uint16_t>(node.raw[0] << 8 | node.raw[1]) : 0;
  const size_t counted = haveCount ? node.raw.size() - 2 : 0;
  uint8_t code = 0;
  if (node.secondAddress) {
    // A second address outranks the count errors, since the bytes after it may not have been meant
    // for this node.
    code = ERR_SECOND_ADDRESS;
  } else if (haveCount && count == 0) {
    code = ERR_ZERO_COUNT;
  } else if (!haveCount || counted < count) {
    code = ERR_UNDERRUN;
  } else if (counted > count) {
    code = ERR_OVERRUN;
  }
  // Taken even from a frame that will be refused, so that the log and the error reply can name the
  // command.
  const uint8_t command = counted >= 1 ? node.raw[2] : 0;
  std::vector<uint8_t> data;
  if (counted > 1) data.assign(node.raw.begin() + 3, node.raw.end());
  node.raw.clear();
  node.secondAddress = false;
  TarnLogEntry frame;
  frame.address = address;
  frame.kind = TarnLogKind::Frame;
  frame.command = command;
  frame.count = count;
  frame.bytes = data;
  // A follow-up passes if it matches the held reply or if its base command exists, even with
  // nothing held. The test against FOLLOW_UP comes first because a smaller code would wrap: 5 - 32
  // becomes 229 as a byte.
  if (code == 0 && !findCommand(node.kind, command) &&
      !(node.holding && command == static_cast<uint8_t>(node.heldCommand + FOLLOW_UP)) &&
      !(command >= FOLLOW_UP && findCommand(node.kind, command - FOLLOW_UP)))
    code = ERR_UNKNOWN_COMMAND;
  frame.code = code;
  // Logged before any reply, so a frame's entry precedes its answer.
  logEntry(std::move(frame));
  if (code != 0) {
    reply(node, address, command, code, {}, 0, line);
    return;
  }
  if (CommandFn run = findCommand(node.kind, command)) {
    node.answerCode = 0;
    // A new command replaces whatever was still held from the one before.
    node.held = run(node, data);
    if (node.answerCode != 0) {
      node.holding = false;
      node.held.clear();
      reply(node, address, command, node.answerCode, {}, 0, line);
      return;
    }
    node.heldCommand = command;
    node.holding = true;
    // The first reply offers everything held; a remainder is left only when a knob makes the node
    // busy or its count short.
    serveHeld(node, address, command, SIZE_MAX, line);
    return;
  }
  // A follow-up: the u16 count of bytes still wanted.
  const size_t wanted = data.size() >= 2 ? static_cast<size_t>(data[0] << 8 | data[1]) : 0;
  if (node.holding && command == static_cast<uint8_t>(node.heldCommand + FOLLOW_UP)) {
    serveHeld(node, address, command, wanted, line);
  } else {
    reply(node, address, command, 0, {}, 0, line);  // nothing held: nothing more to give
  }
}

// One data byte of a frame; a full sub-block with bytes to follow is acknowledged at once.
void takeByte(Node& node, uint8_t address, uint8_t byte, std::vector<uint16_t>* line) {
  node.raw.push_back(byte);
  // Until the count and the command byte are in there is no data to measure, and the subtraction
  // below could wrap.
  if (node.raw.size() < 3) return;
  const size_t count = static_cast<size_t>(node.raw[0] << 8 | node.raw[1]);
  const size_t counted = node.raw.size() - 2;
  const size_t dataBytes = counted - 1;
  // With a count of 129, the command and 128 data bytes, the 64th data byte is acknowledged. The
  // 128th is not, because it completes the count and the reply itself follows.
  if (dataBytes == 0 || dataBytes % SUB_BLOCK != 0 || counted >= count) return;
  line->push_back(SCC2_ADDRESS_BIT | UNADDRESS);
  // Shaped like an empty successful reply: length 3, code 0, count 0. It is built without reply(),
  // so it uses up no one-shot knobs.
  const std::vector<uint8_t> ack = {0x00, 0x03, 0x00, 0x00, 0x00};
  for (uint8_t b : ack) line->push_back(b);
  TarnLogEntry e;
  e.address = address;
  e.kind = TarnLogKind::Ack;
  e.command = node.raw[2];
  e.count = static_cast<uint16_t>(count);
  e.bytes = ack;
  logEntry(std::move(e));
}

// Walks the characters in order: an address picks a node, data bytes go to takeByte, and the
// un-address character has endFrame answer. The addressed node is kept between calls, so a frame
// may span several transmissions. The lock is held while commands run, so a command must not call
// the public bus functions, which take the same lock.
Scc2Answer lineTransmit(const std::vector<uint16_t>& sent) {
  Bus& b = bus();
  std::lock_guard<std::mutex> g(b.m);
  Scc2Answer answer;
  for (uint16_t c : sent) {
    if (c & SCC2_ADDRESS_BIT) {
      const uint8_t a = static_cast<uint8_t>(c);
      if (a == UNADDRESS || a == BROADCAST) {
        if (b.addressed != 0) {
          Node& node = *b.nodes[static_cast<size_t>(b.addressed)];
          const uint8_t at = static_cast<uint8_t>(b.addressed);
          b.addressed = 0;
          // A broadcast address also releases the node, but its unfinished frame gets no answer;
          // the bytes are dropped when the node is next addressed.
          if (a == UNADDRESS) {
            endFrame(node, at, &answer.chars);
            // A transmission has a single delay for all its answers, so the longest one wins.
            answer.delayUs = std::max(answer.delayUs, node.knobs.answerDelayUs);
          }
        }
      } else if (b.addressed != 0) {
        // This holds for any address but 0 and 255, even the node's own or one where no node sits.
        b.nodes[static_cast<size_t>(b.addressed)]->secondAddress = true;
      } else if (a <= MAX_ADDRESS && b.nodes[a] && !b.nodes[a]->knobs.silent) {
        b.addressed = a;
        b.nodes[a]->raw.clear();
        b.nodes[a]->secondAddress = false;
      }
      continue;
    }
    if (b.addressed != 0) {
      Node& node = *b.nodes[static_cast<size_t>(b.addressed)];
      const size_t before = answer.chars.size();
      takeByte(node, static_cast<uint8_t>(b.addressed), static_cast<uint8_t>(c), &answer.chars);
      // A longer answer means an acknowledgement was sent, and only then does the node's delay
      // apply.
      if (answer.chars.size() != before)
        answer.delayUs = std::max(answer.delayUs, node.knobs.answerDelayUs);
    }
  }
  return answer;
}

}  // namespace

const char* tarnDefaultId(TarnNodeKind kind) {
  return kind == TarnNodeKind::LonConverter ? "TARN TO LON CONVERTER" : "TARN DEVICE";
}

void tarnBusClear() {
  Bus& b = bus();
  std::lock_guard<std::mutex> g(b.m);
  for (auto& n : b.nodes) n.reset();
  b.addressed = 0;
  b.log.clear();
}

int tarnBusAddNode(uint8_t address, TarnNodeKind kind, const std::string& id) {
  // Refused before anything is touched, so a node already at the address stays.
  if (address < 1 || address > MAX_ADDRESS || id.size() > TARN_MAX_ID) return -1;
  Node node;
  node.kind = kind;
  const std::string text = id.empty() ? tarnDefaultId(kind) : id;
  node.id.assign(text.begin(), text.end());
  node.id.resize(TARN_MAX_ID, ' ');
  // The ROM image is made from the identification, so nodes differ; its checksum is stored as
  // at manufacture.
  node.rom.resize(ROM_BYTES);
  uint32_t seed = 2166136261u;
  for (uint8_t c : node.id) seed = (seed ^ c) * 16777619u;
  for (uint8_t& byte : node.rom) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  // Summed from the untouched image, so the self-test finds the ROM good unless the fault knob is
  // set.
  romChecksum(node.rom, node.storedSum);
  Bus& b = bus();
  std::lock_guard<std::mutex> g(b.m);
  // A frame the replaced node was taking is abandoned; the new node must be addressed afresh.
  if (b.addressed == address) b.addressed = 0;
  b.nodes[address] = std::move(node);
  return 0;
}

void tarnBusAttach() { scc2Attach(lineTransmit); }

Scc2Answer tarnBusTransmit(const std::vector<uint16_t>& sent) { return lineTransmit(sent); }

int tarnNodeKnobsSet(uint8_t address, const TarnNodeKnobs& knobs) {
  Bus& b = bus();
  std::lock_guard<std::mutex> g(b.m);
  if (address > MAX_ADDRESS || !b.nodes[address]) return -1;
  // Replaces the whole set, including counters partly used up. To change one knob, read the set
  // first and write it back.
  b.nodes[address]->knobs = knobs;
  return 0;
}

TarnNodeKnobs tarnNodeKnobs(uint8_t address) {
  Bus& b = bus();
  std::lock_guard<std::mutex> g(b.m);
  // An empty address yields default knobs, the same as an untouched node; only tarnNodeKnobsSet
  // tells the two apart.
  if (address > MAX_ADDRESS || !b.nodes[address]) return TarnNodeKnobs{};
  return b.nodes[address]->knobs;
}

std::vector<TarnLogEntry> tarnBusLog() {
  std::lock_guard<std::mutex> g(bus().m);
  // The copy is made while the lock is still held, so the caller can read it as the bus goes on
  // logging.
  return bus().log;
}

void tarnBusLogClear() {
  std::lock_guard<std::mutex> g(bus().m);
  bus().log.clear();
}
