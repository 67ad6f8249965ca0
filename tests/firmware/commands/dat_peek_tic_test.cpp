// DAT:PEEK:TIC? through a parser process, on the summary the data bus keeps of the last package:
// packages built byte by byte reach the bus through the engine model's injection and the DMA path.
#include <string>
#include <vector>

#include "firmware/access/pyx_parser.h"
#include "firmware/access/pyx_scpi_hr.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/command_tables.h"
#include "firmware/module/vexo_start.h"
#include "firmware/parser/status_tables.h"
#include "tests/firmware/run/bus_rig.h"

namespace {

class DatPeekTicTest : public BusRig {
 protected:
  void SetUp() override {
    BusRig::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(PyxInit(1, &inst_isvector, &inst_rlocks, &inst_mcatalog, nullptr,
                      &inst_sevaluator, &S_inst_shreporter, &S_bkgd_shreporter, &inst_ms_scpi,
                      &inst_ieee_scpi),
              0);
    ASSERT_EQ(PyxCreateParserProcess(0, "tPeek", 100, 0, &parser_), 0);
  }
  void TearDown() override {
    if (parser_ != nullptr) PyxEndParserProcess(parser_);
    PyxTerm();
    BusRig::TearDown();
  }

  std::string peek() {
    char reply[256] = {};
    uint32_t size = sizeof reply;
    EXPECT_EQ(PyxSendQueryToParser(parser_, "DAT:PEEK:TIC?", -1, reply, &size, 0), 0);
    return reply;
  }

  static Bytes scanOf(uint16_t signal, uint32_t retentionMs, uint32_t totalIon) {
    Head1 h;
    h.signal = signal;
    h.retentionMs = retentionMs;
    return rev1Scan(h, 1, totalIon);
  }
  static Info sameSize() {
    Info info;
    info.nextBytes = 2 * MSDataBusExpectedDataWords();
    return info;
  }

  ScpiHandle* parser_ = nullptr;
};

TEST_F(DatPeekTicTest, AnswersTheTimeAndTheTotalIonValuesOfThePackagesSignals) {
  struct Row {
    const char* what;
    std::vector<Bytes> records;
    const char* reply;
  };
  const std::vector<Row> rows = {
      {"single signal", {scanOf(0, 1234, 5678)}, "1.234,5678"},
      {"signals 1 and 2", {scanOf(1, 2500, 777), scanOf(2, 2500, 888)}, "2.500,777,888"},
      // Signals up to the highest seen, an unseen one in between as 0.
      {"signals 1 and 3", {scanOf(1, 61000, 10), scanOf(3, 61000, 30)}, "61.000,10,0,30"},
      // Signal 0 beside a multi-signal record: the multi-signal values answer.
      {"signals 0 and 2", {scanOf(0, 5, 1), scanOf(2, 5, 2)}, "0.005,0,2"},
      // Values above the signed 32-bit range stay positive.
      {"large total ion", {scanOf(0, 999999, 4000000000u)}, "999.999,4000000000"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_NE(armFor(512), nullptr);
    std::vector<Bytes> records = r.records;
    records.push_back(rev1Info(sameSize()));
    deliver(package(records));
    EXPECT_EQ(peek(), r.reply);
  }
}

TEST_F(DatPeekTicTest, NothingSeenAnswersZeroTimeAndSignalZero) {
  ASSERT_NE(armFor(64), nullptr);
  EXPECT_EQ(peek(), "0.000,0");
}

}  // namespace
