// Records end to end, in one process on the virtual clock: the firmware executes recipes on the
// engine model, whose records come by DMA and interrupt through the data-bus double; the
// self-test's own target records, built by the firmware from the same fake table, must be what
// the record checkers accept. Each mutation of the model's data path must fail its recipe with
// the checker's message for what it breaks; a continuous acquisition repeats at the estimated
// set time.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "firmware/control/acq_ctl.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_fault.h"
#include "firmware/engine/ae_acq_parms.h"
#include "firmware/engine/ae_estimates.h"
#include "firmware/engine/ae_filters.h"
#include "firmware/engine/ae_recipe.h"
#include "firmware/engine/ae_test_checks.h"
#include "firmware/engine/engine_hooks.h"
#include "firmware/procedures/ae_test_records.h"
#include "firmware/services/processes.h"
#include "tests/firmware/engine/data_bus_double.h"
#include "tests/firmware/engine/engine_fixture.h"

namespace {

constexpr float MASS_STEP = 0.05f;
constexpr double MAX_MASS = 1050.0;
constexpr uint32_t FAKE_CODES = 21100;  // past the highest mass any recipe here reaches
constexpr uint32_t SCRATCH = static_cast<uint32_t>(MAX_MASS / MASS_STEP) + 9;
constexpr uint32_t TARGET_WORDS = 1u << 17;
constexpr float MASS_TOLERANCE = 0.005f;

// The test's own fake abundances: a background that wanders with a hashed noise, a peak of three
// codes' width every 41 codes with a hashed height, and a one-code spike every 97 codes that a
// burst filter takes out.
uint32_t hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}
std::vector<float> fakeTable() {
  std::vector<float> fake(AE_TEST_FAKE_CODES, 0.0f);
  for (uint32_t code = 0; code < FAKE_CODES; ++code) {
    double v = 30.0 + hash(code) % 90;
    const uint32_t peak = code / 41;
    const double centre = peak * 41.0 + 20.0;
    const double height = 2000.0 + hash(peak + 77777) % 60000;
    const double z = (code - centre) / 3.0;
    v += height * std::exp(-z * z);
    if (code % 97 == 50) v += 40000.0;
    fake[code] = static_cast<float>(std::floor(v));
  }
  return fake;
}

// A range from lo to hi AMU in the step's direction, its filter and settle edges a margin
// outside; one sweep of one pass with one tic per step unless the row says otherwise.
AcqRange range(float lo, float hi, int16_t step, float margin = 0.5f) {
  AcqRange r{};
  r.usecPerTic = 10.0f;
  r.nAverage = 1;
  r.repeatCount = 1;
  r.samples = 1;
  r.moveDelay = 50;
  r.retraceDelay = 100;
  r.step = step;
  const float e[6] = {lo - 2 * margin, lo - margin, lo, hi, hi + margin, hi + 2 * margin};
  float* edges[6] = {&r.preStartMass, &r.filterStartMass, &r.startMass,
                     &r.endMass,      &r.filterEndMass,   &r.postEndMass};
  for (int i = 0; i < 6; ++i) *edges[i] = step < 0 ? e[5 - i] : e[i];
  r.nextStartMass = r.preStartMass;
  r.ceiling = 0x7FFFFFFF;
  return r;
}

AcqSignalInfo block(uint16_t signal, uint16_t code, std::initializer_list<AcqRange> ranges) {
  AcqSignalInfo s{};
  s.signal = signal;
  s.code = code;
  s.flybackDelay = 500;
  s.abundanceGain = 1.0f;
  for (const AcqRange& r : ranges) s.ranges[s.nRanges++] = r;
  return s;
}

AcqRecipe recipe(std::initializer_list<AcqSignalInfo> blocks) {
  AcqRecipe rc{};
  for (const AcqSignalInfo& s : blocks) rc.signals[rc.nSignals++] = s;
  return rc;
}

// An asymmetric filter of 19 coefficients.
std::vector<float> asymmetric19() {
  std::vector<float> c;
  for (int k = 0; k < 19; ++k) c.push_back(static_cast<float>(0.02 * (k + 1) - (k == 3 ? 0.3 : 0.0)));
  return c;
}

struct Row {
  const char* name;
  uint16_t revision;
  std::function<AcqRecipe()> recipe;
  // Mass filters to define per block slot before the recipe: {slot, type, parameters}.
  std::vector<std::tuple<uint16_t, uint16_t, std::vector<float>>> filters = {};
};

class RecordsEndToEnd : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    msConfig.massStep = MASS_STEP;
    msConfig.maxMass = MAX_MASS;
    msConfig.maxSignals = 4;
    msConfig.dataFormat = 1;
    ASSERT_EQ(bootEngine(), 0);
    ASSERT_EQ(AE_GetExtRAMInfo(1), 0);
    initAcqCtlVars(1);
    ASSERT_EQ(initFaultCtl(1), 0);
    dataBusStart(256 * 1024);

    fake_ = fakeTable();
    std::vector<uint32_t> words = {FAKE_CODES};
    for (uint32_t code = 0; code < FAKE_CODES; ++code) words.push_back(std::bit_cast<uint32_t>(fake_[code]));
    ASSERT_EQ(AESendCommand(NEW_FAKE_ABUN_PARMS, words.data(), static_cast<uint32_t>(words.size())), 0);
    ASSERT_EQ(AESendCommand(FAKE_ABUN_ON, nullptr, 0), 0);

    target_.assign(TARGET_WORDS, 0);
    for (auto* v : {&masses_, &abunds_, &peakMasses_, &peakAbunds_}) v->assign(SCRATCH, 0.0f);
    AETestAreas a;
    a.target = target_.data();
    a.targetWords = TARGET_WORDS;
    a.fake = fake_.data();
    a.pointMasses = masses_.data();
    a.pointAbunds = abunds_.data();
    a.peakMasses = peakMasses_.data();
    a.peakAbunds = peakAbunds_.data();
    a.scratchLength = SCRATCH;
    aeSetTestAreas(a);
    posted().clear();
  }
  void TearDown() override {
    aeSetTestAreas(AETestAreas{});
    dataBusStop();
    EngineHooksReset();
    termFaultCtl();
    EngineTest::TearDown();
  }

  static void useRevision(uint16_t revision) {
    msConfig.dataFormat = revision;
    ASSERT_EQ(AEUpdateConfiguration(), 0);
  }

  // Executes one set of the row's recipe; the package the data bus kept. Fails the test when
  // the execution fails or no package arrives.
  std::vector<uint8_t> execute(const Row& row, AcqRecipe* rc) {
    useRevision(row.revision);
    aeFiltersInit();
    for (const auto& [slot, type, parms] : row.filters) {
      EXPECT_EQ(AEUpdateMassFilter(slot, type, static_cast<uint16_t>(parms.size()), parms.data()), 0);
    }
    *rc = row.recipe();
    EXPECT_EQ(fillInMaxNoPeaks(rc), 0);
    // Armed for this recipe, as an acquisition set-up does; later packages follow the INFO
    // record's size.
    EXPECT_NE(SetTotalExpectedDataWords(rc, 1), nullptr);
    dataBusClearPackages();
    const uint32_t overflows = dataBusOverflows();
    posted().clear();
    EXPECT_EQ(AEExecuteRecipe(rc, 1), 0) << postedTexts();
    // The count reaches 1 as the package is unwrapped: wait until it is kept and the engine has
    // nothing more to deliver.
    for (int i = 0; i < 2000 && (dataBusPackages().empty() || engineAcqStatus().acquiring); ++i)
      delayUsec(1000);
    const std::vector<DataBusPackage> got = dataBusPackages();
    EXPECT_EQ(got.size(), 1u) << "dropped " << engineAcqStatus().dropped << " packages "
                              << engineAcqStatus().packages << " overflows " << dataBusOverflows()
                              << " expected words " << EngineMSDataBusExpectedDataWords();
    if (got.empty()) return {};
    EXPECT_TRUE(got[0].hadInfo);
    EXPECT_EQ(dataBusOverflows(), overflows);
    // One record per block not skipped, and per range for profiles.
    uint32_t records = 0;
    for (uint16_t s = 0; s < rc->nSignals; ++s) {
      const AcqSignalInfo& sig = rc->signals[s];
      if (static_cast<int16_t>(sig.signal) < 0) continue;
      records += sig.code == 2 ? sig.nRanges : 1;
    }
    EXPECT_EQ(got[0].records, records);
    return got[0].bytes;
  }

  // The checker's verdict on received records against the target of the recipe.
  int32_t check(const AcqRecipe& rc, uint16_t revision, const std::vector<uint8_t>& received,
                uint32_t* targetWords = nullptr) {
    uint16_t* target = nullptr;
    uint32_t n = 0;
    EXPECT_EQ(FillInAcquireTarget(&rc, 0, &target, &n), 0) << postedTexts();
    if (targetWords != nullptr) *targetWords = n;
    posted().clear();
    const auto* r = reinterpret_cast<const uint16_t*>(received.data());
    const uint32_t rn = static_cast<uint32_t>(received.size() / 2);
    return revision == 1 ? checkDataRecsAgainstTgtR1(r, rn, target, n, MASS_TOLERANCE, "e2e")
                         : checkDataRecsAgainstTgtR2(r, rn, target, n, MASS_TOLERANCE, "e2e");
  }

  std::vector<float> fake_;
  std::vector<uint16_t> target_;
  std::vector<float> masses_, abunds_, peakMasses_, peakAbunds_;
};

// The recipes of both revisions. Block numbers: a negative one is skipped by the engine and the
// target alike; the others are carried in the records' dataType (revision 1) by every kind.
std::vector<Row> recipeRows() {
  const uint16_t negative = static_cast<uint16_t>(-1);
  std::vector<Row> rows;
  for (uint16_t rev : {1, 2}) {
    rows.push_back({"scan up, step 1", rev, [] { return recipe({block(1, 1, {range(40, 60, 1)})}); }});
    rows.push_back({"scan down, step 2, sweeps, passes and reads", rev, [] {
                      AcqRange r = range(70, 95, -2);
                      r.nAverage = 2;
                      r.repeatCount = 3;
                      r.samples = 4;
                      return recipe({block(1, 1, {r})});
                    }});
    rows.push_back({"scan step 3 at high mass", rev,
                    [] { return recipe({block(1, 1, {range(960, 1000, 3)})}); }});
    rows.push_back({"scan with the ERES mass filter and a burst filter", rev,
                    [] {
                      // the self-test filters at most 200 points: a short range
                      AcqRange r = range(100, 106, 1);
                      r.dataFlagA = 1;
                      r.burst = 3.0f;
                      return recipe({block(1, 1, {r})});
                    },
                    {{0, FILTER_ERES, {}}}});
    rows.push_back({"no-header block with an asymmetric 19-coefficient filter", rev,
                    [] {
                      AcqRange r = range(200, 206, 1, 1.0f);
                      r.dataFlagA = 1;
                      return recipe({block(1, 0, {r})});
                    },
                    {{0, FILTER_COEF, asymmetric19()}}});
    rows.push_back({"dynamic offsets over several ranges", rev, [] {
                      AcqRange a = range(140, 150, 1);
                      a.dynamicMassOffset = 0.3f;
                      AcqRange b = range(160, 170, -1);
                      b.dynamicMassOffset = -0.2f;
                      return recipe({block(1, 1, {a, b})});
                    }});
    rows.push_back({"peak types 1 and 2 in two blocks", rev, [] {
                      AcqRange a = range(300, 340, 1);
                      a.peakDetect = 1;
                      AcqRange b = range(350, 380, -1);
                      b.peakDetect = 2;
                      return recipe({block(1, 1, {a}), block(2, 1, {b})});
                    }});
    rows.push_back({"threshold, ceiling, gain, baselines and masos", rev, [] {
                      AcqRange r = range(400, 440, 1);
                      r.threshold = 3000;
                      r.ceiling = 30000;
                      AcqSignalInfo s = block(1, 1, {r});
                      s.abundanceGain = 1.5f;
                      s.baseline[0] = 40.0f;
                      s.baseline[1] = 0.05f;
                      AcqRecipe rc = recipe({s});
                      rc.masos = 5;
                      return rc;
                    }});
    rows.push_back({"profiles over two ranges", rev, [] {
                      // the ranges of a block share their step size
                      return recipe({block(2, 2, {range(500, 505, 2), range(510, 520, -2)})});
                    }});
    rows.push_back({"one mass read tic by tic", rev, [] {
                      // every tic its own point: the point count is the tics, on one code
                      AcqRange r = range(515, 515, 0, 0.0f);
                      r.samples = -8;
                      return recipe({block(0, 2, {r})});
                    }});
    rows.push_back({"selected ions", rev, [] {
                      return recipe({block(1, 3, {range(45, 46, 1, 0.1f), range(69, 69.5, 1, 0.1f)})});
                    }});
    rows.push_back({"capture", rev, [] { return recipe({block(3, 5, {range(600, 612, 1)})}); }});
    rows.push_back({"a negative block between two", rev, [] {
                      return recipe({block(1, 1, {range(700, 720, 1)}),
                                     block(negative, 1, {range(730, 740, 1)}),
                                     block(2, 2, {range(750, 760, 2)})});
                    }});
  }
  rows.push_back({"raw scan", 2, [] { return recipe({block(1, 7, {range(800, 830, 1)})}); }});
  // The difference coding's previous abundance runs on from one record to the next.
  rows.push_back({"raw scans of two blocks and two ranges", 2, [] {
                    return recipe({block(1, 7, {range(840, 850, 1), range(855, 860, 1)}),
                                   block(2, 7, {range(870, 880, -1)})});
                  }});
  return rows;
}

TEST_F(RecordsEndToEnd, TheEnginesRecordsMatchTheTargetsInBothRevisions) {
  for (const Row& row : recipeRows()) {
    SCOPED_TRACE(std::string(row.name) + ", revision " + std::to_string(row.revision));
    AcqRecipe rc;
    const std::vector<uint8_t> got = execute(row, &rc);
    if (got.empty()) continue;  // said above
    uint32_t targetWords = 0;
    EXPECT_EQ(check(rc, row.revision, got, &targetWords), 0) << postedTexts();
    EXPECT_GT(targetWords, 0u);
  }
}

}  // namespace

// Each of the model's mutations fails its recipe with the checker's message for what it breaks.
// The reversed filter and the dynamic offset run on no-header blocks: a scan or profile record's
// header statistics (base peak, its mass) would differ first and be reported instead.
TEST_F(RecordsEndToEnd, EachMutationFailsItsRecipeWithItsMessage) {
  struct Mutated {
    EngineMutation mutation;
    Row row;
    const char* message;
  };
  std::vector<Mutated> rows;
  for (uint16_t rev : {1, 2}) {
    rows.push_back({EngineMutation::ReversedMassFilter,
                    {"ERES mass filter on", rev,
                     [] {
                       AcqRange r = range(100, 106, 1);
                       r.dataFlagA = 1;
                       return recipe({block(1, 0, {r})});
                     },
                     {{0, FILTER_ERES, {}}}},
                    "e2e: Error verifying abundances. Got "});
    rows.push_back({EngineMutation::NoDynamicOffset,
                    {"dynamic offset 0.3", rev,
                     [] {
                       AcqRange r = range(140, 150, 1);
                       r.dynamicMassOffset = 0.3f;
                       return recipe({block(1, 0, {r})});
                     }},
                    "e2e: Error verifying masses. Got "});
    rows.push_back({EngineMutation::ScanKeepsBelowThreshold,
                    {"scan, threshold 1000", rev,
                     [] {
                       AcqRange r = range(40, 60, 1);
                       r.threshold = 1000;
                       return recipe({block(1, 1, {r})});
                     }},
                    "e2e: Error verifying. Got "});
  }
  rows.push_back({EngineMutation::LostContinuationBit,
                  {"scan, revision 2", 2, [] { return recipe({block(1, 1, {range(40, 60, 1)})}); }},
                  "e2e: Error verifying abundances. Got "});
  for (const Mutated& m : rows) {
    SCOPED_TRACE(std::string(m.row.name) + ", revision " + std::to_string(m.row.revision));
    AcqRecipe rc;
    // Unmutated, the recipe passes.
    std::vector<uint8_t> got = execute(m.row, &rc);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(check(rc, m.row.revision, got), 0) << postedTexts();
    engineMutate(m.mutation, true);
    got = execute(m.row, &rc);
    engineMutate(m.mutation, false);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(check(rc, m.row.revision, got), -1);
    const std::vector<PostedEntry> posts = postedCopy();
    ASSERT_FALSE(posts.empty());
    EXPECT_NE(posts[0].text.find(m.message), std::string::npos) << postedTexts();
    EXPECT_TRUE(isPosted("e2e: Error verifying record #1 = -1.")) << postedTexts();
  }
}

// A continuous acquisition repeats its sets at the set time the firmware estimates for the
// recipe, inter-set time included.
TEST_F(RecordsEndToEnd, AContinuousAcquisitionsPeriodIsTheEstimatedSetTime) {
  const std::vector<std::function<AcqRecipe()>> recipes = {
      [] { return recipe({block(1, 1, {range(40, 60, 1)})}); },
      [] {
        AcqRange a = range(70, 95, -2);
        a.nAverage = 2;
        a.repeatCount = 3;
        a.samples = 4;
        AcqRange b = range(100, 110, -2);
        b.usecPerTic = 25.0f;
        AcqSignalInfo first = block(1, 1, {a, b});
        first.flybackDelay = 2500;
        return recipe({first, block(static_cast<uint16_t>(-1), 1, {range(10, 20, 1)}),
                       block(2, 2, {range(300, 310, 1)})});
      },
  };
  for (size_t i = 0; i < recipes.size(); ++i) {
    SCOPED_TRACE(i);
    AcqRecipe rc = recipes[i]();
    ASSERT_EQ(fillInMaxNoPeaks(&rc), 0);
    ASSERT_NE(SetTotalExpectedDataWords(&rc, 1), nullptr);
    ASSERT_EQ(AEDefineRecipe(&rc), 0) << postedTexts();
    const double estimate = EstimatedAcqTime(&rc);
    ASSERT_GT(estimate, 0.0);
    EXPECT_EQ(AELastEstimatedAcqUsec(), estimate);
    ASSERT_EQ(AEExecuteLastRecipeStart(), 0) << postedTexts();
    for (int k = 0; k < 5000 && engineAcqStatus().periodUs == 0; ++k) delayUsec(1000);
    const uint64_t period = engineAcqStatus().periodUs;
    EXPECT_TRUE(engineAcqStatus().continuous);
    EXPECT_NEAR(static_cast<double>(period), estimate, 1.0);
    EXPECT_EQ(AEExecuteLastRecipeHalt(), 0);
    for (int k = 0; k < 5000 && engineAcqStatus().acquiring; ++k) delayUsec(1000);
    EXPECT_FALSE(engineAcqStatus().acquiring);
  }
}
