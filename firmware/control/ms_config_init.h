// The start-up steps of the configuration record: its defaults at power-on, the hand-over to the
// model family that builds it, and the configuration reset. The record itself is a shared word of
// firmware/core/ms_config.h; these steps reach the family hooks and the lower hooks of control.
//
// Context: the boot task (and the configuration commands for the reset).
#pragma once

#include <cstdint>

#include "firmware/core/ms_config.h"

// At power-on: control level 2, no fake data, every field of msConfig at its default, and the
// family tests, the control level and the option comparison installed for the stores and the LON
// network, and control's fault word, acquiring light and sensor ranges for the engine interface
// (lower_hooks.h). 0.
int initMsConfigVars(uint8_t powerOn);
// At power-on: the family of the model code builds the record and its tables from the EEPROM
// bytes (its own result is not passed on) and the product name is published; 0. A code without a
// family posts -310 "Unknown instrument model %d." and returns -1, leaving the defaults. Without
// power-on: 0 at once.
int initMsConfig(uint8_t powerOn);
// The family refills the constants and tables in place (configuration reset); 0. A code without
// a family posts -310 "Error resetting configuration: unknown mode." and returns -1.
int resetMsConfig();
