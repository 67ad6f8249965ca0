// The control core's opcode entry points against the engine model and its MS electronics: what
// reaches the electronics, the replies handed back, and which watchers learn of which opcodes.
#include <vector>

#include "firmware/control/ms_io.h"
#include "firmware/services/task_info.h"
#include "tests/firmware/engine/engine_control_fixture.h"

namespace {

struct Seen {
  std::vector<uint32_t> opcodes;
};

void record(uint32_t opcode, void* user) { static_cast<Seen*>(user)->opcodes.push_back(opcode); }

class MsIoTest : public EngineControlTest {
 protected:
  void SetUp() override {
    EngineControlTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(bootEngine(), 0);
    initMsIoVars(1);
  }
  void TearDown() override {
    initMsIoVars(1);  // the records live in the test
    EngineControlTest::TearDown();
  }
  void watch(OpcodeWatch* w, Seen* seen, OPCWord match, OPCWord mask) {
    w->user = seen;
    opcodeWatch(w, record, &match, &mask);
  }
  static std::vector<EngineOpcode> opcodesSince(size_t from) {
    const std::vector<EngineOpcode> log = engineOpcodeLog();
    return {log.begin() + static_cast<long>(from), log.end()};
  }
};

TEST_F(MsIoTest, WatchersSeeMatchingOpcodesOfLongLists) {
  // Rows: a watcher's match and mask, and the opcodes of the list below it must see, in order.
  struct Row {
    OPCWord match, mask;
    std::vector<uint32_t> expected;
  } rows[] = {
      {{0x24, 0}, {0xFF, 0}, {0x24, 0x24, 0x824, 0x24}},   // register 0x24, any data, reads too
      {{0x24, 0x7}, {0xFFFF, 0xF}, {0x24}},                 // opcode 0x24 with data ...7 only
      {{0xA4, 0}, {0xFFFF, 0}, {0xA4}},
      {{0x800, 0}, {0x800, 0}, {0x824, 0x802}},             // every read
      {{0x30, 0}, {0xFF, 0}, {}},                           // nothing sent to it
  };
  std::vector<OpcodeWatch> records(std::size(rows));
  std::vector<Seen> seen(std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) watch(&records[i], &seen[i], rows[i].match, rows[i].mask);

  static OPCList list;
  opcListInit(&list);
  auto add = [&](uint32_t opcode, uint32_t data) {
    const OPCWord w{opcode, data};
    opcListAppendOPC(&list, &w, 0, 0, 0, 0);
  };
  const std::vector<std::pair<uint32_t, uint32_t>> marked = {
      {10, 0x24}, {40, 0x24}, {41, 0x824}, {70, 0x24}, {71, 0xA4}, {99, 0x802}};
  std::vector<uint32_t> dataOf(100, 0);
  for (uint32_t i = 0; i < 100; ++i) {
    uint32_t opcode = 0x25 + (i % 4);  // filler writes to other registers
    for (const auto& [at, op] : marked)
      if (at == i) opcode = op;
    add(opcode, i == 40 ? 0x1237 : i);
  }
  const size_t before = engineOpcodeLog().size();
  ASSERT_EQ(msXfrG(&list), 0);
  EXPECT_EQ(opcodesSince(before).size(), 100u);
  for (size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(seen[i].opcodes, rows[i].expected) << "row " << i;
  EXPECT_EQ(list.reply[99], 0xE008u);  // the reply of the identification read landed in the list
}

TEST_F(MsIoTest, NewestWatcherRunsFirstAndEveryOneRuns) {
  std::vector<int> order;
  struct Tagged {
    std::vector<int>* order;
    int tag;
  } a{&order, 1}, b{&order, 2};
  auto note = [](uint32_t, void* user) {
    auto* t = static_cast<Tagged*>(user);
    t->order->push_back(t->tag);
  };
  OpcodeWatch wa, wb;
  const OPCWord match{0x25, 0}, mask{0xFF, 0};
  wa.user = &a;
  opcodeWatch(&wa, note, &match, &mask);
  wb.user = &b;
  opcodeWatch(&wb, note, &match, &mask);
  const OPCWord opc{0x25, 0};
  msXfr(&opc, 3);
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

TEST_F(MsIoTest, FailedExchangeCallsNoWatcherAndLeavesItsStatus) {
  OpcodeWatch w;
  Seen seen;
  watch(&w, &seen, {0x24, 0}, {0xFF, 0});
  OPCList list;
  opcListInit(&list);
  const OPCWord a{0x24, 100}, b{0x802, 0};
  opcListAppendOPC(&list, &a, 0, 0, 0, 0);
  opcListAppendOPC(&list, &b, 0, 0, 1, 0);
  EngineNextAnswer next;
  next.extraWords = -1;
  engineInjectNext(next);
  posted().clear();
  const int32_t status = msXfrG(&list);
  EXPECT_NE(status, 0);
  EXPECT_EQ(MyProcessExtraInfo()->lastStatus, status);
  EXPECT_TRUE(seen.opcodes.empty());
  // The same list again goes through and is seen.
  EXPECT_EQ(msXfrG(&list), 0);
  EXPECT_EQ(MyProcessExtraInfo()->lastStatus, 0);
  EXPECT_EQ(seen.opcodes, (std::vector<uint32_t>{0x24}));
  // One opcode through msXfr: a failed exchange is not seen either, and answers 0.
  engineInjectNext(next);
  const OPCWord t{0x24, 0x1000};
  EXPECT_EQ(msXfr(&t, 5), 0);
  EXPECT_EQ(seen.opcodes.size(), 1u);
  EXPECT_EQ(msXfr(&t, 5), 0);
  EXPECT_EQ(seen.opcodes.size(), 2u);
  EXPECT_EQ(engineOpcodeLog().back().data, 0x1005u);  // template data OR data
}

TEST_F(MsIoTest, EmptyListSendsNothingAndSucceeds) {
  OpcodeWatch w;
  Seen seen;
  watch(&w, &seen, {0, 0}, {0, 0});  // matches everything
  OPCList list;
  opcListInit(&list);
  const size_t frames = framesOf(SEND_OPC_SET).size();
  EXPECT_EQ(msXfrG(&list), 0);
  EXPECT_EQ(framesOf(SEND_OPC_SET).size(), frames);
  EXPECT_TRUE(seen.opcodes.empty());
}

TEST_F(MsIoTest, SingleOpcodeAnswersItsReplyLow16Bits) {
  OpcodeWatch w;
  Seen seen;
  watch(&w, &seen, {0x800, 0}, {0x800, 0});
  engineMseRead(0x47, 0xBEEF);
  const OPCWord read{0x847, 0};
  EXPECT_EQ(msXfr(&read, 0), 0xBEEF);
  const OPCWord id{0x802, 0};
  EXPECT_EQ(msXfr(&id, 0), 0xE008);
  EXPECT_EQ(seen.opcodes, (std::vector<uint32_t>{0x847, 0x802}));
}

TEST_F(MsIoTest, MultipleOpcodesFillExactlyTheirReplies) {
  OpcodeWatch w;
  Seen seen;
  watch(&w, &seen, {0, 0}, {0, 0});
  // Rows: how many of the opcodes below go, and the replies array after (0x5555 untouched).
  const OPCWord select{0xB0, 0}, readIob{0x8B0, 0}, readId{0x802, 0}, poke{0x25, 0x100};
  struct Row {
    uint16_t count;
    std::vector<uint16_t> replies;
    size_t sent;
  } rows[] = {
      {2, {0, 0x1B05, 0x5555, 0x5555, 0x5555}, 2},
      {1, {0, 0x5555, 0x5555, 0x5555, 0x5555}, 1},
      {5, {0, 0x1B05, 0xE008, 0, 0xE008}, 5},
  };
  for (const Row& r : rows) {
    uint16_t replies[5] = {0x5555, 0x5555, 0x5555, 0x5555, 0x5555};
    seen.opcodes.clear();
    const size_t before = engineOpcodeLog().size();
    EXPECT_EQ(msXfrM(r.count, &select, 5, 0, 0, &readIob, 0, 0, 1, &readId, 0, 0, 1, &poke, 7, 0,
                     0, &readId, 0, 0, 0, replies),
              0);
    EXPECT_EQ(std::vector<uint16_t>(replies, replies + 5), r.replies) << r.count;
    EXPECT_EQ(opcodesSince(before).size(), r.sent) << r.count;
    EXPECT_EQ(seen.opcodes.size(), r.sent) << r.count;
  }
  // Two opcodes, the second kept with the first, with a wait between them.
  uint16_t replies[5] = {0x5555, 0x5555, 0x5555, 0x5555, 0x5555};
  const size_t before = engineOpcodeLog().size();
  EXPECT_EQ(msXfrM(2, &select, 5, 2000, 0, &readIob, 0, 0, 1, replies), 0);
  const std::vector<EngineOpcode> sent = opcodesSince(before);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].address, 0xB0u);
  EXPECT_TRUE(sent[0].write);
  EXPECT_EQ(sent[0].waitUs, 2000u);
  EXPECT_FALSE(sent[1].write);
  EXPECT_GE(sent[1].timeUs - sent[0].timeUs, 2000u);
  EXPECT_EQ(replies[1], 0x1B05);
  EXPECT_EQ(replies[2], 0x5555);
}

TEST_F(MsIoTest, MultipleOpcodesAfterAFailedExchange) {
  OpcodeWatch w;
  Seen seen;
  watch(&w, &seen, {0, 0}, {0, 0});
  EngineNextAnswer next;
  next.extraWords = -1;
  engineInjectNext(next);
  posted().clear();
  uint16_t replies[2] = {0x5555, 0x5555};
  const OPCWord readId{0x802, 0};
  EXPECT_EQ(msXfrM(2, &readId, 0, 0, 0, &readId, 0, 0, 1, replies), 0);
  EXPECT_NE(MyProcessExtraInfo()->lastStatus, 0);
  EXPECT_TRUE(seen.opcodes.empty());
  // The replies are copied whatever the status: none came, so they read 0.
  EXPECT_EQ(replies[0], 0);
  EXPECT_EQ(replies[1], 0);
}

}  // namespace
