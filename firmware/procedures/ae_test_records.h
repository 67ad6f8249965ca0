// The self-test's expected ("target") records: a software model of the engine's processing of
// fake data for one recipe (sampling with the engine's fake-data perturbation, gain, averaging,
// baselines and abundance offset, burst filter, the signal's mass filter, selection or peak
// finding, threshold and ceiling, record statistics), written in the record layout of the
// configured revision (1: big-endian words; 2: little-endian with variable-length point items).
// Also the point counts that size a test's data transfer, and the test recipes.
//
// Context: the task that runs an engine self-test. The test areas have no lock: the self-test
// owns them while it runs. FillInAcquireTarget may unwind (-310) to the caller's error frame.
#pragma once

#include <cstdint>

#include "firmware/core/acq_recipe.h"

// Entries of the fake abundance table copy: one per mass-DAC code.
constexpr uint32_t AE_TEST_FAKE_CODES = 65536;

// Header words reserved before a record's point data.
constexpr uint32_t AE_R1_NOHDR_WORDS = 5;
constexpr uint32_t AE_R1_SCAN_WORDS = 9;
constexpr uint32_t AE_R1_PROFILE_WORDS = 17;
constexpr uint32_t AE_R1_CAPTURE_WORDS = 14;
constexpr uint32_t AE_R1_TRAILER_WORDS = 5;
constexpr uint32_t AE_R2_NOHDR_WORDS = 4;
constexpr uint32_t AE_R2_SCAN_WORDS = 20;
constexpr uint32_t AE_R2_PROFILE_WORDS = 30;
constexpr uint32_t AE_R2_CAPTURE_WORDS = 24;
constexpr uint32_t AE_R2_RAW_WORDS = 24;

// The self-test's working areas. The target area holds the records FillInAcquireTarget builds
// (targetWords 16-bit words of room, whatever the expected transfer length says); fake is the
// copy of the engine's fake table (AE_TEST_FAKE_CODES entries); the four scratch arrays hold
// scratchLength entries each (maximum mass / mass step + 9 is enough for any range).
struct AETestAreas {
  uint16_t* target = nullptr;
  uint32_t targetWords = 0;
  const float* fake = nullptr;
  float* pointMasses = nullptr;
  float* pointAbunds = nullptr;
  float* peakMasses = nullptr;
  float* peakAbunds = nullptr;
  uint32_t scratchLength = 0;
};

// Takes over the areas (the self-test's buffer set-up); a default AETestAreas forgets them.
void aeSetTestAreas(const AETestAreas& areas);
const AETestAreas& aeTestAreas();

// Appends one mass (mode 0: u16 big-endian 1/20 AMU; 1: u32 little-endian 1/100 AMU; 2: 1/100
// AMU in two or three bytes) at *offset and advances it; other modes write nothing. Bytes that
// would pass size are dropped without advancing. 0.
int32_t LogMasV(uint16_t mode, float mass, uint8_t* buffer, uint32_t size, uint32_t* offset);
// Appends one abundance (mode 0: packed u16 big-endian; 1: u32 big-endian; 2: u32 little-endian;
// 3: variable length; 4: the difference from *previous, with zero runs counted in *run); modes
// above 4 write nothing. The abundance converts to an integer by truncation, saturating at the
// type's limits (a negative one is 0 for the unsigned modes). Room as LogMasV. 0.
int32_t LogAbun(uint16_t mode, float abundance, uint8_t* buffer, uint32_t size, uint32_t* offset,
                uint32_t* previous, uint32_t* run);

// Builds the target records of the whole recipe wordOffset 16-bit words into the target area
// (each range over the DAC codes of its edges less its dynamic mass offset, with the recipe's
// masgs, as the engine steps them; the points' masses and the data window carry the offset):
// *target their start, *nWords their length (0 until the end). The room is the expected length
// of the armed transfer (MSDataBusExpectedDataWords) limited to the area; the part of it from the
// start is cleared first and nothing is written past it. 0; the mass filter's error (posted,
// *nWords 0); -1 without areas. A revision-1 raw scan posts -310 "FIAT: Attempt to fill in REV1
// raw scan record." and unwinds with -310 (records of earlier signals stay).
int32_t FillInAcquireTarget(const AcqRecipe* recipe, uint32_t wordOffset, uint16_t** target,
                            uint32_t* nWords);
// The same with the room given instead of asking the data bus.
int32_t aeFillInAcquireTargetRoom(const AcqRecipe* recipe, uint32_t wordOffset,
                                  uint32_t expectedWords, uint16_t** target, uint32_t* nWords);

// Fills the point count of every range of every signal block from its data edges (with the
// recipe's masgs and masos), step, tics per step and peak-find type; counts above 65535 stay
// 65535. 0; an unknown peak-find type posts -222 "Unknown peak find type requested: %d." and
// returns -1 with the later ranges untouched.
int32_t fillInMaxNoPeaks(AcqRecipe* recipe);

// The test range: sample period AEMinimumUsecPerMass, one sweep and pass, one tic per step, step
// -2, edges 12.0, 10.0, 9.5, 6.5, 6.0, 5.0 AMU, next mass 12.0, ceiling 2147483647, all else 0.
void defRangeInfo(AcqRange* range);
// One signal; every block signal number 0, code 0, gain 1.0, no baselines or bursts, one range
// in use and every range slot the test range; masgs and masos 0.
void defAcqParams(AcqRecipe* recipe);
