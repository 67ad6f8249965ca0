// Acquisitions through the whole start-up chain: the controller runs as its own process on the
// virtual clock (the default Heron, simulated abundances below full control) and a host that
// speaks only the wire protocol starts, pauses, continues and stops acquisitions. The state table
// is checked against what the host can see: the error queue, the repeat bits of the run event
// register that the start and stop happenings set, the acquisition type, and whether records
// keep arriving. A multi-signal acquisition of the four types delivers each package's records in
// signal order, each of its own type, and the tests' own decoder reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/controller/lan_host.h"
#include "tests/firmware/run/ms_record_decoder.h"

namespace {

const std::vector<std::string> kVirtualClock = {"--clock", "virtual"};
const std::string kNoErrors = "0,\": No errors\"";

// Bits of the run event register.
constexpr int kRepeatStopped = 0x01;
constexpr int kRepeatStarted = 0x02;

// A fresh default Heron with a host session, set to acquire simulated PFTBA abundances.
class AcqChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(controller_.port(), 0) << controller_.output();
    host_ = std::make_unique<LanHost>(controller_.port());
    ASSERT_TRUE(host_->ok());
    host_->sendAll({"CONFIG:DATA:FAKE PFTBA,DISABLE", "CONFIG:INST:CNTL IGNORE", "MSC:RDY ON",
                    "SCN:MASS:RANG 60,75", "SCN:THR 8000", "DAT:MODE:UREC 10000"});
    host_->runEvents();  // what the set-up raised
  }

  lanwire::Controller controller_{false, kVirtualClock, ""};
  std::unique_ptr<LanHost> host_;
};

// The queue's first error number, "0" when it held none.
std::string firstError(const std::string& queue) { return queue.substr(0, queue.find(',')); }

TEST_F(AcqChainTest, StateTableSeenByTheHost) {
  LanHost& h = *host_;
  struct Step {
    const char* line;
    const char* error;  // the first error number the queue then holds ("0": none)
    int repeatEvents;   // the repeat bits of the run event register it raised
    bool acquiring;     // records keep arriving afterwards
  };
  const Step steps[] = {
      {"ACQ:STOP", "0", 0, false},     // idle: nothing to stop
      {"ACQ:CONT", "-310", 0, false},  // not paused
      {"ACQ:STRT BOGUS", "-222", 0, false},
      {"ACQ SCN", "0", kRepeatStarted, true},
      {"ACQ:PAUS", "0", kRepeatStopped, false},
      {"ACQ:PAUS", "0", 0, false},  // a second pause does nothing
      {"ACQ:CONT", "0", kRepeatStarted, true},
      {"ACQ:CONT", "-310", 0, true},
      {"ACQ:STRT SCN", "0", 0, true},  // a start while running restarts without happenings
      {"ACQ:STOP", "0", kRepeatStopped, false},
      {"ACQ:PAUS", "0", 0, false},  // paused without an acquisition
      {"ACQ:CONT", "0", kRepeatStarted, true},  // starts what the state describes
      {"ACQ:STOP", "0", 0, true},               // not counted as acquiring: nothing stops
      {"ACQ:PAUS", "0", 0, false},  // tears it down, but it never counted as acquiring
      // The start happenings are signalled again, but the repeat-started condition never
      // cleared since the continue: no transition, no event.
      {"ACQ SCN", "0", 0, true},
      {"ACQ:PAUS", "0", kRepeatStopped, false},
      {"ACQ:STOP", "0", 0, false},  // from the pause: torn down again, no happenings
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.line);
    // The clock ran on while the host waited, and the MS switches itself off after a while
    // without acquiring: the host keeps it ready, as a host does before a start.
    ASSERT_TRUE(h.send("MSC:RDY ON"));
    h.runEvents();
    ASSERT_TRUE(h.send(s.line));
    const std::string queue = h.errors();
    EXPECT_EQ(firstError(queue), s.error) << queue;
    EXPECT_EQ(h.runEvents() & (kRepeatStarted | kRepeatStopped), s.repeatEvents);
    if (s.acquiring) {
      EXPECT_TRUE(host_->recordsArrive());
    } else {
      EXPECT_TRUE(host_->recordsStop());
    }
    EXPECT_EQ(h.ask("ACQ:TYPE?"), "SCN");
  }
  EXPECT_EQ(h.errors(), kNoErrors);
}

// The four types as signals 1 to 4: each package holds one record of each signal in signal
// order, of the signal's own type and with its own settings.
TEST_F(AcqChainTest, FourSignalsOfTheFourTypesComeInSignalOrder) {
  LanHost& h = *host_;
  h.sendAll({"ACQ:SIG:EDT 1", "SCN:MASS:RANG 60,75", "SCN:THR 8000",
             "ACQ:SIG:EDT 2", "SIM:IONS 69,0.01,131,0.01,219,0.01",
             "ACQ:SIG:EDT 3", "PSCN:MASS:RANG 68,71", "PSCN:MASS:STEP 0.1",
             "ACQ:SIG:EDT 4", "CAP:MASS 131", "CAP:NPTS 20",
             "ACQ:SIG:EDT 0", "ACQ:SIG:DEF SCN,SIM,PSCN,CAP"});
  EXPECT_EQ(h.ask("ACQ:SIG:DEF?"), "SCN,SIM,PSCN,CAP,");
  h.runEvents();
  ASSERT_TRUE(h.send("ACQ:SIG:STRT"));
  ASSERT_EQ(h.errors(), kNoErrors);
  EXPECT_EQ(h.runEvents() & (kRepeatStarted | kRepeatStopped), kRepeatStarted);
  ASSERT_TRUE(h.waitUntil("BUF:NREC?", [](long n) { return n >= 8; })) << controller_.output();
  // The last package's summary: its time and the total-ion values of signals 1 and 2, the
  // highest signal whose record carries a total-ion trailer (profiles and captures have none).
  const std::string peek = h.ask("DAT:PEEK:TIC?");
  EXPECT_EQ(std::count(peek.begin(), peek.end(), ','), 2) << peek;
  ASSERT_TRUE(h.send("ACQ:STOP"));
  EXPECT_EQ(h.runEvents() & (kRepeatStarted | kRepeatStopped), kRepeatStopped);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last package lands

  std::string block;
  ASSERT_TRUE(h.readBlock(&block)) << block.substr(0, 16);
  const msrec::Decoded d =
      msrec::decodeMsRecords(reinterpret_cast<const uint8_t*>(block.data()), block.size(), 1);
  ASSERT_TRUE(d.ok()) << d.error;
  ASSERT_GE(d.records.size(), 8u);
  EXPECT_EQ(d.records.size() % 4, 0u) << "whole packages only";
  const unsigned kTypes[] = {msrec::kScan, msrec::kSim, msrec::kProfile, msrec::kCapture};
  uint32_t lastTime = 0;
  for (size_t i = 0; i < d.records.size(); ++i) {
    SCOPED_TRACE(i);
    const msrec::Record& r = d.records[i];
    EXPECT_EQ(r.signal, i % 4 + 1);
    EXPECT_EQ(r.type, kTypes[i % 4]);
    EXPECT_EQ(r.status, 0u);
    EXPECT_GE(r.retentionTime, lastTime) << "in time order";
    lastTime = r.retentionTime;
    switch (i % 4) {
      case 0:  // the scan of 60 to 75: PFTBA's 69 and 70 above the threshold
        ASSERT_EQ(r.points.size(), 2u);
        EXPECT_EQ(r.field("basePeak"), 1380u);
        break;
      case 1:  // the selected ions, heaviest first
        ASSERT_EQ(r.points.size(), 3u);
        EXPECT_EQ(r.points[0].mass, 219u * 20);
        EXPECT_EQ(r.points[1].mass, 131u * 20);
        EXPECT_EQ(r.points[2].mass, 69u * 20);
        EXPECT_GT(r.points[2].abundance, r.points[1].abundance) << "69 is PFTBA's base peak";
        break;
      case 2:  // the profile of 68 to 71 in tenths
        EXPECT_EQ(r.field("noPoints"), 31u);
        EXPECT_EQ(r.field("loMass"), 68u * 20);
        EXPECT_EQ(r.field("hiMass"), 71u * 20);
        break;
      case 3:  // twenty points at 131
        EXPECT_EQ(r.field("noPoints"), 20u);
        EXPECT_EQ(r.field("mass"), 131u * 20);
        EXPECT_GT(r.field("maxAbund"), 0u);
        break;
    }
  }
  EXPECT_EQ(h.errors(), kNoErrors);
}

}  // namespace
