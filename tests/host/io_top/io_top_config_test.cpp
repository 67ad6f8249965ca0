// The top shell's configuration grammar: what it registers with the I/O resource manager (the
// stand-in's call log), which message each fault shows, and the instrument records it keeps.
#include "host/orlatek/io_top_config.h"

#include <windows.h>

#include <string>
#include <vector>

#include "host/orlatek/io_top.h"
#include "tests/host/io_top/io_top_world.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

using io_top_test::Setting;

// The blank after each number ends it, so that 13 cannot stand for 130 as well. The calls 48, 101
// and 49 of a good start are not among these, so the table below need not list them.
const std::vector<std::string> kRegistration = {"TALLOR 13 ", "TALLOR 104 ", "TALLOR 16 "};

// The parameters are all that follows the first comma of the link's entry, so later commas stay in
// them: "old_zqib,   gpib 7, x" is expected as type "old_zqib" and parameters "gpib 7, x".
std::string link(int n, const char* type, const char* parameters) {
  return "TALLOR 13 LinkAdd(" + std::to_string(n) + ", \"" + type + "\", \"" + parameters + "\")";
}

// The second number is the link the device is on. The protocol is expected in the setting's own
// spelling, so "wacos" stays in lower case.
std::string device(int d, int l, const char* type, const char* text, const char* protocol) {
  return "TALLOR 104 DeviceAdd(" + std::to_string(d) + ", " + std::to_string(l) + ", \"" + type +
         "\", \"" + text + "\", \"" + protocol + "\", 0)";
}

std::string address(int d, int value, int secondary) {
  return "TALLOR 16 AddressAdd(" + std::to_string(d) + ", " + std::to_string(value) + ", " +
         std::to_string(secondary) + ")";
}

struct Case {
  const char* what;
  // A null value stands for an entry that is not there: those rows expect the answer to a missing
  // one.
  std::vector<Setting> changes;  // over the base configuration
  // Sets what the manager answers. The rows refuse a link or a device with -1, but an address with
  // 0.
  std::string standin;           // iosystem.ini
  int started;
  std::vector<std::string> registered;
  // Each message ends with a line feed. A refusal by the manager fails the start without a box, so
  // those rows expect no text.
  std::string boxes;
};

// How far the registration gets shows where a fault is found. A bad Links or Devices list stops
// the start before the first link is added; a bad device entry, path or application file leaves
// the link added but not the device; a faulty instrument is met only after links, devices and
// addresses. A missing Link4 or Device2 fails the start too, yet the good device 1 and its address
// are still registered.
TEST(IoTopConfig, RegistrationAndItsFaults) {
  const std::string dev = device(1, 1, "MSD", ",7", "KIV");
  // Addresses go out by rising value, whatever their order in CU: DEF:2,A:1 gives 65 before 256.
  // Equal values merge into one call with the larger secondary, so AB:2 and AB:4 leave 16961 with
  // 4. The order also decides where a refusal ends the start: with A:1,B:2 only 65 is tried. On an
  // OLD_ZQIB link only 256 is expected to pass; A:1 comes first and is turned down before any
  // AddressAdd, so the 256 behind it is not sent either.
  const Case cases[] = {
      {"the installation's configuration",
       {},
       "",
       1,
       {link(1, "KIV", "127.0.0.1:5025"), dev, address(1, 256, 7)},
       ""},
      {"links 1, 3 in order, parameters without leading blanks",
       {{'x', "QVS", "Links", "1, 3"},
        {'x', "QVS", "Link3", "old_zqib,   gpib 7, x"},
        {'x', "QVS", "Devices", ""}},
       "",
       1,
       {link(1, "KIV", "127.0.0.1:5025"), link(3, "old_zqib", "gpib 7, x")},
       ""},
      {"a semicolon in Links",
       {{'x', "QVS", "Links", "1;3"}},
       "",
       0,
       {},
       "Invalid LINK entry for [QVS] section\n"},
      {"a link number above one byte",
       {{'x', "QVS", "Links", "1,256"}},
       "",
       0,
       {},
       "Invalid LINK entry for [QVS] section\n"},
      {"KIV names DEF and A: by value",
       {{'a', "MSD", "CU", "DEF:2,A:1"}},
       "",
       1,
       {link(1, "KIV", "127.0.0.1:5025"), dev, address(1, 65, 1), address(1, 256, 2)},
       ""},
      {"KIV two-letter name; a repeated value keeps the larger secondary",
       {{'a', "MSD", "CU", " AB:2, def:9, AB:4 ,Def:3"}},
       "",
       1,
       {link(1, "KIV", "127.0.0.1:5025"), dev, address(1, 256, 9), address(1, 65 + 256 * 66, 4)},
       ""},
      {"WACOS flags I and O",
       {{'a', "MSD", "Protocol", "wacos"}, {'a', "MSD", "CU", "IO:5:2, i:7:1, o:7:4"}},
       "",
       1,
       {link(1, "KIV", "127.0.0.1:5025"), device(1, 1, "MSD", ",7", "wacos"), address(1, 263, 4),
        address(1, 519, 1), address(1, 773, 2)},
       ""},
      {"OLD_ZQIB link and type: value 256",
       {{'x', "QVS", "Link1", "OLD_ZQIB,gpib"},
        {'a', "MSD", "Protocol", "OLD_ZQIB"},
        {'a', "MSD", "CU", "5, 3"}},
       "",
       1,
       {link(1, "OLD_ZQIB", "gpib"), device(1, 1, "MSD", ",7", "OLD_ZQIB"), address(1, 256, 5)},
       ""},
      {"OLD_ZQIB link refuses another value, without calling",
       {{'x', "QVS", "Link1", "OLD_ZQIB,gpib"}, {'a', "MSD", "CU", "A:1,DEF:2"}},
       "",
       0,
       {link(1, "OLD_ZQIB", "gpib"), dev},
       ""},
      {"missing link entry",
       {{'x', "QVS", "Links", "1,4"}},
       "",
       0,
       {link(1, "KIV", "127.0.0.1:5025"), dev, address(1, 256, 7)},
       "Missing Link4 entry for [QVS] section\n"},
      {"a letter in Devices", {{'x', "QVS", "Devices", "1,x"}}, "", 0, {}, "nostring 3eal\n"},
      {"missing device entry",
       {{'x', "QVS", "Devices", "1,2"}},
       "",
       0,
       {link(1, "KIV", "127.0.0.1:5025"), dev, address(1, 256, 7)},
       "Missing Device2 entry for [QVS] section\n"},
      {"device on link 0",
       {{'x', "QVS", "Device1", "0,,7,MSD"}},
       "",
       0,
       {link(1, "KIV", "127.0.0.1:5025")},
       "Invalid Device1 entry for [QVS] section\n"},
      {"device entry without its commas",
       {{'x', "QVS", "Device1", "1,MSD"}},
       "",
       0,
       {link(1, "KIV", "127.0.0.1:5025")},
       "Invalid Device1 entry for [QVS] section\n"},
      {"a device on a link not configured",
       {{'x', "QVS", "Device1", "2,,7,MSD"}},
       "",
       1,
       {link(1, "KIV", "127.0.0.1:5025")},
       ""},
      {"no applications",
       {{'x', "QVS", "Applications", nullptr}},
       "",
       0,
       {link(1, "KIV", "127.0.0.1:5025")},
       "Missing APPLICATIONS entry for [QVS] section\n"},
      {"an application without its file",
       {{'x', "QVS", "Applications", "NONE TEST"}},
       "",
       0,
       {link(1, "KIV", "127.0.0.1:5025")},
       "Missing or bad application file C:\\ZQQUOR\\NONE.ini\n"},
      {"the type among others, in another case",
       {{'x', "QVS", "Applications", "TEST,TEST"}, {'a', "Instruments", "DeviceTypes", "GC msd"}},
       "",
       1,
       {link(1, "KIV", "127.0.0.1:5025"), dev, address(1, 256, 7)},
       ""},
      {"a device type no application supports",
       {{'a', "Instruments", "DeviceTypes", "GC, LC"}},
       "",
       0,
       {link(1, "KIV", "127.0.0.1:5025")},
       "Loaded applications do not support device type MSD\n"},
      {"a bad CU item",
       {{'a', "MSD", "CU", "DEF:7,XYZ:1"}},
       "",
       0,
       {link(1, "KIV", "127.0.0.1:5025")},
       "Missing or bad application file C:\\ZQQUOR\\TEST.ini\n"},
      {"no protocol",
       {{'a', "MSD", "Protocol", nullptr}},
       "",
       0,
       {link(1, "KIV", "127.0.0.1:5025")},
       "Missing or bad application file C:\\ZQQUOR\\TEST.ini\n"},
      {"an unknown protocol",
       {{'a', "MSD", "Protocol", "SERIAL"}},
       "",
       0,
       {link(1, "KIV", "127.0.0.1:5025")},
       "Missing or bad application file C:\\ZQQUOR\\TEST.ini\n"},
      {"a path without a drive",
       {{'x', "QVS", "Path", "ZQQUOR"}},
       "",
       0,
       {link(1, "KIV", "127.0.0.1:5025")},
       "nostring 3fcl\n"},
      {"the manager refuses the link",
       {},
       "[TALLOR]\nLinkAdd=-1\n",
       0,
       {link(1, "KIV", "127.0.0.1:5025")},
       ""},
      {"the manager refuses the device",
       {},
       "[TALLOR]\nDeviceAdd=-1\n",
       0,
       {link(1, "KIV", "127.0.0.1:5025"), dev},
       ""},
      {"the manager refuses an address",
       {{'a', "MSD", "CU", "A:1,B:2"}},
       "[TALLOR]\nAddressAdd=0\n",
       0,
       {link(1, "KIV", "127.0.0.1:5025"), dev, address(1, 65, 1)},
       ""},
      {"a semicolon in Instruments",
       {{'x', "QVS", "Instruments", "1;2"}},
       "",
       0,
       {link(1, "KIV", "127.0.0.1:5025"), dev, address(1, 256, 7)},
       "Invalid INSTRUMENT entry for [QVS] section\n"},
      {"instrument device 0",
       {{'x', "QVS,1", "Devices", "1,0"}},
       "",
       0,
       {link(1, "KIV", "127.0.0.1:5025"), dev, address(1, 256, 7)},
       "Invalid DEVICE entry for QVS,1 section\n"},
      {"instrument device not a number",
       {{'x', "QVS,1", "Devices", "b"}},
       "",
       0,
       {link(1, "KIV", "127.0.0.1:5025"), dev, address(1, 256, 7)},
       "Invalid DEVICE entry for QVS,1 section\n"},
      {"instrument without a name",
       {{'x', "QVS,1", "InstName", ""}},
       "",
       0,
       {link(1, "KIV", "127.0.0.1:5025"), dev, address(1, 256, 7)},
       ""},
      {"the manager answers another top window", {}, "[TALLOR]\nTopWindow=0\n", 0, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log and the window are both compared below, so nothing of the row before may remain.
    io_top_test::worldReset();
    io_top_test::settingsWrite(io_top_test::baseSettings());
    io_top_test::standinWrite(c.standin);
    std::string boxes;
    const int started = io_top_test::shellStart(c.changes, &boxes);
    EXPECT_EQ(started, c.started);
    // Order and number of calls both count: TEST named twice in Applications must still give one
    // DeviceAdd.
    EXPECT_EQ(io_top_test::callLogOf(kRegistration), c.registered);
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_EQ(IoTopWindow() != nullptr, c.started == 1) << "a failed start leaves no window";
  }
}

// A good start: the top window is the manager's, the registration is completed with the window
// and the program's file name, and the timer runs.
TEST(IoTopConfig, StartCallsInOrder) {
  io_top_test::worldReset();
  std::string boxes;
  ASSERT_EQ(io_top_test::shellStart(io_top_test::baseSettings(), &boxes), 1) << boxes;
  // The handle exists only once the start has succeeded, so the expected lines are built after it.
  const std::string window = io_top_test::handleText(IoTopWindow());
  char module[MAX_PATH] = "";
  GetModuleFileNameA(nullptr, module, sizeof module);
  const std::vector<std::string> expected = {
      "TALLOR 48 TopWindow(" + window + ")",
      link(1, "KIV", "127.0.0.1:5025"),
      device(1, 1, "MSD", ",7", "KIV"),
      address(1, 256, 7),
      "TALLOR 101 TopRegister(" + window + ", " + window + ")",
      "TALLOR 49 ModuleName(\"" + std::string(module) + "\")",
  };
  // The whole log is compared without the filter, so an extra call of any number, or one out of
  // place, fails here.
  EXPECT_EQ(io_top_test::callLog(), expected);
  char className[64] = "";
  GetClassNameA(IoTopWindow(), className, sizeof className);
  EXPECT_STREQ(className, "KIV_TOP");
  EXPECT_FALSE(IsWindowVisible(IoTopWindow()));
}

// Records keep the order of the Instruments entry, so "2, 1" gives 2 first. WinSize is read
// without regard to case: max maximises, MIN minimises, and a word such as LARGE falls back to
// SW_SHOWNORMAL. Devices "1 b, 2a" passes, as its items begin with a number, while the bare "b" in
// the table above fails the start; an empty Devices gives hasDevices 0. An empty Instruments entry
// is a good start with no records.
TEST(IoTopConfig, InstrumentRecords) {
  struct Row {
    const char* instruments;
    std::vector<Setting> sections;
    std::vector<IoInstrument> expected;
  };
  // Eight characters more than the 32 the record is expected to keep, so the name must come back
  // cut.
  const std::string longName(40, 'n');
  const Row rows[] = {
      {"2, 1",
       {{'x', "QVS,2", "InstName", "Second"},
        {'x', "QVS,2", "WinSize", "max"},
        {'x', "QVS,2", "Devices", ""},
        {'x', "QVS,1", "Devices", "1 b, 2a"},
        {'x', "QVS,1", "WinSize", "MIN"}},
       {{2, "2", "Second", SW_SHOWMAXIMIZED, 0}, {1, "1", "Bench MSD", SW_MINIMIZE, 1}}},
      {"1",
       {{'x', "QVS,1", "InstName", longName.c_str()}, {'x', "QVS,1", "WinSize", "LARGE"}},
       {{1, "1", std::string(32, 'n'), SW_SHOWNORMAL, 1}}},
      {"", {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.instruments);
    io_top_test::worldReset();
    io_top_test::settingsWrite(io_top_test::baseSettings());
    std::vector<Setting> settings = row.sections;
    settings.push_back({'x', "QVS", "Instruments", row.instruments});
    std::string boxes;
    ASSERT_EQ(io_top_test::shellStart(settings, &boxes), 1) << boxes;
    const std::vector<IoInstrument>& got = IoInstruments();
    // Ends the test on a different count, since the loop below indexes both lists with the same i.
    ASSERT_EQ(got.size(), row.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].number, row.expected[i].number);
      EXPECT_EQ(got[i].numberText, row.expected[i].numberText);
      EXPECT_EQ(got[i].name, row.expected[i].name);
      EXPECT_EQ(got[i].showCode, row.expected[i].showCode);
      EXPECT_EQ(got[i].hasDevices, row.expected[i].hasDevices);
    }
  }
}

}  // namespace
