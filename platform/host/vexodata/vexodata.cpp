// The data-record library: each record is checked against its type's layout when it is opened, so
// the reading calls only index inside a record already known to be whole.
#include "platform/host/vexodata/vexodata.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

// Reads and builds big-endian binary records whose first 16-bit word gives their length in words.
// Opening checks that length against the caller's block, then layout() derives the type, the point
// count and the offset of the first point, which the reading calls rely on without checking again.
// A handle points into the caller's bytes and copies none of them, so the block must outlive the
// handle and stay unchanged. Masses are stored in twentieths and passed in hundredths, hence the
// factor 5 throughout; scan abundances are packed into 16 bits. The builders check their arguments
// before they write, and return the record's length in bytes.
struct MsdatRecord {
  const uint8_t* p = nullptr;
  uint32_t words = 0;  // the record's length word
  int type = 0;
  uint32_t points = 0;  // peaks or points by the type's layout
  uint32_t first = 0;   // byte offset of point 0
};

namespace {

constexpr uint32_t kTrailerWords = 5;

// Values are put together byte by byte, which gives the same result on any host byte order and
// lets a record start at an odd address.
uint32_t be16(const uint8_t* p, size_t at) { return (uint32_t{p[at]} << 8) | p[at + 1]; }
uint32_t be32(const uint8_t* p, size_t at) { return (be16(p, at) << 16) | be16(p, at + 2); }
void put16(uint8_t* p, size_t at, uint32_t v) {
  p[at] = static_cast<uint8_t>(v >> 8);
  p[at + 1] = static_cast<uint8_t>(v);
}
void put32(uint8_t* p, size_t at, uint32_t v) {
  put16(p, at, v >> 16);
  put16(p, at + 2, v & 0xFFFF);
}

// Fills r from the record at r.p of r.words words; the words are known to lie in the block.
int layout(MsdatRecord& r) {
  // Five words are ten bytes, just enough for the type word at byte 8 to be readable.
  if (r.words < 5) return MSDAT_ERR_SHORT;
  // Only the low four bits select the layout; other bits of this word may be set, and
  // msdat_GetRecordInfo() item 4 reads some of them.
  r.type = static_cast<int>(be16(r.p, 8) & 0xF);
  switch (r.type) {
    case MSDAT_NOHEADER:
      // What follows the five head words must be whole peaks of two words each: 9 words hold 2
      // peaks, 10 words are refused.
      if ((r.words - 5) % 2 != 0) return MSDAT_ERR_LAYOUT;
      r.points = (r.words - 5) / 2;
      r.first = 10;
      return MSDAT_OK;
    case MSDAT_SCAN:
    case MSDAT_SIM: {
      if (r.words < 9 + kTrailerWords) return MSDAT_ERR_SHORT;
      r.points = be16(r.p, 12);
      r.first = 18;
      // The stored count must agree exactly with the length, or the point loops could run outside
      // the record. With 2 peaks the length is 9 + 4 + 5 = 18 words.
      if (r.words != 9 + 2 * r.points + kTrailerWords) return MSDAT_ERR_LAYOUT;
      // The trailer starts with its own length in words, a second sign that the record ends where
      // it claims to.
      if (be16(r.p, 2 * (r.words - kTrailerWords)) != kTrailerWords) return MSDAT_ERR_LAYOUT;
      return MSDAT_OK;
    }
    case MSDAT_PROFILE:
      if (r.words < 17) return MSDAT_ERR_SHORT;
      r.points = be16(r.p, 12);
      r.first = 34;
      return r.words == 17 + 2 * r.points ? MSDAT_OK : MSDAT_ERR_LAYOUT;
    case MSDAT_CAPTURE:
      if (r.words < 14) return MSDAT_ERR_SHORT;
      r.points = be16(r.p, 12);
      r.first = 28;
      return r.words == 14 + 2 * r.points ? MSDAT_OK : MSDAT_ERR_LAYOUT;
    case MSDAT_TOTALION:
    case MSDAT_STEP1:
    case MSDAT_RAW:
      return MSDAT_OK;  // opened for their head only
    case MSDAT_INFO:
      // The fixed size of this type is 312 bytes, that is 156 words; longer records are accepted.
      return r.words * 2 >= 312 ? MSDAT_OK : MSDAT_ERR_SHORT;
    default:
      return MSDAT_ERR_TYPE;
  }
}

// The status word: word 5, which a record of the head alone (five words) does not have.
uint32_t status(const MsdatRecord* h) { return h->words > 5 ? be16(h->p, 10) : 0; }

bool isScan(const MsdatRecord* h) { return h && (h->type == MSDAT_SCAN || h->type == MSDAT_SIM); }

// Checks the window first .. first + count - 1 against the record's points.
int window(const MsdatRecord* h, long first, long count, const MsdatPoint* out) {
  if (!out || first < 0 || count < 0) return MSDAT_ERR_ARG;
  // Both values are known to be non-negative, so their unsigned sum cannot wrap. An empty window
  // is allowed even right behind the last point: first = points with count = 0 passes.
  if (static_cast<unsigned long>(first) + static_cast<unsigned long>(count) > h->points)
    return MSDAT_ERR_RANGE;
  return MSDAT_OK;
}

// A point is two words, the mass in twentieths and the packed abundance. A stored mass of 2000
// becomes 10000, which is 100.00.
MsdatPoint scanPoint(const MsdatRecord* h, uint32_t i) {
  const size_t at = h->first + 4 * size_t{i};
  return {be16(h->p, at) * 5, msdat_UnpackAbundance(static_cast<uint16_t>(be16(h->p, at + 2)))};
}

// Profile points carry no mass; it is spread evenly from the low mass at byte 14 to the high mass
// at byte 16, rounded to the nearest hundredth. For 1000 to 1010 with 4 points, span is 3 and the
// masses are 1000, 1003, 1007 and 1010: point 2 gives (20 + 1) / 3 = 7.
uint32_t profileMass100(const MsdatRecord* h, uint32_t i) {
  const uint64_t lo = uint64_t{be16(h->p, 14)} * 5, hi = uint64_t{be16(h->p, 16)} * 5;
  // One point or none leaves no interval to divide, and the division below would be by zero.
  if (h->points < 2) return static_cast<uint32_t>(lo);
  const uint64_t span = h->points - 1;
  // Integer arithmetic: hi may lie below lo in a damaged record.
  const int64_t step = static_cast<int64_t>(hi) - static_cast<int64_t>(lo);
  const int64_t num = step * static_cast<int64_t>(i);
  // C++ division truncates toward zero, so a negative offset is negated, rounded and negated back
  // to round the same way as a positive one.
  const int64_t off = num >= 0 ? (num + static_cast<int64_t>(span / 2)) / static_cast<int64_t>(span)
                               : -((-num + static_cast<int64_t>(span / 2)) / static_cast<int64_t>(span));
  return static_cast<uint32_t>(static_cast<int64_t>(lo) + off);
}

// All readings of a capture belong to one mass, kept in the head, so the mass field of the point
// carries the reading's index instead.
MsdatPoint point(const MsdatRecord* h, uint32_t i) {
  switch (h->type) {
    case MSDAT_PROFILE: return {profileMass100(h, i), be32(h->p, h->first + 4 * size_t{i})};
    case MSDAT_CAPTURE: return {i, be32(h->p, h->first + 4 * size_t{i})};
    default: return scanPoint(h, i);
  }
}

bool hasPoints(const MsdatRecord* h) {
  return h && (isScan(h) || h->type == MSDAT_NOHEADER || h->type == MSDAT_PROFILE ||
               h->type == MSDAT_CAPTURE);
}

// A mass x 100 to the nearest twentieth, or -1 when it does not fit 16 bits.
long twentieths(uint32_t mass100) {
  // Adding 2 before the division rounds to the nearest: 1002 gives 200 and 1003 gives 201. The
  // 64-bit sum cannot wrap, and 327677 is the largest input that still fits.
  const uint64_t t = (uint64_t{mass100} + 2) / 5;
  return t > 0xFFFF ? -1 : static_cast<long>(t);
}

// The common head of a built record.
void head(uint8_t* b, uint32_t words, uint32_t retention, int type, bool trailer) {
  put16(b, 0, words);
  put32(b, 2, retention);
  // The length less 3 words, and less 5 more when a trailer follows: an 18-word scan stores 10.
  // The builders pass at least 14 words, so this does not go below zero.
  put16(b, 6, words - (trailer ? 8 : 3));
  put16(b, 8, static_cast<uint32_t>(type));
  put16(b, 10, 0);
}

}  // namespace

// Packs into a 2-bit power of 8 above a 14-bit value. 20000 is too large, so it becomes 2500 with
// exponent 1, stored as 16384 + 2500 = 18884, and unpacking gives 2500 << 3 = 20000. Larger values
// lose low digits, and what is still too large after three divisions is stored as 0xFFFF.
uint16_t msdat_PackAbundance(uint32_t abundance) {
  double x = abundance;
  unsigned e = 0;
  // The rounded value is tested, not x itself: 131068 / 8 = 16383.5 rounds to 16384, which would
  // spill into the exponent bits, so it is divided once more.
  while (std::nearbyint(x) > 16383.0) {
    x /= 8.0;
    if (++e > 3) return 0xFFFF;
  }
  return static_cast<uint16_t>((e << 14) + static_cast<unsigned>(std::nearbyint(x)));
}

// The largest result is 16383 << 9 = 8388096, so the shift stays well inside 32 bits.
uint32_t msdat_UnpackAbundance(uint16_t packed) {
  return uint32_t{packed & 0x3FFFu} << (3 * (packed >> 14));
}

// The handle is cleared before the other checks, so a failed open leaves null in *out. On success
// the caller owns the handle and gives it back with msdat_Finish().
int msdat_Init(const void* block, long bytes, int format, MSDAT_HANDLE* out) {
  if (!out) return MSDAT_ERR_ARG;
  *out = nullptr;
  if (bytes < 0) return MSDAT_ERR_ARG;
  if (format != 1) return MSDAT_ERR_FORMAT;
  if (bytes < 2) return MSDAT_ERR_SHORT;
  if (!block) return MSDAT_ERR_ARG;
  MsdatRecord r;
  r.p = static_cast<const uint8_t*>(block);
  r.words = be16(r.p, 0);
  // The block may be longer than the record but not shorter: a length word of 18 needs 36 bytes.
  // From here on layout() may read up to that length.
  if (long{static_cast<long>(r.words)} * 2 > bytes) return MSDAT_ERR_SHORT;
  const int st = layout(r);
  if (st != MSDAT_OK) return st;
  *out = new (std::nothrow) MsdatRecord(r);
  return *out ? MSDAT_OK : MSDAT_ERR_SPACE;
}

// Checks a record without making a handle. No block size is given, so the caller must guarantee
// that as many bytes as the length word claims can be read.
int msdat_InitPtr(const void* record) {
  if (!record) return MSDAT_ERR_ARG;
  MsdatRecord r;
  r.p = static_cast<const uint8_t*>(record);
  r.words = be16(r.p, 0);
  return layout(r);
}

// Frees the handle only; the record's bytes stay with the caller. A null handle is accepted, as
// delete ignores it.
int msdat_Finish(MSDAT_HANDLE h) {
  delete h;
  return MSDAT_OK;
}

int msdat_Copy(MSDAT_HANDLE h, void* dest, long destBytes, MSDAT_HANDLE* out) {
  if (!out) return MSDAT_ERR_ARG;
  *out = nullptr;
  if (!h || !dest || destBytes < 0) return MSDAT_ERR_ARG;
  if (long{static_cast<long>(h->words)} * 2 > destBytes) return MSDAT_ERR_SPACE;
  // memmove allows the destination to overlap the source. The new handle then refers to dest,
  // independent of h, and needs an msdat_Finish() of its own.
  std::memmove(dest, h->p, size_t{h->words} * 2);
  return msdat_Init(dest, destBytes, 1, out);
}

long msdat_GetRecordSize(int format, int type, long points, int reserved) {
  if (format != 1) return MSDAT_ERR_FORMAT;
  // The limit keeps 4 * points plus the fixed part inside a long. It is looser than the 16-bit
  // length word, so a size returned here can still belong to a count that the builders refuse.
  if (points < 0 || reserved != 0 || points > (std::numeric_limits<long>::max() - 64) / 4)
    return MSDAT_ERR_ARG;
  long fixed = 0;
  switch (type) {
    case MSDAT_NOHEADER: fixed = 10; break;
    case MSDAT_SCAN:
    case MSDAT_SIM:
    // The 28 bytes of a scan are its 18-byte head and 10-byte trailer: 2 points give 36 bytes, the
    // 18 words that layout() expects.
    case MSDAT_STEP1: fixed = 28; break;
    case MSDAT_PROFILE: fixed = 34; break;
    case MSDAT_TOTALION: fixed = 6; break;
    case MSDAT_CAPTURE: fixed = 28; break;
    default: return MSDAT_ERR_TYPE;
  }
  return fixed + 4 * points;
}

// Works for any record that opens, since the items lie in the five head words that layout()
// demands; the status word behind them is read through status(), which answers 0 when it is
// absent.
int msdat_GetRecordInfo(MSDAT_HANDLE h, int item, long* value) {
  if (!h || !value) return MSDAT_ERR_ARG;
  switch (item) {
    case 0: *value = static_cast<long>(h->words) * 2; break;
    case 1: *value = static_cast<long>(be32(h->p, 2)); break;
    case 2: *value = static_cast<long>(status(h)); break;
    case 3: *value = static_cast<long>(status(h) & 1); break;
    case 4: *value = static_cast<long>((be16(h->p, 8) >> 8) & 0xF); break;
    case 5: *value = h->type; break;
    default: return MSDAT_ERR_ARG;
  }
  return MSDAT_OK;
}

int msdat_GetScanInfo(MSDAT_HANDLE h, int item, long* value) {
  if (!h || !value) return MSDAT_ERR_ARG;
  if (!isScan(h)) return MSDAT_ERR_TYPE;
  switch (item) {
    case 0: *value = static_cast<long>(h->points); break;
    case 1: *value = static_cast<long>(be16(h->p, 14) * 5); break;
    case 2: *value = static_cast<long>(msdat_UnpackAbundance(static_cast<uint16_t>(be16(h->p, 16)))); break;
    // The total fills the last four bytes of the trailer: in an 18-word record the trailer starts
    // at byte 26 and the total at byte 32.
    case 3: *value = static_cast<long>(be32(h->p, 2 * (h->words - kTrailerWords) + 6)); break;
    default: return MSDAT_ERR_ARG;
  }
  return MSDAT_OK;
}

int msdat_GetScanData(MSDAT_HANDLE h, long first, long count, MsdatPoint* out) {
  if (!h) return MSDAT_ERR_ARG;
  if (!isScan(h)) return MSDAT_ERR_TYPE;
  const int st = window(h, first, count, out);
  if (st != MSDAT_OK) return st;
  // window() has shown that first + count does not exceed the point count, so the index fits 32
  // bits and the reads stay inside the record.
  for (long i = 0; i < count; ++i) out[i] = scanPoint(h, static_cast<uint32_t>(first + i));
  return MSDAT_OK;
}

// The items follow the head's byte order: point count, low and high mass, samples, averages, then
// mass and abundance of the largest point and of the smallest, as msdat_BuildProfile() lays them
// down.
int msdat_GetProfileInfo(MSDAT_HANDLE h, int item, long* value) {
  if (!h || !value) return MSDAT_ERR_ARG;
  if (h->type != MSDAT_PROFILE) return MSDAT_ERR_TYPE;
  switch (item) {
    case 0: *value = static_cast<long>(h->points); break;
    case 1: *value = static_cast<long>(be16(h->p, 14) * 5); break;
    case 2: *value = static_cast<long>(be16(h->p, 16) * 5); break;
    case 3: *value = static_cast<long>(be16(h->p, 18)); break;
    case 4: *value = static_cast<long>(be16(h->p, 20)); break;
    case 5: *value = static_cast<long>(be16(h->p, 22) * 5); break;
    case 6: *value = static_cast<long>(be32(h->p, 24)); break;
    case 7: *value = static_cast<long>(be16(h->p, 28) * 5); break;
    case 8: *value = static_cast<long>(be32(h->p, 30)); break;
    default: return MSDAT_ERR_ARG;
  }
  return MSDAT_OK;
}

int msdat_GetProfileData(MSDAT_HANDLE h, long first, long count, MsdatPoint* out) {
  if (!h) return MSDAT_ERR_ARG;
  if (h->type != MSDAT_PROFILE) return MSDAT_ERR_TYPE;
  const int st = window(h, first, count, out);
  if (st != MSDAT_OK) return st;
  for (long i = 0; i < count; ++i) out[i] = point(h, static_cast<uint32_t>(first + i));
  return MSDAT_OK;
}

// Items 2 and 3 are the largest and smallest reading, and item 4 is the capture time that
// msdat_BuildCapture() stored.
int msdat_GetCaptureInfo(MSDAT_HANDLE h, int item, long* value) {
  if (!h || !value) return MSDAT_ERR_ARG;
  if (h->type != MSDAT_CAPTURE) return MSDAT_ERR_TYPE;
  switch (item) {
    case 0: *value = static_cast<long>(h->points); break;
    case 1: *value = static_cast<long>(be16(h->p, 14) * 5); break;
    case 2: *value = static_cast<long>(be32(h->p, 16)); break;
    case 3: *value = static_cast<long>(be32(h->p, 20)); break;
    case 4: *value = static_cast<long>(be32(h->p, 24)); break;
    default: return MSDAT_ERR_ARG;
  }
  return MSDAT_OK;
}

int msdat_GetCaptureData(MSDAT_HANDLE h, long first, long count, MsdatPoint* out) {
  if (!h) return MSDAT_ERR_ARG;
  if (h->type != MSDAT_CAPTURE) return MSDAT_ERR_TYPE;
  const int st = window(h, first, count, out);
  if (st != MSDAT_OK) return st;
  for (long i = 0; i < count; ++i) out[i] = point(h, static_cast<uint32_t>(first + i));
  return MSDAT_OK;
}

int msdat_GetDataPoint(MSDAT_HANDLE h, long i, double* mass, double* abundance) {
  if (!h || !mass || !abundance || i < 0) return MSDAT_ERR_ARG;
  if (!hasPoints(h)) return MSDAT_ERR_TYPE;
  // i is known to be non-negative here, so the unsigned comparison is exact. Records opened for
  // their head only never get this far, as hasPoints() refuses them.
  if (static_cast<unsigned long>(i) >= h->points) return MSDAT_ERR_RANGE;
  const MsdatPoint p = point(h, static_cast<uint32_t>(i));
  *mass = h->type == MSDAT_CAPTURE ? p.mass : p.mass / 100.0;
  *abundance = p.abundance;
  return MSDAT_OK;
}

int msdat_GetTotalIon(MSDAT_HANDLE h, double* total) {
  if (!h || !total) return MSDAT_ERR_ARG;
  // A scan carries its total in the trailer, summed before the abundances were packed, so it can
  // differ from a sum over the stored points. The other layouts have no such field and are added
  // up below.
  if (isScan(h)) {
    *total = be32(h->p, 2 * (h->words - kTrailerWords) + 6);
    return MSDAT_OK;
  }
  if (!hasPoints(h)) return MSDAT_ERR_TYPE;
  double sum = 0.0;
  for (uint32_t i = 0; i < h->points; ++i) sum += point(h, i).abundance;
  *total = sum;
  return MSDAT_OK;
}

// Returns the index of the most abundant peak in the window, or -1 when there is none or an
// argument is unfit; *peak is zeroed first, so it holds zeros in those cases. Both window ends are
// included: mass 100 with 0.5 below and 0.5 above accepts 9950 to 10050.
int msdat_GetTargetScanPeak(MSDAT_HANDLE h, double mass, MsdatPoint* peak, double below,
                            double above, int reserved) {
  if (peak) *peak = {0, 0};
  if (!isScan(h) || !peak || reserved != 0 || !std::isfinite(mass) || !std::isfinite(below) ||
      !std::isfinite(above))
    return -1;
  const double lo = (mass - below) * 100.0, hi = (mass + above) * 100.0;
  int found = -1;
  for (uint32_t i = 0; i < h->points; ++i) {
    const MsdatPoint p = scanPoint(h, i);
    if (p.mass < lo || p.mass > hi) continue;
    // The strict comparison keeps the first of several equal peaks. The found < 0 test lets a peak
    // of abundance 0 be taken.
    if (found < 0 || p.abundance > peak->abundance) {
      found = static_cast<int>(i);
      *peak = p;
    }
  }
  return found;
}

long msdat_BuildScan(void* out, long outBytes, int type, uint32_t retentionMs,
                     const MsdatPoint* points, long n) {
  if (!out || outBytes < 0 || n < 0 || (n > 0 && !points)) return MSDAT_ERR_ARG;
  if (type != MSDAT_SCAN && type != MSDAT_SIM) return MSDAT_ERR_ARG;
  // Keeps the length within its 16-bit word: the largest count is 32760, which makes 65534 words.
  if (n > (0xFFFF - 14) / 2) return MSDAT_ERR_VALUE;
  const uint32_t words = 9 + 2 * static_cast<uint32_t>(n) + kTrailerWords;
  if (long{static_cast<long>(words)} * 2 > outBytes) return MSDAT_ERR_SPACE;
  // All masses are tested before the first byte is written, so a refused call leaves the output
  // untouched.
  for (long i = 0; i < n; ++i)
    if (twentieths(points[i].mass) < 0) return MSDAT_ERR_VALUE;
  uint8_t* b = static_cast<uint8_t*>(out);
  head(b, words, retentionMs, type, true);
  uint32_t baseMass = 0, baseAbund = 0;
  uint64_t total = 0;
  for (long i = 0; i < n; ++i) {
    const uint32_t m = static_cast<uint32_t>(twentieths(points[i].mass));
    const uint16_t a = msdat_PackAbundance(points[i].abundance);
    put16(b, 18 + 4 * static_cast<size_t>(i), m);
    put16(b, 20 + 4 * static_cast<size_t>(i), a);
    // Comparing packed values is sound because packing never reverses the order of two abundances.
    // On a tie the first peak stays, and the i == 0 test sets a base mass even when all abundances
    // are 0.
    if (i == 0 || a > baseAbund) {
      baseMass = m;
      baseAbund = a;
    }
    total += points[i].abundance;
  }
  put16(b, 12, static_cast<uint32_t>(n));
  put16(b, 14, baseMass);
  put16(b, 16, baseAbund);
  const size_t t = 2 * size_t{words - kTrailerWords};
  put16(b, t, kTrailerWords);
  put16(b, t + 2, static_cast<uint32_t>(type));
  put16(b, t + 4, 0);
  // The sum is kept in 64 bits and capped at the largest value the field holds, instead of
  // wrapping to a small one.
  put32(b, t + 6, total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total));
  return static_cast<long>(words) * 2;
}

namespace {

// Index of the first maximum (max) or minimum of the values.
long extreme(const uint32_t* v, long n, bool max) {
  long k = 0;
  for (long i = 1; i < n; ++i)
    if (max ? v[i] > v[k] : v[i] < v[k]) k = i;
  return k;
}

}  // namespace

long msdat_BuildProfile(void* out, long outBytes, uint32_t retentionMs, uint32_t lowMass100,
                        uint32_t highMass100, int samples, int averages, const uint32_t* abundances,
                        long n) {
  if (!out || outBytes < 0 || n < 0 || (n > 0 && !abundances)) return MSDAT_ERR_ARG;
  const long lo = twentieths(lowMass100), hi = twentieths(highMass100);
  // The largest count is 32759, which with the 17 head words gives exactly 65535 words.
  if (lo < 0 || hi < 0 || samples < 0 || samples > 0xFFFF || averages < 0 || averages > 0xFFFF ||
      n > (0xFFFF - 17) / 2)
    return MSDAT_ERR_VALUE;
  const uint32_t words = 17 + 2 * static_cast<uint32_t>(n);
  if (long{static_cast<long>(words)} * 2 > outBytes) return MSDAT_ERR_SPACE;
  uint8_t* b = static_cast<uint8_t*>(out);
  head(b, words, retentionMs, MSDAT_PROFILE, false);
  put16(b, 12, static_cast<uint32_t>(n));
  put16(b, 14, static_cast<uint32_t>(lo));
  put16(b, 16, static_cast<uint32_t>(hi));
  put16(b, 18, static_cast<uint32_t>(samples));
  put16(b, 20, static_cast<uint32_t>(averages));
  for (long i = 0; i < n; ++i) put32(b, 34 + 4 * static_cast<size_t>(i), abundances[i]);
  // A temporary record over the unfinished bytes lets profileMass100() compute the masses of the
  // extremes just as a reader will later. It reads the mass range at bytes 14 and 16, so those
  // must be written before this point.
  MsdatRecord r;
  r.p = b;
  r.words = words;
  r.type = MSDAT_PROFILE;
  r.points = static_cast<uint32_t>(n);
  r.first = 34;
  // extreme() needs at least one value, so an empty profile skips it and stores zeros for both
  // extremes.
  const long kMax = n > 0 ? extreme(abundances, n, true) : 0;
  const long kMin = n > 0 ? extreme(abundances, n, false) : 0;
  put16(b, 22, n > 0 ? static_cast<uint32_t>(twentieths(profileMass100(&r, static_cast<uint32_t>(kMax)))) : 0);
  put32(b, 24, n > 0 ? abundances[kMax] : 0);
  put16(b, 28, n > 0 ? static_cast<uint32_t>(twentieths(profileMass100(&r, static_cast<uint32_t>(kMin)))) : 0);
  put32(b, 30, n > 0 ? abundances[kMin] : 0);
  return static_cast<long>(words) * 2;
}

// Readings keep their full 32 bits here, unlike scan abundances, so reading them back loses
// nothing. The arguments and the output size are checked before anything is written.
long msdat_BuildCapture(void* out, long outBytes, uint32_t retentionMs, uint32_t mass100,
                        uint32_t captureMicros, const uint32_t* readings, long n) {
  if (!out || outBytes < 0 || n < 0 || (n > 0 && !readings)) return MSDAT_ERR_ARG;
  const long m = twentieths(mass100);
  if (m < 0 || n > (0xFFFF - 14) / 2) return MSDAT_ERR_VALUE;
  const uint32_t words = 14 + 2 * static_cast<uint32_t>(n);
  if (long{static_cast<long>(words)} * 2 > outBytes) return MSDAT_ERR_SPACE;
  uint8_t* b = static_cast<uint8_t*>(out);
  head(b, words, retentionMs, MSDAT_CAPTURE, false);
  put16(b, 12, static_cast<uint32_t>(n));
  put16(b, 14, static_cast<uint32_t>(m));
  // The extremes are stored in the head, so msdat_GetCaptureInfo() answers them without a pass
  // over the readings; with no readings both are 0.
  put32(b, 16, n > 0 ? readings[extreme(readings, n, true)] : 0);
  put32(b, 20, n > 0 ? readings[extreme(readings, n, false)] : 0);
  put32(b, 24, captureMicros);
  for (long i = 0; i < n; ++i) put32(b, 28 + 4 * static_cast<size_t>(i), readings[i]);
  return static_cast<long>(words) * 2;
}
