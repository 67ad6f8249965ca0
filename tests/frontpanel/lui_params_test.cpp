// The MS parameters menu's screens and the value editor on the button task: the numbers at their
// display positions, the arrows on the press (short and held), the set command on Yes/Select, the
// host's lock, the rounding of out-of-range values and the pump-status words.
#include "frontpanel/lui_params.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/frontpanel/lui_item_fixture.h"

namespace {

using Texts = std::vector<std::string>;

// The bottom line as the editor leaves it: blank cells with each number written at its position
// (1-40), later ones over earlier ones.
std::string lineWith(std::initializer_list<std::pair<int, std::string>> writes) {
  std::string line(20, ' ');
  for (const auto& [position, text] : writes) {
    for (size_t i = 0; i < text.size() && position - 21 + i < line.size(); ++i)
      line[position - 21 + i] = text[i];
  }
  return line;
}

class ParamsTest : public LuiItemTest {
 protected:
  // The value screen of `item` with the instrument's set and actual values, up to its first
  // refresh (the numbers appear 150 ticks after the screen text).
  void startValueScreen(int item, const char* setQuery, const char* set, const char* actualQuery,
                        const char* actual) {
    fakeVexoReply(setQuery, set);
    fakeVexoReply(actualQuery, actual);
    startAt(3, item, true);
    wait(150);
  }
  // A fresh board and panel for the next case of a table.
  void restart() {
    TearDown();
    tasks.clear();
    SetUp();
  }
};

struct RoundCase {
  double value;
  int shown;
};

TEST(LuiRoundValue, RoundsHalfUpTowardZeroAndClampsToTheIntRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const RoundCase cases[] = {
      {510.5, 511},     {511.5, 512},      {0.0, 0},           {0.49, 0},
      {-0.2, 0},        {-0.7, 0},         {-1.6, -1},         {1200.0, 1200},
      {9.91e37, INT_MAX}, {-9.91e37, INT_MIN + 1}, {nan, 0},    {inf, INT_MAX},
      {-inf, INT_MIN + 1}, {2147483646.7, INT_MAX}, {2147483647.0, INT_MAX},
  };
  for (const RoundCase& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(LUIRoundValue(c.value), c.shown);
  }
}

TEST_F(ParamsTest, IonSourceAt510AndAHalfShortThenHeldArrowUp) {
  startValueScreen(3, "ZONE:NAME SRCTEMP;SET?", "510.5", "SENS:READ? SRCTEMP", "249.6");
  EXPECT_EQ(fpbench::queued().back(), "Ion source temp (C) Actual=    Set=   ");
  EXPECT_STREQ(LUISourceTemp, "Ion source temp (C) Actual=    Set=   ");
  EXPECT_EQ(bottomLine(), lineWith({{28, "250"}, {36, "511"}}));

  // A short press adds 1: 511.5, shown as 512, and sent as it stands.
  setMark();
  press(LUI_BUTTON_UP);
  EXPECT_EQ(bottomLine(), lineWith({{28, "250"}, {36, "512"}}));
  EXPECT_TRUE(commands().empty());  // the arrows change the display only
  press(LUI_BUTTON_YES);
  EXPECT_EQ(commands(), Texts{"ZONE:NAME SRCTEMP;SET 511.500000"});
  EXPECT_EQ(newTones(), 1);
}

TEST_F(ParamsTest, AHeldArrowUpRepeatsAndStopsAtTheMaximum) {
  startValueScreen(3, "ZONE:NAME SRCTEMP;SET?", "510.5", "SENS:READ? SRCTEMP", "249.6");
  setMark();
  hold(LUI_BUTTON_UP, 120);
  EXPECT_EQ(bottomLine(), lineWith({{28, "250"}, {36, "511"}}));
  press(LUI_BUTTON_YES);
  EXPECT_EQ(commands(), Texts{"ZONE:NAME SRCTEMP;SET 511.000000"});
}

TEST_F(ParamsTest, HeldArrowUpStepsEveryEightTicksAndDoublesAfterTenRepeats) {
  // Emission current: set 10, max 315.2. Held for 50 + 8 x 12 ticks and a little: twelve
  // repeats, ten of 1, then the step doubles: 10 + 10 + 2 + 2 = 24.
  startValueScreen(7, "MSC:PARM? ECUR", "10", "MSC:PARM:NAME ECUR;ACT?", "10");
  setMark();
  hold(LUI_BUTTON_UP, 50 + 8 * 12 + 4);
  EXPECT_EQ(bottomLine(), lineWith({{28, " 10"}, {36, " 24"}}));
  press(LUI_BUTTON_YES);
  EXPECT_EQ(commands(), Texts{"MSC:PARM ECUR,24.000000"});
}

TEST_F(ParamsTest, ZeroAndArrowDownStaysAtTheMinimum) {
  startValueScreen(4, "ZONE:NAME QUAD;SET?", "0", "SENS:READ? QUAD", "0.3");
  EXPECT_EQ(fpbench::queued().back(), "Mass filter temp (C)Actual=    Set=   ");
  EXPECT_EQ(bottomLine(), lineWith({{28, "  0"}, {36, "  0"}}));
  setMark();
  press(LUI_BUTTON_DOWN);
  EXPECT_EQ(bottomLine(), lineWith({{28, "  0"}, {36, "  0"}}));
  hold(LUI_BUTTON_DOWN, 120);
  EXPECT_EQ(bottomLine(), lineWith({{28, "  0"}, {36, "  0"}}));
  press(LUI_BUTTON_YES);
  EXPECT_EQ(commands(), Texts{"ZONE:NAME QUAD;SET 0.000000"});
}

TEST_F(ParamsTest, ElectronMultiplierRightAlignedInFourAt25And34) {
  struct Case {
    const char* set;
    const char* actual;
    const char* setShown;
    const char* actualShown;
  };
  const Case cases[] = {{"1200", "1187.6", "1200", "1188"}, {"80", "5", "  80", "   5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    startValueScreen(5, "MSC:PARM? EMUL", c.set, "MSC:PARM:NAME EMUL;ACT?", c.actual);
    EXPECT_EQ(fpbench::queued().back(), "Electron multiplier Act=     Set=    ");
    EXPECT_EQ(bottomLine(), lineWith({{25, c.actualShown}, {34, c.setShown}}));
    restart();
  }
}

TEST_F(ParamsTest, OverflowMarkerAndNaNShowNumbers) {
  struct Case {
    const char* actual;
    const char* shown;
  };
  const Case cases[] = {{"9.91E+37", "2147483647"}, {"-9.91e37", "-2147483647"}, {"nan", "  0"},
                        {"", "  0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.actual);
    startValueScreen(6, "MSC:PARM? EEGY", "70", "MSC:PARM:NAME EEGY;ACT?", c.actual);
    EXPECT_EQ(bottomLine(), lineWith({{28, c.shown}, {36, " 70"}}));
    restart();
  }
}

TEST_F(ParamsTest, ElectronEnergyThreeShortArrowUpsThenYesSends73) {
  startValueScreen(6, "MSC:PARM? EEGY", "70", "MSC:PARM:NAME EEGY;ACT?", "70");
  setMark();
  for (int i = 0; i < 3; ++i) press(LUI_BUTTON_UP);
  press(LUI_BUTTON_YES);
  EXPECT_EQ(commands(), Texts{"MSC:PARM EEGY,73.000000"});
  EXPECT_EQ(newTones(), 1);
  // The editor stays; the next refresh (150 ticks after the tone) asks the actual value again.
  setMark();
  wait(170);
  EXPECT_EQ(commands(), Texts{"MSC:PARM:NAME EEGY;ACT?"});
  EXPECT_EQ(LUIitem_counter, 6);
}

struct LeaveCase {
  const char* name;
  int button;
  int menu;
  int item;
  Texts shown;
  int tones;
};

TEST_F(ParamsTest, MenuItemAndNoCancelLeaveWithoutSending) {
  const LeaveCase cases[] = {
      // No/Cancel steps on here instead of going home; the next item's screen runs at once.
      {"no", LUI_BUTTON_NO, 3, 4, {"Mass filter temp (C)Actual=    Set=   "}, 0},
      {"item", LUI_BUTTON_ITEM, 3, 4, {"Mass filter temp (C)Actual=    Set=   "}, 0},
      {"menu", LUI_BUTTON_MENU, 4, 0, {">Network menu<"}, 0},
  };
  for (const LeaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    startValueScreen(3, "ZONE:NAME SRCTEMP;SET?", "200", "SENS:READ? SRCTEMP", "199");
    setMark();
    press(LUI_BUTTON_UP);  // changed, never sent
    press(c.button);
    EXPECT_EQ(shown(), c.shown);
    EXPECT_EQ(LUImenu_counter, c.menu);
    EXPECT_EQ(LUIitem_counter, c.item);
    EXPECT_EQ(newTones(), c.tones);
    for (const std::string& command : commands())
      EXPECT_EQ(command.find("SET "), std::string::npos) << command;
    restart();
  }
}

TEST_F(ParamsTest, WhileTheHostHoldsTheInstrumentArrowsAndYesAreIgnored) {
  startValueScreen(7, "MSC:PARM? ECUR", "100", "MSC:PARM:NAME ECUR;ACT?", "98");
  EXPECT_EQ(bottomLine(), lineWith({{28, " 98"}, {36, "100"}}));
  LUIQuorvistLock = 1;
  setMark();
  wait(150);
  EXPECT_EQ(shown(), Texts{"Quorvist is here"});
  press(LUI_BUTTON_UP);
  hold(LUI_BUTTON_DOWN, 100);
  press(LUI_BUTTON_YES);
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(newTones(), 0);
  // Unlocked again: the set value is as it was.
  LUIQuorvistLock = 0;
  wait(150);
  EXPECT_EQ(bottomLine(), lineWith({{28, " 98"}, {36, "100"}}));
  // Item still leaves.
  setMark();
  press(LUI_BUTTON_ITEM);
  EXPECT_EQ(LUImenu_counter, 3);
  EXPECT_EQ(LUIitem_counter, 0);
  EXPECT_EQ(shown(), Texts{">MS parameters menu<"});
}

struct PumpCase {
  const char* reply;
  const char* word;
};

TEST_F(ParamsTest, PumpStatusWords) {
  const PumpCase cases[] = {
      {"0", "  OK"},          {"16", "  Fault"},      {"32", "  Fault"},
      {"240", "  Fault"},     {"64", "  Not ready"},  {"128", "  Not ready"},
      {"384", "  Not ready"}, {"256", "  Off"},       {"768", "  Off"},
      {"512", "  OK"},        {"", "  OK"},           {"99999999999999999999", "  Fault"},
  };
  fakeVexoReply("MSC:FLT:STAT?", "0");
  startAt(3, 2, true);
  for (const PumpCase& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(LUIPumpStatusWord(std::strtoll(c.reply, nullptr, 10)), std::string(c.word));
    fakeVexoReply("MSC:FLT:STAT?", c.reply);
    setMark();
    wait(150);  // the screen's refresh asks again
    EXPECT_EQ(commands(), Texts{"MSC:FLT:STAT?"});
    EXPECT_EQ(shown(), Texts{std::string("Pump status         ") + c.word});
    EXPECT_EQ(std::string(LUIPumpStatus), std::string("Pump status         ") + c.word);
  }
  // It leaves as every live screen does.
  setMark();
  press(LUI_BUTTON_ITEM);
  EXPECT_EQ(LUIitem_counter, 3);
  EXPECT_EQ(shown().front(), "Ion source temp (C) Actual=    Set=   ");
}

TEST_F(ParamsTest, VacuumScreenFollowsThePumpDescription) {
  struct Case {
    const char* pump;
    const char* query;
    const char* reply;
    const char* text;
  };
  const Case cases[] = {
      {"TURBO_PUMP", "SENS:READ? TURBOPCT", "98.765432", "Turbo pump speed    98.76543 % of full"},
      {"DIFF_PUMP", "SENS:READ? FORPRES", "45.2", "Foreline pressure     45.2 mTorr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pump);
    std::strcpy(LUIPump, c.pump);
    fakeVexoReply(c.query, c.reply);
    setMark();
    startAt(3, 1, true);
    EXPECT_EQ(shown(), Texts{c.text});
    EXPECT_EQ(commands(), Texts{c.query});
    wait(150);
    EXPECT_EQ(shown(), (Texts{c.text, c.text}));
    EXPECT_EQ(commands(), (Texts{c.query, c.query}));
    press(LUI_BUTTON_NO);  // home, as live screens leave
    EXPECT_EQ(LUImenu_counter, 0);
    restart();
  }
  EXPECT_STREQ(LUIForelinePressure, "Foreline pressure     45.2 mTorr");
}

}  // namespace
