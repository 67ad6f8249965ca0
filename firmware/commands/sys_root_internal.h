// Inside the SYS root: the operating level's shared words and process entries, shared between
// its start-up (sys_root.cpp) and the level's own file (sys_olvl.cpp).
#pragma once

#include <cstdint>

#include "firmware/services/tq_timer.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/sem.h"

extern uint16_t olvlSetpoint;
extern uint16_t olvlLevel;
extern TqTimerValue olvlLevelStart;
extern uint8_t olvlReadyNoted;
extern uint16_t olvlZoneState;
extern OsTaskId olvlProcess;
extern OsSemId olvlStatusResource;

// The process bodies: the whole vent and pump-down state machine, or the zones' settling alone.
void olvlEngineHeron(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
void olvlEngineQuill(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t);
// The starting setpoint and level.
void olvlStart(uint16_t setpoint, uint16_t level);
// Every word as at load (a later start of the module begins afresh).
void olvlResetState();
