// The data buffer's rules case by case: boot, reservation and wrap, commit, the four reads, the
// transmitter's confirmations, clearing, the warning level, the data-available hold-off,
// reversal and the word-count format. The random sequences against a reference queue are in
// data_buf_model_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "firmware/run/data_buf.h"
#include "firmware/services/processes.h"
#include "firmware/services/task_info.h"
#include "tests/firmware/run/buffer_rig.h"

namespace {

using DataBufTest = BufferTest;

std::atomic<int> helperStep{0};

uint16_t* const JUNK = reinterpret_cast<uint16_t*>(0x10);

struct Out {
  uint16_t* a1 = JUNK;
  uint32_t w1 = 77;
  uint16_t* a2 = JUNK;
  uint32_t w2 = 77;
  Words words() const { return joined(a1, w1, a2, w2); }
  bool cleared() const { return a1 == nullptr && w1 == 0 && a2 == nullptr && w2 == 0; }
};

TEST_F(DataBufTest, BootAllocatesTheRingAfterQuietSecondsOnTheClock) {
  uint64_t before = osTickGet();
  bootBuffer();
  EXPECT_GE(osTickGet() - before, 2u * osClkRateGet());
  ASSERT_NE(dataBufInfo, nullptr);
  EXPECT_EQ(dataBufInfo->sizeWords, 1000000u);
  EXPECT_EQ(dataBufInfo->bufEnd - dataBufInfo->bufStart, 1000000);
  EXPECT_EQ(dataBufInfo->warnLevel, 90.0);
  EXPECT_EQ(bufFreeQuery(), 1000000u);
  EXPECT_EQ(DBWordCountFormat(), 1);
  TqMallocRecord record;
  EXPECT_TRUE(mallocFound(dataBufInfo->bufStart, &record));
  EXPECT_STREQ(record.label, "MS Data Buffer");
  std::vector<std::string> lines = traceLines(MainTraceBuffer());
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  EXPECT_NE(all.find("Waiting 1 seconds before cacheDmaMalloc . . ."), std::string::npos);
  EXPECT_NE(all.find("Waiting 1 seconds after  cacheDmaMalloc . . ."), std::string::npos);
  EXPECT_NE(all.find("   Data Buffer Size =  2000000 bytes."), std::string::npos);
  // A later boot step run only empties it.
  ASSERT_NE(commit1(rev1Scan(3, 1)), nullptr);
  DataBufInfo* same = dataBufInfo;
  EXPECT_EQ(initDataBuf(0), 0);
  EXPECT_EQ(dataBufInfo, same);
  EXPECT_EQ(recsInBufQuery(), 0u);
  EXPECT_EQ(bufFreeQuery(), 1000000u);
}

TEST_F(DataBufTest, BootWithoutMemoryForTheDescriptorFails) {
  tqMallocRefuse("Data Buffer Info", 1);
  EXPECT_EQ(initDataBuf(1), -1);
  tqMallocRefuse(nullptr, 0);
  EXPECT_EQ(dataBufInfo, nullptr);
  EXPECT_TRUE(entryPosted(postedCopy(), -310, "Error allocating data buf info record."));
  // Nothing to work on: every call answers as for an empty buffer.
  Out o;
  EXPECT_EQ(xmitRecs(1, &o.a1, &o.w1, &o.a2, &o.w2), 2);
  EXPECT_EQ(balloc(10), nullptr);
  EXPECT_EQ(bufFreeQuery(), 0u);
}

TEST_F(DataBufTest, CommittedRecordsAreHandedOutWholeAndInOrder) {
  smallBuffer(4000);
  Words a = rev1Scan(5, 1), b = rev1Scan(0, 2), c = rev1Scan(20, 3);
  ASSERT_NE(commit({a, b}), nullptr);
  ASSERT_NE(commit1(c), nullptr);
  EXPECT_EQ(recsInBufQuery(), 3u);
  EXPECT_EQ(wordsInBufQuery(), a.size() + b.size() + c.size());
  EXPECT_EQ(wordsInFirstRecQuery(), a.size());
  EXPECT_EQ(recsToFit(static_cast<uint32_t>(a.size() + b.size()), 3), 2u);
  EXPECT_EQ(recsToFit(static_cast<uint32_t>(a.size() - 1), 3), 0u);
  EXPECT_EQ(recsToFit(100000, 2), 2u);
  EXPECT_EQ(recsToFit(100000, 9), 3u);
  Out o;
  EXPECT_EQ(xmitRecs(2, &o.a1, &o.w1, &o.a2, &o.w2), 0);
  Words ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  EXPECT_EQ(o.words(), ab);
  EXPECT_EQ(o.a2, nullptr);
  EXPECT_EQ(recsInBufQuery(), 1u);
  // The transmitter reports to the pieces' owner, which counts them for the buffer read.
  const uint32_t sentBefore = dataBufInfo->sentBytes;
  dataBufOwner()->sent(reinterpret_cast<const char*>(o.a1), 2);
  EXPECT_EQ(dataBufInfo->sentBytes, sentBefore + 2);
  dataBufInfo->sentBytes = sentBefore;
  hapsTaken();
  Out o2;
  EXPECT_EQ(xmitRecs(1, &o2.a1, &o2.w1, &o2.a2, &o2.w2), 0);
  EXPECT_EQ(o2.words(), c);
  EXPECT_EQ(hapsTaken(), std::vector<int16_t>{hap_stbClearDataAvailable});
}

TEST_F(DataBufTest, ReadingNothingOrMoreThanBufferedChangesNothing) {
  smallBuffer(4000);
  Words a = rev1Scan(4, 1);
  ASSERT_NE(commit1(a), nullptr);
  Out zero;
  EXPECT_EQ(xmitRecs(0, &zero.a1, &zero.w1, &zero.a2, &zero.w2), 0);
  EXPECT_TRUE(zero.cleared());
  Out more;
  EXPECT_EQ(xmitRecs(2, &more.a1, &more.w1, &more.a2, &more.w2), 2);
  EXPECT_TRUE(more.cleared());
  EXPECT_EQ(recsInBufQuery(), 1u);
  EXPECT_EQ(wordsInBufQuery(), a.size());
  Out t, p;
  EXPECT_EQ(xmitTruncatedRec(0, &t.a1, &t.w1, &t.a2, &t.w2), 0);
  EXPECT_TRUE(t.cleared());
  EXPECT_EQ(xmitPartialRec(0, &p.a1, &p.w1, &p.a2, &p.w2), 0);
  EXPECT_TRUE(p.cleared());
  Out blk;
  EXPECT_EQ(xmitBlock(static_cast<uint32_t>(a.size() + 1), &blk.a1, &blk.w1, &blk.a2, &blk.w2), 3);
  EXPECT_TRUE(blk.cleared());
  EXPECT_EQ(wordsInBufQuery(), a.size());
  // And from an empty buffer.
  Out one;
  ASSERT_EQ(xmitRecs(1, &one.a1, &one.w1, &one.a2, &one.w2), 0);
  EXPECT_EQ(xmitRecs(1, &one.a1, &one.w1, &one.a2, &one.w2), 2);
  EXPECT_EQ(xmitTruncatedRec(10, &one.a1, &one.w1, &one.a2, &one.w2), 2);
  EXPECT_EQ(xmitPartialRec(10, &one.a1, &one.w1, &one.a2, &one.w2), 2);
  EXPECT_TRUE(one.cleared());
}

TEST_F(DataBufTest, AWrapThatFitsNowhereFailsAndStaysWrapped) {
  smallBuffer(4000);  // 2000 words
  Words big = rev1Scan(743, 1);    // 1500 words
  Words mid = rev1Scan(143, 2);    // 300 words
  ASSERT_NE(commit1(big), nullptr);
  ASSERT_NE(commit1(mid), nullptr);
  hapsTaken();
  EXPECT_EQ(balloc(400), nullptr);
  EXPECT_EQ(hapsTaken(), std::vector<int16_t>{hap_rnsSetBufferOverflow});
  EXPECT_NE(dataBufInfo->wrapEnd, nullptr);
  EXPECT_EQ(dataBufInfo->lastBalloc, 0u);
  EXPECT_EQ(bufFreeQuery(), 0u);  // the 200 words at the end were given up
  // A commit without a reservation is refused.
  int32_t caught = CatchLongJump([] { addRecs(1, 10); });
  EXPECT_EQ(caught, -1);
  EXPECT_TRUE(entryPosted(postedCopy(), -310, "Improper data buffer use"));
  // The held records come out intact.
  Out o;
  ASSERT_EQ(xmitRecs(2, &o.a1, &o.w1, &o.a2, &o.w2), 0);
  Words both = big;
  both.insert(both.end(), mid.begin(), mid.end());
  EXPECT_EQ(o.words(), both);
  // Once the host confirms the first one, its space takes the next reservation.
  dataXmitHook(dataBufInfo, reinterpret_cast<const char*>(o.a1), int(2 * big.size()));
  Words next = rev1Scan(100, 3);
  uint16_t* at = commit1(next);
  EXPECT_EQ(at, dataBufInfo->bufStart);
}

TEST_F(DataBufTest, EverythingConfirmedRestartsTheRingInOneStretch) {
  smallBuffer(4000);
  Words big = rev1Scan(893, 1);  // 1800 words
  ASSERT_NE(commit1(big), nullptr);
  Out o;
  ASSERT_EQ(xmitRecs(1, &o.a1, &o.w1, &o.a2, &o.w2), 0);
  transmit(o.a1, o.w1, o.a2, o.w2);
  hapsTaken();
  uint16_t* at = balloc(400);
  EXPECT_EQ(at, dataBufInfo->bufStart);
  EXPECT_EQ(dataBufInfo->wrapEnd, nullptr);
  EXPECT_EQ(dataBufInfo->removePos, dataBufInfo->bufStart);
  // Freeing the confirmed record re-evaluated the warning; the restart itself signals nothing.
  EXPECT_EQ(hapsTaken(), std::vector<int16_t>{hap_rnsClearBufferOverflow});
}

TEST_F(DataBufTest, RecordsAcrossTheWrapComeOutAsTwoPieces) {
  smallBuffer(4000);
  Words a = rev1Scan(793, 1);  // 1600 words
  Words b = rev1Scan(143, 2);  // 300
  Words c = rev1Scan(193, 3);  // 400: wraps
  ASSERT_NE(commit1(a), nullptr);
  Out oa;
  ASSERT_EQ(xmitRecs(1, &oa.a1, &oa.w1, &oa.a2, &oa.w2), 0);
  transmit(oa.a1, oa.w1, oa.a2, oa.w2);
  ASSERT_NE(commit1(b), nullptr);
  ASSERT_EQ(commit1(c), dataBufInfo->bufStart);
  EXPECT_EQ(bufFreeQuery(), 1600u - 400u);
  EXPECT_EQ(wordsInBufQuery(), 700u);
  Out o;
  ASSERT_EQ(xmitRecs(2, &o.a1, &o.w1, &o.a2, &o.w2), 0);
  EXPECT_EQ(o.w1, 300u);
  EXPECT_EQ(o.a2, dataBufInfo->bufStart);
  EXPECT_EQ(o.w2, 400u);
  Words bc = b;
  bc.insert(bc.end(), c.begin(), c.end());
  EXPECT_EQ(o.words(), bc);
  transmit(o.a1, o.w1, o.a2, o.w2);
  cleanDataBuf();
  EXPECT_EQ(bufFreeQuery(), 2000u);
  EXPECT_EQ(dataBufInfo->wrapEnd, nullptr);
}

TEST_F(DataBufTest, BytesSentFromOutsideTheRingAreNoConfirmation) {
  smallBuffer(4000);
  Words a = rev1Scan(10, 1);
  ASSERT_NE(commit1(a), nullptr);
  Out o;
  ASSERT_EQ(xmitRecs(1, &o.a1, &o.w1, &o.a2, &o.w2), 0);
  Words copy = a;
  dataXmitHook(dataBufInfo, reinterpret_cast<const char*>(copy.data()), int(2 * copy.size()));
  dataXmitHook(dataBufInfo, reinterpret_cast<const char*>(dataBufInfo->bufEnd), 8);
  dataXmitHook(dataBufInfo, reinterpret_cast<const char*>(dataBufInfo->bufStart) - 1, 8);
  DataBufInfo other{};
  dataXmitHook(&other, reinterpret_cast<const char*>(o.a1), int(2 * o.w1));
  cleanDataBuf();
  EXPECT_EQ(dataBufInfo->sentBytes, 0u);
  EXPECT_EQ(bufFreeQuery(), 2000u - a.size());
  // The real piece, reported in an odd split: the odd byte waits for its partner.
  dataXmitHook(dataBufInfo, reinterpret_cast<const char*>(o.a1), 7);
  cleanDataBuf();
  EXPECT_EQ(bufFreeQuery(), 2000u - a.size() + 3);
  dataXmitHook(dataBufInfo, reinterpret_cast<const char*>(o.a1) + 7, int(2 * o.w1 - 7));
  cleanDataBuf();
  EXPECT_EQ(bufFreeQuery(), 2000u);
}

TEST_F(DataBufTest, ATruncatedRecordIsNeverHandedOutAgainAndItsTailIsFreed) {
  smallBuffer(4000);
  Words a = rev1Scan(43, 1);  // 100 words
  Words b = rev1Scan(10, 2);
  ASSERT_NE(commit({a, b}), nullptr);
  Out t;
  ASSERT_EQ(xmitTruncatedRec(51, &t.a1, &t.w1, &t.a2, &t.w2), 0);
  EXPECT_EQ(t.words(), rev1ScanTruncated(43, 1, 51));
  EXPECT_EQ(t.w1, 50u);  // odd excess: the record never exceeds the limit
  EXPECT_EQ(recsInBufQuery(), 1u);
  EXPECT_EQ(wordsInBufQuery(), b.size());
  Out o;
  ASSERT_EQ(xmitRecs(1, &o.a1, &o.w1, &o.a2, &o.w2), 0);
  EXPECT_EQ(o.words(), b);
  // Confirming the 50 words sent frees the whole 100-word record, tail included.
  transmit(t.a1, t.w1, t.a2, t.w2);
  cleanDataBuf();
  EXPECT_EQ(bufFreeQuery(), 2000u - b.size());
  transmit(o.a1, o.w1, o.a2, o.w2);
  cleanDataBuf();
  EXPECT_EQ(bufFreeQuery(), 2000u);
  EXPECT_EQ(dataBufInfo->skipPos, nullptr);
}

TEST_F(DataBufTest, TruncationsBeforeTheFirstIsConfirmedAreQueued) {
  smallBuffer(4000);
  std::vector<Words> recs = {rev1Scan(43, 1), rev1Scan(10, 2), rev1Scan(60, 3), rev1Scan(30, 4)};
  ASSERT_NE(commit(recs), nullptr);
  std::vector<Out> reads(4);
  ASSERT_EQ(xmitTruncatedRec(40, &reads[0].a1, &reads[0].w1, &reads[0].a2, &reads[0].w2), 0);
  ASSERT_EQ(xmitRecs(1, &reads[1].a1, &reads[1].w1, &reads[1].a2, &reads[1].w2), 0);
  ASSERT_EQ(xmitTruncatedRec(40, &reads[2].a1, &reads[2].w1, &reads[2].a2, &reads[2].w2), 0);
  ASSERT_EQ(xmitTruncatedRec(40, &reads[3].a1, &reads[3].w1, &reads[3].a2, &reads[3].w2), 0);
  EXPECT_EQ(reads[0].words(), rev1ScanTruncated(43, 1, 40));
  EXPECT_EQ(reads[1].words(), recs[1]);
  EXPECT_EQ(reads[2].words(), rev1ScanTruncated(60, 3, 40));
  EXPECT_EQ(reads[3].words(), rev1ScanTruncated(30, 4, 40));
  EXPECT_FALSE(entryPosted(postedCopy(), -310, "Needed to truncate"));
  uint32_t held = 0;
  for (const Words& r : recs) held += static_cast<uint32_t>(r.size());
  EXPECT_EQ(bufFreeQuery(), 2000u - held);
  // Each confirmation frees its record with the tail behind it, in order.
  for (size_t i = 0; i < 4; ++i) {
    transmit(reads[i].a1, reads[i].w1, reads[i].a2, reads[i].w2);
    cleanDataBuf();
    held -= static_cast<uint32_t>(recs[i].size());
    EXPECT_EQ(bufFreeQuery(), 2000u - held) << i;
  }
  EXPECT_EQ(dataBufInfo->removePos, dataBufInfo->writePos);
}

TEST_F(DataBufTest, PartialReadsContinueTheRecordAndBlocksIgnoreBoundaries) {
  smallBuffer(4000);
  Words a = rev1Scan(20, 1);  // 54 words
  Words b = rev1Scan(3, 2);   // 20
  ASSERT_NE(commit({a, b}), nullptr);
  Out p1, p2, p3;
  ASSERT_EQ(xmitPartialRec(20, &p1.a1, &p1.w1, &p1.a2, &p1.w2), 0);
  EXPECT_EQ(onRecBoundaryQuery(), 0);
  EXPECT_EQ(wordsInFirstRecQuery(), 34u);
  Out refused;
  EXPECT_EQ(xmitRecs(1, &refused.a1, &refused.w1, &refused.a2, &refused.w2), 1);
  EXPECT_EQ(xmitTruncatedRec(10, &refused.a1, &refused.w1, &refused.a2, &refused.w2), 1);
  EXPECT_EQ(reverseRecsSince(nullptr), 1);
  EXPECT_EQ(recsInBufQuery(), 2u);  // the record in progress still counts
  ASSERT_EQ(xmitPartialRec(20, &p2.a1, &p2.w1, &p2.a2, &p2.w2), 0);
  ASSERT_EQ(xmitPartialRec(20, &p3.a1, &p3.w1, &p3.a2, &p3.w2), 0);
  Words got = p1.words();
  for (const Out* o : {&p2, &p3}) {
    Words w = o->words();
    got.insert(got.end(), w.begin(), w.end());
  }
  EXPECT_EQ(got, a);
  EXPECT_EQ(p3.w1, 14u);
  EXPECT_EQ(onRecBoundaryQuery(), 1);
  EXPECT_EQ(recsInBufQuery(), 1u);
  // A record no longer than the limit goes whole.
  Out whole;
  ASSERT_EQ(xmitPartialRec(500, &whole.a1, &whole.w1, &whole.a2, &whole.w2), 0);
  EXPECT_EQ(whole.words(), b);
  EXPECT_EQ(recsInBufQuery(), 0u);
  EXPECT_EQ(onRecBoundaryQuery(), 1);

  // Blocks: 30 words end inside the first record, the next 40 finish it and start the second.
  Words c = rev1Scan(20, 3), d = rev1Scan(10, 4);  // 54, 34
  ASSERT_NE(commit({c, d}), nullptr);
  Out k1, k2, k3;
  ASSERT_EQ(xmitBlock(30, &k1.a1, &k1.w1, &k1.a2, &k1.w2), 0);
  EXPECT_EQ(onRecBoundaryQuery(), 0);
  EXPECT_EQ(recsInBufQuery(), 2u);
  ASSERT_EQ(xmitBlock(40, &k2.a1, &k2.w1, &k2.a2, &k2.w2), 0);
  EXPECT_EQ(recsInBufQuery(), 1u);
  EXPECT_EQ(wordsInFirstRecQuery(), 18u);
  ASSERT_EQ(xmitBlock(18, &k3.a1, &k3.w1, &k3.a2, &k3.w2), 0);
  EXPECT_EQ(recsInBufQuery(), 0u);
  EXPECT_EQ(onRecBoundaryQuery(), 1);
  Words cd = c;
  cd.insert(cd.end(), d.begin(), d.end());
  Words blocks = k1.words();
  for (const Out* o : {&k2, &k3}) {
    Words w = o->words();
    blocks.insert(blocks.end(), w.begin(), w.end());
  }
  EXPECT_EQ(blocks, cd);
}

TEST_F(DataBufTest, ClearingKeepsWordsStillBeingTransmitted) {
  smallBuffer(4000);
  Words a = rev1Scan(100, 1), b = rev1Scan(100, 2);  // 214 each
  ASSERT_NE(commit({a, b}), nullptr);
  Out o;
  ASSERT_EQ(xmitRecs(1, &o.a1, &o.w1, &o.a2, &o.w2), 0);
  hapsTaken();
  EXPECT_EQ(clearDataBuf(), 0);
  EXPECT_TRUE(hapSeen(hapsTaken(), hap_stbClearDataAvailable));
  EXPECT_EQ(recsInBufQuery(), 0u);
  EXPECT_EQ(wordsInBufQuery(), 0u);
  EXPECT_EQ(bufFreeQuery(), 2000u - 214u);
  // New data go behind the words in transmission, which stay as they were handed out.
  Words c = rev1Scan(50, 3);
  uint16_t* at = commit1(c);
  ASSERT_NE(at, nullptr);
  EXPECT_GE(at, o.a1 + o.w1);
  EXPECT_EQ(o.words(), a);
  transmit(o.a1, o.w1, o.a2, o.w2);
  cleanDataBuf();
  EXPECT_EQ(bufFreeQuery(), 2000u - c.size());
  // With nothing in transmission a clear restarts at the ring's start.
  Out oc;
  ASSERT_EQ(xmitRecs(1, &oc.a1, &oc.w1, &oc.a2, &oc.w2), 0);
  EXPECT_EQ(oc.words(), c);
  transmit(oc.a1, oc.w1, oc.a2, oc.w2);
  EXPECT_EQ(clearDataBuf(), 0);
  EXPECT_EQ(dataBufInfo->writePos, dataBufInfo->bufStart);
  EXPECT_EQ(bufFreeQuery(), 2000u);
}

TEST_F(DataBufTest, ClearingAfterAFailedWrapKeepsTheStretchInTransmission) {
  smallBuffer(4000);
  Words a = rev1Scan(893, 1);  // 1800 words, handed out and still being sent
  ASSERT_NE(commit1(a), nullptr);
  Out o;
  ASSERT_EQ(xmitRecs(1, &o.a1, &o.w1, &o.a2, &o.w2), 0);
  // The wrap finds no room at the start: removePos and readPos both lie at bufStart now.
  ASSERT_EQ(balloc(400), nullptr);
  ASSERT_EQ(dataBufInfo->removePos, dataBufInfo->readPos);
  EXPECT_EQ(clearDataBuf(), 0);
  // The response's words stay reserved: nothing may be written over them before they are sent.
  EXPECT_EQ(balloc(400), nullptr);
  EXPECT_EQ(o.words(), a);
  transmit(o.a1, o.w1, o.a2, o.w2);
  EXPECT_EQ(balloc(400), dataBufInfo->bufStart);
  EXPECT_EQ(bufFreeQuery(), 2000u);
}

TEST_F(DataBufTest, WarningLevelDecidesTheOverflowHappening) {
  smallBuffer(4000);
  struct Row {
    double level;
    uint16_t peaks;  // record of 14 + 2 × peaks words committed to an empty buffer
    int16_t hap;     // the happening the commit ends with
  };
  const Row rows[] = {
      {100.0, 992, hap_rnsClearBufferOverflow},  // 1998 of 2000 words used
      {0.0, 0, hap_rnsSetBufferOverflow},        // one record of 14 words
      {90.0, 893, hap_rnsClearBufferOverflow},   // 1800 words: free 200, not under 10 %
      {90.0, 894, hap_rnsSetBufferOverflow},     // 1802 words: free 198 < 200
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.level);
    ASSERT_EQ(clearDataBuf(), 0);
    hapsTaken();
    setBufWarnLevel(row.level);
    EXPECT_EQ(bufWarnLevelQuery(), row.level);
    // An empty buffer is below every level but 0.0, where nothing used is not over it either.
    EXPECT_EQ(hapsTaken(), std::vector<int16_t>{hap_rnsClearBufferOverflow});
    ASSERT_NE(commit1(rev1Scan(row.peaks, 1)), nullptr);
    std::vector<int16_t> h = hapsTaken();
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(h.back(), row.hap);
    EXPECT_TRUE(hapSeen(h, hap_stbSetDataAvailable));
  }
}

TEST_F(DataBufTest, HeldOffDataAvailableIsSignalledOnceOnRelease) {
  smallBuffer(4000);
  HoldoffDAVIndication();
  hapsTaken();
  ASSERT_NE(commit1(rev1Scan(2, 1)), nullptr);
  ASSERT_NE(commit1(rev1Scan(2, 2)), nullptr);
  EXPECT_FALSE(hapSeen(hapsTaken(), hap_stbSetDataAvailable));
  ReleaseDAVIndication();
  EXPECT_EQ(hapsTaken(), std::vector<int16_t>{hap_stbSetDataAvailable});
  ReleaseDAVIndication();
  EXPECT_TRUE(hapsTaken().empty());
  // Nothing committed during a hold-off: nothing signalled at its end.
  HoldoffDAVIndication();
  ReleaseDAVIndication();
  EXPECT_TRUE(hapsTaken().empty());
  // A commit held off and then read out before the release: no data left to announce.
  HoldoffDAVIndication();
  ASSERT_NE(commit1(rev1Scan(2, 3)), nullptr);
  Out o;
  ASSERT_EQ(xmitRecs(3, &o.a1, &o.w1, &o.a2, &o.w2), 0);
  EXPECT_TRUE(hapSeen(hapsTaken(), hap_stbClearDataAvailable));
  ReleaseDAVIndication();
  EXPECT_TRUE(hapsTaken().empty());
}

TEST_F(DataBufTest, ReversalSwapsEqualRecordsAcrossTheWrap) {
  smallBuffer(4000);
  Words filler = rev1Scan(843, 9);  // 1700 words, read and confirmed
  ASSERT_NE(commit1(filler), nullptr);
  Out f;
  ASSERT_EQ(xmitRecs(1, &f.a1, &f.w1, &f.a2, &f.w2), 0);
  transmit(f.a1, f.w1, f.a2, f.w2);
  std::vector<Words> recs;
  for (uint16_t i = 0; i < 5; ++i) recs.push_back(rev1Scan(43, i));  // 100 words each
  uint16_t* second = nullptr;
  for (size_t i = 0; i < recs.size(); ++i) {
    uint16_t* at = commit1(recs[i]);
    ASSERT_NE(at, nullptr);
    if (i == 1) second = at;
  }
  EXPECT_NE(dataBufInfo->wrapEnd, nullptr);
  // Nothing to swap: one record, or none (start at writePos).
  EXPECT_EQ(reverseRecsSince(dataBufInfo->writePos - 100), 0);
  EXPECT_EQ(reverseRecsSince(dataBufInfo->writePos), 0);
  // Not a record start.
  posted().clear();
  EXPECT_EQ(reverseRecsSince(second + 1), -1);
  EXPECT_TRUE(entryPosted(postedCopy(), -310, "not found in data buffer."));
  // From the second record on: 1, 4, 3, 2 after 0.
  EXPECT_EQ(reverseRecsSince(second), 0);
  Out o;
  ASSERT_EQ(xmitRecs(5, &o.a1, &o.w1, &o.a2, &o.w2), 0);
  EXPECT_NE(o.a2, nullptr);
  Words expected;
  for (size_t i : {0, 4, 3, 2, 1}) expected.insert(expected.end(), recs[i].begin(), recs[i].end());
  EXPECT_EQ(o.words(), expected);
  // Unequal lengths are refused untouched.
  Words x = rev1Scan(5, 1), y = rev1Scan(6, 2);
  ASSERT_NE(commit({x, y}), nullptr);
  posted().clear();
  EXPECT_EQ(reverseRecsSince(nullptr), -2);
  EXPECT_TRUE(entryPosted(postedCopy(), -310,
                          "Attempt to shuffle unequal length records (24 vs 26 words)."));
  Out xy;
  ASSERT_EQ(xmitRecs(2, &xy.a1, &xy.w1, &xy.a2, &xy.w2), 0);
  Words xyWords = x;
  xyWords.insert(xyWords.end(), y.begin(), y.end());
  EXPECT_EQ(xy.words(), xyWords);
}

TEST_F(DataBufTest, CopiesFromARecordAcrossTheWrapLeaveTheRingAsItWas) {
  smallBuffer(4000);
  Words filler = rev1Scan(843, 9);  // 1700 words, read and confirmed
  ASSERT_NE(commit1(filler), nullptr);
  Out f;
  ASSERT_EQ(xmitRecs(1, &f.a1, &f.w1, &f.a2, &f.w2), 0);
  transmit(f.a1, f.w1, f.a2, f.w2);
  std::vector<Words> recs;
  std::vector<uint16_t*> at;
  for (uint16_t i = 0; i < 5; ++i) {
    recs.push_back(rev1Scan(static_cast<uint16_t>(40 + i), i));
    at.push_back(commit1(recs.back()));
    ASSERT_NE(at.back(), nullptr);
  }
  ASSERT_NE(dataBufInfo->wrapEnd, nullptr);
  ASSERT_EQ(at[3], dataBufInfo->bufStart) << "the fourth record opens piece 2";
  const std::vector<uint16_t> ring(dataBufInfo->bufStart, dataBufInfo->bufEnd);
  const auto bytesOf = [](const Words& w) {
    const auto* b = reinterpret_cast<const uint8_t*>(w.data());
    return std::vector<uint8_t>(b, b + 2 * w.size());
  };
  struct Row {
    size_t from;      // the record the copy starts at
    uint32_t asked;
    uint32_t copied;  // records 'from' on
  };
  for (const Row& row : {Row{1, 3, 3}, Row{2, 10, 3}, Row{4, 1, 1}, Row{0, 5, 5}}) {
    SCOPED_TRACE(row.from);
    std::vector<std::vector<uint8_t>> out;
    ASSERT_EQ(copyRecsFrom(at[row.from], row.asked, &out), row.copied);
    for (uint32_t i = 0; i < row.copied; ++i) EXPECT_EQ(out[i], bytesOf(recs[row.from + i]));
  }
  std::vector<std::vector<uint8_t>> out;
  EXPECT_EQ(copyRecsFrom(dataBufInfo->writePos, 1, &out), 0u) << "nothing committed there";
  EXPECT_EQ(copyRecsFrom(at[1], 0, &out), 0u);
  EXPECT_EQ(copyRecsFrom(nullptr, 1, &out), 0u);
  EXPECT_EQ(std::vector<uint16_t>(dataBufInfo->bufStart, dataBufInfo->bufEnd), ring);
  EXPECT_EQ(recsInBufQuery(), 5u) << "nothing was handed out";
  // Records handed to the host are gone for a copy; the rest are still there.
  Out two;
  ASSERT_EQ(xmitRecs(2, &two.a1, &two.w1, &two.a2, &two.w2), 0);
  EXPECT_EQ(copyRecsFrom(at[0], 5, &out), 0u);
  EXPECT_EQ(copyRecsFrom(at[1], 5, &out), 0u);
  EXPECT_EQ(copyRecsFrom(at[2], 5, &out), 3u);
}

TEST_F(DataBufTest, AFormatChangeClearsAndRevision2RecordsWalkWithTheirLength) {
  smallBuffer(4000);
  ASSERT_NE(commit1(rev1Scan(10, 1)), nullptr);
  DBNoteNewWordCountFormat(1);  // no change: kept
  EXPECT_EQ(recsInBufQuery(), 1u);
  hapsTaken();
  DBNoteNewWordCountFormat(2);
  EXPECT_EQ(DBWordCountFormat(), 2);
  EXPECT_EQ(recsInBufQuery(), 0u);
  EXPECT_EQ(wordsInBufQuery(), 0u);
  EXPECT_TRUE(hapSeen(hapsTaken(), hap_stbClearDataAvailable));
  // Revision-2 lengths are little-endian 32-bit counts; with format 1 these would read as 0x3C00.
  Words a = rev2Scan(10, 1), b = rev2Scan(3, 2), c = rev2Scan(10, 3);
  ASSERT_NE(commit({a, b, c}), nullptr);
  EXPECT_EQ(wordsInFirstRecQuery(), 60u);
  EXPECT_EQ(recsToFit(100, 3), 2u);
  Out o;
  ASSERT_EQ(xmitRecs(2, &o.a1, &o.w1, &o.a2, &o.w2), 0);
  Words ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  EXPECT_EQ(o.words(), ab);
  // A revision-2 record is handed out whole even when the host asked for less.
  posted().clear();
  Out t;
  ASSERT_EQ(xmitTruncatedRec(30, &t.a1, &t.w1, &t.a2, &t.w2), 0);
  EXPECT_EQ(t.words(), c);
  EXPECT_TRUE(entryPosted(postedCopy(), -310, "Attempt to truncate REV2 data record."));
  EXPECT_EQ(dataBufInfo->skipPos, nullptr);
}

TEST_F(DataBufTest, ARingOfNoBytesIsNotEnoughMemory) {
  DataBufInfo info{};
  EXPECT_EQ(initDataBufInfo(&info, 0), -1);
  EXPECT_TRUE(entryPosted(postedCopy(), -310,
                          "Not enough memory to allocate data buffer of 0 bytes."));
}

TEST_F(DataBufTest, ConfirmingMoreThanWasHandedOutEmptiesTheBuffer) {
  smallBuffer(4000);
  Words a = rev1Scan(10, 1);
  ASSERT_NE(commit1(a), nullptr);
  // Ring bytes reported sent that no read handed out.
  dataXmitHook(dataBufInfo, reinterpret_cast<const char*>(dataBufInfo->bufStart), 20);
  cleanDataBuf();
  EXPECT_TRUE(entryPosted(postedCopy(), -310,
                          "Attempt to remove 10 wds from 0-word data buffer."));
  EXPECT_EQ(recsInBufQuery(), 0u);
  EXPECT_EQ(bufFreeQuery(), 2000u);
}

TEST_F(DataBufTest, AnOperationThatCannotHaveTheLockChangesNothing) {
  smallBuffer(4000);
  Words a = rev1Scan(10, 1);
  ASSERT_NE(commit1(a), nullptr);
  DataBufInfo before = *dataBufInfo;
  helperStep = 0;
  CreateProcess(
      [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
        LockResource(static_cast<OsSemId>(dataBufInfo->resource), 1, 0);
        helperStep = 1;
        while (helperStep != 2) YieldCPU(100000);
        UnlockResource(static_cast<OsSemId>(dataBufInfo->resource));
        TermProcessInfo(0);
      },
      "holder", 0, 200, 0);
  ASSERT_EQ(helperStep, 1);
  posted().clear();
  uint64_t start = osTickGet();
  EXPECT_EQ(balloc(10), nullptr);
  EXPECT_GE(osTickGet() - start, static_cast<uint64_t>(osClkRateGet()));
  Out o;
  EXPECT_EQ(xmitRecs(1, &o.a1, &o.w1, &o.a2, &o.w2), 2);
  EXPECT_TRUE(o.cleared());
  EXPECT_TRUE(entryPosted(postedCopy(), -310, "Error locking data buffer resource."));
  EXPECT_EQ(dataBufInfo->writePos, before.writePos);
  EXPECT_EQ(dataBufInfo->readPos, before.readPos);
  EXPECT_EQ(dataBufInfo->lastBalloc, before.lastBalloc);
  EXPECT_EQ(dataBufInfo->recCount, 1u);
  helperStep = 2;
  ASSERT_TRUE(osWaitAllTasksEnded(600));
  ASSERT_EQ(xmitRecs(1, &o.a1, &o.w1, &o.a2, &o.w2), 0);
  EXPECT_EQ(o.words(), a);
}

}  // namespace
