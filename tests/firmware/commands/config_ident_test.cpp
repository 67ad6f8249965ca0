// The identity items through a session's parser process on a Heron-like board (the LON node "sb"
// behind the converter, the flash parameter store) and on the Quill family, whose battery RAM
// holds no items: the serial number the node holds is what *IDN? reports from the start, writes
// reach the node or the flash only when the value changed, and the manufacturing date is typed
// and shown as month/day/year and stored as eight digits. Also the two date readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/access/pyx_parser.h"
#include "firmware/access/pyx_scpi_hr.h"
#include "firmware/buses/flash_store.h"
#include "firmware/commands/command_tables.h"
#include "firmware/commands/config_ident.h"
#include "firmware/commands/config_root.h"
#include "firmware/commands/err_roots.h"
#include "firmware/commands/ieee_common.h"
#include "firmware/core/ms_config.h"
#include "firmware/module/vexo_start.h"
#include "firmware/parser/status_tables.h"
#include "tests/firmware/buses/lon_fixture.h"
#include "tests/firmware/commands/err_items.h"
#include "tests/firmware/services/posted_entries.h"
#include "tests/firmware/services/services_fixture.h"

namespace {

using Items = std::vector<std::string>;

class ConfigIdentTest : public LonTest {
 protected:
  void SetUp() override {
    LonTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(build(), 0);
    instrumentModel = MS_MODEL_HERON;
    ASSERT_EQ(initFlashMemory(1), 0);
    ASSERT_EQ(initParserLibrary(1), 0);
    ASSERT_EQ(initErrSubsys(1), 0);
    savedSerial_ = SerialNumber;
    SerialNumber = "0";
    ASSERT_EQ(initConfigSubsys(1), 0) << postedTexts();
    ASSERT_EQ(PyxCreateParserProcess(0, "tCfg", 100, 0, &parser_), 0);
    posted().clear();
  }
  void TearDown() override {
    if (parser_ != nullptr) PyxEndParserProcess(parser_);
    PyxTerm();
    SerialNumber = savedSerial_;
    flashStoreForget();
    instrumentModel = 0;
    LonTest::TearDown();
  }
  static std::string postedTexts() {
    std::string all;
    for (const PostedEntry& e : postedCopy()) all += e.text + "\n";
    return all;
  }

  std::string query(const std::string& text) {
    char reply[1024] = {};
    uint32_t size = sizeof reply - 1;
    EXPECT_EQ(PyxSendQueryToParser(parser_, text.c_str(), -1, reply, &size, 0), 0) << text;
    std::string out(reply, size);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  Items errors() { return cmdtest::errItems(query("ERR:ALL?")); }
  Items command(const std::string& text) {
    EXPECT_EQ(PyxSendCmdToParser(parser_, text.c_str(), -1, 0, 0), 0) << text;
    return errors();
  }
  // Writes of the node "sb" the LON model took since the last call.
  static std::vector<std::string> sbWrites() {
    std::vector<std::string> out;
    for (const LonWriteEntry& w : lonWriteLog()) {
      if (w.node == "sb") out.push_back(w.variable);
    }
    lonWriteLogClear();
    return out;
  }

  ScpiHandle* parser_ = nullptr;
  const char* savedSerial_ = nullptr;
};

TEST_F(ConfigIdentTest, TheHeronReportsTheSerialNumberItsNodeHolds) {
  EXPECT_EQ(std::string(SerialNumber), "SN00000001");
  const std::string idn = query("*IDN?");
  EXPECT_NE(idn.find(",SN00000001,"), std::string::npos) << idn;
  EXPECT_EQ(query("CONFIG:SNUM?"), "SN00000001");
}

TEST_F(ConfigIdentTest, ItemsReadAndWriteAsTheirStorageAndLimitsSay) {
  struct Row {
    std::string line;   // a command, or a query when it ends in '?'
    const char* reply;  // the query's reply
    Items errors;       // what the session's queue holds afterwards
  };
  const Row rows[] = {
      {"CONFIG:ID:NUM?", "6", {}},
      {"CONFIG:SNUM 'ABC'", nullptr, {}},
      {"CONFIG:SNUM?", "ABC", {}},
      {"CONFIG:SNUM 'ABCDEFGHIJK'", nullptr,
       {"-222 Length (11) greater than id item 'serialnum' maximum (10)."}},
      {"CONFIG:ID:DESC? serialnum", "ABC", {}},
      {"CONFIG:ID:DESC 1,'ABCDEFGHIJ'", nullptr, {}},
      {"CONFIG:ID:DESC? 1", "ABCDEFGHIJ", {}},
      // The leap day typed as month/day/year is stored as eight digits and shown as a date.
      {"CONFIG:ID:DESC MFGDATE4,'2/29/2004'", nullptr, {}},
      {"CONFIG:ID:DESC? mfgdate", "02292004", {}},
      {"CONFIG:ID:DESC? 5", "02/29/2004", {}},
      {"CONFIG:ID:DESC 5,'2/30/2004'", nullptr,
       {"-222 Illegal date string '2/30/2004'.  FEB, 2004 doesn't have 30 days."}},
      {"CONFIG:ID:DESC 5,'2/0/2004'", nullptr,
       {"-222 Illegal date string '2/0/2004'.  FEB, 2004 doesn't have 0 days."}},
      {"CONFIG:ID:DESC 5,'12/31/1994'", nullptr,
       {"-222 Illegal date string '12/31/1994'.  Year < 1995."}},
      {"CONFIG:ID:DESC 5,'12311999'", nullptr,
       {"-222 Illegal date string '12311999'.  No slashes."}},
      {"CONFIG:ID:DESC? 5", "02/29/2004", {}},
      // Two-digit years stored in four places: below 95 this century, else the last one.
      {"CONFIG:ID:DESC 4,'07040095'", nullptr, {}},
      {"CONFIG:ID:DESC? 5", "07/04/1995", {}},
      {"CONFIG:ID:DESC 4,'07040099'", nullptr, {}},
      {"CONFIG:ID:DESC? 5", "07/04/1999", {}},
      {"CONFIG:ID:DESC 4,'07040094'", nullptr, {}},
      {"CONFIG:ID:DESC? 5", "07/04/2094", {}},
      // A stored text that is no date is shown as it is, with the reason.
      {"CONFIG:ID:DESC 4,'0704199x'", nullptr, {}},
      {"CONFIG:ID:DESC? 5", "0704199x", {"-222 Illegal date string '0704199x'.  Non-digit found."}},
      {"CONFIG:ID:DESC? 6", "", {"-222 Argument 'id item num' is out of range [0,5]."}},
      {"CONFIG:ID:DESC? 2.5", "", {"-222 Argument 'id item num' is out of range [0,5]."}},
      {"CONFIG:ID:DESC? serial", "", {"-222 Unrecognized id item 'SERIAL'."}},
      {"CONFIG:ID:DESC? QuadNum", "QD0001", {}},
      {"CONFIG:ID:DESC 3,'PN-12345'", nullptr, {}},
      {"CONFIG:ID:DESC? PRODNUM", "PN-12345", {}},
      {"CONFIG:ID:DESC? QUADNUM", "QD0001", {}},  // the node's group kept its other members
      {"CONFIG:NAME 'bench one'", nullptr, {}},
      {"CONFIG:NAME?", "bench one", {}},
      {"CONFIG:ID:DESC? instname", "bench one", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    const std::string& line = r.line;
    if (line.find('?') != std::string::npos) {
      EXPECT_EQ(query(line), r.reply);
      EXPECT_EQ(errors(), r.errors);
    } else {
      EXPECT_EQ(command(line), r.errors);
    }
  }
  const std::string idn = query("*IDN?");
  EXPECT_NE(idn.find(",ABCDEFGHIJ,"), std::string::npos) << "the last serial number read";
}

TEST_F(ConfigIdentTest, TheNameIsKeptWholeOrRefused) {
  // The name's store keeps 39 characters and its NUL: 39 are kept whole, 40 refused with the
  // name left as it was (the entry's context, which quotes the command, cuts its end).
  const std::string kept(39, 'n');
  ASSERT_EQ(command("CONFIG:NAME '" + kept + "'"), Items{});
  EXPECT_EQ(query("CONFIG:NAME?"), kept);
  for (const std::string& line : {"CONFIG:NAME '" + std::string(40, 'm') + "'",
                                  "CONFIG:ID:DESC 0,'" + std::string(40, 'm') + "'",
                                  "CONFIG:ID:DESC INSTNAME,'" + std::string(41, 'm') + "'"}) {
    SCOPED_TRACE(line);
    ASSERT_EQ(PyxSendCmdToParser(parser_, line.c_str(), -1, 0, 0), 0);
    const std::string queue = query("ERR:ALL?");
    EXPECT_EQ(queue.rfind("-222,", 0), 0u) << queue;
    EXPECT_NE(queue.find("Length (4"), std::string::npos) << queue;
    EXPECT_EQ(query("CONFIG:NAME?"), kept);
  }
  char stored[41] = {};
  ASSERT_EQ(getFlashValue("instname", 40, stored), 0);
  EXPECT_EQ(std::string(stored), kept);
}

TEST_F(ConfigIdentTest, AReadThatReachesNoNodeOrFailsKeepsTheIdentity) {
  // Below control level 2 a LON read comes back zero-filled (a self-test, or a level change
  // racing the query); a failed transfer raises. Neither is the node's serial number.
  struct Row {
    uint16_t level;
    uint32_t failures;  // transfers the converter fails first
    std::string line;
    const char* reply;  // the query's reply
    const char* error;  // what the first queued error holds; "" for none
    const char* idn;    // the serial number *IDN? reports afterwards
  } rows[] = {
      {1, 0, "CONFIG:SNUM?", "SN00000001", "", "SN00000001"},
      {0, 0, "CONFIG:SNUM?", "SN00000001", "", "SN00000001"},
      {2, 0, "CONFIG:SNUM 'ABC'", nullptr, "", "ABC"},
      {1, 0, "CONFIG:SNUM?", "ABC", "", "ABC"},
      {1, 0, "CONFIG:ID:DESC? serialnum", "ABC", "", "ABC"},
      {2, 0, "CONFIG:SNUM?", "ABC", "", "ABC"},
      {2, 1, "CONFIG:SNUM?", "", "Timeout reading from LON Neuron.", "ABC"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line + " at level " + std::to_string(r.level));
    level() = r.level;
    if (r.failures != 0) lonTransferFailures(8, r.failures);
    Items errs;
    if (r.reply != nullptr) {
      EXPECT_EQ(query(r.line), r.reply);
      errs = errors();
    } else {
      errs = command(r.line);
    }
    if (r.error[0] == '\0') {
      EXPECT_EQ(errs, Items{});
    } else {
      ASSERT_FALSE(errs.empty());
      EXPECT_NE(errs.front().find(r.error), std::string::npos) << errs.front();
    }
    EXPECT_EQ(std::string(SerialNumber), r.idn);
    const std::string idn = query("*IDN?");
    EXPECT_NE(idn.find(std::string(",") + r.idn + ","), std::string::npos) << idn;
  }
  level() = 2;
}

TEST_F(ConfigIdentTest, RewritingAValueSendsAndBurnsNothing) {
  sbWrites();
  ASSERT_EQ(command("CONFIG:SNUM 'XYZ'"), Items{});
  EXPECT_EQ(sbWrites(), std::vector<std::string>{"_mfgid"});
  ASSERT_EQ(command("CONFIG:SNUM 'XYZ'"), Items{});
  EXPECT_TRUE(sbWrites().empty());
  EXPECT_EQ(std::string(SerialNumber), "XYZ") << "the hook runs also when nothing changed";

  const size_t updatesBefore = traced("Updating 'instname' from");
  ASSERT_EQ(command("CONFIG:NAME 'bench two'"), Items{});
  ASSERT_EQ(command("CONFIG:NAME 'bench two'"), Items{});
  EXPECT_EQ(traced("Updating 'instname' from") - updatesBefore, 1u);
  char stored[41] = {};
  ASSERT_EQ(getFlashValue("instname", 40, stored), 0);
  EXPECT_EQ(std::string(stored), "bench two");
}

TEST_F(ConfigIdentTest, TheQuillHasNoBatteryRamItems) {
  instrumentModel = MS_MODEL_QUILL;
  heron() = 0;
  ASSERT_EQ(build(), 0);
  SerialNumber = "0";
  ASSERT_EQ(initConfigSubsys(1), 0) << "the Quill reads no serial number at the start";
  const Items bbram = {"-310 No BBRAM config ID support yet."};
  struct Row {
    const char* line;
    Items errors;
  } rows[] = {
      {"CONFIG:SNUM?", bbram},
      {"CONFIG:SNUM 'Q1'", bbram},
      {"CONFIG:ID:DESC? 2", bbram},
      {"CONFIG:ID:DESC 4,'01011999'", bbram},
      {"CONFIG:NAME 'quill'", {}},
      {"CONFIG:NAME?", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    const std::string line = r.line;
    if (line.find('?') != std::string::npos) {
      query(line);
      EXPECT_EQ(errors(), r.errors);
    } else {
      EXPECT_EQ(command(line), r.errors);
    }
  }
  EXPECT_EQ(query("CONFIG:NAME?"), "quill");
  EXPECT_EQ(std::string(SerialNumber), "0");
}

// ---- the date readers -------------------------------------------------------------------------

// The readers alone: what they post reaches the services' background path, which the fixture
// records.
class ConfigDatesTest : public ServicesTest {
 protected:
  static std::string postedTexts() {
    std::string all;
    for (const PostedEntry& e : postedCopy()) all += e.text + "\n";
    return all;
  }
};

struct DateCase {
  const char* text;
  int status;
  int month, day, year;  // when status is 0
  const char* message;   // posted when status is not 0
};

TEST_F(ConfigDatesTest, DatesTypedByAUser) {
  const DateCase cases[] = {
      {"2/29/2004", 0, 2, 29, 2004, ""},
      {"02/29/2000", 0, 2, 29, 2000, ""},
      {"12/31/1995", 0, 12, 31, 1995, ""},
      {"2/29/2100", -5, 0, 0, 0, "Illegal date string '2/29/2100'.  FEB, 2100 doesn't have 29 days."},
      {"2/30/2004", -5, 0, 0, 0, "Illegal date string '2/30/2004'.  FEB, 2004 doesn't have 30 days."},
      {"4/31/2004", -5, 0, 0, 0, "Illegal date string '4/31/2004'.  APR, 2004 doesn't have 31 days."},
      {"1/1/1994", -4, 0, 0, 0, "Illegal date string '1/1/1994'.  Year < 1995."},
      {"1/1/99", -4, 0, 0, 0, "Illegal date string '1/1/99'.  Year < 1995."},
      {"13/1/2000", -3, 0, 0, 0, "Illegal date string '13/1/2000'.  Month not 1-12."},
      {"0/1/2000", -3, 0, 0, 0, "Illegal date string '0/1/2000'.  Month not 1-12."},
      {"01012000", -2, 0, 0, 0, "Illegal date string '01012000'.  No slashes."},
      {"1/12000", -1, 0, 0, 0, "Illegal date string '1/12000'.  No 2nd slash."},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.text);
    posted().clear();
    int month = 0, day = 0, year = 0;
    EXPECT_EQ(getDateValuesFromUser(c.text, &month, &day, &year), c.status);
    if (c.status == 0) {
      EXPECT_EQ(month, c.month);
      EXPECT_EQ(day, c.day);
      EXPECT_EQ(year, c.year);
      EXPECT_TRUE(postedCopy().empty());
    } else {
      EXPECT_TRUE(entryPosted(postedCopy(), -222, c.message)) << postedTexts();
    }
  }
}

TEST_F(ConfigDatesTest, DatesAsStored) {
  const DateCase cases[] = {
      {"02292004", 0, 2, 29, 2004, ""},
      {"07040095", 0, 7, 4, 1995, ""},
      {"07040099", 0, 7, 4, 1999, ""},
      {"07040094", 0, 7, 4, 2094, ""},
      {"3/15/0097", 0, 3, 15, 1997, ""},
      {"02302004", -5, 0, 0, 0, "Illegal date string '02302004'.  FEB, 2004 doesn't have 30 days."},
      {"01011994", -4, 0, 0, 0, "Illegal date string '01011994'.  Year < 1995."},
      {"13012000", -3, 0, 0, 0, "Illegal date string '13012000'.  Month not 1-12."},
      {"1012000", -2, 0, 0, 0, "Illegal date string '1012000'.  Not 8 chars."},
      {"01-01-00", -3, 0, 0, 0, "Illegal date string '01-01-00'.  Non-digit found."},
      {"1/12000", -1, 0, 0, 0, "Illegal date string '1/12000'.  No 2nd slash."},
  };
  for (const DateCase& c : cases) {
    SCOPED_TRACE(c.text);
    posted().clear();
    int month = 0, day = 0, year = 0;
    EXPECT_EQ(getDateValuesFromNVRAM(c.text, &month, &day, &year), c.status);
    if (c.status == 0) {
      EXPECT_EQ(month, c.month);
      EXPECT_EQ(day, c.day);
      EXPECT_EQ(year, c.year);
    } else {
      EXPECT_TRUE(entryPosted(postedCopy(), -222, c.message)) << postedTexts();
    }
  }
}

}  // namespace
