// The macro command OPTIM: tunes up to six MS parameters at once by the simplex search of
// optim_run.h. The handler takes the command processor's argument record (entry n - 1 points at
// argument n's value, null when it was omitted) and returns 0 or a status.
#pragma once

// OPTIM [file][, targets from variables][, start from current][, write defaults]: the
// optimisation file (blank: the built-in settings; only then is the fourth argument read, and
// with it set the settings are written to "dftpp4.OPT" and a start vertex outside its axis ranges
// is refused); the on/off arguments must be 0 or 1 (8031). "Done." on success; any other status
// of the run is reported as an instrument failure and returned.
int CmdOptim(double** args);
