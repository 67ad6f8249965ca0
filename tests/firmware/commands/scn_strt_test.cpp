// SCN:STRT on the engine model with the real data bus and data buffer: one scan of signal 0's
// active group runs to its end, its record reaches the buffer and decodes with the test-side
// decoder as a scan record of signal 0, and the mass axis is given back. A scan refused before
// it starts leaves the buffer empty and the axis free.
#include <cstring>
#include <vector>

#include "firmware/commands/acq_methods.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/acq_rtns.h"
#include "firmware/control/ms_fault.h"
#include "firmware/engine/ae_activity.h"
#include "firmware/engine/ae_config.h"
#include "firmware/run/data_buf.h"
#include "firmware/run/ms_data_bus.h"
#include "firmware/services/tq_malloc.h"
#include "tests/firmware/commands/scn_rig.h"
#include "tests/firmware/commands/buffered_scan.h"
#include "tests/firmware/run/ms_record_decoder.h"

namespace {

class ScnStrtTest : public ScnRig {
 protected:
  void SetUp() override {
    ScnRig::SetUp();
    if (HasFatalFailure()) return;
    bufferedscan::start();
    if (HasFatalFailure()) return;
    setOn("massdac", 2000);
    bufferedscan::switchOn();
    posted().clear();
  }
  void TearDown() override {
    bufferedscan::stop();
    ScnRig::TearDown();
  }

};

TEST_F(ScnStrtTest, OneScanReachesTheDataBufferAndDecodes) {
  runSteps({
      {"SCN:MASS:RANG 50,60", nullptr, nullptr},
      {"SCN:MASS:STEP 0.1", nullptr, nullptr},
      {"SCN:THR 0", nullptr, nullptr},
      {"SCN:STRT", nullptr, nullptr},
  });
  ASSERT_TRUE(bufferedscan::waitForRecords(1)) << postedTexts();
  EXPECT_EQ(recsInBufQuery(), 1u) << "one scan, one record";
  const std::vector<uint8_t> bytes = bufferedscan::readRecords(1);
  const msrec::Decoded decoded = msrec::decodeMsRecords(bytes, DBWordCountFormat() == 2 ? 2 : 1);
  ASSERT_TRUE(decoded.ok()) << decoded.error;
  ASSERT_EQ(decoded.records.size(), 1u);
  const msrec::Record& r = decoded.records[0];
  EXPECT_EQ(r.type, msrec::kScan);
  EXPECT_EQ(r.signal, 0u);
  EXPECT_EQ(2u * r.noWords, bytes.size());
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.field("noWords1"), r.noWords - 8);
  EXPECT_EQ(r.field("noPeaks"), r.points.size());
  EXPECT_TRUE(r.has("totalIon"));
  // Every peak lies within the scanned range (masses in twentieths of an AMU).
  for (const msrec::Point& p : r.points) {
    EXPECT_GE(p.mass, 50u * 20 - 1);
    EXPECT_LE(p.mass, 60u * 20 + 1);
  }
  EXPECT_EQ(aeMassAxisLockCount(), 0u) << "the scan kept the mass axis";
  EXPECT_EQ(errors(), "0,\": No errors\"");

  // The short form runs one more.
  ASSERT_EQ(clearDataBuf(), 0);
  command("SCN");
  ASSERT_TRUE(bufferedscan::waitForRecords(1)) << postedTexts();
  EXPECT_EQ(recsInBufQuery(), 1u);
  EXPECT_EQ(errors(), "0,\": No errors\"");
}

TEST_F(ScnStrtTest, ScanRefusedBeforeItStartsLeavesNothingBehind) {
  command("SCN:MASS:RANG 5,20");
  const double masos = P("masos")->slot[0].on;
  setOn("masos", 200.0, 0);
  runSteps({{"SCN:STRT", nullptr, "1310|Mass range not attainable by instrument"}});
  EXPECT_EQ(recsInBufQuery(), 0u);
  EXPECT_EQ(aeMassAxisLockCount(), 0u);
  setOn("masos", masos, 0);
  // The family's one-shot execution runs the same sequence.
  command("SCN:MASS:RANG 50,55");
  int32_t status = -1;
  ASSERT_EQ(CatchLongJump([&] { status = PscnExec(); }), 0) << postedTexts();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(bufferedscan::waitForRecords(1));
  EXPECT_EQ(aeMassAxisLockCount(), 0u);
  // Setup leaves the axis to Term.
  ASSERT_EQ(CatchLongJump([&] { status = PscnSetup(); }), 0) << postedTexts();
  EXPECT_EQ(aeMassAxisLockCount(), 1u);
  EXPECT_EQ(PscnTerm(), 0);
  EXPECT_EQ(aeMassAxisLockCount(), 0u);
}

}  // namespace
