// The DAT and BUF roots through real parser processes over the real MS data buffer: records are
// committed to the buffer as the data-bus process commits them, read back with DAT:READ? in each
// read mode and checked byte for byte and with the tests' own record decoder; the run of empty
// reads that fails; the buffer's counts, fill warning and clearing while a reply is in flight;
// reads across the ring's wrap; and a reply that no client reads, whose space must come back.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/access/pyx_parser.h"
#include "firmware/access/pyx_scpi_hr.h"
#include "firmware/commands/buf_root.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/command_tables.h"
#include "firmware/commands/dat_root.h"
#include "firmware/commands/err_roots.h"
#include "firmware/module/vexo_start.h"
#include "firmware/parser/status_tables.h"
#include "tests/firmware/run/buffer_rig.h"
#include "tests/firmware/run/ms_record_decoder.h"

namespace {

using Block = std::string;  // the bytes of a definite-length block's body

Block bytesOf(const std::vector<Words>& records) {
  Block out;
  for (const Words& r : records) {
    out.append(reinterpret_cast<const char*>(r.data()), 2 * r.size());
  }
  return out;
}

// The body of an IEEE 488.2 definite-length block, checking its header; fails the test on a
// malformed one.
::testing::AssertionResult definiteBlock(const std::string& reply, Block* body) {
  if (reply.size() < 3 || reply[0] != '#' || reply[1] < '1' || reply[1] > '9') {
    return ::testing::AssertionFailure() << "not a definite-length block: " << reply.substr(0, 16);
  }
  const size_t digits = static_cast<size_t>(reply[1] - '0');
  if (reply.size() < 2 + digits) return ::testing::AssertionFailure() << "short header";
  const std::string count = reply.substr(2, digits);
  const size_t length = std::strtoul(count.c_str(), nullptr, 10);
  *body = reply.substr(2 + digits);
  if (body->size() != length) {
    return ::testing::AssertionFailure()
           << "header says " << length << " bytes, " << body->size() << " came";
  }
  return ::testing::AssertionSuccess();
}

class DatBufRootsTest : public BufferTest {
 protected:
  void SetUp() override {
    BufferTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(PyxInit(1, &inst_isvector, &inst_rlocks, &inst_mcatalog, nullptr,
                      &inst_sevaluator, &S_inst_shreporter, &S_bkgd_shreporter, &inst_ms_scpi,
                      &inst_ieee_scpi),
              0);
    ASSERT_EQ(initBufSubsys(1), 0);
    ASSERT_EQ(initDatSubsys(1), 0);
    ASSERT_EQ(initErrSubsys(1), 0);
    // The library's tees replaced the recorder of happenings signalled to every session.
    ServicesHooks hooks;
    hooks.signalBkgdHappening = recordHappening;
    ServicesHooksInstall(hooks);
  }
  void TearDown() override {
    for (ScpiHandle* p : parsers_) PyxEndParserProcess(p);
    parsers_.clear();
    PyxTerm();
    BufferTest::TearDown();
  }

  ScpiHandle* session(const char* name) {
    ScpiHandle* p = nullptr;
    EXPECT_EQ(PyxCreateParserProcess(0, name, 100, 0, &p), 0);
    if (p != nullptr) parsers_.push_back(p);
    return p;
  }
  ScpiHandle* first() {
    if (parsers_.empty()) session("tDat");
    return parsers_.front();
  }

  // The reply, binary bytes and all (the newline that ends it removed).
  static std::string query(ScpiHandle* p, const std::string& text) {
    static std::vector<char> reply(1 << 20);
    uint32_t size = static_cast<uint32_t>(reply.size());
    EXPECT_EQ(PyxSendQueryToParser(p, text.c_str(), -1, reply.data(), &size, 0), 0) << text;
    return std::string(reply.data(), size);
  }
  std::string query(const std::string& text) { return query(first(), text); }
  static void command(ScpiHandle* p, const std::string& text) {
    EXPECT_EQ(PyxSendCmdToParser(p, text.c_str(), -1, 0, 0), 0) << text;
  }
  void command(const std::string& text) { command(first(), text); }
  // The session's next error, "0" when none.
  std::string nextError() {
    const std::string e = query("ERR:READ?");
    return e.substr(0, e.find(','));
  }
  std::string lastErrorText() { return query("ERR:READ?"); }

  // DAT:READ? of the first session as the block's body.
  Block read() {
    Block body;
    EXPECT_TRUE(definiteBlock(query("DAT:READ?"), &body));
    return body;
  }
  int32_t nrec() { return std::atoi(query("BUF:NREC?").c_str()); }
  int32_t nfre() { return std::atoi(query("BUF:NFRE?").c_str()); }

  // A ring of 100 words whose data run over its end: r4 and r5 fill it up to the end, r6 starts
  // again at the beginning. Returns false when the buffer did not lay them out so.
  static bool fillAcrossTheWrap(const Words& r4, const Words& r5, const Words& r6) {
    const Words filler = rev1Scan(3, 40);  // 20 words
    if (commit({filler, filler, filler}) == nullptr) return false;
    for (int i = 0; i < 3; ++i) {
      uint16_t *a1, *a2;
      uint32_t w1, w2;
      if (xmitRecs(1, &a1, &w1, &a2, &w2) != 0) return false;
      dataXmitHook(dataBufInfo, reinterpret_cast<const char*>(a1), int(2 * w1));
    }
    if (commit({r4}) == nullptr || commit({r5}) == nullptr) return false;
    uint16_t* at = commit({r6});
    return at == dataBufInfo->bufStart;
  }

  std::vector<ScpiHandle*> parsers_;
};

// ---- the read modes ------------------------------------------------------------------------

struct Read {
  Block body;     // what DAT:READ? must return
  int32_t nrec;   // BUF:NREC? after it
};

// Three records: 40, 48 and 32 bytes.
const Words kR1 = rev1Scan(3, 1);
const Words kR2 = rev1Scan(5, 2);
const Words kR3 = rev1Scan(1, 3);

Block part(const Words& r, size_t fromByte, size_t bytes) {
  return bytesOf({r}).substr(fromByte, bytes);
}

TEST_F(DatBufRootsTest, ReadModesHandOutWhatTheirRowsSay) {
  struct Row {
    const char* name;
    std::vector<std::string> setup;
    const char* mode;  // DAT:MODE:CUR? after the setup
    std::vector<Read> reads;
  };
  const Block none;
  const std::vector<Row> rows = {
      {"REC by default, one record a read", {}, "REC",
       {{bytesOf({kR1}), 2}, {bytesOf({kR2}), 1}, {bytesOf({kR3}), 0}, {none, 0}}},
      {"REC 2: two or nothing", {"DAT:MODE:REC 2"}, "REC",
       {{bytesOf({kR1, kR2}), 1}, {none, 1}}},
      {"REC 5 with 3 buffered: nothing", {"DAT:MODE:REC 5"}, "REC", {{none, 3}, {none, 3}}},
      {"UREC 2: up to two", {"DAT:MODE:UREC 2"}, "UREC",
       {{bytesOf({kR1, kR2}), 1}, {bytesOf({kR3}), 0}, {none, 0}}},
      {"UREC without a count: one", {"DAT:MODE:UREC"}, "UREC", {{bytesOf({kR1}), 2}}},
      {"REC without a count: one", {"DAT:MODE:REC 3", "DAT:MODE:REC"}, "REC",
       {{bytesOf({kR1}), 2}}},
      {"ALL", {"DAT:MODE:ALL"}, "ALL", {{bytesOf({kR1, kR2, kR3}), 0}, {none, 0}}},
      {"BREC: the records that fit the limit exactly", {"DAT:MODE:BREC 3,88"}, "BREC",
       {{bytesOf({kR1, kR2}), 1}, {bytesOf({kR3}), 0}}},
      {"BREC: one byte less leaves the second", {"DAT:MODE:BREC 3,87"}, "BREC",
       {{bytesOf({kR1}), 2}, {bytesOf({kR2, kR3}), 0}}},
      {"BREC: at most the record count", {"DAT:MODE:BREC 1,1000"}, "BREC",
       {{bytesOf({kR1}), 2}, {bytesOf({kR2}), 1}}},
      {"BREC: a record over the limit goes shortened", {"DAT:MODE:BREC 2,30"}, "BREC",
       {{bytesOf({rev1ScanTruncated(3, 1, 15)}), 2},
        {bytesOf({rev1ScanTruncated(5, 2, 15)}), 1},
        {bytesOf({rev1ScanTruncated(1, 3, 15)}), 0}}},
      {"BREC: an odd limit rounds down", {"DAT:MODE:BREC 1,33"}, "BREC",
       {{bytesOf({rev1ScanTruncated(3, 1, 16)}), 2}}},
      {"BRECP: a long record in parts of the limit", {"DAT:MODE:BRECP 2,16"}, "BRECP",
       {{part(kR1, 0, 16), 3}, {part(kR1, 16, 16), 3}, {part(kR1, 32, 8), 2},
        {part(kR2, 0, 16), 2}, {part(kR2, 16, 16), 2}, {part(kR2, 32, 16), 1},
        {part(kR3, 0, 16), 1}, {part(kR3, 16, 16), 0}, {none, 0}}},
      {"BRECP: whole records while they fit", {"DAT:MODE:BRECP 2,90"}, "BRECP",
       {{bytesOf({kR1, kR2}), 1}, {bytesOf({kR3}), 0}}},
      {"BLCK: accepted, the mode stays", {"DAT:MODE:UREC 2", "DAT:MODE:BLCK 100"}, "UREC",
       {{bytesOf({kR1, kR2}), 1}}},
      {"the last mode command wins", {"DAT:MODE:ALL", "DAT:MODE:BREC 1,1", "DAT:MODE:ALL"},
       "ALL",
       {{bytesOf({kR1, kR2, kR3}), 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    smallBuffer(4096);
    // Every row starts from the power-on settings.
    *datSubsysParms = {DAT_MODE_REC, 1, 1, DAT_EMPTY_READS};
    ASSERT_NE(commit({kR1, kR2, kR3}), nullptr);
    for (const std::string& c : row.setup) command(c);
    EXPECT_EQ(nextError(), "0");
    EXPECT_EQ(query("DAT:MODE:CUR?"), row.mode);
    EXPECT_EQ(query("DAT:MODE?"), row.mode) << "the default node";
    for (size_t i = 0; i < row.reads.size(); ++i) {
      SCOPED_TRACE("read " + std::to_string(i + 1));
      EXPECT_EQ(read(), row.reads[i].body);
      EXPECT_EQ(nrec(), row.reads[i].nrec);
    }
    termDataBuf();
  }
}

TEST_F(DatBufRootsTest, BlockModeIsAcceptedAndReadsNothing) {
  smallBuffer(4096);
  ASSERT_NE(commit({kR1}), nullptr);
  command("DAT:MODE:BLCK 7");
  EXPECT_EQ(nextError(), "0");
  EXPECT_EQ(query("DAT:MODE:BLCK?"), "Not implemented");
  EXPECT_EQ(query("DAT:MODE:CUR?"), "REC") << "the mode stays";
  // The mode itself, set in the shared record, reads nothing however much is buffered.
  datSubsysParms->readMode = DAT_MODE_BLCK;
  EXPECT_EQ(query("DAT:MODE:CUR?"), "BLCK");
  EXPECT_EQ(read(), "");
  EXPECT_EQ(nrec(), 1);
  datSubsysParms->readMode = 9;
  EXPECT_EQ(query("DAT:MODE:CUR?"), "<unknown>");
  EXPECT_EQ(read(), "");
}

TEST_F(DatBufRootsTest, ShortenedRecordsKeepTheLimitAndCarryTheTruncatedBit) {
  struct Row {
    uint16_t peaks;
    int32_t limit;
  };
  const Row rows[] = {{40, 100}, {40, 101}, {40, 28}, {7, 40}, {200, 64}, {3, 38}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.peaks) + " peaks, limit " + std::to_string(row.limit));
    smallBuffer(8192);
    const Words full = rev1Scan(row.peaks, 9);
    const Words next = rev1Scan(0, 3);  // 28 bytes: within every limit here
    ASSERT_NE(commit({full, next}), nullptr);
    command("DAT:MODE:BREC 5," + std::to_string(row.limit));
    const Block body = read();
    EXPECT_LE(body.size(), static_cast<size_t>(row.limit));
    const msrec::Decoded d = msrec::decodeMsRecords(
        reinterpret_cast<const std::uint8_t*>(body.data()), body.size(), 1);
    ASSERT_TRUE(d.ok()) << d.error;
    ASSERT_EQ(d.records.size(), 1u);
    const msrec::Record& r = d.records[0];
    EXPECT_EQ(r.status & 0x01, 1u) << "the truncated bit";
    EXPECT_EQ(r.noWords * 2, body.size());
    EXPECT_EQ(r.field("noPeaks"), r.points.size());
    // The kept peaks are the record's first ones.
    const msrec::Decoded whole = msrec::decodeMsRecords(
        reinterpret_cast<const std::uint8_t*>(full.data()), 2 * full.size(), 1);
    ASSERT_TRUE(whole.ok()) << whole.error;
    ASSERT_LE(r.points.size(), whole.records[0].points.size());
    EXPECT_TRUE(std::equal(r.points.begin(), r.points.end(), whole.records[0].points.begin()));
    EXPECT_EQ(r.field("totalIon"), whole.records[0].field("totalIon")) << "the trailer moved";
    // The tail is gone for good: the next read is the next record.
    EXPECT_EQ(read(), bytesOf({next}));
    EXPECT_EQ(nrec(), 0);
    termDataBuf();
  }
}

// ---- empty reads --------------------------------------------------------------------------

TEST_F(DatBufRootsTest, TheThirdEmptyReadInARowFailsUntilOneReturnsData) {
  smallBuffer(4096);
  ASSERT_NE(commit({kR1, kR2, kR3}), nullptr);
  command("DAT:MODE:REC 5");
  struct Step {
    const char* before;  // a command first, or null
    bool data;           // the read returns records
    bool fails;          // -310 "Too many reads returning no data."
  };
  const Step steps[] = {
      {nullptr, false, false}, {nullptr, false, false}, {nullptr, false, true},
      {nullptr, false, true},  // and every further empty read
      {"DAT:MODE:UREC 1", true, false},
      {"DAT:MODE:REC 5", false, false}, {nullptr, false, false}, {nullptr, false, true},
      // A mode change does not reset the count: only data does.
      {"DAT:MODE:BREC 1,1", false, true},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    if (s.before != nullptr) command(s.before);
    const std::string reply = query("DAT:READ?");
    if (s.fails) {
      // The failed query still answers, with the empty block, so the host's read ends.
      EXPECT_EQ(reply, "#10");
      const std::string error = lastErrorText();
      EXPECT_EQ(error.rfind("-310,", 0), 0u) << error;
      EXPECT_NE(error.find("Too many reads returning no data."), std::string::npos) << error;
    } else {
      Block body;
      ASSERT_TRUE(definiteBlock(reply, &body));
      EXPECT_EQ(!body.empty(), s.data);
      if (!s.data) {
        EXPECT_EQ(reply, "#10") << "an empty block";
      }
      EXPECT_EQ(nextError(), "0");
    }
  }
}

TEST_F(DatBufRootsTest, CountsBelowOneAreRefusedAndLeaveTheSettings) {
  smallBuffer(4096);
  struct Row {
    const char* text;
    const char* name;
  };
  const Row rows[] = {
      {"DAT:MODE:REC 0", "NUM RECS"},       {"DAT:MODE:UREC -4", "NUM RECS"},
      {"DAT:MODE:BREC 0,100", "NUM RECS"},  {"DAT:MODE:BREC 2,0", "NUM BYTES"},
      {"DAT:MODE:BRECP 0,1", "NUM RECS"},   {"DAT:MODE:BRECP 1,-1", "NUM BYTES"},
  };
  command("DAT:MODE:UREC 6");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    command(row.text);
    const std::string error = lastErrorText();
    EXPECT_EQ(error.rfind("-222,", 0), 0u) << error;
    EXPECT_NE(error.find(std::string("Argument '") + row.name + "' is less than 1."),
              std::string::npos)
        << error;
    EXPECT_EQ(query("DAT:MODE:CUR?;REC?"), "UREC;6");
  }
  // REC? is the record count whatever the mode; the last session's command wins.
  command("DAT:MODE:BREC 9,512");
  EXPECT_EQ(query("DAT:MODE:REC?"), "9");
  ScpiHandle* other = session("tDat2");
  command(other, "DAT:MODE:ALL");
  EXPECT_EQ(query("DAT:MODE:CUR?"), "ALL");
  EXPECT_EQ(query("DAT:MODE:REC?"), "9");
  EXPECT_EQ(datSubsysParms->byteLimit, 512u);
}

// ---- reads across the ring's wrap ----------------------------------------------------------

TEST_F(DatBufRootsTest, ReadsAcrossTheWrapAreTwoPieceBlocks) {
  const Words r4 = rev1Scan(3, 4), r5 = rev1Scan(3, 5), r6 = rev1Scan(3, 6);
  struct Row {
    const char* mode;
    std::vector<Block> reads;  // the blocks in order
  };
  const Row rows[] = {
      {"DAT:MODE:UREC 3", {bytesOf({r4, r5, r6})}},
      {"DAT:MODE:ALL", {bytesOf({r4, r5, r6})}},
      {"DAT:MODE:REC 2", {bytesOf({r4, r5}), ""}},
      {"DAT:MODE:BREC 2,80", {bytesOf({r4, r5}), bytesOf({r6})}},
      {"DAT:MODE:BRECP 1,24", {part(r4, 0, 24), part(r4, 24, 16), part(r5, 0, 24),
                               part(r5, 24, 16), part(r6, 0, 24), part(r6, 24, 16)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    smallBuffer(200);
    ASSERT_TRUE(fillAcrossTheWrap(r4, r5, r6));
    command(row.mode);
    Block joined;
    for (const Block& expected : row.reads) {
      const Block body = read();
      EXPECT_EQ(body, expected);
      joined += body;
    }
    // Whatever the mode, the reads reassemble into the records in order.
    const msrec::Decoded d = msrec::decodeMsRecords(
        reinterpret_cast<const std::uint8_t*>(joined.data()), joined.size(), 1);
    EXPECT_TRUE(d.ok()) << d.error;
    // The replies were read: every word is free again.
    if (nrec() == 0) {
      EXPECT_EQ(nfre(), 200);
    }
    termDataBuf();
  }
}

TEST_F(DatBufRootsTest, TheHandlerHandsOutBothPiecesOfTheRing) {
  const Words r4 = rev1Scan(3, 4), r5 = rev1Scan(3, 5), r6 = rev1Scan(3, 6);
  smallBuffer(200);
  ASSERT_TRUE(fillAcrossTheWrap(r4, r5, r6));
  datSubsysParms->readMode = DAT_MODE_UREC;
  datSubsysParms->recCount = 3;
  ScpiBlockSegment segment[2] = {{99, nullptr}, {99, nullptr}};
  ASSERT_EQ(com_dat_read_q(nullptr, segment), hap_OK);
  EXPECT_EQ(segment[0].length, 80u);
  EXPECT_EQ(segment[1].length, 40u);
  EXPECT_EQ(segment[1].data, dataBufInfo->bufStart);
  Block joined(static_cast<const char*>(segment[0].data), segment[0].length);
  joined.append(static_cast<const char*>(segment[1].data), segment[1].length);
  EXPECT_EQ(joined, bytesOf({r4, r5, r6})) << "sent from the ring, not copied";
  // The space comes back only once both pieces are reported sent.
  EXPECT_EQ(nfre(), 200 - 120);
  dataXmitHook(dataBufInfo, static_cast<const char*>(segment[0].data), 80);
  EXPECT_EQ(nfre(), 200 - 40);
  dataXmitHook(dataBufInfo, static_cast<const char*>(segment[1].data), 40);
  EXPECT_EQ(nfre(), 200);
  // An empty read hands out two empty pieces.
  ASSERT_EQ(com_dat_read_q(nullptr, segment), hap_OK);
  EXPECT_EQ(segment[0].length, 0u);
  EXPECT_EQ(segment[1].length, 0u);
}

// ---- BUF ------------------------------------------------------------------------------------

TEST_F(DatBufRootsTest, CountsAndFreeSpaceFollowTheBuffer) {
  smallBuffer(4096);
  EXPECT_EQ(nrec(), 0);
  EXPECT_EQ(nfre(), 4096);
  ASSERT_NE(commit({kR1, kR2}), nullptr);
  EXPECT_EQ(nrec(), 2);
  EXPECT_EQ(nfre(), 4096 - 88);
  command("DAT:MODE:BRECP 1,10");
  EXPECT_EQ(read(), part(kR1, 0, 10));
  EXPECT_EQ(nrec(), 2) << "a record partly read is not yet read";
  EXPECT_EQ(nfre(), 4096 - 78) << "the part sent is free again";
  // Inside a record whole-record modes hand out nothing: the rest comes in parts.
  command("DAT:MODE:UREC 5");
  EXPECT_EQ(read(), "");
  command("DAT:MODE:BRECP 1,1000");
  EXPECT_EQ(read(), part(kR1, 10, 30));
  EXPECT_EQ(nrec(), 1);
  command("DAT:MODE:UREC 5");
  EXPECT_EQ(read(), bytesOf({kR2}));
  EXPECT_EQ(nrec(), 0);
  EXPECT_EQ(nfre(), 4096);
  termDataBuf();
  bootBuffer();
  EXPECT_EQ(nfre(), static_cast<int32_t>(DATA_BUF_BYTES));
}

TEST_F(DatBufRootsTest, WarningLevelSetsAndClearsTheOverflowWarning) {
  smallBuffer(4096);
  ASSERT_NE(commit({kR1}), nullptr);
  struct Row {
    const char* text;
    const char* level;  // WRN? after it
    int16_t hap;        // what the level's re-evaluation signals; 0: refused
  };
  const Row rows[] = {
      {"BUF:WRN 0", "0.000000E+00", hap_rnsSetBufferOverflow},
      {"BUF:WRN 100", "1.000000E+02", hap_rnsClearBufferOverflow},
      {"BUF:WRN 99.5", "9.950000E+01", hap_rnsClearBufferOverflow},
      {"BUF:WRN 0.5", "5.000000E-01", hap_rnsSetBufferOverflow},
      {"BUF:WRN 100.5", "5.000000E-01", 0},
      {"BUF:WRN -1", "5.000000E-01", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    hapsTaken();
    command(row.text);
    const std::vector<int16_t> haps = hapsTaken();
    if (row.hap == 0) {
      const std::string error = lastErrorText();
      EXPECT_NE(error.find("Argument 'BUF WRN LEVEL' is out of range [0.000000,100.000000]."),
                std::string::npos)
          << error;
      EXPECT_TRUE(haps.empty());
    } else {
      EXPECT_EQ(nextError(), "0");
      EXPECT_EQ(haps, std::vector<int16_t>{row.hap});
    }
    const std::string level = query("BUF:WRN?");
    EXPECT_DOUBLE_EQ(std::strtod(level.c_str(), nullptr), std::strtod(row.level, nullptr))
        << level;
  }
  // 100: even a full buffer is no overflow by fill; 0: an empty one is none either.
  // 100: a buffer filled to its last few words is still no overflow by fill.
  command("BUF:WRN 100");
  hapsTaken();
  for (int i = 0; i < 11; ++i) ASSERT_NE(commit({rev1Scan(80, 7)}), nullptr);
  EXPECT_LT(nfre(), 348);
  std::vector<int16_t> haps = hapsTaken();
  EXPECT_FALSE(hapSeen(haps, hap_rnsSetBufferOverflow));
  EXPECT_TRUE(hapSeen(haps, hap_rnsClearBufferOverflow));
  // 0: any word in use is an overflow by fill, an empty buffer none.
  command("BUF:WRN 0");
  EXPECT_EQ(hapsTaken(), std::vector<int16_t>{hap_rnsSetBufferOverflow});
  command("BUF:CLR;:BUF:WRN 0");
  haps = hapsTaken();
  EXPECT_FALSE(hapSeen(haps, hap_rnsSetBufferOverflow));
  EXPECT_TRUE(hapSeen(haps, hap_rnsClearBufferOverflow));
}

TEST_F(DatBufRootsTest, SteValuesArePerSessionAndRangeChecked) {
  ScpiHandle* a = first();
  ScpiHandle* b = session("tDat2");
  EXPECT_EQ(query(a, "BUF:STE?"), "0");
  command(a, "BUF:STE 511");
  command(b, "BUF:STE 17");
  EXPECT_EQ(query(a, "BUF:STE?"), "511");
  EXPECT_EQ(query(b, "BUF:STE?"), "17");
  for (const char* bad : {"BUF:STE 512", "BUF:STE -1"}) {
    command(a, bad);
    const std::string error = lastErrorText();
    EXPECT_NE(error.find("Argument 'BUF STE VALUE' is out of range [0,511]."), std::string::npos)
        << error;
  }
  EXPECT_EQ(query(a, "BUF:STE?"), "511");
  EXPECT_EQ(query(session("tDat3"), "BUF:STE?"), "0") << "a new session starts at 0";
}

TEST_F(DatBufRootsTest, ClearWhileAReplyIsInFlightKeepsItsWordsUntilSent) {
  smallBuffer(4096);
  ScpiHandle* reader = first();
  ScpiHandle* other = session("tDat2");
  ASSERT_NE(commit({kR1, kR2}), nullptr);
  // The reply is made and queued, its bytes still in the ring: nothing read it yet.
  command(reader, "DAT:READ?");
  command(other, "BUF:CLR");
  EXPECT_EQ(query(other, "BUF:NREC?"), "0");
  EXPECT_EQ(query(other, "BUF:NFRE?"), std::to_string(4096 - 40)) << "the words in flight stay";
  // New data may come meanwhile; it does not overwrite the words being sent.
  ASSERT_NE(commit({kR3}), nullptr);
  static char reply[256];
  uint32_t size = sizeof reply;
  uint8_t end = 0;
  ASSERT_EQ(PyxGetFromParser(reader, reply, &size, 0, 0, &end), 0);
  Block body;
  ASSERT_TRUE(definiteBlock(std::string(reply, size - 1), &body));
  EXPECT_EQ(body, bytesOf({kR1}));
  EXPECT_EQ(query(other, "BUF:NFRE?"), std::to_string(4096 - 32));
  ASSERT_TRUE(definiteBlock(query(other, "DAT:READ?"), &body));
  EXPECT_EQ(body, bytesOf({kR3}));
}

TEST_F(DatBufRootsTest, AReplyNoClientReadsGivesItsSpaceBackWhenTheSessionEnds) {
  smallBuffer(4096);
  ASSERT_NE(commit({kR1, kR2, kR3}), nullptr);
  command("DAT:MODE:UREC 2");
  ScpiHandle* leaving = session("tDat2");
  command(leaving, "DAT:READ?");
  EXPECT_EQ(nrec(), 1);
  EXPECT_EQ(nfre(), 4096 - 88 - 32) << "the reply waits, its words held";
  ASSERT_EQ(PyxEndParserProcess(leaving), 0);
  parsers_.pop_back();
  EXPECT_EQ(nfre(), 4096 - 32) << "the words of the reply nobody will read are free";
  EXPECT_EQ(read(), bytesOf({kR3}));
  EXPECT_EQ(nfre(), 4096);
}

TEST_F(DatBufRootsTest, AnInterruptedReadGivesItsSpaceBack) {
  smallBuffer(4096);
  ASSERT_NE(commit({kR1, kR2, kR3}), nullptr);
  ScpiHandle* reader = first();
  ScpiHandle* other = session("tDat2");
  command(reader, "DAT:MODE:UREC 2;:DAT:READ?");
  EXPECT_EQ(query(other, "BUF:NFRE?"), std::to_string(4096 - 88 - 32));
  // A new command before the reply was read interrupts the query: the reply is dropped, and
  // with it the hold on its words.
  PyxSendCmdToParser(reader, "DAT:MODE:REC 1", -1, 0, 0);
  EXPECT_EQ(query(other, "BUF:NFRE?"), std::to_string(4096 - 32));
  EXPECT_EQ(query(other, "BUF:NREC?"), "1") << "the dropped records were handed out";
  EXPECT_EQ(lastErrorText().rfind("-410,", 0), 0u);
}

// ---- start-up ---------------------------------------------------------------------------------

TEST_F(DatBufRootsTest, PowerOnSetsTheDefaultsAndAFailedAllocationIsReported) {
  *datSubsysParms = {DAT_MODE_ALL, 70, 9, 0};
  EXPECT_EQ(initDatSubsys(0), 0);
  EXPECT_EQ(datSubsysParms->readMode, DAT_MODE_ALL) << "only a power-on resets";
  // A new power-on: the library's session records start afresh.
  PyxTerm();
  ASSERT_EQ(PyxInit(1, &inst_isvector, &inst_rlocks, &inst_mcatalog, nullptr, &inst_sevaluator,
                    &S_inst_shreporter, &S_bkgd_shreporter, &inst_ms_scpi, &inst_ieee_scpi),
            0);
  DatSubsysParms* kept = datSubsysParms;
  ASSERT_EQ(initDatSubsys(1), 0);
  EXPECT_EQ(datSubsysParms, kept) << "the record is allocated once";
  EXPECT_EQ(datSubsysParms->readMode, DAT_MODE_REC);
  EXPECT_EQ(datSubsysParms->recCount, 1u);
  EXPECT_EQ(datSubsysParms->byteLimit, 1u);
  EXPECT_EQ(datSubsysParms->emptyReadsLeft, DAT_EMPTY_READS);
  EXPECT_EQ(query("DAT:MODE:CUR?;REC?"), "REC;1");

  PyxTerm();
  ASSERT_EQ(PyxInit(1, &inst_isvector, &inst_rlocks, &inst_mcatalog, nullptr, &inst_sevaluator,
                    &S_inst_shreporter, &S_bkgd_shreporter, &inst_ms_scpi, &inst_ieee_scpi),
            0);
  datSubsysParms = nullptr;
  tqMallocRefuse("DAT Subsystem", 1);
  ServicesHooks hooks;  // the posting path the library replaced, to see the report here
  hooks.statusBkgdWriteString = recordBackground;
  ServicesHooksInstall(hooks);
  posted().clear();
  EXPECT_EQ(initDatSubsys(1), -1);
  tqMallocRefuse(nullptr, 0);
  bool reported = false;
  for (const PostedEntry& e : postedCopy()) {
    reported |= e.text.find("Error allocating DAT subsystem parameters.") != std::string::npos;
  }
  EXPECT_TRUE(reported);
  datSubsysParms = kept;
}

}  // namespace
