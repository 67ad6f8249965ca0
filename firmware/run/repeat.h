// Command execution through a task's own parser, and repeat programs: a connection hands a program
// text to its "REP" task, which executes it N times, until stopped, or for a time. An error raised
// by a repeated command ends the program after the current pass; a run stop stops it.
//
// Context: the calling task. Each connection's repeat record is guarded by its own "REP" mutex
// (the standard wait); the REP task and the connection's parser task share it.
#pragma once

#include <cstdint>

// Executes the text through the calling task's own second parser (made on first use): the parse
// status when non-zero, else the code of the last error posted while the commands ran, else 0.
int32_t ExecuteProgram(const char* text, uint16_t length);
int32_t ExecuteProgStr(const char* text);
bool progMatches(const char* a, uint16_t lengthA, const char* b, uint16_t lengthB);

int initRepeating(uint8_t powerOn);
int StartRepeatIter(uint32_t count, const char* text, uint16_t length);
int StartRepeatFor(const char* text, uint16_t length);
int StartRepeatTime(float minutes, const char* text, uint16_t length);
int AbortRepeating();
int PauseRepeating();
int ContRepeating();
uint8_t RepInProgress();
void SignalLastRepeat();
// -1 after the standard wait, else 0.
int StopRepeating();
void termMyRepeatInfo();

// Installs the repeat programs' and ExecuteProgStr's entries of the services' and the control
// core's hooks (signalLastRepeat, termRepeatInfo, executeProgStr, StopRepeating).
void repeatInstallHooks();
