// The MS data bus with packages that the engine model delivers through the real DMA path into the
// data ring: the revision-1 head and trailer rewrite and its fault bits, trailing zero words per
// revision, INFO records re-arming the next package (type 8 in revision 2 too), the drop of a
// non-zero signal's records without retention time, a package larger than its space, failed
// reservations, packages not committed, the error rate limit, the counts and ignore flags, the
// last package summary, the record-format change, the arming sizes, the stop, and the engine's own
// acquisitions in both revisions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "firmware/control/acq_ctl.h"
#include "firmware/core/acq_recipe.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_monitor.h"
#include "firmware/engine/ae_port.h"
#include "firmware/engine/ae_recipe.h"
#include "firmware/procedures/ae_test_records.h"
#include "firmware/run/ms_data_bus_internal.h"
#include "firmware/services/task_info.h"
#include "tests/firmware/run/bus_rig.h"

namespace {

using MsDataBusTest = BusRig;

// The rewritten ring is checked byte by byte with be16At for revision 1 and leAt for revision 2,
// so the expected values hold whatever byte order the host uses. The pointer is only a view into
// the ring: a later arming or delivery may change what it shows.
const uint8_t* bytesAt(const uint16_t* space) { return reinterpret_cast<const uint8_t*>(space); }

// Matches a substring anywhere in a line, so a caller may give just the part of a trace line it
// can predict. It tells presence and not number; a test that needs "exactly once" counts for
// itself.
bool tracedLine(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// Returns a count and not a flag, so that a caller comparing with 1 also catches an event logged
// twice, and one comparing with 0 proves its absence. Events with an id other than 6 are passed
// over even when their text matches.
int eventsWith(const std::vector<BusEvent>& list, const std::string& text) {
  int n = 0;
  for (const BusEvent& e : list)
    if (e.id == 6 && e.text.find(text) != std::string::npos) ++n;
  return n;
}

// Keeps the size armed now for the package after this one.
Info sameSize() {
  Info info;
  // The armed size is read in words when this is called, while the INFO record announces bytes,
  // hence the factor 2. Where the next size matters, call it after armFor; before that it would
  // return the size of an older arming.
  info.nextBytes = 2 * MSDataBusExpectedDataWords();
  return info;
}

TEST_F(MsDataBusTest, Revision1HeadsAndTrailerStatusAreRewrittenAndTheInfoRecordIsNotCommitted) {
  Head1 scan;
  scan.type = 1;
  scan.signal = 2;
  scan.retentionMs = 1234;
  // The instrument status and the record's flags differ on purpose: the buffered status word 5
  // must come out as 0x0020, from the flags, while the 32-bit status shows up only in the trace
  // line.
  scan.istat = 0x0123A845;
  scan.flags = 0x20;
  Head1 profile;
  profile.type = 2;
  profile.signal = 1;
  profile.istat = 0x00000001;
  profile.flags = 0x01;
  const Bytes scanRec = rev1Scan(scan, 1, 0x00012345);
  const Bytes profileRec = rev1Record(profile, 21);
  const Bytes noHeaderRec = rev1NoHeader(7);
  uint16_t* space = armFor(400);
  ASSERT_NE(space, nullptr);
  const Bytes pkg = package({scanRec, profileRec, noHeaderRec, rev1Info(sameSize())});
  // The three data records take 16 + 21 + 7 = 44 words and the INFO record 156, together 200 words
  // or 400 bytes. That is a multiple of 16, so no padding follows and the event text can name
  // exactly 400 bytes.
  ASSERT_EQ(pkg.size(), 400u);
  deliver(pkg);

  const uint8_t* ring = bytesAt(space);
  // SCAN: words 3-5 as the buffer keeps them, the trailer's status the fault summary (none).
  struct Row {
    // Word 3 is the length without the 3 words before it and the 5 trailer words: 16 - 8 = 8. Word
    // 4 joins signal and type, 2 << 8 | 1 = 0x0201. The total ion 0x00012345 lies in words 14 and
    // 15, high half first.
    size_t word;
    uint16_t value;
  } scanRows[] = {
      {0, 16}, {1, 0}, {2, 1234}, {3, 16 - 8}, {4, 0x0201}, {5, 0x0020},
      {6, 1},  {7, 2000}, {8, 300}, {11, 5}, {12, 4}, {13, 0}, {14, 0x0001}, {15, 0x2345},
  };
  for (const Row& r : scanRows) EXPECT_EQ(be16At(ring, r.word), r.value) << "SCAN word " << r.word;
  const uint8_t* prof = ring + scanRec.size();
  // A profile has no trailer, so only the 3 leading words come off its length: 21 - 3 = 18. Taking
  // off 8, as for the scan, would hide its last 5 words from a reader.
  EXPECT_EQ(be16At(prof, 3), 21 - 3);
  EXPECT_EQ(be16At(prof, 4), 0x0102);
  EXPECT_EQ(be16At(prof, 5), 0x0001);
  const uint8_t* plain = prof + profileRec.size();
  EXPECT_EQ(0, std::memcmp(plain, noHeaderRec.data(), noHeaderRec.size())) << "type 0 unchanged";

  // The counts in the buffer, the last-package figures and the packet count must agree on three
  // records. The completion count of 1 is per package, however many records the package holds.
  EXPECT_EQ(recsInBufQuery(), 3u);
  EXPECT_EQ(wordsInBufQuery(), 16u + 21u + 7u) << "the INFO record is not committed";
  EXPECT_EQ(MSDataBusLastRecsReceived(), 3u);
  EXPECT_EQ(MSDataBusLastBytesReceived(), 2u * (16 + 21 + 7));
  EXPECT_EQ(MSDataBusPacketCount(), 3);
  EXPECT_EQ(MSDataBusPacketCountISRs(), 1);
  const std::vector<int16_t> h = takeHaps();
  EXPECT_EQ(count(h, hap_rnsDataRecCompleted), 1);
  EXPECT_GE(count(h, hap_stbSetDataAvailable), 1);

  const std::vector<Event> ev = takeEvents();
  EXPECT_EQ(eventsWith(ev, "DATA PACKAGE> 400 bytes."), 1);
  // The time is 1234 ms / 60000 = 0.0206 min. S=32 is the flag value 0x20 in decimal, and
  // bPM=100.00 goes with the 2000 in word 7, so that word counts twentieths.
  EXPECT_EQ(eventsWith(ev, "DATA RECORD>   0.0206 min., [Sig=2]SCAN > #W=16, S=32, #P=1, "
                           "bPM=100.00, bPA=300"),
            1);
  EXPECT_EQ(eventsWith(ev, "DATA RECORD>   0.0167 min., INFO "), 1);
  const std::vector<std::string> lines = trace();
  EXPECT_TRUE(tracedLine(lines, "MSWDBD: iStat=0x0123a845, tiStat=0x0000, drStat=0x0020 . . ."));
  EXPECT_TRUE(tracedLine(lines, "MSWDBD: iStat=0x00000001, drStat=0x0001 . . ."));
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
}

TEST_F(MsDataBusTest, FaultBitsFollowTheControlCoresFaultStateAndTheIoErrorBit) {
  // Rows: a fault latched before the package, the record's own instrument status (bit 0x10 is
  // the fault row's engine bit; bit 30 the MSIO/ESIO error); the status word and trailer status
  // as buffered.
  struct Row {
    const char* what;
    bool latchedBefore;
    uint32_t istat;
    uint16_t status;
    uint16_t trailer;
  } rows[] = {
      {"no fault", false, 0x00000000, 0x08, 0x0000},
      {"IO error bit without a fault", false, 0x40000000, 0x08, 0x0000},
      {"fault latched earlier", true, 0x00000000, 0x0C, 0x0006},
      {"fault latched earlier, IO error", true, 0x40000000, 0x1C, 0x0006},
      {"fault in the record's status", false, 0x00000010, 0x0C, 0x0006},
      {"fault and IO error in the record", false, 0x40000010, 0x1C, 0x0006},
  };
  for (const Row& r : rows) {
    // The fault state outlives a package, so without this reset a fault latched by one row would
    // colour the status of the rows after it.
    ASSERT_EQ(initFaultCtl(0), 0);  // latches cleared
    if (r.latchedBefore) {
      msFault f;
      // The query is made for its side effect: given AE_FAULT_BIT it latches the fault in the
      // control core before the package comes. The summary check makes sure that the row really
      // starts from a latched fault.
      internalFaultQuery(&f, AE_FAULT_BIT, 0, 0);
      ASSERT_EQ(f.summary, FAULT_SUMMARY) << r.what;
    }
    Head1 head;
    head.istat = r.istat;
    // The bits are added to the flags the record brought. With 0x08 set, a fault gives 0x08 | 0x04
    // = 0x0C, and a fault together with the I/O error bit gives 0x08 | 0x04 | 0x10 = 0x1C. The I/O
    // error bit alone adds nothing.
    head.flags = 0x08;
    uint16_t* space = armFor(64);
    ASSERT_NE(space, nullptr);
    deliver(package({rev1Scan(head, 1, 77)}));
    EXPECT_EQ(be16At(bytesAt(space), 5), r.status) << r.what;
    EXPECT_EQ(be16At(bytesAt(space), 13), r.trailer) << r.what;
    // The length word stays 16 - 8 = 8 in each row: the fault bits must not disturb the rest of
    // the rewritten head.
    EXPECT_EQ(be16At(bytesAt(space), 3), 8u) << r.what;
  }
}

TEST_F(MsDataBusTest, TrailingZeroWordsAreAcceptedUpToTheLimitOfTheRevision) {
  // Rows: revision, the record, zero words after it, accepted (else the text posted).
  Head1 scan;
  struct Row {
    uint16_t revision;
    Bytes record;
    uint32_t zeros;
    const char* posted;
  } rows[] = {
      {1, rev1Scan(scan, 1, 5), 8, nullptr},
      {1, rev1NoHeader(15), 9, "Zero data rec word count found with >8 (9) data words left."},
      {2, rev2Record(7, 26), 6, nullptr},
      {2, rev2Record(7, 25), 7, "Zero data rec word count found with >7 (7) data words left."},
  };
  for (const Row& r : rows) {
    msConfig.dataFormat = r.revision;
    NoteNewMSDataRecFormat();
    // A format notice clears the buffer only when the format changes. Two rows share each
    // revision, so the explicit clear is what lets each row expect exactly one record.
    ASSERT_EQ(clearDataBuf(), 0);
    delayUsec(110000);  // past the rate limit of the row before
    posted().clear();
    takeHaps();
    ASSERT_NE(armFor(128), nullptr);
    const Bytes pkg = package({r.record}, r.zeros);
    // Guards the row's zero count: at a multiple of 16 bytes nothing was padded on, so the walk
    // meets exactly r.zeros zero words.
    ASSERT_EQ(pkg.size() % 16, 0u);
    deliver(pkg);
    const std::vector<int16_t> h = takeHaps();
    EXPECT_EQ(recsInBufQuery(), 1u) << "the record before the zeros is committed either way";
    if (r.posted == nullptr) {
      EXPECT_EQ(count(h, hap_rnsDataRecCompleted), 1) << r.revision << "/" << r.zeros;
      EXPECT_TRUE(postedCopy().empty()) << postedTexts();
    } else {
      EXPECT_EQ(count(h, hap_rnsDataRecCompleted), 0) << r.revision << "/" << r.zeros;
      EXPECT_EQ(postedWith(r.posted), 1) << postedTexts();
    }
  }
}

TEST_F(MsDataBusTest, AnInfoRecordArmsTheNextPackageAndFeedsTheTimingAndTheMonitor) {
  resetDSPTimingStats();
  Info info;
  info.nextBytes = 1024;
  // Three start and end pairs in units of 0.5 ms: scan 1000 to 1200 is 200 marks or 100.0 ms,
  // processing 1200 to 1300 is 50.0 ms, and transmission 1300 to 1340 is 20.0 ms. The timing lines
  // at the end must show these figures.
  const uint32_t marks[6] = {1000, 1200, 1200, 1300, 1300, 1340};
  std::copy(marks, marks + 6, info.marks);
  info.monValue = 3;
  info.inputStatus0 = 0x11;
  const float value = 2.5f;
  std::memcpy(&info.inputValueBits0, &value, sizeof value);
  info.output2 = 0x99;
  // Arms first and reads the size afterwards, because the arming adds an allowance and rounds up:
  // the result is larger than the 400 bytes asked for, and the trace line must name the real size.
  const uint32_t armedWords = [] {
    armFor(400);
    return MSDataBusExpectedDataWords();
  }();
  Head1 scan;
  deliver(package({rev1Scan(scan, 1, 5), rev1Info(info)}));
  // The announced 1024 bytes become 512 words. This shows that the next arming took its size from
  // the INFO record and not from the one before.
  EXPECT_EQ(MSDataBusExpectedDataWords(), 512u);
  EXPECT_TRUE(tracedLine(trace(), "msdbWD: ExpectedDataRecWords = " + std::to_string(armedWords) +
                                      " --> 512"));
  EXPECT_EQ(recsInBufQuery(), 1u);
  EXPECT_EQ(wordsInBufQuery(), 16u);

  uint32_t runTimeMs = 0, triggered = 0, status[32], output[3];
  float values[32];
  ASSERT_EQ(AEGetLastAcqMonValues(&runTimeMs, &triggered, status, values, output), 0);
  EXPECT_EQ(runTimeMs, 600u);  // the scan's end mark in 0.5 ms
  EXPECT_EQ(triggered, 3u);
  EXPECT_EQ(status[0], 0x11u);
  EXPECT_EQ(values[0], 2.5f);
  EXPECT_EQ(output[2], 0x99u);

  // An INFO record without timing (processing start mark 0) leaves the statistics alone.
  Info untimed;
  untimed.nextBytes = 1024;
  // Counted by mistake, these marks would give a scan of 5000 x 0.5 = 2500 ms. The maximum of
  // 100.0 ms expected below would then fail.
  untimed.marks[0] = 0;
  untimed.marks[1] = 5000;
  // The next package fits the 1024 bytes the INFO record announced.
  deliver(package({rev1NoHeader(504 - 156), rev1Info(untimed)}));
  // The second package holds 348 + 156 = 504 words, or 1008 bytes, which the 1024 armed bytes take
  // whole. One data record from each package makes two.
  EXPECT_EQ(recsInBufQuery(), 2u);
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
  // Sets the start of what trace() returns, so the lines searched are those of the statistics and
  // not of the deliveries before.
  markTrace();
  traceDSPTimingStats();
  const std::vector<std::string> lines = trace();
  // Minimum and maximum are equal because exactly one timed INFO record has come in since the
  // reset at the start of the test.
  EXPECT_TRUE(tracedLine(lines, "tDSPTS: MIN: scan= 100.0, proc=  50.0, xmit=  20.0"));
  EXPECT_TRUE(tracedLine(lines, "tDSPTS: MAX: scan= 100.0, proc=  50.0, xmit=  20.0"));

  // Revision 2: type 8 is the INFO record too.
  msConfig.dataFormat = 2;
  NoteNewMSDataRecFormat();
  Info rev2;
  rev2.nextBytes = 2048;
  ASSERT_NE(armFor(400), nullptr);
  deliver(package({rev2Record(7, 26), rev2Info(rev2)}));
  EXPECT_EQ(MSDataBusExpectedDataWords(), 1024u);
  EXPECT_EQ(recsInBufQuery(), 1u);
  EXPECT_EQ(wordsInBufQuery(), 26u);
  EXPECT_EQ(MSDataBusLastRecsReceived(), 1u);
}

TEST_F(MsDataBusTest, ANonZeroSignalWithoutRetentionTimeDropsTheRestOfItsPackageReportedOnce) {
  clearRunEventLog();
  setEventLog();
  auto scanOf = [](uint16_t signal, uint32_t retention) {
    Head1 h;
    h.signal = signal;
    h.retentionMs = retention;
    return rev1Scan(h, 1, 10);
  };
  ASSERT_NE(armFor(256), nullptr);
  // The third record has signal 0 and a valid time, yet it goes too: once signal 1 comes without a
  // time, everything behind it in the package is dropped. The fourth would be a reason for a
  // second report, which must not come.
  const Bytes pkg = package({scanOf(0, 1000), scanOf(1, 0), scanOf(0, 1100), scanOf(2, 0)});
  deliver(pkg);
  EXPECT_EQ(recsInBufQuery(), 1u);
  EXPECT_EQ(wordsInBufQuery(), 16u);
  EXPECT_EQ(MSDataBusPacketCount(), 1);
  const std::vector<std::string> lines = trace();
  int reports = 0;
  for (const std::string& l : lines)
    if (l.find("retTime=0 . . . ignoring sig") != std::string::npos) ++reports;
  EXPECT_EQ(reports, 1);
  EXPECT_TRUE(tracedLine(lines, "MSWDBD: Signal 1 rec retTime=0 . . . ignoring sig 1-."));
  std::vector<std::string> runLog = runEvents();
  EXPECT_EQ(std::count(runLog.begin(), runLog.end(), "Signal record(s) lost at group transition."),
            1);
  EXPECT_EQ(count(takeHaps(), hap_rnsDataRecCompleted), 1) << "the walk itself completed";

  // Signal 0 without a time is kept; the next package reports its own loss again.
  deliver(package({scanOf(0, 0), scanOf(1, 5)}));
  // The first package left one record and this one adds both of its own. Signal 1 with 5 ms shows
  // that the ignoring ended with the package that caused it, and that any time other than zero
  // will do.
  EXPECT_EQ(recsInBufQuery(), 3u);
  deliver(pkg);
  EXPECT_EQ(recsInBufQuery(), 4u);
  runLog = runEvents();
  EXPECT_EQ(std::count(runLog.begin(), runLog.end(), "Signal record(s) lost at group transition."),
            2);
}

TEST_F(MsDataBusTest, APackageLargerThanItsSpaceRunsIntoTheSpareSinkAndIsCommittedUpToTheCut) {
  // The sum is 110 + 313 = 423, rounded up to 432, then one more byte rounded up to 448 bytes or
  // 224 words. The cut tested here depends on that size: two records of 100 words leave 24, too
  // few for the third.
  uint16_t* space = armFor(100);  // 110 bytes of records: 448 bytes armed
  ASSERT_NE(space, nullptr);
  const uint32_t armedWords = MSDataBusExpectedDataWords();
  ASSERT_EQ(armedWords, 224u);
  // Three records of 100 words: the third crosses the end of the space.
  Head1 h;
  const Bytes rec = rev1Scan(h, 43, 1);
  ASSERT_EQ(rec.size(), 200u);
  Bytes pkg = package({rec, rec, rec});
  // The records make 600 bytes; 608 is the next multiple of 16, the unit in which the packages
  // here are transferred.
  pkg.resize(608, 0);
  deliver(pkg);
  EXPECT_EQ(MSDataBusPacketCountISRs(), 1) << "one completion for the whole package";
  EXPECT_EQ(recsInBufQuery(), 2u);
  // Only whole records count: 2 x 100 words are committed, and the 24 words of the third that did
  // land in the space are left out.
  EXPECT_EQ(wordsInBufQuery(), 200u);
  EXPECT_EQ(postedWith("Bad record noWords=100 with 24 words left."), 1) << postedTexts();
  EXPECT_EQ(count(takeHaps(), hap_rnsDataRecCompleted), 0);
  const std::vector<std::string> lines = trace();
  EXPECT_TRUE(tracedLine(lines, "Buffer Length = 224 words."));
  // The dump shows the head words in hexadecimal: 0x0064 is the length of 100 words, 0x03e8 the
  // 1000 ms and 0x002b the 43 peaks.
  EXPECT_TRUE(tracedLine(lines, "B[ 0: 7]=0x0064,0000,03e8,0000,0001,0000,002b,07d0"));
  // Nothing of the surplus landed in the ring behind the space.
  const uint8_t* after = bytesAt(space + armedWords);
  EXPECT_TRUE(std::all_of(after, after + 400, [](uint8_t b) { return b == 0; }));
  // The DMA was armed again: the next package arrives in fresh space.
  posted().clear();
  deliver(package({rev1Scan(h, 1, 2)}));
  EXPECT_EQ(recsInBufQuery(), 3u);
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
}

TEST_F(MsDataBusTest, AFailedReservationPoursThePackageIntoTheSpareSinkAndLosesItsRecords) {
  // More than the ring can hold: the arming fails and the transfer runs into the sink.
  EXPECT_EQ(SetExpectedDataWords(0, 1, 20000, 1), nullptr);
  EXPECT_EQ(postedWith("Error allocating new data buffer record of 40176 words."), 1)
      << postedTexts();
  EXPECT_EQ(count(takeHaps(), hap_rnsSetBufferOverflow), 1);
  Head1 h;
  deliver(package({rev1Scan(h, 1, 2)}));
  EXPECT_EQ(recsInBufQuery(), 0u);
  // The two counts part here: the transfer into the sink still completes and is counted once, but
  // none of its records are, as the package was not walked.
  EXPECT_EQ(MSDataBusPacketCount(), 0);
  EXPECT_EQ(MSDataBusPacketCountISRs(), 1);
  EXPECT_EQ(eventsWith(takeEvents(), "DATA PACKAGE>"), 0) << "a package in the sink is not walked";
  EXPECT_FALSE(tracedLine(trace(), "Rec(s) will be lost."))
      << "no loss is traced again for a package that was lost already";

  // A package in real space whose INFO record announces more than the ring holds: it is
  // committed, the next reservation fails and that package is lost.
  ASSERT_NE(armFor(64), nullptr);
  Info big;
  // Far more than the ring takes, since the 40176 words (80352 bytes) refused above were already
  // too many. The failure now comes while the next package is being armed from the INFO record,
  // after the present one was received.
  big.nextBytes = 100000;
  // Trace and happenings of the first half are set aside here, so the messages found below belong
  // to this second failure.
  markTrace();
  takeHaps();
  deliver(package({rev1Scan(h, 1, 2), rev1Info(big)}));
  EXPECT_EQ(recsInBufQuery(), 1u);
  EXPECT_TRUE(
      tracedLine(trace(), "Error allocating new data buffer record.  Rec(s) will be lost."));
  EXPECT_GE(count(takeHaps(), hap_rnsSetBufferOverflow), 1);
  // Kept to show that the lost package adds no records, while the completion count still goes up
  // to 3, one for each package delivered.
  const int32_t records = MSDataBusPacketCount();
  deliver(package({rev1Scan(h, 1, 3)}));
  EXPECT_EQ(recsInBufQuery(), 1u);
  EXPECT_EQ(MSDataBusPacketCount(), records);
  EXPECT_EQ(MSDataBusPacketCountISRs(), 3);
}

TEST_F(MsDataBusTest, ARecordShorterThanItsHeadIsABadLengthAndNothingBehindItIsTouched) {
  // Rows: revision, the package (a good record, the short one, a record behind it), the text
  // posted (the words left count the zeros that pad the package to whole DMA bursts). The
  // short record and the one behind it stay as delivered.
  Head1 h;
  const Bytes scanA = rev1Scan(h, 1, 1);
  Head1 hb;
  // A time of its own makes this record differ from scanA, so the comparison below would notice
  // bytes copied or rewritten from the wrong place.
  hb.retentionMs = 7777;
  const Bytes scanB = rev1Scan(hb, 1, 2);
  Bytes short1 = rev1NoHeader(5);
  putBe16(short1, 0, 4);  // a 4-word record: its type word would be the next record's length
  short1.resize(8);
  // The size is taken before the space of this test is armed. That does no harm, as the record is
  // cut to 20 words and refused before its announced size could arm anything.
  Bytes shortInfo = rev1Info(sameSize());
  putBe16(shortInfo, 0, 20);  // an INFO record of 20 words
  shortInfo.resize(40);
  const Bytes rawA = rev2Record(7, 26);
  Bytes shortRaw = rev2Record(7, 16, 0x20);
  putLe(shortRaw, 0, 6, 4);  // 6 words: its status field would lie in the next record
  shortRaw.resize(12);
  const Bytes rawB = rev2Record(0, 8);
  struct Row {
    uint16_t revision;
    std::vector<Bytes> records;
    const char* posted;
  } rows[] = {
      {1, {scanA, short1, scanB}, "Bad record noWords=4 with 24 words left."},
      {1, {scanA, shortInfo, scanB}, "Bad record noWords=20 with 40 words left."},
      {2, {rawA, shortRaw, rawB}, "Bad record noWords=6 with 14 words left."},
  };
  for (const Row& r : rows) {
    msConfig.dataFormat = r.revision;
    NoteNewMSDataRecFormat();
    ASSERT_EQ(clearDataBuf(), 0);
    delayUsec(110000);
    posted().clear();
    uint16_t* space = armFor(256);
    ASSERT_NE(space, nullptr);
    deliver(package(r.records));
    EXPECT_EQ(recsInBufQuery(), 1u) << r.posted;
    EXPECT_EQ(postedWith(r.posted), 1) << postedTexts();
    const Bytes& behind = r.records[2];
    // Offset in bytes of the third record. It must match the bytes as built, with no rewritten
    // head: the walk has to stop at the short record, because a rewrite there would reach into its
    // neighbour.
    const size_t at = r.records[0].size() + r.records[1].size();
    EXPECT_EQ(0, std::memcmp(bytesAt(space) + at, behind.data(), behind.size())) << r.posted;
    EXPECT_EQ(0, std::memcmp(bytesAt(space) + r.records[0].size(), r.records[1].data(),
                             r.records[1].size()))
        << r.posted;
  }
}

TEST_F(MsDataBusTest, AnOddByteCountIsReportedAndRoundedUp) {
  auto* data = static_cast<uint16_t*>(cacheDmaMalloc(64));
  const Bytes rec = rev1NoHeader(15);
  std::memcpy(data, rec.data(), rec.size());
  uint32_t records = 0, words = 0;
  // Called directly because the packages built for the DMA are multiples of 16 bytes and cannot be
  // odd. 33 bytes round up to 34, or 17 words; the record takes 15, and the 2 left over add no
  // record and do not fail the call.
  EXPECT_TRUE(msdbWrapData(data, 33, &records, &words));
  EXPECT_EQ(records, 1u);
  EXPECT_EQ(words, 15u);
  EXPECT_EQ(postedWith("Odd number of bytes (33) received into data buffer."), 1) << postedTexts();
  EXPECT_EQ(eventsWith(takeEvents(), "DATA PACKAGE> 33 bytes."), 1);
  cacheDmaFree(data);
}

TEST_F(MsDataBusTest, CommitOffLeavesThePackageRewrittenInItsSpaceWithoutCommittingIt) {
  Head1 h;
  h.signal = 1;
  // The second argument 0 turns committing off. The package is still walked, rewritten and
  // counted, so the last-package figures below are filled while the buffer counts stay at zero.
  uint16_t* space = armFor(128, 0);
  ASSERT_NE(space, nullptr);
  deliver(package({rev1Scan(h, 1, 9), rev1NoHeader(15)}, 1));
  EXPECT_EQ(recsInBufQuery(), 0u);
  EXPECT_EQ(wordsInBufQuery(), 0u);
  EXPECT_EQ(MSDataBusLastRecsReceived(), 2u);
  // 16 + 15 = 31 words, or 62 bytes: the trailing zero word in the package is not part of any
  // record and is not counted.
  EXPECT_EQ(MSDataBusLastBytesReceived(), 62u);
  EXPECT_EQ(MSDataBusPacketCount(), 2);
  EXPECT_EQ(be16At(bytesAt(space), 4), 0x0101) << "rewritten in place";
  const std::vector<int16_t> h1 = takeHaps();
  EXPECT_EQ(count(h1, hap_rnsDataRecCompleted), 1);
  // With nothing committed there is nothing for a reader to fetch, so no data-available happening
  // may be raised even though the package completed.
  EXPECT_EQ(count(h1, hap_stbSetDataAvailable), 0);
  // Nothing committed: the next arming reserves the same space.
  EXPECT_EQ(armFor(128, 1), space);
}

TEST_F(MsDataBusTest, PackageErrorsArePostedAtMostOncePer100Milliseconds) {
  Bytes bad = rev1NoHeader(7);
  putBe16(bad, 0, 200);  // longer than the package
  // 7 + 9 = 16 words, one zero more than the 8 that revision 1 accepts. This gives an error of a
  // second kind, to show that both kinds share one limit.
  Bytes zeros = package({rev1NoHeader(7)}, 9);
  ASSERT_NE(armFor(64), nullptr);
  const uint64_t start = osMicrosecondsGet();
  deliver(package({bad}, 1));
  deliver(zeros);
  deliver(package({bad}, 1));
  // Checks the test's own premise: on a slow run the limit could have expired between the
  // packages, and the single post expected below would mean nothing.
  ASSERT_LT(osMicrosecondsGet() - start, 100000u) << "the three packages came within 100 ms";
  EXPECT_EQ(postedWith("Bad record noWords=200 with 8 words left."), 1) << postedTexts();
  // The zero-word error came second, inside the 100 ms opened by the bad length, so it was held
  // back although its text had not been posted before.
  EXPECT_EQ(postedWith("Zero data rec word count"), 0) << postedTexts();
  delayUsec(100000);
  deliver(zeros);
  EXPECT_EQ(postedWith("Zero data rec word count found with >8 (9) data words left."), 1)
      << postedTexts();
  EXPECT_EQ(recsInBufQuery(), 2u) << "each zero-word package still committed its record";
}

TEST_F(MsDataBusTest, EveryPackageThatLosesRecordsRaisesTheDataLossBitThoughItsErrorIsLimited) {
  // Rows: the package, records committed, whether records behind a bad place were lost. Each
  // comes within 100 ms of the one before: after the first, no error text is posted, so the
  // happening is what tells the host of the loss.
  Head1 h;
  Bytes longer = rev1Scan(h, 1, 3);
  putBe16(longer, 0, 200);  // runs past the package
  const Bytes scan = rev1Scan(h, 1, 4);
  struct Row {
    const char* what;
    Bytes package;
    uint32_t committed;
    bool lost;
  } rows[] = {
      {"a record longer than the package", package({scan, longer}), 1, true},
      {"words behind a zero length", package({scan, Bytes(18, 0), scan}), 1, true},
      {"trailing zeros within the limit", package({scan}, 8), 1, false},
      {"the first record cut", package({longer}), 0, true},
  };
  ASSERT_NE(armFor(256), nullptr);
  // Lets any limit left running by an earlier error expire, so that the first row's text is sure
  // to be posted and the later ones are the ones held back.
  delayUsec(110000);
  posted().clear();
  takeHaps();
  const uint64_t start = osMicrosecondsGet();
  for (const Row& r : rows) {
    const uint32_t before = recsInBufQuery();
    deliver(r.package);
    EXPECT_EQ(recsInBufQuery() - before, r.committed) << r.what;
    const std::vector<int16_t> h1 = takeHaps();
    // The two happenings exclude each other: a package that lost records raises only the overflow,
    // and one walked to its end raises only the completion.
    EXPECT_EQ(count(h1, hap_rnsSetBufferOverflow), r.lost ? 1 : 0) << r.what;
    EXPECT_EQ(count(h1, hap_rnsDataRecCompleted), r.lost ? 0 : 1) << r.what;
  }
  ASSERT_LT(osMicrosecondsGet() - start, 100000u) << "the packages came within 100 ms";
  EXPECT_EQ(postedCopy().size(), 1u) << postedTexts();
  EXPECT_EQ(postedWith("Bad record noWords=200 with"), 1) << postedTexts();
}

TEST_F(MsDataBusTest, CountsRunWhileOnAndSkipIgnoredPackages) {
  Head1 h;
  const Bytes pkg = package({rev1Scan(h, 1, 1), rev1Scan(h, 1, 2)});
  ASSERT_NE(armFor(128), nullptr);
  deliver(pkg);
  EXPECT_EQ(MSDataBusPacketCount(), 2);
  EXPECT_EQ(MSDataBusPacketCountISRs(), 1);
  EXPECT_EQ(EngineMSDataBusPacketCount(), 2) << "the engine reads them through its hooks";
  EXPECT_EQ(EngineMSDataBusPacketCountISRs(), 1);

  IgnoreNextDataRecord();
  deliver(pkg);
  EXPECT_EQ(MSDataBusPacketCount(), 2) << "an ignored package counts no records";
  EXPECT_EQ(MSDataBusPacketCountISRs(), 2);
  EXPECT_EQ(recsInBufQuery(), 2u);
  deliver(pkg);
  EXPECT_EQ(MSDataBusPacketCount(), 4) << "only the next package is ignored";
  EXPECT_EQ(recsInBufQuery(), 4u);

  // Stopping affects the counts alone. They read -1 while stopped, but the package delivered
  // meanwhile is still committed and takes the buffer from 4 to 6 records.
  EngineMSStopDataBusPacketCount();
  EXPECT_EQ(MSDataBusPacketCount(), -1);
  EXPECT_EQ(MSDataBusPacketCountISRs(), -1);
  deliver(pkg);
  EXPECT_EQ(MSDataBusPacketCount(), -1);
  EXPECT_EQ(MSDataBusPacketCountISRs(), -1);
  EXPECT_EQ(recsInBufQuery(), 6u);

  IgnoreOutstandingDataRecords();
  // The reset also starts the counting again: both counts leave -1 and begin at 0. The completions
  // then reach 2 although the ignored packages add no records.
  EngineMSResetDataBusPacketCount();
  EXPECT_EQ(MSDataBusPacketCount(), 0);
  deliver(pkg);
  deliver(pkg);
  EXPECT_EQ(MSDataBusPacketCount(), 0) << "outstanding records stay ignored until the next arming";
  EXPECT_EQ(MSDataBusPacketCountISRs(), 2);
  ASSERT_NE(armFor(128), nullptr);
  deliver(pkg);
  EXPECT_EQ(MSDataBusPacketCount(), 2);
  // 6 + 2: the two packages sent while ignoring was on left nothing in the buffer, and only the
  // one after the new arming was added.
  EXPECT_EQ(recsInBufQuery(), 8u);
}

TEST_F(MsDataBusTest, PeekTicGivesTheLastCompletePackagesSummary) {
  auto scanOf = [](uint16_t signal, uint32_t retention, uint32_t totalIon) {
    Head1 h;
    h.signal = signal;
    h.retentionMs = retention;
    return rev1Scan(h, 1, totalIon);
  };
  ASSERT_NE(armFor(256), nullptr);
  deliver(package({scanOf(0, 0, 111), scanOf(1, 1500, 777), scanOf(3, 1600, 999),
                   rev1Info(sameSize())}));
  uint32_t retention = 0;
  uint8_t seen[5];
  uint32_t totalIon[5];
  ASSERT_EQ(MSDBPeekTIC(&retention, seen, totalIon), 0);
  // Signal 0 came first with time 0 and is passed over, so the summary takes 1500 from signal 1
  // and does not move on to the 1600 of signal 3.
  EXPECT_EQ(retention, 1500u) << "the first non-zero retention time";
  const uint8_t seenExpected[5] = {1, 1, 0, 1, 0};
  const uint32_t ionExpected[5] = {111, 777, 0, 999, 0};
  for (int s = 0; s < 5; ++s) {
    EXPECT_EQ(seen[s], seenExpected[s]) << s;
    EXPECT_EQ(totalIon[s], ionExpected[s]) << s;
  }
  // A package with a bad record leaves the summary as it was.
  Bytes bad = scanOf(2, 10, 5);
  // A length of 90 words runs past the package. The good record of signal 4 in front of it must
  // not reach the summary either: the summary changes as a whole or not at all.
  putBe16(bad, 0, 90);
  deliver(package({scanOf(4, 2000, 1), bad}));
  ASSERT_EQ(MSDBPeekTIC(&retention, seen, totalIon), 0);
  EXPECT_EQ(retention, 1500u);
  EXPECT_EQ(seen[4], 0);
  // Arming starts the summary afresh.
  ASSERT_NE(armFor(64), nullptr);
  ASSERT_EQ(MSDBPeekTIC(&retention, seen, totalIon), 0);
  EXPECT_EQ(retention, 0u);
  for (int s = 0; s < 5; ++s) EXPECT_EQ(seen[s] + totalIon[s], 0u) << s;
}

TEST_F(MsDataBusTest, ARecordFormatChangeClearsTheBufferAndReachesTheEnginesConfiguration) {
  Head1 h;
  ASSERT_NE(armFor(64), nullptr);
  deliver(package({rev1Scan(h, 1, 1)}));
  ASSERT_EQ(recsInBufQuery(), 1u);
  NoteNewMSDataRecFormat();  // unchanged: the records stay
  EXPECT_EQ(recsInBufQuery(), 1u);

  msConfig.dataFormat = 2;
  NoteNewMSDataRecFormat();
  // The records kept so far have 16-bit lengths and would be misread under the 32-bit lengths of
  // revision 2, so a change of format has to empty the buffer.
  EXPECT_EQ(recsInBufQuery(), 0u);
  EXPECT_EQ(DBWordCountFormat(), 2);
  ASSERT_FALSE(engineBlock(NEW_CONFIG_PARMS).empty());
  EXPECT_EQ(engineBlock(NEW_CONFIG_PARMS)[9], 2u);

  // Revision-2 records are then walked and read with their 32-bit lengths.
  ASSERT_NE(armFor(128), nullptr);
  deliver(package({rev2Record(7, 26), rev2Record(0, 8)}, 6));
  EXPECT_EQ(recsInBufQuery(), 2u);
  EXPECT_EQ(wordsInFirstRecQuery(), 26u);
  uint16_t *a1 = nullptr, *a2 = nullptr;
  uint32_t w1 = 0, w2 = 0;
  EXPECT_EQ(xmitRecs(2, &a1, &w1, &a2, &w2), 0);
  // Records may be handed out in two pieces, so only the sum is fixed: 26 + 8 = 34 words, without
  // the 6 trailing zeros.
  EXPECT_EQ(w1 + w2, 34u);

  msConfig.dataFormat = 1;
  NoteNewMSDataRecFormat();
  EXPECT_EQ(DBWordCountFormat(), 1);
  EXPECT_EQ(engineBlock(NEW_CONFIG_PARMS)[9], 1u);
}

TEST_F(MsDataBusTest, Revision2RecordsWithAHeaderGetTheFaultBit) {
  msConfig.dataFormat = 2;
  NoteNewMSDataRecFormat();
  // The instrument status 0x00C0FFEE has neither bit 0x10 nor bit 30 set, so the record itself
  // brings no fault. The second row's extra bit, 0x20 | 0x04 = 0x24, can then only come from the
  // latched fault.
  const Bytes raw = rev2Record(7, 26, 0x0020, 0x00C0FFEE);
  const Bytes plain = rev2Record(0, 8);
  struct Row {
    bool fault;
    uint16_t status;
  } rows[] = {{false, 0x0020}, {true, 0x0024}};
  for (const Row& r : rows) {
    ASSERT_EQ(initFaultCtl(0), 0);
    if (r.fault) {
      msFault f;
      internalFaultQuery(&f, AE_FAULT_BIT, 0, 0);
    }
    uint16_t* space = armFor(128);
    ASSERT_NE(space, nullptr);
    markTrace();
    deliver(package({raw, plain}, 6));
    const uint8_t* ring = bytesAt(space);
    // The 16-bit status lies at byte 16, low byte first. The comparison after it starts at byte
    // 18, to prove that nothing behind the status was changed.
    EXPECT_EQ(leAt(ring, 16, 2), r.status) << r.fault;
    EXPECT_EQ(0, std::memcmp(ring + 18, raw.data() + 18, raw.size() - 18)) << "rest unchanged";
    EXPECT_EQ(0, std::memcmp(ring + raw.size(), plain.data(), plain.size())) << "type 0 unchanged";
    char line[80];
    std::snprintf(line, sizeof line, "MSWDBD: hStat=0x00c0ffee, rStat=0x%04x . . .", r.status);
    EXPECT_TRUE(tracedLine(trace(), line)) << r.fault;
  }
  // The buffer is not cleared between the rows, so the two records of each add up to 4.
  EXPECT_EQ(recsInBufQuery(), 4u);
}

TEST_F(MsDataBusTest, ArmingSizesFollowTheRecordSizeRulesPlusTheInfoAllowance) {
  // Rows: revision, type, records, points; the 16-bit words armed.
  struct Row {
    uint16_t revision, type;
    uint32_t records, points, words;
  } rows[] = {
      {1, 1, 1, 200, 584},  // 828 + 313 -> 1152, + 1 -> 1168 bytes
      {1, 0, 2, 10, 200},   // 60 + 313 -> 384, + 1 -> 400
      {1, 2, 1, 0, 184},    // 34 + 313 -> 352, + 1 -> 368
      {2, 7, 1, 100, 392},  // 448 + 313 -> 768, + 1 -> 784
  };
  for (const Row& r : rows) {
    msConfig.dataFormat = r.revision;
    EXPECT_NE(EngineSetExpectedDataWords(r.type, r.records, r.points, 1), nullptr);
    EXPECT_EQ(EngineMSDataBusExpectedDataWords(), r.words) << r.revision << "/" << r.type;
    EXPECT_TRUE(tracedLine(trace(), "setExpectedDataBytes: blen = " + std::to_string(2 * r.words)));
  }
  // Type 7 has a size rule in revision 2, as the last row shows, so the refusal below needs
  // revision 1 to be set again first.
  msConfig.dataFormat = 1;
  // A type without a size rule is refused with the error raised to the arming task.
  posted().clear();
  // The error leaves SetExpectedDataWords by a long jump and not by a return value. A caller
  // without a catch point in place would not get control back behind the call.
  EXPECT_NE(CatchLongJump([] { SetExpectedDataWords(7, 1, 1, 1); }), 0);
  EXPECT_EQ(postedWith("Unknown data type (7) setting expected data words."), 1) << postedTexts();

  // Each range is sized as a record of its own: the two ranges of the first signal give 68 and 48
  // bytes, and the single range of the second gives 228.
  AcqRecipe recipe{};
  recipe.nSignals = 2;
  recipe.signals[0].code = 1;
  recipe.signals[0].nRanges = 2;
  recipe.signals[0].ranges[0].nPoints = 10;
  recipe.signals[0].ranges[1].nPoints = 5;
  recipe.signals[1].code = 5;
  recipe.signals[1].nRanges = 1;
  recipe.signals[1].ranges[0].nPoints = 50;
  // 68 + 48 + 228 = 344; + 313 = 657 -> 672, + 1 -> 688 bytes.
  EXPECT_EQ(EngineTotalExpectedDataBytes(&recipe), 688u);
  EXPECT_NE(SetTotalExpectedDataWords(&recipe, 0), nullptr);  // the control core's hook
  EXPECT_EQ(MSDataBusExpectedDataWords(), 344u);
  EXPECT_EQ(MSDBMinimumUsecForSet(), 22000u);
  EXPECT_EQ(MSDBMaximumUsecForSet(), 22000u);
}

// Counts instead of stopping at the first match, since the test must tell one task of that name
// from two.
int tasksNamed(const char* name) {
  int n = 0;
  for (const OsTaskDesc& d : osTaskList())
    if (d.name == name) ++n;
  return n;
}

TEST_F(MsDataBusTest, TheStopEndsMsdbAndTheDmaAndASecondStartRunsOneMsdb) {
  EXPECT_EQ(tasksNamed("MSDB"), 1);
  EXPECT_EQ(initMSDataBus(1), 0);
  EXPECT_EQ(tasksNamed("MSDB"), 1) << "a second start keeps the one process";
  uint16_t* space = armFor(64);
  ASSERT_NE(space, nullptr);
  termMSDataBus();
  EXPECT_EQ(tasksNamed("MSDB"), 0);
  // The DMA is stopped: a package the engine sends now never reaches the ring.
  Head1 h;
  engineCannedPackage(package({rev1Scan(h, 1, 1)}));
  // A fixed wait, because no completion is expected that could be waited for. It gives a transfer
  // that wrongly still runs the time to show up in the ring.
  delayUsec(200000);
  const uint8_t* ring = bytesAt(space);
  EXPECT_TRUE(std::all_of(ring, ring + 64, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(recsInBufQuery(), 0u);
  // And the bus starts again.
  EXPECT_EQ(initMSDataBus(1), 0);
  EXPECT_EQ(tasksNamed("MSDB"), 1);
}

}  // namespace

// ---- the engine's own acquisitions through the data bus ----------------------------------------

namespace {

// Builds one range with its six mass edges from two limits and a step; a negative step scans from
// hi down to lo. Fields not set here stay zero, nPoints among them, so a recipe must go through
// fillInMaxNoPeaks before its size is computed.
AcqRange engineRange(float lo, float hi, int16_t step) {
  AcqRange r{};
  r.usecPerTic = 10.0f;
  r.nAverage = 1;
  r.repeatCount = 1;
  r.samples = 1;
  r.moveDelay = 50;
  r.retraceDelay = 100;
  r.step = step;
  const float margin = 0.5f;
  const float e[6] = {lo - 2 * margin, lo - margin, lo, hi, hi + margin, hi + 2 * margin};
  float* edges[6] = {&r.preStartMass, &r.filterStartMass, &r.startMass,
                     &r.endMass,      &r.filterEndMass,   &r.postEndMass};
  // A negative step takes the edges in reverse. For 510 to 520 with step -2 the masses run 521,
  // 520.5, 520, 510, 509.5, 509, so the start lies at 520 and the end at 510.
  for (int i = 0; i < 6; ++i) *edges[i] = step < 0 ? e[5 - i] : e[i];
  // Has to follow the loop, which is what fills preStartMass; before it the value would still be
  // zero.
  r.nextStartMass = r.preStartMass;
  r.ceiling = 0x7FFFFFFF;
  return r;
}

// Makes a recipe with a single signal. Both counters start at zero and serve as the next free
// index while entries are added, so the ranges passed must fit the signal's array; the callers
// here pass one or two.
AcqRecipe engineRecipe(uint16_t signal, uint16_t code, std::initializer_list<AcqRange> ranges) {
  AcqRecipe rc{};
  AcqSignalInfo& s = rc.signals[rc.nSignals++];
  s.signal = signal;
  s.code = code;
  s.flybackDelay = 500;
  s.abundanceGain = 1.0f;
  for (const AcqRange& r : ranges) s.ranges[s.nRanges++] = r;
  return rc;
}

// Adds to the bus rig what the engine needs to run an acquisition of its own instead of sending a
// prepared package: the mass limits and step, the external RAM information and the acquisition
// control variables.
class MsDataBusAcquisition : public BusRig {
 protected:
  void SetUp() override {
    BusRig::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so it is checked here;
    // otherwise the set-up would go on with a rig that is only half started.
    if (HasFatalFailure()) return;
    msConfig.massStep = 0.05f;
    msConfig.maxMass = 1050.0;
    msConfig.maxSignals = 4;
    ASSERT_EQ(AE_GetExtRAMInfo(1), 0);
    initAcqCtlVars(1);
    // Comes last, so that messages from the set-up do not count against tests that expect none.
    posted().clear();
  }
};

TEST_F(MsDataBusAcquisition, TheEnginesPackagesAreCommittedWithTheirHeadsRewrittenInBothRevisions) {
  // Rows: revision, recipe, records the package carries (a profile has one per range).
  struct Row {
    const char* name;
    uint16_t revision;
    AcqRecipe recipe;
    uint32_t records;
  } rows[] = {
      {"scan", 1, engineRecipe(1, 1, {engineRange(40, 60, 1)}), 1},
      {"profiles over two ranges", 1,
       engineRecipe(2, 2, {engineRange(500, 505, 2), engineRange(510, 520, -2)}), 2},
      {"capture", 1, engineRecipe(3, 5, {engineRange(600, 612, 1)}), 1},
      {"scan", 2, engineRecipe(1, 1, {engineRange(40, 60, 1)}), 1},
      {"raw scan", 2, engineRecipe(2, 7, {engineRange(800, 830, 1)}), 1},
  };
  for (Row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + ", revision " + std::to_string(r.revision));
    msConfig.dataFormat = r.revision;
    NoteNewMSDataRecFormat();  // the buffer and the engine follow the revision
    ASSERT_EQ(clearDataBuf(), 0);
    // Must come before the arming, which sizes the package from the points of each range. The
    // arming in turn must come before the acquisition starts, so that the space is ready when the
    // engine sends.
    ASSERT_EQ(fillInMaxNoPeaks(&r.recipe), 0);
    ASSERT_NE(SetTotalExpectedDataWords(&r.recipe, 1), nullptr);
    takeHaps();
    posted().clear();
    ASSERT_EQ(AEExecuteRecipe(&r.recipe, 1), 0) << postedTexts();
    ASSERT_TRUE(waitFor([] { return !engineAcqStatus().acquiring; }));
    EXPECT_TRUE(postedCopy().empty()) << postedTexts();
    // Compares the length given to the engine with the size computed from the same recipe. If the
    // two differed, the engine could send more than the space armed for it.
    EXPECT_EQ(engineAcqParms().expectedBytes, TotalExpectedDataBytes(&r.recipe))
        << "the engine was given the data bus's length";
    EXPECT_EQ(count(takeHaps(), hap_rnsDataRecCompleted), 1);
    ASSERT_EQ(recsInBufQuery(), r.records);
    uint16_t *a1 = nullptr, *a2 = nullptr;
    uint32_t w1 = 0, w2 = 0;
    ASSERT_EQ(xmitRecs(static_cast<uint16_t>(r.records), &a1, &w1, &a2, &w2), 0);
    // The walk below steps through a single pointer, so the records must come in one piece and not
    // split in two.
    ASSERT_EQ(w2, 0u);
    const uint8_t* rec = bytesAt(a1);
    uint32_t walked = 0;
    for (uint32_t k = 0; k < r.records; ++k) {
      const uint16_t code = r.recipe.signals[0].code;
      const uint16_t signal = r.recipe.signals[0].signal;
      uint32_t noWords;
      if (r.revision == 1) {
        // Revision 1 keeps the length in one 16-bit word, high byte first; revision 2 uses 32
        // bits, low byte first. Both count 16-bit words, so the step to the next record is 2 *
        // noWords bytes in either case.
        noWords = be16At(rec, 0);
        // Types 1 and 3 end in a 5-word trailer, which comes off together with the 3 leading
        // words; the profile and capture rows have none and lose only the 3.
        const bool trailer = code == 1 || code == 3;
        EXPECT_EQ(be16At(rec, 3), noWords - (trailer ? 8 : 3)) << k;
        // The shift binds tighter than the OR, so the capture with signal 3 and code 5 must read
        // 0x0305.
        EXPECT_EQ(be16At(rec, 4), code | signal << 8) << k;
        EXPECT_EQ(be16At(rec, 5) & 0xFF00, 0) << k;
      } else {
        noWords = leAt(rec, 0, 4);
        EXPECT_EQ(leAt(rec, 6, 2), code) << k;
      }
      // A zero length would leave rec in place and read the same record again for each remaining
      // turn, so the test stops here.
      ASSERT_GT(noWords, 0u);
      walked += noWords;
      rec += 2 * noWords;
    }
    EXPECT_EQ(walked, w1) << "the records handed out are the whole package but its INFO record";
  }
}

}  // namespace
