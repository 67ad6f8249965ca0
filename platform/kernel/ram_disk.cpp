// The target's RAM-disk calls (ramDevCreate, dosFsMkfs and the creation options) over the device
// layer's RAM block devices and volumes.
#include "platform/kernel/ram_disk.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace {

std::atomic<int> mkfsOptions{0};

// Every device made, for the controller's life: a volume made on one names it. A deque keeps each
// element where it is as more are added.
struct Devices {
  std::mutex m;
  std::deque<OsBlockDevice> made;
};

Devices& devices() {
  static Devices* d = new Devices;  // never destroyed: task threads may outlive main
  return *d;
}

}  // namespace

OsBlockDevice* ramDevCreate(char* ramAddress, int bytesPerBlock, int blocksPerTrack, int blocks,
                            int blockOffset) {
  if (ramAddress != nullptr) {
    osErrnoSet(OS_E_INVALID_OPTION);
    return nullptr;
  }
  const int number = osRamDevCreate(bytesPerBlock, blocksPerTrack, blocks, blockOffset);
  if (number == OS_ERROR) return nullptr;
  std::lock_guard<std::mutex> g(devices().m);
  devices().made.push_back(OsBlockDevice{number});
  return &devices().made.back();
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
