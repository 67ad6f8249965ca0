// The external bus and interrupt units: chip-select windows that answer only while a base register
// maps them, SIU interrupt lines latched in SIPEND and delivered while SIMASK allows, and IDMA
// transfers in 16-byte bursts, counted and endless, into DMA blocks only.
#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/board/board_units.h"
#include "platform/board/idma.h"
#include "platform/kernel/sem.h"
#include "tests/platform/board/board_fixture.h"

namespace {

constexpr uint32_t BASE = 0x04300000;
constexpr uint32_t CIMR = 0x948, CPCR = 0x9C0, PCSO = 0x964, IDSR1 = 0x910;
constexpr uint32_t PRAM1 = 0x3CC0, BD = 0x2900;

// A register file with a FIFO at +8 that asserts the request line while it holds a burst.
struct Fifo {
  std::mutex m;
  std::deque<uint32_t> words;
  uint32_t reg = 0;
  void push(uint32_t count, uint32_t first) {
    {
      std::lock_guard<std::mutex> g(m);
      for (uint32_t i = 0; i < count; ++i) words.push_back(first + i);
    }
    boardIdmaRequest(size() >= 4);
  }
  size_t size() {
    std::lock_guard<std::mutex> g(m);
    return words.size();
  }
  static uint32_t read(void* c, uint32_t offset) {
    Fifo* f = static_cast<Fifo*>(c);
    if (offset != 8) return f->reg;
    uint32_t w = 0;
    size_t left;
    {
      std::lock_guard<std::mutex> g(f->m);
      if (!f->words.empty()) {
        w = f->words.front();
        f->words.pop_front();
      }
      left = f->words.size();
    }
    if (left < 4) boardIdmaRequest(false);
    return w;
  }
  static void write(void* c, uint32_t, uint32_t v) { static_cast<Fifo*>(c)->reg = v; }
};

std::atomic<int> delivered{0};
OsSemId doneSem = nullptr;
void onVector(intptr_t) {
  ++delivered;
  osSemGive(doneSem);
}

class BoardBusTest : public BoardTest {
 protected:
  Fifo fifo;
  void SetUp() override {
    BoardTest::SetUp();
    ASSERT_GT(osTaskAdopt("tBus", 100), 0);
    doneSem = osSemBCreate(OS_SEM_Q_FIFO, OsSemInitial::Empty);
    delivered = 0;
    ASSERT_EQ(boardCsAttach(BASE, 0x8000, BoardCsDevice{Fifo::read, Fifo::write, &fifo}), 0);
  }
  void TearDown() override {
    boardIdmaRequest(false);
    boardCsDetach(BASE);
    osIntConnect(8, nullptr, 0);
    osIntConnect(IDMA1_VECTOR, nullptr, 0);
    osSemDelete(doneSem);
    osTaskDisown();
  }
  // Arms IDMA1 for `bytes` (0: endless) from the FIFO into the bus address.
  void arm(uint32_t bus, uint32_t bytes) {
    immrWrite32(BOARD_BR0 + 32, BASE | 1);
    immrWrite16(PRAM1, 0x0900);
    immrWrite16(PRAM1 + 2, bytes == 0 ? 0x0006 : 0x0002);
    immrWrite32(BD + 4, bytes == 0 ? 0x7FFFFFFCu : bytes);
    immrWrite32(BD + 8, BASE + 8);
    immrWrite32(BD + 12, bus);
    immrWrite16(BD, 0xB800);
    immrWrite32(CIMR, 0x00200000);
    immrWrite16(CPCR, 0x0511);
    immrWrite16(PCSO, 0x0001);
  }
};

TEST_F(BoardBusTest, WindowAnswersOnlyWhileItsBaseRegisterMapsIt) {
  struct Row {
    uint32_t br4;
    uint32_t expected;
  } rows[] = {{0, 0xFFFFFFFF}, {BASE, 0xFFFFFFFF}, {BASE | 1, 0x1234}, {0x03300001, 0xFFFFFFFF}};
  for (const Row& r : rows) {
    immrWrite32(BOARD_BR0 + 32, r.br4);
    boardCsWrite32(BASE + 4, 0x1234);
    fifo.reg = 0x1234;  // what a mapped write would have left
    EXPECT_EQ(boardCsRead32(BASE + 4), r.expected) << std::hex << r.br4;
  }
  EXPECT_EQ(boardCsAttach(BASE + 0x4000, 16, BoardCsDevice{}), -1);  // overlaps
}

// An 8-bit device: byte ports that remember the last byte written at each offset.
struct BytePorts {
  uint8_t ports[4] = {};
  static uint8_t read(void* c, uint32_t offset) {
    return static_cast<BytePorts*>(c)->ports[offset & 3] ^ static_cast<uint8_t>(offset);
  }
  static void write(void* c, uint32_t offset, uint8_t v) {
    static_cast<BytePorts*>(c)->ports[offset & 3] = v;
  }
};

TEST_F(BoardBusTest, BytePortsAnswerAtTheirOffsetOnlyWhileMapped) {
  constexpr uint32_t PORTS = 0x04400000;
  BytePorts dev;
  BoardCsDevice d;
  d.read8 = BytePorts::read;
  d.write8 = BytePorts::write;
  d.context = &dev;
  ASSERT_EQ(boardCsAttach(PORTS, 4, d), 0);
  immrWrite32(BOARD_BR0 + 48, 0);
  boardCsWrite8(PORTS + 1, 0x5A);  // unmapped: goes nowhere
  EXPECT_EQ(dev.ports[1], 0);
  EXPECT_EQ(boardCsRead8(PORTS + 1), 0xFF);
  immrWrite32(BOARD_BR0 + 48, PORTS | 0x401);
  boardCsWrite8(PORTS + 1, 0x5A);
  boardCsWrite8(PORTS + 2, 0x33);
  EXPECT_EQ(dev.ports[1], 0x5A);
  EXPECT_EQ(dev.ports[2], 0x33);
  EXPECT_EQ(boardCsRead8(PORTS + 1), 0x5A ^ 1);  // the handler got the byte offset
  EXPECT_EQ(boardCsRead8(PORTS + 2), 0x33 ^ 2);
  EXPECT_EQ(boardCsRead8(PORTS + 4), 0xFF);      // past the window
  // Widths the devices have no handler for read all ones and write nothing.
  EXPECT_EQ(boardCsRead32(PORTS), 0xFFFFFFFFu);
  boardCsWrite32(PORTS, 0x11223344);
  EXPECT_EQ(dev.ports[0], 0);
  immrWrite32(BOARD_BR0 + 32, BASE | 1);
  fifo.reg = 0x1234;
  EXPECT_EQ(boardCsRead8(BASE + 4), 0xFF);
  boardCsWrite8(BASE + 4, 0x77);
  EXPECT_EQ(fifo.reg, 0x1234u);
  immrWrite32(BOARD_BR0 + 48, 0);
  boardCsDetach(PORTS);
}

TEST_F(BoardBusTest, LineLatchesAndIsDeliveredWhenUnmasked) {
  osIntConnect(8, onVector, 0);
  boardIrqRaise(4);
  osTaskDelay(1);
  EXPECT_EQ(delivered.load(), 0);
  EXPECT_EQ(immrRead32(BOARD_SIPEND), 0x00800000u);
  immrWrite32(BOARD_SIMASK, 0x00800000);
  EXPECT_EQ(osSemTake(doneSem, 60), OS_OK);
  EXPECT_EQ(delivered.load(), 1);
  immrWrite32(BOARD_SIPEND, 0x00800000);  // the handler's clear, one to clear
  EXPECT_EQ(immrRead32(BOARD_SIPEND), 0u);
  boardIrqRaise(4);
  EXPECT_EQ(osSemTake(doneSem, 60), OS_OK);
  EXPECT_EQ(delivered.load(), 2);
}

TEST_F(BoardBusTest, CountedTransferMovesBurstsAndCompletes) {
  osIntConnect(IDMA1_VECTOR, onVector, 0);
  uint8_t* buffer = static_cast<uint8_t*>(cacheDmaMalloc(64));
  arm(boardBusAddress(buffer), 32);
  fifo.push(12, 0x01020300);
  ASSERT_EQ(osSemTake(doneSem, 60), OS_OK);
  EXPECT_EQ(fifo.size(), 4u);  // the third burst stays: the count was two
  EXPECT_EQ(buffer[3], 0x00);
  EXPECT_EQ(buffer[7], 0x01);
  EXPECT_EQ(buffer[31], 0x07);
  EXPECT_EQ(buffer[32], 0);
  EXPECT_EQ(immrRead8(IDSR1) & 0x02, 0x02);
  EXPECT_EQ(immrRead32(PRAM1 + 8), boardBusAddress(buffer) + 32);
  cacheDmaFree(buffer);
}

TEST_F(BoardBusTest, EndlessTransferKeepsItsDestinationAndCountsBytes) {
  uint8_t* sink = static_cast<uint8_t*>(cacheDmaMalloc(20));
  arm(boardBusAddress(sink), 0);
  fifo.push(12, 0x100);
  for (int i = 0; i < 10 && fifo.size() > 0; ++i) osTaskDelay(1);
  EXPECT_EQ(fifo.size(), 0u);
  EXPECT_EQ(immrRead32(PRAM1 + 0x14), 48u);
  EXPECT_EQ(immrRead32(PRAM1 + 8), boardBusAddress(sink));
  EXPECT_EQ(sink[3], 0x08);  // the last burst: words 8 to 11
  cacheDmaFree(sink);
}

TEST_F(BoardBusTest, DestinationOutsideDmaMemoryMovesNothing) {
  std::vector<uint8_t> plain(64);
  const uint32_t bus = boardBusMap(plain.data(), plain.size());
  arm(bus + 0x100000, 32);  // no window there
  fifo.push(8, 1);
  osTaskDelay(2);
  EXPECT_EQ(fifo.size(), 8u);
  EXPECT_GT(idmaCounts().refused, 0u);
  boardBusUnmap(bus);
}

}  // namespace
