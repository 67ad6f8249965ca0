// The LON network of the Heron family as the firmware models it: the converter on the serial
// command bus (found by its identification "TARN TO LON CONV"), its revision levels LHV and LFV,
// the node table with its network-variable records, the value-name lists, building and
// rebuilding the tables from their rows, the lookups by name, and the two transfer primitives on
// which every variable access rests. The power distribution board's power-on reset and the wait
// that follows it live here too.
//
// Context: the boot task builds the tables before other users start (a rebuild runs with
// interrupts disabled by its caller). Transfers run in tasks; each holds the bus lock CBUS for one
// request (and the recovery read after a failure) and blocks on the reply. Lock order where
// several are held: LPDB, then LIOP, then CBUS.
#pragma once

#include <cstdint>

#include "firmware/services/tq_timer.h"
#include "platform/kernel/sem.h"

enum LonFormat : uint16_t {
  LON_U8 = 0,
  LON_I16 = 1,
  LON_U16 = 2,
  LON_I32 = 3,
  LON_U32 = 4,
  LON_FLOAT = 5,
  LON_TEXT = 6,
  LON_BYTES = 7,
  LON_WORDS = 8,
  LON_DATETIME = 9,
  LON_NODE_STATUS = 10,
  LON_PDB_STATUS = 11,
  LON_NODE_ID = 12,
  LON_NODE_EVENT = 13,
  LON_TPC_EVENT = 14,
  LON_PDB_EVENT = 15,
};
constexpr uint16_t LON_INPUT = 0;
constexpr uint16_t LON_OUTPUT = 1;
constexpr uint16_t LON_INDIVIDUAL = 0;
constexpr uint16_t LON_GROUP = 1;
constexpr int LON_VALUE_BYTES = 60;
constexpr uint16_t LON_NODE_COUNT = 7;

struct LonMnemonic {
  const char* name;  // lower case; null ends the list
  uint16_t value;
};

struct LonNode;
struct LonVar;

struct LonGroupMember {
  const char* node;
  const char* variable;
  LonVar* var;  // resolved member
};

struct LonVar {
  LonNode* node;
  const char* name;
  uint16_t direction;    // LON_INPUT, LON_OUTPUT
  uint16_t format;       // LonFormat
  uint16_t storedSize;
  uint16_t wireSize;
  uint16_t selector;     // 0: local, never transferred by itself
  const char* printFormat;
  uint32_t postTransferDelay;  // µs
  uint16_t kind;         // LON_INDIVIDUAL, LON_GROUP
  double minimum;        // individual variables
  uint16_t memberCount;  // group variables
  uint8_t sendPending;
  LonGroupMember* members;
  double maximum;
  LonMnemonic* mnemonics;
  const char* aliasNode;  // null: not an alias
  const char* aliasVariable;
  LonVar* aliasSource;
  int16_t aliasOffset;
  int16_t aliasShift;    // reading: >= 0 right, < 0 left by its magnitude
  uint32_t aliasMask;
  LonVar* groupParent;
  uint8_t value[LON_VALUE_BYTES];  // stored layout
  TqTimerValue lastTransfer;
};

struct LonNode {
  const char* name;
  const char* description;
  int16_t statIndex;
  int16_t statFakeIndex;
  uint16_t variableCount;
  LonVar* variables;
};

struct LonModuleState {
  uint8_t lonIdentifyTried;
  uint8_t lonConverterAddress;  // 0: none found
  OsSemId lonIoResource;        // LIOP
  OsSemId lonPdbResource;       // LPDB
  uint8_t lonConverterOnline;
  uint16_t lonNodeCount;
  TqTimerValue pdbDateTimeSetAt;
  TqTimerValue igOffSince;
  uint8_t igLastState;
  uint16_t LHV;
  uint16_t LFV;
  int16_t lonIgNode, lonTpcNode, lonPdbNode;
  LonVar* pdbSsvStateIn;
  LonVar* pdbSsvStateOut;
  LonVar* pdbCdsvStateIn;
  LonVar* pdbCdsStateOut;
  LonVar* pdbDiagOut;
  uint8_t cdsCommandedValves;
  TqTimerValue cdsCommandedAt;
  uint8_t lonGroupSendsQueued;
  TqTimerValue pdbResetWait;  // all zero: no wait pending
};

extern LonModuleState lonState;
extern LonNode* lonNodes;  // null when no table was built
extern LonMnemonic* controlMnemonics;
extern LonMnemonic* igstateMnemonics;
extern LonMnemonic* onoffMnemonics;
extern LonMnemonic* offxonMnemonics;
extern LonMnemonic* offmedonMnemonics;

// Set-up. initLONConverterVars builds (1) or refills (0) the state, lists and node tables; table
// faults raise -310 or -222 to the caller's frame. A second power-on build reuses the resources
// and allocations of the first.
void initLONConverterVars(uint8_t first);
int initLONConverter(uint8_t powerOn);
int setupLONConverter(uint8_t powerOn);
int testLONConverter();
uint16_t LONHardwareRev();
uint16_t LONFirmwareRev();
uint8_t LONConverterPresent();

// Lookups (lower-cased names).
int16_t LONNodeIndex(const char* name);
int16_t LONVarIndex(int16_t node, const char* name, uint16_t direction);
LonVar* LONVarMate(LonVar* v);
uint8_t LONSourceIncludes(const char* srcNode, const char* srcVar, const char* node,
                          const char* var, uint16_t direction);

// Transfers: 0 or a failure status. Without a converter they succeed and reads leave the reply
// as it was; every transfer first waits out the PDB reset wait.
int32_t getLONValue(uint8_t selector, const uint8_t* param, uint16_t paramLength,
                    uint8_t replyLength, uint8_t* reply);
int32_t setLONValue(uint8_t selector, uint8_t length, const uint8_t* data);
int32_t checkConverterIO();
int32_t resetLONConverter();

// The wait after the PDB reset (traced), shared by the transfers and the simulated reads.
void lonWaitForPdb();
// The variable record at (node, index), or null.
LonVar* lonVarAt(int16_t node, int16_t index);
// Trace lines name the value bytes that exist only (00 for the rest).
uint8_t lonByteOrZero(const uint8_t* bytes, uint16_t length, uint16_t index);

// Tests only: releases LIOP, LPDB and every table, so the next power-on build starts afresh.
void lonConverterForget();
