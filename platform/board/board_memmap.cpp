// The board's memory map by 32-bit bus address: which region a bus range lies in, and copies out
// of and into it as a bus master makes them. The internal registers, the battery-backed RAM and
// the flash parameter sector sit at fixed bus addresses above the top of RAM; DMA blocks keep the
// addresses their bus windows gave them. A range must lie wholly inside one region, so an access
// can never run from a region into whatever memory of the host lies beyond it.
#include <algorithm>

#include "platform/board/board_internal.h"

static_assert(BOARD_BBRAM_BUS < BOARD_FLASH_BUS && BOARD_FLASH_BUS < BOARD_IMMR_BUS &&
                  uint64_t{BOARD_IMMR_BUS} + BOARD_IMMR_SIZE <= uint64_t{1} << 32,
              "the fixed regions follow each other and end below 4 GiB");

namespace {

// The offset of [address, address + length) inside [base, base + size), when it lies there.
bool inside(uint32_t address, size_t length, uint32_t base, size_t size, size_t* offset) {
  if (address < base) return false;
  const size_t into = address - base;
  if (into > size || length > size - into) return false;
  *offset = into;
  return true;
}

BoardMemRegion locate(uint32_t address, size_t length, size_t* offset) {
  *offset = 0;
  if (length == 0) return BoardMemRegion::None;
  if (inside(address, length, BOARD_IMMR_BUS, BOARD_IMMR_SIZE, offset))
    return BoardMemRegion::Registers;
  // A region file larger than its bus span (files keep their size) shows only what fits.
  if (inside(address, length, BOARD_BBRAM_BUS,
             std::min<size_t>(bspBBRamSize(), BOARD_FLASH_BUS - BOARD_BBRAM_BUS), offset))
    return BoardMemRegion::BBRam;
  if (inside(address, length, BOARD_FLASH_BUS,
             std::min<size_t>(bspFlashRegionSize(), BOARD_IMMR_BUS - BOARD_FLASH_BUS), offset))
    return BoardMemRegion::Flash;
  if (boardsim::dmaBusContains(address, length)) return BoardMemRegion::Dma;
  return BoardMemRegion::None;
}

uint32_t bigEndian(const uint8_t* bytes, size_t length) {
  uint32_t value = 0;
  for (size_t i = 0; i < length; ++i) value = (value << 8) | bytes[i];
  return value;
}

void putBigEndian(uint32_t value, uint8_t* bytes, size_t length) {
  for (size_t i = length; i-- > 0; value >>= 8) bytes[i] = static_cast<uint8_t>(value);
}

void readRegisters(uint32_t offset, uint8_t* out, size_t length) {
  switch (length) {
    case 1:
      out[0] = immrRead8(offset);
      return;
    case 2:
      putBigEndian(immrRead16(offset), out, 2);
      return;
    case 4:
      putBigEndian(immrRead32(offset), out, 4);
      return;
    default:
      for (size_t i = 0; i < length; ++i) out[i] = immrRead8(offset + static_cast<uint32_t>(i));
  }
}

void writeRegisters(uint32_t offset, const uint8_t* data, size_t length) {
  switch (length) {
    case 1:
      immrWrite8(offset, data[0]);
      return;
    case 2:
      immrWrite16(offset, static_cast<uint16_t>(bigEndian(data, 2)));
      return;
    case 4:
      immrWrite32(offset, bigEndian(data, 4));
      return;
    default:
      for (size_t i = 0; i < length; ++i) immrWrite8(offset + static_cast<uint32_t>(i), data[i]);
  }
}

}  // namespace

BoardMemRegion boardMemRegion(uint32_t busAddress, size_t length) {
  size_t offset;
  return locate(busAddress, length, &offset);
}

bool boardMemRead(uint32_t busAddress, void* out, size_t length) {
  if (out == nullptr) return false;
  size_t offset;
  auto* bytes = static_cast<uint8_t*>(out);
  switch (locate(busAddress, length, &offset)) {
    case BoardMemRegion::Registers:
      readRegisters(static_cast<uint32_t>(offset), bytes, length);
      return true;
    case BoardMemRegion::BBRam:
      return bspBBRamRead(offset, bytes, length) == 0;
    case BoardMemRegion::Flash:
      return bspFlashRegionRead(offset, bytes, length) == 0;
    case BoardMemRegion::Dma:
      return boardsim::dmaBusRead(busAddress, bytes, length);
    case BoardMemRegion::None:
      break;
  }
  return false;
}

bool boardMemWrite(uint32_t busAddress, const void* data, size_t length) {
  if (data == nullptr) return false;
  size_t offset;
  const auto* bytes = static_cast<const uint8_t*>(data);
  switch (locate(busAddress, length, &offset)) {
    case BoardMemRegion::Registers:
      writeRegisters(static_cast<uint32_t>(offset), bytes, length);
      return true;
    case BoardMemRegion::BBRam:
      return bspBBRamWrite(offset, bytes, length) == 0;
    case BoardMemRegion::Dma:
      return boardsim::dmaBusWrite(busAddress, bytes, length);
    case BoardMemRegion::Flash:  // only erase and burn change flash
    case BoardMemRegion::None:
      break;
  }
  return false;
}

uint32_t sysMemTop() { return boardsim::busSpaceEnd(); }
