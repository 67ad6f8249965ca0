// The target's RAM-disk calls (ramDevCreate, dosFsMkfs and the creation options) over the device
// layer's RAM block devices and volumes.
#include "platform/kernel/ram_disk.h"

#include <atomic>

namespace {

std::atomic<int> mkfsOptions{0};

}  // namespace

OsBlockDevice* ramDevCreate(char* ramAddress, int bytesPerBlock, int blocksPerTrack, int blocks,
                            int blockOffset) {
  if (ramAddress != nullptr) {
    osErrnoSet(OS_E_INVALID_OPTION);
    return nullptr;
  }
  const int number = osRamDevCreate(bytesPerBlock, blocksPerTrack, blocks, blockOffset);
  if (number == OS_ERROR) return nullptr;
  // Never freed: a volume made on it names it for the controller's life.
  return new OsBlockDevice{number};
}

int dosFsMkfs(const char* volumeName, OsBlockDevice* device) {
  if (device == nullptr) {
    osErrnoSet(OS_E_INVALID_OPTION);
    return OS_ERROR;
  }
  return osDosFsMkfs(volumeName, device->number);
}

int dosFsMkfsOptionsSet(int options) {
  mkfsOptions = options;
  return OS_OK;
}

int dosFsMkfsOptionsGet() { return mkfsOptions; }
