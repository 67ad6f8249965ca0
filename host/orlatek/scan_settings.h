// Scan settings the program keeps outside the tune record while it runs: whether scans print
// their tune-mass ratios, and the spectrum display's own scale. They start at 0 when the program
// starts; the tune-parameter initialisation switches scan printing on and the fixed scale off.
// No Windows header: this also builds natively.
#pragma once

#include <cstdint>

extern int32_t ScanPrintFlag;

struct SpectrumScale {
  int32_t fixed = 0;  // non-zero: the spectrum is drawn from `from` to `to`
  int32_t from = 0;
  int32_t to = 0;
};
extern SpectrumScale SpectrumDisplayScale;
