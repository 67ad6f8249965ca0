// The run engine, task "RUN": from a run's start to its end it looks at the run clock every
// millisecond (at least one tick), executes the run table's entries as they fall due (entries of
// equal time together between the simultaneous-events hooks), and ends the run at the stop time
// or when a stop asks it to.
#include <cstdio>

#include "firmware/access/instrument_hooks.h"
#include "firmware/run/repeat.h"
#include "firmware/run/run_clock.h"
#include "firmware/run/run_ctl.h"
#include "firmware/run/run_internal.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/task_info.h"

namespace {

constexpr uint32_t LOOK_USEC = 1000;

// Runs one entry as the signal that added it, in the name "RUN<last digit of the owner>".
void executeEntry(const RtEntryCopy& entry) {
  ProcessExtraInfo* info = MyProcessExtraInfo();
  const uint32_t editSignal = info != nullptr ? info->editSignal : 0;
  if (info != nullptr) info->editSignal = entry.owner;
  char name[8];
  if (entry.owner == 0) std::snprintf(name, sizeof name, "RUN");
  else std::snprintf(name, sizeof name, "RUN%u", static_cast<unsigned>(entry.owner % 10));
  osTaskNameSet(0, name);
  // A raise inside a command ends that command only; the run goes on.
  CatchLongJump([&] {
    ExecuteProgram(entry.text.c_str(), static_cast<uint16_t>(entry.text.size()));
  });
  if (info != nullptr) info->editSignal = editSignal;
}

// Executes what is due at now; false when a stop asked to end the run meanwhile.
bool executeDue(double now) {
  double due = 0.0;
  while (runState() == RS_ACTIVE && rtPeekNext(&due) && now >= due) {
    const double group = due;
    InstrumentStartSimultaneousRunEventsHook();
    double time = 0.0;
    while (rtPeekNext(&time) && time == group) {
      if (runStopRequested()) {
        InstrumentEndSimultaneousRunEventsHook();
        return false;
      }
      RtEntryCopy entry;
      if (rtTakeNext(&entry)) executeEntry(entry);
    }
    InstrumentEndSimultaneousRunEventsHook();
  }
  return true;
}

}  // namespace

void runEngine(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  for (;;) {
    YieldCPU(LOOK_USEC);
    const double now = readRunClock();
    if (runStopRequested()) break;
    if (!executeDue(now)) break;
    // A paused run ends at the stop time too: the run clock runs on.
    if (now >= runStopTime()) break;
  }
  if (runeLock()) {
    CatchLongJump([] { stopRunSub(); });
    runClearStopRequest();
    runeUnlock();
  } else {
    runClearStopRequest();
  }
  runEngineEnded(osTaskIdSelf());
  TermProcessInfo(0);
}
