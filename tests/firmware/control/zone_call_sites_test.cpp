// The zones where the MS start-up, the configuration reset and the fault handling use them,
// against the engine and LON models: the zone setpoints of the initial state in one LON batch and
// a refused group send ending the initial state, the reset's clamp of zone setpoints to the zones'
// limits, and a fault that switches a fragile zone off.
#include <string>
#include <vector>

#include "firmware/access/instrument_hooks.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/ms_fault.h"
#include "firmware/control/ms_init.h"
#include "tests/firmware/control/fixture_faults.h"
#include "tests/firmware/control/fixture_ms_rows.h"
#include "tests/firmware/control/zones_rig.h"

namespace {

using namespace fixture_zones;

constexpr uint8_t kZonesSelector = 113;  // the converter's group of the pdb's zone outputs

class ZoneCallSitesTest : public ZonesRig {
 protected:
  void addRows() override { fixture::addExtraRows(fixture_ms::rows); }
  // The board-ordered index of the first event whose text begins with the prefix; -1 when none.
  int firstEvent(const std::string& prefix) const {
    const std::vector<std::string> all = whatSinceMark();
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
  }
};

TEST_F(ZoneCallSitesTest, TheInitialStateSendsEveryZoneSetpointInOneLonBatch) {
  ASSERT_EQ(initMsState(1), 0);
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
  const std::vector<TarnLogEntry> writes = converterFrames(LON_WRITE);
  ASSERT_EQ(writes.size(), 1u) << "one group send for every LON zone";
  ASSERT_FALSE(writes[0].bytes.empty());
  EXPECT_EQ(writes[0].bytes[0], kZonesSelector);
  EXPECT_EQ(pdbWrites("quadtemp"), (std::vector<int>{100}));
  EXPECT_EQ(pdbWrites("dgastemp"), (std::vector<int>{120}));
  EXPECT_EQ(pdbWrites("vaportemp"), (std::vector<int>{0}));
  EXPECT_EQ(mseWrites(REG_SRCTEMP), (std::vector<std::string>{"82=96"}));
  // After the quadrupole frequency registers and before the parameters sent at power-on.
  const int quadfreq = firstEvent("MSE 91=");
  const int zones = firstEvent("LON pdb.quadtemp");
  const int pon = firstEvent("MSE a4=");
  ASSERT_GE(quadfreq, 0);
  ASSERT_GE(zones, 0);
  ASSERT_GE(pon, 0);
  EXPECT_LT(quadfreq, firstEvent("MSE 82="));
  EXPECT_LT(zones, pon);
  // The zones were driven: each now counts its driven value.
  EXPECT_EQ(zoneCurrentValue(Z_QUAD), 100.0);
  EXPECT_NEAR(zoneCurrentValue(Z_QUADF), 212.0, 1e-4);
  EXPECT_EQ(zoneCurrentValue(Z_SRCTYPE), 0.0) << "control off: its setpoint stored only";
}

TEST_F(ZoneCallSitesTest, ARefusedGroupSendEndsTheInitialState) {
  lonTransferFailures(7, 1);
  ASSERT_EQ(initMs(1), 0);
  // The converter's time-out comes back from the group send as the bus layer's -2.
  EXPECT_TRUE(isPosted("Error initializing MS state = -2.")) << postedTexts();
  EXPECT_FALSE(isPosted("Mass spec initialization did not complete"));
  EXPECT_EQ(firstEvent("MSE a4="), -1) << "the parameters sent at power-on were not reached";
  EXPECT_EQ(mseWrites(REG_SRCTEMP), (std::vector<std::string>{"82=96"}));
}

TEST_F(ZoneCallSitesTest, AZoneThatRefusesItsSetpointIsPassedOver) {
  zoneValueTrack[Z_DGAS].setpoint = 400.0f;  // beyond its 300: refused, the others go on
  ASSERT_EQ(initMsState(1), 0);
  EXPECT_TRUE(entryPosted(postedCopy(), -222, "400.000000 is an invalid value for dgas zone"));
  EXPECT_FALSE(isPosted("Error initializing MS state"));
  EXPECT_EQ(pdbWrites("quadtemp"), (std::vector<int>{100}));
  EXPECT_NE(firstEvent("MSE a4="), -1);
}

TEST_F(ZoneCallSitesTest, TheConfigurationResetClampsZoneSetpointsToTheirLimits) {
  zoneValueTrack[Z_QUAD].setpoint = 300.0f;
  zoneValueTrack[Z_SRCTEMP].setpoint = -5.0f;
  resetMsConfiguration();
  EXPECT_EQ(traced("resetMsConfiguration:     Adjusting zone 'srctemp' = -5 -> 0"), 1);
  EXPECT_EQ(traced("resetMsConfiguration:     Adjusting zone 'quad' = 300 -> 250"), 1);
  // Its aliases are at their own limits with it, and so not adjusted again.
  EXPECT_EQ(traced("Adjusting zone"), 2);
  EXPECT_EQ(zoneCurrentSetpoint(Z_QUAD), 250.0);
  EXPECT_EQ(zoneCurrentSetpoint(Z_QUADX2), 120.0);
  EXPECT_EQ(zoneCurrentSetpoint(Z_SRCTEMP), 0.0);
  EXPECT_EQ(pdbWrites("quadtemp"), (std::vector<int>{250}));
  EXPECT_EQ(mseWrites(REG_SRCTEMP), (std::vector<std::string>{"82=0"}));
  EXPECT_EQ(IntrptLockDepth(), 0);
}

class ZoneFaultTest : public ZonesRig {
 protected:
  void SetUp() override {
    ZonesRig::SetUp();
    if (HasFatalFailure()) return;
    initAcqCtlVars(1);
    ASSERT_EQ(initFaultCtl(1), 0);
    posted().clear();
    markTrace();
  }
  void TearDown() override {
    termFaultCtl();
    faultLevelCallsPlug(nullptr);
    InstrumentTargetsReset();
    ZonesRig::TearDown();
  }
  static void readFaults() {
    msFault out;
    internalFaultQuery(&out, 0, 1, 1);
  }
};

TEST_F(ZoneFaultTest, AFaultSwitchesAFragileZoneOff) {
  zoneSetSetpoint(Z_DGAS, 120.0);
  markEvents();
  readFaults();
  EXPECT_TRUE(lonWriteLog().empty()) << "no fault, nothing switched";
  // A fault whose row switches groups off: the fragile zone goes with it.
  engineStatusBits(fixture::AE_RFOVER);
  readFaults();
  EXPECT_EQ(traced("hMSS: Shutting down fragile zones after fault 0x00000002 . . ."), 1);
  EXPECT_EQ(pdbWrites("dgastemp"), (std::vector<int>{0}));
  EXPECT_EQ(zoneCurrentControl(Z_DGAS), 0);
  EXPECT_EQ(zoneCurrentControl(Z_QUAD), 1);
  // Once off, a later reading has nothing to switch.
  markEvents();
  readFaults();
  EXPECT_EQ(traced("Shutting down fragile zones"), 1);
  EXPECT_TRUE(lonWriteLog().empty());
}

}  // namespace
