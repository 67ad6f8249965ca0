// The program's one copy of the instrument's tune state and the program-wide flags around it:
// the live tune record and the peak-profile block that follows it for instrument types 2 to 4,
// whether the tune parameters were initialised, the host instrument type and ionization mode, and
// the four pending-download marks the next parameter download honours. All start as at program
// load: the record all zero, every download mark set. No Windows header: this also builds natively.
#pragma once

#include <cstdint>

#include "host/orlatek/tune_layout.h"

extern TuneRecord LiveTune;
extern PeakProfileBlock LivePeakProfile;

// Set once the configuration was loaded and the tune parameters initialised; instrument requests
// are refused until then.
extern int32_t TuneInitialised;

// The host instrument type 0 to 4 (the configuration's info item 2) and the current ionization
// mode (0 electron ionization, 1 chemical ionization).
extern int16_t InstrumentType;
extern int16_t CurrentIonMode;

// Download marks: everything optional is sent while a full download is pending, otherwise only the
// blocks whose own mark is set.
extern int32_t FullDownloadPending;
extern int32_t ValvesPending;
extern int32_t DynamicRampPending;
extern int32_t VacuumGaugePending;

// The pairs the all-parameters download hands to the I/O library, which reads them at call time:
// for each downloadable parameter of the configuration, in its order, the address of its
// definition's available byte and of its value in LiveTune. Built when the configuration is loaded.
extern intptr_t ParamDownloadTable[kParamCount][2];
extern int32_t ParamDownloadCount;

// Types 2 to 4 have per-zone heaters, the peak-profile block and the current-settings file; type 4
// is the family with its own dialogs, pressure readbacks and chemical-ionization source.
inline bool ModelHasZoneControl() { return InstrumentType >= 2 && InstrumentType <= 4; }
inline bool ModelIsQ7() { return InstrumentType == 4; }
