// The board's maintenance commands that the update tool types at the shell: `setTimeQuick` sets
// the real-time clock, `reboot` restarts the board, `recoverFsInit` makes a lost flash disk anew
// and `recoverFlashDisk` saves it with the save routine this board's revision calls for.
#include <sys/stat.h>
#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/board/board.h"
#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "platform/shell/shell.h"

namespace {

struct FieldRange {
  const char* name;
  int low;
  int high;
};

// The flash disk is sound when its folder is a folder that can be listed.
bool flashFolderSound(const std::string& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  errno = 0;
  while (::readdir(dir) != nullptr) {
  }
  const bool listed = errno == 0;
  ::closedir(dir);
  return listed;
}

}  // namespace

int setTimeQuick(int year, int month, int day, int hour, int minute, int second) {
  static const FieldRange ranges[] = {{"year", 1970, 2099}, {"month", 1, 12},  {"day", 1, 31},
                                      {"hour", 0, 23},      {"minute", 0, 59}, {"second", 0, 59}};
  int fields[] = {year, month, day, hour, minute, second};
  for (size_t i = 0; i < std::size(fields); ++i) {
    if (fields[i] < ranges[i].low || fields[i] > ranges[i].high) {
      osPrintf("setTimeQuick: %s %d is out of range (%d to %d)\n", ranges[i].name, fields[i],
               ranges[i].low, ranges[i].high);
      return OS_ERROR;
    }
  }
  // The day against its month's length (and leap years) is the clock's own check.
  if (rtcSetDateTime(&fields[0], &fields[1], &fields[2], &fields[3], &fields[4], &fields[5]) != 0) {
    osPrintf("setTimeQuick: %04d-%02d-%02d %02d:%02d:%02d is not a time the clock can take\n",
             year, month, day, hour, minute, second);
    return OS_ERROR;
  }
  return OS_OK;
}

void shellReboot() { osReboot(0); }

int recoverFsInit() {
  const std::string state = osFsStateFolder();
  if (state.empty()) {
    osPrintf("recoverFsInit: no state folder\n");
    return OS_ERROR;
  }
  const std::string folder = state + "/flash";
  if (flashFolderSound(folder)) {
    osPrintf("recoverFsInit: the flash disk is sound; left as it is\n");
    return OS_OK;
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) == 0) {
    // What is left of it goes aside, never away: it may still hold something worth reading.
    std::string aside;
    for (int n = 1;; ++n) {
      aside = state + "/flash.lost-" + std::to_string(n);
      if (::lstat(aside.c_str(), &info) != 0 && errno == ENOENT) break;
    }
    if (::rename(folder.c_str(), aside.c_str()) != 0) {
      osPrintf("recoverFsInit: cannot move the flash disk aside: %s\n", std::strerror(errno));
      return OS_ERROR;
    }
    osPrintf("recoverFsInit: the unreadable flash disk moved aside to %s\n",
             aside.substr(state.size() + 1).c_str());
  }
  if (::mkdir(folder.c_str(), 0700) != 0) {
    osPrintf("recoverFsInit: cannot make the flash disk: %s\n", std::strerror(errno));
    return OS_ERROR;
  }
  osChdir("/flash");
  osPrintf("recoverFsInit: the flash disk made anew, empty\n");
  return OS_OK;
}

int recoverFlashDisk() {
  // The update tool's own rule: a revision text with a capital 'T' names a board saved with
  // diskFlash.
  const bool third = std::strchr(sysBspRev(), 'T') != nullptr;
  const int status = third ? diskFlash() : flashDisk();
  osPrintf("recoverFlashDisk: the flash disk saved with %s\n", third ? "diskFlash" : "flashDisk");
  return status;
}
