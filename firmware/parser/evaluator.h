// The semantic evaluator (semevalHandle): turns a matched message unit into action. It takes the
// form's resource locks, runs the form's engine (direct stub call, set, query or back-compatible)
// and, once per program message, the coupling's end-of-message step. It also holds the handle
// array through which the argument-unpacking stubs give each command handler its context.
//
// Context: an evaluator belongs to one parser instance and runs in that instance's task. The
// engines run inside the parse loop's error frame: a handler that unwinds ends the evaluation.
#pragma once

#include <cstdint>

#include "firmware/parser/scpi_objects.h"

struct SeCouplingObject;

// Evaluator table (generated data).
using SeEomFn = int16_t (*)(void* istate, void** handles, void* a, void* b);
struct SeTable {
  uint32_t reserved[10];
  PyxResolver* resolver;  // maps function-code records; may be null
  uint32_t reserved2[3];
  const SeFcodRecord* const* fcodTable;
  uint16_t selfIndex;
  uint16_t istateIndex;
  uint16_t rlockIndex;
  uint16_t memmgrIndex;
  uint16_t hapreporterIndex;
  uint16_t scpiDebugIndex;
  SeEomFn endOfMessage;  // may be null
  const char* const* handleNames;
  uint16_t handleCount;
  uint16_t reserved3;
  uint32_t fcodCount;
  uint32_t reserved4;
};

// A coupling identifier: a record whose first word is the group's resolution function.
using SeResolutionFn = int16_t (*)(void* istate, void** handles, void* a, void* b);
struct SeCoupling {
  SeResolutionFn resolve;
};

// Target operations of a set descriptor's parameter.
struct SeTarget;
using SeTargetOp = int16_t (*)(SeHandle* se, const ScpiValue* value, const SeTarget* target,
                               void* values, void* a, void* b);
using SeTargetRead = int16_t (*)(SeHandle* se, void* istate, HrReporter* hr, uint32_t kind,
                                 const SeTarget* target, void* a, void* values,
                                 ScpiValue* response);
struct SeTargetOps {
  void* reserved[2];
  SeTargetOp store;
  SeTargetRead read;
  SeTargetOp setMinimum;
  SeTargetOp setMaximum;
  SeTargetOp setDefault;
  SeTargetOp step;
  SeTargetOp further;  // value kind 3
};
struct SeTarget {
  const void* element;
  const SeTargetOps* ops;
};

using SeApplyFn = int16_t (*)(void* istate, void** handles, ScpiFop* fop, void* zero);
struct SeSetDescriptor {
  const SeCoupling* const* coupling;  // null-terminated, or null
  SeApplyFn apply;
  uint16_t parmCount;
  const SeTarget* const* targets;
};

// Value kinds beyond those of the builders that the engines act on.
constexpr uint32_t SE_VK_FURTHER = 3;
constexpr uint32_t SE_VK_CURRENT = 14;

// The evaluator object.
struct SeObject {
  SeHandle ops;
  void** handles;
  SeCouplingObject* coupling;
  const SeFcodRecord* const* groupMembers;  // of the group being resolved
  uint16_t groupCount;
  uint8_t groupBumped;
  int16_t* status;  // caller's status of the running evaluation
  uint8_t istateLocking;
  const SeTable* table;
};

extern const char* const se_ident;
// The handle names of the firmware's evaluator table.
extern const char* const handleNameTbl[16];

SeHandle* se_open(PyxMemMgr* mm, const SeTable* table);

int16_t se_evaluate(SeHandle* se, ScpiFop* fop, void** response, int16_t* status,
                    uint8_t endOfMessage);
int16_t se_evaluateBumpedValues(SeHandle* se, ScpiFop* fop, void** response, int16_t* status,
                                uint8_t endOfMessage);
int16_t se_registerHandle(SeHandle* se, const char* name, void* handle);
int16_t se_getHandle(SeHandle* se, const char* name, void** handle);
int16_t se_close(SeHandle* se);
int16_t se_lockFunction(SeHandle* se, const SeFcodRecord* fcod, uint32_t query);
int16_t se_unlockFunction(SeHandle* se, const SeFcodRecord* fcod, uint32_t query);
int32_t se_calcFlatSubopIndex(SeHandle* se, const void* a, const int16_t* b);
int16_t se_enableIstateLocking(SeHandle* se, uint8_t flag);
uint32_t se_getFcodeIndex(SeHandle* se, const SeFcodRecord* fcod);
uint32_t se_getFcodeID(SeHandle* se, const SeFcodRecord* fcod);
int16_t se_recall(SeHandle* se, const SeFcodRecord* const* list);

// The group a resolution function is called for: its members, their count and its bumped flag.
void se_currentGroup(SeHandle* se, const SeFcodRecord* const** members, uint16_t* count,
                     uint8_t* bumped);
// Writes the happening with the text to the hapreporter and tells the debugger.
void se_writeHappening(SeHandle* se, int16_t hap, const char* text);

// ---- value routines for state-vector targets -----------------------------------------------
// Nearest multiple of the resolution; halves away from zero.
int32_t se_roundLong(int32_t value, int32_t resolution);
// Nearest multiple of the resolution; halves up.
uint32_t se_roundUInt32(uint32_t value, uint32_t resolution);
// A value outside low..high wraps round into it.
int32_t se_wrap_int(int32_t value, int32_t low, int32_t high);
uint32_t se_wrap_uint(uint32_t value, uint32_t low, uint32_t high);
// Snaps a positive value to a member of a decade series (1, 2 = 1-3, 3 = 1-2-5,
// 6 = 1-1.5-2-3-5-7.5); hap_systemError for another series.
int16_t se_setCardinalValue(double* value, int series);
// Snaps, then moves one member up or down.
int16_t se_stepCardinalValue(double* value, int series, uint8_t up);
int32_t se_getIndex(PyxIStateHandle* istate, const void* a, const int16_t* b, int flag);
