// The chip's byte protocol through the board: chip select 6 gating the ports, the input and output
// buffer flags and their timing, register writes and reads, the reset command, the I/O check and
// test read exchanges, and the major and minor error codes with the 'N' acknowledgement.
#include <gtest/gtest.h>

#include "tests/platform/devices/remote_cable/remote_cable_fixture.h"

namespace cabletest {
namespace {

using ProtocolTest = CableTest;

TEST_F(ProtocolTest, PortsAnswerOnlyOnChipSelectSixProgrammedForTheChip) {
  // The option and base registers for chip select 6 and chip select 5, and whether the chip should
  // then answer. Only the last row has both registers right on the right chip select.
  struct Row {
    uint32_t br6, or6, br5, or5;
    bool answers;
  } rows[] = {
      {0, 0, 0, 0, false},
      {REMOTE_CABLE_BR, 0, 0, 0, false},                    // option register not set
      {REMOTE_CABLE_BR, 0xFFFF8000, 0, 0, false},           // another bank size and timing
      {0x04400001, REMOTE_CABLE_OR, 0, 0, false},           // a 32-bit port
      {REMOTE_CABLE_BR & ~1u, REMOTE_CABLE_OR, 0, 0, false},  // not valid
      {0, 0, REMOTE_CABLE_BR, REMOTE_CABLE_OR, false},      // the right base on chip select 5
      {REMOTE_CABLE_BR, REMOTE_CABLE_OR, 0, 0, true},
  };
  for (const Row& r : rows) {
    immrWrite32(BR6, r.br6);
    immrWrite32(OR6, r.or6);
    // Each chip select takes eight bytes of registers, so offset 40 is chip select 5, just as BR6
    // lies at offset 48.
    immrWrite32(BOARD_BR0 + 40, r.br5);
    immrWrite32(BOARD_OR0 + 40, r.or5);
    boardCsWrite8(COMMAND, 20);  // would hold the byte (IBF) if it reached the chip
    // The byte was sent under the row's mapping, but the status is read under the proper one.
    // Otherwise an unmapped window would read 0xFF and say nothing about whether the byte had
    // arrived.
    mapChip();
    immrWrite32(BOARD_BR0 + 40, 0);
    const uint8_t s = status();
    EXPECT_EQ(s, r.answers ? REMOTE_CABLE_IBF : 0) << std::hex << r.br6 << " " << r.or6;
    ASSERT_TRUE(inputFree());
    // The data byte is sent only if the command arrived; with no command waiting the chip would
    // record it as a slip.
    if (r.answers) boardCsWrite8(DATA, 0x44);  // completes the write of register 20
    ASSERT_TRUE(inputFree());
    immrWrite32(BR6, r.br6);
    immrWrite32(OR6, r.or6);
    immrWrite32(BOARD_BR0 + 40, r.br5);
    immrWrite32(BOARD_OR0 + 40, r.or5);
    // The row's mapping is in force again for the reads: an idle chip shows 0 on both ports, and
    // an unmapped window shows 0xFF.
    EXPECT_EQ(boardCsRead8(COMMAND), r.answers ? 0 : 0xFF);
    EXPECT_EQ(boardCsRead8(DATA), r.answers ? 0 : 0xFF);
    immrWrite32(BOARD_BR0 + 40, 0);
    mapChip();
  }
  EXPECT_EQ(remoteCableRegister(20), 0x44) << "only the mapped write reached the chip";
}

TEST_F(ProtocolTest, AByteHoldsTheInputBufferUntilTakenAndAnAnswerFillsTheOutputBuffer) {
  EXPECT_EQ(status(), 0);
  const uint64_t t0 = osMicrosecondsGet();
  // Bit 0x40 makes the command a read of the register in the low bits, here register 20. Without
  // it the chip would wait for a data byte to write.
  boardCsWrite8(COMMAND, 0x40 | 20);
  EXPECT_EQ(status(), REMOTE_CABLE_IBF);
  ASSERT_TRUE(inputFree());
  // Only a lower bound can be checked, since waitStatus() may sleep a whole tick between its
  // rounds and notice the change late.
  EXPECT_GE(osMicrosecondsGet() - t0, REMOTE_CABLE_TAKE_US);
  ASSERT_TRUE(waitStatus(REMOTE_CABLE_OBF, true));
  EXPECT_GE(osMicrosecondsGet() - t0, REMOTE_CABLE_TAKE_US + REMOTE_CABLE_ANSWER_US);
  EXPECT_EQ(status(), REMOTE_CABLE_OBF);
  EXPECT_EQ(data(), 0);  // polarity after a reset
  EXPECT_EQ(status(), 0) << "reading the data port empties the output buffer";
  EXPECT_TRUE(remoteCableViolations().empty());
}

TEST_F(ProtocolTest, RegistersWrittenReadBack) {
  const struct {
    uint8_t reg, value;
  } rows[] = {{9, 5}, {10, 0x78}, {13, 0xEB}, {17, 0x5B}, {18, 0xFF}, {20, 0x20},
              {21, 0x66}, {23, 0x66}, {24, 0x22}, {26, 0x7F}, {26, 0xFF}};
  for (const auto& r : rows) {
    ASSERT_TRUE(writeReg(r.reg, r.value)) << int(r.reg);
    EXPECT_EQ(readReg(r.reg), r.value) << int(r.reg);
  }
  // Each write as the chip took it, in order.
  std::vector<std::pair<uint8_t, uint8_t>> taken;
  for (const RemoteCableEvent& e : remoteCableLog())
    if (e.kind == RemoteCableEventKind::RegisterWrite) taken.emplace_back(e.reg, e.value);
  // The sizes must agree before the loop indexes both lists. Reads leave no RegisterWrite entry,
  // and this fixture does not call configure(), so the log holds just the writes of the table.
  ASSERT_EQ(taken.size(), std::size(rows));
  for (size_t i = 0; i < taken.size(); ++i) {
    EXPECT_EQ(taken[i].first, rows[i].reg);
    EXPECT_EQ(taken[i].second, rows[i].value);
  }
  EXPECT_TRUE(remoteCableViolations().empty());
}

TEST_F(ProtocolTest, RegisterFourteenReadsTheLevelsOfBothEnds) {
  ASSERT_TRUE(writeReg(26, static_cast<uint8_t>(~bit(POWERON))));
  remoteCablePeerPull(READY);
  // The instrument pulls POWERON and the peer pulls READY: ~(0x80 | 0x20) = 0x5F, the AND of both
  // ends.
  EXPECT_EQ(readReg(14), static_cast<uint8_t>(~(bit(POWERON) | bit(READY))));
  ASSERT_TRUE(writeReg(14, 0x00));  // read-only: the write changes nothing
  EXPECT_EQ(readReg(14), static_cast<uint8_t>(~(bit(POWERON) | bit(READY))));
}

TEST_F(ProtocolTest, ResetAnswersAGoodStatusAfterItsTimeAndRestoresTheRegisters) {
  configure();
  ASSERT_TRUE(writeReg(26, 0x00));
  ASSERT_TRUE(writeReg(21, 0xFF));
  ASSERT_TRUE(writeReg(23, 0xFF));
  EXPECT_EQ(remoteCableLevels(), 0x00);
  // configure() has already reset the chip once. Clearing the log here is what lets the count at
  // the end be exactly 1.
  remoteCableClearLog();
  boardCsWrite8(COMMAND, 0x40 | 9);  // an unread answer a reset clears
  ASSERT_TRUE(waitStatus(REMOTE_CABLE_OBF, true));

  ASSERT_TRUE(inputFree());
  // The command is sent by hand because resetCommand() first reads away a waiting answer, and this
  // test needs that answer still unread when the reset comes.
  boardCsWrite8(COMMAND, 11);
  ASSERT_TRUE(inputFree());
  const uint64_t t0 = osMicrosecondsGet();
  boardCsWrite8(DATA, 1);
  ASSERT_TRUE(waitStatus(REMOTE_CABLE_IBF, false));
  // This must be checked as soon as the data byte is taken, before the reset time is over, because
  // the reset then sets output-buffer-full for its own answer.
  EXPECT_EQ(status() & REMOTE_CABLE_OBF, 0) << "the earlier answer went with the reset";
  uint8_t seen = 0;
  ASSERT_TRUE(waitStatus(REMOTE_CABLE_OBF, true, 5 * SECOND, &seen));
  EXPECT_GE(osMicrosecondsGet() - t0, REMOTE_CABLE_RESET_US);
  EXPECT_EQ(seen, REMOTE_CABLE_OBF) << "no error bit";
  EXPECT_EQ(data(), 0);
  const struct {
    uint8_t reg, value;
  } after[] = {{9, 0}, {17, 0}, {20, 0}, {21, 0}, {23, 0}, {26, 0xFF}, {14, 0xFF}};
  for (const auto& r : after) EXPECT_EQ(readReg(r.reg), r.value) << int(r.reg);
  int resets = 0;
  for (const RemoteCableEvent& e : remoteCableLog())
    resets += e.kind == RemoteCableEventKind::Reset;
  EXPECT_EQ(resets, 1);
}

TEST_F(ProtocolTest, IoCheckAnswersTheByteReversedAndTheKnobBreaksIt) {
  const struct {
    // The order of the bits is turned round: 0xA3 is 1010 0011 and comes back as 1100 0101, which
    // is 0xC5. 0x00 and 0xFF read the same both ways.
    uint8_t sent, answer;
  } rows[] = {{0xA3, 0xC5}, {0x00, 0x00}, {0xFF, 0xFF}, {0x01, 0x80}, {0x0F, 0xF0}, {0x5B, 0xDA}};
  for (const auto& r : rows) EXPECT_EQ(exchange(0x83, r.sent), r.answer) << int(r.sent);
  remoteCableWrongIoCheck(true);
  // With the knob on, the byte comes back unreversed.
  EXPECT_EQ(exchange(0x83, 0xA3), 0xA3);
  remoteCableWrongIoCheck(false);
  EXPECT_EQ(exchange(0x83, 0xA3), 0xC5);
}

TEST_F(ProtocolTest, TestReadAnswersZeroAndAFailingOneNeverAnswers) {
  EXPECT_EQ(exchange(0x82, 0), 0);
  remoteCableFailTestRead(true);
  const uint64_t t0 = osMicrosecondsGet();
  // The chip takes both bytes, so the time goes into the wait for an answer, which gives up after
  // its default of one second.
  EXPECT_FALSE(exchange(0x82, 0).has_value());
  EXPECT_GE(osMicrosecondsGet() - t0, SECOND);
  EXPECT_EQ(resetCommand(), REMOTE_CABLE_OBF) << "the reset itself still works";
  EXPECT_FALSE(exchange(0x82, 0).has_value()) << "and does not mend the test read";
  // No reset comes between the unanswered test read and this exchange, so a failed test read does
  // not block the commands after it.
  EXPECT_EQ(exchange(0x83, 0xA3), 0xC5);
  remoteCableFailTestRead(false);
  EXPECT_EQ(exchange(0x82, 0), 0);
}

TEST_F(ProtocolTest, MajorErrorShowsItsCodeAndHoldsUntilAReset) {
  for (uint8_t code : {1, 2, 3, 5, 7, 9}) {
    SCOPED_TRACE(int(code));
    remoteCableInjectError(true, code);
    EXPECT_EQ(status(), REMOTE_CABLE_MAJOR | REMOTE_CABLE_OBF);
    EXPECT_EQ(data(), code);
    EXPECT_EQ(status(), REMOTE_CABLE_MAJOR);
    // Nothing but a reset is taken meanwhile.
    boardCsWrite8(COMMAND, 20);
    // The chip still empties its input buffer during a major error, so a driver that polls only
    // the input flag sees nothing unusual; the bytes are dropped.
    ASSERT_TRUE(inputFree());
    boardCsWrite8(DATA, 0x11);
    ASSERT_TRUE(inputFree());
    // The register is looked at directly, since a read through the protocol would get no answer in
    // this state.
    EXPECT_EQ(remoteCableRegister(20), 0);
    // 0x4E is the letter 'N' as well as a read of register 14 (0x40 | 14). Neither meaning gets an
    // answer here: the acknowledgement that ends a minor error does not end a major one.
    boardCsWrite8(COMMAND, 0x4E);
    EXPECT_FALSE(waitStatus(REMOTE_CABLE_OBF, true, 100000));
    EXPECT_EQ(status(), REMOTE_CABLE_MAJOR);
    EXPECT_EQ(resetCommand(), REMOTE_CABLE_OBF);
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(exchange(0x83, 0xA3), 0xC5);
  }
}

TEST_F(ProtocolTest, MinorErrorShowsItsCodeUntilTheAcknowledgement) {
  ASSERT_TRUE(writeReg(20, 0x20));
  for (uint8_t code : {4, 6, 8, 117, 12}) {
    SCOPED_TRACE(int(code));
    remoteCableInjectError(false, code);
    EXPECT_EQ(status(), REMOTE_CABLE_MINOR | REMOTE_CABLE_OBF);
    EXPECT_EQ(data(), code);
    // Another command is not taken while the error waits for its 'N'.
    boardCsWrite8(COMMAND, 0x40 | 20);
    ASSERT_TRUE(inputFree());
    EXPECT_FALSE(waitStatus(REMOTE_CABLE_OBF, true, 100000));
    EXPECT_EQ(status(), REMOTE_CABLE_MINOR);
    // 'N' is 0x4E, the same byte as a read of register 14. With no earlier answer owed, the chip
    // clears the error and answers as for that read, which is why 0xFF, all lines high, comes back
    // below.
    boardCsWrite8(COMMAND, 'N');
    uint8_t seen = 0;
    ASSERT_TRUE(waitStatus(REMOTE_CABLE_OBF, true, SECOND, &seen));
    EXPECT_EQ(seen, REMOTE_CABLE_OBF) << "the acknowledgement cleared the error";
    EXPECT_EQ(data(), 0xFF) << "nothing was owed: the line levels";
    // The read dropped during the error left nothing behind: a fresh one gives the register's
    // value, and the next code starts from an empty output buffer.
    EXPECT_EQ(readReg(20), 0x20);
  }
}

TEST_F(ProtocolTest, AnAnswerNotReadWhenAMinorErrorCameIsGivenAfterTheAcknowledgement) {
  ASSERT_TRUE(writeReg(24, 0x22));
  boardCsWrite8(COMMAND, 0x40 | 24);
  // The answer is waited for but deliberately left in the data port, so that the error code has to
  // displace it.
  ASSERT_TRUE(waitStatus(REMOTE_CABLE_OBF, true));
  remoteCableInjectError(false, 4);
  EXPECT_EQ(status(), REMOTE_CABLE_MINOR | REMOTE_CABLE_OBF);
  EXPECT_EQ(data(), 4);
  boardCsWrite8(COMMAND, 'N');
  ASSERT_TRUE(waitStatus(REMOTE_CABLE_OBF, true));
  EXPECT_EQ(status(), REMOTE_CABLE_OBF);
  // The displaced answer comes back instead of the line levels that 'N' brings when nothing is
  // owed.
  EXPECT_EQ(data(), 0x22);
  EXPECT_EQ(data(), 0x22) << "the latch keeps its byte for a read without output-buffer-full";
}

TEST_F(ProtocolTest, ByteWrittenOverAHeldOneIsTheChipsOwnDataOverwriteError) {
  boardCsWrite8(COMMAND, 26);
  boardCsWrite8(DATA, 0x00);  // without waiting for the first to be taken
  // The input flag is masked out because the second byte may still be held at this point; only the
  // error and its code in the output buffer matter.
  EXPECT_EQ(status() & (REMOTE_CABLE_MINOR | REMOTE_CABLE_OBF),
            REMOTE_CABLE_MINOR | REMOTE_CABLE_OBF);
  EXPECT_EQ(data(), 6);
  ASSERT_TRUE(inputFree());
  EXPECT_EQ(remoteCableRegister(26), 0xFF) << "the clobbered write did not happen";
  EXPECT_EQ(remoteCableViolations().size(), 1u);
  boardCsWrite8(COMMAND, 'N');
  ASSERT_TRUE(waitStatus(REMOTE_CABLE_OBF, true));
  // The acknowledgement puts an answer in the output buffer, and it must be read before the status
  // can return to 0.
  data();
  EXPECT_EQ(status(), 0);
  ASSERT_TRUE(writeReg(26, 0x7F));
  EXPECT_EQ(remoteCableInstrumentOutput(), 0x7F);
}

TEST_F(ProtocolTest, DataWithNoCommandWaitingIsDroppedAsASlip) {
  boardCsWrite8(DATA, 0x12);
  ASSERT_TRUE(inputFree());
  // Unlike an overwritten byte, this slip raises no error bit and no answer. It shows only in the
  // list of violations.
  EXPECT_EQ(status(), 0);
  ASSERT_EQ(remoteCableViolations().size(), 1u);
  EXPECT_NE(remoteCableViolations()[0].find("no command"), std::string::npos);
}

}  // namespace
}  // namespace cabletest
