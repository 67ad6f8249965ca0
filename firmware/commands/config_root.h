// The CONFIG root's start-up, and the forms a host needs before it acquires: the simulated
// abundance data with its retention-time weighting (CONFIG:DATA[:FAKE]) and the control level
// towards the MS electronics (CONFIG:INST[:CNTL]). The names below are the words of those
// commands, indexed by the engine interface's ids. The root's other concerns have files of their
// own (config_lock, config_ident, config_revs, config_info).
//
// Context: the parser task of a session; initConfigSubsys in the start-up task.
#pragma once

#include <cstdint>

constexpr int CONFIG_FAKE_DATA_NAMES = 13;
constexpr int CONFIG_FAKE_RTW_NAMES = 2;

// Fake data names by id (AEFakeDataId), and weighting names by id (AERTWeightId).
extern const char* const fakeDataName[CONFIG_FAKE_DATA_NAMES];
extern const char* const fakeRTWName[CONFIG_FAKE_RTW_NAMES];

// The root's start-up: each of its parts in turn (the instrument lock, the identity items,
// ...); the first nonzero status ends it and is the result. The root keeps no per-session record
// and no parameter set.
int initConfigSubsys(uint8_t powerOn);

// The control level's word: "AVOID" (0), "IGNORE" (1), "NORMAL" (any other level).
const char* configControlLevelName(uint16_t level);
