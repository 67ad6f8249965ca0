// A profile record as the mass-axis lag calibration reads it, in the record revision configured
// (msConfig.dataFormat): revision 1 with big-endian 16-bit words and masses in 1/20 AMU,
// revision 2 little-endian with masses in 1/100 AMU. Reading a revision-2 record with the
// revision-1 layout would take the wrong words for the masses and the abundances, and so give
// a wrong apex.
//
// A local reader of the one record type the calibration takes; the record-format code of run
// control owns the layouts of every record type.
//
// Context: any task; pure reads of the caller's bytes.
#pragma once

#include <cstdint>

struct AELagProfile {
  uint32_t noWords = 0;   // 16-bit words of the record
  uint16_t status = 0;
  uint32_t noPoints = 0;  // as the record says
  uint32_t loMass = 0, hiMass = 0;  // in the revision's units (1/20 or 1/100 AMU)
  double loMassAmu = 0, hiMassAmu = 0;
  uint16_t noSamples = 0, noAverages = 0;
  uint32_t maxAbundMass = 0, minAbundMass = 0;  // in the revision's units
  uint32_t maxAbund = 0, minAbund = 0;
  uint32_t pointsHeld = 0;  // the abundances within the record and the room: at most noPoints
  const uint8_t* abundances = nullptr;
  bool bigEndian = true;
};

// Reads the head of the profile record at `record`, with roomWords 16-bit words readable there.
// 0; -1 for a revision other than 1 and 2 (nothing read). A head that does not fit the room
// reads as an empty record (noWords 0).
int32_t aeLagReadProfile(const void* record, uint32_t roomWords, uint16_t revision,
                         AELagProfile* out);
// Abundance k (< pointsHeld) of the record.
uint32_t aeLagProfileAbundance(const AELagProfile& profile, uint32_t k);
