// The SPI unit as a display driver programs it: nothing moves before the channel's INIT command,
// a start shifts the ready descriptors' bytes over the SPMODE clock's time, the device's answer
// lands in the receive descriptor, and vector 37 comes only while SPIM and CIMR allow it (and not
// at all with the lost-interrupt fault).
#include <atomic>
#include <vector>

#include "platform/board/board_units.h"
#include "platform/board/spi.h"
#include "platform/kernel/sem.h"
#include "tests/platform/board/board_fixture.h"

namespace {

constexpr uint32_t CIMR = 0x948, CISR = 0x94C, CPCR = 0x9C0;
constexpr uint32_t SPMODE = 0xAA0, SPIE = 0xAA6, SPIM = 0xAAA, SPCOM = 0xAAD;
constexpr uint32_t PRAM = 0x3D80;
constexpr uint32_t RXBD = 0x2700, TXBD = 0x2708;
constexpr uint16_t MODE = 0x2F7F;  // clock invert, /16, MSB first, master, enabled, 8 bits, PM 15
constexpr uint64_t SECOND = 1000000;

std::atomic<int> interrupts{0};
std::atomic<uint8_t> spieSeen{0};
std::atomic<uint32_t> cisrSeen{0};
OsSemId interruptSem = nullptr;

// The driver's handler: clear every event, end the interrupt, wake the sender.
void onInterrupt(intptr_t) {
  ++interrupts;
  spieSeen = immrRead8(SPIE);
  cisrSeen = immrRead32(CISR);
  immrWrite8(SPIE, 0xFF);
  immrWrite32(CISR, SPI_CIMR_BIT);
  osSemGive(interruptSem);
}

class SpiTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    ASSERT_GT(osTaskAdopt("tSpi", 100), 0);
    interruptSem = osSemBCreate(OS_SEM_Q_FIFO, OsSemInitial::Empty);
    interrupts = 0;
    spieSeen = 0;
    osIntConnect(SPI_VECTOR, onInterrupt, 0);
    tx_ = static_cast<uint8_t*>(cacheDmaMalloc(4096));
    rx_ = static_cast<uint8_t*>(cacheDmaMalloc(4096));
    spiAttach([this](const std::vector<uint8_t>& sent) {
      received_.push_back(sent);
      return answer_;
    });
  }
  void TearDown() override {
    spiAttach(nullptr);
    spiLoseInterrupts(false);
    osIntConnect(SPI_VECTOR, nullptr, 0);
    cacheDmaFree(tx_);
    cacheDmaFree(rx_);
    osSemDelete(interruptSem);
    osTaskDisown();
  }

  // The channel's set-up as the driver makes it; INIT last unless left out.
  void program(bool init = true, uint8_t spim = 0x37, uint16_t mode = MODE) {
    immrWrite16(PRAM + 0x00, 0x0700);
    immrWrite16(PRAM + 0x02, 0x0708);
    immrWrite8(PRAM + 0x04, 0x18);
    immrWrite8(PRAM + 0x05, 0x18);
    immrWrite16(PRAM + 0x06, 0x1000);
    immrWrite16(RXBD, 0xB000);
    immrWrite16(RXBD + 2, 0);
    immrWrite32(RXBD + 4, boardBusAddress(rx_));
    immrWrite16(TXBD, 0xB800);
    immrWrite16(TXBD + 2, 0);
    immrWrite32(TXBD + 4, boardBusAddress(tx_));
    immrWrite8(SPIM, spim);
    immrWrite8(SPIE, 0xFF);
    immrWrite32(CIMR, immrRead32(CIMR) | SPI_CIMR_BIT);
    immrWrite16(SPMODE, mode);
    if (init) immrWrite16(CPCR, 0x0051);
  }
  // One message as the driver's server sends it: the bytes into the transmit buffer, the
  // descriptors armed, STR.
  void start(const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), tx_);
    immrWrite16(TXBD + 2, static_cast<uint16_t>(bytes.size()));
    immrWrite32(TXBD + 4, boardBusAddress(tx_));
    immrWrite16(RXBD, 0xA200);
    immrWrite16(TXBD, 0xB800);
    immrWrite8(SPCOM, 0x80);
  }
  static bool interrupted() { return osSemTake(interruptSem, 60) == OS_OK; }
  // Waits (board time) until the transmit descriptor is no longer ready.
  static bool transmitted() {
    return osDeviceWaitFor([] { return !(immrRead16(TXBD) & 0x8000); }, SECOND);
  }

  uint8_t* tx_ = nullptr;
  uint8_t* rx_ = nullptr;
  std::vector<std::vector<uint8_t>> received_;
  std::vector<uint8_t> answer_;
};

TEST_F(SpiTest, NothingMovesBeforeTheInitCommand) {
  program(false);
  start({0, 0, 'A'});
  osTaskDelay(10);
  EXPECT_TRUE(received_.empty());
  EXPECT_EQ(immrRead16(TXBD) & 0x8000, 0x8000) << "the descriptor stays ready";
  EXPECT_EQ(spiCounts().startsRefused, 1u);
  EXPECT_FALSE(spiInitialised());

  immrWrite16(CPCR, 0x0051);
  EXPECT_EQ(immrRead16(CPCR) & 1, 0) << "the command is done at once";
  EXPECT_TRUE(spiInitialised());
  start({0, 0, 'A'});
  ASSERT_TRUE(interrupted());
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0], (std::vector<uint8_t>{0, 0, 'A'}));
}

TEST_F(SpiTest, CommandsForOtherChannelsLeaveTheSpiUninitialised) {
  program(false);
  immrWrite16(CPCR, 0x0041);  // INIT on SCC2's channel
  immrWrite16(CPCR, 0x0151);  // another opcode on the SPI's channel
  immrWrite16(CPCR, 0x0050);  // no FLG: not a command
  EXPECT_FALSE(spiInitialised());
  EXPECT_EQ(spiCounts().inits, 0u);
}

TEST_F(SpiTest, TransferTakesItsClockTimeAndDeliversAnswerAndInterrupt) {
  program();
  answer_ = {0x11, 0x22};  // shorter than sent: the rest reads high
  std::vector<uint8_t> bytes = {0, 0, 'H', 'e', 'l', 'l', 'o'};
  const uint64_t began = osMicrosecondsGet();
  start(bytes);
  EXPECT_TRUE(spiBusy());
  ASSERT_TRUE(interrupted());
  const uint64_t took = osMicrosecondsGet() - began;
  // 52 MHz / (16 x 4 x 16) = 50.78 kHz: 8 bits take 157.5 us.
  EXPECT_EQ(spiCharTimeUs(), 158u);
  EXPECT_GE(took, bytes.size() * spiCharTimeUs());
  EXPECT_FALSE(spiBusy());
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0], bytes);
  EXPECT_EQ(immrRead16(TXBD) & 0x8000, 0) << "ready bit cleared";
  EXPECT_EQ(immrRead16(RXBD + 2), bytes.size());
  EXPECT_EQ(immrRead16(RXBD) & 0x8000, 0x8000) << "continuous mode keeps the buffer empty";
  const std::vector<uint8_t> stored(rx_, rx_ + bytes.size());
  EXPECT_EQ(stored, (std::vector<uint8_t>{0x11, 0x22, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(spieSeen & 0x03, 0x03) << "TXB and RXB";
  EXPECT_EQ(cisrSeen & SPI_CIMR_BIT, SPI_CIMR_BIT);
  EXPECT_EQ(immrRead8(SPIE), 0) << "one to clear";
  EXPECT_EQ(immrRead32(CISR) & SPI_CIMR_BIT, 0u);
  EXPECT_EQ(spiCounts().interrupts, 1u);

  start({0, 0, 0x01});  // the next message: the descriptors wrap onto themselves
  ASSERT_TRUE(interrupted());
  ASSERT_EQ(received_.size(), 2u);
  EXPECT_EQ(received_[1], (std::vector<uint8_t>{0, 0, 0x01}));
}

TEST_F(SpiTest, InterruptComesOnlyWhileSpimAndCimrAllowIt) {
  const struct {
    const char* what;
    uint8_t spim;
    bool cimr;
    bool lost;
    bool interrupt;
  } rows[] = {{"enabled", 0x37, true, false, true},
              {"SPIM masks TXB and RXB", 0x34, true, false, false},
              {"CIMR masks the SPI", 0x37, false, false, false},
              {"lost-interrupt fault", 0x37, true, true, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    interrupts = 0;
    program(true, r.spim);
    if (!r.cimr) immrWrite32(CIMR, 0);
    spiLoseInterrupts(r.lost);
    const SpiCounts before = spiCounts();
    start({0, 0, 'x'});
    ASSERT_TRUE(transmitted());
    osTaskDelay(2);
    EXPECT_EQ(interrupts.load(), r.interrupt ? 1 : 0);
    EXPECT_EQ(immrRead8(SPIE) & 0x03, r.interrupt ? 0 : 0x03) << "events stay set unhandled";
    EXPECT_EQ(immrRead32(CISR) & SPI_CIMR_BIT, 0u);
    EXPECT_EQ(spiCounts().interruptsLost - before.interruptsLost, r.lost ? 1u : 0u);
    if (r.interrupt) osSemTake(interruptSem, OS_NO_WAIT);
  }
}

TEST_F(SpiTest, StartsThatCannotShiftAreRefused) {
  const struct {
    const char* what;
    uint16_t mode;
    bool ready;
    bool busy;
  } rows[] = {{"disabled", MODE & ~0x0100, true, false},
              {"slave", MODE & ~0x0200, true, false},
              {"no ready descriptor", MODE, false, false},
              {"a transfer running", MODE, true, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    program(true, 0x37, r.mode);
    received_.clear();
    const uint64_t refused = spiCounts().startsRefused;
    if (r.busy) {
      start({0, 0, 'a', 'b', 'c'});
      immrWrite8(SPCOM, 0x80);  // again, while the first shifts
      EXPECT_EQ(spiCounts().startsRefused, refused + 1);
      ASSERT_TRUE(interrupted());
      EXPECT_EQ(received_.size(), 1u);
      continue;
    }
    if (r.ready) {
      start({0, 0, 'a'});
    } else {
      immrWrite16(TXBD, 0x3800);
      immrWrite8(SPCOM, 0x80);
    }
    osTaskDelay(5);
    EXPECT_TRUE(received_.empty());
    EXPECT_EQ(spiCounts().startsRefused, refused + 1);
    EXPECT_EQ(immrRead8(SPCOM) & 0x80, 0) << "STR clears once taken";
  }
}

TEST_F(SpiTest, DescriptorsUpToTheLastMakeOneFrame) {
  program();
  // Two transmit descriptors: the first without L, the second with L and W.
  immrWrite16(TXBD + 8, 0);
  uint8_t* second = static_cast<uint8_t*>(cacheDmaMalloc(16));
  second[0] = 'y';
  second[1] = 'z';
  tx_[0] = 0;
  tx_[1] = 0;
  immrWrite16(TXBD + 2, 2);
  immrWrite32(TXBD + 4, boardBusAddress(tx_));
  immrWrite16(TXBD + 10, 2);
  immrWrite32(TXBD + 12, boardBusAddress(second));
  immrWrite16(TXBD + 8, 0xB800);
  immrWrite16(TXBD, 0x9000);  // ready, interrupt, not last, no wrap
  immrWrite8(SPCOM, 0x80);
  ASSERT_TRUE(interrupted());
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0], (std::vector<uint8_t>{0, 0, 'y', 'z'}));
  EXPECT_EQ(immrRead16(TXBD) & 0x8000, 0);
  EXPECT_EQ(immrRead16(TXBD + 8) & 0x8000, 0);
  EXPECT_EQ(immrRead16(PRAM + 0x20), 0x0708) << "TBPTR wrapped to TBASE";
  cacheDmaFree(second);
}

TEST_F(SpiTest, FullReceiveDescriptorGivesBusyAndStoresNothing) {
  program();
  rx_[0] = 0x5A;
  answer_ = {1, 2, 3};
  std::copy_n(std::vector<uint8_t>{0, 0, 'q'}.begin(), 3, tx_);
  immrWrite16(TXBD + 2, 3);
  immrWrite16(RXBD, 0x2000);  // not empty
  immrWrite16(TXBD, 0xB800);
  immrWrite8(SPCOM, 0x80);
  ASSERT_TRUE(interrupted());
  EXPECT_EQ(spieSeen & 0x07, 0x06) << "BSY and TXB, no RXB";
  EXPECT_EQ(rx_[0], 0x5A);
}

TEST_F(SpiTest, ConfiguringTheBoardAgainForgetsTheInit) {
  program();
  ASSERT_TRUE(spiInitialised());
  ASSERT_EQ(boardConfigure(BoardConfig{}), 0);
  EXPECT_FALSE(spiInitialised());
  program(false);
  start({0, 0, 'z'});
  osTaskDelay(5);
  EXPECT_TRUE(received_.empty());
}

}  // namespace
