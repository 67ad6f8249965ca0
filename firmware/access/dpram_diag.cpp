// Dual-port RAM snapshot, comparison and buffer-descriptor report. Descriptor tables are walked
// from their base to the descriptor with the wrap bit; a table whose wrap bit is missing (a
// corrupt or uninitialised base) stops at the end of the dual-port RAM instead of running on
// through the other registers.
#include "firmware/access/dpram_diag.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/board/board.h"
#include "platform/kernel/io.h"

namespace {

// One row per parameter area: the offset is where its base registers lie in the dual-port RAM,
// with the receive base first and the transmit base two bytes after it.
struct DpArea {
  uint16_t offset;
  const char* name;
  uint16_t bdSize;  // 8: receive and transmit bases; 16: one base of DMA descriptors
};

constexpr DpArea DP_AREAS[] = {
    {0x1c00, "SCC1", 8},  {0x1c80, "I2C", 8},     {0x1cb0, "MISC", 8},  {0x1cc0, "IDMA1", 16},
    {0x1d00, "SCC2", 8},  {0x1d80, "SPI", 8},     {0x1db0, "TIMERS", 8}, {0x1dc0, "IDMA2", 16},
    {0x1e00, "SCC3", 8},  {0x1e80, "SMC1", 8},    {0x1ec0, "DSP1", 8},  {0x1f00, "SCC4", 8},
    {0x1f80, "SMC2", 8},  {0x1fc0, "DSP2", 8},
};

constexpr uint16_t BD_BASE_LIMIT = 0x4000;
// Bases up to 0x3fff are accepted but only the low 13 bits address the RAM, so 0x2100 is walked
// from 0x0100.
constexpr uint16_t BD_OFFSET_MASK = 0x1fff;
constexpr uint16_t BD_WRAP = 0x2000;
constexpr uint32_t DP_IN_USE_FROM = 0x1000;
// Bytes taken as in use from each base when the map is made, without walking the table: 64
// descriptors of 8 bytes or 32 of 16.
constexpr uint32_t DP_BASE_SPAN = 512;

std::array<bool, DPRAM_SIZE> dpInUse{};
std::array<uint8_t, DPRAM_SIZE> dpSnapshot{};
bool dpSnapshotTaken = false;

uint8_t dp8(uint32_t offset) { return immrRead8(DPRAM_OFFSET + offset); }
uint16_t dp16(uint32_t offset) { return immrRead16(DPRAM_OFFSET + offset); }
uint32_t dp32(uint32_t offset) { return immrRead32(DPRAM_OFFSET + offset); }

uint16_t rxBase(const DpArea& area) { return dp16(area.offset); }
uint16_t txBase(const DpArea& area) { return dp16(area.offset + 2u); }
bool inRange(uint16_t base) { return base < BD_BASE_LIMIT; }
// An area of 8-byte descriptors needs both bases in range; one bad base leaves out both of its
// tables.
bool basesInRange(const DpArea& area) {
  return inRange(rxBase(area)) && (area.bdSize != 8 || inRange(txBase(area)));
}

// Clipped at the end of the RAM, so a span from a high base cannot write past the array.
void mark(uint32_t from, uint32_t count) {
  for (uint32_t i = from; i < from + count && i < DPRAM_SIZE; ++i) dpInUse[i] = true;
}

void printBase(const char* name, const char* direction, uint16_t base) {
  char text[16];
  if (inRange(base)) {
    std::snprintf(text, sizeof text, "0x%04x", base);
  } else {
    std::snprintf(text, sizeof text, "OUT OF RANGE");
  }
  osPrintf("%6s %s buffer descriptor base at %s\n", name, direction, text);
}

void printDescriptors(const DpArea& area, const char* direction, uint16_t base) {
  osPrintf("%6s %s buffer descriptor usage:\n", area.name, direction);
  const uint32_t first = base & BD_OFFSET_MASK;
  uint32_t bd = first;
  // The whole descriptor must fit in the RAM before any of its fields is read.
  while (bd + area.bdSize <= DPRAM_SIZE) {
    const uint16_t status = dp16(bd);
    if (area.bdSize == 8) {
      osPrintf("\tbd:[0x%04x]status=0x%04x\tlen=%5d\tptr=0x%08x\n", bd, status,
               static_cast<int>(dp16(bd + 2)), dp32(bd + 4));
    } else {
      osPrintf("\tbd:[0x%04x]status=0x%04x  len=%10ld\tsptr=0x%08x\tdptr=0x%08x\n", bd, status,
               static_cast<long>(dp32(bd + 4)), dp32(bd + 8), dp32(bd + 12));
    }
    bd += area.bdSize;
    // Tested after the advance, so the wrap descriptor is printed and the closing line ends one
    // past it: two 8-byte descriptors from 0x0100 give ">>100-110".
    if (status & BD_WRAP) break;
  }
  osPrintf("\t>>%x-%x\n", first, bd);
}

}  // namespace

// Marks what is expected to change, then copies the whole RAM for chk_dp. Everything from 0x1000
// up is marked, so the later check covers only lower bytes outside the descriptor spans.
void map_dp() {
  dpInUse.fill(false);
  mark(DP_IN_USE_FROM, DPRAM_SIZE - DP_IN_USE_FROM);
  for (const DpArea& area : DP_AREAS) {
    if (inRange(rxBase(area))) mark(area.offset, 2);
    if (area.bdSize == 8 && inRange(txBase(area))) mark(area.offset + 2u, 2);
    if (!basesInRange(area)) continue;
    mark(rxBase(area) & BD_OFFSET_MASK, DP_BASE_SPAN);
    if (area.bdSize == 8) mark(txBase(area) & BD_OFFSET_MASK, DP_BASE_SPAN);
  }
  for (uint32_t i = 0; i < DPRAM_SIZE; ++i) dpSnapshot[i] = dp8(i);
  dpSnapshotTaken = true;
}

// Reports the first changed byte only and leaves the snapshot alone, so the same difference shows
// again until map_dp is rerun or the byte returns to its old value.
void chk_dp() {
  if (!dpSnapshotTaken) {
    osPrintf("No dual-port RAM snapshot: run map_dp first.\n");
    return;
  }
  for (uint32_t i = 0; i < DPRAM_SIZE; ++i) {
    if (dpInUse[i]) continue;
    const uint8_t now = dp8(i);
    if (now != dpSnapshot[i]) {
      // The board's addresses are 32 bits wide.
      osPrintf("DPRAM[0x%08x]=0x%02x --> 0x%02x\n",
               static_cast<uint32_t>(vxImmrGet() + DPRAM_OFFSET + i), dpSnapshot[i], now);
      return;
    }
  }
}

void printBDs() {
  osPrintf("RCCR=%x\n", immrRead16(CPM_RCCR));
  osPrintf("----------------buffer descriptor usage report------------------\n");
  std::vector<DpArea> areas(std::begin(DP_AREAS), std::end(DP_AREAS));
  // Sorted by receive base on a copy, as the table is constant. Bases out of range are larger than
  // all valid ones and come last; equal bases keep the table's order.
  std::stable_sort(areas.begin(), areas.end(),
                   [](const DpArea& a, const DpArea& b) { return rxBase(a) < rxBase(b); });
  for (const DpArea& area : areas) {
    printBase(area.name, "receive ", rxBase(area));
    printBase(area.name, "transmit", txBase(area));
    if (!basesInRange(area)) continue;
    printDescriptors(area, "receive", rxBase(area));
    if (area.bdSize == 8) printDescriptors(area, "transmit", txBase(area));
  }
}

void find_bds() { printBDs(); }

// Back to the state at program start: chk_dp asks for map_dp again.
void dpramDiagReset() {
  dpInUse.fill(false);
  dpSnapshot.fill(0);
  dpSnapshotTaken = false;
}
