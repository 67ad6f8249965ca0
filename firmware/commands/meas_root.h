// The MEAS root: peak measurement at masses the host names. For each mass a profile is taken
// over a window centred on it (the PSCN root's explicit-window profile with signal 0's profile
// settings), and the reply gives the mass of the profile's highest point, its highest and lowest
// abundance and the full width at half height. The records stay in the data buffer for the host
// like any acquisition's; the measurement reads copies of them (meas_peak.h).
//
// Context: the handlers run in the parser task of the calling session; the profile acquisition
// blocks that task and holds "PSCN" only while it reads the settings. The root has no shared
// record and no lock: each session's PeakMeasSettings are its own.
#pragma once

#include <cstdint>

constexpr uint16_t MEAS_MAX_MASSES = 10;
constexpr double MEAS_MAX_WINDOW = 10.0;  // AMU

// The per-session record "MEAS".
struct PeakMeasSettings {
  int32_t lastMassCount;                  // masses of the last MEAS:PEAK:MASS?, windows WNDW? shows
  double peakWindow[MEAS_MAX_MASSES];     // window width of the 1st to 10th mass, AMU
};
static_assert(sizeof(PeakMeasSettings) == 88);

// powerOn: registers the session record "MEAS" (lastMassCount 1, every window 5.0 AMU); the
// registration's status. Otherwise nothing (*RST leaves the record alone); 0.
int initMeasSubsys(uint8_t powerOn);
