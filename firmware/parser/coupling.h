// Coupling and bumped values: set-engine commands whose values depend on each other are collected
// into coupling groups while a program message is evaluated, and each group's resolution function
// runs once at the end of the message, told its members and whether any of their values was
// bumped. The coupling object belongs to the evaluator and lives as long as it.
//
// Context: the evaluator's task.
#pragma once

#include <cstdint>

#include "firmware/parser/evaluator.h"

constexpr int SE_COUPLING_GROUPS = 10;
constexpr int SE_COUPLING_MEMBERS = 20;
constexpr int SE_COUPLING_BUMPS = 100;

struct SeCouplingGroup {
  const SeCoupling* id;
  uint16_t memberCount;
  uint16_t reserved;
  const SeFcodRecord** members;  // room for SE_COUPLING_MEMBERS
};

struct SeBumpEntry {
  const SeFcodRecord* fcod;
  uint32_t groupMask;  // bit i: the command belongs to group i
};

struct SeCouplingObject {
  SeCouplingGroup* groups;
  uint16_t groupCount;
  SeBumpEntry* bumps;
  uint16_t bumpCount;
  int16_t (*resolver)(SeHandle* se, const SeFcodRecord* fcod, const SeCoupling* const* list);
  int16_t (*close)(SeCouplingObject* coupling, PyxMemMgr* mm);
  int16_t (*eomHandler)(SeHandle* se);
};

// The coupling object of the evaluator, or null; fills the evaluator's bump-flag slots.
SeCouplingObject* se_couplingInit(SeHandle* se, PyxMemMgr* mm);
int16_t se_couplingResolver(SeHandle* se, const SeFcodRecord* fcod, const SeCoupling* const* list);
int16_t se_eomHandler(SeHandle* se);
int16_t se_couplingClose(SeCouplingObject* coupling, PyxMemMgr* mm);
int16_t se_assignBumpFlag(SeHandle* se, const SeFcodRecord* fcod, uint8_t add, uint8_t mode);
int16_t se_bumpFlagSet(SeHandle* se, const SeFcodRecord* fcod);
int16_t se_bumpFlagClear(SeHandle* se, const SeFcodRecord* fcod);
int se_bumpFlagQuery(SeHandle* se, const SeFcodRecord* fcod, int16_t* code);
// Debug entry points; they do nothing.
int16_t se_eomDebug(SeHandle* se);
int16_t se_couplingDebug(SeHandle* se);

extern const char* const coup_ident;
