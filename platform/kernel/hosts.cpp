// The host table: the own name and address, "localhost", and the entries of hostAdd, with the
// look-ups by name and by address. Nothing here asks a name service.
#include "platform/kernel/hosts.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/kernel/boot_line.h"
#include "platform/kernel/host_id_probe.h"
#include "platform/kernel/kernel.h"

namespace {

// The mutex guards only the entries made by hostAdd. The own name and "localhost" are worked out
// at each look-up and are not stored here.
struct HostTable {
  std::mutex m;
  std::vector<HostEntry> added;
};

HostTable& table() {
  static HostTable* t = new HostTable;  // never destroyed: task threads may outlive main
  return *t;
}

int fail(int err) {
  osErrnoSet(err);
  return OS_ERROR;
}

bool dotted(const char* text, int* address) {
  in_addr a{};
  if (text == nullptr || inet_pton(AF_INET, text, &a) != 1) return false;
  std::memcpy(address, &a.s_addr, sizeof a.s_addr);
  return true;
}

bool validName(const char* name) {
  if (name == nullptr || name[0] == '\0' || std::strlen(name) > HOST_NAME_MAX_LENGTH) return false;
  int unused;
  if (dotted(name, &unused)) return false;  // it would shadow that address's own meaning
  for (const char* c = name; *c != '\0'; ++c) {
    // The ctype calls are undefined for negative values, which a plain char above 127 can be.
    const auto byte = static_cast<unsigned char>(*c);
    if (std::isspace(byte) || std::iscntrl(byte)) return false;
  }
  return true;
}

// Reads and parses the boot line at every call, so a changed tn= counts from the next look-up.
// BootParams has no member for tn, hence the search in extra. A missing line, a parse failure or
// an invalid value all end in "target", so the result always passes validName.
std::string ownName() {
  char line[BOOT_LINE_MAX + 1];
  BootParams params;
  if (bootLineGet(line, sizeof line) == OS_OK && bootStringToStruct(line, &params) == OS_OK) {
    for (const auto& [key, value] : params.extra)
      if (key == "tn" && !value.empty() && validName(value.c_str())) return value;
  }
  return "target";
}

int localhostAddress() { return static_cast<int>(htonl(INADDR_LOOPBACK)); }

}  // namespace

std::vector<HostEntry> hostList() {
  // The probe and the boot line are read before the table's lock is taken, so the lock covers just
  // the copying.
  std::vector<HostEntry> entries;
  const uint32_t own = hostIdProbe();
  if (own != 0) entries.push_back({ownName(), static_cast<int>(own)});
  entries.push_back({"localhost", localhostAddress()});
  std::lock_guard<std::mutex> g(table().m);
  entries.insert(entries.end(), table().added.begin(), table().added.end());
  return entries;
}

int hostGetByName(const char* name) {
  if (name == nullptr || name[0] == '\0') return fail(OS_E_ID_ERROR);
  int address = 0;
  if (dotted(name, &address)) return address;
  // The probe is asked only for the own name: a look-up of any other needs no socket.
  if (name == ownName()) {
    const uint32_t own = hostIdProbe();
    return own != 0 ? static_cast<int>(own) : fail(OS_E_ID_ERROR);
  }
  if (std::strcmp(name, "localhost") == 0) return localhostAddress();
  std::lock_guard<std::mutex> g(table().m);
  for (const HostEntry& entry : table().added)
    if (entry.name == name) return entry.address;
  return fail(OS_E_ID_ERROR);
}

int hostGetByAddr(int address, char* name) {
  if (name == nullptr || address == 0) return fail(OS_E_ID_ERROR);
  for (const HostEntry& entry : hostList()) {
    if (entry.address != address) continue;
    std::memcpy(name, entry.name.c_str(), entry.name.size() + 1);  // at most 65 bytes
    return OS_OK;
  }
  return fail(OS_E_ID_ERROR);
}

int osGethostname(char* name, int length) {
  if (name == nullptr || length <= 0) return fail(EINVAL);
  const std::string own = ownName();
  // "target" needs a length of at least 7; with 6 the name is emptied and the call fails.
  if (own.size() + 1 > static_cast<size_t>(length)) {
    name[0] = '\0';
    return fail(ENAMETOOLONG);
  }
  std::memcpy(name, own.c_str(), own.size() + 1);
  return OS_OK;
}

// A name equal to "localhost" or the own name is accepted, but hostGetByName meets the built-in
// meaning first.
int hostAdd(const char* name, const char* address) {
  int a = 0;
  if (!validName(name) || !dotted(address, &a)) return fail(EINVAL);
  std::lock_guard<std::mutex> g(table().m);
  auto& added = table().added;
  if (std::any_of(added.begin(), added.end(),
                  [&](const HostEntry& e) { return e.name == name && e.address == a; })) {
    return fail(EEXIST);
  }
  added.push_back({name, a});
  return OS_OK;
}

int hostDelete(const char* name, const char* address) {
  int a = 0;
  if (name == nullptr || !dotted(address, &a)) return fail(OS_E_ID_ERROR);
  std::lock_guard<std::mutex> g(table().m);
  auto& added = table().added;
  auto it = std::find_if(added.begin(), added.end(),
                         [&](const HostEntry& e) { return e.name == name && e.address == a; });
  if (it == added.end()) return fail(OS_E_ID_ERROR);
  // Erasing keeps the order of the rest, on which first-match look-ups depend.
  added.erase(it);
  return OS_OK;
}
