// The target's RAM-disk calls by their names, over the device layer's two steps (io.h): a block
// device of osRamDevCreate, then a volume of osDosFsMkfs on it. The block device lives as long
// as the controller, as on the target.
#pragma once

#include "platform/kernel/io.h"

// A RAM block device; only these calls look inside.
struct OsBlockDevice {
  int number = 0;  // the device of osRamDevCreate
};

// A RAM block device of `blocks` blocks of bytesPerBlock bytes, the first blockOffset kept out of
// use. ramAddress must be null: the device's memory is its own, never the caller's. nullptr on
// failure (errno OS_E_INVALID_OPTION for memory given or a bad size). Context: task or device.
OsBlockDevice* ramDevCreate(char* ramAddress, int bytesPerBlock, int blocksPerTrack, int blocks,
                            int blockOffset);
// The volume named like "/www/" on the device (osDosFsMkfs). OS_OK, or OS_ERROR (errno set; a null
// device gives OS_E_INVALID_OPTION). Context: task or device.
int dosFsMkfs(const char* volumeName, OsBlockDevice* device);
// The options for volumes made later. Kept and reported by dosFsMkfsOptionsGet only: the
// volumes made here have no on-disk format for them to change. Returns OS_OK. Any context.
int dosFsMkfsOptionsSet(int options);
int dosFsMkfsOptionsGet();
