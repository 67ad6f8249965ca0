// Where an instance's instrument is: its first device of XDVQUOR.INI ([QVS,<n>] Devices, then
// [QVS] Device<d> = "<link>,<device text>,<type>" and Link<l> = "KIV,<parameters>"), and the
// firmware names that only the instance's configuration knows (through the KELCFG library).
#include <cctype>
#include <string>

#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/vexoil/vexoil_internal.h"
#include "platform/host/zarn/zarn.h"

namespace vexoil {

namespace {

constexpr const char* kIni = "xdvquor.ini";

std::string profileString(const std::string& section, const std::string& key) {
  char value[512] = "";
  // A file name without a path makes Windows look in its own directory. A missing file, section or
  // key gives the empty default, and a value over 511 characters is cut.
  GetPrivateProfileStringA(section.c_str(), key.c_str(), "", value, sizeof value, kIni);
  return value;
}

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The leading number of a list entry (blanks before it skipped); 0 when there is none.
int leadingNumber(const std::string& text) {
  // For empty or blank text the search gives npos, the loop never starts and the result is 0. "
  // 12,3" gives 12, as the comma ends the number.
  size_t at = text.find_first_not_of(" \t");
  int n = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    n = n * 10 + (text[at] - '0');
    // Tested after each digit, so n cannot overflow however long the digits run. "65535" is
    // accepted and "65536" counts as no number.
    if (n > 0xFFFF) return 0;
  }
  return n;
}

// Fills one text item of the configuration ("" where it has none).
template <typename Get>
void nameItem(Get get, int item, int index, std::string* out) {
  char text[64] = "";
  // The size is passed by address, so it is set afresh for each item. When the getter fails, *out
  // keeps what it held.
  int size = sizeof text;
  if (get(item, index, text, &size) == 0) *out = text;
}

}  // namespace

int configReadAddress(int instance, VxAddress* address) {
  const std::string devices = profileString("QVS," + std::to_string(instance), "Devices");
  const int device = leadingNumber(devices);
  if (device == 0) return TQIL_NO_HANDLE;
  const std::string entry = profileString("QVS", "Device" + std::to_string(device));
  // The first and last commas bound the device text, which may hold commas itself: "3,a,b,X" gives
  // link 3 and device text "a,b". A single comma makes both positions equal and the entry is
  // rejected.
  const size_t first = entry.find(',');
  const size_t last = entry.rfind(',');
  if (first == std::string::npos || last == first) return TQIL_NO_HANDLE;
  const int link = leadingNumber(entry.substr(0, first));
  if (link == 0) return TQIL_NO_HANDLE;
  const std::string linkEntry = profileString("QVS", "Link" + std::to_string(link));
  const size_t comma = linkEntry.find(',');
  if (comma == std::string::npos) return TQIL_NO_HANDLE;
  std::string protocol = trimmed(linkEntry.substr(0, comma));
  for (char& c : protocol) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  VxAddress parsed;
  // An entry that exists but names another protocol or has unreadable parameters gives
  // TQIL_LINK_REFUSED, while missing entries above give TQIL_NO_HANDLE. In both cases *address is
  // left unchanged.
  if (protocol != "KIV" || !vx_ParseLink(trimmed(linkEntry.substr(comma + 1)), &parsed)) {
    return TQIL_LINK_REFUSED;
  }
  parsed.device = entry.substr(first + 1, last - first - 1);
  *address = parsed;
  return 0;
}

int configReadNames(VxNames* names) {
  int config = 0;
  int status = cp_OpCallByName("KELCFG", 11, &config, nullptr);
  // Success without a handle is treated as a failure, so the reads below never run on handle 0.
  if (status == 0 && config == 0) status = KELCFG_BAD_HANDLE;
  if (status == 0) status = kelcfg_UpdateConfig(config);
  if (status != 0) return status;
  // The three lambdas bind the configuration handle and give the readers one shape, which lets
  // nameItem serve parameters, zones and valves alike.
  auto params = [config](int item, int index, void* a, void* b) {
    return kelcfg_GetMSParms(config, item, index, a, b);
  };
  auto zones = [config](int item, int index, void* a, void* b) {
    return kelcfg_GetZones(config, item, index, a, b);
  };
  auto valves = [config](int item, int index, void* a, void* b) {
    return kelcfg_GetValves(config, item, index, a, b);
  };
  VxNames read;
  // Two limits apply: the library's own count and the number of entries filled in VxNames, so a
  // larger KELCFG_PARAMS cannot push the index past 22.
  for (int i = 0; i < KELCFG_PARAMS && i < 23; ++i) {
    nameItem(params, 20, i, &read.param[i]);
    const int id = params(2, i, nullptr, nullptr);
    read.paramId[i] = id > 0 ? id : 0;
  }
  for (int i = 0; i < KELCFG_ZONES && i < 9; ++i) {
    nameItem(zones, 20, i, &read.zone[i]);
    nameItem(zones, 21, i, &read.sensor[i]);
  }
  for (int i = 0; i < KELCFG_VALVES && i < 4; ++i) nameItem(valves, 20, i, &read.valve[i]);
  kelcfg_GetMSInfo(config, 20, 0, &read.massGainScale, &read.massOffsetScale);
  *names = read;
  return 0;
}

}  // namespace vexoil
