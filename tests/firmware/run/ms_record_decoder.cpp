// The test-side reader of buffered MS data records: one walk per revision over a block, each
// record checked against its type's layout before any of its fields is read, so a short or
// inconsistent record becomes an error text instead of a read past the block.
#include "tests/firmware/run/ms_record_decoder.h"

#include <cstdio>
#include <iterator>
#include <utility>

namespace msrec {

namespace {

// Reads inside one record only; every caller has checked the record's length first.
struct Bytes {
  const std::uint8_t* p;
  std::uint32_t be16(std::size_t at) const { return (std::uint32_t{p[at]} << 8) | p[at + 1]; }
  std::uint32_t be32(std::size_t at) const { return (be16(at) << 16) | be16(at + 2); }
  std::uint32_t le16(std::size_t at) const { return std::uint32_t{p[at]} | (std::uint32_t{p[at + 1]} << 8); }
  std::uint32_t le32(std::size_t at) const { return le16(at) | (le16(at + 2) << 16); }
  std::uint64_t le48(std::size_t at) const {
    return std::uint64_t{le32(at)} | (std::uint64_t{le16(at + 4)} << 32);
  }
  std::uint64_t le64(std::size_t at) const {
    return std::uint64_t{le32(at)} | (std::uint64_t{le32(at + 4)} << 32);
  }
};

std::string format(const char* fmt, auto... args) {
  char text[256];
  std::snprintf(text, sizeof text, fmt, args...);
  return text;
}

// Revision 1 records whose last five words are the total-ion trailer {noWords2 = 5,
// dataType, status, u32 totalIon}; their noWords1 is noWords - 8 rather than noWords - 3.
bool hasTrailer(unsigned type) {
  return type == kScan || type == kSim || type == kStep1 || type == kRaw;
}

constexpr std::uint32_t kTrailerWords = 5;
constexpr std::uint32_t kInfoBytes = 312;

// Fills a revision-1 record of noWords words at r.p; returns an error text or "".
std::string decodeRev1(Bytes r, std::uint32_t noWords, Record& rec) {
  const std::size_t bytes = std::size_t{noWords} * 2;
  if (noWords < 5) return format("%u words are shorter than the record head", noWords);
  const std::uint32_t typeWord = r.be16(8);
  rec.type = typeWord & 0xF;
  rec.retentionTime = r.be32(2);

  if (rec.type == kInfo) {
    // The engine's own record reaches the buffer as delivered: its head is not rewritten.
    if (bytes < kInfoBytes) return format("INFO record of %zu bytes, shorter than %u", bytes, kInfoBytes);
    rec.status = r.be16(10);
    static const char* const names[] = {"nextPackageBytes", "scanStart", "scanEnd", "procStart",
                                        "procEnd",          "xmitStart", "xmitEnd", "monitorValue"};
    for (std::size_t i = 0; i < std::size(names); ++i) rec.fields[names[i]] = r.be32(12 + 4 * i);
    return "";
  }
  if (rec.type == kTotalIon) return "";  // only its length is defined

  // The buffered head: type in bits 0-3 and the signal in bits 8-11 of word 4, nothing else.
  if ((typeWord & 0xF0F0) != 0) return format("data type word 0x%04X carries bits beyond type and signal", typeWord);
  rec.signal = (typeWord >> 8) & 0xF;
  const std::uint32_t noWords1 = r.be16(6);
  rec.fields["noWords1"] = noWords1;

  if (rec.type == kNoHeader) {
    // Words 0-4 only, then {mass, abundance} word pairs.
    if ((noWords - 5) % 2 != 0) return format("no-header record of %u words has half a point", noWords);
    if (noWords1 != noWords - 3) return format("noWords1 %u disagrees with noWords %u", noWords1, noWords);
    for (std::size_t at = 10; at < bytes; at += 4) rec.points.push_back({r.be16(at), r.be16(at + 2)});
    return "";
  }

  if (noWords < 6) return format("%u words are shorter than the record head", noWords);
  const std::uint32_t status = r.be16(10);
  if ((status & 0xFF00) != 0) return format("status word 0x%04X keeps a high byte", status);
  rec.status = status;
  const std::uint32_t expectNoWords1 = noWords - (hasTrailer(rec.type) ? 8 : 3);
  if (noWords1 != expectNoWords1)
    return format("noWords1 %u disagrees with noWords %u (expected %u)", noWords1, noWords, expectNoWords1);

  if (hasTrailer(rec.type)) {
    const std::uint32_t fixed = rec.type == kScan || rec.type == kSim ? 9 : 6;
    if (noWords < fixed + kTrailerWords)
      return format("%u words leave no room for the head and trailer", noWords);
    const std::size_t t = bytes - 2 * kTrailerWords;
    const std::uint32_t noWords2 = r.be16(t);
    rec.fields["noWords2"] = noWords2;
    rec.fields["trailerType"] = r.be16(t + 2);
    rec.fields["trailerStatus"] = r.be16(t + 4);
    rec.fields["totalIon"] = r.be32(t + 6);
    if (noWords2 != kTrailerWords) return format("trailer length %u is not %u", noWords2, kTrailerWords);
    if (fixed == 6) return "";  // STEP1 and raw: only the head and trailer are laid down
    const std::uint32_t noPeaks = r.be16(12);
    rec.fields["noPeaks"] = noPeaks;
    rec.fields["basePeak"] = r.be16(14);
    rec.fields["basePeakAbund"] = r.be16(16);
    if (noWords != fixed + 2 * noPeaks + kTrailerWords)
      return format("%u peaks disagree with %u words: the trailer is not at the record's end", noPeaks, noWords);
    for (std::uint32_t i = 0; i < noPeaks; ++i) rec.points.push_back({r.be16(18 + 4 * i), r.be16(20 + 4 * i)});
    return "";
  }

  std::uint32_t fixed = 0;
  if (rec.type == kProfile) {
    fixed = 17;
    if (noWords < fixed) return format("profile record of %u words, shorter than its head", noWords);
    rec.fields["loMass"] = r.be16(14);
    rec.fields["hiMass"] = r.be16(16);
    rec.fields["noSamples"] = r.be16(18);
    rec.fields["noAverages"] = r.be16(20);
    rec.fields["maxAbundMass"] = r.be16(22);
    rec.fields["maxAbund"] = r.be32(24);
    rec.fields["minAbundMass"] = r.be16(28);
    rec.fields["minAbund"] = r.be32(30);
  } else if (rec.type == kCapture) {
    fixed = 14;
    if (noWords < fixed) return format("capture record of %u words, shorter than its head", noWords);
    rec.fields["mass"] = r.be16(14);
    rec.fields["maxAbund"] = r.be32(16);
    rec.fields["minAbund"] = r.be32(20);
    rec.fields["engine"] = r.be32(24);
  } else {
    return format("unknown record type %u", rec.type);
  }
  const std::uint32_t noPoints = r.be16(12);
  rec.fields["noPoints"] = noPoints;
  if (noWords != fixed + 2 * noPoints)
    return format("%u points disagree with %u words", noPoints, noWords);
  for (std::uint32_t i = 0; i < noPoints; ++i) rec.points.push_back({0, r.be32(2 * fixed + 4 * i)});
  return "";
}

// Fills a revision-2 record of noWords words at r.p; returns an error text or "".
std::string decodeRev2(Bytes r, std::uint32_t noWords, Record& rec) {
  const std::size_t bytes = std::size_t{noWords} * 2;
  if (bytes < 8) return format("%zu bytes are shorter than the record head", bytes);
  rec.signal = r.le16(4);
  rec.type = r.le16(6);
  if (rec.type == kNoHeader) {
    // No count of its own: fixed 8-byte points {mass, abundance} when the length allows them.
    if ((bytes - 8) % 8 != 0) {
      rec.pointsPacked = true;
      return "";
    }
    for (std::size_t at = 8; at < bytes; at += 8) rec.points.push_back({r.le32(at), r.le32(at + 4)});
    return "";
  }
  if (rec.type == kInfo || rec.type == kTotalIon || rec.type == kStep1) return "";  // length only

  std::size_t fixed = 0, pointBytes = 4;
  bool masses = false;
  switch (rec.type) {
    case kScan:
    case kSim: fixed = 40, pointBytes = 8, masses = true; break;
    case kRaw: fixed = 48; break;
    case kProfile: fixed = 60; break;
    case kCapture: fixed = 48; break;
    default: return format("unknown record type %u", rec.type);
  }
  if (bytes < fixed) return format("type %u record of %zu bytes, shorter than its head of %zu", rec.type, bytes, fixed);
  rec.fields["engine"] = r.le64(8);
  rec.status = r.le16(16);
  rec.fields["instrumentStatus"] = r.le32(18);
  rec.fields["totalIon"] = r.le48(22);
  const std::uint32_t noPoints = r.le32(28);
  rec.fields["noPoints"] = noPoints;
  switch (rec.type) {
    case kScan:
    case kSim:
    case kRaw:
      rec.fields["baseMass100"] = r.le32(32);
      rec.fields["baseAbundance"] = r.le32(36);
      if (rec.type == kRaw) {
        rec.fields["firstMass100"] = r.le32(40);
        rec.fields["lastMass100"] = r.le32(44);
      }
      break;
    case kProfile:
      rec.fields["loMass100"] = r.le32(32);
      rec.fields["hiMass100"] = r.le32(36);
      rec.fields["noSamples"] = r.le16(40);
      rec.fields["noAverages"] = r.le16(42);
      rec.fields["maxAbundMass100"] = r.le32(44);
      rec.fields["maxAbund"] = r.le32(48);
      rec.fields["minAbundMass100"] = r.le32(52);
      rec.fields["minAbund"] = r.le32(56);
      break;
    default:  // capture
      rec.fields["mass100"] = r.le32(32);
      rec.fields["maxAbund"] = r.le32(36);
      rec.fields["minAbund"] = r.le32(40);
      rec.fields["engine44"] = r.le32(44);
      break;
  }
  const std::uint64_t full = fixed + std::uint64_t{pointBytes} * noPoints;
  const bool packable = rec.type != kProfile && rec.type != kCapture;
  if (full != bytes) {
    // Scan, SIM and raw points may come as a packed stream: never longer than the fixed form,
    // and at least a byte per point (padded to a whole word).
    if (!packable || bytes > full || bytes - fixed < noPoints)
      return format("%u points disagree with %zu bytes", noPoints, bytes);
    rec.pointsPacked = true;
    return "";
  }
  for (std::uint32_t i = 0; i < noPoints; ++i) {
    const std::size_t at = fixed + pointBytes * i;
    rec.points.push_back(masses ? Point{r.le32(at), r.le32(at + 4)} : Point{0, r.le32(at)});
  }
  return "";
}

}  // namespace

std::uint64_t Record::field(const std::string& name, std::uint64_t otherwise) const {
  const auto it = fields.find(name);
  return it == fields.end() ? otherwise : it->second;
}

Decoded decodeMsRecords(const std::uint8_t* data, std::size_t size, int revision) {
  Decoded out;
  if (revision != 1 && revision != 2) {
    out.error = format("unknown record revision %d", revision);
    return out;
  }
  const std::size_t lengthBytes = revision == 1 ? 2 : 4;
  std::size_t at = 0;
  while (at < size) {
    const std::size_t left = size - at;
    if (left < lengthBytes) {
      out.error = format("record at byte %zu: %zu bytes left, too few for a length", at, left);
      return out;
    }
    const Bytes r{data + at};
    const std::uint32_t noWords = revision == 1 ? r.be16(0) : r.le32(0);
    if (noWords == 0) {
      out.error = format("record at byte %zu: length 0", at);
      return out;
    }
    if (std::uint64_t{noWords} * 2 > left) {
      out.error = format("record at byte %zu: %u words run past the block end (%zu bytes left)", at, noWords, left);
      return out;
    }
    Record rec;
    rec.offset = at;
    rec.noWords = noWords;
    const std::string error = revision == 1 ? decodeRev1(r, noWords, rec) : decodeRev2(r, noWords, rec);
    if (!error.empty()) {
      out.error = format("record at byte %zu: %s", at, error.c_str());
      return out;
    }
    out.records.push_back(std::move(rec));
    at += std::size_t{noWords} * 2;
  }
  return out;
}

Decoded decodeMsRecords(const std::vector<std::uint8_t>& block, int revision) {
  return decodeMsRecords(block.data(), block.size(), revision);
}

}  // namespace msrec
