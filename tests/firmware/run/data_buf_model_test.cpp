// The data buffer against a reference: random sequences of reservations and commits (some
// abandoned, as when a transfer fails), the four reads, the transmitter's confirmations in
// random (also odd) splits and from outside the ring, cleaning, clearing and reversal, run across
// the wrap of a small ring with a seeded generator. After every step what was handed out is
// byte-for-byte the reference records, the counts agree, the free space is the ring less what the
// reference holds (and the words given up at the wrap), and words handed out are still intact
// when the transmitter finally sends them.
#include <gtest/gtest.h>

#include <deque>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "firmware/run/data_buf.h"
#include "tests/firmware/run/buffer_rig.h"

namespace {

constexpr uint32_t RING_BYTES = 3000;  // 1500 words: a handful of records wraps it

struct RefRec {
  Words words;
  uint16_t count;  // peaks (revision 1) or points (revision 2)
  uint16_t tag;
  uint16_t* at;    // where it lies in the ring
};

// A response handed out and not yet fully sent by the transmitter.
struct Flight {
  Words expected;
  uint16_t* a1;
  uint32_t w1;
  uint16_t* a2;
  uint32_t w2;
  uint32_t sentBytes = 0;
};

// Handed-out words the buffer still holds: the words sent, then the tail never sent.
struct Seg {
  uint32_t send;
  uint32_t tail;
  uint32_t confirmed = 0;
};

class DataBufModelTest : public BufferTest,
                         public ::testing::WithParamInterface<std::tuple<uint16_t, uint32_t>> {
 protected:
  void SetUp() override {
    BufferTest::SetUp();
    if (HasFatalFailure()) return;
    format_ = std::get<0>(GetParam());
    rng_.seed(std::get<1>(GetParam()));
    DBNoteNewWordCountFormat(format_);
    smallBuffer(RING_BYTES);
  }

  uint32_t rnd(uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng_);
  }

  RefRec makeRecord() {
    // Equal lengths half of the time, so that reversals have something to do.
    uint16_t count = rnd(0, 1) ? 20 : static_cast<uint16_t>(rnd(0, 150));
    uint16_t tag = ++tag_;
    if (format_ == 2) {
      count /= 2;
      return RefRec{rev2Scan(count, tag), count, tag, nullptr};
    }
    return RefRec{rev1Scan(count, tag), count, tag, nullptr};
  }

  // The reference's part of a buffer call that frees confirmed words first.
  void applyConfirmations() {
    uint32_t words = unappliedBytes_ / 2;
    unappliedBytes_ -= 2 * words;
    while (words > 0) {
      ASSERT_FALSE(segs_.empty()) << "confirmed more than was handed out";
      Seg& s = segs_.front();
      uint32_t take = std::min(words, s.send - s.confirmed);
      s.confirmed += take;
      words -= take;
      if (s.confirmed == s.send) segs_.pop_front();
    }
    while (!segs_.empty() && segs_.front().confirmed == segs_.front().send) segs_.pop_front();
  }

  uint32_t pendingWords() const {
    uint32_t sum = 0;
    for (const RefRec& r : pending_) sum += static_cast<uint32_t>(r.words.size());
    return sum - partialDone_;
  }
  uint32_t heldWords() const {
    uint32_t sum = pendingWords();  // the handed-out part of a record in progress is in segs_
    for (const Seg& s : segs_) sum += s.send - s.confirmed + s.tail;
    return sum;
  }

  void handedOut(uint16_t* a1, uint32_t w1, uint16_t* a2, uint32_t w2, const Words& expected,
                 uint32_t tail) {
    Words got = joined(a1, w1, a2, w2);
    ASSERT_EQ(got, expected);
    if (a2 != nullptr) {
      EXPECT_EQ(a2, dataBufInfo->bufStart);
    }
    if (expected.empty()) return;
    flights_.push_back(Flight{expected, a1, w1, a2, w2});
    segs_.push_back(Seg{static_cast<uint32_t>(expected.size()), tail});
  }

  void stepCommit() {
    size_t n = rnd(1, 3);
    std::vector<RefRec> recs;
    uint32_t total = 0;
    for (size_t i = 0; i < n; ++i) {
      recs.push_back(makeRecord());
      total += static_cast<uint32_t>(recs.back().words.size());
    }
    uint32_t extra = rnd(0, 3) == 0 ? rnd(1, 40) : 0;  // the transfer brought less than armed
    bool abandon = rnd(0, 15) == 0;                     // the transfer failed
    bool emptyBefore = heldWords() == 0 && unappliedBytes_ < 2;
    hapsTaken();
    uint16_t* at = balloc(total + extra);
    applyConfirmations();
    std::vector<int16_t> h = hapsTaken();
    if (at == nullptr) {
      ASSERT_FALSE(h.empty());
      EXPECT_EQ(h.back(), hap_rnsSetBufferOverflow);
      ++refused_;
      EXPECT_FALSE(emptyBefore) << "an empty ring refused " << total + extra << " words";
      return;
    }
    // A reservation ends with the clear, unless it restarted an emptied ring (no happening).
    EXPECT_TRUE(h.empty() || h.back() == hap_rnsClearBufferOverflow);
    if (at < lastAt_) ++wraps_;
    lastAt_ = at;
    ASSERT_GE(at, dataBufInfo->bufStart);
    ASSERT_LE(at + total + extra, dataBufInfo->bufEnd);
    if (abandon) {
      std::fill(at, at + total + extra, 0xDEAD);  // what a failed transfer leaves
      return;
    }
    uint16_t* p = at;
    for (RefRec& r : recs) {
      r.at = p;
      p = std::copy(r.words.begin(), r.words.end(), p);
    }
    std::fill(p, p + extra, 0xBEEF);
    addRecs(static_cast<uint16_t>(n), total);
    EXPECT_TRUE(hapSeen(hapsTaken(), hap_stbSetDataAvailable));
    for (RefRec& r : recs) pending_.push_back(std::move(r));
  }

  void afterHandOut(size_t pendingBefore) {
    if (pendingBefore > 0 && pending_.empty()) {
      EXPECT_TRUE(hapSeen(hapsTaken(), hap_stbClearDataAvailable));
    }
    hapsTaken();
  }

  void stepXmitRecs() {
    uint16_t n = static_cast<uint16_t>(rnd(0, 3));
    uint16_t *a1, *a2;
    uint32_t w1, w2;
    int expected = n == 0 ? 0 : partialDone_ != 0 ? 1 : pending_.size() < n ? 2 : 0;
    size_t before = pending_.size();
    hapsTaken();
    ASSERT_EQ(xmitRecs(n, &a1, &w1, &a2, &w2), expected) << n;
    if (expected != 0 || n == 0) {
      EXPECT_EQ(w1 + w2, 0u);
      return;
    }
    Words all;
    for (uint16_t i = 0; i < n; ++i) {
      all.insert(all.end(), pending_.front().words.begin(), pending_.front().words.end());
      pending_.pop_front();
    }
    handedOut(a1, w1, a2, w2, all, 0);
    afterHandOut(before);
  }

  void stepTruncated() {
    uint32_t max = rnd(0, 5) == 0 ? 0 : rnd(1, 150);
    uint16_t *a1, *a2;
    uint32_t w1, w2;
    int expected = max == 0 ? 0 : partialDone_ != 0 ? 1 : pending_.empty() ? 2 : 0;
    size_t before = pending_.size();
    hapsTaken();
    ASSERT_EQ(xmitTruncatedRec(max, &a1, &w1, &a2, &w2), expected);
    if (expected != 0 || max == 0) return;
    applyConfirmations();
    RefRec r = pending_.front();
    pending_.pop_front();
    Words sent = format_ == 1 ? rev1ScanTruncated(r.count, r.tag, max) : r.words;
    const uint32_t tail = static_cast<uint32_t>(r.words.size() - sent.size());
    if (tail > 0 && std::any_of(segs_.begin(), segs_.end(), [](const Seg& s) { return s.tail; })) {
      ++queuedTails_;
    }
    handedOut(a1, w1, a2, w2, sent, tail);
    afterHandOut(before);
  }

  void stepPartial() {
    uint32_t max = rnd(0, 5) == 0 ? 0 : rnd(1, 200);
    uint16_t *a1, *a2;
    uint32_t w1, w2;
    int expected = max == 0 ? 0 : pending_.empty() ? 2 : 0;
    size_t before = pending_.size();
    hapsTaken();
    ASSERT_EQ(xmitPartialRec(max, &a1, &w1, &a2, &w2), expected);
    if (expected != 0 || max == 0) return;
    applyConfirmations();
    const Words& rec = pending_.front().words;
    uint32_t take = std::min<uint32_t>(static_cast<uint32_t>(rec.size()) - partialDone_, max);
    Words part(rec.begin() + partialDone_, rec.begin() + partialDone_ + take);
    partialDone_ += take;
    if (partialDone_ == rec.size()) {
      pending_.pop_front();
      partialDone_ = 0;
    }
    handedOut(a1, w1, a2, w2, part, 0);
    afterHandOut(before);
  }

  void stepBlock() {
    uint32_t avail = pendingWords();
    uint32_t n = rnd(0, avail + 10);
    uint16_t *a1, *a2;
    uint32_t w1, w2;
    int expected = n > avail ? 3 : 0;
    size_t before = pending_.size();
    hapsTaken();
    ASSERT_EQ(xmitBlock(n, &a1, &w1, &a2, &w2), expected) << n << " of " << avail;
    if (expected != 0 || n == 0) return;
    Words block;
    uint32_t left = n;
    while (left > 0) {
      const Words& rec = pending_.front().words;
      uint32_t take = std::min<uint32_t>(static_cast<uint32_t>(rec.size()) - partialDone_, left);
      block.insert(block.end(), rec.begin() + partialDone_, rec.begin() + partialDone_ + take);
      partialDone_ += take;
      left -= take;
      if (partialDone_ == rec.size()) {
        pending_.pop_front();
        partialDone_ = 0;
      }
    }
    handedOut(a1, w1, a2, w2, block, 0);
    afterHandOut(before);
  }

  // The transmitter sends some bytes of the oldest response, in pieces of any size; the words
  // must still be what was handed out.
  void stepTransmit() {
    if (flights_.empty()) return;
    Flight& f = flights_.front();
    const uint32_t total = 2 * (f.w1 + f.w2);
    // Mostly the rest of the response at once; sometimes only a part of it.
    uint32_t send = rnd(0, 3) != 0 ? total - f.sentBytes : rnd(1, total - f.sentBytes);
    // The words confirmed so far may hold new data already; the rest must be as handed out.
    Words now = joined(f.a1, f.w1, f.a2, f.w2);
    const size_t kept = f.sentBytes / 2;
    ASSERT_TRUE(std::equal(now.begin() + kept, now.end(), f.expected.begin() + kept))
        << "handed-out words were overwritten before they were sent";
    while (send > 0) {
      bool inFirst = f.sentBytes < 2 * f.w1;
      const char* base = inFirst ? reinterpret_cast<const char*>(f.a1)
                                 : reinterpret_cast<const char*>(f.a2);
      uint32_t offset = inFirst ? f.sentBytes : f.sentBytes - 2 * f.w1;
      uint32_t pieceLeft = (inFirst ? 2 * f.w1 : 2 * f.w2) - offset;
      uint32_t chunk = std::min(send, rnd(1, pieceLeft));
      dataXmitHook(dataBufInfo, base + offset, static_cast<int>(chunk));
      if (rnd(0, 7) == 0) {  // another response of the same task, sent from elsewhere
        std::vector<char> copy(64, 'x');
        dataXmitHook(dataBufInfo, copy.data(), static_cast<int>(copy.size()));
      }
      f.sentBytes += chunk;
      unappliedBytes_ += chunk;
      send -= chunk;
    }
    if (f.sentBytes == total) flights_.pop_front();
  }

  void stepClean() {
    cleanDataBuf();
    applyConfirmations();
  }

  void stepClear() {
    hapsTaken();
    ASSERT_EQ(clearDataBuf(), 0);
    applyConfirmations();
    pending_.clear();
    partialDone_ = 0;
    EXPECT_TRUE(hapSeen(hapsTaken(), hap_stbClearDataAvailable));
  }

  void stepReverse() {
    size_t from = rnd(0, static_cast<uint32_t>(pending_.size()));
    const uint16_t* start =
        from == pending_.size() ? dataBufInfo->writePos : (from == 0 ? nullptr : pending_[from].at);
    if (partialDone_ != 0) {
      EXPECT_EQ(reverseRecsSince(start), 1);
      return;
    }
    bool equal = true;
    for (size_t i = from; i < pending_.size(); ++i) {
      equal = equal && pending_[i].words.size() == pending_[from].words.size();
    }
    posted().clear();
    int result = reverseRecsSince(start);
    if (!equal) {
      EXPECT_EQ(result, -2);
      EXPECT_TRUE(entryPosted(postedCopy(), -310, "Attempt to shuffle unequal length records"));
      return;
    }
    EXPECT_EQ(result, 0);
    // The contents move; each position keeps its address.
    for (size_t i = from, j = pending_.size() - 1; i < j && j != SIZE_MAX; ++i, --j) {
      std::swap(pending_[i].words, pending_[j].words);
      std::swap(pending_[i].count, pending_[j].count);
      std::swap(pending_[i].tag, pending_[j].tag);
    }
  }

  void check(int step) {
    SCOPED_TRACE("after step " + std::to_string(step));
    ASSERT_EQ(recsInBufQuery(), pending_.size());
    ASSERT_EQ(wordsInBufQuery(), pendingWords());
    ASSERT_EQ(onRecBoundaryQuery(), partialDone_ == 0 ? 1 : 0);
    if (!pending_.empty()) {
      ASSERT_EQ(wordsInFirstRecQuery(), pending_.front().words.size() - partialDone_);
    }
    const DataBufInfo* b = dataBufInfo;
    uint32_t gap = b->wrapEnd != nullptr ? static_cast<uint32_t>(b->bufEnd - b->wrapEnd) : 0;
    ASSERT_EQ(bufFreeQuery() + gap + heldWords(), b->sizeWords);
    // Every word not yet handed out still lies where it was committed (the handed-out start of a
    // record in progress may be confirmed and reused already).
    for (size_t i = 0; i < pending_.size(); ++i) {
      const RefRec& r = pending_[i];
      const size_t done = i == 0 ? partialDone_ : 0;
      ASSERT_TRUE(std::equal(r.words.begin() + done, r.words.end(), r.at + done))
          << "record " << r.tag << " at " << (r.at - b->bufStart) << " of " << r.words.size()
          << " words";
    }
  }

  uint16_t format_ = 1;
  std::mt19937 rng_;
  uint16_t tag_ = 0;
  std::deque<RefRec> pending_;
  uint32_t partialDone_ = 0;
  std::deque<Flight> flights_;
  std::deque<Seg> segs_;
  uint32_t unappliedBytes_ = 0;
  uint16_t* lastAt_ = nullptr;
  uint32_t wraps_ = 0;    // reservations that started over at a lower address
  uint32_t refused_ = 0;  // reservations refused
  uint32_t queuedTails_ = 0;  // truncations while an earlier tail was still held
};

TEST_P(DataBufModelTest, RandomSequencesAgreeWithTheReference) {
  for (int step = 0; step < 4000; ++step) {
    uint32_t op = rnd(0, 99);
    if (op < 18) {
      stepCommit();
    } else if (op < 38) {
      stepXmitRecs();
    } else if (op < 48) {
      stepTruncated();
    } else if (op < 56) {
      stepPartial();
    } else if (op < 67) {
      stepBlock();
    } else if (op < 90) {
      stepTransmit();
    } else if (op < 94) {
      stepClean();
    } else if (op < 96) {
      stepClear();
    } else {
      stepReverse();
    }
    if (HasFatalFailure()) {
      ADD_FAILURE() << "step " << step << " operation " << op;
      return;
    }
    check(step);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(wraps_, 50u) << "the sequence hardly ever wrapped the ring";
  EXPECT_GT(refused_, 5u) << "the ring never filled";
  if (format_ == 1) {
    EXPECT_GT(queuedTails_, 5u) << "no truncation came while another tail was pending";
  }
  // Sending everything still out empties the ring.
  while (!flights_.empty()) stepTransmit();
  stepClear();
  check(-1);
  EXPECT_EQ(bufFreeQuery(), dataBufInfo->sizeWords);
}

INSTANTIATE_TEST_SUITE_P(Seeds, DataBufModelTest,
                         ::testing::Combine(::testing::Values<uint16_t>(1, 2),
                                            ::testing::Values<uint32_t>(1, 7, 42, 1234, 99991)));

}  // namespace
