// The LON network model on its own: the converter's answers and their codes, its selector map by
// firmware level, silent nodes and injected failures, the pdb's restart after a diag 99, the plant
// computed on read over minutes of the virtual clock, and the attachment from a description.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/devices/instrument/instrument.h"
#include "platform/devices/lon/lon_control.h"
#include "platform/devices/lon/lon_network.h"
#include "platform/devices/tarn/tarn_bus.h"
#include "platform/kernel/kernel.h"
#include "tests/platform/kernel/kernel_fixture.h"

namespace {

// Gives each test a kernel with its virtual clock and a fresh six-node network at level 1.02.00.
// The tests then speak to the network as the firmware would, through converter reads and writes,
// and turn the knobs of lon_control.h to cause what the firmware cannot.
class LonNetworkTest : public KernelTest {
 protected:
  void SetUp() override {
    // Comes first because the network's plant is computed from the kernel's virtual clock.
    KernelTest::SetUp();
    configure("1.02.00");
  }
  // Puts a new network in place of the current one. Tests also call it midway to change the level
  // or the nodes, or to drop faults raised earlier.
  static void configure(const char* firmware, std::vector<std::string> nodes = {
                                                  "cg", "cg2", "ig", "ig2", "tpc", "pdb"}) {
    LonNetworkConfig c;
    c.firmware = firmware;
    c.nodes = std::move(nodes);
    lonNetworkConfigure(c);
  }
  // The delay is given in ticks, 60 to the second, so wait(1.5) is 90 ticks. The cast drops
  // fractions of a tick.
  static void wait(double seconds) { osTaskDelay(static_cast<int>(seconds * 60)); }
  // Reads four bytes, highest first, as a 32-bit float: 3F 80 00 00 gives 1.0. The vector must
  // hold at least four bytes, and a refused read returns none.
  static float floatOf(const std::vector<uint8_t>& b) {
    // The first byte is widened before the shift, since a byte of 0x80 or more moved up 24 places
    // would not fit a signed int.
    const uint32_t bits = static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
    float f;
    // Copying the bits is the defined way to view an integer as a float; a pointer cast would
    // break the aliasing rules.
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
};

// The rows separate the reasons for a refusal: 10 is a wrong length for a selector that is served,
// 8 a read nobody serves and 7 a write nobody serves. Being served depends on the level: 61
// answers at 1.00.00 but not at 1.02.00, and 111 the other way round.
TEST_F(LonNetworkTest, AnswerCodesBySelectorLengthAndLevel) {
  struct Case {
    const char* firmware;
    bool write;
    uint8_t selector;
    // For a read, the number of bytes asked for; for a write, the number of zero bytes sent.
    uint16_t length;
    uint8_t code;
  } cases[] = {
      {"1.02.00", false, 99, 60, 0},  {"1.02.00", false, 99, 32, 10}, {"1.02.00", false, 200, 1, 8},
      {"1.02.00", true, 200, 1, 7},   {"1.02.00", true, 22, 2, 10},   {"1.02.00", false, 111, 23, 0},
      {"1.00.00", false, 111, 23, 8}, {"1.00.00", false, 61, 2, 0},   {"1.02.00", false, 61, 2, 8},
      {"1.02.00", true, 113, 16, 0},  {"1.00.00", true, 113, 16, 7},  {"1.01.00", false, 112, 45, 0},
      {"1.02.00", false, 73, 1, 0},   {"1.00.00", false, 73, 1, 0},   {"1.02.00", false, 73, 4, 0},
  };
  for (const Case& c : cases) {
    // Sets the row's level and also discards what an earlier row's write changed.
    configure(c.firmware);
    const std::string what = std::string(c.firmware) + " selector " + std::to_string(c.selector);
    if (c.write) {
      EXPECT_EQ(lonConverterWrite(c.selector, std::vector<uint8_t>(c.length, 0)), c.code) << what;
    } else {
      const LonAnswer a = lonConverterRead(c.selector, c.length, {});
      EXPECT_EQ(a.code, c.code) << what;
      // Exactly the bytes asked; the recovery selector always one byte.
      EXPECT_EQ(a.data.size(), c.code != 0 ? 0u : c.selector == 73 ? 1u : c.length) << what;
    }
  }
}

// A silent node is refused with the same codes as an unserved selector, 8 for reads and 7 for
// writes, while the others keep answering.
TEST_F(LonNetworkTest, SilentNodesAndInjectedFailures) {
  ASSERT_EQ(lonNodeSilent("ig", true), 0);
  EXPECT_EQ(lonConverterRead(21, 4, {}).code, 8);
  EXPECT_EQ(lonConverterRead(111, 23, {}).code, 8) << "an array with a silent member";
  EXPECT_EQ(lonConverterWrite(22, {4}), 7);
  EXPECT_EQ(lonConverterRead(1, 4, {}).code, 0);
  // The node must speak again before failures are injected, so that the refusals that follow can
  // come from the injection alone.
  ASSERT_EQ(lonNodeSilent("ig", false), 0);
  // Makes the next two transfers answer 9. Reads and writes draw on the same count, so one of each
  // uses it up and the third transfer succeeds.
  lonTransferFailures(9, 2);
  EXPECT_EQ(lonConverterRead(1, 4, {}).code, 9);
  EXPECT_EQ(lonConverterWrite(22, {4}), 9);
  EXPECT_EQ(lonConverterRead(1, 4, {}).code, 0);
  // A node left out of the description looks to the reader like a silent one: code 8.
  configure("1.02.00", {"cg", "ig"});
  EXPECT_EQ(lonConverterRead(89, 60, {}).code, 8) << "pdb not in the description";
}

// First moves the outputs away from their power-on positions, since otherwise a restart would
// leave nothing to see. The low four bits go from 0x4 (0100) to 0xB (1011), so all four flip.
TEST_F(LonNetworkTest, PdbRestartsAfterDiag99WithPowerOnOutputs) {
  ASSERT_EQ(lonConverterWrite(76, {0}), 0);  // rough pump off
  ASSERT_EQ(lonConverterWrite(80, {1}), 0);  // stream-select valve energised
  wait(3.0);
  EXPECT_EQ(lonPdbStatusWord() & 0x000F, 0x4) << "cds, energised, pump off";
  std::vector<uint8_t> diag(16, 0);
  // The first byte of the 16 sent to selector 102 picks the diag, and 99 restarts the pdb. While
  // it is down its reads get code 8, and five seconds later it is back.
  diag[0] = 99;
  ASSERT_EQ(lonConverterWrite(102, diag), 0);
  EXPECT_TRUE(lonPdbRestarting());
  EXPECT_EQ(lonConverterRead(103, 16, {}).code, 8);
  EXPECT_EQ(lonConverterRead(19, 60, {}).code, 0) << "the other nodes go on";
  wait(5.0);
  EXPECT_FALSE(lonPdbRestarting());
  // at() throws on an empty answer, so a pdb that is still refusing fails the test instead of
  // being read out of bounds.
  EXPECT_EQ(lonConverterRead(103, 16, {}).data.at(0), 99) << "diag reads back what was sent";
  // Time for the valves to reach their power-on positions, which they start towards after the
  // restart.
  wait(3.0);
  EXPECT_EQ(lonPdbStatusWord() & 0x000F, 0xB) << "lc, unenergised, pump on";
}

// Calibrant flows while a vial's flow valve sits open: the one-vial states through cdsstate and
// the two-vial sequence's patterns through diag 27, each once the valves have moved; a frozen
// valve stays where it is.
TEST_F(LonNetworkTest, CalibrantFlowsWhileAVialsFlowValveIsOpen) {
  // The rows form a sequence, each starting from the valve positions the one before left, so their
  // order matters.
  struct Row {
    const char* what;
    uint8_t selector;
    // The bytes that matter; for selector 102 the loop pads them with zeros to the 16 that
    // selector takes.
    std::vector<uint8_t> bytes;
    bool flowing;
  } rows[] = {
      {"cala", 79, {0}, true},    {"stby", 79, {3}, false},    {"calb", 79, {1}, true},
      {"purge", 79, {2}, false},  {"prsa", 102, {27, 5}, false}, {"cala 2", 102, {27, 7}, true},
      {"rela", 102, {27, 1}, false}, {"calb 2", 102, {27, 28}, true}, {"relb", 102, {27, 8}, false},
  };
  EXPECT_FALSE(lonCalibrantFlowing()) << "standby at the start";
  for (const Row& r : rows) {
    // The state before the command is what should still show one second later. From purge to prsa
    // it is false on both sides, so that row cannot show the delay; the others change.
    const bool before = lonCalibrantFlowing();
    std::vector<uint8_t> bytes = r.bytes;
    if (r.selector == 102) bytes.resize(16, 0);
    ASSERT_EQ(lonConverterWrite(r.selector, bytes), 0) << r.what;
    wait(1.0);
    EXPECT_EQ(lonCalibrantFlowing(), before) << r.what << ": still moving";
    // Checked at 1.0 s and again at 2.5 s after the write, so a valve must take longer than the
    // first and no longer than the second.
    wait(1.5);
    EXPECT_EQ(lonCalibrantFlowing(), r.flowing) << r.what;
  }
  ASSERT_EQ(lonConverterWrite(79, {0}), 0);
  wait(3.0);
  // Freezing stops movement but not commands: the standby sent next is accepted, and the valve
  // stays open until it is released.
  lonValvesFrozen(true);
  ASSERT_EQ(lonConverterWrite(79, {3}), 0);
  wait(3.0);
  EXPECT_TRUE(lonCalibrantFlowing()) << "frozen open";
  lonValvesFrozen(false);
  // No new write is needed, as the released valve goes to the standby position commanded while it
  // was frozen.
  wait(3.0);
  EXPECT_FALSE(lonCalibrantFlowing());
}

// The valve held open by hand lets calibrant flow at once, whatever the board commands, and shows
// in the pdb's status word; given back, it follows the board again.
TEST_F(LonNetworkTest, CalibrantValveHeldOpenByHand) {
  ASSERT_EQ(lonConverterWrite(79, {3}), 0);  // stby
  wait(3.0);
  ASSERT_FALSE(lonCalibrantFlowing());
  // Taken with the valve closed, to show below that opening it by hand adds one bit and disturbs
  // no other.
  const uint16_t closed = lonPdbStatusWord();
  lonCalibrantValveOpen(true);
  EXPECT_TRUE(lonCalibrantFlowing());
  // The shift binds tighter than the or, so this is closed | 0x20.
  EXPECT_EQ(lonPdbStatusWord(), closed | 0x02 << 4) << "vial A's flow valve shows open";
  ASSERT_EQ(lonConverterWrite(79, {2}), 0);  // purge: the board closes the flow valves
  wait(3.0);
  EXPECT_TRUE(lonCalibrantFlowing()) << "held open";
  // No wait is needed here: the board's own command closed the valve during the three seconds it
  // was held, so letting go shows the closed state at once.
  lonCalibrantValveOpen(false);
  EXPECT_FALSE(lonCalibrantFlowing()) << "back to the board's purge";
  lonCalibrantValveOpen(true);
  lonNetworkConfigure(LonNetworkConfig{});
  EXPECT_FALSE(lonCalibrantFlowing()) << "a new network lets go of it";
}

// Looks at the model before and after long waits, because it is computed on read. The same
// pressure passes 900 with the rough pump off for ten minutes and is below 0.1 again five minutes
// after the pump restarts.
TEST_F(LonNetworkTest, PlantOverMinutesOnTheVirtualClock) {
  const float pumped = floatOf(lonConverterRead(1, 4, {}).data);
  EXPECT_LT(pumped, 0.1f);
  lonRoughPump(false);
  wait(600.0);
  const float vented = floatOf(lonConverterRead(1, 4, {}).data);
  EXPECT_GT(vented, 900.0f);
  lonRoughPump(true);
  wait(300.0);
  EXPECT_LT(floatOf(lonConverterRead(1, 4, {}).data), 0.1f);
  // Zones approach their setpoints; pressures read back in the tenths they are set in.
  ASSERT_EQ(lonConverterWrite(113, {0, 150, 0, 0, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0}), 0);
  // Long enough for the zones to have moved and too short for them to arrive. The write above
  // holds byte pairs, high byte first: 0, 150 is the quad setpoint and the later 0, 20 the
  // pressure.
  wait(5.0);
  const std::vector<uint8_t> s = lonConverterRead(112, 45, {}).data;
  // Offsets into the 45-byte answer, two bytes a value with the high byte first: 0 and 150 give 0
  // * 256 + 150 = 150.
  const int quad = s[14] << 8 | s[15], dgasp = s[20] << 8 | s[21], quadDuty = s[24] << 8 | s[25];
  EXPECT_GT(quad, 0);
  EXPECT_LT(quad, 150);
  EXPECT_GT(quadDuty, 0) << "the heater drives while the zone is below its setpoint";
  wait(600.0);
  const std::vector<uint8_t> t = lonConverterRead(112, 45, {}).data;
  EXPECT_EQ(t[14] << 8 | t[15], 150);
  EXPECT_EQ(t[20] << 8 | t[21], 20);
  EXPECT_EQ(t[24] << 8 | t[25], 0);
  // Taken from the earlier reading, to show that the pressure climbed to its 20 and did not jump
  // there.
  EXPECT_LT(dgasp, 20);
  EXPECT_EQ(t[43], 0);       // _unusedsa
  EXPECT_EQ(t[39], 60);      // line frequency
}

// Every fault the Heron reads from a LON node's status words can be raised by a knob, and shows
// in the status array the firmware reads (selector 111) at its own bit and nowhere else.
TEST_F(LonNetworkTest, KnobsRaiseEveryLonSourcedFault) {
  // Wide enough for the pdb, whose shutdowns take 32 bits; the other three nodes send 16.
  struct Words {
    uint16_t warnings = 0;
    uint32_t shutdowns = 0;
  };
  // The 23 bytes taken apart: three nodes at 5 bytes make 15, then 2 for the pdb's status word, 2
  // for its warnings and 4 for its shutdowns.
  struct Status {
    uint8_t state[3];  // cg, ig, tpc
    Words node[4];     // cg, ig, tpc, pdb
    uint16_t pdbStatus;
  };
  const auto read = [] {
    const LonAnswer a = lonConverterRead(111, 23, {});
    EXPECT_EQ(a.code, 0);
    Status s{};
    // A refused or short answer gives an all-zero Status, which keeps the offsets below within the
    // data.
    if (a.data.size() != 23) return s;
    const auto u16 = [&](size_t at) {
      return static_cast<uint16_t>(a.data[at] << 8 | a.data[at + 1]);
    };
    // A node's block starts at 5 * n with its state, followed by warnings and shutdowns. For ig, n
    // = 1, that is byte 5, bytes 6-7 and bytes 8-9.
    for (int n = 0; n < 3; ++n) {
      s.state[n] = a.data[5 * n];
      s.node[n] = {u16(5 * n + 1), u16(5 * n + 3)};
    }
    s.pdbStatus = u16(15);
    // The high half comes first and is widened before the shift, because the CDS leak sits in bit
    // 31 and would not fit a signed int.
    s.node[3] = {u16(17), static_cast<uint32_t>(u16(19)) << 16 | u16(21)};
    return s;
  };
  // The order must match Status::node, since one index picks both the name to fault and the words
  // to check.
  const char* const nodes[] = {"cg", "ig", "tpc", "pdb"};
  const struct {
    const char* fault;
    int node;  // index in nodes
    // Usually a single bit; the two "not at full speed" rows set whole four-bit fields, 0xF000 for
    // TP1 and 0x0780 for TP2.
    uint16_t warnings;
    uint32_t shutdowns;
  } rows[] = {
      {"DGas press. ctrl t.o.", 3, 0, 1u << 25},       {"DGas press. ctrl high", 3, 1u << 6, 0},
      {"DGas press. ctrl low", 3, 1u << 7, 0},         {"DGas press. sens open", 3, 0, 1u << 26},
      {"DGas press. sens short", 3, 0, 1u << 27},      {"NGas press. ctrl t.o.", 3, 0, 1u << 28},
      {"NGas press. ctrl high", 3, 1u << 8, 0},        {"NGas press. ctrl low", 3, 1u << 9, 0},
      {"NGas press. sens open", 3, 0, 1u << 29},       {"NGas press. sens short", 3, 0, 1u << 30},
      {"CDS leak occurred", 3, 0, 1u << 31},           {"S1 press. < calib range", 0, 1u << 15, 0},
      {"S1 press. > calib range", 0, 1u << 14, 0},     {"S1 press. convert t.o.", 0, 1u << 13, 0},
      {"S1 ADC reading too low", 0, 0, 1u << 15},      {"S1 ADC reading too high", 0, 0, 1u << 14},
      {"S4 press. < calib range", 1, 1u << 15, 0},     {"S4 press. > calib range", 1, 1u << 14, 0},
      {"S4 press. convert t.o.", 1, 1u << 13, 0},      {"S4 cal ADC rd too high", 1, 1u << 9, 0},
      {"S4 cal press. too high", 1, 1u << 8, 0},       {"S4 ADC reading too low", 1, 0, 1u << 15},
      {"S4 ADC reading too high", 1, 0, 1u << 14},     {"S4 HW under volt fault", 1, 0, 1u << 12},
      {"S4 HW emiss. ctrl fault", 1, 0, 1u << 11},     {"TP1 no pwr/sp after on", 2, 1u << 3, 0},
      {"TP2 no pwr/sp after on", 2, 1u << 2, 0},       {"TP1 power but no speed", 2, 0, 1u << 5},
      {"TP2 power but no speed", 2, 0, 1u << 4},       {"TP1 50% speed timeout", 2, 0, 1u << 7},
      {"TP2 50% speed timeout", 2, 0, 1u << 6},        {"TPump voltage supply", 2, 1u << 5, 0},
      {"TPump no slow aftr off", 2, 0, 1u << 3},       {"S4 off (high press)", 1, 0, 1u << 13},
      {"S4 press high for on", 1, 0, 1u << 9},         {"TPump press high for on", 2, 0, 1u << 0},
      {"TP1 not at full speed", 2, 0xF000, 0},         {"TP2 not at full speed", 2, 0x0780, 0},
      {"Quadtemp ctrl t.o.", 3, 0, 1u << 16},          {"Quadtemp therm runaway", 3, 0, 1u << 8},
      {"Quadtemp sens open", 3, 0, 1u << 17},          {"Quadtemp sens shorted", 3, 0, 1u << 18},
      {"DGastemp ctrl timeout", 3, 0, 1u << 19},       {"DGastemp therm runaway", 3, 0, 1u << 7},
      {"DGastemp sens open", 3, 0, 1u << 20},          {"DGastemp sens shorted", 3, 0, 1u << 21},
      {"Vaportemp ctrl t.o.", 3, 0, 1u << 22},         {"Vaportemp therm runaway", 3, 0, 1u << 9},
      {"Vaportemp sens open", 3, 0, 1u << 23},         {"Vaportemp sens shorted", 3, 0, 1u << 24},
      {"PDB 110VAC relay is off", 3, 0, 1u << 0},      {"PDB 28V sup is off", 3, 0, 1u << 1},
      {"PDB 28V sup is too high", 3, 0, 1u << 2},      {"PDB 28V sup is too low", 3, 0, 1u << 3},
      {"PDB 24V sup is too high", 3, 0, 1u << 4},      {"PDB 24V sup is too low", 3, 0, 1u << 5},
      {"PDB 60Hz 0 cross miss.", 3, 0, 1u << 6},       {"Elec. cool fan failed", 3, 0, 1u << 10},
      {"Turbo cool fan failed", 3, 0, 1u << 11},       {"Pwr sup cool fan failed", 3, 0, 1u << 12},
      {"S1 upd intv > 1 min req", 0, 1u << 12, 0},     {"S1 upd dely > 1 min req", 0, 1u << 11, 0},
      {"S1 event > queuelen req", 0, 1u << 10, 0},     {"S1 invalid mode req", 0, 1u << 6, 0},
      {"S4 upd intv > 1 min req", 1, 1u << 12, 0},     {"S4 upd dely > 1 min req", 1, 1u << 11, 0},
      {"S4 event > queuelen req", 1, 1u << 10, 0},     {"S4 invalid mode req", 1, 1u << 6, 0},
      {"S4 invalid mode chg req", 1, 1u << 5, 0},      {"S4 foreline press t.o.", 1, 0, 1u << 10},
      {"TPC foreline press t.o.", 2, 0, 1u << 1},      {"PDB internal comm. err.", 3, 0, 1u << 14},
  };
  for (const auto& r : rows) {
    // A new network per row clears the last row's fault, which would otherwise show up as a stray
    // bit below.
    configure("1.02.00");
    ASSERT_EQ(lonNodeFaultBits(nodes[r.node], 0, r.warnings, r.shutdowns), 0) << r.fault;
    const Status s = read();
    // Checks the three other nodes for zero as well, so a bit landing in a neighbour's word is
    // caught.
    for (int n = 0; n < 4; ++n) {
      EXPECT_EQ(s.node[n].warnings, n == r.node ? r.warnings : 0) << r.fault << " " << nodes[n];
      EXPECT_EQ(s.node[n].shutdowns, n == r.node ? r.shutdowns : 0) << r.fault << " " << nodes[n];
    }
  }
  // The four device states the fault tests read: ion gauge off and in degas, rough pump off
  // (pdb status bit 0 clear), turbo pumps off (tpc state 0).
  configure("1.02.00");
  Status s = read();
  EXPECT_EQ(s.state[1], 4);
  EXPECT_EQ(s.state[2], 4);
  EXPECT_EQ(s.pdbStatus & 1, 1);
  // Sets the gauge's state directly; the status array reports the same number, so 0 and 3 read
  // back as given.
  lonIonGaugeState(0);
  EXPECT_EQ(read().state[1], 0) << "S4 gauge is off";
  lonIonGaugeState(3);
  EXPECT_EQ(read().state[1], 3) << "S4 gauge in degas mode";
  lonRoughPump(false);
  EXPECT_EQ(read().pdbStatus & 1, 0) << "Rough pump is off";
  lonTurbos(false);
  EXPECT_EQ(read().state[2], 0) << "TPumps are disabled";
  // Turbos started again once stopped run up through their quarters: both not-at-speed warnings.
  wait(120.0);
  lonTurbos(true);
  // Short enough to catch the pumps still running up. The checks mask a whole field, since the
  // bits set within it depend on the speed reached.
  wait(10.0);
  s = read();
  EXPECT_NE(s.node[2].warnings & 0xF000, 0) << "TP1 not at full speed";
  EXPECT_NE(s.node[2].warnings & 0x0780, 0) << "TP2 not at full speed";
  wait(120.0);
  EXPECT_EQ(read().node[2].warnings, 0) << "at full speed";
}

// instrumentAttach replaces the network SetUp made with one built from the lon.* keys, so the
// level and the node list have to come from the description.
TEST_F(LonNetworkTest, DescriptionConfiguresTheNetwork) {
  Instrument in = instrumentForPreset("heron-1d");
  in.values["lon.firmware"] = "1.00.00";
  in.values["lon.nodes"] = "cg,tpc";
  std::string error;
  ASSERT_EQ(instrumentAttach(in, &error), 0) << error;
  const LonAnswer id = lonConverterRead(99, 60, {});
  ASSERT_EQ(id.code, 0);
  // The version text is the seven characters at offsets 13 to 19 of the answer. The hardware
  // version at 3 to 9 was not edited and keeps the preset's 2.00.00.
  EXPECT_EQ(std::string(id.data.begin() + 13, id.data.begin() + 20), "1.00.00");
  EXPECT_EQ(std::string(id.data.begin() + 3, id.data.begin() + 10), "2.00.00");
  EXPECT_EQ(lonConverterRead(111, 23, {}).code, 8) << "level 1 serves no arrays";
  EXPECT_EQ(lonConverterRead(10, 5, {}).code, 0);
  EXPECT_EQ(lonConverterRead(30, 5, {}).code, 8) << "ig does not answer";
  // Attaching a Heron description also puts the converter on the process-wide bus, so it is taken
  // off again for later tests.
  tarnBusClear();
}

}  // namespace
