// The data-record library: opens, reads and builds the controller's MS data records of revision 1
// (the controller's default record format): big-endian 16-bit words, every length in words and
// covering the whole record, masses in twentieths of an amu, scan abundances packed into 16 bits.
// Masses are handed out as mass x 100 (hundredths of an amu). Scan and SIM points run from high to
// low mass as the record holds them; profile points run from low to high mass.
//
// Every call checks its arguments and the record's layout first: a short, inconsistent or unknown
// record gives a negative status, never a read outside the block it was opened on.
#pragma once

#include <cstdint>

// Status codes (0 = success).
enum : int {
  MSDAT_OK = 0,
  MSDAT_ERR_ARG = -1,      // a null pointer, a negative size or count, an unknown item
  MSDAT_ERR_FORMAT = -2,   // a record format other than 1
  MSDAT_ERR_SHORT = -3,    // the record is shorter than its own length or its type's head
  MSDAT_ERR_LAYOUT = -4,   // its counts, length and trailer disagree
  MSDAT_ERR_TYPE = -5,     // the record's type does not fit the call (or is unknown)
  MSDAT_ERR_RANGE = -6,    // a point index outside the record
  MSDAT_ERR_SPACE = -7,    // the destination is too small
  MSDAT_ERR_VALUE = -8,    // a value the record cannot hold (mass or count beyond 16 bits)
};

// Record types (bits 0-3 of word 4).
enum : int {
  MSDAT_NOHEADER = 0,
  MSDAT_SCAN = 1,
  MSDAT_PROFILE = 2,
  MSDAT_SIM = 3,
  MSDAT_TOTALION = 4,
  MSDAT_CAPTURE = 5,
  MSDAT_STEP1 = 6,
  MSDAT_RAW = 7,
  MSDAT_INFO = 8,
};

// One point as the reading calls hand it out: scan, SIM and no-header records {mass x 100,
// unpacked abundance}; profile records {mass x 100, abundance}; capture records {reading number,
// reading value}.
struct MsdatPoint {
  uint32_t mass;
  uint32_t abundance;
};

struct MsdatRecord;  // an open record
using MSDAT_HANDLE = MsdatRecord*;

// Opens the record at `block` (bytes of storage there: `bytes`) of record format `format` (only 1
// is known) and hands out its handle. The block must stay while the handle is open; the record is
// read, never written. Errors: MSDAT_ERR_ARG, _FORMAT, _SHORT (fewer than 5 words, or more words
// than `bytes` hold), _LAYOUT, _TYPE.
int msdat_Init(const void* block, long bytes, int format, MSDAT_HANDLE* out);
// Checks a record the host built in place, bounded by its own length word: 0 when it is a whole
// record of format 1 that msdat_Init would open.
int msdat_InitPtr(const void* record);
// Closes a handle (a null handle is ignored).
int msdat_Finish(MSDAT_HANDLE h);
// Copies the open record into `dest` (`destBytes` of storage) and opens the copy there (*out).
int msdat_Copy(MSDAT_HANDLE h, void* dest, long destBytes, MSDAT_HANDLE* out);

// Bytes of one record of format 1 of `type` with `points` points (the last argument is reserved:
// 0): no header 10 + 4n, SCAN, SIM and STEP1 28 + 4n, profile 34 + 4n, total ion 6 + 4n,
// capture 28 + 4n; any other type, format or a negative count gives a negative status.
long msdat_GetRecordSize(int format, int type, long points, int reserved);

// Record items: 0 length in bytes, 1 retention time (ms), 2 status word, 3 1 when the record was
// cut short in the buffer (status bit 0: it overflowed its transfer), else 0, 4 signal number,
// 5 data type.
int msdat_GetRecordInfo(MSDAT_HANDLE h, int item, long* value);

// Scan and SIM items: 0 points, 1 base-peak mass x 100, 2 base-peak (maximum) abundance,
// unpacked, 3 total ion.
int msdat_GetScanInfo(MSDAT_HANDLE h, int item, long* value);
// Points first .. first + count - 1 of a scan or SIM record (index 0 is the highest mass).
int msdat_GetScanData(MSDAT_HANDLE h, long first, long count, MsdatPoint* out);

// Profile items: 0 points, 1 low mass x 100, 2 high mass x 100, 3 samples, 4 averages,
// 5 mass x 100 of the maximum, 6 maximum abundance, 7 mass x 100 of the minimum, 8 minimum
// abundance.
int msdat_GetProfileInfo(MSDAT_HANDLE h, int item, long* value);
// Points of a profile record, low to high mass; point i's mass lies at low + i x (high - low) /
// (points - 1), rounded to the nearest hundredth.
int msdat_GetProfileData(MSDAT_HANDLE h, long first, long count, MsdatPoint* out);

// Capture items: 0 readings, 1 mass x 100, 2 maximum reading, 3 minimum reading, 4 capture time in
// microseconds (the engine's words 12-13).
int msdat_GetCaptureInfo(MSDAT_HANDLE h, int item, long* value);
// Readings of a capture record as {reading number, value}.
int msdat_GetCaptureData(MSDAT_HANDLE h, long first, long count, MsdatPoint* out);

// Point i of a scan, SIM, no-header, profile or capture record as doubles: the mass in amu (for a
// capture record the reading number) and the abundance.
int msdat_GetDataPoint(MSDAT_HANDLE h, long i, double* mass, double* abundance);
// The record's total ion: the trailer's of a scan or SIM record, the sum of the abundances of a
// profile, capture or no-header record.
int msdat_GetTotalIon(MSDAT_HANDLE h, double* total);
// The most abundant point of a scan or SIM record whose mass lies within `below` amu under and
// `above` amu over `mass` (the first of equals, in record order) in *peak; returns its index, or
// -1 (and *peak {0, 0}) when no point lies in the window, the handle is not a scan or SIM record,
// or an argument is bad. `reserved` is 0.
int msdat_GetTargetScanPeak(MSDAT_HANDLE h, double mass, MsdatPoint* peak, double below,
                            double above, int reserved);

// The engine's abundance packing: a 2-bit exponent of 8 over a 14-bit mantissa, rounded to the
// nearest; 0xFFFF when it does not fit (above 16383 x 512 + 255).
uint16_t msdat_PackAbundance(uint32_t abundance);
uint32_t msdat_UnpackAbundance(uint16_t packed);

// Builders of format-1 records the host makes, in the layout the controller buffers them (noWords1,
// trailer, status 0, signal 0). Each writes into `out` (`outBytes` of storage) and returns the
// record's bytes, or a negative status (MSDAT_ERR_SPACE, MSDAT_ERR_VALUE, MSDAT_ERR_ARG).
//
// A scan (type MSDAT_SCAN) or SIM (MSDAT_SIM) record of `n` points given as {mass x 100,
// abundance}, kept in the given order (a scan runs high to low mass): masses to the nearest
// twentieth, abundances packed; the base peak is the first point of the highest packed abundance
// (mass 0, abundance 0 without points); the trailer's total ion is the sum of the abundances
// (saturating at 2^32 - 1).
long msdat_BuildScan(void* out, long outBytes, int type, uint32_t retentionMs,
                     const MsdatPoint* points, long n);
// A profile record over lowMass100 .. highMass100 (to the nearest twentieth) of `n` abundances
// with the given samples and averages; maximum and minimum (first of equals) computed.
long msdat_BuildProfile(void* out, long outBytes, uint32_t retentionMs, uint32_t lowMass100,
                        uint32_t highMass100, int samples, int averages, const uint32_t* abundances,
                        long n);
// A capture record at mass100 of `n` readings with the capture time in microseconds; maximum and
// minimum computed.
long msdat_BuildCapture(void* out, long outBytes, uint32_t retentionMs, uint32_t mass100,
                        uint32_t captureMicros, const uint32_t* readings, long n);
