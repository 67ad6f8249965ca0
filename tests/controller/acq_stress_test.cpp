// A continuous scan read by a host while it runs, past the data ring's wrap in every record read
// mode: the controller runs as its own process on the virtual clock (the scans come as fast as
// the engine model makes them while the host waits on the wire), the abundances are simulated,
// and the host reads with DAT:READ? in REC, UREC, BREC and BRECP in turn, each mode for more
// than the ring's 2,000,000 bytes. The replies are joined into records again and read by the
// tests' own decoder: every scan arrives exactly once, in order, intact (a shortened one as a
// prefix of the whole scan with its truncated bit), and no reply exceeds its mode's count or
// byte limit; nothing was lost, no loss was reported, and no query of the polling host was lost
// while the data bus signalled data available to its session.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/controller/lan_host.h"
#include "tests/firmware/run/ms_record_decoder.h"

namespace {

const std::string kNoErrors = "0,\": No errors\"";
constexpr size_t kRingBytes = 2000000;
constexpr int kDataBufOverflow = 0x100;  // bit 8 of the run event register
constexpr uint32_t kTruncated = 0x01;    // bit 0 of a buffered record's status

// What the host has of the stream: the bytes of a record begun but not yet whole, and every
// record joined so far.
struct Stream {
  std::string pending;
  std::vector<msrec::Record> records;
  std::vector<bool> shortenedRead;  // set by the caller for a BREC read shorter than a scan
  std::string error;

  // Appends a reply; returns the number of whole records it completed.
  size_t take(const std::string& body) {
    pending += body;
    size_t whole = 0;
    while (pending.size() >= 2) {
      const size_t bytes =
          2 * ((static_cast<uint8_t>(pending[0]) << 8) | static_cast<uint8_t>(pending[1]));
      if (bytes == 0) {
        error = "a record of length 0";
        return whole;
      }
      if (pending.size() < bytes) break;
      const msrec::Decoded d =
          msrec::decodeMsRecords(reinterpret_cast<const uint8_t*>(pending.data()), bytes, 1);
      if (!d.ok() || d.records.size() != 1) {
        error = d.ok() ? "not one record" : d.error;
        return whole;
      }
      records.push_back(d.records[0]);
      shortenedRead.push_back(false);
      pending.erase(0, bytes);
      ++whole;
    }
    return whole;
  }
};

struct Mode {
  const char* command;
  enum { Rec, Urec, Brec, Brecp } kind;
  uint32_t records;
  uint32_t bytes;  // the byte limit of BREC and BRECP
};

TEST(AcqStress, ScanReadInEveryModePastTheWrap) {
  lanwire::Controller controller(false, {"--clock", "virtual"},
                                 lanwire::Controller::kSimulatedStartup);
  ASSERT_GT(controller.port(), 0) << controller.output();
  LanHost h(controller.port());
  ASSERT_TRUE(h.ok());
  // The TEST abundances put a peak every 2 AMU: scans of some 400 peaks, 1608 bytes.
  h.sendAll({"CONFIG:DATA:FAKE TEST,DISABLE", "CONFIG:INST:CNTL IGNORE", "MSC:RDY ON",
             "SCN:MASS:RANG 10,800", "SCN:MASS:STEP 0.25", "SCN:THR 0", "BUF:WRN 100"});
  h.runEvents();
  ASSERT_TRUE(h.send("ACQ:STRT SCN"));
  ASSERT_EQ(h.errors(), kNoErrors);

  const Mode modes[] = {
      {"DAT:MODE:REC 3", Mode::Rec, 3, 0},
      {"DAT:MODE:UREC 5", Mode::Urec, 5, 0},
      {"DAT:MODE:BREC 4,4000", Mode::Brec, 4, 4000},  // two whole scans fit
      {"DAT:MODE:BREC 4,1001", Mode::Brec, 4, 1001},  // each scan comes shortened
      {"DAT:MODE:BRECP 3,1000", Mode::Brecp, 3, 1000},  // each scan comes in two pieces
  };
  Stream stream;
  size_t shortened = 0, pieces = 0, blocks = 0;
  size_t scanBytes = 0;  // a whole scan's length, from the first one read
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.command);
    ASSERT_TRUE(h.send(m.command));
    // Each mode reads more scans than the ring holds, so its reads pass the ring's wrap.
    size_t passed = 0;
    while (passed <= kRingBytes + 10 * scanBytes || !stream.pending.empty()) {
      // Reads only when there is something to read: three empty reads in a row are an error.
      ASSERT_TRUE(h.waitUntil("BUF:NREC?", [&](long n) {
        return n >= static_cast<long>(m.kind == Mode::Rec ? m.records : 1);
      })) << "the scans stopped: " << h.errors();
      std::string body;
      ASSERT_TRUE(h.readBlock(&body)) << body.substr(0, 16);
      ASSERT_FALSE(body.empty());
      ++blocks;
      const bool wasInRecord = !stream.pending.empty();
      const size_t whole = stream.take(body);
      ASSERT_TRUE(stream.error.empty()) << stream.error;
      if (scanBytes == 0) scanBytes = 2 * stream.records.front().noWords;
      passed += whole * scanBytes;
      switch (m.kind) {
        case Mode::Rec:
          ASSERT_EQ(whole, m.records);
          break;
        case Mode::Urec:
          ASSERT_GE(whole, 1u);
          ASSERT_LE(whole, m.records);
          break;
        case Mode::Brec:
          ASSERT_LE(body.size(), m.bytes);
          ASSERT_GE(whole, 1u);
          ASSERT_LE(whole, m.records);
          if (whole == 1 && body.size() < scanBytes) {
            ++shortened;
            stream.shortenedRead.back() = true;
          }
          break;
        case Mode::Brecp:
          ASSERT_LE(body.size(), m.bytes);
          ASSERT_LE(whole, m.records);
          if (wasInRecord || !stream.pending.empty()) ++pieces;
          break;
      }
      if (m.kind != Mode::Brecp) {
        ASSERT_TRUE(stream.pending.empty()) << "a part of a record";
      }
    }
  }
  ASSERT_TRUE(h.send("ACQ:STOP"));
  EXPECT_GT(shortened, kRingBytes / scanBytes) << "BREC shortened the scans";
  EXPECT_GT(pieces, kRingBytes / scanBytes) << "BRECP handed the scans out in pieces";

  // Every scan exactly once and in order: the sets come one period apart on the engine's
  // retention clock (to its millisecond), so a lost or repeated record shows as a step.
  const std::vector<msrec::Record>& r = stream.records;
  ASSERT_GE(r.size(), 5 * kRingBytes / scanBytes);
  const uint32_t period = r[1].retentionTime - r[0].retentionTime;
  ASSERT_GT(period, 0u);
  const msrec::Record& first = r[0];
  ASSERT_EQ(first.status, 0u);
  EXPECT_GT(first.points.size(), 300u);
  size_t truncated = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(r[i].type, msrec::kScan);
    ASSERT_EQ(r[i].signal, 0u);
    if (i > 0) {
      const uint32_t step = r[i].retentionTime - r[i - 1].retentionTime;
      ASSERT_TRUE(step + 1 >= period && step <= period + 1)
          << "retention " << r[i - 1].retentionTime << " ms, then " << r[i].retentionTime;
    }
    // Intact: the abundances do not change over time, so each whole scan equals the first, and
    // a shortened one is its prefix with the same head and trailer.
    ASSERT_EQ((r[i].status & kTruncated) != 0, stream.shortenedRead[i]);
    ASSERT_EQ(r[i].status & ~kTruncated, 0u);
    ASSERT_EQ(r[i].field("totalIon"), first.field("totalIon"));
    ASSERT_EQ(r[i].field("basePeak"), first.field("basePeak"));
    if (stream.shortenedRead[i]) {
      ++truncated;
      ASSERT_LT(r[i].points.size(), first.points.size());
      ASSERT_TRUE(std::equal(r[i].points.begin(), r[i].points.end(), first.points.begin()));
    } else {
      ASSERT_EQ(r[i].points, first.points);
    }
  }
  EXPECT_EQ(truncated, shortened);
  // No loss reported: the fill warning was off (level 100), so only a failed reservation could
  // have raised the overflow bit.
  EXPECT_EQ(h.runEvents() & kDataBufOverflow, 0);
  EXPECT_EQ(h.errors(), kNoErrors);
  RecordProperty("scans", static_cast<int>(r.size()));
  RecordProperty("replies", static_cast<int>(blocks));
}

}  // namespace
