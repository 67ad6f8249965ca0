// Simulated MS faults: the simulated fault word that test rows, the LON nodes' simulated status and
// the engine's fake bits follow, and the process FMSS that applies and withdraws it on a timer or
// on the run clock. setFakeStatus and FMSS meet through the mode word: the setter asks for "stop"
// and FMSS answers by going idle.
#include <atomic>
#include <cmath>

#include "firmware/buses/lon_status.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_fault.h"
#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_config.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/services_hooks.h"
#include "firmware/services/tq_timer.h"
#include "firmware/services/trace.h"

// Keeps two fault words, the requested one (target) and the one in force (fakeStatus).
// setFakeStatus either puts a word in force at once or stores it with a start and end time and
// picks a clock. FMSS then polls that clock and passes the word, or zeros, to setFakeStatusSub,
// which carries it to the LON nodes and the engine. initFakeMsStatus has to run first, since a
// timed word is applied and withdrawn by FMSS alone.
OsTaskId fakeMsStatusTask = 0;

namespace {

enum FakeMode : uint8_t { FAKE_IDLE, FAKE_TIMER, FAKE_RUN, FAKE_STOP };

constexpr uint32_t FMSS_PERIOD_USEC = 1000;
constexpr int FMSS_PRIORITY = 150;
constexpr uint32_t STOP_POLL_USEC = 100000;
constexpr uint32_t STOP_LIMIT_USEC = 5000000;
// Beyond any real clock reading, so the end test stays false and the word is permanent.
constexpr double NO_END = 1e36;

std::atomic<uint8_t> mode{FAKE_IDLE};
msFault fakeStatus{};
msFault target{};
// Seconds: of the board's timer in timer mode, of the run clock in run mode.
double startAt = 0.0;
double endAt = NO_END;
double duration = 0.0;
double repeat = 0.0;

double boardSeconds() {
  TqTimerValue now;
  return convertTime(readTqTimer(&now));
}

void applyTarget() {
  // Runs at every FMSS step while the word is due; the comparison avoids rewriting the LON and
  // engine status each time.
  if (!msFaultEqual(&fakeStatus, &target)) setFakeStatusSub(&target);
}

void clearSimulated() {
  if (msFaultIsZero(&fakeStatus) && fakeStatus.summary == 0) return;
  const msFault zero{};
  setFakeStatusSub(&zero);
}

// The occurrence ended: withdraw the word (when it lasted at all) and come back after the repeat,
// or stop.
void occurrenceEnded(bool lasted) {
  if (lasted) clearSimulated();
  if (repeat > 0.0) {
    // Both times advance from the schedule, not from now, so late polls add no drift: start 10,
    // duration 5 and repeat 20 give 10 to 15, then 35 to 40.
    startAt += duration + repeat;
    endAt += duration + repeat;
  } else {
    mode = FAKE_IDLE;
  }
}

void stepTimer() {
  const double now = boardSeconds();
  // The end is tested first because a time past endAt is also past startAt and would keep the word
  // applied.
  if (now >= endAt) occurrenceEnded(endAt > startAt);
  else if (now >= startAt) applyTarget();
}

void stepRun() {
  if (!runInProgress()) {
    // Outside a run the word is withdrawn, but mode and times stay, so a later run can bring it
    // back.
    if (fakeStatus.summary != 0) clearSimulated();
    return;
  }
  const double t = ServicesReadRunClock();
  if (t >= endAt) occurrenceEnded(endAt != startAt);
  else if (t >= startAt) applyTarget();
}

void fakeMsStatusEngine(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  for (;;) {
    YieldCPU(FMSS_PERIOD_USEC);
    switch (mode.load()) {
      case FAKE_TIMER:
        stepTimer();
        break;
      case FAKE_RUN:
        stepRun();
        break;
      case FAKE_STOP:
        mode = FAKE_IDLE;
        break;
      default:
        break;
    }
  }
}

}  // namespace

bool fakeFaultIndicated(uint32_t faultId) { return msFaultHasId(&fakeStatus, faultId); }

void setFakeStatusSub(const msFault* word) {
  fakeStatus = *word;
  // The loop only adds node status, so what the previous word left must go first.
  LONFakeStatusClr();
  uint32_t engineBits = 0;
  for (uint16_t i = 0; i < msConfig.nFaults && msConfig.faults != nullptr; ++i) {
    const FaultDesc& row = msConfig.faults[i];
    if (!msFaultHasId(word, row.faultId)) continue;
    if (row.source == FAULT_SOURCE_LON) {
      LONFakeStatusAdd(row.lon.node, static_cast<uint16_t>(row.lon.statusMask),
                       static_cast<uint16_t>(row.lon.warningMask), row.lon.shutdownMask);
    } else if (row.source == FAULT_SOURCE_ENGINE) {
      engineBits |= row.ae.aeMask;
    }
  }
  // Sent even when 0, which withdraws the engine bits of the previous word.
  AESetFakeStatus(engineBits);
}

int setFakeStatus(const msFault* word, double delay, double durationSec, double repeatSec) {
  if (mode.load() != FAKE_IDLE) {
    traceMsg("setFakeStatus: Terminating active fake status engine . . .");
    mode = FAKE_STOP;
    TqTimerValue asked;
    readTqTimer(&asked);
    while (mode.load() != FAKE_IDLE && timeSince(&asked) < STOP_LIMIT_USEC) delayUsec(STOP_POLL_USEC);
    // On a timeout the mode stays FAKE_STOP and nothing of the new request has been stored.
    if (mode.load() != FAKE_IDLE)
      errorRaise(ERR_SYSTEM, "Timeout waiting %ld usec for abort of fake MS Status engine.",
                 static_cast<long>(STOP_LIMIT_USEC));
  }
  const unsigned long summary = word->summary;
  if (delay == 0.0 && durationSec == 0.0) {
    traceMsg("setFakeStatus: Immediate/Permanant 0x%04lx", summary);
    setFakeStatusSub(word);
    return 0;
  }
  target = *word;
  duration = std::fabs(durationSec);
  repeat = std::fabs(repeatSec);
  // The sign picks the clock: delay -30 with duration 10 means run seconds 30 to 40.
  if (delay >= 0.0) {
    startAt = boardSeconds() + delay;
    if (duration > 0.0) {
      traceMsg("setFakeStatus: %.1lf-second 0x%08lx in %.1lf seconds", duration, summary, delay);
      endAt = startAt + duration;
    } else {
      traceMsg("setFakeStatus: Permanant 0x%04lx in %.1lf seconds", summary, delay);
      endAt = NO_END;
    }
    // Set last, because FMSS starts using target and the times once it sees this mode.
    mode = FAKE_TIMER;
  } else {
    startAt = -delay;
    if (duration > 0.0) {
      traceMsg("setFakeStatus: %.1lf-second 0x%04lx at run %.1lf seconds", duration, summary,
               startAt);
      endAt = startAt + duration;
    } else {
      traceMsg("setFakeStatus: Permanant 0x%04lx at run %.1lf seconds", summary, startAt);
      endAt = NO_END;
    }
    mode = FAKE_RUN;
  }
  return 0;
}

void initFakeMsStatus() {
  fakeStatus = msFault{};
  target = msFault{};
  mode = FAKE_IDLE;
  // A live FMSS is kept, so a repeated start creates no second one.
  if (fakeMsStatusTask != 0 && osTaskIdVerify(fakeMsStatusTask)) return;
  fakeMsStatusTask = CreateProcess(fakeMsStatusEngine, "FMSS", 0, FMSS_PRIORITY, 0);
  if (fakeMsStatusTask == 0)
    errorRaise(ERR_SYSTEM, "Error installing fake MS status engine process.");
}
