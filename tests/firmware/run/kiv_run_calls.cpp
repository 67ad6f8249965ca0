// The run transitions that the cable's interrupt process dispatched, as the cable tests read
// them: run control traces every transition it is asked for, acted on or ignored, so the calls
// are read back from its trace lines since the last read. The cable's own events never drive
// the lines, so each call carries drive 0.
#include <string>
#include <vector>

#include "tests/firmware/run/kiv_rig.h"

namespace {

constexpr const char* READ_MARK = "---- kiv rig: run calls read ----";

struct Transition {
  const char* traced;
  const char* call;
};
constexpr Transition TRANSITIONS[] = {
    {"prepareRunExec: runState = ", "prepare 0"},
    {"readyRunExec: ON & runState = ", "ready 1 0"},
    {"readyRunExec: OFF & runState = ", "ready 0 0"},
    {"startRunExec: runState = ", "start 0"},
    {"stopRunExec: runState = ", "stop 0"},
};

}  // namespace

std::vector<std::string>& kivRigRunCalls() {
  static std::vector<std::string> calls;
  std::vector<std::string> since;
  TraceBlocks blocks;
  getTraceBlocks(&blocks);
  std::vector<std::string> lines;
  for (uint32_t i = 0; i < blocks.olderCount; ++i)
    lines.emplace_back(blocks.older.data() + static_cast<size_t>(i) * blocks.lineLength);
  for (uint32_t i = 0; i < blocks.newerCount; ++i)
    lines.emplace_back(blocks.newer.data() + static_cast<size_t>(i) * blocks.lineLength);
  for (const std::string& line : lines) {
    if (line.find(READ_MARK) != std::string::npos) {
      since.clear();
      continue;
    }
    for (const Transition& t : TRANSITIONS)
      if (line.find(t.traced) != std::string::npos) since.push_back(t.call);
  }
  calls.insert(calls.end(), since.begin(), since.end());
  traceMsg("%s", READ_MARK);
  return calls;
}
