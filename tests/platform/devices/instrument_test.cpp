// The attached-instrument file: presets, keys left out, refusals with file and line, the first
// start's file and a later preset's rewrite, and the bus nodes it attaches.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/devices/engine/engine.h"
#include "platform/devices/instrument/instrument.h"
#include "platform/devices/tarn/tarn_bus.h"
#include "platform/devices/tarn/tarn_control.h"
#include "tests/platform/temp_state_folder.h"

namespace {

// Each row is parsed as a complete description under the file name "F", so the messages carry "F:"
// and a line number. A row then shows either a refusal or the text that one key ends up with. Rows
// with empty text show the defaults. The row that puts tarn.3 = none above preset = heron-1a
// expects none, so a key written out beats the preset even when the preset line comes later.
TEST(Instrument, ParseTakesPresetValuesAndRefusesWithFileAndLine) {
  struct Case {
    const char* text;
    // Holds the start of the message, which may go on after it. Lines count from 1, and blank and
    // comment lines count too: "\ncolour = red\n" is refused at F:2, and "#\n#\npreset\n" at F:3.
    const char* error;  // empty: accepted
    // Looked up after a successful parse; refused rows leave it and the value empty because the
    // loop does not read them.
    const char* key;
    // The text as it was written, not a normalised number: 0xe65 keeps its lower case, 1.5e6 its
    // exponent and "1, 2,3,4,5,0x6" its uneven spacing. Turning text into numbers is left to
    // instrumentEngineConfig.
    const char* value;
  } cases[] = {
      {"", "", "tarn.3", "lon-converter"},
      {"# comment\n\npreset = quill\n", "", "tarn.3", "none"},
      {"tarn.3 = none\npreset = heron-1a\n", "", "tarn.3", "none"},
      {"preset = quill\ntarn.5 = generic\n", "", "tarn.5", "generic"},
      {"tarn.2.id = MY NODE\n", "", "tarn.2.id", "MY NODE"},
      {"family = quill\n", "", "family", "quill"},
      {"", "", "lon.firmware", "1.02.00"},
      {"", "", "lon.hardware", "2.00.00"},
      {"", "", "lon.nodes", "cg,cg2,ig,ig2,tpc,pdb"},
      {"lon.firmware = 1.00.00\n", "", "lon.firmware", "1.00.00"},
      {"lon.nodes = cg, pdb\n", "", "lon.nodes", "cg, pdb"},
      {"lon.nodes =\n", "", "lon.nodes", ""},
      {"lon.firmware = 2.00.00\n", "F:1: bad value '2.00.00' for lon.firmware", "", ""},
      {"lon.hardware = 1.0\n", "F:1: bad value '1.0' for lon.hardware", "", ""},
      {"lon.nodes = cg,sb\n", "F:1: bad value 'cg,sb' for lon.nodes", "", ""},
      {"\ncolour = red\n", "F:2: unknown key 'colour'", "", ""},
      {"tarn.3 = converter\n", "F:1: bad value 'converter' for tarn.3", "", ""},
      {"tarn.8 = generic\n", "F:1: unknown key 'tarn.8'", "", ""},
      {"preset = heron-2\n", "F:1: bad value 'heron-2' for preset", "", ""},
      {"tarn.1.id = 012345678901234567890123456789012\n", "F:1: bad value", "", ""},
      {"#\n#\npreset\n", "F:3: expected 'key = value'", "", ""},
      {"", "", "engine", "present"},
      {"engine = absent\n", "", "engine", "absent"},
      {"", "", "remote_cable", "present"},
      {"preset = quill-turbo\n", "", "remote_cable", "present"},
      {"remote_cable = absent\n", "", "remote_cable", "absent"},
      {"remote_cable = missing\n", "F:1: bad value 'missing' for remote_cable", "", ""},
      {"engine = gone\n", "F:1: bad value 'gone' for engine", "", ""},
      {"mse = absent\n", "", "mse", "absent"},
      {"preset = quill-turbo\n", "", "quill.pump", "turbo"},
      {"preset = quill\n", "", "quill.pump", "diff"},
      {"preset = heron-1b\n", "", "heron.revision", "1b"},
      {"heron.revision = 1e\n", "F:1: bad value '1e' for heron.revision", "", ""},
      {"mse.logamp = uncalibrated\n", "", "mse.logamp", "uncalibrated"},
      {"", "", "engine.memory", "0x20000,0x10000,0x100000,0x100000,0x100000,9"},
      {"engine.memory = 1, 2,3,4,5,0x6\n", "", "engine.memory", "1, 2,3,4,5,0x6"},
      {"engine.memory = 1,2,3,4,5\n", "F:1: bad value", "", ""},
      {"engine.memory = 1,2,3,4,5,-6\n", "F:1: bad value", "", ""},
      {"engine.memory = 1,2,3,4,5,0x100000000\n", "F:1: bad value", "", ""},
      {"engine.memory = 1,2,,4,5,6\n", "F:1: bad value", "", ""},
      {"", "", "mse.shutdown.clears", "0x16,0x40,0x80,0x82,0x89"},
      {"preset = heron-1a\n", "", "mse.shutdown.clears", "0x16,0x40,0x80,0x82,0x89"},
      {"preset = quill\n", "", "mse.shutdown.clears", ""},
      {"preset = quill-turbo\n", "", "mse.shutdown.clears", ""},
      {"mse.shutdown.clears =\n", "", "mse.shutdown.clears", ""},
      {"mse.shutdown.clears = 0x73, 40\n", "", "mse.shutdown.clears", "0x73, 40"},
      {"mse.shutdown.clears = 0x100\n", "F:1: bad value '0x100' for mse.shutdown.clears", "", ""},
      {"mse.shutdown.clears = 0x73,,4\n", "F:1: bad value", "", ""},
      {"mse.shutdown.clears = -1\n", "F:1: bad value", "", ""},
      {"mse.shutdown.clears = r5\n", "F:1: bad value", "", ""},
      {"preset = quill\n", "", "mse.sideboard", "0x0B32"},
      {"preset = quill-turbo\n", "", "mse.sideboard", "0x0B32"},
      {"mse.sideboard = 0xe65\n", "", "mse.sideboard", "0xe65"},
      {"mse.sideboard = 4095\n", "", "mse.sideboard", "4095"},
      {"mse.sideboard = 0x1000\n", "F:1: bad value '0x1000' for mse.sideboard", "", ""},
      {"mse.sideboard = -1\n", "F:1: bad value", "", ""},
      {"mse.sideboard = 0x\n", "F:1: bad value", "", ""},
      {"mse.sideboard = B32\n", "F:1: bad value", "", ""},
      {"mse.sideboard =\n", "F:1: bad value", "", ""},
      {"", "", "mse.rf.minimum", "1000000"},
      {"preset = quill\n", "", "mse.rf.minimum", "1000000"},
      {"mse.rf.minimum = 1003217\n", "", "mse.rf.minimum", "1003217"},
      {"mse.rf.minimum = 20000000\n", "", "mse.rf.minimum", "20000000"},
      {"mse.rf.minimum = 1.5e6\n", "", "mse.rf.minimum", "1.5e6"},
      {"mse.rf.minimum = 20000000.5\n", "F:1: bad value '20000000.5' for mse.rf.minimum", "", ""},
      {"mse.rf.minimum = -1\n", "F:1: bad value", "", ""},
      {"mse.rf.minimum = 1MHz\n", "F:1: bad value", "", ""},
      {"mse.rf.minimum = nan\n", "F:1: bad value", "", ""},
      {"mse.rf.minimum =\n", "F:1: bad value", "", ""},
      {"", "", "source.type", "electrospray"},
      {"", "", "source.housing", "closed"},
      {"", "", "source.needle", "in"},
      {"source.type = apci\n", "", "source.type", "apci"},
      {"source.housing = open\n", "", "source.housing", "open"},
      {"source.needle = out\n", "", "source.needle", "out"},
      {"source.type = esi\n", "F:1: bad value 'esi' for source.type", "", ""},
      {"source.housing = ajar\n", "F:1: bad value", "", ""},
      {"source.needle = 1\n", "F:1: bad value", "", ""},
      {"", "", "quill.calibrant", "yes"},
      {"quill.calibrant = no\n", "", "quill.calibrant", "no"},
      {"quill.calibrant = off\n", "F:1: bad value 'off' for quill.calibrant", "", ""},
      {"", "", "lon.calibrant", "board"},
      {"lon.calibrant = open\n", "", "lon.calibrant", "open"},
      {"lon.calibrant = closed\n", "F:1: bad value 'closed' for lon.calibrant", "", ""},
      {"", "", "detector.axis", "1, 0"},
      {"detector.axis = 1.001, -0.3\n", "", "detector.axis", "1.001, -0.3"},
      {"detector.axis = 0, 1\n", "F:1: bad value '0, 1' for detector.axis", "", ""},
      {"detector.axis = 1\n", "F:1: bad value", "", ""},
      {"", "", "detector.seed", "1"},
      {"detector.seed = 0x2A\n", "", "detector.seed", "0x2A"},
      {"detector.seed = -2\n", "F:1: bad value '-2' for detector.seed", "", ""},
      {"ions.calibrant =\n", "", "ions.calibrant", ""},
      {"ions.background = 18:50, 28:40\n", "", "ions.background", "18:50, 28:40"},
      {"ions.background = 18\n", "F:1: bad value '18' for ions.background", "", ""},
      {"ions.calibrant = 69:-5\n", "F:1: bad value", "", ""},
      {"detector.resolution = 0.5\n", "", "detector.resolution", "0.5"},
      {"detector.resolution =\n", "F:1: bad value", "", ""},
      {"detector.resolution = 0.6, 0x25:n11:0:0\n", "F:1: bad value", "", ""},
      {"detector.optics =\n", "", "detector.optics", ""},
      {"detector.optics = 0x83:o11:400:0\n", "F:1: bad value", "", ""},
      {"detector.voltage = 0x16:u12:1638:300\n", "", "detector.voltage", "0x16:u12:1638:300"},
      {"detector.voltage = 0x16:q12:1638:300\n", "F:1: bad value", "", ""},
  };
  for (const Case& c : cases) {
    // A fresh object per row, so a value accepted in one row cannot satisfy a later one.
    Instrument in;
    std::string error;
    const int status = instrumentParse(c.text, "F", &in, &error);
    // Tests the first character: an empty string begins with its terminator, which counts as false
    // and selects the accepting branch.
    if (*c.error) {
      EXPECT_EQ(status, -1) << c.text;
      // rfind with position 0 can match at the very start or nowhere, which makes it a starts-with
      // test. "F:1: bad value" thus accepts a longer message that goes on to name the value and
      // the key.
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " -> " << error;
    } else {
      // Stops the whole test at the first accepted row that fails, since the value of a
      // description that did not parse means nothing. The refusal checks above let the loop go on.
      ASSERT_EQ(status, 0) << c.text << " -> " << error;
      EXPECT_EQ(in.value(c.key), c.value) << c.text;
    }
  }
}

// Walks the list the code itself offers, so a new preset is checked without an edit here. Its name
// has to begin with "heron" to be held to the Heron rules; other names are expected to be of the
// quill family.
TEST(Instrument, PresetsPlaceTheConverterOnlyOnHerons) {
  for (const std::string& preset : instrumentPresets()) {
    const Instrument in = instrumentForPreset(preset);
    const bool heron = preset.rfind("heron", 0) == 0;
    EXPECT_EQ(in.value("family"), heron ? "heron" : "quill") << preset;
    // Nodes 1 to 7 are the ones with keys; the parse test has tarn.8 refused as unknown. For
    // heron-1a, n = 3 expects lon-converter and n = 4 expects none.
    for (int n = 1; n <= 7; ++n) {
      const std::string kind = in.value("tarn." + std::to_string(n));
      EXPECT_EQ(kind, heron && n == 3 ? "lon-converter" : "none") << preset << " " << n;
    }
    // What is written reads back the same.
    Instrument back;
    std::string error;
    ASSERT_EQ(instrumentParse(instrumentText(in), "F", &back, &error), 0) << error;
    // Compares the complete set of values, so a key that is written in a form the parser reads
    // differently fails here, empty values included.
    EXPECT_EQ(back.values, in.values) << preset;
  }
}

// Follows values from text to the typed fields the engine takes, for a Quill and then a Heron.
// Some keys are given and others are left to the preset, so both sources are covered.
TEST(Instrument, EngineConfigurationCarriesTheElectronicsKeys) {
  Instrument in;
  std::string error;
  ASSERT_EQ(instrumentParse("preset = quill-turbo\nmse.sideboard = 0xE65\n", "F", &in, &error), 0)
      << error;
  // The sideboard comes from the line in the text, 0xE65 in place of the preset's 0x0B32. The
  // family, the turbo pump (diffPump false) and the empty clears list come from quill-turbo.
  EngineConfig c = instrumentEngineConfig(in);
  EXPECT_FALSE(c.mse.heron);
  EXPECT_FALSE(c.mse.diffPump);
  EXPECT_EQ(c.mse.sideboard, 0xE65);
  EXPECT_TRUE(c.mse.shutdownClears.empty());
  EXPECT_EQ(instrumentEngineConfig(instrumentForPreset("quill")).mse.sideboard, 0xB32);

  // Parses into the object that still holds the quill-turbo description. The Heron checks below
  // hold only if a parse replaces the earlier values instead of adding to them.
  ASSERT_EQ(instrumentParse("preset = heron-1a\nsource.type = apci\nsource.needle = out\n", "F",
                            &in, &error),
            0)
      << error;
  c = instrumentEngineConfig(in);
  EXPECT_TRUE(c.mse.heron);
  // The revision is carried as its letter alone: "1a" becomes 'a'.
  EXPECT_EQ(c.mse.heronRevision, 'a');
  // The text list "0x16,0x40,0x80,0x82,0x89" becomes numbers in the same order, and the vector
  // comparison is sensitive to that order.
  EXPECT_EQ(c.mse.shutdownClears, (std::vector<uint32_t>{0x16, 0x40, 0x80, 0x82, 0x89}));
  EXPECT_TRUE(c.mse.sourceApci);
  // source.housing is not in the text, so this is the default, closed, standing beside the two
  // source keys that were changed.
  EXPECT_TRUE(c.mse.sourceClosed);
  EXPECT_FALSE(c.mse.needleIn);
  // From here c holds the plain heron-1d configuration. The three source checks at the end of the
  // test read this c, not the description parsed in between, and so show the defaults.
  c = instrumentEngineConfig(instrumentForPreset("heron-1d"));
  EXPECT_EQ(c.mse.rfMinimumHz, 1000000.0);
  ASSERT_EQ(instrumentParse("mse.rf.minimum = 1003217.5\n", "F", &in, &error), 0) << error;
  // The half survives because the field is a floating-point number. 1003217.5 is exact in binary,
  // so plain equality is enough.
  EXPECT_EQ(instrumentEngineConfig(in).mse.rfMinimumHz, 1003217.5);
  EXPECT_FALSE(c.mse.sourceApci);
  EXPECT_TRUE(c.mse.sourceClosed);
  EXPECT_TRUE(c.mse.needleIn);
}

// The detector's defaults: the PFTBA ions of abundance 100 or more, an exact axis, and the
// registers at the codes the families' parameter defaults give (the firmware's codings worked
// out here: octo 8.4 V at 0.025 V a code, capex 100 V, iris 200 V, ess1 40 V at 0.25 V, esl1
// 3 V, ess2 10 V, esl2 -60 V of opposite sign; esrfv 0 V from -1024 V at 0.5 V; hedr 7500 V at
// 9375/4096 V a code or 10000 V (the top code) at 10000/4096 V, of opposite sign; emul 1200 V
// at 3000/4095 V; the Quill's emul at 3000/255 V, amug, amuo at their tops).
TEST(Instrument, EngineConfigurationCarriesTheDetectorKeys) {
  // Kept in a named variable because d below is a reference into it; a temporary would be gone
  // before the checks ran.
  const EngineConfig d1 = instrumentEngineConfig(instrumentForPreset("heron-1d"));
  const DetectorConfig& d = d1.mse.detector;
  // Fatal on a mismatch, because the checks below index the list and take its last element. They
  // also pin positions: mass 69 at index 1 and mass 614 at the end.
  ASSERT_EQ(d.calibrant.size(), 21u);
  EXPECT_DOUBLE_EQ(d.calibrant[1].mass, 69);
  EXPECT_DOUBLE_EQ(d.calibrant[1].abundance, 9999);
  for (const DetectorIon& ion : d.calibrant) EXPECT_GE(ion.abundance, 100) << ion.mass;
  EXPECT_DOUBLE_EQ(d.calibrant.back().mass, 614);
  // Without this an empty background would let the loop below pass with nothing checked.
  ASSERT_FALSE(d.background.empty());
  for (const DetectorIon& ion : d.background) EXPECT_LT(ion.abundance, 100) << "weak";
  EXPECT_DOUBLE_EQ(d.axisGain, 1);
  EXPECT_DOUBLE_EQ(d.axisOffset, 0);
  EXPECT_EQ(d.seed, 1u);
  EXPECT_DOUBLE_EQ(d.width, 0.6);
  EXPECT_TRUE(d1.mse.quillCalibrant);
  // The cast asks whether a hook is set and does not call it, so the valve's position at this
  // moment has no part in the result.
  EXPECT_TRUE(static_cast<bool>(d1.mse.calibrantValveOpen)) << "the Heron's valves are hooked";

  // Finds the first register with the given number and returns its optimum. A missing register
  // gives -99999, which no row expects; 0 would not do as a marker, because several rows expect a
  // code of 0.
  const auto optimum = [](const std::vector<DetectorRegister>& regs, uint32_t reg) {
    for (const DetectorRegister& r : regs)
      if (r.reg == reg) return r.optimum;
    return -99999.0;
  };
  struct Row {
    const char* preset;
    uint32_t reg;
    // The code expected at the optimum, voltage divided by volts per code. For 0x88, 8.4 / 0.025 =
    // 336; for 0x87 on heron-1d, (0 + 1024) / 0.5 = 2048. The same register can differ by preset:
    // 0x87 is 400 on heron-1c.
    double code;
  } optics[] = {
      {"heron-1d", 0x88, 336},  {"heron-1d", 0x83, 400},  {"heron-1d", 0x1C, 800},
      {"heron-1d", 0x86, 160},  {"heron-1d", 0x84, 120},  {"heron-1d", 0x87, 2048},
      {"heron-1d", 0x85, 0},    {"heron-1c", 0x87, 400},  {"heron-1a", 0x85, 240},
      {"quill", 0x11, 0},       {"quill", 0x10, 0},       {"quill", 0x12, 0},
      {"quill", 0x13, 0},
  }, voltage[] = {
      {"heron-1d", 0x40, -4095}, {"heron-1b", 0x40, -4095}, {"heron-1c", 0x40, -3277},
      {"heron-1a", 0x40, -3277}, {"heron-1a", 0x16, 1638},  {"quill", 0x16, 102},
      {"quill-turbo", 0x16, 102},
  }, resolution[] = {
      {"heron-1d", 0x25, 0}, {"heron-1a", 0x15, 0}, {"quill", 0x25, 4095}, {"quill", 0x15, 255},
      {"quill", 0x14, 0},
  };
  // Builds the configuration anew for each row from its own preset. The codes are whole numbers,
  // so they are compared exactly; std::hex affects just the register number in a failure message.
  for (const Row& r : optics)
    EXPECT_EQ(optimum(instrumentEngineConfig(instrumentForPreset(r.preset)).mse.detector.optics,
                      r.reg), r.code) << r.preset << std::hex << " " << r.reg;
  // The codes for 0x40 are negative because of the opposite sign. 7500 / (9375/4096) = 3276.8
  // rounds to 3277, while 10000 / (10000/4096) = 4096 is one past the top code and is held at
  // 4095. For 0x16, 1200 V gives 1638 at 3000/4095 V a code and 102 at 3000/255.
  for (const Row& r : voltage)
    EXPECT_EQ(optimum(instrumentEngineConfig(instrumentForPreset(r.preset)).mse.detector.voltage,
                      r.reg), r.code) << r.preset << std::hex << " " << r.reg;
  // The two Quill tops differ in width: 4095 is the largest 12-bit code and 255 the largest 8-bit
  // one.
  for (const Row& r : resolution)
    EXPECT_EQ(optimum(
                  instrumentEngineConfig(instrumentForPreset(r.preset)).mse.detector.resolution,
                  r.reg), r.code) << r.preset << std::hex << " " << r.reg;

  Instrument in;
  std::string error;
  ASSERT_EQ(instrumentParse("preset = quill\nquill.calibrant = no\ndetector.seed = 0x2A\n"
                            "detector.axis = 1.001, -0.3\nions.calibrant = 100:5\n",
                            "F", &in, &error),
            0)
      << error;
  const EngineConfig q = instrumentEngineConfig(in);
  EXPECT_FALSE(q.mse.quillCalibrant);
  EXPECT_FALSE(static_cast<bool>(q.mse.calibrantValveOpen)) << "the Quill has no LON valves";
  // The text 0x2A is read as hexadecimal, 2 * 16 + 10 = 42.
  EXPECT_EQ(q.mse.detector.seed, 42u);
  EXPECT_DOUBLE_EQ(q.mse.detector.axisGain, 1.001);
  EXPECT_DOUBLE_EQ(q.mse.detector.axisOffset, -0.3);
  // A list in the text replaces the default one, so the 21 ions give way to a single one. Its
  // abundance of 5 is accepted: the floor of 100 belongs to the default list and is not a rule of
  // the parser.
  ASSERT_EQ(q.mse.detector.calibrant.size(), 1u);
  EXPECT_DOUBLE_EQ(q.mse.detector.calibrant[0].abundance, 5);
}

// Runs instrumentSetUp repeatedly on one folder, and each step depends on the file the step before
// left there: created, edited by hand, kept, rewritten for another preset, then spoiled.
TEST(Instrument, FirstStartWritesEveryKeyAndAnotherPresetRewrites) {
  TempStateFolder temp;
  Instrument in;
  std::string note, error;
  // An empty preset name means none was asked for. With no file yet, the description becomes
  // heron-1d and is written out; in the later calls with an empty name the file decides.
  ASSERT_EQ(instrumentSetUp(temp.path, "", &in, &note, &error), 0) << error;
  EXPECT_EQ(in.value("preset"), "heron-1d");
  EXPECT_TRUE(note.empty());
  std::stringstream text;
  text << std::ifstream(temp / "instrument").rdbuf();
  EXPECT_NE(text.str().find("tarn.3 = lon-converter\n"), std::string::npos) << text.str();
  // A key without a value is still written, with the space after the equals sign, so a person
  // editing the file can see that it exists.
  EXPECT_NE(text.str().find("tarn.7.id = \n"), std::string::npos) << text.str();

  // Appending places this line after any tarn.6 line the first start wrote, so the later one has
  // to win. The temporary stream closes at the end of the statement, which puts the text on disk
  // before the next call reads it.
  std::ofstream(temp / "instrument", std::ios::app) << "tarn.6 = generic\n";
  ASSERT_EQ(instrumentSetUp(temp.path, "", &in, &note, &error), 0) << error;
  EXPECT_EQ(in.value("tarn.6"), "generic") << "an edited file is read as it is";
  ASSERT_EQ(instrumentSetUp(temp.path, "heron-1d", &in, &note, &error), 0) << error;
  EXPECT_TRUE(note.empty()) << "the same preset keeps the file";
  EXPECT_EQ(in.value("tarn.6"), "generic");

  // Asking for a different preset rewrites the file: the note names both presets, and the
  // hand-made tarn.6 is lost, back to none.
  ASSERT_EQ(instrumentSetUp(temp.path, "quill", &in, &note, &error), 0) << error;
  EXPECT_NE(note.find("from heron-1d to quill"), std::string::npos) << note;
  EXPECT_EQ(in.value("tarn.6"), "none");
  // A new object and an empty preset name show that quill reached the file and was not merely left
  // in memory.
  Instrument again;
  ASSERT_EQ(instrumentSetUp(temp.path, "", &again, &note, &error), 0) << error;
  EXPECT_EQ(again.value("preset"), "quill");

  std::ofstream(temp / "instrument", std::ios::app) << "tarn.2 = maybe\n";
  EXPECT_EQ(instrumentSetUp(temp.path, "", &in, &note, &error), -1);
  // A refusal names the real path of the file, where the parse test had "F".
  EXPECT_NE(error.find("/instrument:"), std::string::npos) << error;
  EXPECT_EQ(instrumentSetUp(temp.path, "heron-9", &in, &note, &error), -1);
}

TEST(Instrument, AttachPutsTheNamedNodesOnTheBus) {
  Instrument in = instrumentForPreset("heron-1b");
  // Set directly in the map, so these values do not pass through the parser's checks.
  in.values["tarn.6"] = "generic";
  in.values["tarn.6.id"] = "SIX";
  std::string error;
  ASSERT_EQ(instrumentAttach(in, &error), 0) << error;
  for (int n = 1; n <= 7; ++n) {
    // Setting default knobs serves as a probe: the call returns 0 when a node with that number is
    // on the bus. Node 3 comes from the preset and node 6 from the edit above.
    const bool present = tarnNodeKnobsSet(static_cast<uint8_t>(n), TarnNodeKnobs{}) == 0;
    EXPECT_EQ(present, n == 3 || n == 6) << n;
  }
  // The bus is shared by the whole process, so nodes left on it would still be there for the tests
  // that follow.
  tarnBusClear();
}

}  // namespace
