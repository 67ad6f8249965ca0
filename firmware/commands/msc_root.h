// The MSC root's ready-level form, MSC:RDY[?]: the host switches the MS on, to standby or off and
// reads the level back. A run-table "ON" that finds the MS on and acquiring leaves it alone.
//
// Context: the parser task of a session, or the run engine executing a table entry.
#pragma once

// True for the run engine's task names: "RUN", or "RUN" and one digit (the owner of the entry it
// executes).
bool mscRunEngineTaskName(const char* name);
