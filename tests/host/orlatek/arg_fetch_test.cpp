// Argument fetching as tables: given arguments checked, rounded and ranged; omitted ones by
// default or by the prompt dialogs answered through the test driver; the status texts the
// message line would show.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/orlatek/arg_fetch.h"
#include "host/orlatek/resources/prompts_ids.h"
#include "platform/host/uidriver/uidriver.h"
#include "platform/host/zarn/zarn.h"
#include "tests/host/orlatek/driver_steps.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

constexpr const char* kInput = "Input";
constexpr const char* kOnOff = "On or Off";

using Arg = std::optional<double>;  // empty: the argument was omitted

// An argument record: entry n - 1 points at argument n's value, null when omitted.
class Record {
 public:
  Record(std::initializer_list<Arg> arguments) : values_(arguments) {
    for (Arg& v : values_) pointers_.push_back(v.has_value() ? &*v : nullptr);
  }
  double* const* args() { return pointers_.data(); }

 private:
  std::vector<Arg> values_;
  std::vector<double*> pointers_;
};

std::string statusText(int status) {
  char text[256] = "";
  cp_StatusText(status, text, sizeof text);
  return text;
}

class ArgFetch : public ::testing::Test {
 protected:
  void SetUp() override { cpv_hInst = GetModuleHandleA(nullptr); }
};

TEST_F(ArgFetch, OnOffArgumentsMustBeExactlyZeroOrOne) {
  struct Case {
    Arg arg;
    int status;
    int value;
  };
  const Case cases[] = {
      {Arg(0.5), 8031, 7}, {Arg(1.0), 0, 1}, {Arg(0.0), 0, 0},
      {Arg(-1.0), 8031, 7}, {Arg(2.0), 8031, 7}, {std::nullopt, 0, 7},
  };
  for (const Case& c : cases) {
    Record record{c.arg};
    int value = -1;
    int cancelled = -1;
    EXPECT_EQ(ArgOnOffGetEx(record.args(), 1, 7, &value, 0, nullptr, &cancelled), c.status);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(ArgOnOffGet(record.args(), 1, 7, &value, 0, nullptr), c.status);
    EXPECT_EQ(value, c.value);
  }
  EXPECT_EQ(statusText(8031), "Parameter range.");
}

TEST_F(ArgFetch, IntegerArgumentsAreRoundedHalfAwayAndRanged) {
  struct Case {
    Arg arg;
    int rangeFlag;
    int status;
    int value;
    int missing;
  };
  const Case cases[] = {
      {Arg(2.5), 0, 0, 3, 0},
      {Arg(-2.5), 0, 0, -3, 0},
      {Arg(-2.4), 0, 0, -2, 0},
      {Arg(3e9), 0, 0, INT32_MAX, 0},
      {Arg(-3e9), 0, 0, INT32_MIN, 0},
      {Arg(10.4), 1, 0, 10, 0},
      {Arg(10.5), 1, 8031, 99, 0},  // 11 after rounding: above the range
      {Arg(-0.5), 1, 8031, 99, 0},  // -1 after rounding: below it
      {Arg(3e9), 1, 8031, 99, 0},
      {std::nullopt, 1, 0, 99, 1},         // no prompt: the default, even outside the range
  };
  for (const Case& c : cases) {
    Record record{std::nullopt, c.arg};
    int value = -1;
    int missing = -1;
    EXPECT_EQ(ArgIntGet(record.args(), 2, 99, &value, &missing, c.rangeFlag, 0.0, 10.0, 0,
                        nullptr),
              c.status)
        << c.arg.value_or(0.0);
    EXPECT_EQ(value, c.value) << c.arg.value_or(0.0);
    EXPECT_EQ(missing, c.missing);
  }
}

TEST_F(ArgFetch, DoubleArgumentsAreRangedWhereverTheyCameFrom) {
  struct Case {
    Arg arg;
    int rangeFlag;
    double defaultValue;
    int status;
    double value;
    int missing;
  };
  const Case cases[] = {
      {Arg(99.0), 1, 5.0, 0, 99.0, 0},
      {Arg(99.01), 1, 5.0, 8031, 5.0, 0},
      {Arg(-0.01), 1, 5.0, 8031, 5.0, 0},
      {Arg(1e300), 0, 5.0, 0, 1e300, 0},
      {std::nullopt, 1, 5.0, 0, 5.0, 1},
      {std::nullopt, 1, 500.0, 8031, 500.0, 1},  // a default outside the range is reported too
  };
  for (const Case& c : cases) {
    Record record{c.arg};
    double value = -1.0;
    int missing = -1;
    EXPECT_EQ(ArgDoubleGet(record.args(), 1, c.defaultValue, &value, &missing, c.rangeFlag, 0.0,
                           99.0, 0, nullptr),
              c.status);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(missing, c.missing);
  }
}

TEST_F(ArgFetch, ArgumentTables) {
  // Arguments 2 to 4: 2 given and changed, 3 omitted, 4 given as its default.
  Record record{Arg(100.0), Arg(20.0), std::nullopt, Arg(40.0), Arg(50.0), Arg(60.0)};
  ArgDoublesTable table{};
  table.first = 2;
  table.count = 3;
  table.rangeFlag = 1;
  for (int i = 0; i < kArgTableMax; ++i) {
    table.low[i] = 0.0;
    table.high[i] = 45.0;
    table.value[i] = 40.0;
  }
  EXPECT_EQ(ArgDoublesGet(record.args(), &table, 0, nullptr), 0);
  EXPECT_EQ(table.value[0], 20.0);
  EXPECT_EQ(table.value[1], 40.0);
  EXPECT_EQ(table.value[2], 40.0);
  EXPECT_EQ(table.missing[0], 0);
  EXPECT_EQ(table.missing[1], 1);
  EXPECT_EQ(table.missing[2], 0);
  EXPECT_EQ(table.changed, 1);

  // Argument 5 (50) is out of range: the changed count names it; argument 6 is not fetched.
  table.first = 2;
  table.count = 5;
  for (double& v : table.value) v = 1.0;
  EXPECT_EQ(ArgDoublesGet(record.args(), &table, 0, nullptr), 8031);
  EXPECT_EQ(table.changed, 5);
  EXPECT_EQ(table.value[3], 1.0) << "the default replaces the value out of range";
  EXPECT_EQ(table.value[4], 1.0) << "not fetched after the failure";

  // A count beyond the table's arrays is refused before anything is fetched.
  ArgDoublesTable large{};
  large.first = 1;
  large.count = kArgTableMax + 1;
  for (double& v : large.value) v = -3.0;
  large.changed = 77;
  EXPECT_EQ(ArgDoublesGet(record.args(), &large, 0, nullptr), 8031);
  EXPECT_EQ(large.changed, 0);
  for (double v : large.value) EXPECT_EQ(v, -3.0);
}

TEST_F(ArgFetch, OmittedArgumentsAreAskedFor) {
  uidriver::Driver driver;
  std::string intPrompt;
  std::string doublePrompt;
  std::string onOffPrompt;
  std::string shownDefault;
  // ArgIntGet with the range: the default prompt names it.
  driver.readText(kInput, IDC_PROMPT_TEXT, &intPrompt);
  driver.readText(kInput, IDC_PROMPT_EDIT, &shownDefault);
  driver.setText(kInput, IDC_PROMPT_EDIT, "15");
  clickToClose(driver, kInput, IDOK);
  // ArgDoubleGet: the dialog takes 150, the range does not.
  driver.readText(kInput, IDC_PROMPT_TEXT, &doublePrompt);
  driver.setText(kInput, IDC_PROMPT_EDIT, "150");
  clickToClose(driver, kInput, IDOK);
  // ArgOnOffGetEx: Off chosen.
  driver.readText(kOnOff, IDC_PROMPT_TEXT, &onOffPrompt);
  driver.click(kOnOff, IDC_PROMPT_OFF);
  clickToClose(driver, kOnOff, IDOK);
  // ArgDoublesGet asks for the omitted argument with the caller's prompt.
  driver.setText(kInput, IDC_PROMPT_EDIT, "12.5");
  clickToClose(driver, kInput, IDOK);
  driver.start();

  Record record{std::nullopt, std::nullopt};
  int number = -1;
  int missing = -1;
  EXPECT_EQ(ArgIntGet(record.args(), 1, 4, &number, &missing, 1, 1.0, 20.0, 1, nullptr), 0);
  EXPECT_EQ(number, 15);
  EXPECT_EQ(missing, 0);

  double real = -1.0;
  EXPECT_EQ(ArgDoubleGet(record.args(), 1, 2.5, &real, &missing, 1, 0.0, 99.0, 1, nullptr),
            8031);
  EXPECT_EQ(real, 2.5) << "the default replaces the dialog's value out of range";
  EXPECT_EQ(missing, 0);

  int on = -1;
  int cancelled = -1;
  EXPECT_EQ(ArgOnOffGetEx(record.args(), 1, 1, &on, 1, nullptr, &cancelled), 0);
  EXPECT_EQ(on, 0);
  EXPECT_EQ(cancelled, 0);

  ArgDoublesTable table{};
  table.first = 1;
  table.count = 1;
  table.value[0] = 3.0;
  EXPECT_EQ(ArgDoublesGet(record.args(), &table, 1, "Enter mass value"), 0);
  EXPECT_EQ(table.value[0], 12.5);
  EXPECT_EQ(table.changed, 1);

  ASSERT_TRUE(driver.finish(120000)) << driver.log();
  EXPECT_EQ(intPrompt, "Integer parameter? (1 to 20)");
  EXPECT_EQ(shownDefault, "4");
  EXPECT_EQ(doublePrompt, "Parameter? (0.00 to 99.00)");
  EXPECT_EQ(onOffPrompt, "Please choose ON or OFF");
}

// Cancel in the integer and double dialogs ends with 0 and clears "missing"; a cancelled ON/OFF
// is reported through its flag.
TEST_F(ArgFetch, CancelledPrompts) {
  uidriver::Driver driver;
  clickToClose(driver, kInput, IDCANCEL);
  clickToClose(driver, kInput, IDCANCEL);
  clickToClose(driver, kOnOff, IDCANCEL);
  driver.start();
  Record record{std::nullopt};
  int number = -1;
  int missing = -1;
  EXPECT_EQ(ArgIntGet(record.args(), 1, 4, &number, &missing, 0, 0.0, 0.0, 1, "Count?"), 0);
  EXPECT_EQ(number, 4);
  EXPECT_EQ(missing, 0);
  double real = -1.0;
  EXPECT_EQ(ArgDoubleGet(record.args(), 1, 2.5, &real, &missing, 0, 0.0, 0.0, 1, "Seconds?"),
            0);
  EXPECT_EQ(real, 2.5);
  EXPECT_EQ(missing, 0);
  int on = -1;
  int cancelled = -1;
  EXPECT_EQ(ArgOnOffGetEx(record.args(), 1, 1, &on, 1, "Valve?", &cancelled), 0);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(cancelled, 1);
  EXPECT_TRUE(driver.finish(120000)) << driver.log();
}

TEST_F(ArgFetch, APromptOfSeventyNineCharactersIsAWindowsError) {
  const std::string tooLong(79, 'q');
  Record record{std::nullopt};
  int number = -1;
  int missing = -1;
  EXPECT_EQ(ArgIntGet(record.args(), 1, 4, &number, &missing, 0, 0.0, 0.0, 1, tooLong.c_str()),
            8500);
  EXPECT_EQ(number, 4);
  EXPECT_EQ(statusText(8500), "Error from Windows.");
  double real = -1.0;
  EXPECT_EQ(ArgDoubleGet(record.args(), 1, 2.5, &real, &missing, 0, 0.0, 0.0, 1,
                         tooLong.c_str()),
            8500);
  EXPECT_EQ(real, 2.5);
  int on = -1;
  EXPECT_EQ(ArgOnOffGet(record.args(), 1, 1, &on, 1, tooLong.c_str()), 8500);
  EXPECT_EQ(on, 1);
  // A range that makes the default prompt longer than the dialog takes fails the same way.
  EXPECT_EQ(ArgDoubleGet(record.args(), 1, 2.5, &real, &missing, 1, -1e60, 1e60, 1, nullptr),
            8500);
}

}  // namespace
