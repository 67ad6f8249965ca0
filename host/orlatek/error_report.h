// The error path of every instrument macro command: a masked fault shows the MS status page and
// adds the fault's number; an I/O failure re-initialises the interface.
#pragma once

// The MS status page the report shows (MsStatusShow unless a test puts its own); null: none.
void ErrorReportStatusShowSet(int (*msStatusShow)(int faultList));

// 0 for 0. For 8283: the MS status page, then 8284 "MS status fault %u ..." with the low 32 bits
// of the fault word pushed onto the error. Then InterfaceReinitOnError.
int InstrumentErrorReport(int error);
