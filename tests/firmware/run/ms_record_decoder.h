// An independent reader of buffered MS data records for tests: it takes a block of records as the
// data buffer hands them out (revision 1: big-endian 16-bit words; revision 2: little-endian) and
// turns it into plain structs, so a test can check what the firmware produced without trusting
// the firmware's own record code. It includes nothing of the firmware, only the standard library.
//
// Malformed input (a length of 0, a record running past the block, counts or a trailer that
// disagree with the record's length or head) ends the walk with an error text naming the byte
// offset; the records before it are kept. Nothing here throws on bad bytes or reads past them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace msrec {

// Record types as the data type word gives them.
enum : unsigned {
  kNoHeader = 0,
  kScan = 1,
  kProfile = 2,
  kSim = 3,
  kTotalIon = 4,
  kCapture = 5,
  kStep1 = 6,
  kRaw = 7,
  kInfo = 8,
};

// One point: a peak {mass, abundance}, or an abundance alone (mass 0) for profile, capture and
// revision-2 raw records. Masses are in the record's own unit: 1/20 AMU in revision 1, 1/100 AMU
// in revision 2.
struct Point {
  std::uint32_t mass = 0;
  std::uint32_t abundance = 0;
  bool operator==(const Point&) const = default;
};

struct Record {
  std::size_t offset = 0;          // byte offset of the record in the block
  std::uint32_t noWords = 0;       // length in 16-bit words, the whole record
  unsigned type = 0;
  unsigned signal = 0;
  std::uint32_t retentionTime = 0;  // milliseconds of run time (revision 1 only)
  std::uint32_t status = 0;         // revision 1: the buffered low byte; revision 2: the u16
  // The type's own fields by their names:
  //   revision 1, every type but total ion and INFO: noWords1;
  //     SCAN/SIM: noPeaks, basePeak, basePeakAbund; SCAN/SIM/STEP1/RAW: noWords2, trailerType,
  //     trailerStatus, totalIon (the trailer); profile: noPoints, loMass, hiMass, noSamples,
  //     noAverages, maxAbundMass, maxAbund, minAbundMass, minAbund; capture: noPoints, mass,
  //     maxAbund, minAbund, engine; INFO: nextPackageBytes, scanStart, scanEnd, procStart,
  //     procEnd, xmitStart, xmitEnd, monitorValue;
  //   revision 2, every type with a head: engine (bytes 8-15), instrumentStatus, totalIon,
  //     noPoints; SCAN/SIM/RAW: baseMass100, baseAbundance; RAW: firstMass100, lastMass100;
  //     profile: loMass100, hiMass100, noSamples, noAverages, maxAbundMass100, maxAbund,
  //     minAbundMass100, minAbund; capture: mass100, maxAbund, minAbund, engine44.
  //   Total ion, STEP1 (revision 2) and INFO (revision 2) carry their length only.
  std::map<std::string, std::uint64_t> fields;
  std::vector<Point> points;
  // Revision 2 scan, SIM, raw and no-header records whose length is not the fixed point size
  // carry a packed point stream; its points are left undecoded.
  bool pointsPacked = false;

  // The named field, or `otherwise` when this record has no such field.
  std::uint64_t field(const std::string& name, std::uint64_t otherwise = 0) const;
  bool has(const std::string& name) const { return fields.count(name) != 0; }
};

struct Decoded {
  std::vector<Record> records;  // every record before the first malformed one
  std::string error;            // empty when the whole block decoded
  bool ok() const { return error.empty(); }
};

// Decodes a block of buffered records of one revision (1 or 2).
Decoded decodeMsRecords(const std::uint8_t* data, std::size_t size, int revision);
Decoded decodeMsRecords(const std::vector<std::uint8_t>& block, int revision);

}  // namespace msrec
