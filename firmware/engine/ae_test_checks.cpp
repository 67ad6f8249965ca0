// The self-test's record checkers: walkers over received and target record sequences, one checker
// per record kind and revision, the abundance comparison and the buffer dump.
#include "firmware/engine/ae_test_checks.h"

#include <algorithm>
#include <cstdlib>

#include "firmware/engine/ae_dma.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"
#include "firmware/services/trace.h"

namespace {
// One record as it lies in memory, read no further than its end.
struct View {
  // Start of the record. Callers form offsets freely and leave the limit to byte(), so a View must
  // be built with the true number of readable bytes.
  const uint8_t* p;
  uint64_t bytes;
  // Every accessor below goes through this bound, so a field that straddles the end keeps the
  // bytes it has and takes 0 for the rest. A checker can therefore read fixed offsets in a short
  // record without testing each one.
  uint32_t byte(uint64_t at) const { return at < bytes ? p[at] : 0; }
  // The big-endian readers take an index in 16-bit words, while the little-endian ones below take
  // a byte offset. The same number thus means different places: be16(4) reads bytes 8 and 9,
  // le16(4) reads bytes 4 and 5.
  uint32_t be16(uint32_t word) const { return (byte(2 * word) << 8) | byte(2 * word + 1); }
  uint32_t be32(uint32_t word) const { return (be16(word) << 16) | be16(word + 1); }
  uint32_t le16(uint32_t at) const { return byte(at) | (byte(at + 1) << 8); }
  uint32_t le32(uint32_t at) const { return le16(at) | (le16(at + 2) << 16); }
  // Bytes 0 to 3 give the low 32 bits and bytes 4 and 5 the top 16. The widening before the shift
  // is needed, because a 32-bit value cannot be shifted by 32.
  uint64_t le48(uint32_t at) const { return le32(at) | (uint64_t{le16(at + 4)} << 32); }
};

const uint8_t* bytesOf(const uint16_t* words) { return reinterpret_cast<const uint8_t*>(words); }

// Cuts the view to one record: the length word counts 16-bit words, itself included, and is
// limited to what is left in the buffer. With 20 words left, a length of 12 gives 24 bytes and a
// length of 50 gives 40.
View recordR1(const uint16_t* words, uint32_t left) {
  const View all{bytesOf(words), uint64_t{2} * left};
  return View{all.p, uint64_t{2} * std::min(all.be16(0), left)};
}
// Same limit as recordR1, but the length is a 32-bit little-endian field and still counts 16-bit
// words.
View recordR2(const uint16_t* words, uint32_t left) {
  const View all{bytesOf(words), uint64_t{2} * left};
  return View{all.p, uint64_t{2} * std::min(all.le32(0), left)};
}

// The absolute allowance of 2 decides for small targets, where 0.005 of the target is less than 2;
// the two rules meet at 400. For a target of 1000, a difference of 5 passes and 6 fails. The test
// for 0 must come before the division.
bool withinAbundance(uint64_t received, uint64_t target) {
  const uint64_t diff = received > target ? received - target : target - received;
  if (diff <= 2) return true;
  if (target == 0) return false;
  return static_cast<double>(diff) / static_cast<double>(target) <= 0.005;
}
// The larger value is subtracted from, since an unsigned difference would wrap otherwise. A
// negative tolerance rejects even equal masses, and the sign test has to come first because the
// cast would turn it into a huge limit.
bool withinMass(uint64_t received, uint64_t target, int64_t tolerance) {
  const uint64_t diff = received > target ? received - target : target - received;
  return tolerance >= 0 && diff <= static_cast<uint64_t>(tolerance);
}

// The comparisons of one record pair; each posts its failure and answers false.
struct Check {
  // Test name put in front of each posted message.
  const char* name;
  // Received record; status() looks at this side only, and the point loops take their end from it.
  View r;
  View t;
  // Allowed mass difference in the units of the record's revision, so it must come from the
  // matching aeMassTolerance function.
  int64_t massTol;

  // Compares the length fields as they were sent, not the limited sizes of the views. Checkers
  // call it first, so inside a walk the later comparisons work on two records of equal size.
  bool words(uint32_t received, uint32_t target) const {
    if (received == target) return true;
    postError(ERR_SYSTEM, "%s: Error verifying. Got %d instead of %d words.", name,
              static_cast<int>(received), static_cast<int>(target));
    return false;
  }
  // Tests the received status alone, without a target to compare with. Each of the three bits
  // posts its own message before the answer is given, so 0x14 posts two; other bits are ignored.
  // The mask 0x34 is 0x04, 0x10 and 0x20 together.
  bool status(uint32_t s) const {
    if ((s & 0x04) != 0)
      postError(ERR_SYSTEM, "%s: Instrument controller indicated party fault.", name);
    if ((s & 0x10) != 0)
      postError(ERR_SYSTEM, "%s: Instrument controller indicated MSIO (or ESIO) error.", name);
    if ((s & 0x20) != 0)
      postError(ERR_SYSTEM, "%s: Data processor CPU hardware (RAM parity) error occured.", name);
    return (s & 0x34) == 0;
  }
  bool eq16(const char* field, uint32_t received, uint32_t target) const {
    if (received == target) return true;
    postError(ERR_SYSTEM, "%s: Error verifying %s. Got %d instead of %d.", name, field,
              static_cast<int>(received), static_cast<int>(target));
    return false;
  }
  bool eq32(const char* field, uint32_t received, uint32_t target) const {
    if (received == target) return true;
    postError(ERR_SYSTEM, "%s: Error verifying %s. Got %lu instead of %lu.", name, field,
              static_cast<unsigned long>(received), static_cast<unsigned long>(target));
    return false;
  }
  // Differs from mass32 only in the format of its message; both apply massTol as an inclusive
  // limit.
  bool mass16(const char* field, uint32_t received, uint32_t target) const {
    if (withinMass(received, target, massTol)) return true;
    postError(ERR_SYSTEM, "%s: Error verifying %s. Got %d instead of %d.", name, field,
              static_cast<int>(received), static_cast<int>(target));
    return false;
  }
  bool mass32(const char* field, uint32_t received, uint32_t target) const {
    if (withinMass(received, target, massTol)) return true;
    postError(ERR_SYSTEM, "%s: Error verifying %s. Got %lu instead of %lu.", name, field,
              static_cast<unsigned long>(received), static_cast<unsigned long>(target));
    return false;
  }
  // chkLAI posts its own message, so nothing is posted here.
  bool abund(const char* field, uint32_t received, uint32_t target) const {
    return chkLAI(received, target, name, field) == 0;
  }
  // A 48-bit total does not fit the 32-bit formats used elsewhere, but a double holds it exactly,
  // so the message shows the full number.
  bool total48(const char* field, uint64_t received, uint64_t target) const {
    if (withinAbundance(received, target)) return true;
    postError(ERR_SYSTEM, "%s: Error verifying %s. Got %.0lf instead of %.0lf.", name, field,
              static_cast<double>(received), static_cast<double>(target));
    return false;
  }
  // The casts to unsigned keep the values intact because masses are decoded without a sign. The
  // word is only for the message.
  bool pointMass(int64_t received, int64_t target, uint32_t word) const {
    if (withinMass(static_cast<uint64_t>(received), static_cast<uint64_t>(target), massTol))
      return true;
    postError(ERR_SYSTEM, "%s: Error verifying masses. Got %d instead of %d at word %d.", name,
              static_cast<int>(received), static_cast<int>(target), static_cast<int>(word));
    return false;
  }
  bool pointAbund(int64_t received, int64_t target, uint32_t word) const {
    // difference-coded items may be negative: the rule applies to their magnitudes
    const uint64_t diff = static_cast<uint64_t>(std::llabs(received - target));
    // The magnitude of the target is the base, so the ratio stays positive for negative items:
    // -995 against -1000 differs by 5, which is 0.005 and passes. A target of 0 leaves only the
    // allowance of 2.
    const uint64_t base = static_cast<uint64_t>(std::llabs(target));
    bool ok = diff <= 2 || (base != 0 && static_cast<double>(diff) / base <= 0.005);
    if (ok) return true;
    postError(ERR_SYSTEM, "%s: Error verifying abundances. Got %d instead of %d at word %d.", name,
              static_cast<int>(received), static_cast<int>(target), static_cast<int>(word));
    return false;
  }
  // n u32 abundances from a 16-bit word of a revision-1 record (big-endian), or from a byte of a
  // revision-2 record (little-endian, not past its end); the first that differs is posted.
  bool pointAbundsR1(uint32_t firstWord, uint32_t n) const {
    // The count alone ends this loop. Items beyond a record's end read as 0, so with records of
    // equal length they compare equal and a count that is too large does no harm to memory.
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t w = firstWord + 2 * i;
      if (!pointAbund(r.be32(w), t.be32(w), w)) return false;
    }
    return true;
  }
  bool pointAbundsR2(uint32_t firstByte, uint32_t n) const {
    // Here the count is a 32-bit field, so the end of the received record also stops the loop. An
    // item that begins before the end but is cut off by it is still compared, with 0 for its
    // missing bytes.
    for (uint32_t i = 0; i < n && firstByte + 4 * i < r.bytes; ++i) {
      const uint32_t b = firstByte + 4 * i;
      // Offsets are in bytes, so half of one is the 16-bit word counted from the start of the
      // record.
      if (!pointAbund(r.le32(b), t.le32(b), b / 2)) return false;
    }
    return true;
  }
};

// A revision-2 point stream: items decoded from a start byte to the record's end (one byte
// earlier when the record's last byte is the 0 pad). An item never reads past the end.
struct Stream {
  // Held by reference: the View, here a member of a Check, must outlive the Stream.
  const View& v;
  uint32_t pos;
  uint32_t end;
  // The start is taken as given. If it lies at or past the end, more() is false at once and the
  // items decode as 0.
  Stream(const View& view, uint32_t start)
      : v(view),
        pos(start),
        end(static_cast<uint32_t>(std::min<uint64_t>(view.bytes, 0xFFFFFFFFu))) {
    if (end > 0 && v.byte(end - 1) == 0) --end;
  }
  bool more() const { return pos < end; }
  // Masses are written without a sign (15 bits, or 22 with a third byte), so none is read.
  int64_t mass() {
    if (pos >= end) return 0;
    int64_t value = v.byte(pos++);
    if (pos >= end) return value;
    uint32_t last = v.byte(pos++);
    value += int64_t{last & 0x7F} << 8;
    int shift = 15;
    while ((last & 0x80) != 0 && pos < end) {
      last = v.byte(pos++);
      // Seven bits shifted by at most 56 stay below the sign bit of the result. Later bytes are
      // consumed without being added, so the stream still moves to the next item.
      if (shift <= 56) value += int64_t{last & 0x7F} << shift;
      shift += 7;
    }
    return value;
  }
  // Low bits come first, 7 to a byte, and the top bit of a byte announces another. Bit 0x40 of the
  // last byte is a sign and not part of the value: 0x45 is 69 with bit 6 cleared, that is 5, and
  // so decodes as -5.
  int64_t abundance() {
    if (pos >= end) return 0;
    uint32_t last = v.byte(pos++);
    int64_t value = last & 0x7F;
    int shift = 7;
    while ((last & 0x80) != 0 && pos < end) {
      last = v.byte(pos++);
      if (shift <= 56) value += int64_t{last & 0x7F} << shift;
      shift += 7;
    }
    if ((last & 0x40) != 0) {
      // After the loop, shift is 7 for each byte read, so the sign flag sits at bit shift - 1.
      // Bytes 0x85, 0x41 collect to 8325 with shift 14; clearing bit 13 (8192) leaves 133, and the
      // result is -133. The number is a magnitude with a sign, not two's complement.
      if (shift <= 57) value &= ~(int64_t{1} << (shift - 1));
      value = -value;
    }
    return value;
  }
};

// Decodes both records in step, a mass and then an abundance for each point. The received stream
// drives the loop; a target stream that runs out supplies zeros. Each pass consumes at least one
// received byte, so the loop ends. The caller must have compared the lengths first.
bool massAbundanceStream(const Check& c, uint32_t start) {
  Stream r(c.r, start), t(c.t, start);
  while (r.more()) {
    const int64_t rm = r.mass(), tm = t.mass();
    // Taken after the mass was decoded and counted from the start of the stream, not of the
    // record: a first mass of two bytes is reported as word 1.
    const uint32_t massWord = (r.pos - start) / 2;
    if (!withinMass(static_cast<uint64_t>(rm), static_cast<uint64_t>(tm), c.massTol)) {
      traceMsg("cCSRAT: MASSERR: Got %d instead of %d at word %d.", static_cast<int>(rm),
               static_cast<int>(tm), static_cast<int>(massWord));
      // Repeats the comparison that just failed, so it posts the error and answers false.
      return c.pointMass(rm, tm, massWord);
    }
    const int64_t ra = r.abundance(), ta = t.abundance();
    if (!c.pointAbund(ra, ta, (r.pos - start) / 2)) return false;
  }
  return true;
}

using CheckerFn = int32_t (*)(const uint16_t*, uint32_t, const uint16_t*, uint32_t, float,
                              const char*);

// Fits the revision-1 capture checker, which takes no mass tolerance, to the common CheckerFn
// signature by dropping that argument.
int32_t checkCaptureR1Adapter(const uint16_t* received, uint32_t receivedWords,
                              const uint16_t* target, uint32_t targetWords, float,
                              const char* name) {
  return checkCaptureRecAgainstTgtR1(received, receivedWords, target, targetWords, name);
}

// Types 1 and 3 share a layout and so a checker. The null answer for other types must be tested by
// the caller before the call; type 7 has a checker in revision 2 only.
CheckerFn checkerR1(uint32_t type) {
  switch (type) {
    case 0: return checkNoHeaderRecAgainstTgtR1;
    case 1: case 3: return checkScanRecAgainstTgtR1;
    case 2: return checkProfileRecAgainstTgtR1;
    case 5: return checkCaptureR1Adapter;
    default: return nullptr;
  }
}
CheckerFn checkerR2(uint32_t type) {
  switch (type) {
    case 0: return checkNoHeaderRecAgainstTgtR2;
    case 1: case 3: return checkScanRecAgainstTgtR2;
    case 2: return checkProfileRecAgainstTgtR2;
    case 5: return checkCaptureRecAgainstTgtR2;
    case 7: return checkRawScanRecAgainstTgtR2;
    default: return nullptr;
  }
}

// Steps through both buffers a record at a time: it checks the lengths, signal and type, picks the
// checker by type and moves on only after a match. Failures found here are raised, and a checker's
// status is thrown with LongJump; both land in the CatchLongJump frame, whose value is returned.
// Two empty sequences match and give 0.
int32_t walk(bool rev1, const uint16_t* received, uint32_t receivedWords, const uint16_t* target,
             uint32_t targetWords, float massTolerance, const char* name) {
  // Counts the records that matched. It lives outside the lambda so that the message after the
  // catch can still read it.
  int32_t record = 0;
  const int32_t caught = CatchLongJump([&] {
    const uint8_t* r = bytesOf(received);
    const uint8_t* t = bytesOf(target);
    uint32_t rLeft = receivedWords, tLeft = targetWords;
    // A revision-2 record without header is its 4-word head and its point stream: one or two
    // points make a record shorter than the 10 words a headered record needs at least.
    auto minimum = [rev1](const View& all) -> uint32_t {
      // Five words reach just past the type at word 4, which is read below. A minimum above 0 also
      // guarantees that each step moves forward.
      if (rev1) return 5;
      // The type at byte 6 tells whether the record has a header. It reads as 0 when fewer than 4
      // words are left, and the length tests then reject the record.
      return all.le16(6) == 0 ? 4 : 10;
    };
    while (rLeft > 0 && tLeft > 0) {
      const View rAll{r, uint64_t{2} * rLeft}, tAll{t, uint64_t{2} * tLeft};
      const uint32_t rLen = rev1 ? rAll.be16(0) : rAll.le32(0);
      const uint32_t tLen = rev1 ? tAll.be16(0) : tAll.le32(0);
      // Both limits must hold before the length is used: the upper one keeps the pointer inside
      // the buffer and the subtraction from rLeft from wrapping. The code after each errorRaise
      // counts on it not returning.
      if (rLen < minimum(rAll) || rLen > rLeft) {
        errorRaise(ERR_SYSTEM,
                   rev1 ? "%s: Error verifying. Received reclen (%d) < 5 or > buflen (%d)."
                        : "%s: Error verifying. Received reclen (%d) < 10 or > buflen (%d).",
                   name, static_cast<int>(rLen), static_cast<int>(rLeft));
      }
      if (tLen < minimum(tAll) || tLen > tLeft) {
        errorRaise(ERR_SYSTEM,
                   rev1 ? "%s: Error verifying. Target reclen (%d) < 5 or > tgtlen (%d)."
                        : "%s: Error verifying. Target reclen (%d) < 10 or > tgtlen (%d).",
                   name, static_cast<int>(tLen), static_cast<int>(tLeft));
      }
      if (rLen != tLen) {
        errorRaise(ERR_SYSTEM, "%s: Error verifying. Got %d instead of %d words.", name,
                   static_cast<int>(rLen), static_cast<int>(tLen));
      }
      // The signal is compared in revision 2 only.
      if (!rev1 && rAll.le16(4) != tAll.le16(4)) {
        errorRaise(ERR_SYSTEM,
                   "%s: Error verifying. Received signalID (%d) != target signalID (%d).", name,
                   static_cast<int>(rAll.le16(4)), static_cast<int>(tAll.le16(4)));
      }
      const uint32_t rType = rev1 ? rAll.be16(4) : rAll.le16(6);
      const uint32_t tType = rev1 ? tAll.be16(4) : tAll.le16(6);
      if (rType != tType) {
        errorRaise(ERR_SYSTEM,
                   "%s: Error verifying. Received dataType (%d) != target dataType (%d).", name,
                   static_cast<int>(rType), static_cast<int>(tType));
      }
      // The full 16-bit types were compared above, but in revision 1 only the low byte selects the
      // checker: 0x0101 selects the scan checker.
      const uint32_t type = rev1 ? (rType & 0xFF) : rType;
      const CheckerFn checker = rev1 ? checkerR1(type) : checkerR2(type);
      if (checker == nullptr) {
        // Gives the raw type its own message; the general one below is reached only for other
        // types.
        if (rev1 && type == 7)
          errorRaise(ERR_SYSTEM, "checkDataRecsAgainstTgt called for REV1 raw record type.");
        errorRaise(ERR_SYSTEM, "checkDataRecsAgainstTgt called for unknown record type = %d",
                   static_cast<int>(type));
      }
      // The words left are passed, not the record length, because each checker limits its view by
      // the record's own length field.
      const int32_t status = checker(reinterpret_cast<const uint16_t*>(r), rLeft,
                                     reinterpret_cast<const uint16_t*>(t), tLeft, massTolerance,
                                     name);
      // The checker has already posted the difference. Jumping sends its status through the same
      // exit as the raised errors, so the record number is posted in one place.
      if (status != 0) LongJump(status);
      // Pointers advance in bytes and the counters in 16-bit words, hence the factor 2.
      r += 2 * rLen;
      t += 2 * tLen;
      rLeft -= rLen;
      tLeft -= tLen;
      ++record;
    }
    // The loop ends as soon as one side is used up, so at most one of these two tests can apply.
    // Three matching records against a target of two end here.
    if (rLeft > 0) {
      errorRaise(ERR_SYSTEM, "%s: Error verifying. Extra data received (%d words).", name,
                 static_cast<int>(rLeft));
    }
    if (tLeft > 0) {
      errorRaise(ERR_SYSTEM, "%s: Error verifying. Insufficient data received (%d words).", name,
                 static_cast<int>(tLeft));
    }
  });
  if (caught != 0) {
    // The failing record was not counted, so 1 is added; records are numbered from 1. For leftover
    // data the number is that of the first unmatched record.
    postError(ERR_SYSTEM, "%s: Error verifying record #%d = %d.", name,
              static_cast<int>(record + 1), static_cast<int>(caught));
  }
  return caught;
}

// Builds both views with the same limits and converts the tolerance to revision-1 units; checkR2
// does the same with revision-2 units. Mixing the two would misread the length and scale the
// tolerance by the wrong factor.
Check checkR1(const uint16_t* received, uint32_t receivedWords, const uint16_t* target,
              uint32_t targetWords, float massTolerance, const char* name) {
  return Check{name, recordR1(received, receivedWords), recordR1(target, targetWords),
               aeMassToleranceR1(massTolerance)};
}
Check checkR2(const uint16_t* received, uint32_t receivedWords, const uint16_t* target,
              uint32_t targetWords, float massTolerance, const char* name) {
  return Check{name, recordR2(received, receivedWords), recordR2(target, targetWords),
               aeMassToleranceR2(massTolerance)};
}

// The head every revision-2 record with a header shares: status, signal, type, total ion.
bool headR2(const Check& c) {
  const View& r = c.r;
  const View& t = c.t;
  return c.words(r.le32(0), t.le32(0)) && c.status(r.le16(16)) &&
         c.eq16("signalID", r.le16(4), t.le16(4)) && c.eq16("dataType", r.le16(6), t.le16(6)) &&
         c.total48("totalIon", r.le48(22), t.le48(22)) &&
         c.eq32("noPoints", r.le32(28), t.le32(28));
}

int32_t result(bool ok) { return ok ? 0 : -1; }
}  // namespace

int32_t aeMassToleranceR1(float massTolerance) {
  return static_cast<int32_t>(static_cast<double>(massTolerance * 20.0f) + 0.5);
}
// The finer revision-2 unit turns the same 0.1 into 10.
int32_t aeMassToleranceR2(float massTolerance) {
  return static_cast<int32_t>(static_cast<double>(massTolerance * 100.0f) + 0.5);
}

int32_t checkDataRecsAgainstTgtR1(const uint16_t* received, uint32_t receivedWords,
                                  const uint16_t* target, uint32_t targetWords,
                                  float massTolerance, const char* name) {
  return walk(true, received, receivedWords, target, targetWords, massTolerance, name);
}

int32_t checkDataRecsAgainstTgtR2(const uint16_t* received, uint32_t receivedWords,
                                  const uint16_t* target, uint32_t targetWords,
                                  float massTolerance, const char* name) {
  return walk(false, received, receivedWords, target, targetWords, massTolerance, name);
}

// No status is tested, since the points start at word 5, right after the type.
int32_t checkNoHeaderRecAgainstTgtR1(const uint16_t* received, uint32_t receivedWords,
                                     const uint16_t* target, uint32_t targetWords,
                                     float massTolerance, const char* name) {
  const Check c = checkR1(received, receivedWords, target, targetWords, massTolerance, name);
  const uint32_t noWords = c.r.be16(0);
  if (!c.words(noWords, c.t.be16(0)) || !c.eq16("dataType", c.r.be16(4), c.t.be16(4))) return -1;
  for (uint32_t w = 5; w < noWords; ++w) {
    // Points are pairs from word 5 on, so odd words are masses and even words abundances: a record
    // of 9 words has masses at 5 and 7 and abundances at 6 and 8.
    const bool ok = (w & 1) != 0 ? c.pointMass(c.r.be16(w), c.t.be16(w), w)
                                 : c.pointAbund(c.r.be16(w), c.t.be16(w), w);
    if (!ok) return -1;
  }
  return 0;
}

// Compares the fixed head, then the peaks, then a trailer whose place depends on the number of
// peaks. That number must be proven equal before either record is read beyond the head.
int32_t checkScanRecAgainstTgtR1(const uint16_t* received, uint32_t receivedWords,
                                 const uint16_t* target, uint32_t targetWords,
                                 float massTolerance, const char* name) {
  const Check c = checkR1(received, receivedWords, target, targetWords, massTolerance, name);
  const View& r = c.r;
  const View& t = c.t;
  if (!c.words(r.be16(0), t.be16(0)) || !c.status(r.be16(5)) ||
      !c.eq16("noWords1", r.be16(3), t.be16(3)) || !c.eq16("dataType", r.be16(4), t.be16(4)) ||
      !c.eq16("noPeaks", r.be16(6), t.be16(6)) || !c.mass16("basePeak", r.be16(7), t.be16(7)) ||
      !c.abund("basePeakAbund", r.be16(8), t.be16(8))) {
    return -1;
  }
  const uint32_t n = r.be16(6);
  for (uint32_t i = 0; i < n; ++i) {
    // Nine words of head come first, then a mass and an abundance for each peak, so peak 2 is at
    // words 13 and 14.
    const uint32_t w = 9 + 2 * i;
    if (!c.pointMass(r.be16(w), t.be16(w), w) || !c.pointAbund(r.be16(w + 1), t.be16(w + 1), w + 1))
      return -1;
  }
  // The trailer follows the last peak: with 3 peaks it starts at word 15 and the total ion fills
  // words 18 and 19. Word w + 2 is not compared.
  const uint32_t w = 9 + 2 * n;
  return result(c.eq16("noWords2", r.be16(w), t.be16(w)) &&
                c.eq16("dataType", r.be16(w + 1), t.be16(w + 1)) &&
                c.abund("totalIon", r.be32(w + 3), t.be32(w + 3)));
}

// The range limits loMass and hiMass get the mass tolerance, while the masses of the largest and
// smallest abundance must match exactly.
int32_t checkProfileRecAgainstTgtR1(const uint16_t* received, uint32_t receivedWords,
                                    const uint16_t* target, uint32_t targetWords,
                                    float massTolerance, const char* name) {
  const Check c = checkR1(received, receivedWords, target, targetWords, massTolerance, name);
  const View& r = c.r;
  const View& t = c.t;
  if (!c.words(r.be16(0), t.be16(0)) || !c.status(r.be16(5)) ||
      !c.eq16("noWords1", r.be16(3), t.be16(3)) || !c.eq16("dataType", r.be16(4), t.be16(4)) ||
      !c.eq16("noPoints", r.be16(6), t.be16(6)) || !c.mass16("loMass", r.be16(7), t.be16(7)) ||
      !c.mass16("hiMass", r.be16(8), t.be16(8)) || !c.eq16("noSamples", r.be16(9), t.be16(9)) ||
      !c.eq16("noAverages", r.be16(10), t.be16(10)) ||
      !c.eq16("maxAbundMass", r.be16(11), t.be16(11)) ||
      !c.abund("maxAbund", r.be32(12), t.be32(12)) ||
      !c.eq16("minAbundMass", r.be16(14), t.be16(14)) ||
      !c.abund("minAbund", r.be32(15), t.be32(15))) {
    return -1;
  }
  // The points are 32-bit abundances without masses, starting after minAbund in words 15 and 16.
  // The count was compared above, so it holds for both records.
  return c.pointAbundsR1(17, r.be16(6)) ? 0 : -1;
}

int32_t checkCaptureRecAgainstTgtR1(const uint16_t* received, uint32_t receivedWords,
                                    const uint16_t* target, uint32_t targetWords,
                                    const char* name) {
  // The tolerance of 0 has no effect, because the one mass of this record is compared with eq16.
  const Check c = checkR1(received, receivedWords, target, targetWords, 0.0f, name);
  const View& r = c.r;
  const View& t = c.t;
  if (!c.words(r.be16(0), t.be16(0)) || !c.status(r.be16(5)) ||
      !c.eq16("noWords1", r.be16(3), t.be16(3)) || !c.eq16("dataType", r.be16(4), t.be16(4)) ||
      !c.eq16("noPoints", r.be16(6), t.be16(6)) || !c.eq16("mass", r.be16(7), t.be16(7)) ||
      !c.abund("maxAbund", r.be32(8), t.be32(8)) || !c.abund("minAbund", r.be32(10), t.be32(10))) {
    return -1;
  }
  // Points start at word 14; words 12 and 13, after minAbund, are not compared.
  return c.pointAbundsR1(14, r.be16(6)) ? 0 : -1;
}

// The stream starts at byte 8, right after the 4-word head that walk accepts as the shortest
// record of this kind. A record of just that head has no points and passes once its head matches.
int32_t checkNoHeaderRecAgainstTgtR2(const uint16_t* received, uint32_t receivedWords,
                                     const uint16_t* target, uint32_t targetWords,
                                     float massTolerance, const char* name) {
  const Check c = checkR2(received, receivedWords, target, targetWords, massTolerance, name);
  const bool ok = c.words(c.r.le32(0), c.t.le32(0)) &&
                  c.eq16("signalID", c.r.le16(4), c.t.le16(4)) &&
                  c.eq16("dataType", c.r.le16(6), c.t.le16(6)) && massAbundanceStream(c, 8);
  return result(ok);
}

// Adds the base peak at bytes 32 to 39 to the shared head, and the points follow at byte 40. The
// stream runs to the end of the record; noPoints is compared but does not limit it.
int32_t checkScanRecAgainstTgtR2(const uint16_t* received, uint32_t receivedWords,
                                 const uint16_t* target, uint32_t targetWords,
                                 float massTolerance, const char* name) {
  const Check c = checkR2(received, receivedWords, target, targetWords, massTolerance, name);
  const bool ok = headR2(c) && c.mass32("baseMass100", c.r.le32(32), c.t.le32(32)) &&
                  c.abund("baseAbundance", c.r.le32(36), c.t.le32(36)) &&
                  massAbundanceStream(c, 40);
  return result(ok);
}

// Raw points carry abundances only, so the first and last mass in the head are the only masses
// compared besides the base peak's.
int32_t checkRawScanRecAgainstTgtR2(const uint16_t* received, uint32_t receivedWords,
                                    const uint16_t* target, uint32_t targetWords,
                                    float massTolerance, const char* name) {
  const Check c = checkR2(received, receivedWords, target, targetWords, massTolerance, name);
  if (!headR2(c) || !c.mass32("baseMass100", c.r.le32(32), c.t.le32(32)) ||
      !c.abund("baseAbundance", c.r.le32(36), c.t.le32(36)) ||
      !c.mass32("firstMass100", c.r.le32(40), c.t.le32(40)) ||
      !c.mass32("lastMass100", c.r.le32(44), c.t.le32(44))) {
    return -1;
  }
  Stream r(c.r, 48), t(c.t, 48);
  // Both streams advance by one item per pass, driven by the received one. The reported word
  // counts from byte 48, where the stream starts.
  while (r.more()) {
    const int64_t ra = r.abundance(), ta = t.abundance();
    if (!c.pointAbund(ra, ta, (r.pos - 48) / 2)) return -1;
  }
  return 0;
}

// Unlike in revision 1, the masses of the largest and smallest abundance are compared with the
// tolerance here.
int32_t checkProfileRecAgainstTgtR2(const uint16_t* received, uint32_t receivedWords,
                                    const uint16_t* target, uint32_t targetWords,
                                    float massTolerance, const char* name) {
  const Check c = checkR2(received, receivedWords, target, targetWords, massTolerance, name);
  const View& r = c.r;
  const View& t = c.t;
  if (!headR2(c) || !c.mass32("loMass100", r.le32(32), t.le32(32)) ||
      !c.mass32("hiMass100", r.le32(36), t.le32(36)) ||
      !c.eq16("noSamples", r.le16(40), t.le16(40)) ||
      !c.eq16("noAverages", r.le16(42), t.le16(42)) ||
      !c.mass32("maxAbundMass100", r.le32(44), t.le32(44)) ||
      !c.abund("maxAbund", r.le32(48), t.le32(48)) ||
      !c.mass32("minAbundMass100", r.le32(52), t.le32(52)) ||
      !c.abund("minAbund", r.le32(56), t.le32(56))) {
    return -1;
  }
  // The abundances are plain 4-byte values from byte 60, right after minAbund, and not a coded
  // stream.
  return c.pointAbundsR2(60, r.le32(28)) ? 0 : -1;
}

// The mass is compared with the tolerance, unlike in revision 1. Points start at byte 48; bytes 44
// to 47 are not compared.
int32_t checkCaptureRecAgainstTgtR2(const uint16_t* received, uint32_t receivedWords,
                                    const uint16_t* target, uint32_t targetWords,
                                    float massTolerance, const char* name) {
  const Check c = checkR2(received, receivedWords, target, targetWords, massTolerance, name);
  const View& r = c.r;
  const View& t = c.t;
  if (!headR2(c) || !c.mass32("mass100", r.le32(32), t.le32(32)) ||
      !c.abund("maxAbund", r.le32(36), t.le32(36)) ||
      !c.abund("minAbund", r.le32(40), t.le32(40))) {
    return -1;
  }
  return c.pointAbundsR2(48, r.le32(28)) ? 0 : -1;
}

// Applies the rule of withinAbundance to two values already read from their records. Check::abund
// passes its 32-bit and 16-bit abundances through here, so both revisions share the rule and the
// message.
int32_t chkLAI(uint32_t received, uint32_t target, const char* name, const char* field) {
  if (withinAbundance(received, target)) return 0;
  postError(ERR_SYSTEM, "%s: Error verifying %s. Got %lu instead of %lu.", name, field,
            static_cast<unsigned long>(received), static_cast<unsigned long>(target));
  return -1;
}

// The length counts 16-bit words and is ignored when the buffer is null.
void traceBuffer(const uint16_t* buffer, uint32_t length) {
  if (buffer == nullptr) {
    void* destination = nullptr;
    uint32_t words = 0;
    AEGetLastDMADest(&destination, &words);
    buffer = static_cast<const uint16_t*>(destination);
    // If no transfer destination is known either, the length becomes 0 and the view below is
    // empty, so every word traces as 0 without a read through the null pointer.
    length = buffer == nullptr ? 0 : 2 * words;
  }
  traceMsg("traceBuffer: b=0x%08lx, len=%ld",
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(buffer)),
           static_cast<long>(length));
  // only words 0 to 99 are read
  const View v{bytesOf(buffer),
               buffer == nullptr ? 0 : uint64_t{2} * std::min<uint32_t>(length, 100)};
  // Ten lines are traced whatever the length. With a length of 12, the second line shows words 10
  // and 11 and then eight zeros.
  for (uint32_t line = 0; line < 10; ++line) {
    const uint32_t w = 10 * line;
    traceMsg("b[%3d:%3d]=0x%04x,%04x,%04x,%04x,%04x,%04x,%04x,%04x,%04x,%04x",
             static_cast<int>(w), static_cast<int>(w + 9), v.be16(w), v.be16(w + 1),
             v.be16(w + 2), v.be16(w + 3), v.be16(w + 4), v.be16(w + 5), v.be16(w + 6),
             v.be16(w + 7), v.be16(w + 8), v.be16(w + 9));
  }
}
