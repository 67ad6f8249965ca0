// The macro command VACUUM: a vent, a pump down or the vacuum status in the vacuum dialog of the
// instrument type (vacuum_dialogs.h).
#pragma once

// The operation a keyword selects: PUMPDOWN, VENT and STATUS are tried in that order, and the
// upper-cased keyword selects the first it is a part of ("P" pump down, "T" vent); an empty or
// unmatched keyword selects the status.
int VacuumOperationOf(const char* keyword);

// VACUUM [keyword][, autoClose]: runs the dialog (type 4 with the auto-close flag), puts its result
// into `_BUTTON` (1 complete, 2 left early, 3 error) and "VACUUM Done." on success. Failures go
// through the instrument error report (8283 with the fault word).
int CmdVacuum(double** args);
