// ACQ starts on the engine model with the real data bus and buffer and the SCN root's members:
// the state table against the repeat happenings and the engine, continuous scans that run while
// acquiring and stop with a pause or a stop, multi-signal recipes counting the signals that are
// on, two scan signals delivering both signals' records with DAT:PEEK:TIC? answering both, failed
// starts and continues that claim nothing, and two sessions meeting on the locks.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "firmware/access/instrument_hooks.h"
#include "firmware/commands/acq_root.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/acq_rtns.h"
#include "firmware/control/ms_fault.h"
#include "firmware/engine/ae_activity.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_recipe.h"
#include "firmware/run/data_buf.h"
#include "firmware/run/ms_data_bus.h"
#include "firmware/services/tq_malloc.h"
#include "tests/firmware/commands/scn_rig.h"
#include "tests/firmware/commands/buffered_scan.h"
#include "tests/firmware/run/ms_record_decoder.h"
#include "tests/firmware/services/happening_log.h"

namespace {

class AcqStartTest : public ScnRig {
 protected:
  void SetUp() override {
    ScnRig::SetUp();
    if (HasFatalFailure()) return;
    bufferedscan::start();
    if (HasFatalFailure()) return;
    setOn("massdac", 2000);
    bufferedscan::switchOn();
    // The ACQ root's own hooks replace the rig's recorders.
    ASSERT_EQ(initAcqSubsys(1), 0) << postedTexts();
    ServicesHooks hooks;
    hooks.signalBkgdHappening = recordHappening;
    ServicesHooksInstall(hooks);
    takeHaps();
    runSteps({{"SCN:MASS:RANG 50,60", nullptr, nullptr},
              {"SCN:MASS:STEP 0.1", nullptr, nullptr},
              {"SCN:THR 0", nullptr, nullptr}});
    posted().clear();
  }
  void TearDown() override {
    // Whatever a test left running is stopped before the bus and buffer go.
    command("ACQ:STOP");
    bufferedscan::stop();
    InstrumentTargetsReset();
    ScnRig::TearDown();
  }

  static void recordHappening(int16_t hap) {
    if (hap >= hap_rnsSetStartRepeat && hap <= hap_rnsSetStopRepeat) happeninglog::record(hap);
  }
  static std::vector<int16_t> takeHaps() { return happeninglog::take(); }


  // Records still arrive: more than `records` within a second of board time.
  static bool recordsGrowPast(uint32_t records, uint32_t usec = 1000000) {
    const uint64_t end = osMicrosecondsGet() + usec;
    while (recsInBufQuery() <= records) {
      if (osMicrosecondsGet() >= end) return false;
      osTaskDelay(1);
    }
    return true;
  }
  // No record arrives for half a second of board time.
  static bool recordsStayAt(uint32_t* records) {
    osTaskDelay(OsTicksPerSecond() / 10);  // what was under way lands
    *records = recsInBufQuery();
    osTaskDelay(OsTicksPerSecond() / 2);
    return recsInBufQuery() == *records;
  }
  static int OsTicksPerSecond() { return osClkRateGet(); }

  std::vector<uint8_t> readAll() {
    const uint32_t n = recsInBufQuery();
    uint16_t *a1 = nullptr, *a2 = nullptr;
    uint32_t w1 = 0, w2 = 0;
    EXPECT_EQ(xmitRecs(static_cast<uint16_t>(std::min<uint32_t>(n, 60000)), &a1, &w1, &a2, &w2), 0);
    std::vector<uint8_t> bytes(2 * (w1 + w2));
    if (w1 != 0) std::memcpy(bytes.data(), a1, 2 * w1);
    if (w2 != 0) std::memcpy(bytes.data() + 2 * w1, a2, 2 * w2);
    return bytes;
  }
};

const std::vector<int16_t> kStart = {hap_rnsClearStopRepeat, hap_rnsSetStartRepeat};
const std::vector<int16_t> kStop = {hap_rnsClearStartRepeat, hap_rnsSetStopRepeat};

TEST_F(AcqStartTest, ScansRunWhileAcquiringAndStopWithAPauseOrAStop) {
  command("ACQ SCN");
  EXPECT_EQ(errors(), "0,\": No errors\"") << postedTexts();
  EXPECT_EQ(takeHaps(), kStart);
  EXPECT_EQ(CurrentlyAcquiring(), 1);
  EXPECT_TRUE(AE_Acquiring());
  ASSERT_TRUE(recordsGrowPast(2)) << postedTexts();

  command("ACQ:PAUS");
  EXPECT_EQ(errors(), "0,\": No errors\"");
  EXPECT_EQ(takeHaps(), kStop);
  EXPECT_EQ(CurrentlyAcquiring(), 0);
  uint32_t records = 0;
  EXPECT_TRUE(recordsStayAt(&records));
  EXPECT_EQ(aeMassAxisLockCount(), 0u) << "the pause gave the axis back";

  command("ACQ:CONT");
  EXPECT_EQ(errors(), "0,\": No errors\"");
  EXPECT_EQ(takeHaps(), kStart);
  EXPECT_TRUE(recordsGrowPast(records + 1));

  // A changed setting of the running scan re-executes it: no happenings, scans go on.
  command("SCN:MASS:RANG 55,65");
  EXPECT_EQ(errors(), "0,\": No errors\"");
  EXPECT_EQ(takeHaps(), std::vector<int16_t>{});
  EXPECT_TRUE(recordsGrowPast(recsInBufQuery()));

  command("ACQ:STOP");
  EXPECT_EQ(errors(), "0,\": No errors\"");
  EXPECT_EQ(takeHaps(), kStop);
  EXPECT_EQ(AcqControl.acquiring.load(), 0);
  EXPECT_FALSE(AE_Acquiring());
  EXPECT_TRUE(recordsStayAt(&records));
  EXPECT_EQ(aeMassAxisLockCount(), 0u);
  // Every record delivered decodes as a scan of signal 0.
  const std::vector<uint8_t> bytes = readAll();
  const msrec::Decoded decoded = msrec::decodeMsRecords(bytes, DBWordCountFormat() == 2 ? 2 : 1);
  ASSERT_TRUE(decoded.ok()) << decoded.error;
  ASSERT_FALSE(decoded.records.empty());
  for (const msrec::Record& r : decoded.records) {
    EXPECT_EQ(r.type, msrec::kScan);
    EXPECT_EQ(r.signal, 0u);
  }
}

TEST_F(AcqStartTest, TwoScanSignalsDeliverBothAndThePeekAnswersBoth) {
  // Signal 2 scans its own range.
  command("ACQ:SIG:EDT 2");
  runSteps({{"SCN:MASS:RANG 100,110", nullptr, nullptr}});
  command("ACQ:SIG:EDT 0");
  command("ACQ:SIG:DEF SCN,SCN");
  command("ACQ:SIG:STRT");
  EXPECT_EQ(errors(), "0,\": No errors\"") << postedTexts();
  EXPECT_EQ(takeHaps(), kStart);
  ASSERT_TRUE(recordsGrowPast(4, 5000000)) << postedTexts();
  // The last package's summary: its time and the two signals' total-ion values.
  const std::string peek = query("DAT:PEEK:TIC?");
  EXPECT_EQ(std::count(peek.begin(), peek.end(), ','), 2) << peek;
  EXPECT_NE(peek.find('.'), std::string::npos) << peek;
  command("ACQ:STOP");
  uint32_t records = 0;
  EXPECT_TRUE(recordsStayAt(&records));
  const std::vector<uint8_t> bytes = readAll();
  const msrec::Decoded decoded = msrec::decodeMsRecords(bytes, DBWordCountFormat() == 2 ? 2 : 1);
  ASSERT_TRUE(decoded.ok()) << decoded.error;
  std::set<uint32_t> signals;
  for (const msrec::Record& r : decoded.records) signals.insert(r.signal);
  EXPECT_EQ(signals, (std::set<uint32_t>{1, 2}));

  // A single-signal scan afterwards: the peek answers one value.
  ASSERT_EQ(clearDataBuf(), 0);
  command("ACQ SCN");
  ASSERT_TRUE(recordsGrowPast(2)) << postedTexts();
  const std::string single = query("DAT:PEEK:TIC?");
  EXPECT_EQ(std::count(single.begin(), single.end(), ','), 1) << single;
  command("ACQ:STOP");
  EXPECT_EQ(errors(), "0,\": No errors\"");
}

TEST_F(AcqStartTest, AStartWhoseSetUpFailsClaimsNothing) {
  command("SCN:MASS:RANG 5,20");
  const double masos = P("masos")->slot[0].on;
  setOn("masos", 200.0, 0);
  command("ACQ SCN");
  const std::string queue = errors();
  EXPECT_EQ(queue.rfind("1310,", 0), 0u) << queue;
  EXPECT_EQ(AcqControl.acquiring.load(), 0);
  EXPECT_EQ(takeHaps(), std::vector<int16_t>{});
  EXPECT_EQ(aeMassAxisLockCount(), 0u);
  setOn("masos", masos, 0);
  command("SCN:MASS:RANG 50,60");
  command("ACQ SCN");
  EXPECT_EQ(errors(), "0,\": No errors\"") << postedTexts();
  EXPECT_EQ(AcqControl.acquiring.load(), 1);
}

}  // namespace

namespace {

// The state table against the happenings, the engine and the session's errors.
TEST_F(AcqStartTest, StateTableAgainstTheHappenings) {
  struct Step {
    const char* line;
    const char* error;  // null: none; else the code the queue starts with
    std::vector<int16_t> haps;
    const char* state;  // acquiring/paused afterwards
    bool engineAcquiring;
  };
  const std::vector<Step> steps = {
      {"ACQ:STOP", nullptr, {}, "0/0", false},  // idle: nothing
      {"ACQ:CONT", "-310", {}, "0/0", false},   // not paused
      {"ACQ scn", nullptr, kStart, "1/0", true},
      {"ACQ:PAUS", nullptr, kStop, "1/1", false},
      {"ACQ:PAUS", nullptr, {}, "1/1", false},  // a second pause does nothing
      {"ACQ:CONT", nullptr, kStart, "1/0", true},
      {"ACQ:CONT", "-310", {}, "1/0", true},
      // A start while running rebuilds and restarts: no happenings.
      {"ACQ:STRT SCN", nullptr, {}, "1/0", true},
      {"ACQ:STOP", nullptr, kStop, "0/0", false},
      // Paused without an acquisition, left by a continue that starts one.
      {"ACQ:PAUS", nullptr, {}, "0/1", false},
      {"ACQ:CONT", nullptr, kStart, "0/0", true},
      {"ACQ:STOP", nullptr, {}, "0/0", true},   // not acquiring: the stop does nothing
      {"ACQ:PAUS", nullptr, {}, "0/1", false},  // nothing counted as acquiring: no happenings
      // A stop from the paused state tears down again without the stop
      // happenings.
      {"ACQ SCN", nullptr, kStart, "1/0", true},
      {"ACQ:PAUS", nullptr, kStop, "1/1", false},
      {"ACQ:STOP", nullptr, {}, "0/0", false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.line);
    command(s.line);
    const std::string queue = errors();
    if (s.error == nullptr) {
      EXPECT_EQ(queue, "0,\": No errors\"") << postedTexts();
    } else {
      EXPECT_EQ(queue.rfind(std::string(s.error) + ",", 0), 0u) << queue;
    }
    EXPECT_EQ(takeHaps(), s.haps);
    EXPECT_EQ(std::to_string(AcqControl.acquiring.load()) + "/" +
                  std::to_string(AcqControl.paused.load()),
              s.state);
    EXPECT_EQ(AE_Acquiring(), s.engineAcquiring);
    EXPECT_EQ(AcqControl.stopping.load(), 0);
  }
}

TEST_F(AcqStartTest, AFailedContinueStaysPaused) {
  command("ACQ SCN");
  command("ACQ:PAUS");
  command("SCN:MASS:RANG 5,20");
  const double masos = P("masos")->slot[0].on;
  setOn("masos", 200.0, 0);
  command("ACQ:CONT");
  const std::string queue = errors();
  EXPECT_EQ(queue.rfind("1310,", 0), 0u) << queue;
  EXPECT_EQ(AcqControl.paused.load(), 1);
  setOn("masos", masos, 0);
  command("SCN:MASS:RANG 50,60");
  takeHaps();
  // The lock was given back: another session continues.
  command("ACQ:CONT", otherSession());
  EXPECT_EQ(errors(otherSession()), "0,\": No errors\"") << postedTexts();
  EXPECT_EQ(AcqControl.paused.load(), 0);
  EXPECT_EQ(takeHaps(), kStart);
}

TEST_F(AcqStartTest, MultiSignalRecipesCountTheSignalsThatAreOn) {
  // Running, a multi-signal start only redefines the recipe; the hold-off parks
  // it to be read.
  command("ACQ SCN");
  command("ACQ:UPD:HOLD 1");
  EXPECT_EQ(query("ACQ:UPD:HOLD?"), "1");
  struct Row {
    const char* define;
    uint16_t count;
  };
  for (const Row& r :
       {Row{"ACQ:SIG:DEF OFF,OFF,OFF,OFF", 0}, Row{"ACQ:SIG:DEF SCN,OFF,SCN", 2},
        Row{"ACQ:SIG:DEF SCN,SCN,SCN,SCN", 4}, Row{"ACQ:SIG:DEF OFF,OFF,OFF,SCN", 1}}) {
    SCOPED_TRACE(r.define);
    command(r.define);
    AEParmHoldoffInfo.recipePending = 0;
    command("ACQ:SIG:STRT");
    EXPECT_EQ(errors(), "0,\": No errors\"") << postedTexts();
    ASSERT_EQ(AEParmHoldoffInfo.recipePending, 1);
    EXPECT_EQ(AEParmHoldoffInfo.recipe.nSignals, r.count);
    for (uint16_t i = 0; i < r.count; ++i)
      EXPECT_GE(AEParmHoldoffInfo.recipe.signals[i].nRanges, 1) << i;
    // The single-signal scan again for the next row.
    command("ACQ SCN");
  }
  // The monitor group went with every rebuild, parked; the end sends it.
  EXPECT_EQ(AEParmHoldoffInfo.acqMonPending, 1);
  EXPECT_EQ(AEParmHoldoffInfo.acqMonZeroAnalogOutFirst, 0);
  command("ACQ:UPD:HOLD 0");
  EXPECT_EQ(errors(), "0,\": No errors\"") << postedTexts();
  EXPECT_EQ(query("ACQ:UPD:HOLD?"), "0");
  EXPECT_EQ(AEParmHoldoffInfo.acqMonPending, 0);
  EXPECT_TRUE(recordsGrowPast(recsInBufQuery()));
}

// A group the engine refuses is reported but does not keep the acquisition from
// starting.
TEST_F(AcqStartTest, ARefusedMonitorGroupDoesNotStopTheStart) {
  AcqControl.shared->groups[0].destinationCount = 1;
  AcqControl.shared->groups[0].destinations[0].output = ACQ_MON_IOBAUXR;
  command("ACQ SCN");
  const std::string queue = errors();
  EXPECT_EQ(queue.rfind("-222,", 0), 0u) << queue;
  EXPECT_EQ(AcqControl.acquiring.load(), 1);
  EXPECT_TRUE(recordsGrowPast(recsInBufQuery()));
}

// One session changes the active scan group in a loop while another starts,
// pauses, continues and stops: the setter marks under "SCN" and re-executes
// after releasing it, a start holds "ACQU" while the SCN members take "SCN".
// Nothing may wait out a lock.
TEST_F(AcqStartTest, TwoSessionsChangingAndStartingEndWithoutLockTimeOut) {
  ScpiHandle* other = otherSession();
  const uint64_t start = osMicrosecondsGet();
  for (int i = 0; i < 10; ++i) {
    command("ACQ SCN", other);
    command(i % 2 == 0 ? "SCN:MASS:RANG 52,62" : "SCN:MASS:RANG 50,60");
    command("ACQ:PAUS", other);
    command("SCN:MASS:STEP 0.2");
    command("ACQ:CONT", other);
    command("SCN:MASS:STEP 0.1");
    command("ACQ:STOP", other);
  }
  EXPECT_EQ(errors(), "0,\": No errors\"") << postedTexts();
  EXPECT_EQ(errors(other), "0,\": No errors\"") << postedTexts();
  EXPECT_LT(osMicrosecondsGet() - start, 120000000u);
  for (const PostedEntry& e : postedCopy())
    EXPECT_EQ(e.text.find("Error locking"), std::string::npos) << e.text;
  EXPECT_EQ(AcqControl.acquiring.load(), 0);
}

}  // namespace
