// The control rig with the test model's zone and sensor tables (fixture_zones.h): the parameters
// at their start-up values, the sensors' status table and the zones' tracking list made at
// power-on, the LON start-up's wait for the power distribution board over; the reading processes
// are started by the tests that want them (startSensors). Reads the converter's frames and the LON
// writes as numbers.
#pragma once

#include <string>
#include <vector>

#include "firmware/control/ramp_table.h"
#include "firmware/control/sensor.h"
#include "firmware/control/status_light.h"
#include "firmware/control/zone.h"
#include "platform/devices/tarn/tarn_control.h"
#include "tests/firmware/control/control_rig.h"
#include "tests/firmware/control/fixture_zones.h"

class ZonesRig : public ControlRig {
 protected:
  static constexpr uint8_t LON_WRITE = 10;
  static constexpr uint8_t LON_READ = 12;
  static constexpr uint8_t CONVERTER = 3;

  void SetUp() override {
    ControlRig::SetUp();
    if (HasFatalFailure()) return;
    fixture::addExtraTables(fixture_zones::tables);
    addRows();
    ASSERT_EQ(initMsConfig(1), 0);
    initMsIoVars(1);
    ASSERT_EQ(initParmCtlVars(1), 0);
    initStatusLightVars(1);
    ASSERT_EQ(initSensorVars(1), 0) << postedTexts();
    ASSERT_EQ(initZoneVars(1), 0) << postedTexts();
    // The power distribution board's reset at the LON start-up is waited out before the tests'
    // clocks start.
    lonWaitForPdb();
    posted().clear();
    markEvents();
    markTrace();
  }
  void TearDown() override {
    termSensor();
    termRampTable();
    msControlLevel = MS_CONTROL_NORMAL;
    ControlRig::TearDown();
  }

  // Rows a suite adds to the parameter table (fixture::addExtraRows) before the tables are built.
  virtual void addRows() {}

  void startSensors() { ASSERT_EQ(initSensor(1), 0) << postedTexts(); }

  static double nowSeconds() { return osMicrosecondsGet() / 1e6; }
  static void sleepSeconds(double s) { YieldCPU(static_cast<uint32_t>(s * 1e6)); }

  // Frames the converter took with the command since markEvents(), and their first data byte (the
  // selector).
  std::vector<TarnLogEntry> converterFrames(uint8_t command) const {
    std::vector<TarnLogEntry> out;
    for (const TarnLogEntry& e : tarnBusLog())
      if (e.kind == TarnLogKind::Frame && e.address == CONVERTER && e.command == command &&
          e.sequence > tarnMark_)
        out.push_back(e);
    return out;
  }
  std::vector<int> selectorsRead() const {
    std::vector<int> out;
    for (const TarnLogEntry& e : converterFrames(LON_READ))
      if (!e.bytes.empty()) out.push_back(e.bytes[0]);
    return out;
  }
  void markEvents() {
    ControlRig::markEvents();
    const std::vector<TarnLogEntry> log = tarnBusLog();
    tarnMark_ = log.empty() ? 0 : log.back().sequence;
  }
  // The values written to a 16-bit pdb variable since markEvents(), in order.
  static std::vector<int> pdbWrites(const std::string& variable) {
    std::vector<int> out;
    for (const LonWriteEntry& w : lonWriteLog())
      if (w.node == "pdb" && w.variable == variable && w.bytes.size() == 2)
        out.push_back(w.bytes[0] << 8 | w.bytes[1]);
    return out;
  }
  // The register writes of the MS electronics since markEvents(), as "82=96".
  std::vector<std::string> mseWrites(uint32_t address) const {
    std::vector<std::string> out;
    const std::vector<EngineOpcode> ops = engineOpcodeLog();
    for (size_t i = opcodeMark_; i < ops.size(); ++i)
      if (ops[i].write && ops[i].address == address)
        out.push_back(hex(address) + "=" + hex(ops[i].data));
    return out;
  }

  uint64_t tarnMark_ = 0;
};
