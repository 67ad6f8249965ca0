// Lens ramps: a lens value that follows the scanned mass as a piecewise-linear function. Global
// ramps reach the engine as the dynamic ramp table (NEW_DYNAMIC_RAMP_PARMS); per-signal ramps
// travel in the parameter block's signal slots. Definitions are checked whole before they are
// stored; the queries tell the opcode sets and the commands whether a lens is ramped.
//
// Context: parser tasks; the tables have no lock of their own, the exchange serialises the sends.
#pragma once

#include <cstdint>

#include "firmware/core/opc_list.h"

struct Parm;

constexpr int AE_RAMP_MAX_LEVELS = 32;       // levels of a definition
constexpr int AE_RAMP_MAX_SENT_LEVELS = 30;  // defined levels that fit a slot with its end pairs
constexpr int AE_MAX_GLOBAL_RAMPS = 8;
constexpr int AE_DYNAMIC_RAMP_WORDS = 1 + 66 * AE_MAX_GLOBAL_RAMPS;

struct LensRampDef {
  const Parm* parm;
  uint16_t nLevels;
  float masses[AE_RAMP_MAX_LEVELS];
  float values[AE_RAMP_MAX_LEVELS];
  OPCWord opcode;  // lens opcode and the data bits ORed into every value
};

extern LensRampDef LensRamp[AE_MAX_GLOBAL_RAMPS];
extern LensRampDef AcqLensRamp[4][5];
extern uint16_t aeLensRampCount[5];  // 0 the global table, 1 to 4 the signal tables
extern uint32_t AE_DynamicRampParms[AE_DYNAMIC_RAMP_WORDS];

int32_t AEAppendLinearRamp(uint16_t signal, const Parm* parm, uint16_t nLevels,
                           const float masses[], const float values[], const OPCWord* opcodeInfo);
int32_t AEOffsetLinearRamp(uint16_t signal, const Parm* parm, float offset, float* appliedOffset);
int32_t AEShiftLensRamp(uint16_t signal, const Parm* parm, float delta, float minValue,
                        float maxValue);
int32_t AEClearRampTable(uint16_t signal);
int32_t AEUpdateRampTable();
int32_t AE_AppendLinearRampDAC(uint16_t nLevels, const float masses[], const uint32_t dacBits[],
                               const OPCWord* opcodeInfo);
int32_t AE_UploadRampTable();
// One per-signal ramp into a 66-word slot; -2 (posted) when its levels do not fit.
int32_t AE_FillInLinearRamp(uint32_t slot[], uint16_t signal, const LensRampDef* ramp);
bool AELensBeingRamped(const Parm* parm);
bool AELensBeingRampedSS(uint16_t signal, const Parm* parm);
bool AELensBeingRampedForAny(uint32_t signalMask, const Parm* parm);
bool AELensBeingRampedOnlyForOtherSignals(uint16_t signal, const Parm* parm);
int AEAppendDynamicRampOPCs(OPCList* list, uint16_t massDac);
// The engine's accumulated abundance count (the reply word read as a single-precision value);
// 0.0 with the failing status, or when the reply has no word.
int32_t AEGetAccumulatedAbundanceCount(double* count);
// Power-on: both tables, the counts and the wire table zeroed.
void aeRampsInit();
