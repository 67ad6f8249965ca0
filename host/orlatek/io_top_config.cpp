// Reads the instrument I/O configuration and registers it with the I/O resource manager.
#include "host/orlatek/io_top_config.h"

#include <cctype>
#include <cstdio>
#include <map>

#include "host/orlatek/app_state.h"
#include "host/orlatek/text_util.h"
#include "platform/host/tallor/tallor.h"

namespace {

// A bare file name, so the profile functions look for it in the Windows directory.
constexpr const char* kSettingsFile = "xdvquor.ini";

// String-table numbers of the key and section names.
constexpr UINT S_SECTION = 0;  // QVS
constexpr UINT S_LINKS = 1;
constexpr UINT S_LINK = 2;
constexpr UINT S_DEVICES = 5;
constexpr UINT S_APPLICATIONS = 6;
constexpr UINT S_INSTRUMENTS = 7;
constexpr UINT S_DEVICE_TYPES = 8;
constexpr UINT S_PROTOCOL = 9;
constexpr UINT S_CU = 10;
constexpr UINT S_DEVICE = 11;
constexpr UINT S_INSTALL_DIR = 17;
constexpr UINT S_POLLING_RATE = 21;
constexpr UINT S_WIN_SIZE = 36865;
constexpr UINT S_INST_NAME = 36868;
constexpr UINT S_PATH = 36869;

// Messages.
constexpr UINT M_MISSING_LINK = 1000;
constexpr UINT M_BAD_LINKS = 1001;
constexpr UINT M_BAD_DEVICES = 1002;
constexpr UINT M_MISSING_DEVICE = 1003;
constexpr UINT M_BAD_DEVICE = 1004;
constexpr UINT M_MISSING_APPLICATIONS = 1005;
constexpr UINT M_BAD_APPLICATION = 1006;
constexpr UINT M_TYPE_UNSUPPORTED = 1007;
constexpr UINT M_BAD_INSTRUMENTS = 1008;
constexpr UINT M_BAD_INSTRUMENT_DEVICE = 1009;
constexpr UINT M_BAD_PATH = 1020;

constexpr size_t kNameMax = 32;

// Rebuilt by IoConfigLoad and handed out by reference, so a reference to an element does not
// outlive the next load.
std::vector<IoInstrument> instruments;

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// characters above 127 have where char is signed.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Strips blanks only, not tabs; a text of blanks alone comes back empty.
std::string trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

bool allDigits(const std::string& s) {
  // An empty text is no number, which also keeps it from std::stoi in numberOf, where it would
  // throw.
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// A whole number of at most 9 digits (so it cannot overflow); -1 when the text is none.
int numberOf(const std::string& s) {
  // A sign fails the digit test, so -1 cannot be mistaken for a value that was read. Leading zeros
  // count towards the 9 digits.
  if (!allDigits(s) || s.size() > 9) return -1;
  return std::stoi(s);
}

// The fallback stands in for a missing key only: a key that is there but empty gives an empty
// text. `present` may be null when the caller does not need to tell the two apart.
std::string profileText(const std::string& section, const std::string& key, const std::string& file,
                        const std::string& fallback, bool* present) {
  // A value no setting has tells a missing key from an empty one.
  static const char kAbsent[] = "\x01";
  // A value longer than 511 characters is cut to fit.
  char value[512] = "";
  GetPrivateProfileStringA(section.c_str(), key.c_str(), kAbsent, value, sizeof value,
                           file.c_str());
  const bool found = std::string(value) != kAbsent;
  if (present != nullptr) *present = found;
  return found ? std::string(value) : fallback;
}

std::string qvs() { return IoTopString(S_SECTION); }

// Splits a number list (digits, blanks and commas only) into numbers 1 to 255; false when it
// holds another character or an item that is not such a number. Empty items are skipped.
bool numberListParse(const std::string& text, std::vector<int>* numbers) {
  numbers->clear();
  std::string item;
  // Runs one step past the end, where a made-up comma closes the last item.
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ',';
    if (c == ',') {
      item = trimmed(item);
      if (!item.empty()) {
        const int n = numberOf(item);
        // Also catches the -1 of numberOf. "1, 2,,7" gives 1, 2 and 7, but "1 2" fails, because
        // the inner blank stays in the item and is no digit.
        if (n < 1 || n > 255) return false;
        numbers->push_back(n);
      }
      item.clear();
    } else if (c == ' ' || std::isdigit(static_cast<unsigned char>(c))) {
      item += c;
    } else {
      return false;
    }
  }
  return true;
}

// Splits a list of names separated by commas and/or blanks.
std::vector<std::string> nameListParse(const std::string& text) {
  std::vector<std::string> names;
  std::string name;
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : ',';
    if (c == ',' || c == ' ' || c == '\t') {
      // A comma followed by a blank ends a name twice; the second, empty one is dropped here.
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name += c;
    }
  }
  return names;
}

// A device's entry: link number, device text, device type. The device text may itself hold
// commas (the installation's ",7"): it runs from the first comma to the last, and the device type
// is what follows the last one.
struct DeviceEntry {
  int link;
  std::string text;
  std::string type;
};

// Reads Device<d>; false after its message.
bool deviceEntryRead(int device, DeviceEntry* entry) {
  const std::string key = IoTopString(S_DEVICE) + std::to_string(device);
  bool present = false;
  const std::string value = profileText(qvs(), key, kSettingsFile, "", &present);
  if (!present) {
    IoTopMessage(M_MISSING_DEVICE, key);
    return false;
  }
  const size_t first = value.find(',');
  const size_t last = value.rfind(',');
  // A link number that is missing or not a number becomes -1, and 0 is refused with it below, so
  // an entry that passes has a link of at least 1.
  const int link = first == std::string::npos ? -1 : numberOf(trimmed(value.substr(0, first)));
  // Equal positions mean a single comma, so the device type is missing.
  if (first == std::string::npos || last == first || link <= 0) {
    IoTopMessage(M_BAD_DEVICE, key);
    return false;
  }
  entry->link = link;
  // For "1,,7,ABC" the first comma is at 1 and the last at 4, so the text is the 2 characters from
  // position 2, ",7", and the type is "ABC".
  entry->text = value.substr(first + 1, last - first - 1);
  entry->type = trimmed(value.substr(last + 1));
  return true;
}

// The applications' folder: [QVS] Path (default the install folder), with a final '\'; false
// after message 1020 when its second character is not ':'.
bool applicationFolder(std::string* folder) {
  std::string path =
      profileText(qvs(), IoTopString(S_PATH), kSettingsFile, IoTopString(S_INSTALL_DIR), nullptr);
  // Only a path with a drive letter passes: an empty Path setting or a network path starting with
  // two backslashes is refused.
  if (path.size() < 2 || path[1] != ':') {
    IoTopMessage(M_BAD_PATH);
    return false;
  }
  if (path.back() != '\\') path += '\\';
  *folder = path;
  return true;
}

// What registration needs of a device type, from its application's file.
struct DeviceType {
  // The name goes to the resource manager as written in the file; `protocol` is the same name as a
  // server type and decides how the CU list is parsed.
  std::string protocolName;
  IoServerType protocol;
  int pollingRate;
  std::vector<IoAddress> addresses;
};

// The application file of each device type looked up already (upper-cased type).
std::map<std::string, std::string> typeFiles;

// Finds the application file that supports the type; false after its message.
bool applicationFileOf(const std::string& type, std::string* file) {
  // Only successful lookups are remembered. IoConfigLoad empties the map, so a new load searches
  // the files again.
  const auto known = typeFiles.find(upper(type));
  if (known != typeFiles.end()) {
    *file = known->second;
    return true;
  }
  bool present = false;
  const std::string applications =
      profileText(qvs(), IoTopString(S_APPLICATIONS), kSettingsFile, "", &present);
  if (!present) {
    IoTopMessage(M_MISSING_APPLICATIONS);
    return false;
  }
  std::string folder;
  if (!applicationFolder(&folder)) return false;
  // The applications are searched in the order listed and the first file naming the type wins. A
  // file without the device-types key ends the search with an error, even if a later file supports
  // the type.
  for (const std::string& application : nameListParse(applications)) {
    const std::string path = folder + application + ".ini";
    const std::string types =
        profileText(IoTopString(S_INSTRUMENTS), IoTopString(S_DEVICE_TYPES), path, "", &present);
    if (!present) {
      IoTopMessage(M_BAD_APPLICATION, path);
      return false;
    }
    for (const std::string& listed : nameListParse(types)) {
      // Types are compared without regard to case, which is why the map is keyed by the
      // upper-cased type.
      if (upper(listed) == upper(type)) {
        typeFiles[upper(type)] = path;
        *file = path;
        return true;
      }
    }
  }
  IoTopMessage(M_TYPE_UNSUPPORTED, type);
  return false;
}

// Reads the section named after the type in its application's file. Protocol and CU list must both
// be there and valid; the polling rate is optional.
bool deviceTypeRead(const std::string& type, DeviceType* out) {
  std::string file;
  if (!applicationFileOf(type, &file)) return false;
  bool present = false;
  const std::string protocol = profileText(type, IoTopString(S_PROTOCOL), file, "", &present);
  const IoServerType server = IoServerTypeOf(trimmed(protocol));
  bool cuPresent = false;
  const std::string cu = profileText(type, IoTopString(S_CU), file, "", &cuPresent);
  // The list is parsed last, once the protocol is known to be valid, since the protocol sets the
  // form of its items.
  if (!present || server == IO_SERVER_INVALID || !cuPresent ||
      !IoAddressListParse(server, cu, &out->addresses)) {
    IoTopMessage(M_BAD_APPLICATION, file);
    return false;
  }
  out->protocolName = trimmed(protocol);
  out->protocol = server;
  // A missing polling rate is passed on as 0.
  out->pollingRate = static_cast<int>(
      GetPrivateProfileIntA(type.c_str(), IoTopString(S_POLLING_RATE).c_str(), 0, file.c_str()));
  return true;
}

// Registers link `link` and the devices on it.
bool linkRegister(int link, const std::vector<int>& devices) {
  const std::string key = IoTopString(S_LINK) + std::to_string(link);
  bool present = false;
  const std::string value = profileText(qvs(), key, kSettingsFile, "", &present);
  if (!present) {
    IoTopMessage(M_MISSING_LINK, key);
    return false;
  }
  const size_t comma = value.find(',');
  // Without a comma the position is npos and the whole value is the type name.
  const std::string typeName = trimmed(value.substr(0, comma));
  std::string parameters;
  if (comma != std::string::npos) {
    parameters = value.substr(comma + 1);
    const size_t first = parameters.find_first_not_of(' ');
    // Only leading blanks go; further commas and trailing blanks stay part of the parameters.
    parameters.erase(0, first == std::string::npos ? parameters.size() : first);
  }
  const bool oldZqib = IoServerTypeOf(typeName) == IO_SERVER_OLD_ZQIB;
  // The link is added first, since its devices are then added under its number. A refusal shows no
  // message here and ends the load.
  if (TallorLinkAdd(link, typeName.c_str(), parameters.c_str()) == -1) return false;
  // Every device entry is read again for each link, so a bad entry stops the load at the first
  // link, even when the device belongs to another one.
  for (int device : devices) {
    DeviceEntry entry;
    if (!deviceEntryRead(device, &entry)) return false;
    if (entry.link != link) continue;
    DeviceType type;
    if (!deviceTypeRead(entry.type, &type)) return false;
    if (TallorDeviceAdd(device, link, entry.type.c_str(), entry.text.c_str(),
                        type.protocolName.c_str(), type.pollingRate) == -1) {
      return false;
    }
    for (const IoAddress& address : type.addresses) {
      // The addresses were parsed by the device type's own protocol, which may differ from the
      // link's. On an OLD_ZQIB link only the value 256 is accepted, so a KIV type fits there only
      // if its list holds nothing but DEF items.
      if (oldZqib && address.value != 256) return false;
      // Failure is 0 here, unlike the -1 of the two calls above.
      if (TallorAddressAdd(device, address.value, address.secondary) == 0) return false;
    }
  }
  return true;
}

// Builds the record of instrument `number` from [QVS,<number>].
bool instrumentRead(int number, IoInstrument* out) {
  const std::string section = qvs() + "," + std::to_string(number);
  const std::string devices =
      profileText(section, IoTopString(S_DEVICES), kSettingsFile, "", nullptr);
  // Only whether a device is named matters for the record; the device numbers are checked but not
  // kept.
  int named = 0;
  std::string item;
  for (size_t i = 0; i <= devices.size(); ++i) {
    const char c = i < devices.size() ? devices[i] : ',';
    if (c != ',') {
      item += c;
      continue;
    }
    const std::string entry = trimmed(item);
    item.clear();
    if (entry.empty()) continue;
    // A device number, blanks, then an optional partition letter (a is 0, b is 1, ...).
    size_t digits = 0;
    while (digits < entry.size() && std::isdigit(static_cast<unsigned char>(entry[digits]))) {
      ++digits;
    }
    // Without a leading digit this is an empty text, so the device becomes -1 and is refused. "2
    // a" and "2a" both give device 2 and the letter "a"; "2 ab" fails because the rest is longer
    // than one letter.
    const int device = numberOf(entry.substr(0, digits));
    const std::string rest = trimmed(entry.substr(digits));
    const bool letter = rest.size() == 1 && std::isalpha(static_cast<unsigned char>(rest[0]));
    if (device <= 0 || (!rest.empty() && !letter)) {
      IoTopMessage(M_BAD_INSTRUMENT_DEVICE, section);
      return false;
    }
    ++named;
  }
  const std::string size =
      upper(trimmed(profileText(section, IoTopString(S_WIN_SIZE), kSettingsFile, "", nullptr)));
  std::string name = profileText(section, IoTopString(S_INST_NAME), kSettingsFile, "", nullptr);
  // An instrument must have a name. This failure shows no message of its own, yet it makes the
  // whole load fail.
  if (name.empty()) return false;
  // A longer name is cut, not refused.
  if (name.size() > kNameMax) name.resize(kNameMax);
  out->number = number;
  out->numberText = std::to_string(number);
  out->name = name;
  // Anything but MAX or MIN, including a missing setting, means a normal window.
  out->showCode = size == "MAX" ? SW_SHOWMAXIMIZED : size == "MIN" ? SW_MINIMIZE : SW_SHOWNORMAL;
  out->hasDevices = named > 0 ? 1 : 0;
  return true;
}

}  // namespace

IoServerType IoServerTypeOf(const std::string& name) {
  const std::string n = upper(name);
  if (n == "KIV") return IO_SERVER_KIV;
  if (n == "OLD_ZQIB") return IO_SERVER_OLD_ZQIB;
  if (n == "WACOS") return IO_SERVER_WACOS;
  if (n == "LICOP") return IO_SERVER_LICOP;
  return IO_SERVER_INVALID;
}

// `entries` is written only after the whole text has passed, so a failed parse leaves it as it
// was.
bool IoAddressListParse(IoServerType protocol, const std::string& text,
                        std::vector<IoAddress>* entries) {
  std::map<int, int> byValue;
  // The test allows start == size, so an empty text or a trailing comma yields an empty item and
  // fails. After the last item start is size + 1 and the loop ends.
  for (size_t start = 0; start <= text.size();) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = trimmed(text.substr(start, comma - start));
    start = comma + 1;
    if (item.empty()) return false;
    std::vector<std::string> parts;
    for (size_t from = 0;;) {
      const size_t colon = item.find(':', from);
      // Empty parts are kept, so the checks on the number of parts below see "A::1" as three parts
      // and refuse it for KIV.
      parts.push_back(trimmed(
          item.substr(from, colon == std::string::npos ? std::string::npos : colon - from)));
      if (colon == std::string::npos) break;
      from = colon + 1;
    }
    int value = 0;
    int secondary = -1;
    switch (protocol) {
      case IO_SERVER_KIV: {
        if (parts.size() != 2) return false;
        const std::string& name = parts[0];
        // The three forms cannot collide: one character gives at most 255, DEF gives 256, and two
        // characters give at least 257. "A" is 65 and "AB" is 65 + 256 * 66 = 16961. Apart from
        // DEF, case matters: "a" is 97.
        if (upper(name) == "DEF") {
          value = 256;
        } else if (name.size() == 1) {
          value = static_cast<unsigned char>(name[0]);
        } else if (name.size() == 2) {
          value = static_cast<unsigned char>(name[0]) + 256 * static_cast<unsigned char>(name[1]);
        } else {
          return false;
        }
        secondary = numberOf(parts[1]);
        break;
      }
      case IO_SERVER_OLD_ZQIB:
        if (parts.size() != 1) return false;
        // All items share the value 256, so the list shrinks to one entry: "3,7" gives 256 with
        // secondary 7.
        value = 256;
        secondary = numberOf(parts[0]);
        break;
      case IO_SERVER_WACOS:
      case IO_SERVER_LICOP: {
        if (parts.size() != 3 || parts[0].empty() || parts[0].size() > 2) return false;
        int flags = 0;
        // The flag letters may come in either order and either case; "IO" sets both bits.
        for (char c : upper(parts[0])) {
          if (c == 'I') {
            flags |= 2;
          } else if (c == 'O') {
            flags |= 1;
          } else {
            return false;
          }
        }
        const int address = numberOf(parts[1]);
        if (address < 0) return false;
        // The flags sit above the low 8 bits: "I:5:0" gives 5 + 2 * 256 = 517, and "IO:5:0" gives
        // 5 + 3 * 256 = 773.
        value = address + flags * 256;
        secondary = numberOf(parts[2]);
        break;
      }
      default:
        return false;
    }
    // One test for all protocols: numberOf gave -1 for a secondary that is missing or not a
    // number.
    if (secondary < 0) return false;
    const auto found = byValue.find(value);
    if (found == byValue.end() || found->second < secondary) byValue[value] = secondary;
  }
  entries->clear();
  // The map runs in ascending order of value, which is what sorts the result.
  for (const auto& [value, secondary] : byValue) entries->push_back({value, secondary});
  return true;
}

const std::vector<IoInstrument>& IoInstruments() { return instruments; }

std::string IoTopString(UINT id) { return StringTableText(static_cast<int>(id)); }

void IoTopMessage(UINT id, const std::string& argument) {
  char format[81] = "";
  char text[512] = "";
  // Until AppInstance is set, the texts come from the module of the running program itself.
  const HINSTANCE module = AppInstance != nullptr ? AppInstance : GetModuleHandleA(nullptr);
  if (LoadStringA(module, id, format, sizeof format) > 0) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Just one argument is passed, so a message text may hold one %s at most; a text without one
    // leaves the argument unused.
    std::snprintf(text, sizeof text, format, argument.c_str());
#pragma GCC diagnostic pop
  } else {
    std::snprintf(text, sizeof text, "nostring %xl", id);
  }
  MessageBoxA(nullptr, text, "KIV_TOP", MB_OK | MB_ICONEXCLAMATION);
}

// Registers link by link, then builds the instrument list. Both number lists are parsed before the
// first registration, so a bad list registers nothing; a failure later on leaves the links and
// devices added before it registered.
int IoConfigLoad() {
  instruments.clear();
  typeFiles.clear();
  std::vector<int> links;
  std::vector<int> devices;
  std::vector<int> numbers;
  // A missing key reads as an empty list, which is valid: no links are registered and the load
  // goes on.
  if (!numberListParse(profileText(qvs(), IoTopString(S_LINKS), kSettingsFile, "", nullptr),
                       &links)) {
    IoTopMessage(M_BAD_LINKS);
    return 0;
  }
  if (!numberListParse(profileText(qvs(), IoTopString(S_DEVICES), kSettingsFile, "", nullptr),
                       &devices)) {
    IoTopMessage(M_BAD_DEVICES);
    return 0;
  }
  for (int link : links) {
    if (!linkRegister(link, devices)) return 0;
  }
  if (!numberListParse(profileText(qvs(), IoTopString(S_INSTRUMENTS), kSettingsFile, "", nullptr),
                       &numbers)) {
    IoTopMessage(M_BAD_INSTRUMENTS);
    return 0;
  }
  for (int number : numbers) {
    IoInstrument instrument;
    if (!instrumentRead(number, &instrument)) {
      // One bad instrument empties the list, so callers see all the instruments or none.
      instruments.clear();
      return 0;
    }
    instruments.push_back(instrument);
  }
  return 1;
}

bool IoNoPollSet() {
  const std::string special = profileText("qvs", "special", kSettingsFile, "", nullptr);
  // NOPOLL may stand anywhere in the value, so other words can share the setting.
  return upper(special).find("NOPOLL") != std::string::npos;
}
