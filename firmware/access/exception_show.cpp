// Renders the platform's registries for the exception report: tasks (osTaskList,
// osTaskInfoGet), network interfaces (osNetIfList) and the system memory partition
// (osMemPartStatsGet).
#include "firmware/access/exception_show.h"

#include "platform/kernel/io.h"
#include "platform/kernel/mem_part.h"
#include "platform/kernel/net_hooks.h"

namespace {

// A suspension can overlap a delay or a wait, so only those two states look at suspendedToo: a
// pending task that is also suspended shows as "PEND+S", not "SUSPEND". Each text must fit the
// 10-character status column of taskLine.
const char* stateName(const OsTaskDesc& d) {
  switch (d.state) {
    case OsTaskState::Ready: return "READY";
    case OsTaskState::Running: return "RUNNING";
    case OsTaskState::Delayed: return d.suspendedToo ? "DELAY+S" : "DELAY";
    case OsTaskState::Pending: return d.suspendedToo ? "PEND+S" : "PEND";
    case OsTaskState::Suspended: return "SUSPEND";
    case OsTaskState::Installed: return "INSTALLED";
    case OsTaskState::Dead: return "DEAD";
  }
  // Reached only by a state value outside the cases above, so the report prints a mark instead of
  // failing.
  return "?";
}

// Goes through uintptr_t to turn the pointer into a number, then to unsigned long to match the
// %016lx of the callers.
unsigned long entryOf(const OsTaskDesc& d) {
  return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(d.entry));
}

// The column widths here mirror the format in taskLine; change both together or the table loses
// its alignment.
void taskHeader() {
  osPrintf("  NAME            TID        PRI  STATUS     ENTRY               ERRNO\n");
  osPrintf("  --------------- ---------- ---- ---------- ------------------ ----------\n");
}

void taskLine(const OsTaskDesc& d) {
  // %-15.15s both pads and cuts the name: "EXLG" gets 11 blanks, and a 20-character name loses its
  // last 5.
  osPrintf("  %-15.15s 0x%08x %4d %-10s 0x%016lx 0x%08x\n", d.name.c_str(),
           static_cast<unsigned>(d.id), d.priority, stateName(d), entryOf(d),
           static_cast<unsigned>(d.errorNumber));
}

// The member pointer picks the counter to add up, so one loop serves both directions: two
// interfaces with 3 and 5 inFrames give 8. An empty list gives 0.
unsigned long long sumOf(const std::vector<OsNetIf>& list, uint64_t OsNetIf::*field) {
  unsigned long long sum = 0;
  for (const OsNetIf& n : list) sum += n.*field;
  return sum;
}

}  // namespace

// Output goes through osPrintf, because logException redirects the calling task's standard output
// into the report file. The lookup can fail if the task is gone by the time "EXLG" runs; the
// report then carries on with its next section.
void excShowTaskInfo(OsTaskId task) {
  OsTaskDesc d;
  if (osTaskInfoGet(task, &d) != OS_OK) {
    osPrintf("  task 0x%08x not found\n", static_cast<unsigned>(task));
    return;
  }
  taskHeader();
  taskLine(d);
  osPrintf("\n  options: 0x%04x  stack size: %zu  adopted: %s\n", static_cast<unsigned>(d.options),
           d.stackSize, d.adopted ? "yes" : "no");
}

void excShowTaskStack(OsTaskId task) {
  OsTaskDesc d;
  if (osTaskInfoGet(task, &d) != OS_OK) {
    osPrintf("  task 0x%08x not found\n", static_cast<unsigned>(task));
    return;
  }
  // Shows the entry point from the task's descriptor; the stack is not walked.
  osPrintf("  0x%016lx %s (entry; no further frames are kept)\n", entryOf(d), d.name.c_str());
}

void excShowStackCheck() {
  osPrintf("  NAME            TID        SIZE\n");
  osPrintf("  --------------- ---------- --------\n");
  for (const OsTaskDesc& d : osTaskList()) {
    // The size comes from the descriptor, and no stack memory is read.
    osPrintf("  %-15.15s 0x%08x %8zu\n", d.name.c_str(), static_cast<unsigned>(d.id), d.stackSize);
  }
}

void excShowTaskList() {
  taskHeader();
  for (const OsTaskDesc& d : osTaskList()) taskLine(d);
}

void excShowInterfaces() {
  // A local list serves both the empty test and the loop; with no interface only the notice is
  // printed.
  std::vector<OsNetIf> list = osNetIfList();
  if (list.empty()) osPrintf("  no network interface attached\n");
  for (const OsNetIf& n : list) {
    osPrintf("%s:\n", n.name.c_str());
    osPrintf("     Ethernet address is %02x:%02x:%02x:%02x:%02x:%02x\n", n.mac[0], n.mac[1],
             n.mac[2], n.mac[3], n.mac[4], n.mac[5]);
    osPrintf("     Internet address: %d.%d.%d.%d\n", n.ip[0], n.ip[1], n.ip[2], n.ip[3]);
    osPrintf("     Netmask %d.%d.%d.%d\n", n.netmask[0], n.netmask[1], n.netmask[2], n.netmask[3]);
    osPrintf("     Maximum Transfer Unit size is %u\n", n.mtu);
    // The casts make the counters match %llu whatever type underlies uint64_t.
    osPrintf("     %llu packets received; %llu packets sent\n",
             static_cast<unsigned long long>(n.inFrames),
             static_cast<unsigned long long>(n.outFrames));
    osPrintf("     %llu bytes received; %llu bytes sent\n",
             static_cast<unsigned long long>(n.inBytes),
             static_cast<unsigned long long>(n.outBytes));
    osPrintf("     %llu packets kept by input hooks; %llu kept by output hooks\n",
             static_cast<unsigned long long>(n.inConsumed),
             static_cast<unsigned long long>(n.outConsumed));
  }
}

void excShowNetBuffers() {
  std::vector<OsNetIf> list = osNetIfList();
  // Both totals come from the same list, so they cover the same interfaces.
  osPrintf("  no buffer pool: frames pass by reference, %llu received and %llu sent in all\n",
           sumOf(list, &OsNetIf::inFrames), sumOf(list, &OsNetIf::outFrames));
}

void excShowMemory() {
  OsMemPartStats s = osMemPartStatsGet();
  osPrintf("  status         bytes       blocks\n");
  osPrintf("  ------ -------------- ------------\n");
  osPrintf("  free   %14zu %12zu\n", s.freeBytes, s.freeBlocks);
  // The dash is printed as a 12-wide string to keep the blocks column aligned, as this row shows
  // no block count.
  osPrintf("  alloc  %14zu %12s\n", s.allocBytes, "-");
  osPrintf("  total  %14zu\n", s.totalBytes);
  osPrintf("\n  free at the partition's end: %zu bytes\n", s.topFreeBytes);
}
