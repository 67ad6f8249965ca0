// The acquisition recipe: up to four signals, each a list of mass ranges with everything the
// acquisition engine needs to step the mass axis and sample abundances. The recipe builders of the
// acquisition commands fill it; the engine interface turns it into its parameter block.
//
// Context: built on the caller's stack or in a record of the calling command subsystem.
#pragma once

#include <cstdint>

constexpr uint16_t ACQ_MAX_SIGNALS = 4;
constexpr uint16_t ACQ_MAX_RANGES = 31;

struct AcqRange {
  float usecPerTic;
  uint16_t nAverage;
  uint16_t rangeIndex;
  uint32_t moveDelay;     // µs
  uint32_t retraceDelay;  // µs
  uint16_t repeatCount;
  int32_t samples;
  int16_t step;           // DAC steps per point, negative downward
  float preStartMass;     // AMU, in scan order
  float filterStartMass;
  float startMass;
  float endMass;
  float filterEndMass;
  float postEndMass;
  float nextStartMass;
  float dynamicMassOffset;
  float burst;
  uint8_t dataFlagA;
  uint8_t dataFlagB;
  uint16_t peakDetect;
  uint32_t threshold;
  uint32_t ceiling;
  uint16_t nPoints;
};

struct AcqSignalInfo {
  uint16_t signal;
  uint16_t code;
  uint32_t flybackDelay;  // µs
  uint32_t reserved;
  float abundanceGain;
  float baseline[4];
  float timeBurst;
  uint16_t nRanges;
  AcqRange ranges[ACQ_MAX_RANGES];
};

struct AcqRecipe {
  int16_t masgs;
  int16_t masos;
  uint16_t nSignals;
  AcqSignalInfo signals[ACQ_MAX_SIGNALS];
};
