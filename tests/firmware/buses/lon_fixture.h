// A Heron rig for the LON network on the virtual clock: the serial command bus with the converter
// node at address 3 and the LON model behind it (configured like an in-memory description), the
// real driver after initCommandBus, and test hooks for the family, the control level and the
// option "lrev". build() runs the three start-up steps of the LON network.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "firmware/buses/bus_hooks.h"
#include "firmware/buses/lon_access.h"
#include "firmware/buses/lon_converter.h"
#include "firmware/buses/lon_status.h"
#include "platform/devices/lon/lon_control.h"
#include "platform/devices/lon/lon_network.h"
#include "tests/firmware/buses/bus_fixture.h"

class LonTest : public BusTest {
 protected:
  void SetUp() override {
    BusTest::SetUp();
    if (HasFatalFailure()) return;
    heron() = 1;
    level() = 2;
    lrev() = "lr2";
    statarySensorsNoted() = 0;
    BusHooksReset();
    BusHooks hooks;
    hooks.msIsHeron = [] { return heron(); };
    hooks.msControlLevel = [] { return level(); };
    hooks.compareOptionValue = [](const char* option, const char* value) -> int16_t {
      if (std::string(option) != "lrev") return -1;
      return static_cast<int16_t>(lrev().compare(value) < 0 ? -1 : lrev().compare(value) > 0);
    };
    hooks.noteStatarySensorsRead = [] { ++statarySensorsNoted(); };
    BusHooksInstall(hooks);
    configureNetwork("1.02.00");
  }
  void TearDown() override {
    setForeground(false);
    lonConverterForget();
    lonTracedWordsClear();
    BusHooksReset();
    BusTest::TearDown();
  }

  static uint8_t& heron() {
    static uint8_t v = 1;
    return v;
  }
  static uint16_t& level() {
    static uint16_t v = 2;
    return v;
  }
  static std::string& lrev() {
    static std::string v;
    return v;
  }
  static int& statarySensorsNoted() {
    static int v = 0;
    return v;
  }

  static void configureNetwork(const std::string& firmware, const std::string& hardware = "2.00.00",
                               std::vector<std::string> nodes = {"cg", "cg2", "ig", "ig2", "tpc",
                                                                 "pdb"}) {
    LonNetworkConfig c;
    c.firmware = firmware;
    c.hardware = hardware;
    c.nodes = std::move(nodes);
    lonNetworkConfigure(c);
  }

  // The three start-up steps at power-on; what a step raised.
  int32_t build(bool setup = true) {
    return CatchLongJump([&] {
      initLONConverterVars(1);
      initLONConverter(1);
      if (setup) setupLONConverter(1);
    });
  }

  static void setForeground(bool on) {
    ProcessExtraInfo* info = MyProcessExtraInfo();
    if (info == nullptr) return;
    if (on) info->flags |= PEI_FLAG_FOREGROUND;
    else info->flags &= ~PEI_FLAG_FOREGROUND;
  }

  static size_t traced(const std::string& text) {
    size_t n = 0;
    for (const std::string& line : traceLines(MainTraceBuffer()))
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }
  static bool wasPosted(int code, const std::string& text) {
    return entryPosted(postedCopy(), code, text);
  }

  // Frames of one command the converter took since the log was cleared.
  static std::vector<TarnLogEntry> frames(uint8_t command) {
    std::vector<TarnLogEntry> out;
    for (const TarnLogEntry& e : tarnBusLog())
      if (e.kind == TarnLogKind::Frame && e.address == 3 && e.command == command) out.push_back(e);
    return out;
  }
  static std::vector<TarnLogEntry> answers(uint8_t command) {
    std::vector<TarnLogEntry> out;
    for (const TarnLogEntry& e : tarnBusLog())
      if (e.kind == TarnLogKind::Answer && e.address == 3 && e.command == command)
        out.push_back(e);
    return out;
  }
  static LonVar* input(const char* node, const char* var) { return lonLookup(node, var, LON_INPUT); }
  static LonVar* output(const char* node, const char* var) {
    return lonLookup(node, var, LON_OUTPUT);
  }
  static std::string desc(const char* node, const char* var, uint8_t fresh = 1) {
    char text[512];
    EXPECT_EQ(LONGetVarDesc(node, var, fresh, sizeof text - 1, text), 0) << node << ":" << var;
    return text;
  }
  static double seconds() { return osMicrosecondsGet() / 1e6; }
};
