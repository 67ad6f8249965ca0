// The instrument's one indicator, register 3 of the MS electronics: the Heron family's multi-colour
// status light and the Quill family's status panel of single indicator bits. The control core
// reports causes (faults by display class, the run, zones waiting, the operating level, the MS
// state, the calibrant valve); this unit decides what the indicator shows and writes it only when
// it changes, and only on the family that has that indicator. The bookkeeping runs on both.
//
// Context: any task; the state is plain module data updated without a lock (each update is short
// and ends with at most one opcode sent through msXfr).
#pragma once

#include <cstdint>
#include <string>

// ---- the status light (Heron) ------------------------------------------------------------------

constexpr uint16_t STATUS_LIGHT_UNWRITTEN = 255;
// The code last written (STATUS_LIGHT_UNWRITTEN before the first).
extern uint16_t statusLightCode;

// "STEADY " or "BLINKING " and the colour (bits 0-6 of a code): "YELLOW", "ORANGE", "GREEN",
// "DIM GREEN", "RED", "OFF"; a colour above 7 is "<unknown>".
std::string lightDesc(uint16_t colour, bool blinking);

int SLupdateFaultState(uint8_t red, uint8_t blinkingYellow, uint8_t steadyYellow);
int SLupdateRunState(uint8_t running);
int SLupdateZoneWaitState(uint8_t waiting);
int SLupdateOperatingLevelState(uint8_t first, uint8_t second);
int initStatusLightVars(uint8_t powerOn);
int initStatusLight(uint8_t powerOn);
int setupStatusLight();
int testStatusLight();
bool statusLightPresent();

// ---- the status panel (Quill) ------------------------------------------------------------------

// The panel's indicator bits: 0x01 and 0x10 written at start-up, 0x02 MS on, 0x04 calibrant valve
// open.
extern uint8_t statusPanelByte;

void SPupdateMSState(uint8_t on);
void SPupdateCalValveStatus(uint8_t open);
void SPupdateAcquireState(uint8_t acquiring);
void SPupdateVacuumStatus(uint8_t status);
int initStatusPanelVars(uint8_t powerOn);
int initStatusPanel(uint8_t powerOn);
int setupStatusPanel(uint8_t powerOn);
int testStatusPanel();
bool statusPanelPresent();
