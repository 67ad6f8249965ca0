// The start shared by the benchmarks that run firmware in one process: the virtual clock, the
// calling thread adopted as a task, the services (tracked memory, processes, resources, trace,
// run event log), a board on a temporary state folder, and, for those that need the devices, the
// board's revision and the instrument of a description attached. Once per process.
#pragma once

#include <string>

#include "firmware/services/board_ident.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/run_event_log.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/trace.h"
#include "platform/board/board.h"
#include "platform/devices/instrument/instrument.h"
#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "tests/platform/temp_state_folder.h"

// "" when the board is up, else what was missing.
inline std::string benchBoardStart() {
  static TempStateFolder folder;
  osClockConfigure(OsClockMode::Virtual, 60);
  if (osTaskAdopt("tMain", 100) <= 0) return "no task";
  if (initTqMalloc(1) != 0) return "no tracked memory";
  SinitProcessControl(1);
  SinitResourceControl(1);
  SinitTrace(1);
  initRunEventLog(1);
  InitProcessInfo(0, 0);
  if (osFsConfigure(folder.path) != OS_OK || boardConfigure(BoardConfig{}) != 0) return "no board";
  return "";
}

// The board up, revision 1, and the instrument of the description attached.
inline std::string benchInstrumentStart(const char* description) {
  const std::string board = benchBoardStart();
  if (!board.empty()) return board;
  SetTesselBoardVersion(1);
  Instrument instrument;
  std::string error;
  if (instrumentParse(description, "instrument", &instrument, &error) != 0 ||
      instrumentAttach(instrument, &error) != 0)
    return error;
  return "";
}
