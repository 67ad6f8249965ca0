// The instrument configuration taken into the program at every activation: the configuration's
// values about the instrument, the download table, the hardware's ionization mode and the tune
// parameters set to the configuration's defaults. Also whether the instance is online, and the
// AutoDip measurement of the quadrupole frequency.
#pragma once

#include <cstdint>

#include "host/orlatek/tune_layout.h"

// 1 for a diffusion-pump system, else a turbo pump (the configuration's MS info item 14).
extern int32_t DiffusionPumpSystem;
// The number of zones of the record (9 once configured).
extern int16_t ZoneCount;

// The configuration's handle of this instance (0 when there is none).
int ConfigHandle();

// The model code, ionization capabilities, pump, current ionization mode (asked of the hardware
// on type 4), kind, title and format of the live record, and the parameter download table. Also
// points the tune file's online test and the windows' buffer at this program's.
void ConfigLoad();

// On type 4 while online: asks the ion source (1076) and sets the current ionization mode (0 for
// "EI_SOURCE", else 1). The request's status, 0 otherwise.
int IonSourceQuery();

// Resets the live record to the configuration's defaults and applies the configuration; without
// `full`, parameter values 8 and 9 and, with zone control, the zone setpoints and value 15 are
// kept. Marks the tune initialised. The status of applying the configuration.
int TuneParamsInit(int full);

// The tune-mass block's defaults, the configuration's ramp ranges and the zones' defaults.
void TuneMassBlockDefaults();

// Fault masks, parameter definitions, mass limits and step, the scan step, the peak-width
// factors, the tune-mass windows, the mass-axis limits, the valves and zones of the configuration
// into the live record; marks a full download, the ionization valves and the dynamic-ramp block
// pending; applies the mass range last. 0.
int ConfigDefaultsApply();

// The zone masks, limits and steps of the configuration.
void ZoneConfigLoad();

// 1 when the instance has an instrument, is not set offline, and the macro variable `_offline`
// is missing or 0.
int InstrumentOnline();

// Runs the AutoDip (1136) and reads the quadrupole frequency it found (1137) into *result; within
// parameter 20's limits it becomes parameter value 20, else 8081 and the value is kept.
int AutoDipRead(double* result);
