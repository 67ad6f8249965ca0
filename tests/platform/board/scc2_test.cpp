// The SCC2 unit as the firmware drives it: transmit descriptors sent with their address bits,
// answers taken into the armed buffer up to MRBLR (the rest dropped), short answers left open with
// RIBC telling their length, receive faults, commands done at once, and vector 61 delivered when
// SCCM and CIMR allow.
#include <atomic>
#include <vector>

#include "platform/board/board_units.h"
#include "platform/board/scc2.h"
#include "platform/kernel/sem.h"
#include "tests/platform/board/board_fixture.h"

namespace {

// These are offsets into the internal register block, in the form the immr calls take. Descriptors
// are 8 bytes each, with status at +0, length at +2 and buffer address at +4. The test uses one
// for receiving at 0x2800 and two for sending, at 0x2810 and 0x2818.
constexpr uint32_t CIMR = 0x948, CISR = 0x94C, CPCR = 0x9C0, GSMR_L = 0xA20, TODR = 0xA2C;
constexpr uint32_t SCCE = 0xA30, SCCM = 0xA34, PRAM = 0x3D00;
constexpr uint32_t RXBD = 0x2800, TXBD = 0x2810;

std::atomic<int> interrupts{0};
OsSemId interruptSem = nullptr;

// The semaphore is given last, so that a test which has taken it finds the count already raised
// and the CISR bit already cleared.
void onInterrupt(intptr_t) {
  ++interrupts;
  immrWrite32(CISR, 0x20000000);  // in service: cleared as the handler does
  osSemGive(interruptSem);
}

class Scc2Test : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    ASSERT_GT(osTaskAdopt("tScc2", 100), 0);
    interruptSem = osSemBCreate(OS_SEM_Q_FIFO, OsSemInitial::Empty);
    interrupts = 0;
    osIntConnect(SCC2_VECTOR, onInterrupt, 0);
    rx_ = static_cast<uint8_t*>(cacheDmaMalloc(64));
    immrWrite16(PRAM + 0x00, RXBD);
    immrWrite16(PRAM + 0x02, TXBD);
    immrWrite16(PRAM + 0x48, 0);
    immrWrite16(PRAM + 0x4A, 0);
    immrWrite16(SCCM, 0x0001);
    immrWrite32(CIMR, 0x20000000);
    // The command loads the working descriptor pointers from the two base addresses, so these must
    // be written to the parameter RAM first.
    immrWrite16(CPCR, 0x0041);
    immrWrite32(GSMR_L, 0x00028034);
    // This plays the device at the other end of the line: it records the words that were sent and
    // replies with whatever answer_ holds at that moment. It refers to the fixture object, so
    // TearDown has to detach it.
    scc2Attach([this](const std::vector<uint16_t>& sent) {
      sent_ = sent;
      return Scc2Answer{answer_, 0};
    });
  }
  // The peer and the interrupt handler are removed before the buffer and the semaphore they use,
  // so neither can run on something already released.
  void TearDown() override {
    scc2Attach(nullptr);
    osIntConnect(SCC2_VECTOR, nullptr, 0);
    cacheDmaFree(rx_);
    for (uint32_t b : mapped_) boardBusUnmap(b);
    osSemDelete(interruptSem);
    osTaskDisown();
  }

  // Arms the receive descriptor for `mrblr` bytes and sends the frame as two descriptors.
  void send(uint16_t mrblr) {
    immrWrite32(RXBD + 4, boardBusAddress(rx_));
    immrWrite16(RXBD + 2, 0);
    immrWrite16(PRAM + 0x10, RXBD);
    immrWrite16(PRAM + 0x06, mrblr);
    // The count of free bytes starts equal to the buffer limit and falls with each byte stored. It
    // is set again here because a short answer leaves it part way down.
    immrWrite16(PRAM + 0x12, mrblr);
    // 0xB000 marks the descriptor empty (0x8000), last in its ring (0x2000) and raising an
    // interrupt (0x1000). It is written after the address and the length, since from then on the
    // unit may use them.
    immrWrite16(RXBD, 0xB000);
    mapped_.push_back(boardBusMap(&address_, 1));
    mapped_.push_back(boardBusMap(data_, sizeof data_));
    immrWrite32(TXBD + 4, mapped_[mapped_.size() - 2]);
    immrWrite16(TXBD + 2, 1);
    immrWrite32(TXBD + 12, mapped_.back());
    immrWrite16(TXBD + 10, sizeof data_);
    immrWrite16(PRAM + 0x20, TXBD);
    // The second descriptor is made ready before the first, so the unit finds the whole frame when
    // it starts. The first carries 0x0400, which sends its byte as an address: 3 goes out as
    // 0x103, while the data bytes go out plain.
    immrWrite16(TXBD + 8, 0xB000);
    immrWrite16(TXBD, 0x8400);
    immrWrite16(TODR, 0x8000);
  }

  uint8_t* rx_ = nullptr;
  uint8_t address_ = 3;
  uint8_t data_[2] = {0xAA, 0xBB};
  std::vector<uint32_t> mapped_;
  std::vector<uint16_t> sent_;
  std::vector<uint16_t> answer_;
};

// In an answer, bit 8 marks an address word. Address 0 (0x100) opens reception and any other
// closes it, and the address words themselves are not stored. So {0x105, 1, 0x100, 4, 5} stores
// only 4 and 5. The descriptor closes only when the buffer is full; three bytes into a limit of 10
// leave it open with a remaining count of 7.
TEST_F(Scc2Test, SendsDescriptorsAndTakesTheAnswerIntoTheArmedBuffer) {
  struct Case {
    const char* what;
    std::vector<uint16_t> answer;
    uint16_t mrblr;
    std::vector<uint8_t> stored;
    bool closed;
  } cases[] = {
      {"fills the buffer, the rest dropped", {0x100, 1, 2, 3, 4, 5, 6, 7}, 5, {1, 2, 3, 4, 5}, true},
      {"short answer stays open", {0x100, 9, 8, 7}, 10, {9, 8, 7}, false},
      {"another address is not admitted", {0x105, 1, 2, 3, 4, 5}, 5, {}, false},
      {"admitted again by address 0", {0x105, 1, 0x100, 4, 5}, 5, {4, 5}, false},
      {"no answer", {}, 5, {}, false},
  };
  for (const Case& c : cases) {
    answer_ = c.answer;
    std::fill(rx_, rx_ + 64, 0);
    // Events are cleared by writing ones, so this removes what the previous case left behind.
    immrWrite16(SCCE, 0xFFFF);
    const int before = interrupts;
    send(c.mrblr);
    EXPECT_EQ(sent_, (std::vector<uint16_t>{0x103, 0xAA, 0xBB})) << c.what;
    EXPECT_EQ(immrRead16(TXBD) & 0x8000, 0) << c.what << ": R cleared once sent";
    EXPECT_EQ(immrRead16(PRAM + 0x20), TXBD) << c.what << ": TBPTR wrapped";
    EXPECT_EQ(std::vector<uint8_t>(rx_, rx_ + c.stored.size()), c.stored) << c.what;
    EXPECT_EQ(rx_[c.stored.size()], 0) << c.what << ": nothing stored beyond";
    EXPECT_EQ(immrRead16(PRAM + 0x12), c.mrblr - c.stored.size()) << c.what << ": RIBC";
    EXPECT_EQ((immrRead16(RXBD) & 0x8000) == 0, c.closed) << c.what;
    EXPECT_EQ(immrRead16(RXBD + 2), c.closed ? c.mrblr : 0) << c.what;
    EXPECT_EQ(immrRead16(SCCE), c.closed ? 0x0003 : 0x0002) << c.what << ": TX, and RX at close";
    if (c.closed) {
      ASSERT_EQ(osSemTake(interruptSem, 60), OS_OK) << c.what;
      EXPECT_EQ(interrupts, before + 1) << c.what;
      EXPECT_EQ(immrRead32(CISR), 0u) << c.what << ": the handler cleared its bit";
    } else {
      // The sending event is 0x0002 and SCCM lets through only 0x0001, so a frame whose answer
      // stays open must not wake the handler. The wait of 2 ticks gives a wrong interrupt time to
      // arrive.
      EXPECT_EQ(osSemTake(interruptSem, 2), OS_ERROR) << c.what;
      EXPECT_EQ(interrupts, before) << c.what << ": TX alone is masked by SCCM";
    }
  }
}

TEST_F(Scc2Test, MaskedInterruptIsNotDeliveredAndCommandsAreDoneAtOnce) {
  // SCCM still allows the receive event, so only CIMR holds the interrupt back. The event register
  // must record 0x0003 all the same.
  immrWrite32(CIMR, 0);
  answer_ = {0x100, 1, 2, 3, 4, 5};
  send(5);
  EXPECT_EQ(immrRead16(SCCE), 0x0003);
  EXPECT_EQ(osSemTake(interruptSem, 2), OS_ERROR);
  EXPECT_EQ(interrupts, 0);
  // The pointer is moved off its base first; otherwise the command's reset of it could not be
  // seen.
  immrWrite16(PRAM + 0x10, 0x2808);
  immrWrite16(CPCR, 0x0041);
  EXPECT_EQ(immrRead16(CPCR), 0x0040) << "FLG clears at once";
  EXPECT_EQ(immrRead16(PRAM + 0x10), RXBD) << "INIT RX AND TX PARAMETERS resets RBPTR";
  immrWrite32(GSMR_L, 0x00028004);  // transmitter and receiver off: nothing leaves
  // The words of the earlier frame are dropped, so an empty list means that the peer was not
  // called again.
  sent_.clear();
  send(5);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(Scc2Test, ReceiveFaultsReachCountersEventsAndBreakLength) {
  // The first four values go to counters, 0x0060 is raised as events and 9 is the break length.
  // With the sending event 0x0002 the register reads 0x0062; the receive event is missing because
  // three bytes do not fill a buffer of 10.
  scc2FaultsOnNextReception(Scc2Faults{1, 2, 3, 4, 0x0060, 9});
  answer_ = {0x100, 1, 2, 3};
  send(10);
  EXPECT_EQ(immrRead16(PRAM + 0x3E), 1);
  EXPECT_EQ(immrRead16(PRAM + 0x40), 2);
  EXPECT_EQ(immrRead16(PRAM + 0x42), 3);
  EXPECT_EQ(immrRead16(PRAM + 0x44), 4);
  EXPECT_EQ(immrRead16(PRAM + 0x46), 9);
  EXPECT_EQ(immrRead16(SCCE), 0x0062);
  immrWrite16(SCCE, 0x0040);
  EXPECT_EQ(immrRead16(SCCE), 0x0022) << "one to clear";
  // The faults were used up by the first reception, so a second one must leave the counter at 1.
  send(10);
  EXPECT_EQ(immrRead16(PRAM + 0x3E), 1) << "faults come once";
}

}  // namespace
