// The PSCN root's acquisitions on a Quill: the engine model with the Quill's electronics behind the
// host port (simulated, so the engine makes fake data), the Quill family's tables, the mass axis
// and the MS data bus filling a small data ring, all on the virtual clock. PSCN:STRT's profile is
// read back out of the ring and decoded by the tests' own record decoder; the family members'
// recipes, the set-up and teardown's mass-axis lock, and the explicit-window acquisition.
#include <cstring>
#include <string>
#include <vector>

#include "firmware/access/pyx_parser.h"
#include "firmware/access/pyx_scpi_hr.h"
#include "firmware/module/vexo_start.h"
#include "firmware/commands/acq_methods.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/command_tables.h"
#include "firmware/commands/err_roots.h"
#include "firmware/commands/pscn_root.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/acq_prof.h"
#include "firmware/control/acq_rtns.h"
#include "firmware/control/mass_axis.h"
#include "firmware/control/ms_fault.h"
#include "firmware/engine/ae_activity.h"
#include "firmware/engine/ae_config.h"
#include "firmware/run/data_buf.h"
#include "firmware/run/ms_data_bus.h"
#include "firmware/parser/status_tables.h"
#include "tests/firmware/models/quill_rig.h"
#include "tests/firmware/run/ms_record_decoder.h"

namespace {

uint16_t& editSignal() {
  static uint16_t s = 0;
  return s;
}

class PscnAcquireTest : public QuillRig {
 protected:
  static constexpr uint32_t RING_BYTES = 256 * 1024;

  void SetUp() override {
    QuillRig::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(AE_GetExtRAMInfo(1), 0);
    ASSERT_EQ(CatchLongJump([] { initAxisCtlVars(1); }), 0) << postedTexts();
    initAcqRtns(1);
    initAcqCtlVars(1);
    ASSERT_EQ(initFaultCtl(1), 0);
    editSignal() = 0;
    ControlHooks hooks;
    hooks.currentEditSignal = [] { return editSignal(); };
    ControlHooksInstall(hooks);
    // A small ring in place of the 2,000,000 bytes, filled by the data bus.
    auto* info = static_cast<DataBufInfo*>(tqMalloc(sizeof(DataBufInfo), "Data Buffer Info"));
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(initDataBufInfo(info, RING_BYTES), 0);
    dataBufInfo = info;
    ASSERT_EQ(clearDataBuf(), 0);
    ASSERT_EQ(initMSDataBusVars(1), 0);
    ASSERT_EQ(initMSDataBus(1), 0);
    msDataBusInstallHooks();
    // The MS on as far as the readiness check looks.
    noteNewAcqLevel(ACQ_LEVEL_ON, 0);
    ASSERT_EQ(PyxInit(1, &inst_isvector, &inst_rlocks, &inst_mcatalog, nullptr,
                      &inst_sevaluator, &S_inst_shreporter, &S_bkgd_shreporter, &inst_ms_scpi,
                      &inst_ieee_scpi),
              0);
    // Errors posted outside the session are caught here, not by the sessions' tees.
    ServicesHooks services;
    services.statusBkgdWriteString = recordBackground;
    ServicesHooksInstall(services);
    ASSERT_EQ(initErrSubsys(1), 0);
    ASSERT_EQ(initPscnSubsys(1), 0);
    ASSERT_EQ(PyxCreateParserProcess(0, "tPscn", 100, 0, &parser_), 0);
    posted().clear();
  }
  void TearDown() override {
    if (parser_ != nullptr) PyxEndParserProcess(parser_);
    PyxTerm();
    termPscnSubsys();
    termMSDataBus();
    termDataBuf();
    termFaultCtl();
    QuillRig::TearDown();
  }

  std::string query(const std::string& text) {
    char reply[4096] = {};
    uint32_t size = sizeof reply;
    EXPECT_EQ(PyxSendQueryToParser(parser_, text.c_str(), -1, reply, &size, 0), 0) << text;
    return reply;
  }
  void command(const std::string& text) {
    EXPECT_EQ(PyxSendCmdToParser(parser_, text.c_str(), -1, 0, 0), 0) << text;
  }

  // Every record in the ring, taken out and decoded.
  static msrec::Decoded takeRecords() {
    std::vector<uint8_t> block;
    const uint32_t n = recsInBufQuery();
    if (n > 0) {
      uint16_t *a1 = nullptr, *a2 = nullptr;
      uint32_t w1 = 0, w2 = 0;
      EXPECT_EQ(xmitRecs(static_cast<uint16_t>(n), &a1, &w1, &a2, &w2), 0);
      auto append = [&block](const uint16_t* at, uint32_t words) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(at);
        block.insert(block.end(), bytes, bytes + 2 * words);
      };
      if (a1 != nullptr) append(a1, w1);
      if (a2 != nullptr) append(a2, w2);
    }
    return msrec::decodeMsRecords(block, 1);
  }

  ScpiHandle* parser_ = nullptr;
};

TEST_F(PscnAcquireTest, StartTakesOneProfileOfSignalZeroIntoTheDataBuffer) {
  // Rows: the settings; the range in twentieths of an AMU; samples and averages as recorded.
  struct Row {
    const char* settings;
    uint32_t lo, hi;
    uint32_t samples, averages;
  } rows[] = {
      {"PSCN:MASS:RANG 60,75;:PSCN:MASS:STEP 0.1", 1200, 1500, 4, 1},
      {"PSCN:MASS:RANG 100,110;:PSCN:MASS:DIR UP;:PSCN:NSAM 8;:PSCN:NSAM:MODE LOG2;:PSCN:NAVG 2",
       2000, 2200, 3, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.settings);
    command(r.settings);
    ASSERT_EQ(query("ERR?").rfind("0,", 0), 0u);
    command("PSCN:STRT");
    EXPECT_EQ(query("ERR?").rfind("0,", 0), 0u) << postedTexts();
    EXPECT_EQ(aeMassAxisLockCount(), 0u) << "the axis is given back";
    const msrec::Decoded d = takeRecords();
    ASSERT_TRUE(d.ok()) << d.error;
    ASSERT_EQ(d.records.size(), 1u);
    const msrec::Record& rec = d.records[0];
    EXPECT_EQ(rec.type, msrec::kProfile);
    EXPECT_EQ(rec.signal, 0u);
    EXPECT_EQ(rec.field("noSamples"), r.samples);
    EXPECT_EQ(rec.field("noAverages"), r.averages);
    // One point per 0.1 AMU (two mass steps of 0.05) over the range, both ends included.
    EXPECT_EQ(rec.field("noPoints"), (r.hi - r.lo) / 2 + 1);
    EXPECT_EQ(rec.points.size(), rec.field("noPoints"));
  }
}

TEST_F(PscnAcquireTest, FillInWritesTheSignalsProfileBlockFromItsSettings) {
  editSignal() = 2;
  command("PSCN:MASS:RANG 50,60,200,210;:PSCN:MASS:STEP 0.5;:PSCN:NSAM 16;:PSCN:NSAM:MODE LOG2");
  command("PSCN:NAVG 3;:PSCN:TYPE NORM;:PSCN:FLEN ON");
  ASSERT_EQ(query("ERR?").rfind("0,", 0), 0u);
  AcqRecipe recipe{};
  ASSERT_EQ(CatchLongJump([&] {
              acqFillInAcqHeaderParms(&recipe);
              recipe.nSignals = 1;
              PpscnFillIn(2, &recipe);
            }),
            0)
      << postedTexts();
  // The same profile built straight from the builder with the settings' arguments.
  AcqRecipe reference = recipe;
  const double lows[] = {50, 200}, highs[] = {60, 210};
  ASSERT_EQ(profFillInAcqSignalInfo(&reference.signals[0], 2, recipe.masgs, recipe.masos, 2, lows,
                                    highs, -0.5, 4, 3, 1, 1, 0),
            0);
  const AcqSignalInfo& b = recipe.signals[0];
  EXPECT_EQ(b.signal, 2);
  EXPECT_EQ(b.code, ACQ_PROFILE_CODE);
  ASSERT_EQ(b.nRanges, 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(b.ranges[i].samples, 4) << "16 in LOG2: 1 plus three halvings";
    EXPECT_EQ(b.ranges[i].nAverage, 3);
    EXPECT_EQ(b.ranges[i].dataFlagA, 1) << "NORM filters";
    EXPECT_LT(b.ranges[i].step, 0) << "running down";
  }
  EXPECT_EQ(std::memcmp(&b, &reference.signals[0], sizeof b), 0);

  // Unfiltered scan mode, running up: the flags follow the type.
  command("PSCN:TYPE USCAN;:PSCN:MASS:DIR UP;:PSCN:FLEN OFF");
  ASSERT_EQ(CatchLongJump([&] { PpscnFillIn(2, &recipe); }), 0) << postedTexts();
  ASSERT_EQ(profFillInAcqSignalInfo(&reference.signals[0], 2, recipe.masgs, recipe.masos, 2, lows,
                                    highs, 0.5, 4, 3, 0, 0, 1),
            0);
  EXPECT_EQ(recipe.signals[0].ranges[0].dataFlagA, 0);
  EXPECT_GT(recipe.signals[0].ranges[0].step, 0);
  EXPECT_EQ(std::memcmp(&recipe.signals[0], &reference.signals[0], sizeof(AcqSignalInfo)), 0);

  // A range the axis cannot reach: the builder's error is raised and the lock is free again.
  editSignal() = 3;
  ASSERT_GT(axisLowestMassAttainable(), 0.05f);
  msConfig.minMass = 0.0;  // lets the command take a range below what the axis reaches
  command("PSCN:MASS:RANG 0.05,10");
  msConfig.minMass = 1.6;
  posted().clear();
  EXPECT_NE(CatchLongJump([&] { PpscnFillIn(3, &recipe); }), 0);
  EXPECT_NE(postedTexts().find("Mass range not attainable by instrument"), std::string::npos)
      << postedTexts();
  EXPECT_EQ(query("PSCN:NAVG?"), "1") << "the lock was released";
}

TEST_F(PscnAcquireTest, SetupHoldsTheAxisUntilTermAndExecRunsOneSet) {
  command("PSCN:MASS:RANG 60,70");
  ASSERT_EQ(aeMassAxisLockCount(), 0u);
  int32_t status = -1;
  ASSERT_EQ(CatchLongJump([&] { status = PpscnSetup(); }), 0) << postedTexts();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(aeMassAxisLockCount(), 1u);
  PpscnTermSig(0);
  EXPECT_EQ(aeMassAxisLockCount(), 1u) << "TermSig does nothing";
  EXPECT_EQ(PpscnTerm(), 0);
  EXPECT_EQ(aeMassAxisLockCount(), 0u);
  ASSERT_EQ(CatchLongJump([&] { status = PpscnSetup(); }), 0) << postedTexts();
  EXPECT_EQ(PpscnTermAcq(), 0);
  EXPECT_EQ(aeMassAxisLockCount(), 0u);
  EXPECT_EQ(takeRecords().records.size(), 0u) << "a set-up alone acquires nothing";

  ASSERT_EQ(CatchLongJump([&] { status = PpscnExec(); }), 0) << postedTexts();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(aeMassAxisLockCount(), 0u);
  const msrec::Decoded d = takeRecords();
  ASSERT_TRUE(d.ok()) << d.error;
  ASSERT_EQ(d.records.size(), 1u);
  EXPECT_EQ(d.records[0].type, msrec::kProfile);
  EXPECT_EQ(d.records[0].field("noPoints"), 101u) << "60 to 70 AMU in two mass steps";
}

TEST_F(PscnAcquireTest, ExecSpecTakesUpToThirtyWindowsWithSignalZerosSettings) {
  command("PSCN:MASS:STEP 0.1;:PSCN:NAVG 2");
  std::vector<double> centres, widths;
  for (int i = 0; i < 31; ++i) {
    centres.push_back(100.0 + 10 * i);
    widths.push_back(1.0);
  }
  posted().clear();
  EXPECT_EQ(CatchLongJump([&] { PpscnExecSpec(31, centres.data(), widths.data()); }), 0);
  EXPECT_NE(postedTexts().find("Request for 31 profile ranges.  Must be less than 30."),
            std::string::npos)
      << postedTexts();
  EXPECT_EQ(recsInBufQuery(), 0u) << "nothing acquired";

  posted().clear();
  ASSERT_EQ(CatchLongJump([&] { PpscnExecSpec(30, centres.data(), widths.data()); }), 0)
      << postedTexts();
  EXPECT_EQ(aeMassAxisLockCount(), 0u);
  const msrec::Decoded d = takeRecords();
  ASSERT_TRUE(d.ok()) << d.error;
  ASSERT_EQ(d.records.size(), 30u) << "one profile per window";
  for (size_t i = 0; i < d.records.size(); ++i) {
    SCOPED_TRACE(i);
    const msrec::Record& rec = d.records[i];
    EXPECT_EQ(rec.type, msrec::kProfile);
    EXPECT_EQ(rec.field("noAverages"), 2u);
    // Windows of 1 AMU about each centre in 0.1 AMU steps.
    EXPECT_EQ(rec.field("noPoints"), 11u);
    EXPECT_EQ(rec.points.size(), 11u);
  }
}

TEST_F(PscnAcquireTest, EstimatesGrowWithTheProfilesLength) {
  command("PSCN:MASS:RANG 60,70");
  const double shortSet = std::stod(query("PSCN:ETIM?"));
  EXPECT_EQ(query("PSCN:ETIM? SET"), query("PSCN:ETIM?"));
  command("PSCN:MASS:RANG 60,140");
  const double longSet = std::stod(query("PSCN:ETIM? SET"));
  EXPECT_GT(shortSet, 0.0);
  EXPECT_GT(longSet, shortSet);
  const std::string between = query("PSCN:ETIM? INTERSET");
  EXPECT_NE(between.find('.'), std::string::npos) << between;
  EXPECT_EQ(between.size() - between.find('.') - 1, 6u) << "six decimals: " << between;
  EXPECT_EQ(query("ERR?").rfind("0,", 0), 0u);
}

}  // namespace
