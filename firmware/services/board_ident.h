// Board identification: which controller board the firmware runs on and its processor clock,
// left in two globals for the acquisition engine and the configuration queries.
#pragma once

#include <cstdint>

// 3 third-generation board, 2 "Tessel III" in the model text, 1 "Motorola ADS", 0 other.
extern uint32_t TesselBoardVersion;
// Processor clock, Hz.
extern uint32_t TesselBoardSpeed;

int SetTesselBoardVersion(uint8_t powerOn);  // 0
