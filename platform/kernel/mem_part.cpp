// The system memory partition's figures, read from the host allocator's own statistics.
#include "platform/kernel/mem_part.h"

#include <malloc.h>

OsMemPartStats osMemPartStatsGet() {
  struct mallinfo2 info = mallinfo2();
  OsMemPartStats stats;
  stats.freeBytes = info.fordblks;
  stats.freeBlocks = info.ordblks;
  stats.topFreeBytes = info.keepcost;
  stats.allocBytes = info.uordblks;
  stats.totalBytes = info.arena + info.hblkhd;
  return stats;
}
