// The serial command bus model driven through its line: frames judged, sub-blocks acknowledged,
// replies shaped by the nodes' knobs, identification, self-test and the shared log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/devices/tarn/tarn_bus.h"
#include "platform/devices/tarn/tarn_control.h"

namespace {

using Chars = std::vector<uint16_t>;

// Bit 8 marks an address character. addr(0) gives 0x100, the un-address that closes a frame, and
// addr(255) gives 0x1FF, the broadcast.
Chars addr(uint8_t a) { return {static_cast<uint16_t>(0x100 | a)}; }

// The left side is taken by value, so appending changes only a copy and a chain of + builds one
// frame from left to right.
Chars operator+(Chars a, const Chars& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Chars bytes(const std::vector<uint8_t>& b) { return Chars(b.begin(), b.end()); }

// address, count, command, data, un-address
Chars frame(uint8_t address, uint8_t command, const std::vector<uint8_t>& data) {
  // The count covers the command byte as well as the data and goes high byte first. A follow-up to
  // node 3 with data {0, 32} becomes 0x103, 0, 3, 0x20, 0, 32, 0x100.
  const size_t count = data.size() + 1;
  return addr(address) +
         bytes({static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count), command}) +
         bytes(data) + addr(0);
}

// When present is false no reply came at all. When it is true but bytes is below 5, the reply was
// cut short and the other fields keep their zeros.
struct Reply {
  bool present = false;
  uint16_t length = 0;
  std::vector<uint8_t> data;
  uint8_t code = 0;
  uint16_t count = 0;
  size_t bytes = 0;  // on the line after the address character
};

// The last reply of an answer.
Reply parse(const Chars& answer) {
  Reply r;
  size_t start = 0;
  // A reply opens with 0x100. Each one found moves start on, so acknowledgements ahead of the
  // final reply are skipped; start stays 0 only if there was none.
  for (size_t i = 0; i < answer.size(); ++i)
    if (answer[i] == 0x100) start = i + 1;
  if (start == 0) return r;
  std::vector<uint8_t> b;
  for (size_t i = start; i < answer.size(); ++i) b.push_back(static_cast<uint8_t>(answer[i]));
  r.present = true;
  r.bytes = b.size();
  // The shortest whole reply has two length bytes, a code and two count bytes.
  if (b.size() < 5) return r;
  r.length = static_cast<uint16_t>(b[0] << 8 | b[1]);
  // The length counts its own two bytes, the data and the code, but not the count. For 32 data
  // bytes it is 35: the data ends at b[33], the code is b[34] and the count is b[35] and b[36].
  // The field must be at least 3 and fit the bytes received, or the range is not valid.
  r.data.assign(b.begin() + 2, b.begin() + r.length - 1);
  r.code = b[r.length - 1];
  r.count = static_cast<uint16_t>(b[r.length] << 8 | b[r.length + 1]);
  return r;
}

class TarnBusTest : public ::testing::Test {
 protected:
  // The bus is shared by all tests in the program, so it is emptied before the nodes are added as
  // well as afterwards.
  void SetUp() override {
    tarnBusClear();
    ASSERT_EQ(tarnBusAddNode(3, TarnNodeKind::LonConverter, ""), 0);
    ASSERT_EQ(tarnBusAddNode(5, TarnNodeKind::Generic, "NODE FIVE"), 0);
  }
  void TearDown() override { tarnBusClear(); }
  static Reply send(const Chars& chars) { return parse(tarnBusTransmit(chars).chars); }
};

TEST_F(TarnBusTest, FramesAreJudgedAtTheUnaddressCharacter) {
  struct Case {
    const char* what;
    Chars chars;
    bool answered;
    uint8_t code;
  } cases[] = {
      {"identify", frame(3, 0, {}), true, 0},
      {"count 0", addr(3) + bytes({0, 0}) + addr(0), true, 3},
      {"fewer bytes than count", addr(3) + bytes({0, 5, 0, 1}) + addr(0), true, 1},
      {"no count at all", addr(3) + bytes({0}) + addr(0), true, 1},
      {"more bytes than count", addr(3) + bytes({0, 1, 0, 9, 9}) + addr(0), true, 2},
      {"another address before un-addressing",
       addr(3) + bytes({0, 1}) + addr(5) + bytes({0}) + addr(0), true, 6},
      {"unknown command", frame(3, 0x07, {}), true, 4},
      {"follow-up with nothing held", frame(3, 0x20, {0, 32}), true, 0},
      {"no node at the address", frame(4, 0, {}), false, 0},
      {"broadcast end answers nothing", addr(3) + bytes({0, 1, 0}) + addr(255), false, 0},
  };
  for (const Case& c : cases) {
    const Reply r = send(c.chars);
    EXPECT_EQ(r.present, c.answered) << c.what;
    if (!c.answered) continue;
    EXPECT_EQ(r.code, c.code) << c.what;
    // Two length bytes and the code make up the 3, whatever the amount of data.
    EXPECT_EQ(r.length, r.data.size() + 3) << c.what;
    if (c.code != 0) {
      EXPECT_TRUE(r.data.empty()) << c.what;
    }
  }
  const Reply id = send(frame(3, 0, {}));
  // Node 3 was added with an empty text and answers with the one for its kind, filled with spaces
  // to 32 characters.
  EXPECT_EQ(std::string(id.data.begin(), id.data.end()), "TARN TO LON CONVERTER           ");
  EXPECT_EQ(id.count, 32);
  const Reply five = send(frame(5, 0, {}));
  EXPECT_EQ(std::string(five.data.begin(), five.data.begin() + 9), "NODE FIVE");
  // Both calls must be refused: the first for its address, 8, and the second for a text of 33
  // characters, one more than the reply holds.
  EXPECT_EQ(tarnBusAddNode(8, TarnNodeKind::Generic, ""), -1);
  EXPECT_EQ(tarnBusAddNode(1, TarnNodeKind::Generic, std::string(33, 'x')), -1);
}

TEST_F(TarnBusTest, FullSubBlocksWithBytesToFollowAreAcknowledged) {
  // An acknowledgement comes after each 64 data bytes, but only if the count says more will
  // follow. So 64 bytes get none, 65 get one, 128 still only one and 129 two.
  struct Case {
    size_t dataBytes;
    std::vector<size_t> acksAfter;  // data bytes taken when each acknowledgement came
  } cases[] = {{63, {}}, {64, {}}, {65, {64}}, {100, {64}}, {128, {64}}, {129, {64, 128}}};
  for (const Case& c : cases) {
    tarnBusLogClear();
    const std::vector<uint8_t> data(c.dataBytes, 0x5A);
    const Chars whole = frame(5, 0, data);
    // One character at a time, as the slowest transmission would deliver them.
    std::vector<size_t> acks;
    for (size_t i = 0; i < whole.size(); ++i) {
      const Chars answer = tarnBusTransmit({whole[i]}).chars;
      // The answer to the last character is the reply itself and is left out; anything earlier
      // must be an acknowledgement, a reply of length 3 with no data, code 0 and count 0.
      if (i + 1 < whole.size() && !answer.empty()) {
        EXPECT_EQ(answer, (Chars{0x100, 0, 3, 0, 0, 0})) << c.dataBytes;
        // The address, two count bytes and the command take indexes 0 to 3, so after character i
        // the node has i - 3 data bytes; index 67 is the 64th.
        acks.push_back(i - 3);
      }
    }
    EXPECT_EQ(acks, c.acksAfter) << c.dataBytes;
    const std::vector<TarnLogEntry> log = tarnBusLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().kind, TarnLogKind::Answer);
    EXPECT_EQ(log.back().code, 0) << c.dataBytes;
  }
}

TEST_F(TarnBusTest, KnobsShapeRepliesAndHeldBytesComeWithFollowUps) {
  TarnNodeKnobs busy;
  busy.busyCode = 12;
  // The command itself uses up one of the two busy answers and the first follow-up the other, so
  // the second follow-up gets the reply.
  busy.busyPolls = 2;
  ASSERT_EQ(tarnNodeKnobsSet(3, busy), 0);
  Reply r = send(frame(3, 0, {}));
  EXPECT_EQ(r.code, 12);
  EXPECT_EQ(r.count, 0);
  r = send(frame(3, 0x20, {0, 32}));
  EXPECT_EQ(r.code, 12);
  r = send(frame(3, 0x20, {0, 32}));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.count, 32) << "the held reply once the node is no longer busy";

  TarnNodeKnobs shortCount;
  // All 32 bytes are sent but only 32 - 15 = 17 are counted. The other 15 stay held, and
  // follow-ups asking for 10 at a time get 10, then 5, then none.
  shortCount.countShortBy = 15;
  ASSERT_EQ(tarnNodeKnobsSet(3, shortCount), 0);
  r = send(frame(3, 0, {}));
  EXPECT_EQ(r.data.size(), 32u);
  EXPECT_EQ(r.count, 17);
  r = send(frame(3, 0x20, {0, 10}));
  EXPECT_EQ(r.count, 10);
  EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "RTER      ") << "the bytes not counted";
  r = send(frame(3, 0x20, {0, 10}));
  EXPECT_EQ(r.count, 5) << "the rest";
  r = send(frame(3, 0x20, {0, 10}));
  EXPECT_EQ(r.count, 0) << "nothing is held any more";

  TarnNodeKnobs cut;
  cut.truncateAfter = 4;
  ASSERT_EQ(tarnNodeKnobsSet(3, cut), 0);
  r = send(frame(3, 0, {}));
  EXPECT_EQ(r.bytes, 4u);
  // The whole reply is 2 length bytes, 32 data bytes, the code and 2 count bytes: 37.
  EXPECT_EQ(send(frame(3, 0, {})).bytes, 37u) << "truncation comes once";

  TarnNodeKnobs shortReply;
  // Here the count agrees with the shortened data, 5 and 5, so nothing is held back for a
  // follow-up, unlike with countShortBy.
  shortReply.dataLimit = 5;
  ASSERT_EQ(tarnNodeKnobsSet(3, shortReply), 0);
  r = send(frame(3, 0, {}));
  EXPECT_EQ(std::string(r.data.begin(), r.data.end()), "TARN ");
  EXPECT_EQ(r.count, 5);
  EXPECT_EQ(send(frame(3, 0x20, {0, 27})).count, 0) << "the rest is lost, not held";

  TarnNodeKnobs lying;
  lying.countExtra = 8;
  lying.lengthField = 2;
  ASSERT_EQ(tarnNodeKnobsSet(3, lying), 0);
  // The raw characters are checked because parse() cuts the reply by its length field, and a
  // length of 2 leaves no room for the code. The 38 are the address character and the usual 37,
  // and the count is 32 + 8 = 40.
  const Chars raw = tarnBusTransmit(frame(3, 0, {})).chars;
  ASSERT_EQ(raw.size(), 38u) << "the bytes are all there";
  EXPECT_EQ(raw[1] << 8 | raw[2], 2) << "length field";
  EXPECT_EQ(raw[36] << 8 | raw[37], 40) << "count field";
  EXPECT_EQ(send(frame(3, 0, {})).length, 35) << "once";

  TarnNodeKnobs failing;
  failing.errorCode = 9;
  ASSERT_EQ(tarnNodeKnobsSet(3, failing), 0);
  EXPECT_EQ(send(frame(3, 0, {})).code, 9);
  // The error code stays in force for later frames, whereas the cut and the false length apply to
  // one reply only.
  EXPECT_EQ(send(frame(3, 0, {})).code, 9);

  TarnNodeKnobs silent;
  silent.silent = true;
  ASSERT_EQ(tarnNodeKnobsSet(3, silent), 0);
  EXPECT_FALSE(send(frame(3, 0, {})).present);
  EXPECT_EQ(tarnNodeKnobsSet(4, silent), -1);
}

TEST_F(TarnBusTest, SelfTestChecksRamAndRom) {
  struct Case {
    bool ram, rom;
    uint8_t result;
  } cases[] = {{false, false, 0}, {true, false, 1}, {false, true, 2}, {true, true, 3}};
  for (const Case& c : cases) {
    TarnNodeKnobs k;
    k.ramFailure = c.ram;
    k.romFailure = c.rom;
    ASSERT_EQ(tarnNodeKnobsSet(5, k), 0);
    const Reply r = send(frame(5, 1, {}));
    // Two checksums of 16 bytes each and a result byte, in which a RAM failure adds 1 and a ROM
    // failure adds 2.
    ASSERT_EQ(r.data.size(), 33u);
    EXPECT_EQ(r.data[32], c.result);
    // The two halves are compared with each other. Only a ROM failure makes them differ; a RAM
    // failure shows in the result byte alone.
    const bool same = std::equal(r.data.begin(), r.data.begin() + 16, r.data.begin() + 16);
    EXPECT_EQ(same, !c.rom) << "stored and calculated checksums";
  }
}

TEST_F(TarnBusTest, LogEntriesCarryTheBoardSequenceInOrder) {
  tarnBusLogClear();
  send(frame(3, 0, {}));
  send(frame(5, 0x07, {1, 2}));
  const std::vector<TarnLogEntry> log = tarnBusLog();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].kind, TarnLogKind::Frame);
  EXPECT_EQ(log[0].address, 3);
  EXPECT_EQ(log[1].kind, TarnLogKind::Answer);
  EXPECT_EQ(log[2].command, 0x07);
  // The logged bytes are the data alone, with the command kept in its own field.
  EXPECT_EQ(log[2].bytes, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(log[3].code, 4);
  // The numbers must rise but need not be consecutive, so only the order is checked.
  for (size_t i = 1; i < log.size(); ++i) EXPECT_GT(log[i].sequence, log[i - 1].sequence);
}

}  // namespace
