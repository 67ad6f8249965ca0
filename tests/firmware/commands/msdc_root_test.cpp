// The MSDC root through a real session on the control core's level rig: every range refused
// before anything reaches the engine, values sent as their low 16 bits, reads answered raw, the
// write-then-read and write-then-write pairs kept together with their wait, the mass DAC, the raw
// abundance and the forms that do nothing.
#include "firmware/commands/msdc_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/control/ms_utils.h"
#include "firmware/control/parm_ctl.h"
#include "platform/devices/engine/engine_control.h"
#include "tests/firmware/commands/msc_rig.h"

namespace {

// Registers no parameter of the test model uses, so that nothing else writes or reads them.
constexpr uint32_t kFree1 = 0x70;
// The command lines name these registers in decimal: 0x70 is 112 and 0x71 is 113.
constexpr uint32_t kFree2 = 0x71;

// Adds the MSDC root to the MSC rig and keeps its own mark in the engine's opcode log, separate
// from the rig's markEvents(). The tests look at register traffic through sent(), sentTo() or
// pairsIn().
class MsdcRootTest : public MscRig {
 protected:
  void SetUp() override {
    MscRig::SetUp();
    // A failed ASSERT in the base only returns from the base's SetUp, so without this check the
    // set-up would carry on without a parser session.
    if (HasFatalFailure()) return;
    ASSERT_EQ(initMsdcSubsys(1), 0);
    // Taken last, so that opcodes performed during the set-up are not counted as a test's own.
    mark_ = engineOpcodeLog().size();
  }
  // The opcodes the engine performed since the last call (or the set-up).
  std::vector<EngineOpcode> sent() {
    const std::vector<EngineOpcode> log = engineOpcodeLog();
    std::vector<EngineOpcode> out(log.begin() + static_cast<long>(mark_), log.end());
    // Moving the mark to the end of the copied log hands out each opcode once. A bare sent()
    // therefore serves to discard what came before a step.
    mark_ = log.size();
    return out;
  }
  // Those of them to one register.
  std::vector<EngineOpcode> sentTo(uint32_t address) {
    std::vector<EngineOpcode> out;
    // This goes through sent(), so one call uses up the whole stretch since the mark, opcodes to
    // other registers included.
    for (const EngineOpcode& o : sent())
      if (o.address == address) out.push_back(o);
    return out;
  }
  // The opcodes to the two free registers and their places in the whole log.
  static void pairsIn(const std::vector<EngineOpcode>& log, std::vector<EngineOpcode>* ops,
                      std::vector<size_t>* at) {
    // Both vectors are emptied first because a test passes the same pair again for its next
    // stretch.
    ops->clear();
    at->clear();
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i].address != kFree1 && log[i].address != kFree2) continue;
      ops->push_back(log[i]);
      // The index counts the skipped opcodes too, so two places that differ by one prove that
      // nothing ran between them, not even an opcode to another register.
      at->push_back(i);
    }
  }
  // Index in engineOpcodeLog() of the first opcode not yet handed out; it must never exceed the
  // log's size.
  size_t mark_ = 0;
};

TEST_F(MsdcRootTest, RangesAreRefusedBeforeAnythingIsSent) {
  // The value range joins the signed and unsigned readings of 16 bits, so -32769 and 65536 are the
  // first numbers refused at either end. In the paired forms each address and each value is put
  // out of range in turn, with the other arguments valid.
  struct Row {
    const char* command;
    const char* text;
  } rows[] = {
      {"MSDC:MSE 256,1", "Argument 'address' is out of range [0,255]."},
      {"MSDC:MSE -1,1", "Argument 'address' is out of range [0,255]."},
      {"MSDC:MSE:WRIT 112,65536", "Argument 'value' is out of range [-32768,65535]."},
      {"MSDC:MSE 112,-32769", "Argument 'value' is out of range [-32768,65535]."},
      {"MSDC:MSE:WWRIT 112,1,0,256,1", "Argument 'address' is out of range [0,255]."},
      {"MSDC:MSE:WWRIT 112,1,0,113,65536", "Argument 'value' is out of range [-32768,65535]."},
      {"MSDC:MSE:WWRIT 112,65536,0,113,1", "Argument 'value' is out of range [-32768,65535]."},
      // A negative wait would reach the engine as over an hour of microseconds.
      {"MSDC:MSE:WWRIT 112,1,-1,113,1", "Argument 'wait' is out of range [0,2147483647]."},
      {"MSDC:STM 65536", "Argument 'DAC value' is out of range [0,65535]."},
      {"MSDC:STM -1", "Argument 'DAC value' is out of range [0,65535]."},
      {"MSDC:MSE:WAIT 8", "Argument 'wait states' is out of range [0,7]."},
      {"MSDC:MSE:WAIT -1", "Argument 'wait states' is out of range [0,7]."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.command);
    sent();
    const std::string errors = command(r.command);
    EXPECT_EQ(errors.rfind("-222,", 0), 0u) << errors;
    // The message is searched for anywhere in the entry because the queue puts a context before
    // it.
    EXPECT_NE(errors.find(r.text), std::string::npos) << errors;
    EXPECT_TRUE(sentTo(kFree1).empty());
    EXPECT_TRUE(sentTo(kFree2).empty());
  }
  struct Query {
    const char* query;
    const char* text;
  } queries[] = {
      {"MSDC:MSE? 256", "Argument 'address' is out of range [0,255]."},
      {"MSDC:MSE:READ? -1", "Argument 'address' is out of range [0,255]."},
      {"MSDC:MSE:WREAD? 256,1,0,113", "Argument 'address' is out of range [0,255]."},
      {"MSDC:MSE:WREAD? 112,65536,0,113", "Argument 'value' is out of range [-32768,65535]."},
      {"MSDC:MSE:WREAD? 112,1,-1,113", "Argument 'wait' is out of range [0,2147483647]."},
      {"MSDC:MSE:WREAD? 112,1,0,256", "Argument 'address' is out of range [0,255]."},
  };
  for (const Query& q : queries) {
    SCOPED_TRACE(q.query);
    sent();
    query(q.query);
    // query() returns only the reply, so the refusal has to be fetched from the session's queue
    // separately.
    const std::string errors = query("ERR:ALL?");
    EXPECT_EQ(errors.rfind("-222,", 0), 0u) << errors;
    EXPECT_NE(errors.find(q.text), std::string::npos) << errors;
    EXPECT_TRUE(sentTo(kFree1).empty());
    EXPECT_TRUE(sentTo(kFree2).empty());
  }
}

TEST_F(MsdcRootTest, ValuesAreSentAsTheirLow16Bits) {
  // A negative value keeps its two's complement low half: -33 is 0xFFFFFFDF in 32 bits and goes
  // out as 0xFFDF. Hence -1 and 65535 give the same data, 0xFFFF.
  struct Row {
    const char* command;
    uint32_t data;
  } rows[] = {
      {"MSDC:MSE 112,-1", 0xFFFF},     {"MSDC:MSE:WRIT 112,-33", 0xFFDF},
      {"MSDC:MSE 112,65535", 0xFFFF},  {"MSDC:MSE 112,-32768", 0x8000},
      {"MSDC:MSE 112,#H1234", 0x1234}, {"MSDC:MSE 112,0", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.command);
    sent();
    EXPECT_EQ(command(r.command), kNoErrors);
    const std::vector<EngineOpcode> ops = sentTo(kFree1);
    // Fatal, because ops[0] is read next; it also shows that one command makes exactly one opcode.
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_TRUE(ops[0].write);
    EXPECT_EQ(ops[0].data, r.data);
    EXPECT_EQ(ops[0].waitUs, 0u);
    EXPECT_EQ(engineMseWritten(kFree1), r.data);
  }
}

TEST_F(MsdcRootTest, ReadsAnswerTheRegisterRaw) {
  // 0xBEEF is 48879, which has its top bit set, so the reply also shows that the register is read
  // as unsigned.
  engineMseRead(kFree1, 0xBEEF);
  EXPECT_EQ(query("MSDC:MSE? 112"), "48879");
  EXPECT_EQ(query("MSDC:MSE:READ? 112"), "48879");
  const std::vector<EngineOpcode> ops = sentTo(kFree1);
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_FALSE(ops[0].write);
  EXPECT_FALSE(ops[1].write);
  // The abundance register without its conversion.
  engineMseRead(0x23, 0x2345);
  // Address 35 is 0x23, and 0x2345 is 9029 in decimal.
  EXPECT_EQ(query("MSDC:MSE? 35"), "9029");
  EXPECT_EQ(query("ERR:ALL?"), kNoErrors);
}

TEST_F(MsdcRootTest, PairsStayTogetherWithTheirWait) {
  engineMseRead(kFree2, 0x0F0F);
  EXPECT_EQ(query("MSDC:MSE:WREAD? 112,-33,250,113"), "3855");
  std::vector<EngineOpcode> ops;
  std::vector<size_t> at;
  pairsIn(sent(), &ops, &at);
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_TRUE(ops[0].write);
  EXPECT_EQ(ops[0].address, kFree1);
  EXPECT_EQ(ops[0].data, 0xFFDFu);
  EXPECT_EQ(ops[0].waitUs, 250u);
  EXPECT_FALSE(ops[1].write);
  EXPECT_EQ(ops[1].address, kFree2);
  EXPECT_EQ(at[1], at[0] + 1) << "nothing between the write and the read";

  // The second value takes the same range as the first; the waits pass as given.
  EXPECT_EQ(command("MSDC:MSE:WWRIT 112,-32768,0,113,-32768"), kNoErrors);
  EXPECT_EQ(command("MSDC:MSE:WWRIT 113,-33,1000,112,-33"), kNoErrors);
  // One sent() covers both commands, so the four opcodes come in the order performed: the first
  // pair, then the second.
  pairsIn(sent(), &ops, &at);
  ASSERT_EQ(ops.size(), 4u);
  const uint32_t address[] = {kFree1, kFree2, kFree2, kFree1};
  const uint32_t data[] = {0x8000, 0x8000, 0xFFDF, 0xFFDF};
  // The wait belongs to the first opcode of a pair and the second carries 0. The second command
  // names 113 first, so its 1000 stands at index 2 with kFree2.
  const uint32_t wait[] = {0, 0, 1000, 0};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(ops[i].write);
    EXPECT_EQ(ops[i].address, address[i]);
    EXPECT_EQ(ops[i].data, data[i]);
    EXPECT_EQ(ops[i].waitUs, wait[i]);
  }
  // Only neighbours within a pair must be adjacent; nothing is required between the two commands.
  EXPECT_EQ(at[1], at[0] + 1);
  EXPECT_EQ(at[3], at[2] + 1);
  EXPECT_EQ(engineMseWritten(kFree1), 0xFFDFu);
  EXPECT_EQ(engineMseWritten(kFree2), 0xFFDFu);
}

TEST_F(MsdcRootTest, TheMassDacAndTheRawAbundance) {
  EXPECT_EQ(command("MSDC:STM 0"), kNoErrors);
  EXPECT_EQ(parmOnValueGet("massdac"), 0.0);
  // 40000 is above 32767, so a DAC value cut to signed 16 bits would show here.
  EXPECT_EQ(command("MSDC:STM 40000"), kNoErrors);
  EXPECT_EQ(parmOnValueGet("massdac"), 40000.0);

  engineMseRead(0x23, 0x0800);
  // Drops the earlier traffic, so that the single read counted below belongs to the query.
  sent();
  const std::string reply = query("MSDC:RDA?");
  // The expected reply comes from unloggedAbundance() itself, so this checks that the raw reading
  // passes through it, not the conversion's own numbers.
  EXPECT_EQ(reply, std::to_string(unloggedAbundance(0x0800)));
  // -1 is the reply of a failed exchange, so a match on that value would prove nothing.
  EXPECT_NE(reply, "-1");
  std::vector<EngineOpcode> reads = sentTo(0x23);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_FALSE(reads[0].write);
  EXPECT_EQ(query("ERR:ALL?"), kNoErrors);
}

TEST_F(MsdcRootTest, TheRawAbundanceIsMinusOneWhenTheExchangeFails) {
  EngineNextAnswer next;
  next.statusSet = true;
  next.status = 5;
  engineInjectNext(next);
  EXPECT_EQ(query("MSDC:RDA?"), "-1");
  // Reading the queue empties it, so an error left by the first query cannot satisfy the last
  // check.
  query("ERR:ALL?");
  // And a register read that fails ends the query with an error.
  engineInjectNext(next);
  query("MSDC:MSE? 112");
  EXPECT_NE(query("ERR:ALL?"), kNoErrors);
}

TEST_F(MsdcRootTest, TheFormsThatDoNothing) {
  // The wait states 0 and 7 are the two ends of the accepted range.
  for (const char* line :
       {"MSDC:MSE:WAIT 0", "MSDC:MSE:WAIT 7", "MSDC:ES 5", "MSDC:ES:WRIT 5", "MSDC:WRIT 9"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(command(line), kNoErrors);
  }
  for (const char* q :
       {"MSDC:ES?", "MSDC:ES:READ?", "MSDC:READ?", "MSDC:XFR? 1", "MSDC:XFR? 1,2"}) {
    SCOPED_TRACE(q);
    EXPECT_EQ(query(q), "0");
  }
  // Errors stay queued until they are read, so this one check covers all the queries of the loop.
  EXPECT_EQ(query("ERR:ALL?"), kNoErrors);
}

}  // namespace
