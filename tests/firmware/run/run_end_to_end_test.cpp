// One acquired record end to end on the default Heron, in process on the virtual clock: the whole
// start-up chain runs (vexo_start, as the shell starts it) against the instrument description's
// device models, a command connection is opened, a scan recipe built by the control core's fill
// runs once on the engine model with its data committed, the data-bus process commits the record
// (the connection sees data available and the run event "data record completed"), the buffer
// hands it out, and the test-side decoder reads it from the bytes alone. Handing it out clears
// data available; the transmitter's confirmation frees its space.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/access/instrument_hooks.h"
#include "firmware/access/lan_server.h"
#include "firmware/access/vexo_api.h"
#include "firmware/module/vexo_shell_diag.h"
#include "firmware/module/vexo_start.h"
#include "firmware/buses/bbram_store.h"
#include "firmware/buses/bus_hooks.h"
#include "firmware/buses/flash_store.h"
#include "firmware/buses/lon_converter.h"
#include "firmware/buses/lon_status.h"
#include "firmware/buses/tarn_bus.h"
#include "firmware/buses/tarn_commands.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/acq_rtns.h"
#include "firmware/control/acq_scan.h"
#include "firmware/control/cds_ctl.h"
#include "firmware/control/ms_cal.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_fault.h"
#include "firmware/control/sensor.h"
#include "firmware/run/data_buf.h"
#include "platform/board/scc2.h"
#include "platform/devices/remote_cable/remote_cable.h"
#include "platform/devices/tarn/tarn_bus.h"
#include "tests/firmware/engine/engine_fixture.h"
#include "tests/firmware/engine/start_chain_state.h"
#include "tests/firmware/run/ms_record_decoder.h"

namespace {

// The status byte's data-available bit and the second run event register's bit that the
// happening "data record completed" sets (firmware/parser/status_tables.h).
constexpr uint16_t STB_DATA_AVAILABLE = 0x08;
constexpr uint16_t RUN2_DATA_REC_COMPLETED = 0x04;

void shellStart(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                intptr_t, intptr_t) {
  vexo_start();
}
void shellStop(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
               intptr_t, intptr_t) {
  vexo_stop();
}

// Service requests the connection raised (its hook runs in the connection's parser task).
std::atomic<int> requests{0};
void countRequest(void*) { ++requests; }

// A packed 16-bit abundance (2-bit exponent of 8, 14-bit mantissa) as the abundance it stands
// for, and how far that may be from the abundance packed.
double unpacked(uint32_t packed) { return (packed & 0x3FFF) * double(1u << (3 * (packed >> 14))); }
double packingError(uint32_t packed) { return double(1u << (3 * (packed >> 14))) / 2.0; }

class RunEndToEnd : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    startChainDefaults();
    lanServerConfigure(0, "127.0.0.1", false);
    ASSERT_NE(osTaskSpawn("tShell", 1, 0, 0x10000, shellStart), OS_ERROR);
    started_ = true;
    waitGone("tShell");
    if (HasFatalFailure()) return;
    ASSERT_GE(traced("Initializing Vexo . . . done."), 1) << traceSinceMark();
    ASSERT_EQ(traced("Error initializing"), 0) << traceSinceMark();
    ASSERT_NE(dataBufInfo, nullptr);
  }

  void TearDown() override {
    if (handle_ != nullptr) {
      EXPECT_EQ(VexoCloseConnection(handle_), 0);
    }
    if (started_) {
      EXPECT_NE(osTaskSpawn("tStop", 1, 0, 0x10000, shellStop), OS_ERROR);
      waitGone("tStop");
    }
    // What a stop leaves running, as on the instrument (the sensor readers, the calibrant
    // sequencer and the stores' writers), and what a failed start left.
    endStartChain();
    cmdResetHandlerHooks();
    remoteCableDetach();
    EngineTest::TearDown();
  }

  // Waits until no task of that name lives. The bound is host time: while a task is in a host
  // call (the LAN server's socket) every task may wait and virtual time runs ahead of it.
  static void waitGone(const char* name) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (osTaskNameToId(name) != OS_ERROR && std::chrono::steady_clock::now() < limit)
      osTaskDelay(6);
    ASSERT_EQ(osTaskNameToId(name), OS_ERROR) << name << " still running";
  }
  // Sleeps on the kernel clock until the condition holds; false after `usec`.
  static bool waitFor(bool (*condition)(), uint64_t usec) {
    const uint64_t end = osMicrosecondsGet() + usec;
    while (!condition()) {
      if (osMicrosecondsGet() >= end) return false;
      osTaskDelay(1);
    }
    return true;
  }

  // The trace since the last mark, for a failure's message (the chain's posting hooks send
  // errors to the sessions and the trace, not to the fixture's list).
  std::string traceSinceMark() const {
    std::string text;
    for (const std::string& line : trace()) text += line + "\n";
    return text;
  }

  struct Status {
    uint16_t stb = 0, std = 0, alt = 0, run = 0, run2 = 0;
  };
  Status status() {
    Status s;
    EXPECT_EQ(VexoGetStatus(handle_, &s.stb, &s.std, &s.alt, &s.run, &s.run2), 0);
    return s;
  }

  VexoHandle* handle_ = nullptr;
  bool started_ = false;
};

TEST_F(RunEndToEnd, ScanRecordReachesTheSessionAndDecodes) {
  // The connection exists before the acquisition: what happens next must reach it.
  ASSERT_EQ(VexoCreateConnection(&handle_), 0);
  requests = 0;
  ASSERT_EQ(VexoSetupEventHook(handle_, STB_DATA_AVAILABLE, 0, 0, 0, 0, countRequest, nullptr), 0);
  // The MS switched on as a host switches it on: the automatic groups, the mass axis and the
  // detector at their operating values, the latched faults cleared (the power-distribution node,
  // reset by the LON set-up, still reported a fault while the chain cleared them). Without the
  // automatic baseline: the model's capture at 100 u reads about 150 with the multiplier off,
  // more than the background's ions give, which the baseline would then take away.
  autoBaseSet(0);
  ASSERT_EQ(CatchLongJump([] { acqLevelSet(ACQ_LEVEL_ON, RDY_SUBSETS_ALL); }), 0)
      << traceSinceMark();
  ASSERT_EQ(getRdyLevel(), ACQ_LEVEL_ON);
  // The switch-on's baseline capture goes through the data bus uncommitted; its events are read
  // (and so cleared) here.
  status();
  const Status before = status();
  EXPECT_EQ(before.stb & STB_DATA_AVAILABLE, 0);
  EXPECT_EQ(before.run2 & RUN2_DATA_REC_COMPLETED, 0);
  ASSERT_EQ(recsInBufQuery(), 0u);
  const int revision = msConfig.dataFormat;
  ASSERT_EQ(revision, 1) << "the Heron buffers revision-1 records";

  // 10 to 50 u in 0.1 u steps with peak detection: the background's ions at 14 to 44 u.
  const double low = 10.0, high = 50.0;
  AcqRecipe recipe{};
  const double lows[] = {low}, highs[] = {high};
  const uint32_t thresholds[] = {0};
  ASSERT_EQ(scanFillInAcqParms(&recipe, 1, lows, highs, 0.1, 1, 1, thresholds, 0, 0, 1,
                               ACQ_SCAN_CODE),
            0)
      << traceSinceMark();
  markTrace();
  int32_t setup = -1, iterations = -1;
  ASSERT_EQ(CatchLongJump([&] {
              setup = acqAcquireSetup(&recipe, 1, 1, 1);
              if (setup == 0) iterations = acqAcquireIterations(1);
              acqAcquireTerm();
            }),
            0)
      << traceSinceMark();
  ASSERT_EQ(setup, 0) << traceSinceMark();
  ASSERT_EQ(iterations, 0) << traceSinceMark();

  ASSERT_TRUE(waitFor([] { return recsInBufQuery() >= 1; }, 5000000)) << traceSinceMark();
  EXPECT_EQ(recsInBufQuery(), 1u);
  ASSERT_TRUE(waitFor([] { return requests.load() >= 1; }, 1000000)) << "no service request";
  const Status committed = status();
  EXPECT_EQ(committed.stb & STB_DATA_AVAILABLE, STB_DATA_AVAILABLE);
  EXPECT_EQ(committed.run2 & RUN2_DATA_REC_COMPLETED, RUN2_DATA_REC_COMPLETED);

  // Handed out as the data query does it: up to two pieces of the ring.
  uint16_t* piece1 = nullptr;
  uint16_t* piece2 = nullptr;
  uint32_t words1 = 0, words2 = 0;
  ASSERT_EQ(xmitRecs(1, &piece1, &words1, &piece2, &words2), 0);
  ASSERT_NE(piece1, nullptr);
  std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(piece1),
                             reinterpret_cast<const uint8_t*>(piece1 + words1));
  if (piece2 != nullptr) {
    bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(piece2),
                 reinterpret_cast<const uint8_t*>(piece2 + words2));
  }
  const msrec::Decoded decoded = msrec::decodeMsRecords(bytes, revision);
  ASSERT_TRUE(decoded.ok()) << decoded.error;
  ASSERT_EQ(decoded.records.size(), 1u);
  const msrec::Record& rec = decoded.records[0];
  EXPECT_EQ(rec.noWords, words1 + words2);
  EXPECT_EQ(rec.field("noWords1"), rec.noWords - 8);
  EXPECT_EQ(rec.type, msrec::kScan);
  EXPECT_EQ(rec.signal, 0u);
  EXPECT_EQ(rec.status, 0u) << "no fault present, nothing truncated";
  EXPECT_EQ(rec.field("noWords2"), 5u);
  EXPECT_EQ(rec.field("trailerType"), msrec::kTotalIon);
  EXPECT_EQ(rec.field("trailerStatus"), 0u);
  // The peaks: within the scanned masses (1/20 u), the base peak the first of the tallest, and
  // the total ion their sum within the rounding (each peak's abundance is cut to a whole count
  // and packed; the total is summed before).
  ASSERT_EQ(rec.field("noPeaks"), rec.points.size());
  ASSERT_GE(rec.points.size(), 2u) << "the background's ions";
  double sum = 0.0, error = 0.0;
  msrec::Point tallest = rec.points[0];
  for (const msrec::Point& p : rec.points) {
    EXPECT_GE(p.mass, low * 20);
    EXPECT_LE(p.mass, high * 20);
    if (unpacked(p.abundance) > unpacked(tallest.abundance)) tallest = p;
    sum += unpacked(p.abundance);
    error += 1.0 + packingError(p.abundance);
  }
  EXPECT_EQ(rec.field("basePeak"), tallest.mass);
  EXPECT_EQ(rec.field("basePeakAbund"), tallest.abundance);
  EXPECT_NEAR(double(rec.field("totalIon")), sum, error);
  // The tallest peak is the background's water (18 u) or nitrogen (28 u), seen through the
  // scan's dynamic mass offset (under a unit).
  const double base = tallest.mass / 20.0;
  EXPECT_TRUE(std::fabs(base - 18.0) < 1.0 || std::fabs(base - 28.0) < 1.0) << base;

  // Handed out: nothing left to read, and data available cleared in the session.
  EXPECT_EQ(recsInBufQuery(), 0u);
  EXPECT_EQ(wordsInBufQuery(), 0u);
  EXPECT_EQ(status().stb & STB_DATA_AVAILABLE, 0);

  // The space stays taken until the task's transmitter confirms the pieces it sent, as the
  // stream driver does through the pieces' owner.
  const uint32_t freeBefore = bufFreeQuery();
  cleanDataBuf();
  EXPECT_EQ(bufFreeQuery(), freeBefore) << "freed before the transmitter sent it";
  ResponseOwner* owner = dataBufOwner();
  owner->sent(reinterpret_cast<const char*>(piece1), 2 * words1);
  if (piece2 != nullptr) owner->sent(reinterpret_cast<const char*>(piece2), 2 * words2);
  cleanDataBuf();
  EXPECT_EQ(bufFreeQuery(), freeBefore + rec.noWords);
}

}  // namespace
