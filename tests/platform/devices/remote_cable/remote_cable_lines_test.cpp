// The cable's eight lines through the chip: each the AND of both ends, pulses from register 25,
// edges into the asserted level of armed lines latched in register 22 (cleared on read) and
// raising IRQ3 on vector 6 while SIMASK lets it through, the loop-back of lines the instrument
// drives, and an absent chip.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/platform/devices/remote_cable/remote_cable_fixture.h"

namespace cabletest {
namespace {

// Each test starts with a reset, configured chip whose registers 21 and 23 are still 0, so nothing
// latches until the test arms lines itself, usually through arm().
class LinesTest : public CableTest {
 protected:
  void SetUp() override {
    CableTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so without this check
    // configure() would go on to talk to a chip that may never have been attached.
    if (HasFatalFailure()) return;
    configure();  // pulse lines 0x5B, READY with polarity 1
  }
  // Register 22 as a driver reads it (the read clears it).
  static uint8_t cause() {
    // The read goes through the byte protocol and so has a side effect: it empties register 22 and
    // lets the next event interrupt again. Tests that only want to look use
    // remoteCableRegister(22), which leaves the register as it is. On a time-out 0xEE comes back,
    // a value no test here expects.
    const std::optional<uint8_t> c = readReg(22);
    EXPECT_TRUE(c.has_value());
    return c.value_or(0xEE);
  }
  // The logged event kinds in order, without the register writes, so that a test can compare what
  // the chip did without listing every byte it sent to cause it.
  static std::vector<RemoteCableEventKind> kinds() {
    std::vector<RemoteCableEventKind> out;
    for (const RemoteCableEvent& e : remoteCableLog())
      if (e.kind != RemoteCableEventKind::RegisterWrite) out.push_back(e.kind);
    return out;
  }
};

TEST_F(LinesTest, EachLineIsTheAndOfBothEnds) {
  // In the fourth row the instrument holds PREPARE low (0xFE) and the peer holds START low (0xFD),
  // so the cable reads 0xFE & 0xFD = 0xFC. In the fifth both pull PREPARE, and the line is simply
  // low.
  const struct {
    uint8_t instrument;
    uint8_t peerPulled;
    uint8_t levels;
  } rows[] = {{0xFF, 0x00, 0xFF},
              {0x7F, 0x00, 0x7F},
              {0xFF, bit(READY), static_cast<uint8_t>(~bit(READY))},
              {0xFE, bit(START), 0xFC},
              {0xFE, bit(PREPARE), 0xFE},
              {0x00, 0xFF, 0x00}};
  for (const auto& r : rows) {
    ASSERT_TRUE(writeReg(26, r.instrument));
    // All eight lines are set in each row, released as well as pulled, so nothing the peer did in
    // an earlier row carries over.
    for (int line = 0; line < 8; ++line) {
      if (r.peerPulled & bit(line))
        remoteCablePeerPull(line);
      else
        remoteCablePeerRelease(line);
    }
    EXPECT_EQ(remoteCableLevels(), r.levels);
    EXPECT_EQ(readReg(14), r.levels);
    EXPECT_EQ(remoteCableInstrumentOutput(), r.instrument);
    // The cast matters: ~ promotes to int, so ~0x20 is a negative number and would never equal the
    // byte 0xDF.
    EXPECT_EQ(remoteCablePeerOutput(), static_cast<uint8_t>(~r.peerPulled));
  }
  EXPECT_EQ(interrupts.load(), 0) << "nothing armed";
}

TEST_F(LinesTest, AnArmedPulseLineTheInstrumentPulsesLoopsBack) {
  arm(103);  // PREPARE, START, SHUTDOWN, READY, STOP
  remoteCableClearLog();
  ASSERT_TRUE(writeReg(25, bit(START)));
  // This must be read before anything sleeps. The pulse is timed on the kernel clock, and the line
  // is high again once that clock has passed its width.
  EXPECT_EQ(remoteCableLevels(), static_cast<uint8_t>(~bit(START))) << "held low by the pulse";
  ASSERT_TRUE(interrupted());
  EXPECT_EQ(interrupts.load(), 1);
  EXPECT_EQ(cause(), bit(START));
  EXPECT_EQ(cause(), 0) << "cleared by the read";
  settle();
  EXPECT_EQ(remoteCableLevels(), 0xFF) << "the pulse ended";
  // The line going high is an edge out of the asserted level, as START has polarity 0, so it must
  // leave register 22 empty.
  EXPECT_EQ(remoteCableRegister(22), 0) << "the release latched nothing";
  EXPECT_EQ(interrupts.load(), 1);
  const std::vector<RemoteCableEventKind> expected = {
      RemoteCableEventKind::InstrumentPulse, RemoteCableEventKind::InstrumentLevels,
      RemoteCableEventKind::Latched, RemoteCableEventKind::Interrupt,
      RemoteCableEventKind::InstrumentLevels};
  EXPECT_EQ(kinds(), expected);
  // The pulse lasted its width in kernel time.
  std::vector<RemoteCableEvent> levels;
  for (const RemoteCableEvent& e : remoteCableLog())
    if (e.kind == RemoteCableEventKind::InstrumentLevels) levels.push_back(e);
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0].value, static_cast<uint8_t>(~bit(START)));
  EXPECT_EQ(levels[1].value, 0xFF);
  // The difference can be compared exactly because both events are stamped from the virtual kernel
  // clock, not from real time.
  EXPECT_EQ(levels[1].timeUs - levels[0].timeUs, REMOTE_CABLE_PULSE_US);
  EXPECT_LT(levels[0].sequence, levels[1].sequence);
}

// Register 20 holds 0x20 from configure(), which is bit(READY): READY is asserted when high and
// every other line when low. The same write of register 26 can therefore assert one line and
// deassert another.
TEST_F(LinesTest, LevelLinesTheInstrumentDrivesLatchOnAssertionUnderTheirPolarity) {
  arm(103);
  // SHUTDOWN (polarity 0) is asserted by pulling it; READY (polarity 1) by releasing it.
  ASSERT_TRUE(writeReg(26, static_cast<uint8_t>(~bit(SHUTDOWN))));
  ASSERT_TRUE(interrupted());
  EXPECT_EQ(cause(), bit(SHUTDOWN));
  ASSERT_TRUE(writeReg(26, 0xFF));  // SHUTDOWN released
  ASSERT_TRUE(writeReg(26, static_cast<uint8_t>(~bit(READY))));  // READY deasserted
  settle();
  // Neither write above may latch: SHUTDOWN went high and READY went low, and each of these leaves
  // the line's asserted level. Looking without clearing keeps the check free of side effects.
  EXPECT_EQ(remoteCableRegister(22), 0);
  ASSERT_TRUE(writeReg(26, 0xFF));  // READY asserted
  ASSERT_TRUE(interrupted());
  EXPECT_EQ(cause(), bit(READY));
  EXPECT_EQ(interrupts.load(), 2);
}

TEST_F(LinesTest, PeerEventsLatchOnlyArmedLinesEnteringTheirAssertedLevel) {
  enum class Act { Pull, Release, Pulse };
  // Register 21 takes enables and register 23 takes arms, and a line latches only with its bit in
  // both. The mask 103 is 64+32+4+2+1; 180 is 128+32+16+4, that is POWERON, READY, STARTREQ and
  // SHUTDOWN.
  const struct {
    int line;
    Act act;
    uint8_t enables, arms;
    uint8_t latched;
  } rows[] = {
      {START, Act::Pulse, 103, 103, bit(START)},
      {STOP, Act::Pulse, 103, 103, bit(STOP)},
      {START, Act::Pulse, 0, 0, 0},                   // not armed
      {START, Act::Pulse, bit(START), 0, 0},          // enabled but not armed
      {START, Act::Pulse, 0, bit(START), 0},          // armed but not enabled
      {SHUTDOWN, Act::Pull, 103, 103, bit(SHUTDOWN)},
      {READY, Act::Pull, 103, 103, 0},                // polarity 1: pulling deasserts
      {STARTREQ, Act::Pulse, 180, 180, bit(STARTREQ)},
      {POWERON, Act::Pull, 180, 180, bit(POWERON)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.line);
    // The steps of arm() are written out because some rows need different values in the two
    // registers, while arm() writes one mask to both.
    ASSERT_TRUE(writeReg(23, 0));
    ASSERT_TRUE(writeReg(21, r.enables));
    ASSERT_TRUE(writeReg(23, r.arms));
    // The counter runs on through all rows, so each row compares only its own increase.
    const int before = interrupts.load();
    if (r.act == Act::Pull) remoteCablePeerPull(r.line);
    if (r.act == Act::Release) remoteCablePeerRelease(r.line);
    if (r.act == Act::Pulse) remoteCablePeerPulse(r.line, 2000);
    settle();
    EXPECT_EQ(interrupts.load() - before, r.latched ? 1 : 0);
    // This read also clears register 22, so the later check sees only what the release itself
    // latched.
    EXPECT_EQ(cause(), r.latched);
    for (int line = 0; line < 8; ++line) remoteCablePeerRelease(line);
    settle();
    EXPECT_EQ(remoteCableLevels(), 0xFF);
    // Releasing a level line latches nothing, except READY, asserted when high.
    const uint8_t onRelease = (r.line == READY && (r.arms & r.enables & bit(READY))) ? bit(READY)
                                                                                   : 0;
    // In the READY row the pull latched nothing, but the release raises the line into its asserted
    // level and gives 0x20. The read also leaves the register empty for the next row.
    EXPECT_EQ(cause(), onRelease);
  }
}

TEST_F(LinesTest, PeerPulseReleasesAfterItsWidth) {
  arm(103);
  remoteCableClearLog();
  const uint64_t t0 = osMicrosecondsGet();
  remoteCablePeerPulse(STOP, 5000);
  EXPECT_EQ(remoteCableLevels(), static_cast<uint8_t>(~bit(STOP)));
  ASSERT_TRUE(interrupted());
  settle();
  EXPECT_EQ(remoteCableLevels(), 0xFF);
  std::vector<RemoteCableEvent> peer;
  for (const RemoteCableEvent& e : remoteCableLog())
    if (e.kind == RemoteCableEventKind::PeerLevels) peer.push_back(e);
  ASSERT_EQ(peer.size(), 2u);
  EXPECT_EQ(peer[0].value, static_cast<uint8_t>(~bit(STOP)));
  EXPECT_EQ(peer[1].value, 0xFF);
  // Equality holds because the kernel clock does not move between taking t0 and starting the
  // pulse; the release is then stamped exactly 5000 us later.
  EXPECT_EQ(peer[1].timeUs - t0, 5000u);
  EXPECT_EQ(cause(), bit(STOP));
}

TEST_F(LinesTest, MaskedInterruptWaitsInSipendAndOneStaysRaisedUntilTheCauseIsRead) {
  arm(103);
  immrWrite32(BOARD_SIMASK, 0);
  remoteCablePeerPulse(START, 1000);
  // Three ticks are far longer than the 1000 us pulse, so the line is high again by now. What
  // keeps the request pending is the latch and SIPEND, not the level of the line.
  settle(3);
  EXPECT_EQ(interrupts.load(), 0);
  EXPECT_EQ(immrRead32(BOARD_SIPEND) & IRQ3, IRQ3);
  // A second event while register 22 is unread adds its line but no new interrupt.
  remoteCablePeerPull(SHUTDOWN);
  // START is 2 and SHUTDOWN is 4, so the register holds 6. A read through cause() here would clear
  // it and re-arm the interrupt, which would spoil the rest of the test.
  EXPECT_EQ(remoteCableRegister(22), bit(START) | bit(SHUTDOWN));
  immrWrite32(BOARD_SIMASK, IRQ3);
  ASSERT_TRUE(interrupted());
  settle(3);
  EXPECT_EQ(interrupts.load(), 1);
  EXPECT_EQ(cause(), bit(START) | bit(SHUTDOWN));
  remoteCablePeerPulse(STOP, 1000);
  ASSERT_TRUE(interrupted()) << "a cause read re-arms the interrupt";
  EXPECT_EQ(interrupts.load(), 2);
  // SHUTDOWN is still held low by the peer but does not show again: latching follows the edge, and
  // a line that merely stays asserted adds nothing after the read.
  EXPECT_EQ(cause(), bit(STOP));
}

TEST_F(LinesTest, AbsentChipReadsZeroDrivesNothingAndLatchesNothing) {
  ASSERT_TRUE(writeReg(26, 0x00));
  arm(103);  // after the lines went low: no edge, no interrupt
  EXPECT_EQ(remoteCableLevels(), 0x00);
  remoteCableSetAbsent(true);
  EXPECT_EQ(remoteCableLevels(), 0xFF) << "an empty slot pulls no line";
  // Chip select 6 is still mapped, so the empty slot reads 0. An unmapped window would read 0xFF
  // instead.
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(data(), 0);
  boardCsWrite8(COMMAND, 0x40 | 20);
  EXPECT_EQ(status(), 0) << "the byte went nowhere";
  // With the status at 0 the input buffer always looks free, so both bytes are sent at once and
  // only the wait for output-buffer-full runs into its time-out.
  EXPECT_FALSE(resetCommand().has_value()) << "no answer in 5 s";
  remoteCablePeerPulse(START, 1000);
  remoteCablePeerPull(SHUTDOWN);
  settle(3);
  EXPECT_EQ(interrupts.load(), 0);
  // The peer still drives the cable while the slot is empty: the START pulse has ended, and the
  // pull on SHUTDOWN leaves 0xFB.
  EXPECT_EQ(remoteCableLevels(), static_cast<uint8_t>(~bit(SHUTDOWN)));
  remoteCableSetAbsent(false);
  EXPECT_EQ(resetCommand(), REMOTE_CABLE_OBF);
  EXPECT_EQ(readReg(26), 0xFF) << "back as a reset leaves it";
  EXPECT_EQ(readReg(21), 0);
}

TEST_F(LinesTest, ResetReleasesTheInstrumentsLinesAndEndsItsPulses) {
  ASSERT_TRUE(writeReg(26, 0x7F));
  ASSERT_TRUE(writeReg(25, bit(START)));
  // Register 26 holds POWERON low and the pulse adds START: 0x7F & 0xFD = 0x7D. The pulse lowers
  // the line without changing what register 26 holds.
  EXPECT_EQ(remoteCableInstrumentOutput(), 0x7D);
  remoteCablePeerPull(READY);
  EXPECT_EQ(resetCommand(), REMOTE_CABLE_OBF);
  EXPECT_EQ(remoteCableInstrumentOutput(), 0xFF);
  EXPECT_EQ(remoteCableLevels(), static_cast<uint8_t>(~bit(READY))) << "the peer's end stays";
}

}  // namespace
}  // namespace cabletest
