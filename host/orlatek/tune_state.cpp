// The program-wide tune state (tune_state.h).
#include "host/orlatek/tune_state.h"

// Gives the extern declarations their one definition; the integer flags are constant-initialised,
// so their start values precede any run-time initialiser.
TuneRecord LiveTune;
PeakProfileBlock LivePeakProfile;
int32_t TuneInitialised = 0;
int16_t InstrumentType = 0;
int16_t CurrentIonMode = 0;
int32_t FullDownloadPending = 1;
int32_t ValvesPending = 1;
int32_t DynamicRampPending = 1;
int32_t VacuumGaugePending = 1;
intptr_t ParamDownloadTable[kParamCount][2] = {};
int32_t ParamDownloadCount = 0;
