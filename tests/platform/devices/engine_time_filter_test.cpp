// The engine model's time filter on its own: the acquisition sequencer fed its blocks directly
// (fake samples, no log amplifier, revision-1 records), sets run to their end in one step, and
// the packages read back here. What is checked: the filter over the scans kept per signal block
// position and range, coefficient 0 on the newest scan; history mode 2 as 1, mode 0 and an unset
// range flag as no filter (the unset flag after the block's quiet start); the quiet start for
// records with and without a header; the clears at
// a run start and at a change of a range's layout; an inactive block keeping its position; the
// three time-filter mutations and their names for the description key. Expectations are worked
// out here from the fake table and the abundance offsets.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/engine/engine.h"
#include "platform/devices/engine/engine_acquire.h"
#include "platform/devices/engine/engine_records.h"
#include "platform/devices/instrument/instrument.h"
#include "tests/platform/devices/engine_acq_rig.h"

namespace {

using namespace engine_acq_rig;

class TimeFilterRig : public EngineAcqRig {
 protected:
  void SetUp() override {
    build(8, 200);
    acq->runState(true);
  }

  // One set with the abundance offset: its records.
  std::vector<Record> scan(float offset) {
    acq->corrections({0, bits(offset)});
    now += 1000000;
    EXPECT_TRUE(acq->start(false, now));
    acq->run(now + 500000);
    acq->packageOut();
    EXPECT_FALSE(acq->acquiring());
    return packages.empty() ? std::vector<Record>{} : records(packages.back());
  }

  // The points of the one record a set brings (a failure and no points when it brings another
  // count of records).
  std::vector<double> only(float offset) {
    const std::vector<Record> recs = scan(offset);
    if (recs.size() == 1) return recs[0].values;
    ADD_FAILURE() << recs.size() << " records";
    return {-1.0};
  }

  // The unfiltered values of data codes 100-105 under an offset.
  static std::vector<double> plain(float offset) {
    std::vector<double> v;
    for (uint32_t c = 100; c <= 105; ++c) v.push_back(static_cast<float>(fake(c) + offset));
    return v;
  }

  // sum(coefs[k] x the values k scans back of scan s), single precision, missing scans as 0.
  static std::vector<double> filtered(const std::vector<float>& coefs,
                                      const std::vector<float>& offsets, int s) {
    std::vector<double> out;
    for (size_t p = 0; p < 6; ++p) {
      float sum = 0.0f;
      for (size_t k = 0; k < coefs.size(); ++k) {
        const int back = s - static_cast<int>(k);
        if (back < 0) continue;
        sum += coefs[k] * static_cast<float>(plain(offsets[back])[p]);
      }
      out.push_back(sum);
    }
    return out;
  }

  static void expectValues(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t p = 0; p < want.size(); ++p)
      EXPECT_EQ(got[p], std::trunc(want[p])) << "point " << p;  // records carry whole counts
  }
};

const std::vector<float> OFFSETS = {5, 15, 45, 65, 80, 80, 65, 45, 15, 5};
const std::vector<float> COEFS = {0.25f, 0.5f, 0.125f, 0.125f};

TEST_F(TimeFilterRig, FiltersOverTheKeptScansNewestFirstAfterAQuietStart) {
  struct Row {
    const char* what;
    uint32_t history;
    uint32_t timeFilterOn;
    bool filters;
    bool quietStart;  // the block's history holds back the first scans
  } rows[] = {
      {"history 1", 1, 1, true, true},
      {"history 2 acts as 1", 2, 1, true, true},
      {"history 0: no filter", 0, 1, false, false},
      {"range flag off: quiet start, then no filter", 1, 0, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Sig s;
    s.timeCoefs = COEFS;
    s.history = row.history;
    s.timeFilterOn = row.timeFilterOn;
    acq->parms(parmsWords({s}));
    acq->runState(true);
    for (int k = 0; k < static_cast<int>(OFFSETS.size()); ++k) {
      SCOPED_TRACE(k);
      const std::vector<Record> recs = scan(OFFSETS[k]);
      ASSERT_EQ(recs.size(), 1u) << "a record without a header comes every scan";
      EXPECT_EQ(recs[0].type, 0u);
      if (row.quietStart && k < static_cast<int>(COEFS.size()) - 1) {
        EXPECT_TRUE(recs[0].values.empty()) << "quiet: no full past yet";
      } else if (!row.filters) {
        expectValues(recs[0].values, plain(OFFSETS[k]));
      } else {
        expectValues(recs[0].values, filtered(COEFS, OFFSETS, k));
      }
    }
  }
}

TEST_F(TimeFilterRig, RecordsWithAHeaderAreNotDeliveredWhileQuiet) {
  Sig s;
  s.code = 1;
  s.timeCoefs = {0.5f, 0.25f, 0.25f};
  acq->parms(parmsWords({s}));
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const std::vector<Record> recs = scan(OFFSETS[k]);
    if (k < 2) {
      EXPECT_TRUE(recs.empty());
      EXPECT_EQ(packages.back().size() % 16, 0u) << "the INFO record still ends the package";
      continue;
    }
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].type, 1u);
    expectValues(recs[0].values, filtered(s.timeCoefs, OFFSETS, k));
  }
}

// A run start clears, a run end does not; a new layout clears, a new offset does not.
TEST_F(TimeFilterRig, RunStartAndLayoutChangeStartTheFilterAfresh) {
  Sig s;
  s.timeCoefs = {0.5f, 0.5f};
  acq->parms(parmsWords({s}));
  EXPECT_TRUE(only(10).empty());
  expectValues(only(30), filtered(s.timeCoefs, {10, 30}, 1));
  acq->runState(false);
  expectValues(only(50), filtered(s.timeCoefs, {10, 30, 50}, 2));
  acq->runState(true);
  EXPECT_TRUE(acq->history(0, 0).empty());
  EXPECT_TRUE(only(70).empty()) << "a run start clears";
  expectValues(only(90), filtered(s.timeCoefs, {70, 90}, 1));
  acq->parms(parmsWords({s}));  // the same block again: the same layout
  expectValues(only(10), filtered(s.timeCoefs, {90, 10}, 1));
  s.highData = 104;
  acq->parms(parmsWords({s}));
  EXPECT_TRUE(only(20).empty()) << "a new layout clears";
  EXPECT_EQ(acq->history(0, 0).size(), 1u);
  std::vector<double> want = filtered(s.timeCoefs, {20, 40}, 1);
  want.pop_back();
  expectValues(only(40), want);
}

// Block 0 inactive: block 1 keeps its position, its coefficients and its own past.
TEST_F(TimeFilterRig, AnInactiveBlockKeepsItsPosition) {
  Sig off;
  off.number = -1;
  off.timeCoefs = {1.0f};
  Sig on;
  on.number = 3;
  on.timeCoefs = {0.75f, 0.25f};
  acq->parms(parmsWords({off, on}));
  EXPECT_TRUE(only(10).empty());
  expectValues(only(50), filtered(on.timeCoefs, {10, 50}, 1));
  EXPECT_TRUE(acq->history(0, 0).empty());
  EXPECT_EQ(acq->history(1, 0).size(), 2u);
}

TEST_F(TimeFilterRig, MutationsBreakTheFilter) {
  const std::vector<float> coefs = {0.5f, 0.25f, 0.25f};
  // time-filter-late: the values of scan s come from scans s - 1 back, missing ones as 0.
  const auto late = [&](int s) {
    std::vector<double> out(6, 0.0);
    if (s == 0) return out;
    std::vector<float> shifted(OFFSETS.begin(), OFFSETS.begin() + s);
    return filtered(coefs, shifted, s - 1);
  };
  struct Row {
    EngineMutation mutation;
    bool quietStart;
    std::function<std::vector<double>(int)> want;
  } rows[] = {
      {EngineMutation::NoQuietStart, false, [&](int s) { return filtered(coefs, OFFSETS, s); }},
      {EngineMutation::TimeFilterLate, true, late},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.mutation));
    Sig s;
    s.timeCoefs = coefs;
    acq->parms(parmsWords({s}));
    acq->runState(true);
    acq->mutate(row.mutation, true);
    for (int k = 0; k < 5; ++k) {
      SCOPED_TRACE(k);
      const std::vector<Record> recs = scan(OFFSETS[k]);
      ASSERT_EQ(recs.size(), 1u);
      if (row.quietStart && k < 2) EXPECT_TRUE(recs[0].values.empty());
      else expectValues(recs[0].values, row.want(k));
    }
    acq->mutate(row.mutation, false);
    acq->runState(true);
    EXPECT_TRUE(only(10).empty()) << "off again";
  }
  // A single coefficient filters nothing over scans: the late mutation leaves it alone.
  Sig one;
  acq->parms(parmsWords({one}));
  acq->runState(true);
  acq->mutate(EngineMutation::TimeFilterLate, true);
  expectValues(only(10), plain(10));
  expectValues(only(30), plain(30));
}

// Signal 1 in position 0 and signal 0 in position 1: mutated, each takes the other's filter.
TEST_F(TimeFilterRig, FilterBySignalNumberTakesTheOtherBlocksFilter) {
  Sig first;
  first.number = 1;
  first.timeCoefs = {0.5f, 0.5f};
  Sig second;
  second.number = 0;
  second.timeCoefs = {1.0f};
  acq->parms(parmsWords({first, second}));
  std::vector<Record> recs = scan(10);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_TRUE(recs[0].values.empty()) << "position 0's own two coefficients";
  expectValues(recs[1].values, plain(10));
  recs = scan(30);
  expectValues(recs[0].values, filtered(first.timeCoefs, {10, 30}, 1));

  acq->runState(true);
  acq->mutate(EngineMutation::FilterBySignalNumber, true);
  recs = scan(10);
  ASSERT_EQ(recs.size(), 2u);
  expectValues(recs[0].values, plain(10));
  EXPECT_TRUE(recs[1].values.empty()) << "position 1 takes block 0's two coefficients";
  recs = scan(30);
  expectValues(recs[0].values, plain(30));
  expectValues(recs[1].values, filtered(first.timeCoefs, {10, 30}, 1));
}

TEST(EngineTimeFilter, SumsNewestFirstWithMissingScansAndPointsAsZero) {
  const std::vector<float> newest = {4.0f, 8.0f}, older = {2.0f}, oldest = {16.0f, 32.0f};
  const std::vector<float> coefs = {0.5f, 0.25f, 0.125f};
  EXPECT_EQ(engineTimeFiltered(coefs, {&newest, &older, &oldest}, 0), 2.0f + 0.5f + 2.0f);
  EXPECT_EQ(engineTimeFiltered(coefs, {&newest, &older, &oldest}, 1), 4.0f + 0.0f + 4.0f);
  EXPECT_EQ(engineTimeFiltered(coefs, {&newest}, 1), 4.0f);
  EXPECT_EQ(engineTimeFiltered({}, {&newest}, 0), 0.0f);
}

// A quiet record with a header leaves the package as if it had never been written, raw-scan
// difference coding included.
TEST(EngineTimeFilter, AQuietRecordLeavesNoTraceInThePackage) {
  for (const bool rev2 : {false, true}) {
    for (const uint32_t code : {1u, 7u}) {
      SCOPED_TRACE(std::to_string(rev2) + "/" + std::to_string(code));
      EngineAcqSignal sig;
      sig.code = code;
      sig.ranges.resize(2);
      const std::vector<EnginePoint> a = {{10.0f, 500.0f}, {10.05f, 700.0f}};
      const std::vector<EnginePoint> b = {{11.0f, 900.0f}};
      EnginePackageWriter with(rev2, false), without(rev2, false);
      with.range(sig, 0, 0, a, {});
      with.range(sig, 0, 1, b, {});
      with.range(sig, 0, 0, a, {});
      with.range(sig, 0, 1, a, {}, true);  // quiet in its second range
      with.range(sig, 0, 0, a, {});
      with.range(sig, 0, 1, b, {});
      without.range(sig, 0, 0, a, {});
      without.range(sig, 0, 1, b, {});
      without.range(sig, 0, 0, a, {});
      without.range(sig, 0, 1, b, {});
      EXPECT_EQ(with.bytes(), without.bytes());
      EXPECT_EQ(with.delivered(), without.delivered());
    }
  }
}

TEST(EngineTimeFilter, MutationNamesAndTheDescriptionKey) {
  for (const auto& [name, m] : engineMutationNames()) {
    EngineMutation got{};
    ASSERT_TRUE(engineMutationByName(name, &got)) << name;
    EXPECT_EQ(got, m);
  }
  EngineMutation got{};
  EXPECT_FALSE(engineMutationByName("none", &got));
  EXPECT_FALSE(engineMutationByName("time-filter", &got));

  EXPECT_TRUE(instrumentEngineConfig(instrumentForPreset("heron-1d")).mutations.empty());
  Instrument in;
  std::string error;
  struct Case {
    const char* value;
    bool accepted;
    std::vector<EngineMutation> mutations;
  } cases[] = {
      {"none", true, {}},
      {"no-quiet-start", true, {EngineMutation::NoQuietStart}},
      {"time-filter-late", true, {EngineMutation::TimeFilterLate}},
      {"filter-by-signal-number", true, {EngineMutation::FilterBySignalNumber}},
      {"type0-signal-bits", true, {EngineMutation::Type0SignalBits}},
      {"reversed-mass-filter", true, {EngineMutation::ReversedMassFilter}},
      {"quiet", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string text = std::string("preset = quill\nengine.mutation = ") + c.value + "\n";
    ASSERT_EQ(instrumentParse(text, "F", &in, &error), c.accepted ? 0 : -1) << error;
    if (!c.accepted) {
      EXPECT_NE(error.find("engine.mutation"), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(instrumentEngineConfig(in).mutations, c.mutations);
  }
  EXPECT_NE(instrumentText(instrumentForPreset("quill")).find("engine.mutation = none\n"),
            std::string::npos);
}

}  // namespace
