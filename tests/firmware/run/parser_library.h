// The parser library brought up on the instrument's tables (instance, lock, catalogue, evaluator,
// reporter and command tables) as the start-up chain brings it up, for rigs that execute command
// lines through a task's own parser instance. PyxTerm() takes it down.
#pragma once

#include <cstdint>

#include "firmware/access/pyx_parser.h"
#include "firmware/commands/command_tables.h"
#include "firmware/module/vexo_start.h"
#include "firmware/parser/status_tables.h"

// What the ACQ root posts to every line while no acquisition subsystem was started (its update
// lock was never made): a line that got this far reached the root.
inline constexpr const char* kAcqRefusal = "Error locking Acquisition Update resource.";

inline int initInstrumentParser(uint8_t powerOn = 1) {
  return PyxInit(powerOn, &inst_isvector, &inst_rlocks, &inst_mcatalog, nullptr, &inst_sevaluator,
                 &S_inst_shreporter, &S_bkgd_shreporter, &inst_ms_scpi, &inst_ieee_scpi);
}
