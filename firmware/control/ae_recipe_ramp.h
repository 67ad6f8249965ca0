// The parameter ramp of the engine's last recipe: one parameter (and a linked one) stepped through
// the change queue with one scan of the recipe per step. A control procedure: it applies
// parameters through control's change queue and reads control's fault word between the engine's
// executions.
//
// Context: tasks (the ramp commands); blocks for the steps' delays and scans.
#pragma once

#include <cstdint>

struct Parm;

// nSteps steps from start by increment: the parameter (and the linked one at slope x value +
// offset within its limits) applied for signal 0, stepDelayUsec slept, one scan with start flag
// 0; stops after the first step that leaves an MS fault. The caught error (posted once more as
// "Error executing Acquisition Engine ramp recipe = %d"), else 0.
int32_t AEExecuteLastRecipeRamp(Parm* parm, uint32_t stepDelayUsec, double start,
                                double increment, int16_t nSteps, Parm* linkedParm, double slope,
                                double offset, double linkedMin, double linkedMax);
