// DAT:READ? over the LAN, end to end: the LAN session server runs in this process over the real
// MS data buffer, a record is committed to the buffer as the data-bus process commits it, and a
// client that speaks only the wire protocol (its own socket, the records generated from
// lan_rpc.x) reads the definite-length block, which the tests' record decoder checks field by
// field. The client runs on a thread of its own: a task blocked in a socket call would hold the
// kernel's run token, so the test's task waits on a semaphore with the virtual clock held.
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/firmware/access/access_fixture.h"
#include "firmware/access/lan_server.h"
#include "firmware/access/pyx_parser.h"
#include "firmware/access/pyx_scpi_hr.h"
#include "firmware/commands/buf_root.h"
#include "firmware/commands/command_tables.h"
#include "firmware/commands/dat_root.h"
#include "firmware/commands/err_roots.h"
#include "firmware/module/vexo_start.h"
#include "firmware/parser/status_tables.h"
#include "firmware/run/data_buf.h"
#include "platform/kernel/sem.h"
#include "tests/firmware/access/lan_wire.h"
#include "tests/firmware/run/ms_record_decoder.h"

namespace {

class DatReadLanTest : public AccessTest {
 protected:
  void SetUp() override {
    AccessTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(initDataBuf(1), 0);
    ASSERT_EQ(PyxInit(1, &inst_isvector, &inst_rlocks, &inst_mcatalog, nullptr,
                      &inst_sevaluator, &S_inst_shreporter, &S_bkgd_shreporter, &inst_ms_scpi,
                      &inst_ieee_scpi),
              0);
    ASSERT_EQ(initBufSubsys(1), 0);
    ASSERT_EQ(initDatSubsys(1), 0);
    ASSERT_EQ(initErrSubsys(1), 0);
    ASSERT_EQ(initVornVars(1), 0);
    lanServerConfigure(0, "127.0.0.1", false);
    ASSERT_EQ(initVorn(1), 0);
    ASSERT_GT(VornPortNumber, 0);
  }
  void TearDown() override {
    termVorn();
    PyxTerm();
    termDataBuf();
    AccessTest::TearDown();
  }

  // Runs the client's part off the kernel's tasks and waits for it.
  template <typename Work>
  void asClient(Work&& work) {
    OsSemId done = osSemBCreate(OS_SEM_Q_FIFO, OsSemInitial::Empty);
    ASSERT_NE(done, nullptr);
    std::thread client([&] {
      work();
      osSemGive(done);
    });
    osClockHold();  // real socket traffic: virtual time must not run ahead of it
    osSemTake(done, OS_WAIT_FOREVER);
    osClockRelease();
    client.join();
    osSemDelete(done);
  }

  // The data-bus process's part: reserve, fill, commit.
  static void commitRecord(const std::vector<uint16_t>& words) {
    uint16_t* at = balloc(static_cast<uint32_t>(words.size()));
    ASSERT_NE(at, nullptr);
    std::copy(words.begin(), words.end(), at);
    addRecs(1, static_cast<uint32_t>(words.size()));
  }
};

// A revision-1 SCAN record of signal 0 with three peaks, built from the record's table: masses
// in twentieths, the base peak the largest abundance, the five-word trailer with the total ion.
std::vector<uint16_t> scanRecord() {
  const uint16_t peaks[3][2] = {{1380, 900}, {1400, 250}, {2620, 40}};
  std::vector<uint8_t> b;
  auto w = [&](uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
  };
  const uint32_t words = 14 + 2 * 3;
  w(words);
  w(0);
  w(1234);               // retention time, ms
  w(words - 8);          // noWords1
  w(1);                  // type 1, signal 0
  w(0);                  // status
  w(3);                  // peaks
  w(peaks[0][0]);        // base peak
  w(peaks[0][1]);
  for (const auto& p : peaks) {
    w(p[0]);
    w(p[1]);
  }
  w(5);
  w(1);
  w(0);
  w(0);
  w(1190);               // total ion
  std::vector<uint16_t> out(words);
  std::memcpy(out.data(), b.data(), b.size());
  return out;
}

TEST_F(DatReadLanTest, ACommittedRecordArrivesAsADefiniteLengthBlock) {
  const std::vector<uint16_t> record = scanRecord();
  commitRecord(record);
  const std::string bytes(reinterpret_cast<const char*>(record.data()), 2 * record.size());

  lanwire::ReadResult block;
  std::string nrecBefore, nfreInFlight, nrecAfter, nfreAfter, empty;
  int readerError = -1, watcherError = -1;
  asClient([&] {
    lanwire::Client c(VornPortNumber);
    if (!c.ok()) return;
    const Lan_ConnectResp reader = c.connect("inst0");
    const Lan_ConnectResp watcher = c.connect("inst0,1");
    readerError = reader.error;
    watcherError = watcher.error;
    if (reader.error != 0 || watcher.error != 0) return;
    nrecBefore = c.query(watcher.sid, "BUF:NREC?\n");
    // The reply is made and waits in the session's queue, its bytes still in the ring.
    c.write(reader.sid, "DAT:READ?\n");
    for (int i = 0; i < 200 && nfreInFlight.empty(); ++i) {
      const std::string n = c.query(watcher.sid, "BUF:NREC?\n");
      if (n == "0\n") nfreInFlight = c.query(watcher.sid, "BUF:NFRE?\n");
    }
    block = c.read(reader.sid, 4096);
    nrecAfter = c.query(watcher.sid, "BUF:NREC?\n");
    nfreAfter = c.query(watcher.sid, "BUF:NFRE?\n");
    empty = c.query(reader.sid, "DAT:READ?\n");
    c.disconnect(reader.sid);
    c.disconnect(watcher.sid);
  });
  ASSERT_EQ(readerError, 0);
  ASSERT_EQ(watcherError, 0);
  EXPECT_EQ(nrecBefore, "1\n");
  EXPECT_EQ(nfreInFlight, std::to_string(DATA_BUF_BYTES - bytes.size()) + "\n")
      << "the words are held until the client has read them";

  ASSERT_EQ(block.error, 0);
  EXPECT_EQ(block.reason & 4, 4) << "END came with the block";
  const std::string header = "#2" + std::to_string(bytes.size());
  ASSERT_EQ(block.data.substr(0, header.size()), header);
  EXPECT_EQ(block.data.size(), header.size() + bytes.size() + 1);
  EXPECT_EQ(block.data.back(), '\n');
  const std::string body = block.data.substr(header.size(), bytes.size());
  EXPECT_EQ(body, bytes) << "the record's bytes as they lie in the buffer";

  const msrec::Decoded d =
      msrec::decodeMsRecords(reinterpret_cast<const uint8_t*>(body.data()), body.size(), 1);
  ASSERT_TRUE(d.ok()) << d.error;
  ASSERT_EQ(d.records.size(), 1u);
  const msrec::Record& r = d.records[0];
  EXPECT_EQ(r.noWords * 2, body.size());
  EXPECT_EQ(r.field("noWords1"), r.noWords - 8);
  EXPECT_EQ(r.type, msrec::kScan);
  EXPECT_EQ(r.signal, 0u);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.retentionTime, 1234u);
  EXPECT_EQ(r.field("noPeaks"), 3u);
  EXPECT_EQ(r.field("basePeak"), 1380u);
  EXPECT_EQ(r.field("basePeakAbund"), 900u);
  EXPECT_EQ(r.field("totalIon"), 1190u);
  const std::vector<msrec::Point> peaks = {{1380, 900}, {1400, 250}, {2620, 40}};
  EXPECT_EQ(r.points, peaks);

  EXPECT_EQ(nrecAfter, "0\n");
  EXPECT_EQ(nfreAfter, std::to_string(DATA_BUF_BYTES) + "\n") << "free once sent";
  EXPECT_EQ(empty, "#10\n");
}

}  // namespace
