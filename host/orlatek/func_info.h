// The macro functions that tell about the instrument: its mass limits and range, two menu
// states, the pumping hardware, the AutoDip's quadrupole frequency and the last fault word. Each
// handler takes the command processor's argument record (entry n - 1 points at argument n's
// value, null when it was omitted) and delivers one real number into `result` (scalr_Create);
// it returns 0 or a status.
#pragma once

// INSTRPARM([name]): the maximum mass for a part of "MAXMASS" (also without a name), else the
// minimum mass for a part of "MINMASS", else -1.0.
int FuncInstrParm(double** args, void** result);
// MENUSTATE(code): 100: 1.0 for a step scan type (1 or 2); 102: 1.0 while tracing; else 0.0.
int FuncMenuState(double** args, void** result);
// MAXSCANRNG(): the maximum mass minus the minimum mass.
int FuncMaxScanRng(double** args, void** result);
// MSHWCONFIG([text]): 1.0 on a diffusion-pump system, else 2.0.
int FuncMsHwConfig(double** args, void** result);
// AUTODIP(): online, the AutoDip's quadrupole frequency (also when it is out of range, with
// 8081); offline 0.0.
int FuncAutoDip(double** args, void** result);
// GETMSFAULT(): the fault word as read last, as a signed 64-bit number (0.0 before any read).
int FuncGetMsFault(double** args, void** result);
