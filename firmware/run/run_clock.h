// The run clock: seconds of run time since the last run start plus its offset. It keeps running
// while a run is paused and after it stops; it stamps data, run events and the run table.
//
// Context: any task; readRunClock also from device-model threads through the services' hook.
#pragma once

#include <cstdint>

int initRunClock(uint8_t powerOn);
void startRunClock(double offset);
double readRunClock();
double readPreviousMaxRunTime();
