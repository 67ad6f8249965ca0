// The burner's shell entry (romtorch.h): the warning, the pre-scan, the erase of the sectors the
// image needs, the programming and verifying passes, and what it says at each step.
#include "romtorch/romtorch.h"

#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr int LAST_ERASABLE_SECTOR = 14;

void warning() {
  osPrintf("WARNING!!  WARNING!!  WARNING!!  WARNING!!  WARNING!!  WARNING!!\n");
}

void failureBlock() {
  warning();
  osPrintf("  PROGRAM OPERATION FAILED.  YOUR BOOT SECTOR IS CORRUPT.\n");
  osPrintf("  RE-RUN THIS PROGRAM IMMEDIATELY!\n");
  osPrintf("DO NOT CYCLE POWER! DO NOT CYCLE POWER! DO NOT CYCLE POWER!\n");
  osTaskDelay(180);
}

}  // namespace

void romtorch() {
  osPrintf("@(#)romtorch version 18Sep2003 11:38\n\n");
  warning();
  osPrintf(" Power failure during this operation is non-recoverable and will\n");
  osPrintf(" require a hardware service call to replace the flash module.\n");
  osPrintf(" READ THE OUTPUT STATUS OF THIS PROGRAM BEFORE POWER CYCLING THE\n");
  osPrintf(" INSTRUMENT--DO NOT POWER CYCLE THE INSTRUMENT UNTIL THIS PROGRAM\n");
  osPrintf(" COMPLETES SUCCESFULLY!\n\n");
  osTaskDelay(180);

  osPrintf("Pre-scan:  verifying hex file %s.\n", ROMTORCH_IMAGE_PATH);
  uint32_t lowest = 0;
  uint32_t highest = 0;
  if (scan_srec(ROMTORCH_IMAGE_PATH, &lowest, &highest) != 1) {
    osPrintf("Non-fatal error:  file verification.\n");
    osPrintf("Your flash module is still intact, but unchanged.\n");
    return;
  }
  osPrintf("Boot sector usage summary: \n");
  osPrintf(" low address = 0x%x\n high address = 0x%x\n", lowest, highest);
  osPrintf(" size = %d bytes\n", static_cast<int>(highest - lowest));

  // From sector 0 up to the one holding the highest address; an end exactly on a sector's start
  // takes that sector too. A sector that times out is reported and the burn goes on: the verify
  // pass finds what did not take.
  osPrintf("Erasing sectors:  ");
  for (int i = 0; i <= LAST_ERASABLE_SECTOR &&
                  ROMTORCH_FLASH_BASE + static_cast<uint32_t>(i) * ROMTORCH_SECTOR_BYTES <= highest;
       ++i) {
    osPrintf(" %0d", i);
    sector_erase(ROMTORCH_FLASH_BASE, i);
  }
  osPrintf("\nSector erase complete.\n");
  osTaskDelay(60);

  osPrintf("Programming flash...\n");
  if (sread(0, ROMTORCH_IMAGE_PATH) != 1) {
    failureBlock();
    return;
  }
  osPrintf("Program operation complete.\n");
  osPrintf("Verifying...\n");
  if (sread(1, ROMTORCH_IMAGE_PATH) != 1) {
    failureBlock();
    return;
  }
  osPrintf("Verify complete.\n");
  osPrintf("Romtorch operation succeeded.  You may now cycle power.\n");
}
