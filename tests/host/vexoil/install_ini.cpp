// See install_ini.h.
#include "tests/host/vexoil/install_ini.h"

#include <windows.h>

#include <cstdlib>
#include <string>

// Writes a minimal xdvquor.ini, in the Windows folder since the name has no path, unless Link1
// already has a value, so settings made by an installation stay as they are.
void InstallIniWhenMissing() {
  char link[256] = "";
  GetPrivateProfileStringA("QVS", "Link1", "", link, sizeof link, "xdvquor.ini");
  if (link[0] != '\0') return;
  const char* lan = std::getenv("INSTR_LAN");
  // Without INSTR_LAN the link points to port 5025 on this machine.
  const std::string kiv = std::string("KIV,") + (lan != nullptr ? lan : "127.0.0.1:5025");
  WritePrivateProfileStringA("QVS", "Links", "1", "xdvquor.ini");
  WritePrivateProfileStringA("QVS", "Link1", kiv.c_str(), "xdvquor.ini");
  WritePrivateProfileStringA("QVS", "Devices", "1", "xdvquor.ini");
  WritePrivateProfileStringA("QVS", "Device1", "1,,7,MSD", "xdvquor.ini");
  WritePrivateProfileStringA("QVS", "Instruments", "1", "xdvquor.ini");
  WritePrivateProfileStringA("QVS,1", "Devices", "1", "xdvquor.ini");
}
