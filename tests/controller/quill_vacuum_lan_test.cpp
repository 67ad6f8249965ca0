// The Quill's vacuum from the host's side, on the virtual clock: the high-vacuum pump `dif`
// switched off and on again over the wire, and the fault groups the electronics' plant raises
// through the firmware's fault table (0x100 pump off, 0x80 not ready, 0x40 foreline pressure on
// a diffusion pump) come and go by themselves, with no knob turned.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/controller/lan_host.h"

namespace {

constexpr long PUMP_OFF = 0x100, NOT_READY = 0x80, FORELINE = 0x40;
constexpr long VACUUM_GROUPS = PUMP_OFF | NOT_READY | FORELINE | 0x20;

// Asks the fault summary until its vacuum groups are `want`; the last summary.
long vacuumGroupsUntil(LanHost& host, long want) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  long summary = host.number("MSC:FLT:STAT?");
  while ((summary & VACUUM_GROUPS) != want && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    summary = host.number("MSC:FLT:STAT?");
  }
  return summary;
}

TEST(QuillVacuumLan, PumpOffRaisesTheVacuumGroupsAndAPumpDownClearsThemByItself) {
  const struct {
    const char* preset;
    long whileOff;  // the groups once the pump has been off a while
  } cases[] = {{"quill", PUMP_OFF | NOT_READY | FORELINE}, {"quill-turbo", PUMP_OFF | NOT_READY}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    lanwire::Controller controller(false, {"--clock", "virtual", "--instrument", c.preset}, "");
    ASSERT_GT(controller.port(), 0) << controller.output();
    LanHost host(controller.port());
    ASSERT_TRUE(host.ok());
    host.errors();
    EXPECT_EQ(host.number("MSC:FLT:STAT?") & VACUUM_GROUPS, 0) << "pumped down and ready";
    host.sendAll({"MSC:PARM dif,0"});
    EXPECT_EQ(vacuumGroupsUntil(host, c.whileOff) & VACUUM_GROUPS, c.whileOff)
        << controller.output();
    EXPECT_EQ(host.ask("SYS:STAT:INST?"), "vented");
    host.sendAll({"MSC:PARM dif,1"});
    EXPECT_EQ(vacuumGroupsUntil(host, 0) & VACUUM_GROUPS, 0) << controller.output();
    EXPECT_EQ(host.errors(), "0,\": No errors\"");
  }
}

}  // namespace
