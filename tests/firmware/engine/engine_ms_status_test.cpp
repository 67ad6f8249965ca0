// The engine model's MS status word through the firmware's engine calls: bits latch until a clear,
// a clear keeps what is still present, and a latched bit that is watched and trips shuts the MS
// down by clearing the description's shutdown registers, once per clear.
#include "tests/firmware/engine/engine_fixture.h"

namespace {

class EngineMsStatusTest : public EngineTest {
 protected:
  std::string description() override { return "mse.shutdown.clears = 0x73, 0x75\n"; }
  void SetUp() override {
    EngineTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(bootEngine(), 0);
  }
  static uint32_t read() {
    uint32_t status = 0xDEAD;
    EXPECT_EQ(AEReadMSStatus(&status), 0);
    return status;
  }
  static std::vector<uint32_t> shutdownWrites() {
    std::vector<uint32_t> out;
    for (const EngineOpcode& o : engineOpcodeLog())
      if (o.origin == "shutdown") {
        EXPECT_TRUE(o.write);
        EXPECT_EQ(o.data, 0u);
        out.push_back(o.address);
      }
    return out;
  }
  static void writeRegister(uint32_t address, uint32_t data) {
    OPCList list;
    opcListInit(&list);
    const OPCWord w{address, data};
    opcListAppendOPC(&list, &w, 0, 0, 0, 0);
    ASSERT_EQ(AESendOPCSet(&list), 0);
  }
};

TEST_F(EngineMsStatusTest, BitsLatchUntilAClearKeepsWhatIsPresent) {
  // Rows: the electronics' bits now, whether a clear comes before the read, the word read.
  struct Row {
    uint32_t live;
    bool clear;
    uint32_t read;
  } rows[] = {
      {0x0000, false, 0x0000}, {0x0004, false, 0x0004}, {0x0000, false, 0x0004},  // gone: latched
      {0x0010, false, 0x0014}, {0x0010, true, 0x0010},  // the clear keeps what is present
      {0x0000, false, 0x0010}, {0x0000, true, 0x0000},
  };
  for (const Row& r : rows) {
    engineStatusBits(r.live);
    if (r.clear) {
      ASSERT_EQ(AEClearMSStatus(), 0);
    }
    EXPECT_EQ(read(), r.read) << std::hex << r.live;
  }
  // The fake-status bits join the reading and never latch.
  AESetFakeStatus(0x100);
  engineStatusBits(0x1);
  EXPECT_EQ(read(), 0x101u);
  AESetFakeStatus(0);
  engineStatusBits(0);
  EXPECT_EQ(read(), 0x1u);
}

TEST_F(EngineMsStatusTest, WatchedTrippingBitShutsTheMsDownOncePerClear) {
  writeRegister(0x73, 40);
  writeRegister(0x74, 41);
  writeRegister(0x75, 42);
  // Rows: watched and tripping masks, then the live bits; the shutdown writes so far.
  struct Row {
    uint32_t watched, tripping, live;
    size_t shutdowns;
  } rows[] = {
      {0x0, 0x0, 0x2, 0},  // not watched: no shutdown
      {0x2, 0x0, 0x2, 0},  // watched, not tripping
      {0x0, 0x2, 0x2, 0},  // tripping but not watched
      {0x2, 0x2, 0x2, 2},  // both: the latched bit trips at once, two registers cleared
      {0x2, 0x2, 0x0, 2},  // still latched, but already shut down
  };
  for (const Row& r : rows) {
    ASSERT_EQ(AEUpdateFaultMask(r.watched, r.tripping), 0);
    engineStatusBits(r.live);
    EXPECT_EQ(shutdownWrites().size(), r.shutdowns) << std::hex << r.watched << " " << r.tripping;
  }
  EXPECT_EQ(shutdownWrites(), (std::vector<uint32_t>{0x73, 0x75}));
  EXPECT_EQ(engineOpcodeLog().back().origin, "shutdown");
  // The clear re-arms: the bit is gone, nothing trips; present again, it trips again.
  ASSERT_EQ(AEClearMSStatus(), 0);
  EXPECT_EQ(shutdownWrites().size(), 2u);
  engineStatusBits(0x2);
  EXPECT_EQ(shutdownWrites().size(), 4u);
  // A clear while the fault is present trips again at once.
  ASSERT_EQ(AEClearMSStatus(), 0);
  EXPECT_EQ(shutdownWrites().size(), 6u);
}

class EngineMsStatusDefaultTest : public EngineMsStatusTest {
 protected:
  std::string description() override { return ""; }
};

// The Heron presets clear the value registers of the parameters a shutdown clears; the Quill
// presets clear none.
TEST_F(EngineMsStatusDefaultTest, HeronClearsItsValueRegistersByDefault) {
  ASSERT_EQ(AEUpdateFaultMask(0x2, 0x2), 0);
  engineStatusBits(0x2);
  EXPECT_EQ(shutdownWrites(), (std::vector<uint32_t>{0x16, 0x40, 0x80, 0x82, 0x89}));
  EXPECT_EQ(read(), 0x2u);
}

class EngineMsStatusQuillTest : public EngineMsStatusTest {
 protected:
  std::string description() override { return "preset = quill\n"; }
};

TEST_F(EngineMsStatusQuillTest, NoShutdownRegisters) {
  ASSERT_EQ(AEUpdateFaultMask(0x2, 0x2), 0);
  engineStatusBits(0x2);
  EXPECT_TRUE(shutdownWrites().empty());
  EXPECT_EQ(read(), 0x2u);
}

class EngineMsStatusQuillPumpTest : public EngineMsStatusTest {
 protected:
  std::string description() override {
    return "preset = quill\nmse.shutdown.clears = 0x73, 0x75\n";
  }
};

// The plant's own bits (the pump off, 0x100, with not ready, 0x20) latch and trip as the knob's
// do: the write that stops the pump shuts the MS down at once when the bit is watched and trips.
TEST_F(EngineMsStatusQuillPumpTest, PumpStoppedByAWriteTripsAtOnce) {
  EXPECT_EQ(read(), 0x0u) << "pumped down and ready";
  ASSERT_EQ(AEUpdateFaultMask(0x100, 0x100), 0);
  writeRegister(0x27, 0x10);
  EXPECT_EQ(shutdownWrites(), (std::vector<uint32_t>{0x73, 0x75}));
  EXPECT_EQ(read() & 0x120u, 0x120u);
  writeRegister(0x27, 0x00);
  EXPECT_EQ(read() & 0x100u, 0x100u) << "latched until a clear";
  ASSERT_EQ(AEClearMSStatus(), 0);
  EXPECT_EQ(read() & 0x100u, 0x0u);
  EXPECT_EQ(shutdownWrites().size(), 2u) << "running again: nothing trips";
}

TEST_F(EngineMsStatusDefaultTest, StatusLightRegisterDecoded) {
  EXPECT_FALSE(engineStatusLight().written);
  // Rows: the code written, the description.
  const std::pair<uint32_t, const char*> rows[] = {
      {5, "STEADY RED"},        {128, "BLINKING YELLOW"}, {0, "STEADY YELLOW"},
      {2, "STEADY GREEN"},      {7, "STEADY OFF"},        {0x83, "BLINKING DIM GREEN"},
      {0x84, "BLINKING ORANGE"}, {9, "STEADY <unknown>"},
  };
  for (const auto& [code, text] : rows) {
    writeRegister(0x03, code);
    const EngineStatusLight light = engineStatusLight();
    EXPECT_TRUE(light.written);
    EXPECT_TRUE(light.heron);
    EXPECT_EQ(light.code, code);
    EXPECT_EQ(light.text, text);
  }
}

}  // namespace
