// The instrument interface layer's plain computations, apart from any request: how a refused
// request's text is classified and how a converted pressure becomes a readback value. No Windows
// header: these also build natively.
#pragma once

#include <cstdint>

// The error a device-dependent refusal's text stands for: 8010 when it contains 1310 followed by
// a comma and a double quote, else 8012 when it contains 1201 so, else 8011.
int InstrumentErrorClassify(const char* text);

// A pressure readback as the instrument types with pressure readbacks report it: log10 of the
// converted pressure times 10000 (index 2) or 1000 (index 4), rounded half away from zero and held
// within -32767..32767 (never -32768, the "no reading" value). False for a pressure at or below 0,
// which is no reading at all.
bool PressureReadbackValue(int index, double pressure, int16_t* value);
