// The test model's fault rows, filled field by field as a family's builder fills them.
#include "tests/firmware/control/fixture_faults.h"

#include <cstdlib>

#include "firmware/core/ms_config.h"
#include "firmware/core/ms_records.h"
#include "firmware/services/tq_malloc.h"

namespace fixture {

// Builds the fault table into msConfig and records the calls made through its rows. buildFaults
// fills the rows in order: row() writes the shared defaults, then the lines after it set the
// source part and the flags that differ. noteFault and noteClear log into globals that no code
// here resets, so a test that counts calls must clear them itself.
bool remoteTest = false;
std::vector<std::string> onFaultCalls;
int onClearCalls = 0;

namespace {

constexpr uint16_t N_FAULTS = 8;
// Kept between calls so that a refill writes into the block allocated at power-on.
FaultDesc* faults = nullptr;

// The row index is a template argument, so each row gets its own plain function pointer:
// noteFault<4> logs "iongauge".
template <int N>
void noteFault(msFault*) {
  static const char* const names[] = {"vacuum", "rfover",   "inactive", "lens",
                                      "iongauge", "remote", "simulated"};
  onFaultCalls.push_back(names[N]);
}
void noteClear() { ++onClearCalls; }

FaultDesc& row(uint16_t& n, const char* name, uint8_t source, uint32_t id, uint8_t display,
               FaultActionFn onFault) {
  if (n >= N_FAULTS) std::abort();  // the table outgrew its allocation
  FaultDesc& f = faults[n++];
  f.name = name;
  f.source = source;
  f.faultId = id;
  f.displayType = display;
  f.tripsShutdown = 0;
  f.groupsOff = 0;
  f.xmitShutdown = 0;
  f.gotoStandby = 0;
  f.parmMasked = 0;
  f.recoverable = 1;
  f.onFault = onFault;
  // A row without onFault gets no onClear either, which keeps bigbit out of both records.
  f.onClear = onFault != nullptr ? noteClear : nullptr;
  return f;
}

void engine(FaultDesc& f, uint32_t aeMask) { f.ae.aeMask = aeMask; }

}  // namespace

void buildFaults(uint8_t powerOn) {
  if (powerOn) faults = static_cast<FaultDesc*>(tqMalloc(N_FAULTS * sizeof(FaultDesc), "Fixture Faults"));
  // Reached when the allocation fails or a refill comes before any power-on; an empty table is
  // published rather than a count with no rows.
  if (faults == nullptr) {
    msConfig.nFaults = 0;
    msConfig.faults = nullptr;
    return;
  }
  uint16_t n = 0;
  FaultDesc& vacuum = row(n, "vacuum", FAULT_SOURCE_ENGINE, FAULT_VACUUM, FAULT_DISPLAY_RED, noteFault<0>);
  engine(vacuum, AE_VACUUM);
  vacuum.tripsShutdown = 1;
  vacuum.groupsOff = 0x0001;
  vacuum.recoverable = 0;
  FaultDesc& rfover = row(n, "rfover", FAULT_SOURCE_ENGINE, FAULT_RFOVER,
                          FAULT_DISPLAY_BLINKING_YELLOW, noteFault<1>);
  engine(rfover, AE_RFOVER);
  rfover.groupsOff = 0x0002;
  FaultDesc& inactive = row(n, "inactive", FAULT_SOURCE_ENGINE, FAULT_INACTIVE,
                            FAULT_DISPLAY_YELLOW, noteFault<2>);
  engine(inactive, AE_INACTIVE);
  inactive.groupsOff = 0x0001;
  FaultDesc& lens = row(n, "lens", FAULT_SOURCE_ENGINE, FAULT_LENS, FAULT_DISPLAY_YELLOW, noteFault<3>);
  engine(lens, AE_LENS);
  lens.parmMasked = 1;
  FaultDesc& ig = row(n, "iongauge", FAULT_SOURCE_LON, FAULT_IONGAUGE,
                      FAULT_DISPLAY_BLINKING_YELLOW, noteFault<4>);
  ig.lon = FaultLon{"ig", 3, 0, IG_WARNING, 0, 1};
  ig.gotoStandby = 1;
  FaultDesc& remote = row(n, "remote", FAULT_SOURCE_TEST, FAULT_REMOTE, FAULT_DISPLAY_YELLOW, noteFault<5>);
  // The lambda reads remoteTest when called, so a test can change the answer without rebuilding
  // the table.
  remote.test = FaultTest{[] { return remoteTest; }, 1};
  remote.xmitShutdown = 1;
  FaultDesc& simulated = row(n, "simulated", FAULT_SOURCE_TEST, FAULT_SIMULATED,
                             FAULT_DISPLAY_RED, noteFault<6>);
  simulated.test = FaultTest{nullptr, 0};
  simulated.recoverable = 0;
  FaultDesc& bigbit = row(n, "bigbit", FAULT_SOURCE_ENGINE, FAULT_BIGBIT, FAULT_DISPLAY_RED, nullptr);
  engine(bigbit, AE_BIGBIT);
  bigbit.tripsShutdown = 1;
  msConfig.nFaults = n;
  msConfig.faults = faults;
}

}  // namespace fixture
