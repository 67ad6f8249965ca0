// The error-queue and event-register roots through a real parser process: queue items with and
// without texts, the rearranged context of parser-filed errors, class entries printed as their
// text, the enable ranges and the read-and-clear event registers; and the item builder on a bare
// status reporter, where the reply area runs full.
#include <cstring>
#include <string>
#include <vector>

#include "firmware/access/pyx_parser.h"
#include "firmware/access/pyx_scpi_hr.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/command_tables.h"
#include "firmware/commands/err_roots.h"
#include "firmware/module/vexo_start.h"
#include "firmware/parser/pyx_os.h"
#include "firmware/parser/status_reporter.h"
#include "firmware/parser/status_tables.h"
#include "firmware/services/error_post.h"
#include "tests/firmware/services/services_fixture.h"

namespace {

class ErrRootsTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    ASSERT_EQ(PyxInit(1, &inst_isvector, &inst_rlocks, &inst_mcatalog, nullptr,
                      &inst_sevaluator, &S_inst_shreporter, &S_bkgd_shreporter, &inst_ms_scpi,
                      &inst_ieee_scpi),
              0);
    ASSERT_EQ(initErrSubsys(1), 0);
    ASSERT_EQ(PyxCreateParserProcess(0, "tErr", 100, 0, &parser_), 0);
  }
  void TearDown() override {
    if (parser_ != nullptr) PyxEndParserProcess(parser_);
    PyxTerm();
    ServicesTest::TearDown();
  }

  std::string query(const char* text) {
    char reply[2048] = {};
    uint32_t size = sizeof reply;
    EXPECT_EQ(PyxSendQueryToParser(parser_, text, -1, reply, &size, 0), 0) << text;
    return reply;
  }
  void command(const char* text) {
    EXPECT_EQ(PyxSendCmdToParser(parser_, text, -1, 0, 0), 0) << text;
  }

  ScpiHandle* parser_ = nullptr;
};

TEST_F(ErrRootsTest, QueueReadsWithAndWithoutTexts) {
  struct Step {
    const char* text;
    const char* reply;  // null: a command
  };
  const Step steps[] = {
      {"ERR:READ?", "0,\": No errors\""},
      {"ERR?", "0,\": No errors\""},
      {"ERR:STR?", "1"},
      {"ERR:STR 0", nullptr},
      {"ERR:STR?", "0"},
      {"ERR:READ?", "0"},
      {"ERR:ALL?", "0"},
      {"ACQ:NOPE", nullptr},  // -113, filed with its standard text
      {"ERR:READ?", "-113"},
      {"ERR:READ?", "0"},
      {"ERR:STR ON", nullptr},
      {"ERR:STR?", "1"},
      {"OCW:STR?", "1"},  // the two flags are separate
      {"OCW:STR OFF", nullptr},
      {"OCW:STR?", "0"},
      {"ERR:STR?", "1"},
      {"OCW?", "0"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text);
    if (s.reply == nullptr) {
      command(s.text);
    } else {
      EXPECT_EQ(query(s.text), s.reply);
    }
  }
}

TEST_F(ErrRootsTest, AllReadsBothErrorsInOrderAndEmptiesTheQueue) {
  command("ACQ:NOPE");
  command("*ESE 'x'");  // -158: no string at this position
  const std::string all = query("ERR:ALL?");
  // Each item: the number, then the context before the standard text.
  const size_t split = all.find(",-158,");
  ASSERT_NE(split, std::string::npos) << all;
  const std::string first = all.substr(0, split);
  const std::string second = all.substr(split + 1);
  EXPECT_EQ(first.rfind("-113,\"({tErr} ", 0), 0u) << first;
  EXPECT_NE(first.find("ACQ:NOPE): Undefined header\""), std::string::npos) << first;
  EXPECT_EQ(second.rfind("-158,\"({tErr} ", 0), 0u) << second;
  EXPECT_NE(second.find("*ESE 'x'): "), std::string::npos) << second;
  for (const std::string& item : {first, second}) {
    EXPECT_EQ(item.back(), '"') << item;
    EXPECT_EQ(item.find("<Err>"), std::string::npos) << item;
  }
  EXPECT_EQ(query("ERR:ALL?"), "0,\": No errors\"");
  // READ? takes one item at a time.
  command("ACQ:NOPE");
  command("ACQ:NOPE");
  EXPECT_EQ(query("ERR:STR 0;:ERR:READ?"), "-113");
  EXPECT_EQ(query("ERR:READ?"), "-113");
  EXPECT_EQ(query("ERR:READ?"), "0");
}

TEST_F(ErrRootsTest, ClassEntriesAreTheirTextAloneAndClearEmptiesTheQueue) {
  command("AEE 256");
  const std::string item = query("ERR:READ?");
  EXPECT_EQ(item.rfind("-222,\"({tErr} AEE 256):  Argument 'AEE VALUE' is out of range [0,255].",
                       0),
            0u)
      << item;
  EXPECT_EQ(item.find("-299"), std::string::npos) << item;
  // Without texts the class entry is still its text: it holds the number.
  command("ERR:STR 0;:ESE2 -1");
  const std::string bare = query("ERR:READ?");
  EXPECT_EQ(bare.rfind("-222,", 0), 0u) << bare;
  EXPECT_NE(bare.find("ESE2 VALUE"), std::string::npos) << bare;

  command("AEE2 300;:ACQ:NOPE");
  command("ERR:CLR");
  EXPECT_EQ(query("ERR:ALL?"), "0");
}

// An instrument error is filed under its class like the SCPI errors: its item is the text
// alone, which holds the instrument's number, with the session's texts on or off.
TEST_F(ErrRootsTest, AnInstrumentErrorIsItsTextAlone) {
  CommandHandlerHooks hooks;
  hooks.ieee_opc = [](HrReporter*) -> int16_t {
    errorRaise(4102, "Ramp table for %s zone is full", "quad");
  };
  cmdInstallHandlerHooks(hooks);
  const std::string item = "4102,\"({tErr} *OPC):  Ramp table for quad zone is full\"";
  for (const char* texts : {"ERR:STR 1", "ERR:STR 0"}) {
    SCOPED_TRACE(texts);
    command(texts);
    command("*OPC");
    EXPECT_EQ(query("ERR:READ?"), item);
    EXPECT_EQ(query("ERR:READ?"), std::string(texts) == "ERR:STR 1" ? "0,\": No errors\"" : "0");
  }
  cmdResetHandlerHooks();
}

TEST_F(ErrRootsTest, EnableMasksTakeZeroTo255AndEventRegistersClearWhenRead) {
  struct Row {
    const char* set;
    const char* get;
    const char* name;
  };
  const Row rows[] = {{"AEE", "AEE?", "AEE VALUE"},
                      {"AEE2", "AEE2?", "AEE2 VALUE"},
                      {"ESE2", "ESE2?", "ESE2 VALUE"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.set);
    for (const char* value : {"0", "255", "17"}) command((std::string(r.set) + " " + value).c_str());
    EXPECT_EQ(query(r.get), "17");
    for (const char* value : {"256", "-1"}) {
      command((std::string(r.set) + " " + value).c_str());
      const std::string error = query("ERR:READ?");
      EXPECT_NE(error.find(std::string("Argument '") + r.name + "' is out of range [0,255]."),
                std::string::npos)
          << error;
    }
    EXPECT_EQ(query(r.get), "17") << "a refused value leaves the mask";
  }
  // The registers are independent: each mask is its own.
  command("AEE 1;:AEE2 2;:ESE2 4");
  EXPECT_EQ(query("AEE?;AEE2?;ESE2?"), "1;2;4");

  // A session's command error raises its class bit in the second standard event register, an
  // error of a task without a session its class bit in both alternate event registers.
  command("ERR:CLR;:AER?;:AER2?;:ESR2?");
  command("ACQ:NOPE");
  EXPECT_NE(query("ESR2?"), "0");
  postError(-310, "a background fault");
  EXPECT_NE(query("AER?"), "0");
  EXPECT_NE(query("AER2?"), "0");
  EXPECT_EQ(query("AER?;AER2?;ESR2?"), "0;0;0") << "reading cleared them";
}

TEST_F(ErrRootsTest, BackgroundQueueIsReadThroughOcw) {
  postError(-310, "a background fault");
  postError(1234, "another");
  const std::string all = query("OCW:ALL?");
  EXPECT_NE(all.find("a background fault"), std::string::npos) << all;
  EXPECT_NE(all.find("another"), std::string::npos) << all;
  EXPECT_LT(all.find("a background fault"), all.find("another")) << all;
  EXPECT_EQ(query("OCW:ALL?"), "0,\": No errors\"");
  EXPECT_EQ(query("ERR:ALL?"), "0,\": No errors\"") << "the session's own queue is apart";
  postError(-310, "cleared");
  command("OCW:CLR");
  EXPECT_EQ(query("OCW?"), "0,\": No errors\"");
}

TEST_F(ErrRootsTest, TaskWithoutSessionIsRefused) {
  // The test's own task has no parser: the record cannot be found.
  uint8_t flag = 9;
  const int32_t caught = CatchLongJump([&] { com_err_str_q(nullptr, &flag); });
  EXPECT_NE(caught, 0);
  EXPECT_EQ(flag, 9);
  // The refusal reaches the session as a background error.
  const std::string error = query("OCW:READ?");
  EXPECT_EQ(error.rfind("-310,", 0), 0u) << error;
  EXPECT_NE(error.find("New Pyx userinfo defined for this process."), std::string::npos) << error;
}

// ---- the item builder on a bare reporter ------------------------------------------------

class QueueItemsTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    static PyxMemMgr* mm = os_memMgrOpen(nullptr);
    ASSERT_NE(mm, nullptr);
    reporter_ = shr_open(mm, &S_inst_shreporter);
    ASSERT_NE(reporter_, nullptr);
  }
  void TearDown() override {
    if (reporter_ != nullptr) reporter_->close(reporter_);
    ServicesTest::TearDown();
  }
  HrReporter* reporter_ = nullptr;
};

TEST_F(QueueItemsTest, MarkersAreCutFromTheContext) {
  const std::string task = osTaskName(0);
  struct Row {
    const char* command;  // the explanatory text the parser hands over
    std::string item;
  };
  const Row rows[] = {
      {"ACQ:NOPE<Err> 5", "({" + task + "} ACQ:NOPE)"},
      {"*ESE <Err>'x'<NL>", "({" + task + "} *ESE )"},
      {"MSC:PARM 1<NL>;DAT?", "({" + task + "} MSC:PARM 1)"},
      {"PLAIN", "({" + task + "} PLAIN)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.command);
    reporter_->writeString(reporter_, hap_headerNotFound, "%s", r.command);
    char area[ERR_REPLY_SIZE];
    ASSERT_EQ(extractQueueMsgs(reporter_, 1, area, sizeof area, 0), 1);
    const std::string standard = statusHapString(reporter_, hap_headerNotFound);
    EXPECT_EQ(std::string(area), "-113,\"" + r.item + ": " + standard + "\"");
  }
}

TEST_F(QueueItemsTest, AFullAreaLeavesTheRestQueued) {
  // As many entries as the queue holds, the first ones with the longest texts an entry can
  // carry (the rest find the text room used up): more than one reply area takes.
  const std::string longText(200, 'x');
  const int queued = 29;
  for (int i = 0; i < queued; ++i) {
    reporter_->writeString(reporter_, svchap::std_execNoTextError, "%s", longText.c_str());
  }
  int total = 0;
  for (int round = 0; round < queued; ++round) {
    char area[ERR_REPLY_SIZE + 8];
    std::memset(area, '#', sizeof area);
    const int items = extractQueueMsgs(reporter_, 1, area, ERR_REPLY_SIZE, 0);
    EXPECT_EQ(area[ERR_REPLY_SIZE], '#') << "nothing written past the area";
    EXPECT_LT(std::strlen(area), ERR_REPLY_SIZE);
    if (items == 0) {
      EXPECT_STREQ(area, "0,\": No errors\"");
      break;
    }
    total += items;
  }
  EXPECT_EQ(total, queued) << "every entry was reported once";
}

TEST_F(QueueItemsTest, MaxLimitsTheItemsTaken) {
  for (int i = 0; i < 3; ++i) reporter_->write(reporter_, hap_headerNotFound);
  char area[ERR_REPLY_SIZE];
  EXPECT_EQ(extractQueueMsgs(reporter_, 0, area, sizeof area, 1), 1);
  EXPECT_STREQ(area, "-113");
  EXPECT_EQ(extractQueueMsgs(reporter_, 0, area, sizeof area, 0), 2);
  EXPECT_STREQ(area, "-113,-113");
}

}  // namespace
