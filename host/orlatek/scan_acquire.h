// Scan and selected-ion (SIM) acquisition: the scan or SIM is started on the instrument, its
// record read into the shared data-record buffer (data_buffer.h) and measured (points, total ion,
// base peak, the peaks at the tune masses and their isotopes, refined by a centroid fit in
// centroid mode) into ScanStats (scan_stats.h) and the scan's macro variables; with data logging
// on, a scan's points also become a macro matrix. Records are opened and read only through the
// data-record library (vexodata.h), always as record format 1.
//
// Everything here runs in the program's message thread; the requests wait inside the I/O library,
// which keeps the message loop serviced.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "host/orlatek/tune_layout.h"
#include "platform/host/vexodata/vexodata.h"

// The record format every data-record call is given.
constexpr int kRecordFormat = 1;

// Statuses of the acquisitions.
constexpr int kStatusEmptyBlock = 8003;  // "MS interface control problem."
constexpr int kStatusNoPeaks = 8277;     // "Scan: no peaks found."
constexpr int kStatusMatrixExport = 6074;

// The selected-ion table of request 1109: 650 bytes, little-endian and packed; only the ion count,
// the masses and the dwell times are ever set (the bytes after them are zero).
constexpr size_t kSimTableSize = 650;
constexpr int kSimIonsMax = 30;
struct SimIonTable {
  int16_t ionCount = 0;                  // 1 to 30
  double masses[kSimIonsMax] = {};       // amu; entries beyond the count 0
  int16_t dwells[kSimIonsMax + 1] = {};  // ms; entry 30 and those beyond the count 0
};
void SimIonTableEncode(const SimIonTable& table, uint8_t image[kSimTableSize]);

// Starts the scan of `params` and takes its record into the buffer `params` refers to (its
// run-time reference; null: the shared buffer, which it then refers to): the buffer made at least
// the scan's record size (and the current record size), the lock and service-request time-outs of
// the I/O library set to the scan's time-out around ScanStart (with `reset`) and restored whatever
// it returned, the record read (8003 when nothing came), opened and counted (8277 without
// points); with `statistics` ScanStatsCompute and ScanVariablesSet; with data logging on its
// points stored as the matrix `matrixName` and their count under `countName`. ScanDataValid tells
// whether everything succeeded. 0 or the first failing status.
int ScanAcquire(ScanParams& params, int statistics, int reset, const char* matrixName,
                const char* countName);
// ScanAcquire with the matrix "scandata" and the count "scandatapts".
int ScanAcquireScandata(ScanParams& params, int statistics, int reset);
// With `reset`: acquisition reset (1034) and the scan set-up (1107, with the tune record's scan
// step size); then the scan start (1068). A refused request is refined with its detail word.
int ScanStart(const ScanParams& params, int reset);
// The scan's time-out in milliseconds: 1000 / the configuration's scan rate for the range, `step`,
// samples and averages (rounded, saturated) + 10000 x averages, at least 60000; 60000 when the
// configuration gives no rate.
int32_t ScanTimeoutGet(const ScanParams& params, double step);
// The bytes of the scan's record: 4 points per amu for scan type 0 (a SCAN record), one per `step`
// for a step scan (a STEP1 record), plus 10 points.
long ScanRecordSizeGet(const ScanParams& params, double step);

// With `setUp`: acquisition reset (1034), the ion table (1109) and its arming (1116); then the SIM
// start (1071, refined); the record taken into the buffer as a scan's (at the current record size,
// without data logging). ScanDataValid tells whether everything succeeded.
int SimAcquire(ScanParams& params, const SimIonTable& ions, int statistics, int setUp);

// Measures the open record of `points` points (`bytes` as read) into ScanStats.
void ScanStatsCompute(uint32_t bytes, uint32_t points, MSDAT_HANDLE record);
// The scan's macro variables from ScanStats: "numscanpeaks", "scanbasepeak", "scanbaseabund",
// "scantotalion", then "scanmass" i, "scanabund" i, "scanisomass" i, "scanisoabund" i for the
// three tune masses. The first failure is returned.
int ScanVariablesSet();
// The most abundant point within 0.3 amu below and 0.7 amu above `mass`: its mass (amu) and
// abundance. Its index, or -1 (both 0.0) when there is none.
int ScanTargetPeakFind(double mass, MSDAT_HANDLE record, double* foundMass, double* abundance);
// The record's points as a points x 2 matrix (mass, abundance) under `matrixName`, rows in the
// reverse order of the record (low mass first for a scan), and `points` under `countName`. The
// record-info failure, or 6074 when a row or the matrix cannot be stored.
int ScanDataToMatrix(MSDAT_HANDLE record, uint32_t points, const char* matrixName,
                     const char* countName);

// The record's point count by its data type: SCAN, STEP1 and SIM records their scan info item 0,
// profiles and captures their own item 0; any other type 0. The record-info failure otherwise.
int RecordPointCountGet(MSDAT_HANDLE record, uint32_t* count);
// The same for the record at `block` (`bytes` of storage), opened and closed for it.
int RecordPointCountFromBlock(const void* block, long bytes, int format, uint32_t* count);
// The data type (record info item 5) of the record at `block`.
int RecordTypeGet(const void* block, long bytes, int format, int* type);

// A packed 16-bit abundance: bits 0 to 13 a mantissa, bits 14 and 15 an exponent e; the value is
// the mantissa x 8^e.
uint32_t AbundanceDecode(uint16_t packed);
double AbundanceDecodeReal(uint16_t packed);

// The I/O library's time-out calls ScanAcquire makes around the scan start (tqil_SetLockTimeout,
// tqil_SetSrqTimeout unless a test puts its own to watch them; null: back to those).
struct ScanTimeoutCalls {
  void (*lockTimeout)(int handle, int value);
  int (*srqTimeout)(int handle, int ms);
};
void ScanTimeoutCallsSet(const ScanTimeoutCalls& calls);
