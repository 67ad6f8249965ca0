// Small shared routines of the control core: masses and mass steps rounded to the instrument's
// mass step and checked against its mass range, abundances converted between the log amplifier's
// logged counts and linear abundance, abundances packed into 16 bits with a 2-bit octal exponent,
// a stable in-place sort, and the power-of-two test. All read msConfig.
//
// Context: any task; checkMass and checkMassRange raise (-222) and so need an error frame.
#pragma once

#include <cstdint>

// The step rounded to a whole number of mass steps: at least 1 and at most 32767 of them, with the
// step's sign.
double actualMassStep(double step);
// The mass rounded to the nearest whole number of mass steps (not limited to 16 bits).
double actualMass(double mass);
// minMass <= mass <= maxMass.
bool validMass(double mass);
// Both masses valid and low < high.
bool validMassRange(double low, double high);
// An invalid mass (range) posts -222 "Invalid mass %.2lf specified." ("Invalid mass range
// [%.2lf:%.2lf] specified.") and unwinds with -222.
void checkMass(double mass);
void checkMassRange(double low, double high);

// abunK1 x (2^(count x abunK2) - 1), and its inverse log2(abundance / abunK1 + 1) / abunK2. The
// integer forms round (+ 0.5, truncated) and saturate at 0 and 0xFFFFFFFF.
float fUnloggedAbundance(uint32_t count);
uint32_t unloggedAbundance(uint32_t count);
float fLoggedAbundance(uint32_t abundance);
uint32_t loggedAbundance(uint32_t abundance);
// Exponent e (top 2 bits) and 14-bit mantissa m with abundance ~ m x 8^e; 0xFFFF when even e = 3
// cannot hold it. unpackedAbundance gives back m x 8^e.
uint16_t packedAbundance(uint32_t abundance);
uint32_t unpackedAbundance(uint16_t packed);

// In-place exchange sort of adjacent elements (swapped byte by byte when compare answers more
// than 0), so equal elements keep their order. compare must not raise.
void mgSort(void* first, uint32_t count, uint32_t size, int (*compare)(const void*, const void*));
// 1, 2, 4, ... 32768; 0 is not.
bool validPower2(uint16_t value);
