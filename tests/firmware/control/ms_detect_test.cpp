// Model detection against the engine model and its MS electronics, one instrument description
// per row: the identification word read, forced or faked, the product number set before boot
// over the word, the word deciding, the log amplifier's EEPROM with its simulated calibration
// mark, and what the detection traces.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "firmware/control/ms_detect.h"
#include "tests/firmware/engine/engine_control_fixture.h"

namespace {

constexpr int NO_INJECTION = -1;

struct DetectCase {
  const char* name;
  const char* description;
  const char* productNumber;
  int assumeSimulation;
  int simulateModel;
  int idWord;  // a word the electronics answer instead of their own; NO_INJECTION: their own
  uint16_t model;
  uint16_t controlLevel;
  uint32_t word;  // MSEIDWord afterwards
  // In this order, among the detection's trace lines (a trace line holds 79 characters with its
  // 16-character prefix, so a long finding is matched as far as the line keeps it).
  std::vector<std::string> traces;
  const char* productNumberAfter;
};

void PrintTo(const DetectCase& c, std::ostream* out) { *out << c.name; }

// The uncalibrated amplifier's own bytes, and the calibrated one's mark in bytes 2 to 5.
uint8_t ownByte(int i) { return static_cast<uint8_t>((0x40 + 7 * i) & 0xFF); }

class MsDetectTest : public EngineControlTest, public ::testing::WithParamInterface<DetectCase> {
 protected:
  std::string description() override { return GetParam().description; }
  void SetUp() override {
    EngineControlTest::SetUp();
    if (HasFatalFailure()) return;
    const uint8_t zero[16] = {};
    setInstrumentModel(0, zero);
  }
  void TearDown() override {
    std::strcpy(ProductNumber, "44XX_");
    AssumeSimulation = 0;
    SimulateModel = 3;
    const uint8_t zero[16] = {};
    setInstrumentModel(0, zero);
    msControlLevel = MS_CONTROL_NORMAL;
    MSEIDWord = 0;
    EngineControlTest::TearDown();
  }
  std::string traceText() const {
    std::string all;
    for (const std::string& line : trace()) all += line + "\n";
    return all;
  }
  // The detection's own trace lines.
  std::vector<std::string> detectionTraces() const {
    std::vector<std::string> out;
    for (const std::string& line : trace())
      if (line.find("   ") != std::string::npos &&
          (line.find("MSE ID") != std::string::npos || line.find("ProductNumber") != std::string::npos ||
           line.find("Log Amp") != std::string::npos || line.find("Assuming") != std::string::npos))
        out.push_back(line);
    return out;
  }
};

TEST_P(MsDetectTest, FindsTheModel) {
  const DetectCase& c = GetParam();
  const bool engine = std::string(c.description).find("engine = absent") == std::string::npos;
  if (engine) {
    ASSERT_EQ(bootEngine(), 0);
  }
  if (c.idWord != NO_INJECTION) engineMseRead(0x02, static_cast<uint32_t>(c.idWord));
  std::strcpy(ProductNumber, c.productNumber);
  AssumeSimulation = c.assumeSimulation;
  SimulateModel = c.simulateModel;
  markTrace();
  const size_t before = engine ? engineOpcodeLog().size() : 0;

  ASSERT_EQ(initMsConfigVars2(1), 0);

  EXPECT_EQ(instrumentModel, c.model);
  EXPECT_EQ(msControlLevel, c.controlLevel);
  EXPECT_EQ(MSEIDWord, c.word);
  EXPECT_STREQ(ProductNumber, c.productNumberAfter);
  const std::vector<std::string> lines = detectionTraces();
  size_t at = 0;
  for (const std::string& expected : c.traces) {
    while (at < lines.size() && lines[at].find(expected) == std::string::npos) ++at;
    EXPECT_LT(at, lines.size()) << "missing or out of order: " << expected << "\n" << traceText();
  }
  if (!engine) {
    // Nothing answered: no EEPROM bytes were read, so they stay as they were.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(instrumentEEPROM[i], 0) << i;
    return;
  }
  // Two exchanges: the identification (a write of 0xFFFF to 0xFF, then a read of register 2),
  // then the sixteen EEPROM reads kept together.
  const std::vector<EngineOpcode> log = engineOpcodeLog();
  ASSERT_EQ(log.size() - before, 18u);
  EXPECT_TRUE(log[before].write);
  EXPECT_EQ(log[before].address, 0xFFu);
  EXPECT_EQ(log[before].data, 0xFFFFu);
  EXPECT_FALSE(log[before + 1].write);
  EXPECT_EQ(log[before + 1].address, 0x02u);
  for (uint32_t i = 0; i < 16; ++i) {
    EXPECT_FALSE(log[before + 2 + i].write);
    EXPECT_EQ(log[before + 2 + i].address, 0x30 + i);
  }
}

const DetectCase detectCases[] = {
    {"DefaultHeron", "", "44XX_", 0, 3, NO_INJECTION, 6, MS_CONTROL_NORMAL, 0xE008,
     {"   Mass Spectrometer MSE ID word = 0xe008",
      "   Log Amp EEP[0-15] = 64,71,1,67,65,76,",
      "   ProductNumber not set before boot, autoconfiguring."},
     "44XX_"},
    {"ForcedSimulationQuill", "", "44XX_", 1, 3, NO_INJECTION, 3, MS_CONTROL_IGNORE, 0xC001,
     {"   Mass Spectrometer MSE ID word = 0xe008", "   Forcing Mass Spec MSE ID word = 0xffff",
      "   Faking Mass Spec. MSE ID word = 0xc001", "   ProductNumber not set"},
     "44XX_"},
    {"ForcedSimulationHeron", "preset = quill\n", "44XX_", 1, 8, NO_INJECTION, 6,
     MS_CONTROL_IGNORE, 0xE008, {"   Faking Mass Spec. MSE ID word = 0xe008"}, "44XX_"},
    {"ProductNumberOverTheWord", "preset = quill\n", "Q800A", 0, 3, NO_INJECTION, 6,
     MS_CONTROL_NORMAL, 0xC001,
     {"   Mass Spectrometer MSE ID word = 0xc001",
      "   ProductNumber set before boot indicates Q800A."},
     "Q800A"},
    {"ProductNumberCutAfterItsSuffix", "", "Q500NX-17", 0, 3, NO_INJECTION, 3, MS_CONTROL_NORMAL,
     0xE008, {"   ProductNumber set before boot indicates Q500N."}, "Q500N"},
    {"UnknownProductNumber", "", "Z900", 0, 3, NO_INJECTION, 6, MS_CONTROL_NORMAL, 0xE008,
     {"   ProductNumber set before boot unknown (Z900), autoconfigur"}, "Z900"},
    {"HeronWord", "preset = quill\n", "44XX_", 0, 3, 0xE0A5, 6, MS_CONTROL_NORMAL, 0xE0A5,
     {"   Mass Spectrometer MSE ID word = 0xe0a5"}, "44XX_"},
    {"QuillWord", "", "44XX_", 0, 9, 0x8001, 3, MS_CONTROL_NORMAL, 0x8001, {}, "44XX_"},
    {"Bit15NotHeron", "", "44XX_", 0, 9, 0xF0E0, 3, MS_CONTROL_NORMAL, 0xF0E0, {}, "44XX_"},
    {"NeitherFamily", "", "44XX_", 0, 9, 0x7FFF, 3, MS_CONTROL_NORMAL, 0x7FFF,
     {"   Assuming model is Q500N . . ."}, "44XX_"},
    {"NoElectronics", "mse = absent\n", "44XX_", 0, 3, NO_INJECTION, 3, MS_CONTROL_IGNORE, 0xC001,
     {"   Mass Spectrometer MSE ID word = 0xffff", "   Faking Mass Spec. MSE ID word = 0xc001"},
     "44XX_"},
    {"WordZero", "", "44XX_", 0, 6, 0x0000, 6, MS_CONTROL_IGNORE, 0xE008,
     {"   Faking Mass Spec. MSE ID word = 0xe008"}, "44XX_"},
    {"NoEngine", "engine = absent\n", "44XX_", 0, 3, NO_INJECTION, 3, MS_CONTROL_IGNORE, 0xC001,
     {"   Mass Spectrometer MSE ID word = 0xffff", "   Faking Mass Spec. MSE ID word = 0xc001",
      "   ProductNumber not set before boot, autoconfiguring."},
     "44XX_"},
};

INSTANTIATE_TEST_SUITE_P(Rows, MsDetectTest, ::testing::ValuesIn(detectCases),
                         [](const ::testing::TestParamInfo<DetectCase>& info) {
                           return std::string(info.param.name);
                         });

// The EEPROM bytes as read, and with the calibration mark whenever the electronics are simulated.
struct EepromCase {
  const char* name;
  const char* description;
  int assumeSimulation;
  uint8_t bytes2to5[4];
};

void PrintTo(const EepromCase& c, std::ostream* out) { *out << c.name; }

class MsDetectEepromTest : public EngineControlTest,
                           public ::testing::WithParamInterface<EepromCase> {
 protected:
  std::string description() override { return GetParam().description; }
  void TearDown() override {
    AssumeSimulation = 0;
    msControlLevel = MS_CONTROL_NORMAL;
    const uint8_t zero[16] = {};
    setInstrumentModel(0, zero);
    EngineControlTest::TearDown();
  }
};

TEST_P(MsDetectEepromTest, CalibrationMarkBelowLevelTwo) {
  const EepromCase& c = GetParam();
  ASSERT_EQ(bootEngine(), 0);
  AssumeSimulation = c.assumeSimulation;
  uint16_t model = 0;
  uint8_t eeprom[16] = {};
  establishInstrumentModel(&model, eeprom);
  for (int i = 0; i < 16; ++i) {
    const uint8_t expected = i >= 2 && i <= 5 ? c.bytes2to5[i - 2] : ownByte(i);
    EXPECT_EQ(eeprom[i], expected) << "byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MsDetectEepromTest,
    ::testing::Values(
        EepromCase{"UncalibratedReal", "mse.logamp = uncalibrated\n", 0,
                   {ownByte(2), ownByte(3), ownByte(4), ownByte(5)}},
        EepromCase{"UncalibratedSimulated", "mse.logamp = uncalibrated\n", 1, {1, 'C', 'A', 'L'}},
        EepromCase{"CalibratedReal", "mse.logamp = calibrated\n", 0, {1, 'C', 'A', 'L'}},
        EepromCase{"CalibratedSimulated", "mse.logamp = calibrated\n", 1, {1, 'C', 'A', 'L'}}),
    [](const ::testing::TestParamInfo<EepromCase>& info) { return std::string(info.param.name); });

// Without an engine every exchange fails: the word is faked and the bytes stay as they were.
class MsDetectNoEngineTest : public EngineControlTest {
 protected:
  std::string description() override { return "engine = absent\n"; }
  void TearDown() override {
    msControlLevel = MS_CONTROL_NORMAL;
    EngineControlTest::TearDown();
  }
};

TEST_F(MsDetectNoEngineTest, AFailedEepromReadKeepsTheBytes) {
  uint8_t eeprom[16];
  for (int i = 0; i < 16; ++i) eeprom[i] = static_cast<uint8_t>(200 + i);
  uint16_t model = 0;
  establishInstrumentModel(&model, eeprom);
  EXPECT_EQ(model, MS_MODEL_QUILL);
  EXPECT_EQ(msControlLevel, MS_CONTROL_IGNORE);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(eeprom[i], 200 + i) << i;
  EXPECT_EQ(traced("Log Amp"), 0);
}

}  // namespace
