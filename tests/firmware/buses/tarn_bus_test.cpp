// The bus driver against the bus model on the board's SCC2 unit: the channel's registers, frames
// sent in sub-blocks with acknowledgements, replies judged by their length, count and code,
// busy nodes followed up within their poll limit, silence, and receive errors.
#include <vector>

#include "tests/firmware/buses/bus_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One transaction through the driver, as the request operations make it.
struct Outcome {
  int32_t status;
  // Preset to 0xFFFF, so a count the driver left unwritten cannot pass for a reported 0.
  uint16_t got;
  // Eight bytes longer than the capacity and filled with 0xEE, so a byte stored just past the
  // capacity shows.
  Bytes reply;
};

// Hands up to four data blocks to the driver; blocks not given become empty ones of length 0. The
// poll limit is in microseconds, and 0 allows no follow-up to a busy or partial answer.
Outcome transact(uint8_t address, uint8_t command, std::vector<Bytes> blocks, uint16_t capacity,
                 uint32_t pollLimit, uint8_t loud = 1) {
  blocks.resize(4);
  Outcome o{0, 0xFFFF, Bytes(capacity + 8, 0xEE)};
  o.status = BusWriteReadSub(address, command, blocks[0].data(), uint16_t(blocks[0].size()),
                             blocks[1].data(), uint16_t(blocks[1].size()), blocks[2].data(),
                             uint16_t(blocks[2].size()), blocks[3].data(),
                             uint16_t(blocks[3].size()), o.reply.data(), capacity, &o.got,
                             pollLimit, loud);
  return o;
}

// Adds nothing to BusTest but the suite's name. The tests count on nodes at addresses 3 and 5 and
// on none at address 4.
class TarnBusDriverTest : public BusTest {};

// The mask picks the bits compared, so a register with a partial mask may hold anything in its
// other bits. No transaction has run yet when the values are read.
TEST_F(TarnBusDriverTest, ChannelRegistersAreWrittenAsTheBoardNeedsThem) {
  struct Reg {
    uint32_t offset;
    int width;
    uint32_t mask;
    uint32_t value;
  } regs[] = {
      {CB_CICR, 4, 0x00FF0000, 0x00E40000}, {CB_CIMR, 4, 0x20000000, 0x20000000},
      {CB_PADIR, 2, 0x000C, 0},             {CB_PAPAR, 2, 0x000C, 0x000C},
      {CB_CPCR, 2, 0x0001, 0},              {CB_GSMR_L, 4, ~0u, 0x00028034},
      {CB_GSMR_H, 4, ~0u, 0x60},            {CB_PSMR, 2, ~0u, 0x3C00},
      {CB_DSR, 2, ~0u, 0x7E7E},             {CB_SCCM, 2, ~0u, 0x0001},
      {CB_SICR, 4, 0xFF00, 0x1B00},         {CB_RBASE, 2, ~0u, 0x2800},
      {CB_TBASE, 2, ~0u, 0x2810},           {CB_RFCR, 1, ~0u, 0x1F},
      {CB_TFCR, 1, ~0u, 0x1F},              {CB_UADDR1, 2, ~0u, 0},
      {CB_UADDR2, 2, ~0u, 0},               {CB_TOSEQ, 2, ~0u, 0},
      {CB_CHARACTER1, 2, ~0u, 0x8000},      {CB_CHARACTER1 + 14, 2, ~0u, 0x8000},
      {CB_RCCM, 2, ~0u, 0xC0FF},            {CB_PAREC, 2, ~0u, 0},
  };
  for (const Reg& r : regs) {
    const uint32_t v = r.width == 1 ? immrRead8(r.offset)
                       : r.width == 2 ? immrRead16(r.offset)
                                      : immrRead32(r.offset);
    EXPECT_EQ(v & r.mask, r.value) << std::hex << r.offset;
  }
  // The baud divider is the processor clock in MHz / 40; below 40 MHz it is reported and 1 used.
  struct Clock {
    uint32_t mf;  // PLL multiplier field: (mf + 1) * 4 MHz
    uint32_t brgc4;
    bool reported;
  } clocks[] = {{12, 0x00010000, false}, {19, 0x00010002, false}, {8, 0x00010000, true}};
  // The low part of the expected value is the divider less one, shifted left by one. Multiplier 12
  // gives 13 * 4 = 52 MHz, divider 1 and a low part of 0; 19 gives 80 MHz, divider 2 and 2; 8
  // gives 36 MHz, whose quotient of 0 is reported and replaced by 1.
  for (const Clock& c : clocks) {
    BoardConfig config;
    config.plprcr = c.mf << 20;
    ASSERT_EQ(boardConfigure(config), 0);
    posted().clear();
    initCommandBus(1);
    EXPECT_EQ(immrRead32(CB_BRGC4), c.brgc4) << c.mf;
    EXPECT_EQ(isPosted("Error defining TARN baud rate.  Resulting clock divide = 0!"), c.reported)
        << c.mf;
  }
}

// A full sub-block is 64 bytes and is acknowledged when more data follows it, so the expected
// number is (total - 1) / 64: 64 bytes give 0, 65 give 1 and 200 give 3. The blocks count as one
// run: 40 + 30 + 20 = 90 bytes give 1, although no single block reaches 64.
TEST_F(TarnBusDriverTest, DataGoesOutInSubBlocksEachFullOneAcknowledged) {
  struct Case {
    std::vector<size_t> blocks;
    size_t acks;
  } cases[] = {{{63}, 0},  {{64}, 0},      {{65}, 1},          {{100}, 1},
               {{128}, 1}, {{129}, 2},     {{40, 30, 20}, 1},  {{1, 1, 1, 1}, 0},
               {{200}, 3}, {{64, 64}, 1}};
  for (const Case& c : cases) {
    tarnBusLogClear();
    std::vector<Bytes> blocks;
    Bytes all;
    for (size_t n : c.blocks) {
      Bytes b(n);
      // The vector "all" grows after this loop, so the values run on across block borders. With at
      // most 200 bytes none repeats, and a lost or swapped byte shows.
      for (size_t i = 0; i < n; ++i) b[i] = uint8_t(all.size() + i);
      all.insert(all.end(), b.begin(), b.end());
      blocks.push_back(b);
    }
    // Identification ignores the data it is sent and answers with its 32 bytes.
    const Outcome o = transact(5, 0, blocks, 32, 0);
    EXPECT_EQ(o.status, 0) << all.size() << "\n" << postedTexts();
    EXPECT_EQ(logOf(TarnLogKind::Ack).size(), c.acks) << all.size();
    const std::vector<TarnLogEntry> frames = logOf(TarnLogKind::Frame);
    ASSERT_EQ(frames.size(), 1u) << all.size();
    EXPECT_EQ(frames[0].bytes, all) << "the node took every byte in order";
    EXPECT_EQ(frames[0].count, all.size() + 1);
    EXPECT_EQ(frames[0].code, 0);
  }
  EXPECT_EQ(boardBusWindowCount(), 1u) << "only the receive buffer keeps its window";
}

// A whole reply is a two-byte length, the data and three trailing bytes. The length counts what
// follows it, so 32 data bytes claim 35, and the driver arms a reception of the capacity plus 5.
// With capacity 10 it takes 15 bytes, 13 after the length, and times out waiting for 35. Errors 8
// and 100 are followed up in the rows that give poll time; -9 and -101 end the request even then.
TEST_F(TarnBusDriverTest, RepliesAreJudgedByLengthCountAndCode) {
  struct Case {
    const char* what;
    uint8_t address, command;
    Bytes data;
    uint16_t capacity;
    uint32_t pollLimit;
    TarnNodeKnobs knobs;
    // It is -2 when the request fails with no poll time left and -1 when it fails while some
    // remains: the same node error gives -2 with limit 0 and -1 with limit 1000000.
    int32_t status;
    uint16_t got;
    std::vector<const char*> posted;
    std::vector<uint8_t> followUps;  // commands of the frames after the first
  };
  TarnNodeKnobs plain;
  TarnNodeKnobs shortBy10;
  shortBy10.countShortBy = 10;
  TarnNodeKnobs busy8;
  busy8.busyPolls = 3;
  TarnNodeKnobs busy12;
  busy12.busyPolls = 1;
  busy12.busyCode = 12;
  TarnNodeKnobs cut;
  // The reply stops after 20 bytes; two are the length, so the timeout text says 18 of 35.
  cut.truncateAfter = 20;
  TarnNodeKnobs error9;
  error9.errorCode = 9;
  TarnNodeKnobs silent;
  silent.silent = true;
  TarnNodeKnobs countAbove;
  countAbove.countExtra = 8;
  TarnNodeKnobs length0, length2;
  length0.lengthField = 0;
  length2.lengthField = 2;
  const Case cases[] = {
      {"identification", 3, 0, {}, 32, 0, plain, 0, 32, {}, {}},
      {"more room than reply", 3, 0, {}, 40, 0, plain, 0, 32, {}, {}},
      {"less room than reply", 3, 0, {}, 10, 0, plain, -2, 0,
       {"Timeout getting 35 response bytes (got 13)"}, {}},
      {"count above its bytes copies only the bytes", 3, 0, {}, 40, 0, countAbove, 0, 32, {},
       {}},
      {"length 0", 3, 0, {}, 32, 0, length0, -2, 0,
       {"Response claimed 0-length.", "Error getting response = -100."}, {}},
      {"length 2 copies nothing", 3, 0, {}, 32, 0, length2, -2, 0,
       {"Response did not include trailer.", "Error getting response = -101."}, {}},
      {"5-byte reply, got 0", 3, 0x20, {0, 32}, 32, 0, plain, 0, 0, {}, {}},
      {"count below bytes, followed up", 3, 0, {}, 32, 1000000, shortBy10, 0, 32, {}, {0x20}},
      {"count below bytes, no poll", 3, 0, {}, 32, 0, shortBy10, -2, 22,
       {"TARN(A=3,C=0,B=0/0): Error getting response = 100."}, {}},
      {"busy 8 within the poll limit", 3, 0, {}, 32, 5000000, busy8, 0, 32, {},
       {0x20, 0x20, 0x20}},
      {"busy 12 within the poll limit", 3, 1, {}, 33, 5000000, busy12, 0, 33, {}, {0x21}},
      {"busy 8 past the poll limit", 3, 0, {}, 32, 0, busy8, -2, 0,
       {"Response showed error = 8(0).", "Error getting response = 8."}, {}},
      {"truncated reply", 3, 0, {}, 32, 0, cut, -2, 0,
       {"Timeout getting 35 response bytes (got 18)", "Error getting response = -102."}, {}},
      {"node error", 5, 0, {}, 32, 0, error9, -2, 0,
       {"TARN(A=5,C=0,B=0/0): Response showed error = 9(0).", "Error getting response = -9."},
       {}},
      {"node error in a poll attempt", 5, 0, {}, 32, 1000000, error9, -1, 0,
       {"Response showed error = 9(0)."}, {}},
      {"unknown command", 5, 0x17, {}, 0, 0, plain, -2, 0,
       {"TARN(A=5,C=23,B=0/0): Unrecognized command."}, {}},
      {"no node", 4, 0, {}, 32, 0, plain, -2, 0,
       {"Timeout getting response length (got 0 bytes).", "Error getting response = -101."},
       {}},
      {"silent node in a poll attempt", 5, 0, {}, 32, 1000000, silent, -1, 0,
       {"Timeout getting response length (got 0 bytes).", "Error getting response = -101."},
       {}},
  };
  for (const Case& c : cases) {
    // Address 4 has no node to set, so node 5 takes the plain knobs for that row.
    ASSERT_EQ(tarnNodeKnobsSet(c.address == 4 ? 5 : c.address, c.knobs), 0) << c.what;
    posted().clear();
    tarnBusLogClear();
    const Outcome o = transact(c.address, c.command, {c.data}, c.capacity, c.pollLimit);
    EXPECT_EQ(o.status, c.status) << c.what << "\n" << postedTexts();
    EXPECT_EQ(o.got, c.got) << c.what;
    EXPECT_EQ(o.reply[c.capacity], 0xEE) << c.what << ": nothing stored past the capacity";
    for (const char* text : c.posted) EXPECT_TRUE(isPosted(text)) << c.what << ": " << text
                                                                  << "\n" << postedTexts();
    if (c.posted.empty()) {
      EXPECT_TRUE(postedCopy().empty()) << c.what << "\n" << postedTexts();
    }
    std::vector<uint8_t> followUps;
    const std::vector<TarnLogEntry> frames = logOf(TarnLogKind::Frame);
    // The first frame is the request itself. A follow-up's command is the request's plus 0x20: 0
    // becomes 0x20 and 1 becomes 0x21.
    for (size_t i = 1; i < frames.size(); ++i) followUps.push_back(frames[i].command);
    if (c.address != 4) {
      EXPECT_EQ(followUps, c.followUps) << c.what;
    }
    tarnNodeKnobsSet(c.address == 4 ? 5 : c.address, plain);
  }
}

// The first answer counts 32 - 12 = 20 bytes, so the follow-up asks for the 12 still free. Its
// frame count of 3 is the command byte and the two bytes of that number.
TEST_F(TarnBusDriverTest, FollowUpsCarryTheRoomLeftAndTheReplyComesWhole) {
  TarnNodeKnobs k;
  k.countShortBy = 12;
  ASSERT_EQ(tarnNodeKnobsSet(3, k), 0);
  const Outcome o = transact(3, 0, {}, 32, 1000000);
  ASSERT_EQ(o.status, 0) << postedTexts();
  EXPECT_EQ(std::string(o.reply.begin(), o.reply.begin() + 32),
            "TARN TO LON CONVERTER           ");
  const std::vector<TarnLogEntry> frames = logOf(TarnLogKind::Frame);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].command, 0x20);
  EXPECT_EQ(frames[1].bytes, (Bytes{0, 12})) << "the capacity left, big-endian";
  EXPECT_EQ(frames[1].count, 3);
}

TEST_F(TarnBusDriverTest, BusyPastThePollLimitFailsAfterTheLimitHasPassed) {
  // A busy answer is 5 bytes: it never fills the reception armed for the reply, so each poll is
  // judged when its 1 s wait runs out.
  TarnNodeKnobs k;
  k.busyPolls = 1000;
  ASSERT_EQ(tarnNodeKnobsSet(3, k), 0);
  TqTimerValue start;
  readTqTimer(&start);
  const Outcome o = transact(3, 0, {}, 32, 3500000);
  const uint32_t took = timeSince(&start);
  EXPECT_EQ(o.status, -2) << postedTexts();
  EXPECT_TRUE(isPosted("Error getting response = 8.")) << postedTexts();
  // The requests go out at about 0, 1, 2, 3 and 4 s. The fourth is judged at about 4 s, past the
  // limit, and one last attempt follows; its failure at about 5 s gives the -2.
  EXPECT_EQ(logOf(TarnLogKind::Frame).size(), 5u) << "four polls within 3.5 s, then the last";
  EXPECT_GE(took, 4900000u);
  EXPECT_LE(took, 5000000u);
}

TEST_F(TarnBusDriverTest, ShortReplyIsJudgedWhenTheWaitRunsOut) {
  TqTimerValue start;
  readTqTimer(&start);
  const Outcome o = transact(3, 0x20, {{0, 32}}, 32, 0);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.got, 0);
  // 37 is the capacity of 32 plus 5. The reception stays unfilled, so the driver judges the 5
  // bytes after its 1 s wait and takes them as a valid reply without data.
  EXPECT_GE(timeSince(&start), 1000000u) << "the 5 bytes did not fill the 37 armed";
  readTqTimer(&start);
  EXPECT_EQ(transact(3, 0, {}, 32, 0).status, 0);
  EXPECT_LT(timeSince(&start), 100000u) << "a whole reply raises the interrupt at once";
  TarnNodeKnobs slow;
  slow.answerDelayUs = 300000;
  ASSERT_EQ(tarnNodeKnobsSet(3, slow), 0);
  readTqTimer(&start);
  EXPECT_EQ(transact(3, 0, {}, 32, 0).status, 0);
  const uint32_t took = timeSince(&start);
  EXPECT_GE(took, 300000u) << "a slow node's reply comes after its delay";
  EXPECT_LT(took, 400000u);
}

TEST_F(TarnBusDriverTest, FailureUnaddressesAndRestartsTheChannel) {
  struct Watched {
    std::vector<uint32_t> gsmr;
  } watched;
  ASSERT_EQ(boardRegWatch(CB_GSMR_L, 4, BoardRegMode::Plain,
                          [](void* c, uint32_t, uint32_t, uint32_t v) {
                            // Keeps the two enable bits of each write: 0x20 is ENR and 0x10 is
                            // ENT, so 0x30 means both are on.
                            static_cast<Watched*>(c)->gsmr.push_back(v & 0x30);
                          },
                          &watched),
            0);
  const uint64_t sentBefore = scc2Counts().charsSent;
  const Outcome o = transact(4, 0, {}, 32, 0);
  boardRegUnwatch(&watched);
  EXPECT_EQ(o.status, -2);
  EXPECT_EQ(watched.gsmr, (std::vector<uint32_t>{0x20, 0x00, 0x20, 0x30}))
      << "ENT off, ENR off, ENR on, ENT on";
  // Address, two count bytes, command and one closing byte make the five characters of a frame
  // without data; the sixth is sent because the request failed.
  EXPECT_EQ(scc2Counts().charsSent - sentBefore, 6u) << "the frame's five and one un-address";
  const std::vector<Event> ev = eventsCopy();
  bool errorText = false;
  for (const Event& e : ev) errorText = errorText || (e.id == 5 && e.text == "TARN ERROR: 11");
  EXPECT_TRUE(errorText);
}

TEST_F(TarnBusDriverTest, ReceiveErrorsAndUnexpectedEventsAreReported) {
  scc2FaultsOnNextReception(Scc2Faults{2, 1, 0, 3, 0, 0});
  Outcome o = transact(3, 0, {}, 32, 0);
  EXPECT_EQ(o.status, -2);
  EXPECT_TRUE(isPosted("Receive errors: 2 parity, 1 framing, 0 noise, 3 BREAK.")) << postedTexts();
  EXPECT_TRUE(isPosted("Error getting response = -110.")) << postedTexts();
  EXPECT_EQ(immrRead16(CB_PAREC), 0) << "counters cleared after the report";
  EXPECT_EQ(immrRead16(CB_BRKEC), 0);
  posted().clear();
  // No character errors this time, just event bits: 0x0864 has four bits set, and the text names
  // four events.
  scc2FaultsOnNextReception(Scc2Faults{0, 0, 0, 0, 0x0864, 7});
  o = transact(3, 0, {}, 32, 0);
  EXPECT_EQ(o.status, 0) << "events alone do not fail the reply";
  EXPECT_TRUE(isPosted("Unexpected TARN event(s): BSY,BRKS,BRKE,GLT")) << postedTexts();
  EXPECT_FALSE(isPosted("IDL"));
}

TEST_F(TarnBusDriverTest, EventLoggerTextsShowTheDescriptors) {
  events().clear();
  ASSERT_EQ(transact(3, 0, {}, 32, 0).status, 0);
  std::vector<std::string> xmit, recv;
  for (const Event& e : eventsCopy()) {
    if (e.id != 4) continue;
    if (e.text.rfind("TARN XMIT: ", 0) == 0) xmit.push_back(e.text);
    if (e.text.rfind("TARN RECV: ", 0) == 0) recv.push_back(e.text);
  }
  ASSERT_EQ(xmit.size(), 1u);
  // R is the armed reception, 32 + 5 = 37. The count 0x0001 covers the command byte alone, as no
  // data is sent.
  EXPECT_EQ(xmit[0], "TARN XMIT: [R=37] a=0x03,d=0x0001,d=0x00,aW=0x00");
  ASSERT_EQ(recv.size(), 1u);
  EXPECT_EQ(recv[0].rfind("TARN RECV: D=0x0023544152", 0), 0u) << recv[0];
  // The reply ends in the bytes 00 00 20, where 0x20 is the count of 32. The subtraction cannot
  // wrap, since each kept text starts with an 11-character prefix.
  EXPECT_EQ(recv[0].substr(recv[0].size() - 7), "000020|") << recv[0];
}

}  // namespace
