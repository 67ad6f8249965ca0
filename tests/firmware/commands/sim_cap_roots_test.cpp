// The SIM and CAP roots through a real parser session on the control rig (the engine model with
// its MS electronics, the test model's tables on a Heron-like board, four signals): ion lists,
// groups, locks and *RST; the dithered mass filter given back to every signal; capture settings,
// their limits and the delay mode's mapping onto the builder; each family member's block placed
// at the signal's position in a multi-signal recipe; and whole SIM and CAP acquisitions whose
// records the engine delivers, decoded by the tests' own record reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/access/pyx_parser.h"
#include "firmware/access/pyx_scpi_hr.h"
#include "firmware/commands/acq_methods.h"
#include "firmware/commands/cap_root.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/command_tables.h"
#include "firmware/commands/err_roots.h"
#include "firmware/commands/ieee_common.h"
#include "firmware/commands/sim_root.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/acq_prof.h"
#include "firmware/control/acq_rtns.h"
#include "firmware/control/acq_scan.h"
#include "firmware/control/ms_config_init.h"
#include "firmware/control/ms_fault.h"
#include "firmware/control/parm_change.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_activity.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_estimates.h"
#include "firmware/engine/ae_filters.h"
#include "firmware/module/vexo_start.h"
#include "firmware/parser/status_tables.h"
#include "firmware/services/task_info.h"
#include "tests/firmware/control/acq_rig.h"
#include "tests/firmware/engine/data_bus_double.h"
#include "tests/firmware/run/ms_record_decoder.h"

namespace {

// The edit signal as the control hook sees it. It is a static behind a function so that the hook,
// a lambda without captures, and the tests share one variable. SetUp returns it to 0, because it
// outlives a single test.
uint16_t& editSignalOf() {
  static uint16_t signal = 0;
  return signal;
}
// Counts the calls of the hook that asks for a new recipe. Tests compare it with a value read
// earlier, and SetUp sets it back to 0.
int& simNotes() {
  static int notes = 0;
  return notes;
}

// A snapshot of one signal's mass filter. Just the first n parameters carry meaning; the rest stay
// zero.
struct Filter {
  uint16_t type = 0;
  uint16_t n = 0;
  float parms[AE_FILTER_MAX_PARMS] = {};
};

Filter massFilterOf(uint16_t signal) {
  Filter f;
  EXPECT_EQ(AEGetMassFilterParms(signal, &f.type, &f.n, f.parms), 0);
  return f;
}

// The fixture runs commands through a real session while two hooks stand in for the outside: one
// supplies the edit signal, the other counts requests for a new recipe. The data bus double
// collects what the engine delivers.
class SimCapRootsTest : public AcqRig {
 protected:
  void SetUp() override {
    AcqRig::SetUp();
    // A failed ASSERT in the base class returns from the base SetUp and not from this one, so the
    // failure has to be tested for here before the engine is touched.
    if (HasFatalFailure()) return;
    ASSERT_EQ(AE_GetExtRAMInfo(1), 0);
    // The engine's configuration block: its mass step sizes the mass filters.
    ASSERT_EQ(AEUpdateConfiguration(), 0) << postedTexts();
    initAcqCtlVars(1);
    ASSERT_EQ(initFaultCtl(1), 0);
    editSignalOf() = 0;
    simNotes() = 0;
    ControlHooks hooks;
    // The hook reads the variable at the time of the call, so a test can move to another signal in
    // the middle of a session without opening a new one.
    hooks.currentEditSignal = [] { return editSignalOf(); };
    hooks.noteNewAcquireRecipe = [] {
      ++simNotes();
      return int32_t{0};
    };
    ControlHooksInstall(hooks);
    dataBusStart(256 * 1024);
    LastAcquireBufferAdr = nullptr;
    setOn("massdac", 2000);
    msConfig.logAmpVersion = 1;
    msConfig.rsGroupMask[0] = 1;
    msConfig.autoGroupMask = 1;
    noteNewAcqLevel(ACQ_LEVEL_ON, 0);
    // The error root is started along with SIM and CAP because errors() reads the queue through
    // ERR:ALL?. The argument 1 is the power-on start; the reset test below calls initSimSubsys
    // with 0 instead.
    ASSERT_EQ(initParserLibrary(1), 0);
    ASSERT_EQ(initErrSubsys(1), 0);
    ASSERT_EQ(initSimSubsys(1), 0);
    ASSERT_EQ(initCapSubsys(1), 0);
    ASSERT_EQ(PyxCreateParserProcess(0, "tSim", 100, 0, &parser_), 0);
    posted().clear();
  }
  void TearDown() override {
    // SetUp may have stopped before the session existed, so both handles are tested. The sessions
    // end before the parser library does, the hooks and the bus go next, and the base class comes
    // last because everything above was built on it.
    if (parser_ != nullptr) PyxEndParserProcess(parser_);
    if (other_ != nullptr) PyxEndParserProcess(other_);
    PyxTerm();
    cmdResetHandlerHooks();
    dataBusStop();
    termFaultCtl();
    AcqRig::TearDown();
  }

  std::string query(const char* text, ScpiHandle* parser = nullptr) {
    char reply[4096] = {};
    // One byte less than the zeroed buffer is offered, so a reply that fills it still ends in a
    // zero byte when it is copied into the string.
    uint32_t size = sizeof reply - 1;
    EXPECT_EQ(PyxSendQueryToParser(parser != nullptr ? parser : parser_, text, -1, reply, &size,
                                   0),
              0)
        << text;
    std::string out(reply);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
  void command(const char* text, ScpiHandle* parser = nullptr) {
    EXPECT_EQ(PyxSendCmdToParser(parser != nullptr ? parser : parser_, text, -1, 0, 0), 0)
        << text;
  }
  // The session's queued errors ("" for none), emptying the queue.
  std::string errors(ScpiHandle* parser = nullptr) {
    // Reading the queue also empties it, so a second call returns "" unless something new went
    // wrong. A test that needs the text twice keeps it in a variable.
    const std::string all = query("ERR:ALL?", parser);
    return all == "0,\": No errors\"" ? "" : all;
  }

  // One command or query with what it should leave behind. A query that fails still has its reply
  // compared, so such rows carry an empty reply beside the error.
  struct Step {
    const char* text;
    const char* reply;  // null: a command
    const char* error;  // "": none; else the code and the start of the message
  };
  void runSteps(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      SCOPED_TRACE(s.text);
      if (s.reply == nullptr) {
        command(s.text);
      } else {
        EXPECT_EQ(query(s.text), s.reply);
      }
      // The queue is read after every step, so that an error is charged to the step that caused it
      // and cannot spill into the next one.
      const std::string queued = errors();
      if (s.error[0] == '\0') {
        EXPECT_EQ(queued, "");
      } else {
        // Splits the expected text at its first comma: "-222,Invalid SIM period" gives the code
        // -222 and the message "Invalid SIM period". Later commas stay in the message. The code
        // must open the queue's text, while the message may stand anywhere in it.
        const std::string code = std::string(s.error).substr(0, std::string(s.error).find(','));
        const std::string message = std::string(s.error).substr(code.size() + 1);
        EXPECT_EQ(queued.rfind(code + ",", 0), 0u) << queued;
        EXPECT_NE(queued.find(message), std::string::npos) << queued;
      }
    }
  }

  // A recipe with its header filled and its signal blocks still zero. The header holds the gain
  // and offset that the block builders are given, so a block built directly in a test matches one
  // built by a command.
  static AcqRecipe headerRecipe() {
    AcqRecipe recipe{};
    EXPECT_EQ(acqFillInAcqHeaderParms(&recipe), 0);
    return recipe;
  }
  // Compares raw bytes with a zeroed block, so a single field written into the wrong block is
  // enough to fail.
  static bool blockIsEmpty(const AcqSignalInfo& block) {
    static const AcqSignalInfo zero{};
    return std::memcmp(&block, &zero, sizeof block) == 0;
  }
  // Records the data bus received, decoded.
  static std::vector<msrec::Record> records() {
    std::vector<msrec::Record> out;
    for (const DataBusPackage& p : dataBusPackages()) {
      // Packages are decoded with the data format set at this moment, so a test must not change
      // msConfig.dataFormat between the acquisition and this call.
      const msrec::Decoded d = msrec::decodeMsRecords(p.bytes, msConfig.dataFormat);
      EXPECT_TRUE(d.ok()) << d.error;
      out.insert(out.end(), d.records.begin(), d.records.end());
    }
    return out;
  }

  ScpiHandle* parser_ = nullptr;
  // A second session for tests that need one. It stays null otherwise, and TearDown closes it when
  // it was opened.
  ScpiHandle* other_ = nullptr;
};

// ---- SIM ---------------------------------------------------------------------------------------

TEST_F(SimCapRootsTest, IonListsStayInDescendingMassAndRefuseBadIons) {
  // Ions are sorted in as they arrive, so 131 lands between 219 and 69. DESC? counts from 1 and
  // tells two cases apart: number 4 of a list of three is a legal number with nothing to show,
  // while 31 is beyond the 30 places and is an error. In the refused rows the 80 AMU ion is good
  // by itself but is dropped with the bad one. Unlike the SCN locks, SIM:LOCK lets even a mass of
  // 5000 pass without an error.
  runSteps({
      {"SIM:IONS?", "", ""},
      {"SIM:IONS:DEF 69,0.1,219,0.1", nullptr, ""},
      {"SIM:IONS 131,0.05", nullptr, ""},
      {"SIM:IONS?", "219.00,0.100000,131.00,0.050000,69.00,0.100000", ""},
      {"SIM:IONS:NUM?", "3", ""},
      {"SIM:IONS:DESC? 1", "219.00,0.100000", ""},
      {"SIM:IONS:DESC? 3", "69.00,0.100000", ""},
      {"SIM:IONS:DESC? 4", "", ""},
      {"SIM:IONS:DESC? 31", "", "-222,Argument 'ion number' is out of range [1,30]."},
      {"SIM:IONS:CLR", nullptr, ""},
      {"SIM:IONS?", "", ""},
      // A dwell of 0 is taken, 10.5 s is not; an error keeps none of the command's ions.
      {"SIM:IONS 50,0", nullptr, ""},
      {"SIM:IONS 80,1,60,10.5", nullptr, "-222,Ion dwell time out of range"},
      {"SIM:IONS 80,-0.1", nullptr, "-222,Ion dwell time out of range"},
      {"SIM:IONS 80,1,70", nullptr,
       "-222,Ion 70.00 specified without corresponding dwell time.  Ignored."},
      {"SIM:IONS 80,1,5000,1", nullptr, "-222,Ion mass out of valid range for mass spec"},
      {"SIM:IONS 1.4,1", nullptr, "-222,Ion mass out of valid range for mass spec"},
      {"SIM:IONS?", "50.00,0.000000", ""},
      // Equal masses keep the order they came in; masses print rounded to the mass step.
      {"SIM:IONS 100.01,0.2,150,10,100,0.3", nullptr, ""},
      {"SIM:IONS?", "150.00,10.000000,100.00,0.200000,100.00,0.300000,50.00,0.000000", ""},
      // The lock: nothing changes and nothing is checked.
      {"SIM:LOCK 1", nullptr, ""},
      {"SIM:LOCK?", "1", ""},
      {"SIM:IONS 5000,1", nullptr, ""},
      {"SIM:IONS:CLR", nullptr, ""},
      {"SIM:TYPE DITHER3", nullptr, ""},
      {"SIM:IONS:NUM?", "4", ""},
      {"SIM:TYPE?", "NORM", ""},
      {"SIM:WIDE 1", nullptr, ""},  // not covered by the lock
      {"SIM:WIDE?", "1", ""},
      {"SIM:LOCK 0", nullptr, ""},
      {"SIM:TYPE DITHER5", nullptr, ""},
      {"SIM:TYPE?", "DITHER5", ""},
      {"SIM:TYPE WIGGLE", nullptr, "-222,Unrecognized SIM type: \"WIGGLE\""},
      {"SIM:TYPE?", "DITHER5", ""},
  });
}

TEST_F(SimCapRootsTest, TheThirtyFirstIonIsRefusedAndTheThirtyKept) {
  std::string first = "SIM:IONS ";
  std::string second = "SIM:IONS ";
  // Makes two commands of 15 ions, masses 20 to 34 and 40 to 54, which together just fill the
  // group. The limit therefore counts the ions in the group and not those of one command.
  for (int i = 0; i < 15; ++i) {
    if (i > 0) {
      first += ',';
      second += ',';
    }
    first += std::to_string(20 + i) + ",0.01";
    second += std::to_string(40 + i) + ",0.01";
  }
  command(first.c_str());
  command(second.c_str());
  EXPECT_EQ(errors(), "");
  EXPECT_EQ(query("SIM:IONS:NUM?"), "30");
  // 500 is heavier than any stored ion and would go to the top. That DESC? 1 still answers 54 and
  // DESC? 30 still answers 20 shows that nothing was inserted and nothing was pushed off the end.
  command("SIM:IONS 500,0.1");
  const std::string queued = errors();
  EXPECT_EQ(queued.rfind("2101,", 0), 0u) << queued;
  EXPECT_NE(queued.find("Max number of ions per group exceeded"), std::string::npos) << queued;
  EXPECT_EQ(query("SIM:IONS:NUM?"), "30");
  EXPECT_EQ(query("SIM:IONS:DESC? 1"), "54.00,0.010000");
  EXPECT_EQ(query("SIM:IONS:DESC? 30"), "20.00,0.010000");
}

TEST_F(SimCapRootsTest, GroupsBelongToTheEditSignalAndTheActiveGroupNotesARecipe) {
  runSteps({
      {"SIM:GRP?", "0", ""},
      {"SIM:GRP:EDT 5", nullptr, ""},
      {"SIM:GRP:EDT?", "5", ""},
      {"SIM:GRP:EDT 200", nullptr, "-222,Argument 'group number' is out of range [0,199]."},
      {"SIM:GRP 200", nullptr, "-222,Argument 'group number' is out of range [0,199]."},
      {"SIM:GRP:EDT?", "5", ""},
  });
  // Ions of a group that is not active note nothing; the active group notes, as does every
  // SIM:GRP:ACT, changed or not.
  int notes = simNotes();
  // The edit group is 5 while group 0 is active, so no new recipe is due.
  command("SIM:IONS 100,0.1");
  EXPECT_EQ(simNotes(), notes);
  command("SIM:GRP 5");
  EXPECT_EQ(simNotes(), ++notes);
  // Selecting the group that is already active notes again. SCN:GRP behaves differently and stays
  // silent when nothing changes.
  command("SIM:GRP 5");
  EXPECT_EQ(simNotes(), ++notes);
  command("SIM:IONS 90,0.1");
  EXPECT_EQ(simNotes(), ++notes);
  // Group 5 is now both edited and active, and still these four commands note nothing. The last
  // one also empties the group, which is why signal 0 counts 0 ions further down.
  command("SIM:TYPE DITHER3;:SIM:WIDE 1;:SIM:CYC TIME,1;:SIM:IONS:CLR");
  EXPECT_EQ(simNotes(), notes) << "these take effect at the next build";
  EXPECT_EQ(errors(), "");

  // Signal 2 keeps its own groups; the session's edit group applies to whichever signal.
  editSignalOf() = 2;
  EXPECT_EQ(query("SIM:GRP?"), "0");
  EXPECT_EQ(query("SIM:TYPE?"), "NORM");
  // The session's edit group is still 5, so the ion goes into group 5 of signal 2. Signal 0's
  // group 5 stays empty, as the queries after the switch back confirm.
  command("SIM:IONS 300,0.5");
  editSignalOf() = 0;
  EXPECT_EQ(query("SIM:GRP?"), "5");
  EXPECT_EQ(query("SIM:IONS:NUM?"), "0");
  EXPECT_EQ(simParms->signals[2].groups[5].ionCount, 1);

  // Another session edits group 0 of its own.
  ASSERT_EQ(PyxCreateParserProcess(0, "tSim2", 100, 0, &other_), 0);
  EXPECT_EQ(query("SIM:GRP:EDT?", other_), "0");
  EXPECT_EQ(query("SIM:GRP:EDT?"), "5");
}

TEST_F(SimCapRootsTest, CycleEstimatesAndDwellRate) {
  // The group has no ions here. In TIME mode the estimate is simply the period, so it answers 2.5
  // without building a recipe, where ITER needs the ions. A refused type or period leaves the
  // earlier pair as it was.
  runSteps({
      {"SIM:CYC?", "ITER,1.000000", ""},
      {"SIM:CYC BAD,1", nullptr, "-222,Unknown SIM cycle type: 'BAD'"},
      {"SIM:CYC TIME,0", nullptr, "-222,Invalid SIM period"},
      {"SIM:CYC?", "ITER,1.000000", ""},
      {"SIM:ETIM? SOON", "", "-222,Unrecognized estimated time type: \"SOON\""},
      {"SIM:CYC TIME,2.5", nullptr, ""},
      {"SIM:CYC?", "TIME,2.500000", ""},
      {"SIM:ETIM?", "2.500000", ""},
      {"SIM:ETIM? SET", "2.500000", ""},
  });
  // ITER: the recipe's estimate times the iterations; the same recipe built here.
  command("SIM:IONS 69,0.1,131,0.2;:SIM:CYC ITER,3");
  EXPECT_EQ(errors(), "");
  AcqRecipe recipe{};
  // The ions stand in descending mass, as the group stores them, although the command gave 69
  // first. In the other order the recipe would have different jumps between masses and could give
  // another estimate.
  const SimIon ions[] = {{131.0f, 0.2f}, {69.0f, 0.1f}};
  ASSERT_EQ(simFillInAcqParms(&recipe, 2, ions, 0), 0);
  const float set = static_cast<float>(EstimatedAcqTime(&recipe) / 1000000.0);
  // The two dwells alone take 0.3 s, so a real estimate has to be longer. This keeps an empty
  // recipe from passing as a match.
  ASSERT_GT(set, 0.3f);
  char expected[64];
  // The set time is turned into float seconds first and multiplied by the 3 iterations afterwards;
  // the other order could change the last printed digit. The time between sets below is not
  // multiplied, because it does not depend on the number of iterations.
  std::snprintf(expected, sizeof expected, "%.6f", set * 3.0f);
  EXPECT_EQ(query("SIM:ETIM?"), expected);
  std::snprintf(expected, sizeof expected, "%.6f",
                static_cast<float>(EstimatedInterSetTime(&recipe) / 1000000.0));
  EXPECT_EQ(query("SIM:ETIM? INTERSET"), expected);
  // The engine gives the microseconds of one iteration, so a million divided by it is the rate per
  // second that SIM:DWSP? prints.
  std::snprintf(expected, sizeof expected, "%.3f", 1000000.0 / AEUsecPerSIMIteration(1000));
  EXPECT_EQ(query("SIM:DWSP?"), expected);
  EXPECT_EQ(errors(), "");
}

TEST_F(SimCapRootsTest, ResetKeepsWhatTheSimLockCoversAndEveryType) {
  // Every setting is moved off its default in group 3, so that after *RST a kept value and a reset
  // one can be told apart. The lock saves the ions; the active group, the edit group, the cycle
  // and the wide flag go back in spite of it.
  command("SIM:GRP:EDT 3;:SIM:TYPE DITHER5;:SIM:IONS 100,0.1;:SIM:WIDE 1;:SIM:CYC TIME,3");
  command("SIM:GRP 3;:SIM:LOCK 1");
  command("*RST");
  EXPECT_EQ(errors(), "");
  EXPECT_EQ(query("SIM:GRP:EDT?"), "0");
  EXPECT_EQ(query("SIM:GRP?"), "0");
  EXPECT_EQ(query("SIM:CYC?"), "ITER,1.000000");
  EXPECT_EQ(query("SIM:LOCK?"), "1");
  // *RST returned the session to group 0, so group 3 has to be chosen again before its contents
  // can be read.
  command("SIM:GRP:EDT 3");
  EXPECT_EQ(query("SIM:IONS?"), "100.00,0.100000");
  EXPECT_EQ(query("SIM:TYPE?"), "DITHER5");
  EXPECT_EQ(query("SIM:WIDE?"), "0");
  // Without the lock the ions go; the type still stays.
  command("SIM:LOCK 0;:SIM:WIDE 1");
  command("*RST");
  command("SIM:GRP:EDT 3");
  EXPECT_EQ(query("SIM:IONS:NUM?"), "0");
  EXPECT_EQ(query("SIM:TYPE?"), "DITHER5");
  EXPECT_EQ(query("SIM:WIDE?"), "0");
  EXPECT_EQ(errors(), "");
  // A task without a session record "SIM" changes nothing.
  simParms->signals[0].groups[3].ionCount = 1;
  // The count of 1 was written by hand as a marker. The call runs on the test's own task, which
  // has no session, so it returns 0 and must leave the marker standing; a reset that ran would
  // have cleared it.
  EXPECT_EQ(initSimSubsys(0), 0);
  EXPECT_EQ(simParms->signals[0].groups[3].ionCount, 1);
}

// Signal s builds a dithered recipe and ends it: while it runs the signal smooths with the
// window's Gaussian; at its end every signal 0 to maxSignals - 1 has the filter s had before,
// its fractional parameters intact.
TEST_F(SimCapRootsTest, Dither5GivesTheSavedFilterBackToEverySignal) {
  ASSERT_EQ(msConfig.maxSignals, 4);
  for (uint16_t s = 0; s < 4; ++s) {
    SCOPED_TRACE("signal " + std::to_string(s));
    for (uint16_t t = 0; t < 4; ++t) {
      // The four signals get the widths 0.20, 0.21, 0.22 and 0.23, so that afterwards it is plain
      // whose filter they hold.
      const float other[2] = {0.5f, 0.2f + 0.01f * t};
      ASSERT_EQ(AEUpdateMassFilter(t, FILTER_GAUS, 2, other), 0);
    }
    // The filter to be saved differs from the dither Gaussian in type, in parameter count and in
    // values. A save that lost one of the three would show in the comparison at the end.
    const float mine[3] = {0.25f, 0.35f, 0.125f};
    ASSERT_EQ(AEUpdateMassFilter(s, FILTER_SGQQ, 3, mine), 0);
    const Filter before = massFilterOf(s);
    editSignalOf() = s;
    command("SIM:TYPE DITHER5;:SIM:IONS:CLR;:SIM:IONS 100,0.05,69,0.05");
    ASSERT_EQ(errors(), "");

    AcqRecipe recipe = headerRecipe();
    ASSERT_EQ(CatchLongJump([&] { PsimFillIn(s, &recipe); }), 0) << postedTexts();
    const Filter during = massFilterOf(s);
    EXPECT_EQ(during.type, FILTER_GAUS);
    ASSERT_EQ(during.n, 2);
    EXPECT_FLOAT_EQ(during.parms[0], 0.5f);
    // 2.35482 is the ratio of a Gaussian's full width at half maximum to its standard deviation,
    // and 5 is the number of dither points. With a mass step of 0.05 the width would be 5 *
    // 2.35482 * 0.05, about 0.589 AMU.
    EXPECT_FLOAT_EQ(during.parms[1], static_cast<float>(5 * 2.35482 * msConfig.massStep));
    // A rebuild while it runs keeps the first saved filter, not the Gaussian.
    ASSERT_EQ(CatchLongJump([&] { PsimFillIn(s, &recipe); }), 0) << postedTexts();

    // Ends the signal's acquisition. The saved filter goes to all four signals, not just to s, so
    // the 0.20 to 0.23 widths set at the top are gone afterwards. The parameters are compared
    // exactly, because a copy must not round them.
    ASSERT_EQ(CatchLongJump([&] { PsimTermSig(s); }), 0) << postedTexts();
    for (uint16_t t = 0; t < 4; ++t) {
      const Filter after = massFilterOf(t);
      EXPECT_EQ(after.type, before.type) << t;
      ASSERT_EQ(after.n, before.n) << t;
      for (uint16_t i = 0; i < before.n; ++i) EXPECT_EQ(after.parms[i], before.parms[i]) << t;
    }
  }
}

// With maxSignals at 4, the signals with a filter of their own to save are 0 to 3. Signal 4 lies
// just past them, so its dithered group must neither save a filter nor hand one out at the end.
TEST_F(SimCapRootsTest, ADitheredGroupOnSignalFourLeavesTheFiltersAlone) {
  for (uint16_t t = 0; t < 4; ++t) {
    // The widths 0.1, 0.2, 0.3 and 0.4 all differ, so a filter copied from one signal to the rest
    // would be noticed.
    const float parms[2] = {0.5f, 0.1f + 0.1f * t};
    ASSERT_EQ(AEUpdateMassFilter(t, FILTER_GAUS, 2, parms), 0);
  }
  Filter before[4];
  for (uint16_t t = 0; t < 4; ++t) before[t] = massFilterOf(t);
  editSignalOf() = 4;
  command("SIM:TYPE DITHER3;:SIM:IONS 100,0.05");
  ASSERT_EQ(errors(), "");
  AcqRecipe recipe = headerRecipe();
  ASSERT_EQ(CatchLongJump([&] { PsimFillIn(4, &recipe); }), 0) << postedTexts();
  // The block still has to be built even though no filter was touched. Its place comes from
  // AcqSignalIdx, because signal 4 cannot be taken as an index as it stands.
  EXPECT_EQ(recipe.signals[AcqSignalIdx(4)].signal, 4);
  ASSERT_EQ(CatchLongJump([] { PsimTermSig(4); }), 0);
  for (uint16_t t = 0; t < 4; ++t) {
    const Filter now = massFilterOf(t);
    EXPECT_EQ(now.type, before[t].type);
    EXPECT_EQ(now.parms[1], before[t].parms[1]) << t;
  }
}

TEST_F(SimCapRootsTest, AFailingBuilderGivesTheDitherFilterBackAtOnce) {
  const float mine[2] = {0.5f, 0.35f};
  ASSERT_EQ(AEUpdateMassFilter(0, FILTER_GAUS, 2, mine), 0);
  // Two dithered windows 0.1 AMU apart overlap: the builder refuses them.
  command("SIM:TYPE DITHER5;:SIM:IONS 100,0.05,100.1,0.05");
  ASSERT_EQ(errors(), "");
  // By the time the builder refuses, the fill has already switched to the dither filter. The
  // acquisition never runs to its usual end, so the failure path itself has to restore the 0.35
  // width and leave the mass axis unlocked.
  command("SIM:STRT");
  const std::string queued = errors();
  EXPECT_EQ(queued.rfind("1310,", 0), 0u) << queued;
  EXPECT_NE(queued.find("overlaps range"), std::string::npos) << queued;
  const Filter after = massFilterOf(0);
  EXPECT_EQ(after.type, FILTER_GAUS);
  EXPECT_EQ(after.parms[1], 0.35f);
  EXPECT_EQ(aeMassAxisLockCount(), 0u);
  // A group without ions is refused before anything changes.
  command("SIM:IONS:CLR;:SIM:STRT");
  const std::string none = errors();
  EXPECT_EQ(none.rfind("2101,", 0), 0u) << none;
  EXPECT_NE(none.find("No ions defined"), std::string::npos) << none;
}

TEST_F(SimCapRootsTest, SimStartRunsOneDitheredSetAndGivesTheFilterBack) {
  const float mine[2] = {0.5f, 0.35f};
  ASSERT_EQ(AEUpdateMassFilter(0, FILTER_GAUS, 2, mine), 0);
  const float other[2] = {0.5f, 0.2f};
  // Signals 1 to 3 start with a width of 0.2 and must end with 0.35, the width of signal 0. That
  // shows the whole start, and not just PsimTermSig called by hand, gives the saved filter to
  // every signal.
  for (uint16_t t = 1; t < 4; ++t) ASSERT_EQ(AEUpdateMassFilter(t, FILTER_GAUS, 2, other), 0);
  command("SIM:TYPE DITHER5;:SIM:IONS 69,0.01,131,0.01,219,0.01");
  // Drops whatever the bus already holds, so that the record count below belongs to this start
  // alone.
  dataBusClearPackages();
  command("SIM:STRT");
  EXPECT_EQ(errors(), "");
  // One set: one SIM record of signal 0, a peak per ion in the group's order (twentieths of an
  // AMU in this revision).
  const std::vector<msrec::Record> recs = records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].type, msrec::kSim);
  EXPECT_EQ(recs[0].signal, 0u);
  EXPECT_EQ(recs[0].field("noPeaks"), 3u);
  ASSERT_EQ(recs[0].points.size(), 3u);
  // The ions were sent in ascending mass but the peaks come in the stored, descending order. In
  // twentieths of an AMU, 219 is 4380, 131 is 2620 and 69 is 1380.
  EXPECT_EQ(recs[0].points[0].mass, 219u * 20u);
  EXPECT_EQ(recs[0].points[1].mass, 131u * 20u);
  EXPECT_EQ(recs[0].points[2].mass, 69u * 20u);
  for (uint16_t t = 0; t < 4; ++t) {
    const Filter after = massFilterOf(t);
    EXPECT_EQ(after.type, FILTER_GAUS) << t;
    EXPECT_EQ(after.parms[1], 0.35f) << t;
  }
  EXPECT_EQ(aeMassAxisLockCount(), 0u);
}

// A model with the amuo lens parameter and its wide-SIM offset amuowso.
class SimWideTest : public SimCapRootsTest {
 protected:
  // Adds two rows behind the count that the test model already has and returns the new count. The
  // table belongs to the caller, so running past its capacity would write over foreign memory; the
  // helper aborts instead, since a function that returns a value cannot use ASSERT.
  static uint16_t wideRows(Parm* parms, uint16_t count, uint16_t capacity) {
    uint16_t n = count;
    auto add = [&](const char* name, double deflt, uint8_t signalSpecific) {
      if (n >= capacity) std::abort();
      Parm& p = parms[n++];
      p = Parm{};
      p.mnemonic = name;
      p.type = PARM_SOFT;
      p.min = ParmLimit{-5.0, nullptr};
      p.max = ParmLimit{5.0, nullptr};
      p.resolution = ParmLimit{0.001, nullptr};
      p.defaultValue = deflt;
      p.format = "%.3lf";
      p.signalSpecific = signalSpecific;
      p.link = ParmLink{LINK_NONE, nullptr, nullptr, nullptr, nullptr, nullptr};
    };
    // amuo has a value for each signal, while the offset amuowso is one value for all of them. The
    // defaults 1.0 and 0.5 and the limits of -5 and 5 supply the numbers in the test below.
    add("amuo", 1.0, 1);
    add("amuowso", 0.5, 0);
    return n;
  }
  void SetUp() override {
    SimCapRootsTest::SetUp();
    if (HasFatalFailure()) return;
    // The base SetUp has already built the configuration and the parameter control variables
    // without these rows, so both are built again once the rows are in. The lookup of "amuo"
    // proves that the new table is the one in use.
    fixture::addExtraRows(wideRows);
    ASSERT_EQ(resetMsConfig(), 0);
    ASSERT_EQ(initParmCtlVars(1), 0);
    ASSERT_NE(parmMnemonicPtr("amuo"), nullptr);
    posted().clear();
  }
  static double amuo(uint16_t signal) { return parmOnValueSS(signal, P("amuo")); }
};

TEST_F(SimWideTest, AWideGroupShiftsAmuoForTheSpanOfTheAcquisition) {
  // Signals 0 and 2 are both tried, since amuo is kept per signal and the offset must land on the
  // signal being built. It goes from the default 1.0 to 1.5 and back.
  for (uint16_t s : {uint16_t{0}, uint16_t{2}}) {
    SCOPED_TRACE("signal " + std::to_string(s));
    editSignalOf() = s;
    command("SIM:WIDE 1;:SIM:IONS 100,0.05");
    ASSERT_EQ(errors(), "");
    const double before = amuo(s);
    AcqRecipe recipe = headerRecipe();
    ASSERT_EQ(CatchLongJump([&] { PsimFillIn(s, &recipe); }), 0) << postedTexts();
    EXPECT_NEAR(amuo(s), before + 0.5, 1e-6);
    // The amount applied is remembered per signal. A rebuild sees that it is already in place, so
    // amuo stays at 1.5 and does not climb to 2.0, and the end of the acquisition knows what to
    // take off.
    EXPECT_FLOAT_EQ(simParms->signals[s].widthOffsetApplied, 0.5f);
    // A rebuild applies nothing twice.
    ASSERT_EQ(CatchLongJump([&] { PsimFillIn(s, &recipe); }), 0) << postedTexts();
    EXPECT_NEAR(amuo(s), before + 0.5, 1e-6);
    ASSERT_EQ(CatchLongJump([&] { PsimTermSig(s); }), 0) << postedTexts();
    EXPECT_NEAR(amuo(s), before, 1e-6);
    EXPECT_FLOAT_EQ(simParms->signals[s].widthOffsetApplied, 0.0f);
  }
  // Near its maximum amuo goes only as far as the limit, and comes back by what it went.
  editSignalOf() = 0;
  // 4.8 plus the offset of 0.5 would be 5.3, but the maximum is 5.0, so 0.2 is applied and
  // remembered. Taking off the full 0.5 at the end would leave 4.5 in place of the 4.8 that was
  // set.
  ASSERT_EQ(parmOnValueSetSS(0, P("amuo"), 4.8, 1), 0);
  AcqRecipe recipe = headerRecipe();
  ASSERT_EQ(CatchLongJump([&] { PsimFillIn(0, &recipe); }), 0) << postedTexts();
  EXPECT_NEAR(amuo(0), 5.0, 1e-6);
  EXPECT_NEAR(simParms->signals[0].widthOffsetApplied, 0.2f, 1e-6);
  ASSERT_EQ(CatchLongJump([] { PsimTermSig(0); }), 0);
  EXPECT_NEAR(amuo(0), 4.8, 1e-6);
  // A whole acquisition leaves amuo as it found it; a narrow group does not touch it.
  command("SIM:STRT");
  EXPECT_EQ(errors(), "");
  EXPECT_NEAR(amuo(0), 4.8, 1e-6);
  command("SIM:WIDE 0");
  ASSERT_EQ(CatchLongJump([&] { PsimFillIn(0, &recipe); }), 0) << postedTexts();
  EXPECT_NEAR(amuo(0), 4.8, 1e-6);
}

// ---- CAP ---------------------------------------------------------------------------------------

TEST_F(SimCapRootsTest, CaptureSettingsAndTheirLimits) {
  // The period limits in the steps come from the engine, so its figures are asserted first. 16
  // usec and 3276.7 usec are accepted as 0.000016 and 0.0032767 s, while 10 and 3300 usec are
  // refused. The message rounds the upper limit to 3277.
  ASSERT_FLOAT_EQ(AEMinimumUsecPerMass(), 16.0f);
  ASSERT_FLOAT_EQ(AEMaximumUsecPerMass(), 3276.7f);
  // A 32-bit count of microseconds ends at about 4294.967 s, so 4294.9 is stored and 4295 is
  // refused. AUTO does not erase the stored delay: SET without an argument brings back the mode
  // and the 2.5 s given before it.
  runSteps({
      {"CAP:MASS?", "1.50", ""},
      {"CAP:NPTS?", "100", ""},
      {"CAP:DLY?", "SET", ""},
      {"CAP:DLY:SET?", "0.1", ""},
      {"CAP:PER?", "1.000e-04", ""},
      {"CAP:PER 0.000016", nullptr, ""},
      {"CAP:PER?", "1.600e-05", ""},
      {"CAP:PER 0.0032767", nullptr, ""},
      {"CAP:PER?", "3.277e-03", ""},
      {"CAP:PER 0.00001", nullptr,
       "-222,Capture sample period must be between 16 and 3277 usec."},
      {"CAP:PER 0.0033", nullptr,
       "-222,Capture sample period must be between 16 and 3277 usec."},
      {"CAP:PER?", "3.277e-03", ""},
      {"CAP:NPTS 0", nullptr, "-222,Argument 'number of points' is out of range [1,32767]."},
      {"CAP:NPTS 32768", nullptr, "-222,Argument 'number of points' is out of range [1,32767]."},
      {"CAP:NPTS 32767", nullptr, ""},
      {"CAP:NPTS?", "32767", ""},
      {"CAP:MASS 0.5", nullptr, "-222,Invalid mass 0.50 specified."},
      {"CAP:MASS 69", nullptr, ""},
      {"CAP:MASS?", "69.00", ""},
      // The delay: negative, or past what 32 bits of microseconds hold, is refused.
      {"CAP:DLY:SET -1", nullptr, "-222,Capture delay must be between 0 and 4294 seconds."},
      {"CAP:DLY:SET 4295", nullptr, "-222,Capture delay must be between 0 and 4294 seconds."},
      {"CAP:DLY:SET 1e12", nullptr, "-222,Capture delay must be between 0 and 4294 seconds."},
      {"CAP:DLY:SET?", "0.1", ""},
      {"CAP:DLY:SET 4294.9", nullptr, ""},
      {"CAP:DLY:SET?", "4294.9", ""},
      {"CAP:DLY:SET 0", nullptr, ""},
      {"CAP:DLY:SET?", "0", ""},
      {"CAP:DLY:SET 2.5", nullptr, ""},
      {"CAP:DLY:AUTO", nullptr, ""},
      {"CAP:DLY:MODE?", "AUTO", ""},
      {"CAP:DLY:SET", nullptr, ""},
      {"CAP:DLY?", "SET", ""},
      {"CAP:DLY:SET?", "2.5", ""},
      {"CAP:ETIM? LATER", "", "-222,Unrecognized estimated time type: \"LATER\""},
  });
  // Every signal has its own settings; CAP survives *RST.
  editSignalOf() = 3;
  // Signal 3 still answers the default mass of 1.50 after signal 0 was set to 69, so the settings
  // are kept per signal.
  EXPECT_EQ(query("CAP:MASS?"), "1.50");
  editSignalOf() = 0;
  command("*RST");
  EXPECT_EQ(query("CAP:MASS?"), "69.00");
  EXPECT_EQ(errors(), "");
}

// AUTO (0) waits what the axis needs (builder rule 1); SET (1) waits the stored delay (rule 0).
TEST_F(SimCapRootsTest, TheDelayModeMapsInverselyOntoTheBuilderRule) {
  struct Row {
    const char* mode;
    uint16_t rule;
  };
  for (const Row& row : {Row{"CAP:DLY:AUTO", ACQ_DELAY_TO_REACH}, Row{"CAP:DLY:SET", ACQ_DELAY_GIVEN}}) {
    SCOPED_TRACE(row.mode);
    // The mode follows in a command of its own, after the delay of 0.25 s is stored, so each row
    // ends in the mode it names while the delay is the same in both.
    command("CAP:MASS 300;:CAP:NPTS 40;:CAP:PER 0.0002;:CAP:DLY:SET 0.25");
    command(row.mode);
    ASSERT_EQ(errors(), "");
    AcqRecipe built = headerRecipe();
    ASSERT_EQ(CatchLongJump([&] { PcapFillIn(0, &built); }), 0) << postedTexts();
    AcqRecipe direct = headerRecipe();
    // The direct block gets the rule expected for the row and otherwise the same arguments, from
    // an equally fresh header. A mapping the wrong way round would then show as a difference in
    // the bytes.
    ASSERT_EQ(capFillInAcqSignalInfo(&direct.signals[0], 0, direct.masgs, direct.masos, 300.0f,
                                     40, 0.0002f, row.rule, 0.25f),
              0);
    EXPECT_EQ(std::memcmp(&built.signals[0], &direct.signals[0], sizeof direct.signals[0]), 0);
    AcqRecipe estimate{};
    ASSERT_EQ(capFillInAcqParms(&estimate, 300.0f, 40, 0.0002f, row.rule, 0.25f), 0);
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.6f",
                  static_cast<float>(EstimatedAcqTime(&estimate) / 1000000.0));
    EXPECT_EQ(query("CAP:ETIM?"), expected);
    std::snprintf(expected, sizeof expected, "%.6f",
                  static_cast<float>(EstimatedInterSetTime(&estimate) / 1000000.0));
    EXPECT_EQ(query("CAP:ETIM? INTERSET"), expected);
  }
  // The two rules give different blocks: the mapping matters.
  AcqRecipe a = headerRecipe(), b = headerRecipe();
  // Builds the same capture under both rules. If the blocks were equal, the comparisons above
  // would pass whichever way the mode was mapped.
  ASSERT_EQ(capFillInAcqSignalInfo(&a.signals[0], 0, a.masgs, a.masos, 300.0f, 40, 0.0002f,
                                   ACQ_DELAY_TO_REACH, 0.25f),
            0);
  ASSERT_EQ(capFillInAcqSignalInfo(&b.signals[0], 0, b.masgs, b.masos, 300.0f, 40, 0.0002f,
                                   ACQ_DELAY_GIVEN, 0.25f),
            0);
  EXPECT_NE(std::memcmp(&a.signals[0], &b.signals[0], sizeof a.signals[0]), 0);
  EXPECT_EQ(errors(), "");
}

TEST_F(SimCapRootsTest, CapStartCapturesThePointsAtTheMass) {
  command("CAP:MASS 69;:CAP:NPTS 50;:CAP:PER 0.0001;:CAP:DLY:SET 0.01");
  dataBusClearPackages();
  command("CAP:STRT");
  EXPECT_EQ(errors(), "");
  const std::vector<msrec::Record> recs = records();
  ASSERT_EQ(recs.size(), 1u);
  const msrec::Record& r = recs[0];
  EXPECT_EQ(r.type, msrec::kCapture);
  EXPECT_EQ(r.signal, 0u);
  EXPECT_EQ(r.field("noPoints"), 50u);
  EXPECT_EQ(r.points.size(), 50u);
  // The mass field is in twentieths of an AMU like the peaks of a SIM record, so 69 AMU is 1380.
  EXPECT_EQ(r.field("mass"), 69u * 20u);
  EXPECT_EQ(aeMassAxisLockCount(), 0u);
  // A capture of 32760 points is refused by the builder in data format 1.
  command("CAP:NPTS 32760;:CAP:STRT");
  // The setting accepts up to 32767 points, so 32760 passes CAP:NPTS and is stopped later, at the
  // start, by the builder's own limit of 32759.
  const std::string queued = errors();
  EXPECT_EQ(queued.rfind("-222,", 0), 0u) << queued;
  EXPECT_NE(queued.find("could generate more than 32759 points"), std::string::npos) << queued;
}

// ---- the family in a multi-signal recipe --------------------------------------------------------

TEST_F(SimCapRootsTest, EachMemberFillsTheSignalsBlockAtItsPosition) {
  struct Row {
    AcqType type;
    uint16_t signal;
  };
  // Signal 4 is tried with both types because its place in the recipe has to come from
  // AcqSignalIdx; used directly as an index it could point past the blocks.
  const Row rows[] = {{ACQ_TYPE_SIM, 1}, {ACQ_TYPE_SIM, 3}, {ACQ_TYPE_SIM, 4},
                      {ACQ_TYPE_CAP, 1}, {ACQ_TYPE_CAP, 2}, {ACQ_TYPE_CAP, 4}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.type) + " on signal " + std::to_string(row.signal));
    editSignalOf() = row.signal;
    command("SIM:IONS:CLR;:SIM:IONS 200,0.02,100,0.02;:CAP:MASS 150;:CAP:NPTS 30");
    ASSERT_EQ(errors(), "");
    AcqRecipe recipe = headerRecipe();
    recipe.nSignals = 4;
    ASSERT_EQ(CatchLongJump([&] {
                if (row.type == ACQ_TYPE_SIM) {
                  PsimFillIn(row.signal, &recipe);
                } else {
                  PcapFillIn(row.signal, &recipe);
                }
              }),
              0)
        << postedTexts();
    const uint16_t at = AcqSignalIdx(row.signal);
    // Stops the test before the index is used, since a position outside the array would make the
    // next line read foreign memory.
    ASSERT_LT(at, ACQ_MAX_SIGNALS);
    const AcqSignalInfo& block = recipe.signals[at];
    EXPECT_EQ(block.signal, row.signal);
    if (row.type == ACQ_TYPE_SIM) {
      EXPECT_EQ(block.nRanges, 2);
      // The first range belongs to the heaviest ion, 200 AMU, because the block follows the
      // descending order of the group.
      EXPECT_FLOAT_EQ(block.ranges[0].startMass, 200.0f);
    } else {
      EXPECT_EQ(block.code, ACQ_CAPTURE_CODE);
      EXPECT_EQ(block.nRanges, 1);
    }
    for (uint16_t i = 0; i < ACQ_MAX_SIGNALS; ++i) {
      // The other blocks must still be entirely zero: a member may write just its own signal's
      // block, or it would spoil what another signal has put into the same recipe.
      if (i != at) {
        EXPECT_TRUE(blockIsEmpty(recipe.signals[i])) << "block " << i;
      }
    }
    if (row.type == ACQ_TYPE_SIM) {
      // A SIM fill opens per-signal state that PsimTermSig closes, so it is ended before the next
      // row. The capture rows have no such step here.
      ASSERT_EQ(CatchLongJump([&] { PsimTermSig(row.signal); }), 0);
    }
  }
}

TEST_F(SimCapRootsTest, RefitClampsMassesIntoTheConfiguredRange) {
  editSignalOf() = 2;
  // 900 and 5 lie on either side of the new limits of 10 and 800. The ions become 800 and 10, so
  // the clamp keeps them in descending order. Signal 2 is used beside signal 0 to show that the
  // re-fit goes beyond the first signal.
  command("SIM:IONS 900,0.1,5,0.1;:CAP:MASS 900");
  editSignalOf() = 0;
  command("SIM:IONS 20,0.1;:CAP:MASS 2");
  ASSERT_EQ(errors(), "");
  msConfig.minMass = 10.0;
  msConfig.maxMass = 800.0;
  ASSERT_EQ(CatchLongJump([] {
              PcapRcfg();
              PsimRcfg();
            }),
            0);
  EXPECT_FLOAT_EQ(capParms->signals[0].mass, 10.0f);
  EXPECT_FLOAT_EQ(capParms->signals[2].mass, 800.0f);
  // 20 AMU lies inside the new limits and must come through unchanged, so the re-fit moves just
  // the masses that no longer fit.
  EXPECT_FLOAT_EQ(simParms->signals[0].groups[0].ions[0].mass, 20.0f);
  EXPECT_FLOAT_EQ(simParms->signals[2].groups[0].ions[0].mass, 800.0f);
  EXPECT_FLOAT_EQ(simParms->signals[2].groups[0].ions[1].mass, 10.0f);
}

}  // namespace
