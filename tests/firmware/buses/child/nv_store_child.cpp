// A controller's life around the two stores, in a process of its own so that a test can kill it
// at any nonvolatile step and then look at what the files hold:
//   nv_store_child STATE init          first start, then the "old" values written back
//   nv_store_child STATE write N       start, then the "new" values written back by each store,
//                                      the process killed at the N-th nonvolatile step after
//                                      the start (0: never)
//   nv_store_child STATE read          start and print what each store recognised and holds
// The stores run with a small stand-in of the control core's parameters and zones.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "firmware/buses/bbram_store.h"
#include "firmware/buses/bus_hooks.h"
#include "firmware/buses/flash_store.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/trace.h"
#include "platform/board/board.h"
#include "platform/board/board_nvram_control.h"
#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"

namespace {

std::map<std::string, double> parms = {{"mald0", 0.5}};

int get(const char* name, double* v) {
  auto it = parms.find(name);
  if (it == parms.end()) return -1;
  *v = it->second;
  return 0;
}
int set(const char* name, double v) {
  auto it = parms.find(name);
  if (it == parms.end()) return -1;
  it->second = v;
  return 0;
}
int none(const char*, double*) { return -1; }
int noneSet(const char*, double) { return -1; }

bool traced(const std::string& prefix) {
  TraceBlocks blocks;
  getTraceBlocks(&blocks);
  for (const std::vector<char>* run : {&blocks.older, &blocks.newer}) {
    for (size_t at = 0; at + blocks.lineLength <= run->size(); at += blocks.lineLength) {
      std::string line(run->data() + at);
      size_t text = line.find("> ");
      if (text != std::string::npos && line.compare(text + 2, prefix.size(), prefix) == 0) {
        return true;
      }
    }
  }
  return false;
}

// Writes one set of values into both stores, each store's write-back one step of its own.
void writeValues(const char* name, double mald0, double poil, double emul) {
  updateFlashValue("instname", static_cast<uint16_t>(std::strlen(name)), name);
  updateFlashValue("mald0", 8, &mald0);
  updateBbramValue("poil_secs", poil);
  updateBbramValue("emul_cnts", emul);
  reburnFlashMemory();
  reburnBbramMemory();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[2];
  osClockConfigure(OsClockMode::Virtual, 60);
  osTaskAdopt("tMain", 100);
  if (osFsConfigure(argv[1]) != OS_OK || boardConfigure(BoardConfig{}) != 0) return 3;
  initTqMalloc(1);
  SinitProcessControl(1);
  SinitResourceControl(1);
  SinitTrace(1);
  InitProcessInfo(0, 0);
  BusHooks hooks;
  hooks.parmOnValueGet = get;
  hooks.parmOnValueSet = set;
  hooks.zoneSetpointGet = none;
  hooks.zoneSetpointSet = noneSet;
  hooks.zoneToleranceGet = none;
  hooks.zoneToleranceSet = noneSet;
  BusHooksInstall(hooks);
  int status = CatchLongJump([] {
    initFlashMemory(1);
    initBbramMemory(1);
  });
  if (status != 0) return 4;
  if (mode == "init") {
    writeValues("old", 1.0, 111, 1.0);
  } else if (mode == "write" && argc == 4) {
    const uint64_t n = std::strtoull(argv[3], nullptr, 10);
    if (n != 0) boardNvKillAtStep(boardNvSteps() + n);
    writeValues("new", 2.0, 222, 2.0);
  } else if (mode == "read") {
    char instname[40] = {};
    double mald0 = -1, poil = -1, emul = -1;
    getFlashValue("instname", 40, instname);
    getFlashValue("mald0", 8, &mald0);
    getBbramValue("poil_secs", &poil);
    getBbramValue("emul_cnts", &emul);
    std::printf("flash.recognised=%d\n",
                traced("iFM: Flash Image Revision = 0x00010016 recognized."));
    std::printf("bbram.recognised=%d\n",
                traced("iBM: Bbram Image Revision = 0x00010001 recognized."));
    std::printf("flash.instname=%.40s\nflash.mald0=%g\n", instname, mald0);
    std::printf("bbram.poil_secs=%g\nbbram.emul_cnts=%g\n", poil, emul);
  } else {
    return 2;
  }
  std::fflush(stdout);
  _exit(0);  // BBRU still runs; the process ends with it
}
