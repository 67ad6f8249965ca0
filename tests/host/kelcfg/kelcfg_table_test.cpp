// The configuration's key table per host type, its file reader's failures and the item answers.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/kelcfg/kelcfg_table.h"

namespace {

int item(const KelcfgConfig& c, KelcfgCall call, int n, int index = 0, void* a = nullptr,
         void* b = nullptr) {
  return kelcfg_Answer(c, call, n, index, a, b);
}

std::string text(const KelcfgConfig& c, KelcfgCall call, int n, int index, int size = 64) {
  char buffer[128] = "unset";
  EXPECT_EQ(item(c, call, n, index, buffer, &size), 0);
  return buffer;
}

// What differs between the host types, as the program's items see it.
struct TypeCase {
  int type;
  bool diffPump;
  int capabilities;   // MS info 11
  int ciAllowed;      // MS info 2 index 1
  const char* model;  // MS info 0
  const char* param0, *param7, *param15, *param20;  // firmware names (item 20)
  int zone0;          // zone item 6
  const char* zone0Name;
  const char* valve0;
  int zone3;          // zone item 6 of zone 3
  const char* zone3Name;
};

void PrintTo(const TypeCase& t, std::ostream* out) { *out << "host type " << t.type; }

class TypeTable : public ::testing::TestWithParam<TypeCase> {};

TEST_P(TypeTable, ItemsOfTheType) {
  const TypeCase& t = GetParam();
  const KelcfgConfig c = kelcfg_Defaults(t.type, t.diffPump);
  EXPECT_EQ(item(c, KelcfgCall::Info, 2), t.type);
  EXPECT_EQ(item(c, KelcfgCall::MSInfo, 11), t.capabilities);
  EXPECT_EQ(item(c, KelcfgCall::MSInfo, 2, 0), 1);
  EXPECT_EQ(item(c, KelcfgCall::MSInfo, 2, 1), t.ciAllowed);
  // "CI allowed" is one value behind both items.
  EXPECT_EQ((item(c, KelcfgCall::MSInfo, 11) >> 1) & 1, item(c, KelcfgCall::MSInfo, 2, 1));
  EXPECT_EQ(item(c, KelcfgCall::MSInfo, 14), t.diffPump ? 1 : 0);
  EXPECT_EQ(text(c, KelcfgCall::MSInfo, 0, 0), t.model);
  EXPECT_EQ(text(c, KelcfgCall::MSParms, 20, 0), t.param0);
  EXPECT_EQ(text(c, KelcfgCall::MSParms, 20, 7), t.param7);
  EXPECT_EQ(text(c, KelcfgCall::MSParms, 20, 15), t.param15);
  EXPECT_EQ(text(c, KelcfgCall::MSParms, 20, 20), t.param20);
  EXPECT_EQ(item(c, KelcfgCall::Zones, 6, 0), t.zone0);
  EXPECT_EQ(text(c, KelcfgCall::Zones, 20, 0), t.zone0Name);
  EXPECT_EQ(item(c, KelcfgCall::Zones, 6, 3), t.zone3);
  EXPECT_EQ(text(c, KelcfgCall::Zones, 4, 3), t.zone3Name);
  EXPECT_EQ(item(c, KelcfgCall::Valves, 6, 0), 1);
  EXPECT_EQ(text(c, KelcfgCall::Valves, 20, 0), t.valve0);
  EXPECT_EQ(item(c, KelcfgCall::Valves, 6, 1), 0);

  // The download list: the available parameters in index order, each with a firmware name.
  const int n = item(c, KelcfgCall::MSParms, 0);
  int last = -1;
  for (int i = 0; i < n; ++i) {
    const int index = item(c, KelcfgCall::MSParms, 1, i);
    EXPECT_GT(index, last);
    last = index;
    unsigned char available = 0;
    item(c, KelcfgCall::MSParms, 10, index, &available);
    EXPECT_EQ(available, 1);
    EXPECT_NE(text(c, KelcfgCall::MSParms, 20, index), "");
  }
  EXPECT_EQ(item(c, KelcfgCall::MSParms, 1, n), -1);

  // Every parameter's default and ramp range lie within its limits.
  for (int i = 0; i < KELCFG_PARAMS; ++i) {
    double min = 0, max = 0, deflt = 0, rampStep = 0, rampStart = 0;
    item(c, KelcfgCall::MSParms, 6, i, &min, &max);
    item(c, KelcfgCall::MSParms, 11, i, &deflt);
    const double rampStop = item(c, KelcfgCall::MSParms, 12, i, &rampStep, &rampStart) / 1000.0;
    EXPECT_LE(min, deflt) << i;
    EXPECT_LE(deflt, max) << i;
    EXPECT_LE(min, rampStart) << i;
    EXPECT_LE(rampStop, max + 1e-9) << i;
    EXPECT_GT(rampStep, 0.0) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    HostTypes, TypeTable,
    ::testing::Values(
        TypeCase{0, true, 1, 0, "Q500", "amug", "emul", "ipol", "", 1, "srctemp", "cal", 0, ""},
        TypeCase{1, true, 1, 0, "Q500", "amug", "emul", "ipol", "", 1, "srctemp", "cal", 0, ""},
        TypeCase{2, false, 1, 0, "Q500", "amug", "emul", "ipol", "", 0x10001, "srctemp", "cal", 0,
                 "XFER"},
        TypeCase{3, false, 1, 0, "Q500", "amug", "emul", "ipol", "", 0x10001, "srctemp", "cal", 0,
                 ""},
        TypeCase{4, false, 3, 1, "Q700", "amug", "emul", "osgn", "quadfreq", 0x10001, "quad", "cds",
                 0x10001, "Vapor"}));

// The anchors of the Quill's parameter indices.
TEST(KelcfgTable, QuillParameterIndices) {
  const KelcfgConfig c = kelcfg_Defaults(3, false);
  const char* const names[] = {"amug", "amuo", "ecur", "rep", "ifoc", "ent", "ento", "emul"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(text(c, KelcfgCall::MSParms, 20, i), names[i]) << i;
  EXPECT_EQ(text(c, KelcfgCall::MSParms, 20, 14), "eegy");
  EXPECT_EQ(text(c, KelcfgCall::Zones, 20, 1), "quad");
}

// The packing of item 10, the zone words and the texts cut to the caller's buffer.
TEST(KelcfgTable, ItemPacking) {
  const KelcfgConfig c = kelcfg_Defaults(3, false);
  unsigned char available = 9;
  // AMU gain: ramped both ways; the electron multiplier not at all.
  EXPECT_EQ(item(c, KelcfgCall::MSParms, 10, 0, &available), 0x10001);
  EXPECT_EQ(available, 1);
  EXPECT_EQ(item(c, KelcfgCall::MSParms, 10, 7, &available), 0);
  EXPECT_EQ(item(c, KelcfgCall::MSParms, 10, 20, &available), 0);
  EXPECT_EQ(available, 0);

  short format = 0;
  item(c, KelcfgCall::MSParms, 8, 15, &format);
  EXPECT_EQ(format, -2);
  item(c, KelcfgCall::MSParms, 8, 9, &format);
  EXPECT_NE(format & 0x8000, 0);  // the filament: one of two

  short lo = -1, hi = -1, step = 0;
  EXPECT_EQ(item(c, KelcfgCall::Zones, 7, 0, &lo, &hi), 0);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 300);
  item(c, KelcfgCall::Zones, 8, 0, &step);
  EXPECT_EQ(step, 2);
  EXPECT_LE(item(c, KelcfgCall::Zones, 10, 0), hi);
  EXPECT_EQ(item(c, KelcfgCall::Zones, 6, 2), 1);  // the foreline pressure: read only

  char small[5];
  int size = sizeof small;
  EXPECT_EQ(item(c, KelcfgCall::MSParms, 3, 0, small, &size), 0);
  EXPECT_STREQ(small, "AMU ");
  char defaultSize[32];
  std::memset(defaultSize, 'x', sizeof defaultSize);
  item(c, KelcfgCall::Info, 5, 5 * (1 << 20) + 13, defaultSize, nullptr);
  EXPECT_EQ(std::strlen(defaultSize), 20u);  // no size: 21 bytes

  unsigned long long mask2 = 0, mask1 = 0;
  EXPECT_EQ(item(c, KelcfgCall::Info, 4, 1, &mask2), 0);
  EXPECT_EQ(item(c, KelcfgCall::Info, 4, 2, &mask1), 0);
  EXPECT_EQ(mask1 & mask2, 0u);
  EXPECT_NE(mask2 & 0x20u, 0u);  // the pump fault trips
  EXPECT_EQ(text(c, KelcfgCall::Info, 5, 5 * (1 << 20) + 6), "Excess Foreline Pressure");

  EXPECT_EQ(item(c, KelcfgCall::Info, 4, 3, &mask1), KELCFG_BAD_INDEX);
  EXPECT_EQ(item(c, KelcfgCall::Info, 5, 64, small, &size), KELCFG_BAD_INDEX);
  EXPECT_EQ(item(c, KelcfgCall::Zones, 4, 9, small, &size), KELCFG_BAD_INDEX);
  EXPECT_EQ(item(c, KelcfgCall::Zones, 6, 9), -1);
  EXPECT_EQ(item(c, KelcfgCall::Valves, 5, 0), KELCFG_BAD_ITEM);
}

// Scan rates: a wider range, more samples or a finer step scan more slowly; nothing to scan, 0.
TEST(KelcfgTable, ScanRate) {
  const KelcfgConfig c = kelcfg_Defaults(3, false);
  auto rate = [&](double range, double step, short samples) {
    KelcfgScanQuery q{range, step, samples, 1};
    double r = -1.0;
    EXPECT_EQ(item(c, KelcfgCall::Info, 3, 0, &q, &r), 0);
    return r;
  };
  const double base = rate(640.0, 0.1, 16);
  EXPECT_GT(base, 0.1);
  EXPECT_LT(base, 10.0);
  EXPECT_LT(rate(1280.0, 0.1, 16), base);
  EXPECT_LT(rate(640.0, 0.05, 16), base);
  EXPECT_LT(rate(640.0, 0.1, 128), base);
  EXPECT_EQ(rate(640.0, 0.0, 16), 0.0);
}

// The writer's text read back gives the type's table; what a file sets wins over the type's.
TEST(KelcfgReader, WrittenFileReadsBack) {
  for (int type = 0; type <= 4; ++type) {
    for (bool diff : {false, true}) {
      KelcfgConfig c;
      std::string error;
      ASSERT_EQ(kelcfg_Parse(kelcfg_Text(type, diff), "MSCONF1.INI", &c, &error), 0) << error;
      EXPECT_EQ(c.hostType, type);
      EXPECT_EQ(c.diffPump, diff);
      EXPECT_EQ(kelcfg_Text(type, diff), kelcfg_Text(c.hostType, c.diffPump));
    }
  }
  KelcfgConfig c;
  std::string error;
  ASSERT_EQ(kelcfg_Parse("[MS]\n; a comment\nParam7.Default = 1500\nHostType = 4\n", "F.INI", &c,
                         &error), 0) << error;
  EXPECT_EQ(c.hostType, 4);  // found wherever it stands
  EXPECT_EQ(c.param[7].deflt, 1500.0);
  EXPECT_EQ(c.param[15].firmware, "osgn");  // the rest from type 4
  ASSERT_EQ(kelcfg_Parse("", "F.INI", &c, &error), 0);
  EXPECT_EQ(c.hostType, 3);
}

struct BadFile {
  const char* text;
  const char* error;  // the message's start
};

void PrintTo(const BadFile& b, std::ostream* out) { *out << b.error; }

class ReaderErrors : public ::testing::TestWithParam<BadFile> {};

TEST_P(ReaderErrors, NameFileAndLine) {
  KelcfgConfig c = kelcfg_Defaults(1, true);
  const KelcfgConfig before = c;
  std::string error;
  EXPECT_EQ(kelcfg_Parse(GetParam().text, "C:\\ZQQUOR\\MSCONF2.INI", &c, &error), -1);
  EXPECT_EQ(error.rfind(GetParam().error, 0), 0u) << error;
  EXPECT_EQ(c.hostType, before.hostType);  // a failed read leaves the configuration
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderErrors,
    ::testing::Values(
        BadFile{"HostType = 3\n\nParam0.Colour = red\n",
                "C:\\ZQQUOR\\MSCONF2.INI:3: unknown key \"Param0.Colour\""},
        BadFile{"HostType = 5\n", "C:\\ZQQUOR\\MSCONF2.INI:1: bad value \"5\" of HostType"},
        BadFile{"Pump = ion\n", "C:\\ZQQUOR\\MSCONF2.INI:1: bad value \"ion\" of Pump"},
        BadFile{"; x\nParam3.Min = 1.5V\n", "C:\\ZQQUOR\\MSCONF2.INI:2: bad value \"1.5V\""},
        BadFile{"Zone0.Max = 40000\n", "C:\\ZQQUOR\\MSCONF2.INI:1: bad value \"40000\""},
        BadFile{"Param1.Label = TooLongLabel\n", "C:\\ZQQUOR\\MSCONF2.INI:1: bad value"},
        BadFile{"FaultMask1 = 12\n", "C:\\ZQQUOR\\MSCONF2.INI:1: bad value \"12\""},
        BadFile{"CI = yes\n", "C:\\ZQQUOR\\MSCONF2.INI:1: bad value \"yes\""},
        BadFile{"MassMin = 10\nMassMax\n", "C:\\ZQQUOR\\MSCONF2.INI:2: no '='"},
        // Values that disagree: the later line is named.
        BadFile{"Param7.Min = 100\nParam7.Max = 50\n",
                "C:\\ZQQUOR\\MSCONF2.INI:2: parameter 7: limits"},
        BadFile{"MassMax = 1\n", "C:\\ZQQUOR\\MSCONF2.INI:1: the mass range"},
        BadFile{"HostType = 2\nZone0.SetLimit = 900\n", "C:\\ZQQUOR\\MSCONF2.INI:2: zone 0"},
        BadFile{"Param10.Available = 1\n", "C:\\ZQQUOR\\MSCONF2.INI:1: parameter 10: available"},
        BadFile{"Valve1.Present = 1\n", "C:\\ZQQUOR\\MSCONF2.INI:1: valve 1"}));

}  // namespace
