// The acquisition monitor: converts one monitor definition (inputs, abundances and total ion
// current compared with thresholds and slopes, and the outputs they drive) into the engine's
// 850-word block and sends it when it differs from the block last sent; sets the IOB output
// modes the definition implies; forces the outputs, feeds fake analog inputs, clears the output
// queues; keeps the monitor values the data stream reports ("AMON"); and at the end of an
// acquisition restores the outputs after the longest output delay in the task "AMRS".
//
// Context: the caller's task (parsers, run control, the self-test); the engine exchange
// serialises the sends, the hold-off keeps definitions from the engine while its active
// parameters are locked. The monitor values are shared with the data-bus task under "AMON"; the
// delayed restore is shared with "AMRS" under "AMRR" (1 s lock waits). A refused definition
// raises -222 (posted, unwound to the caller's error frame) before anything is written.
#pragma once

#include <cstdint>

#include "platform/kernel/kernel.h"
#include "platform/kernel/sem.h"

constexpr int ACQ_MON_MAX_SUBSETS = 31;
constexpr int ACQ_MON_MAX_SOURCES = 23;
constexpr int ACQ_MON_MAX_DESTINATIONS = 3;
constexpr int ACQ_MON_MAX_MASSES = 16;
constexpr int ACQ_MON_MAX_ANALOG = 3;
constexpr int ACQ_MON_MAX_ION = 16;
constexpr int ACQ_MON_MAX_TIC = 4;
constexpr int ACQ_MON_INPUTS = 32;
constexpr int ACQ_MON_OUTPUTS = 3;
constexpr int AE_ACQ_MON_WORDS = 850;

// Source kinds, analog input types, ion types, output identifiers.
enum : uint16_t { ACQ_MON_ANALOG = 1, ACQ_MON_ION = 2, ACQ_MON_TIC = 3 };
enum : uint16_t { ACQ_MON_IOBFLOW = 1, ACQ_MON_IOBAUX = 2, ACQ_MON_IOBDAD = 3 };
enum : uint16_t { ACQ_MON_IONMAX = 1, ACQ_MON_IONMIN = 2, ACQ_MON_IONSUM = 3 };
enum : uint16_t { ACQ_MON_NOTEE = 0, ACQ_MON_IOBFCR = 1, ACQ_MON_IOBAUXR = 2, ACQ_MON_IOBAO = 3 };
// Combine codes of a definition (subsets: OR, AND; triggers: also threshold-only, slope-only).
enum : uint16_t { ACQ_MON_OR = 1, ACQ_MON_AND = 2, ACQ_MON_THRESHOLD = 3, ACQ_MON_SLOPE = 4 };

struct AcqMonSource {
  uint16_t kind;  // ACQ_MON_ANALOG, _ION, _TIC
  uint16_t subset;
  float minPeakWidth;
  float maxPeakWidth;
  float threshold;
  uint16_t triggerCombine;  // 1 OR, 2 AND, 3 threshold only, 4 slope only
  float slope;
  uint16_t teeOutput;  // ACQ_MON_NOTEE or ACQ_MON_IOBAO
  float teeDelay;      // s
  float teeInMin;
  float teeInMax;
  uint16_t analogTypeOrMask;  // analog: the input type; ion and TIC: the signals watched
  uint16_t ionType;           // ion: IONMAX, IONMIN, IONSUM
  float analogDelayOrWindow;  // analog: input delay, s; ion: mass window, AMU
  uint16_t massCount;
  float masses[ACQ_MON_MAX_MASSES];
};

struct AcqMonDestination {
  uint16_t output;  // ACQ_MON_IOBFCR, _IOBAUXR (refused), _IOBAO, or 0
  uint8_t activeHigh;
  float value3;
  float delay;  // s
  float value2;
};

struct AcqMonParams {
  uint16_t subsetCount;
  uint16_t subsetCombine[ACQ_MON_MAX_SUBSETS];  // ACQ_MON_OR or ACQ_MON_AND
  uint16_t sourceCount;
  AcqMonSource sources[ACQ_MON_MAX_SOURCES];
  uint16_t destinationCount;
  AcqMonDestination destinations[ACQ_MON_MAX_DESTINATIONS];
};

struct AcquireMonitorStateRec {
  OsSemId resource;  // "AMON"
  uint32_t runTimeMs;
  uint32_t triggered;
  uint32_t inputStatus[ACQ_MON_INPUTS];
  float inputValue[ACQ_MON_INPUTS];
  uint32_t outputValue[ACQ_MON_OUTPUTS];
};

// The current definition (a copy of the last one converted), the block last built and the copy
// last handed to the engine (0xFF bytes at power-on and after a failed send, so that the next
// block goes out).
extern AcqMonParams AcqMonParamsCurrent;
extern uint32_t AE_AcqMonParms[AE_ACQ_MON_WORDS];
extern uint32_t AE_AcqMonParms_last[AE_ACQ_MON_WORDS];
extern AcquireMonitorStateRec AcquireMonitorState;

// While the hold-off is in force: traces "AESAMP: Holding off new acqMonParams . . .", parks a
// copy of def with the flag (a later one replaces it; the copy stays unchanged until the release
// sends it) and returns 0. Otherwise AE_UpdateAcqMonParameters.
int32_t AESetAcqMonParameters(const AcqMonParams* def, uint8_t zeroAnalogOutFirst);
// Converts def (a refusal raises -222 with nothing written), makes it the current definition,
// sends the block when it differs from the copy last sent (the send's failure is returned), then
// sets the IOB output modes (initAcqMonOutputValues).
int32_t AE_UpdateAcqMonParameters(const AcqMonParams* def, uint8_t zeroAnalogOutFirst);
// The current definition again, flag 0 (shell command).
int32_t AEUpdateAcqMonParameters();
// SET_ACQ_MON_FORCE {1 or 0}.
int32_t AEForceAcqMonActive(uint8_t force);
// SET_ACQ_MON_FAKE: flowCount, T, auxCount, T, dadCount, T and 18 zero words; T = t x 1000 +
// 0.5 truncated.
int32_t AEUpdateFakeAcqMonAInValues(float t, uint32_t flowCount, uint32_t auxCount,
                                    uint32_t dadCount);
// One monitor sample in or out under "AMON"; when the lock cannot be had, -310 "Error locking
// Acquire Monitor State resource." is posted, nothing is copied and -1 returned.
int32_t AENoteAcqMonValues(uint32_t runTimeMs, uint32_t triggered, const uint32_t inputStatus[32],
                           const float inputValue[32], const uint32_t outputValue[3]);
int32_t AEGetLastAcqMonValues(uint32_t* runTimeMs, uint32_t* triggered, uint32_t inputStatus[32],
                              float inputValue[32], uint32_t outputValue[3]);
// The opcodes 172 and 174 with data 0xFFFF (250 µs each), then the force released; the first
// failure.
int32_t AEClearAcqMonOutputQueues();
// Releases the force and schedules the restore of iobao, iobcd2a and iobfcr to their present on
// values after iobMaxOutDelay() in the task "AMRS". The force's failure, else 0 or -1 (the
// resource "AMRR" or the task could not be had).
int32_t AEResetAcqMonOutputValues();
// The longest tee or destination delay of the entries in use in AE_AcqMonParms, µs.
uint32_t iobMaxOutDelay();
// 1 when nothing in AE_AcqMonParms drives the analog output and only IOBDAD inputs are in use.
uint32_t iobD2AUnusedAndDADAcqMonOnly();
// The IOB output modes for the block last built: nothing without iobcd2a; else a waiting restore
// is stopped, iobao goes to 0.0 (then 500 ms) when asked and the analog output is used, and
// iobcd2a to 0.0 (DAD loop) or 1.0. 0.
int32_t initAcqMonOutputValues(uint8_t zeroAnalogOutFirst);
// Stops a waiting restore and waits up to 5 s for "AMRS" to end (-310 "Error terminating AcqMon
// Reset task." after that). From "AMRS" itself only the request is set. 0.
int32_t termAcqMonBackgroundReset();
// Body of "AMRS".
void amrEngine(uint32_t delayUsec);
// Id of the running "AMRS", 0 when none.
OsTaskId aeAcqMonRestoreTask();

// Power-on: the definitions and blocks zeroed, the last-sent copy 0xFF, the monitor state zeroed
// with "AMON" registered (-310 "Error registering Acquire Monitor state resource." on failure).
void aeMonitorInit();
