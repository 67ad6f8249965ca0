// The instrument configuration without Win32: one key table with a value for each host type 0 to
// 4, the configuration file's reader and writer, and the answers of the item calls.
//
// Host types: 0 and 1, a Quill without zone control; 2, a Quill with zone control (and a transfer
// line zone); 3, a Quill with zone control and a front panel; 4, the Q700 family, played by a
// Heron.
//
// The file: "key = value" lines; blank lines and lines starting with ';' or '#' are skipped, as
// are section lines "[...]". HostType names the type (3 when missing); every key the file leaves
// out takes its type's value. An unknown key, a bad value or a line without '=' fails the read,
// naming the file and the line.
#pragma once

#include <cstdint>
#include <string>

struct KelcfgParam {
  std::string name;       // item 3
  std::string label;      // item 4
  std::string key;        // item 9 (upper case)
  std::string firmware;   // item 20 (empty: none)
  int id = 0;             // item 2
  bool available = false;
  bool rampable = false;      // ramped in a SIM ramp (the firmware's SIMRAMP)
  bool dynRamp = false;       // ramped with the mass (the firmware's DYNRAMP)
  double min = 0.0, max = 0.0, step = 1.0, deflt = 0.0;
  int format = 0;             // item 8, an int16 value
  double rampStart = 0.0, rampStop = 0.0, rampStep = 1.0;
};

struct KelcfgZone {
  std::string name;       // item 4
  std::string firmware;   // item 20
  std::string sensor;     // item 21
  bool settable = false, readback = false;
  int min = 0, max = 0, step = 1, setLimit = 0, deflt = 0;
};

struct KelcfgValve {
  bool present = false;
  std::string firmware;
};

struct KelcfgConfig {
  int hostType = 3;
  bool diffPump = false;
  std::string modelName;
  bool ei = true, ci = false;
  double massMin = 0.0, massMax = 0.0, massStep = 0.05;
  double gainMin = 0.0, gainMax = 0.0, offsetMin = 0.0, offsetMax = 0.0;
  double gainScale = 1.0, offsetScale = 1.0;
  double sampleTime = 0.0;     // seconds per sample of a scan point
  double pointTime = 0.0;      // seconds of settling per point
  uint64_t faultMask1 = 0, faultMask2 = 0;
  std::string faultText[64];
  KelcfgParam param[23];
  KelcfgZone zone[9];
  KelcfgValve valve[4];
};

// The configuration of a host type (0..4) and pump as the key table gives it.
KelcfgConfig kelcfg_Defaults(int hostType, bool diffPump);

// Reads a configuration file's text; `fileName` names it in messages. 0, or -1 with *error
// "FILE:LINE: what is wrong".
int kelcfg_Parse(const std::string& text, const std::string& fileName, KelcfgConfig* out,
                 std::string* error);

// The text of a configuration file holding every key with the value of the host type and pump.
std::string kelcfg_Text(int hostType, bool diffPump);

// The item calls on one configuration; their items, outputs and results are those of kelcfg.h.
// (Status results: 0, KELCFG_BAD_ITEM or KELCFG_BAD_INDEX.)
enum class KelcfgCall { Info, MSInfo, MSParms, Zones, Valves };
int kelcfg_Answer(const KelcfgConfig& c, KelcfgCall call, int item, int index, void* out1,
                  void* out2);
// The item's result is a value (-1 for a failure), not a status.
bool kelcfg_ItemIsValue(KelcfgCall call, int item);
