// The show routines: tasks, devices, folder listings, attached interfaces, the host stack's ARP,
// TCP and routing tables, and the host table, each printed with osPrintf under a heading line;
// and the shell commands `mkdir` and `hostAdd`.
//
// The host stack's tables are read from /proc/net: the controller's sockets are the host's, so
// those are the tables its traffic uses.
#include "platform/shell/show.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/hosts.h"
#include "platform/kernel/io.h"
#include "platform/kernel/net_hooks.h"

namespace {

// Ready and Running share one text, so the task that calls taskShow is itself listed as READY. A
// suspension on top of another wait shows as "+S", for delayed and pending tasks only. The longest
// texts have seven characters and fit taskShow's eight-wide STATE column.
const char* stateText(const OsTaskDesc& task) {
  switch (task.state) {
    case OsTaskState::Ready:
    case OsTaskState::Running:
      return "READY";
    case OsTaskState::Delayed:
      return task.suspendedToo ? "DELAY+S" : "DELAY";
    case OsTaskState::Pending:
      return task.suspendedToo ? "PEND+S" : "PEND";
    case OsTaskState::Suspended:
      return "SUSPEND";
    case OsTaskState::Installed:
      return "INSTALL";
    case OsTaskState::Dead:
      return "DEAD";
  }
  // Reached only by a value outside the cases above; with no default label, a compiler can still
  // warn when a new state is missing from the switch.
  return "?";
}

std::string dottedText(const uint8_t bytes[4]) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, bytes, text, sizeof text);
  return text;
}

std::string dottedText(uint32_t networkOrder) {
  uint8_t bytes[4];
  std::memcpy(bytes, &networkOrder, sizeof bytes);
  return dottedText(bytes);
}

// One entry of a listing; false when it cannot be looked at.
bool printEntry(const std::string& devicePath, const std::string& name, bool longFormat) {
  // The short form never looks at the entry, so it prints the name even if the entry has gone
  // since the listing was taken.
  if (!longFormat) {
    osPrintf("%s\n", name.c_str());
    return true;
  }
  std::string host;
  struct stat st;
  if (osPathResolve(devicePath.c_str(), &host) != OS_OK || ::stat(host.c_str(), &st) != 0) {
    return false;
  }
  const bool folder = S_ISDIR(st.st_mode);
  struct tm when{};
  const time_t changed = st.st_mtime;
  localtime_r(&changed, &when);
  // tm_mon counts from 0 and tm_year from 1900: 5 March 2024 is held as 2 and 124 and prints as
  // 03-05-2024. A folder's size is shown as 0, whatever stat reports for it.
  osPrintf("%6lld %02d-%02d-%04d %02d:%02d:%02d  %s%s\n",
           folder ? 0LL : static_cast<long long>(st.st_size), when.tm_mon + 1, when.tm_mday,
           when.tm_year + 1900, when.tm_hour, when.tm_min, when.tm_sec, name.c_str(),
           folder ? "  <DIR>" : "");
  return true;
}

// The whitespace-separated fields of each line of a host table; false when it cannot be read.
bool readTable(const char* path, std::vector<std::vector<std::string>>* rows) {
  std::ifstream in(path);
  if (!in.is_open()) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<std::string> row;
    std::string field;
    while (fields >> field) row.push_back(field);
    // Blank lines are dropped, so a stored row has at least one field; tcpstatShow reads row[0]
    // relying on this.
    if (!row.empty()) rows->push_back(std::move(row));
  }
  // The loop also ends at the normal end of the file, which sets eof and fail; only bad tells a
  // real read error.
  return !in.bad();
}

// True means the caller must stop: the reason is already printed, before any heading. Rows read
// before a failure may still be in *rows.
bool unreadable(const char* routine, const char* path,
                std::vector<std::vector<std::string>>* rows) {
  if (readTable(path, rows)) return false;
  osPrintf("%s: cannot read %s\n", routine, path);
  return true;
}

}  // namespace

int taskShow(OsTaskId id, int level) {
  std::vector<OsTaskDesc> tasks;
  if (id == 0) {
    tasks = osTaskList();
  } else {
    OsTaskDesc one;
    // A descriptor can still be returned for a task that has ended, so Dead is refused like an
    // unknown id.
    if (osTaskInfoGet(id, &one) != OS_OK || one.state == OsTaskState::Dead) {
      osPrintf("taskShow: no task with id 0x%x\n", static_cast<unsigned>(id));
      return OS_ERROR;
    }
    tasks.push_back(one);
  }
  const bool stack = level >= 2;
  osPrintf("%-16s %10s %4s %-8s %10s%s\n", "NAME", "ID", "PRI", "STATE", "ERRNO",
           stack ? "      STACK" : "");
  for (const OsTaskDesc& task : tasks) {
    // The numbers are made into text first so that "0x" and the digits are right-aligned as one
    // column. "0x", eight hex digits and the final null need 11 of the 16 bytes. This id hides the
    // parameter of the same name inside the loop.
    char id[16];
    char err[16];
    std::snprintf(id, sizeof id, "0x%x", static_cast<unsigned>(task.id));
    std::snprintf(err, sizeof err, "0x%x", static_cast<unsigned>(task.errorNumber));
    osPrintf("%-16s %10s %4d %-8s %10s", task.name.c_str(), id, task.priority, stateText(task),
             err);
    if (stack) osPrintf(" %10zu", task.stackSize);
    osPrintf("\n");
  }
  return OS_OK;
}

void devs() {
  osPrintf("%-6s %s\n", "KIND", "NAME");
  for (const std::string& name : osDirList("")) osPrintf("%-6s %s\n", "file", name.c_str());
  for (const std::string& name : osPipeDevList()) osPrintf("%-6s %s\n", "pipe", name.c_str());
}

int ls(const char* path, int longFormat) {
  std::string where = path != nullptr && path[0] != '\0' ? path : osCwdGet();
  // "/" is answered from the device list before any path is resolved. Names alone are printed
  // here, even when longFormat is set.
  if (where == "/") {
    for (const std::string& name : osDirList("")) osPrintf("%s\n", name.c_str());
    return OS_OK;
  }
  std::string host;
  struct stat st;
  // The order matters: host is used by stat only after the path has resolved.
  if (osPathResolve(where.c_str(), &host) != OS_OK || ::stat(host.c_str(), &st) != 0) {
    osPrintf("ls: cannot list '%s': no such file or directory\n", where.c_str());
    // Set after the message, so that printing cannot replace the errno the caller finds.
    osErrnoSet(OS_E_NO_SUCH_FILE);
    return OS_ERROR;
  }
  if (longFormat) osPrintf("%6s %-10s %-8s  %s\n", "SIZE", "DATE", "TIME", "NAME");
  if (!S_ISDIR(st.st_mode)) {
    // Only the part after the last slash is shown, "/flash/STARTUP" as "STARTUP", while printEntry
    // still gets the full path to look the file up.
    const size_t slash = where.find_last_of('/');
    printEntry(where, slash == std::string::npos ? where : where.substr(slash + 1),
               longFormat != 0);
    return OS_OK;
  }
  // Keeps a single slash before the entry's name: "/flash" and "/flash/" both lead to
  // "/flash/NAME".
  const std::string prefix = where.back() == '/' ? where : where + "/";
  // An entry removed between the listing and its stat is simply not shown.
  for (const std::string& name : osDirList(where.c_str()))
    printEntry(prefix + name, name, longFormat != 0);
  return OS_OK;
}

int ifShow(const char* name) {
  const std::string prefix = name != nullptr ? name : "";
  // Matches are collected first, so the heading appears only when there is something under it. The
  // name is compared as a prefix: "eth" takes eth0 and eth1, and an empty one takes all, so
  // OS_ERROR then means that nothing is attached.
  std::vector<OsNetIf> shown;
  for (const OsNetIf& netIf : osNetIfList())
    if (netIf.name.compare(0, prefix.size(), prefix) == 0) shown.push_back(netIf);
  if (shown.empty()) {
    osPrintf("ifShow: no interface named \"%s...\" is attached\n", prefix.c_str());
    return OS_ERROR;
  }
  osPrintf("%-8s %-15s %-15s %-17s %5s %10s %12s %10s %12s\n", "NAME", "INET ADDRESS",
           "NETMASK", "ETHERNET ADDRESS", "MTU", "IN FRAMES", "IN BYTES", "OUT FRAMES",
           "OUT BYTES");
  for (const OsNetIf& netIf : shown) {
    // Six pairs of hex digits, five colons and the final null make exactly 18.
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", netIf.mac[0], netIf.mac[1],
                  netIf.mac[2], netIf.mac[3], netIf.mac[4], netIf.mac[5]);
    osPrintf("%-8s %-15s %-15s %-17s %5u %10" PRIu64 " %12" PRIu64 " %10" PRIu64 " %12" PRIu64
             "\n",
             netIf.name.c_str(), dottedText(netIf.ip).c_str(), dottedText(netIf.netmask).c_str(),
             mac, netIf.mtu, netIf.inFrames, netIf.inBytes, netIf.outFrames, netIf.outBytes);
  }
  return OS_OK;
}

void arpShow() {
  std::vector<std::vector<std::string>> rows;
  if (unreadable("arpShow", "/proc/net/arp", &rows)) return;
  osPrintf("%-15s %-17s %-5s %s\n", "INET ADDRESS", "ETHERNET ADDRESS", "FLAGS", "INTERFACE");
  // Columns: IP address, HW type, Flags, HW address, Mask, Device; the first line is a heading.
  for (size_t i = 1; i < rows.size(); ++i) {
    const auto& row = rows[i];
    // A short line is skipped, as row[5] is read below.
    if (row.size() < 6) continue;
    osPrintf("%-15s %-17s %-5s %s\n", row[0].c_str(), row[3].c_str(), row[2].c_str(),
             row[5].c_str());
  }
}

void tcpstatShow() {
  std::vector<std::vector<std::string>> rows;
  if (unreadable("tcpstatShow", "/proc/net/snmp", &rows)) return;
  // Two lines begin with "Tcp:": the counters' names, then their values.
  std::vector<const std::vector<std::string>*> tcp;
  // The pointers refer into rows, which must not change from here on.
  for (const auto& row : rows)
    if (row[0] == "Tcp:") tcp.push_back(&row);
  if (tcp.size() < 2) {
    osPrintf("tcpstatShow: /proc/net/snmp holds no TCP counters\n");
    return;
  }
  osPrintf("%-16s %s\n", "TCP COUNTER", "VALUE");
  const auto& names = *tcp[0];
  const auto& values = *tcp[1];
  // Names and values are paired by position. Field 0 is the "Tcp:" label in both lines, and the
  // shorter line sets the end.
  for (size_t i = 1; i < names.size() && i < values.size(); ++i)
    osPrintf("%-16s %s\n", names[i].c_str(), values[i].c_str());
}

void routeShow() {
  std::vector<std::vector<std::string>> rows;
  if (unreadable("routeShow", "/proc/net/route", &rows)) return;
  osPrintf("%-15s %-15s %-15s %-5s %s\n", "DESTINATION", "GATEWAY", "MASK", "FLAGS",
           "INTERFACE");
  // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...; addresses are the
  // 32-bit words in the host's own byte order, in hex.
  for (size_t i = 1; i < rows.size(); ++i) {
    const auto& row = rows[i];
    // The mask is row[7], so a row needs at least eight fields.
    if (row.size() < 8) continue;
    // Reading the hex as a number and storing it puts the address bytes back in network order, as
    // dottedText needs: on a little-endian host "0100A8C0" prints as 192.168.0.1.
    auto word = [](const std::string& hex) {
      return static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
    };
    const uint32_t flags = word(row[3]);
    std::string flagText;
    // The kernel's route flags: up, through a gateway, and to a single host. A default route with
    // flags 0003 shows "UG"; other bits are not shown.
    if (flags & 0x1) flagText += 'U';
    if (flags & 0x2) flagText += 'G';
    if (flags & 0x4) flagText += 'H';
    osPrintf("%-15s %-15s %-15s %-5s %s\n", dottedText(word(row[1])).c_str(),
             dottedText(word(row[2])).c_str(), dottedText(word(row[7])).c_str(),
             flagText.c_str(), row[0].c_str());
  }
}

void hostShow() {
  osPrintf("%-32s %s\n", "HOST NAME", "INET ADDRESS");
  for (const HostEntry& entry : hostList())
    osPrintf("%-32s %s\n", entry.name.c_str(),
             dottedText(static_cast<uint32_t>(entry.address)).c_str());
}

int shellMkdir(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    osPrintf("mkdir: which folder? (mkdir \"path\")\n");
    return OS_ERROR;
  }
  if (osMkdir(path) != OS_OK) {
    // The errno is saved before osPrintf, which may change it, and put back afterwards for the
    // caller.
    const int err = osErrnoGet();
    osPrintf("mkdir: cannot make '%s': %s\n", path, osStrError(err).c_str());
    osErrnoSet(err);
    return OS_ERROR;
  }
  return OS_OK;
}

int shellHostAdd(const char* name, const char* address) {
  if (hostAdd(name, address) != OS_OK) {
    const int err = osErrnoGet();
    // A null argument is passed to hostAdd as it is, but %s needs a real text, so the message
    // shows an empty one instead.
    osPrintf("hostAdd: cannot add '%s' as '%s': %s\n", name != nullptr ? name : "",
             address != nullptr ? address : "", osStrError(err).c_str());
    osErrnoSet(err);
    return OS_ERROR;
  }
  return OS_OK;
}
