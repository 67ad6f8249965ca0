// The web server's RAM disk: a block device, a DOS volume "/www/" on it and its three folders.
#include "trellam/web_ramdisk.h"

#include "platform/kernel/io.h"
#include "platform/kernel/ram_disk.h"
#include "trellam/web_vexo.h"

int ramdisk() {
  dosFsMkfsOptionsSet(4);
  OsBlockDevice* device = ramDevCreate(nullptr, 512, 800, 800, 0);
  if (device == nullptr) WEBvexo.tracePrintf("error: creating block device\n");
  if (dosFsMkfs("/www/", device) != OS_OK) {
    WEBvexo.tracePrintf("error: creating DOS file system\n");
  }
  osChdir("/www/");
  int result = OS_ERROR;
  for (const char* folder : {"textFiles", "diagFiles", "upgrade"}) result = osMkdir(folder);
  return result;
}
