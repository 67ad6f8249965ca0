// The engine's acquisition parameter block: a recipe becomes a 506-word header and one 1546-word
// block per signal (mass ranges with their edges on the DAC step grid, opcode sets, lens ramps,
// the minimum inter-set time and the estimated duration of one set), sent with NEW_ACQ_PARMS only
// when it differs from the copy last sent. Also the dynamic mass offset of a range and the ERS
// opcode sets of the acquire-toggle commands.
//
// Context: the tasks that define recipes (parsers, the self-test); the block and its copy have no
// lock of their own, the command exchange serialises the sends.
#pragma once

#include <cstdint>

#include "firmware/core/acq_recipe.h"
#include "firmware/core/opc_list.h"

// Header words.
constexpr int AE_HDR_INTER_SET = 0;
constexpr int AE_HDR_SET_USEC = 1;
constexpr int AE_HDR_EXPECTED_BYTES = 2;
constexpr int AE_HDR_SOA_OPCS = 3;
constexpr int AE_HDR_N_SIGNALS = 505;
constexpr int AE_HDR_WORDS = 506;
// Signal block words.
constexpr int AE_SIG_NUMBER = 0;
constexpr int AE_SIG_CODE = 1;
constexpr int AE_SIG_INV_STEP = 2;
constexpr int AE_SIG_FLYBACK = 3;
constexpr int AE_SIG_EXTRA = 4;
constexpr int AE_SIG_GAIN = 5;
constexpr int AE_SIG_BASELINES = 6;
constexpr int AE_SIG_TIME_BURST = 10;
constexpr int AE_SIG_N_RANGES = 11;
constexpr int AE_SIG_RANGES = 12;
constexpr int AE_SIG_MASS_COUNT = 672;
constexpr int AE_SIG_MASS_COEFS = 673;
constexpr int AE_SIG_TIME_COUNT = 692;
constexpr int AE_SIG_TIME_COEFS = 693;
constexpr int AE_SIG_HISTORY = 712;
constexpr int AE_SIG_N_RAMPS = 713;
constexpr int AE_SIG_RAMPS = 714;
constexpr int AE_SIG_OPCS = 1044;
constexpr int AE_SIG_WORDS = 1546;
constexpr int AE_MAX_BLOCK_RANGES = 30;
constexpr int AE_RANGE_WORDS = 22;
constexpr int AE_RAMP_SLOT_WORDS = 66;
constexpr int AE_MAX_SIGNAL_RAMPS = 5;
constexpr int AE_OPC_SET_WORDS = 502;
constexpr int AE_ACQ_PARMS_WORDS = AE_HDR_WORDS + ACQ_MAX_SIGNALS * AE_SIG_WORDS;
// Range words.
enum : int {
  AE_R_USEC_PER_TIC, AE_R_SWEEPS, AE_R_SETTLE, AE_R_RETRACE, AE_R_PASSES, AE_R_TICS, AE_R_STEP,
  AE_R_LOW_SETTLE, AE_R_LOW_FILTER, AE_R_LOW_DATA, AE_R_HIGH_DATA, AE_R_HIGH_FILTER,
  AE_R_HIGH_SETTLE, AE_R_NEXT_START, AE_R_SPARE, AE_R_DYN_OFFSET, AE_R_BURST, AE_R_FLAG_A,
  AE_R_FLAG_B, AE_R_PEAK, AE_R_THRESHOLD, AE_R_CEILING
};

extern uint32_t AE_AcqParms[AE_ACQ_PARMS_WORDS];
extern uint32_t AE_AcqParms_last[AE_ACQ_PARMS_WORDS];

struct ERSOPCSets {
  uint16_t nSets;
  uint16_t count[4];
  OPCWord opc[4][OPC_LIST_MAX];
  uint32_t waitUsec[4][OPC_LIST_MAX];
};
extern ERSOPCSets ERSOPCDef;
// Set while a continuous acquisition runs (the recipe execution sets it); 0 at power-on.
extern uint8_t AEContinuousFlag;

int32_t AE_SetAcqParameters(const AcqRecipe* recipe);
// Sends the block as it stands when its first words (the signal count's) differ from the copy
// last sent: the estimate updated, the copy taken, the block traced. The send's status; a failed
// send leaves the copy 0xFF, so the next update sends again.
int32_t aeSendAcqParmsWhenChanged();
int32_t AE_FillInAcqParms(const AcqRecipe* recipe, uint32_t block[]);
int32_t AE_FillInAcqSignalParms(const AcqSignalInfo* signal, uint32_t signalBlock[]);
int32_t AE_FillInExtAcqParms(uint32_t block[]);
int32_t AE_AcqSetUsec(const uint32_t block[]);
double AE_AcqRangeRetraceUsec(const uint32_t range[]);
int32_t AE_UpdateEstimatedAcqUsec();
int AEAdjustScanAcqRange(int32_t step, int32_t& outerStart, int32_t& filterStart,
                         int32_t& dataStart, int32_t& dataEnd, int32_t& filterEnd,
                         int32_t& outerEnd);
int traceAcqParameters();
float AEDynamicMassOffsetAMU(const AcqSignalInfo* signal, uint16_t range);
// The signal whose parameters a signal block reads: its number, or 0 for an inactive block (a
// negative number as i16), which has no parameters of its own.
uint16_t AEParmSignalOf(uint16_t number);
// A signal block's history mode (word 712): 0 with no time coefficients and no burst factor,
// else 2 when the parameter "ltfro" exists and is non-zero for the block's signal, else 1.
uint16_t AEHistoryMode(const uint32_t sig[]);
int AEClearERSOPCList();
int AEAppendERSOPCSet(const OPCList* list);
int AEUpdateERSOPCList();

// The minimum dead time between acquisition sets: a value of 0.0 ms or less means 20.0 ms. The
// current block's extension is refilled and sent when it changed. 0.
int32_t AESetMinimumInterSetTime(float ms);
float AEInterSetUsec();
// Refills the extension of the current block and sends it when it changed; a refused fill leaves
// the block as it was. The fill's status (the send's failure is posted by the exchange).
int32_t aeRefillAcqParmsExtension();
// The words of a block that are sent: the header and the filled signal blocks.
uint32_t aeAcqParmsWords(const uint32_t block[]);
// Power-on: the block zeroed, its last copy 0xFF bytes, the ERS sets cleared, minimum inter-set
// time 20000.0 µs, last estimate 0.0.
void aeAcqParmsInit();
