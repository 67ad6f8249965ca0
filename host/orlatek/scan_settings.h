// Scan settings the program keeps outside the tune record while it runs: whether scans print
// their tune-mass ratios, whether they log their data, the spectrum's gap limit and the spectrum
// display's own scale. They start at 0 when the program
// starts; the tune-parameter initialisation switches scan printing on and the fixed scale off.
// No Windows header: this also builds natively.
#pragma once

#include <cstdint>

extern int32_t ScanPrintFlag;
// Non-zero: every scan also stores its points as a macro matrix (LOGDATA).
extern int32_t DataLoggingFlag;
// The spectrum's line style: points further apart than this (hundredths of an amu, 0 to 2000)
// leave a gap down to the baseline (SCANPARM SCANTYPE's second pair).
extern int32_t SpectrumGapLimit;

struct SpectrumScale {
  int32_t fixed = 0;  // non-zero: the spectrum is drawn from `from` to `to`
  int32_t from = 0;
  int32_t to = 0;
};
extern SpectrumScale SpectrumDisplayScale;
