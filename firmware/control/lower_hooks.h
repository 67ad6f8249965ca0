// The control core's functions in the hook tables of the layers below it: the device buses and
// stores (family tests, control level, option comparison, parameter and zone values by name, the
// sensors of the LON status array) and the acquisition engine interface (restoring
// shutdown-cleared outputs, writing a parameter's opcodes and applying a value by name; what the
// engine only reads of the parameters it reads from the core directly).
//
// Context: installed by the power-on start-up steps in the boot task.
#pragma once

// The family tests, the control level and the option comparison (the configuration record's).
void msConfigInstallLowerHooks();
// Parameter and zone access by name for the stores, and the engine's parameter writes.
void parmInstallLowerHooks();
// The LON layer's note that it has just read the converter's status array (the sensors it carries).
void sensorInstallLowerHooks();
// What the engine interface calls of control: the MS fault word, the acquiring light and the
// sensor rows' ranges.
void engineInstallLowerHooks();
