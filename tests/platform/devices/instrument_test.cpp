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

TEST(Instrument, ParseTakesPresetValuesAndRefusesWithFileAndLine) {
  struct Case {
    const char* text;
    const char* error;  // empty: accepted
    const char* key;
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
      {"", "", "source.type", "electrospray"},
      {"", "", "source.housing", "closed"},
      {"", "", "source.needle", "in"},
      {"source.type = apci\n", "", "source.type", "apci"},
      {"source.housing = open\n", "", "source.housing", "open"},
      {"source.needle = out\n", "", "source.needle", "out"},
      {"source.type = esi\n", "F:1: bad value 'esi' for source.type", "", ""},
      {"source.housing = ajar\n", "F:1: bad value", "", ""},
      {"source.needle = 1\n", "F:1: bad value", "", ""},
  };
  for (const Case& c : cases) {
    Instrument in;
    std::string error;
    const int status = instrumentParse(c.text, "F", &in, &error);
    if (*c.error) {
      EXPECT_EQ(status, -1) << c.text;
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " -> " << error;
    } else {
      ASSERT_EQ(status, 0) << c.text << " -> " << error;
      EXPECT_EQ(in.value(c.key), c.value) << c.text;
    }
  }
}

TEST(Instrument, PresetsPlaceTheConverterOnlyOnHerons) {
  for (const std::string& preset : instrumentPresets()) {
    const Instrument in = instrumentForPreset(preset);
    const bool heron = preset.rfind("heron", 0) == 0;
    EXPECT_EQ(in.value("family"), heron ? "heron" : "quill") << preset;
    for (int n = 1; n <= 7; ++n) {
      const std::string kind = in.value("tarn." + std::to_string(n));
      EXPECT_EQ(kind, heron && n == 3 ? "lon-converter" : "none") << preset << " " << n;
    }
    // What is written reads back the same.
    Instrument back;
    std::string error;
    ASSERT_EQ(instrumentParse(instrumentText(in), "F", &back, &error), 0) << error;
    EXPECT_EQ(back.values, in.values) << preset;
  }
}

TEST(Instrument, EngineConfigurationCarriesTheElectronicsKeys) {
  Instrument in;
  std::string error;
  ASSERT_EQ(instrumentParse("preset = quill-turbo\nmse.sideboard = 0xE65\n", "F", &in, &error), 0)
      << error;
  EngineConfig c = instrumentEngineConfig(in);
  EXPECT_FALSE(c.mse.heron);
  EXPECT_FALSE(c.mse.diffPump);
  EXPECT_EQ(c.mse.sideboard, 0xE65);
  EXPECT_TRUE(c.mse.shutdownClears.empty());
  EXPECT_EQ(instrumentEngineConfig(instrumentForPreset("quill")).mse.sideboard, 0xB32);

  ASSERT_EQ(instrumentParse("preset = heron-1a\nsource.type = apci\nsource.needle = out\n", "F",
                            &in, &error),
            0)
      << error;
  c = instrumentEngineConfig(in);
  EXPECT_TRUE(c.mse.heron);
  EXPECT_EQ(c.mse.heronRevision, 'a');
  EXPECT_EQ(c.mse.shutdownClears, (std::vector<uint32_t>{0x16, 0x40, 0x80, 0x82, 0x89}));
  EXPECT_TRUE(c.mse.sourceApci);
  EXPECT_TRUE(c.mse.sourceClosed);
  EXPECT_FALSE(c.mse.needleIn);
  c = instrumentEngineConfig(instrumentForPreset("heron-1d"));
  EXPECT_FALSE(c.mse.sourceApci);
  EXPECT_TRUE(c.mse.sourceClosed);
  EXPECT_TRUE(c.mse.needleIn);
}

TEST(Instrument, FirstStartWritesEveryKeyAndAnotherPresetRewrites) {
  TempStateFolder temp;
  Instrument in;
  std::string note, error;
  ASSERT_EQ(instrumentSetUp(temp.path, "", &in, &note, &error), 0) << error;
  EXPECT_EQ(in.value("preset"), "heron-1d");
  EXPECT_TRUE(note.empty());
  std::stringstream text;
  text << std::ifstream(temp / "instrument").rdbuf();
  EXPECT_NE(text.str().find("tarn.3 = lon-converter\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("tarn.7.id = \n"), std::string::npos) << text.str();

  std::ofstream(temp / "instrument", std::ios::app) << "tarn.6 = generic\n";
  ASSERT_EQ(instrumentSetUp(temp.path, "", &in, &note, &error), 0) << error;
  EXPECT_EQ(in.value("tarn.6"), "generic") << "an edited file is read as it is";
  ASSERT_EQ(instrumentSetUp(temp.path, "heron-1d", &in, &note, &error), 0) << error;
  EXPECT_TRUE(note.empty()) << "the same preset keeps the file";
  EXPECT_EQ(in.value("tarn.6"), "generic");

  ASSERT_EQ(instrumentSetUp(temp.path, "quill", &in, &note, &error), 0) << error;
  EXPECT_NE(note.find("from heron-1d to quill"), std::string::npos) << note;
  EXPECT_EQ(in.value("tarn.6"), "none");
  Instrument again;
  ASSERT_EQ(instrumentSetUp(temp.path, "", &again, &note, &error), 0) << error;
  EXPECT_EQ(again.value("preset"), "quill");

  std::ofstream(temp / "instrument", std::ios::app) << "tarn.2 = maybe\n";
  EXPECT_EQ(instrumentSetUp(temp.path, "", &in, &note, &error), -1);
  EXPECT_NE(error.find("/instrument:"), std::string::npos) << error;
  EXPECT_EQ(instrumentSetUp(temp.path, "heron-9", &in, &note, &error), -1);
}

TEST(Instrument, AttachPutsTheNamedNodesOnTheBus) {
  Instrument in = instrumentForPreset("heron-1b");
  in.values["tarn.6"] = "generic";
  in.values["tarn.6.id"] = "SIX";
  std::string error;
  ASSERT_EQ(instrumentAttach(in, &error), 0) << error;
  for (int n = 1; n <= 7; ++n) {
    const bool present = tarnNodeKnobsSet(static_cast<uint8_t>(n), TarnNodeKnobs{}) == 0;
    EXPECT_EQ(present, n == 3 || n == 6) << n;
  }
  tarnBusClear();
}

}  // namespace
