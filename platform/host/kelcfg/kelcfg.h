// The instrument configuration library: what the data system knows about the instrument of an
// instance (its host type 0 to 4, its MS parameters, heated zones, valves, mass axis and faults),
// read from the instance's configuration file.
//
// Handles: operation 11 of the "KELCFG" library entry (cp_OpCallByName("KELCFG", 11, &handle, 0))
// stores the handle of instance cpv_hInstr at *arg (0 on failure) and returns 0. A new handle
// holds the values of host type 3 with a turbo pump until kelcfg_UpdateConfig has read the file.
//
// Item calls: (handle, item, index, out1, out2) -> result. Where an item's result is a value, an
// unknown handle or index gives -1 (and leaves the outputs); where the result is a status it
// is 0, or KELCFG_BAD_HANDLE / KELCFG_BAD_ITEM / KELCFG_BAD_INDEX. Null outputs are skipped.
// Text items: out1 = char buffer, out2 = int* its size (null: 21); the text is cut to size - 1
// characters and always terminated.
#pragma once

#include <string>

struct KelcfgConfig;  // platform/host/kelcfg/kelcfg_table.h

constexpr int KELCFG_BAD_HANDLE = 7501;   // no such handle
constexpr int KELCFG_BAD_ITEM = 7502;     // the call has no such item
constexpr int KELCFG_BAD_INDEX = 7503;    // the index is out of the item's range
constexpr int KELCFG_NO_FILE = 7504;      // the configuration file cannot be read
constexpr int KELCFG_BAD_FILE = 7505;     // an unknown key or a bad value in the file

constexpr int KELCFG_PARAMS = 23;   // MS parameter indices 0..22
constexpr int KELCFG_ZONES = 9;     // zones 0..8
constexpr int KELCFG_VALVES = 4;    // valves 0..3

// Enters the library as "KELCFG" (cp_RegisterLibrary of zarn); 0 or the registry's status.
int kelcfg_Register(void);

// Reads section [QVS,<n>] key Config of XDVQUOR.INI for instance n of the handle (default
// C:\ZQQUOR\MSCONF<n>.INI) and makes that file's configuration the handle's. 0, or a status: an
// error object of the error stack (zarnerr32) with number KELCFG_NO_FILE or KELCFG_BAD_FILE whose
// text names the file and, for a bad line, its line number ("FILE:LINE: ..."); then the handle
// keeps its previous configuration. KELCFG_BAD_HANDLE for an unknown handle.
int kelcfg_UpdateConfig(int h);

// The configuration file of instance n as kelcfg_UpdateConfig finds and reads it, into *out,
// without a handle and without the error stack: 0, or KELCFG_NO_FILE / KELCFG_BAD_FILE with
// *error the text kelcfg_UpdateConfig would push (*out then holds no usable configuration).
int kelcfg_ReadInstanceConfig(int instance, KelcfgConfig* out, std::string* error);

// kelcfg_GetInfo - the instrument:
//   item 2: result = host instrument type 0..4.
//   item 3: out1 = const KelcfgScanQuery*, out2 = double* the scan rate in scans per second
//           (0.0 when the query cannot be scanned); result 0 (status).
//   item 4: index 1: out1 = unsigned long long* fault mask 2; index 2: fault mask 1 (fault bits
//           0..63 of the instrument's fault word); result 0 (status).
//   item 5: index 5 * 2^20 + bit (0..63): the fault bit's text (text item); result 0 (status).
int kelcfg_GetInfo(int h, int item, int index, void* out1, void* out2);

// The question of kelcfg_GetInfo item 3 (natural layout, 24 bytes).
struct KelcfgScanQuery {
  double massRange;    // high - low mass (amu)
  double step;         // mass step (amu)
  short samplesCode;   // samples per point, 1, 2, 4 ... 128
  short averages;      // scans averaged
};

// kelcfg_GetMSInfo - the mass spectrometer:
//   item 0: the model name, at most 6 characters (text item); result 0 (status).
//   item 2: index 0 EI, 1 CI: result = 1 when that ionization mode is allowed, else 0.
//   item 4: index 0 EI, 1 CI: the mode's name, "EI" or "CI" (text item); result 0 (status).
//   item 8: out1 = double* minimum mass, out2 = double* maximum mass (amu); result 0 (status).
//   item 9: out1 = double* mass step (amu); result 0 (status).
//   item 11: result = ionization capabilities: bit 0 EI allowed, bit 1 CI allowed.
//   item 13: index 1: out1 = double* mass gain minimum, out2 = double* maximum; index 0: mass
//            offset minimum and maximum; result 0 (status).
//   item 14: result = 1 for a diffusion pump, 0 for a turbo pump.
//   item 20: out1 = double* mass gain scale, out2 = double* mass offset scale: the firmware's
//            mass gain (offset) = the host's value x the scale; result 0 (status).
int kelcfg_GetMSInfo(int h, int item, int index, void* out1, void* out2);

// kelcfg_GetMSParms - the MS parameters; index = parameter index 0..22 unless said:
//   item 0: result = n, the number of downloadable parameters (index unused).
//   item 1: index i 0..n-1: result = the parameter index of the i-th downloadable parameter.
//   item 2: result = the parameter's download identifier (of a ramp definition).
//   item 3: the parameter's name, at most 20 characters (text item); result 0 (status).
//   item 4: the short label, at most 9 characters (text item); result 0 (status).
//   item 6: out1 = double* minimum, out2 = double* maximum; result 0 (status).
//   item 7: out1 = double* step; result 0 (status).
//   item 8: out1 = short* format code: -2 polarity (POS/NEG), -1 on/off, 0 or more the number of
//           decimals, bit 15 set when the value is one of two choices; result 0 (status).
//   item 9: the key text that names the parameter in commands, upper case (text item); result 0.
//   item 10: out1 = unsigned char* available (1, or 0 when the instrument has no such
//            parameter); result = rampable in the low byte (1 or 0) | dynamically rampable
//            in the upper 16 bits (1 or 0) << 16.
//   item 11: out1 = double* default value; result 0 (status).
//   item 12: out1 = double* ramp step, out2 = double* ramp start; result = ramp stop x 1000.
//   item 20: the firmware's parameter name (MSC:PARM), empty where there is none (text item).
int kelcfg_GetMSParms(int h, int item, int index, void* out1, void* out2);

// kelcfg_GetZones - the heated zones and readbacks; index = zone 0..8:
//   item 4: the zone's name, at most 15 characters (text item); result 0 (status).
//   item 6: result = (1 << 16 when the setpoint can be set) | (1 when it has a readback).
//   item 7: out1 = short* lower limit, out2 = short* upper limit (degrees); result 0 (status).
//   item 8: out1 = short* step (bit 15 set: a negative step); result 0 (status).
//   item 10: result = the user's upper limit of the setpoint (at most the upper limit).
//   item 11: result = the default setpoint.
//   item 20: the firmware's zone name (ZONE:NAME), empty where there is none (text item).
//   item 21: the sensor of the zone's readback (SENS:READ?), empty where there is none.
int kelcfg_GetZones(int h, int item, int index, void* out1, void* out2);

// kelcfg_GetValves - index = valve 0..3 (0 EI calibrant, 1 CI calibrant):
//   item 6: result = 1 when the valve is present, else 0.
//   item 20: the firmware's valve name (MSC:PARM), empty where there is none (text item).
int kelcfg_GetValves(int h, int item, int index, void* out1, void* out2);
