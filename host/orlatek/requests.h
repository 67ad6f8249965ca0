// The small instrument requests many commands share. Each but MsOnQuery and ScanSetupWrite begins
// with InterfaceCheck and returns its status when it fails; a refused request is refined with its
// detail word (InstrumentErrorRefine).
#pragma once

#include <cstdint>

#include "host/orlatek/tune_layout.h"

// 1 when the instrument answers that the mass spectrometer is on. A failed request is pushed onto
// *callerError and counts as off.
int MsOnQuery(int* callerError);
// The zone's setpoint (1112), the valve's state (1110): the zone or valve in the low and the value
// in the high 16 bits of one word.
int ZoneSetpointWrite(int zone, int value);
int ValveWrite(int valve, int state);
// The valve's state (1119) into *state.
int ValveStateQuery(int valve, int16_t* state);
// Readback `index` (1086) into *value. On the instrument type with pressure readbacks, indices 2
// and 4 are pressures (1133, converted by the library): log10 of the pressure times 10000 (index
// 2) or 1000 (index 4), held within -32767..32767; a pressure at or below 0 is a failed reading
// (8005) and *value is left as it was.
constexpr int kStatusNoPressureReading = 8005;  // "Error in reading data from the MS interface."
int ReadbackGet(int index, int16_t* value);
// The scan set-up (1107) from the scan parameters and the caller's second value (the scan step
// size), blocking, without gate and refinement.
int ScanSetupWrite(const ScanParams& params, double secondValue);
// One data record (1121 with 1 and `size`, then the library's data read) into buffer; *count gets
// the bytes read. Any failure marks the shared data record invalid (ScanDataValid).
int DataBlockRead(void* buffer, int size, int zero, int* count);
