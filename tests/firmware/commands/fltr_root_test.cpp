// The FLTR root through a real session on the control core's level rig: every type word with its
// defaults, the bounds of every parameter with the refusal's text, the time filter's need for a
// deep enough engine, the locks, the explicit coefficients at and past the engine's limits, and a
// setting reaching every signal the instrument has (the Quill's one) in the parameter block.
#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "firmware/commands/fltr_root.h"
#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_acq_parms.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_filters.h"
#include "platform/devices/engine/engine_control.h"
#include "tests/firmware/commands/msc_rig.h"
#include "tests/firmware/engine/ae_filters_reference.h"

namespace {

// Returns the start of one signal's block in the parameter block: the header words come first,
// then AE_SIG_WORDS words for each signal. The AE_SIG_ offsets used below count from this pointer.
// The index is not checked; the tests here pass 0 to 3.
const uint32_t* signalWords(uint16_t s) { return AE_AcqParms + AE_HDR_WORDS + AE_SIG_WORDS * s; }

// The mass filter words of a signal: the count, then the 19 coefficients.
std::vector<float> massWords(uint16_t s) {
  const uint32_t* sig = signalWords(s);
  std::vector<float> c;
  // The count is read from the block itself, so the second condition keeps a count above
  // AE_MASS_FILTER_MAX from running past the coefficient words. The words hold float bit patterns,
  // hence bit_cast and not a numeric conversion.
  for (uint32_t i = 0; i < sig[AE_SIG_MASS_COUNT] && i < AE_MASS_FILTER_MAX; ++i)
    c.push_back(std::bit_cast<float>(sig[AE_SIG_MASS_COEFS + i]));
  return c;
}
// Reads the time filter the way massWords reads the mass filter, with its own count, offset and
// limit. The vector's length is therefore the stored count, which the tests compare as well as the
// values.
std::vector<float> timeWords(uint16_t s) {
  const uint32_t* sig = signalWords(s);
  std::vector<float> c;
  for (uint32_t i = 0; i < sig[AE_SIG_TIME_COUNT] && i < AE_TIME_FILTER_MAX; ++i)
    c.push_back(std::bit_cast<float>(sig[AE_SIG_TIME_COEFS + i]));
  return c;
}

// Counts the hits of one text in another. The search goes on one character after the last hit, so
// overlapping hits count too: "aa" is found twice in "aaa".
int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The engine's 3D-filter depth through its memory report: the sixth word is the depth + 1.
void setEngineDepth(uint32_t depth) {
  // Only the last word changes between calls; a depth of 8 is reported as 9. The report has to be
  // in place before AE_GetExtRAMInfo reads it, and the final assertion proves that the depth came
  // through.
  const uint32_t words[6] = {0x20000, 0x10000, 0x100000, 0x100000, 0x100000, depth + 1};
  engineReportWords(words);
  ASSERT_EQ(AE_GetExtRAMInfo(1), 0);
  ASSERT_EQ(AE3DFilterDepth(), depth);
}

// Adds the filter root and the engine state its designs need to the command rig. A test starts
// with a depth of 8, which is enough for every type word.
class FltrRootTest : public MscRig {
 protected:
  void SetUp() override {
    MscRig::SetUp();
    // A fatal assertion in the base set-up leaves only that function, so without this check the
    // steps below would run on a rig that is not ready.
    if (HasFatalFailure()) return;
    ASSERT_EQ(initFltrSubsys(1), 0);
    // The engine's configuration gives the designs their mass step.
    ASSERT_EQ(AEUpdateConfiguration(), 0);
    aeFiltersInit();
    setEngineDepth(8);
    // Drops whatever the set-up posted, so that a test starts with an empty list.
    posted().clear();
  }
  // The refusal's number and text, or kNoErrors.
  void expectRefused(const std::string& line, const std::string& code, const std::string& text) {
    // The command helper returns the errors the line left. Searching backwards from position 0
    // matches only at the start, so the first item must carry the number, and the comma keeps -222
    // from matching a longer number. The text may stand anywhere, because the command's context
    // comes before it.
    const std::string errors = command(line);
    EXPECT_EQ(errors.rfind(code + ",", 0), 0u) << line << ": " << errors;
    EXPECT_NE(errors.find(text), std::string::npos) << line << ": " << errors;
  }
};

// Sends each type word and compares the reply with its parameters filled in: "GAUS,1.5" must read
// back as 1.5 with the default sigma of 2. The query gives a single answer, so the other signals
// are compared with signal 0 directly in the definitions and the engine's words.
TEST_F(FltrRootTest, EveryTypeWordTakesItsDefaultsOnEverySignal) {
  // The loops here run over the fixed indexes 0 to 3, which is right only on an instrument with
  // four signals.
  ASSERT_EQ(msConfig.maxSignals, 4);
  struct Row {
    const char* command;
    const char* reply;  // the matching CALC? afterwards
  } rows[] = {
      {"FLTR:MASS:CALC GAUS", "GAUS,0.500000,2.000000"},
      {"FLTR:MASS:CALC sgqq", "SGQQ,7.000000"},
      {"FLTR:MASS:CALC SGQC", "SGQC,5.000000"},
      {"FLTR:MASS:CALC LOWP", "LOWP,0.500000,1.000000,0.800000,0.000000"},
      {"FLTR:MASS:CALC ERES", "ERES"},
      {"FLTR:MASS:CALC ISTD", "ISTD"},
      {"FLTR:MASS:CALC COEF,0.25,0.5,0.25", "COEF,0.250000,0.500000,0.250000"},
      {"FLTR:MASS:CALC GAUS,1.5", "GAUS,1.500000,2.000000"},
      {"FLTR:TIME:CALC GAUS", "GAUS,1.000000,2.000000"},
      {"FLTR:TIME:CALC SGQQ", "SGQQ,7.000000"},
      {"FLTR:TIME:CALC SGQC", "SGQC,5.000000"},
      {"FLTR:TIME:CALC LOWP", "LOWP,10.000000,20.000000,0.800000,0.000000"},
      {"FLTR:TIME:CALC ERES", "ERES"},
      {"FLTR:TIME:CALC COEF,1,2,1", "COEF,1.000000,2.000000,1.000000"},
      {"FLTR:TIME:CALC ISTD", "ISTD"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.command);
    EXPECT_EQ(command(r.command), kNoErrors);
    // The row's own text selects the filter, so a row needs no separate flag for mass or time.
    const bool mass = std::string(r.command).find(":MASS:") != std::string::npos;
    EXPECT_EQ(query(mass ? "FLTR:MASS:CALC?" : "FLTR:TIME:CALC?"), r.reply);
    // Every signal holds the same definition and the same coefficients.
    for (uint16_t s = 1; s < 4; ++s) {
      const FilterDefinition& f = mass ? MassFilter[s] : TimeFilter[s];
      const FilterDefinition& first = mass ? MassFilter[0] : TimeFilter[0];
      EXPECT_EQ(f.type, first.type) << "signal " << s;
      EXPECT_EQ(f.nParms, first.nParms) << "signal " << s;
      // The coefficients are compared for exact equality, count included, since the signals are to
      // receive the same design and not merely a similar one.
      EXPECT_EQ(mass ? massWords(s) : timeWords(s), mass ? massWords(0) : timeWords(0))
          << "signal " << s;
    }
  }
  // The last time row was ISTD, which for time is the single coefficient 1. The last mass row was
  // a GAUS, so ISTD is set again before its five coefficients are read; they add up to 1.
  EXPECT_EQ(query("FLTR:TIME:COEF?"), "1.000000");
  ASSERT_EQ(command("FLTR:MASS:CALC ISTD"), kNoErrors);
  EXPECT_EQ(query("FLTR:MASS:COEF?"), "0.125000,0.250000,0.250000,0.250000,0.125000");
  // The mass limit is the 19 coefficients of the engine's words, while the time limit follows the
  // reported depth, 8 from the set-up.
  EXPECT_EQ(query("FLTR:MASS:MAXC?"), "19");
  EXPECT_EQ(query("FLTR:TIME:MAXC?"), "8");
}

// Checks the stored coefficients against a reference design for the GAUS defaults, width 0.5 and
// sigma 2. The step must be written before the command, because the reference holds for a mass
// step of 1.
TEST_F(FltrRootTest, TheGaussianDesignIsTheReferenceOnEverySignal) {
  // Signals whose first range has step 1, as a scan leaves them.
  for (uint16_t s = 0; s < 4; ++s)
    AE_AcqParms[AE_HDR_WORDS + AE_SIG_WORDS * s + AE_SIG_RANGES + AE_R_STEP] = 1;
  // Stays null when the table has no case of this name, which the assertion below turns into a
  // failure before anything is read through the pointer.
  const filter_design_ref::DesignCase* want = nullptr;
  for (const filter_design_ref::DesignCase& d : filter_design_ref::kDesignCases)
    if (std::string(d.name) == "mass_gauss_0.5_2_step1") want = &d;
  ASSERT_NE(want, nullptr);
  ASSERT_EQ(command("FLTR:MASS:CALC GAUS"), kNoErrors);
  for (uint16_t s = 0; s < 4; ++s) {
    const std::vector<float> c = massWords(s);
    // Fatal because the next loop indexes the vector up to the reference's count.
    ASSERT_EQ(c.size(), static_cast<size_t>(want->count)) << "signal " << s;
    for (int i = 0; i < want->count; ++i)
      EXPECT_NEAR(c[i], want->c[i], 3e-7) << "signal " << s << " coefficient " << i;
    // Reads the raw words, as massWords stops at the count. The words after the last coefficient
    // must be zero, so nothing of a longer filter may stay behind.
    for (int i = want->count; i < AE_MASS_FILTER_MAX; ++i)
      EXPECT_EQ(signalWords(s)[AE_SIG_MASS_COEFS + i], 0u) << "signal " << s << " word " << i;
  }
}

// Both filters start as ERES, whose reply has no parameters, so a refused value that was stored
// all the same would show in the next query.
TEST_F(FltrRootTest, ParametersOutsideTheirBoundsAreRefusedAndChangeNothing) {
  ASSERT_EQ(command("FLTR:MASS:CALC ERES"), kNoErrors);
  ASSERT_EQ(command("FLTR:TIME:CALC ERES"), kNoErrors);
  // The parameters before the bad one are within their bounds in every row, so the message has to
  // name the one that is wrong: in "LOWP,0.5,2.5" the peak width passes and the spacing is
  // refused.
  struct Row {
    const char* command;
    const char* text;
  } rows[] = {
      // The bounds in the text's own formats: 0.15 shows as 0.2 with one decimal.
      {"FLTR:MASS:CALC GAUS,0.14", "GAUS mass filter width must be between 0.2 and 5.0."},
      {"FLTR:MASS:CALC GAUS,5.01", "GAUS mass filter width must be between 0.2 and 5.0."},
      {"FLTR:MASS:CALC GAUS,1,0.9", "GAUS mass filter sigma must be between 1.0 and 4.0."},
      {"FLTR:MASS:CALC GAUS,1,4.1", "GAUS mass filter sigma must be between 1.0 and 4.0."},
      {"FLTR:MASS:CALC SGQQ,6.9", "SGQQ mass filter width must be between 7 and 19."},
      {"FLTR:MASS:CALC SGQQ,19.5", "SGQQ mass filter width must be between 7 and 19."},
      {"FLTR:MASS:CALC SGQC,4", "SGQC mass filter width must be between 5 and 19."},
      {"FLTR:MASS:CALC LOWP,0.2", "LOWP mass filter peak width must be between 0.30 and 0.80."},
      {"FLTR:MASS:CALC LOWP,0.5,2.5",
       "LOWP mass filter peak spacing must be between 0.50 and 2.00."},
      {"FLTR:MASS:CALC LOWP,0.5,1,1.1",
       "LOWP mass filter f0 percent must be between 0.00 and 1.00."},
      {"FLTR:MASS:CALC LOWP,0.5,1,0.5,-2.1",
       "LOWP mass filter above-f0 weight must be between -2.00 and 2.00."},
      {"FLTR:TIME:CALC GAUS,0.05", "GAUS time filter width must be between 0.1 and 60.0."},
      {"FLTR:TIME:CALC GAUS,61", "GAUS time filter width must be between 0.1 and 60.0."},
      {"FLTR:TIME:CALC GAUS,1,0.5", "GAUS time filter sigma must be between 1.0 and 4.0."},
      {"FLTR:TIME:CALC SGQQ,9", "SGQQ time filter width must be between 7 and 8."},
      {"FLTR:TIME:CALC SGQC,4.9", "SGQC time filter width must be between 5 and 8."},
      {"FLTR:TIME:CALC LOWP,0.05", "LOWP time filter peak width must be between 0.1 and 60.0."},
      {"FLTR:TIME:CALC LOWP,10,0.5",
       "LOWP time filter peak spacing must be between 1.0 and 60.0."},
      {"FLTR:TIME:CALC LOWP,10,20,-0.1",
       "LOWP time filter f0 percent must be between 0.00 and 1.00."},
      {"FLTR:TIME:CALC LOWP,10,20,0.5,2.5",
       "LOWP time filter above-f0 weight must be between -2.00 and 2.00."},
      {"FLTR:MASS:CALC BOXC", "Unknown filter calculation type 'BOXC'."},
      {"FLTR:TIME:CALC GAUSS", "Unknown filter calculation type 'GAUSS'."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.command);
    expectRefused(r.command, "-222", r.text);
    // Both filters are asked after every row, so a mass refusal that disturbed the time filter
    // would show too, and the other way round.
    EXPECT_EQ(query("FLTR:MASS:CALC?"), "ERES");
    EXPECT_EQ(query("FLTR:TIME:CALC?"), "ERES");
  }
}

// The bounds are whole numbers but the width is not rounded to one: 7.5 lies between 7 and 19, is
// taken and reads back as 7.500000. The upper bounds 19 and 8 themselves are accepted.
TEST_F(FltrRootTest, WidthsAreComparedAsNumbersAgainstTheIntegerBounds) {
  EXPECT_EQ(command("FLTR:MASS:CALC SGQQ,7.5"), kNoErrors);
  EXPECT_EQ(query("FLTR:MASS:CALC?"), "SGQQ,7.500000");
  EXPECT_EQ(command("FLTR:MASS:CALC SGQQ,19"), kNoErrors);
  EXPECT_EQ(query("FLTR:MASS:CALC?"), "SGQQ,19.000000");
  EXPECT_EQ(command("FLTR:TIME:CALC SGQQ,7.5"), kNoErrors);
  EXPECT_EQ(query("FLTR:TIME:CALC?"), "SGQQ,7.500000");
  EXPECT_EQ(command("FLTR:TIME:CALC SGQC,8"), kNoErrors);
  EXPECT_EQ(query("FLTR:TIME:CALC?"), "SGQC,8.000000");
}

// Tries both sides of the limit: a depth of 6 is refused and 7 is accepted. The widths sent are
// valid, so the refusal is about the depth, and its number is -310 instead of the -222 of a broken
// bound.
TEST_F(FltrRootTest, SavitzkyGolayTimeFiltersNeedAnEngineDeeperThanSixScans) {
  // Gives the time filter a definition with parameters, which the refused commands must leave as
  // it is.
  ASSERT_EQ(command("FLTR:TIME:CALC GAUS"), kNoErrors);
  for (const uint32_t depth : {6u, 2u}) {
    SCOPED_TRACE(depth);
    setEngineDepth(depth);
    EXPECT_EQ(query("FLTR:TIME:MAXC?"), std::to_string(depth));
    for (const char* line : {"FLTR:TIME:CALC SGQQ", "FLTR:TIME:CALC SGQC,5"}) {
      expectRefused(line, "-310",
                    "Not enough Data Processor memory installed for SCQQ filtering.");
      EXPECT_EQ(query("FLTR:TIME:CALC?"), "GAUS,1.000000,2.000000") << line;
    }
    // The other time types and the mass filter's Savitzky-Golay types do not need it.
    EXPECT_EQ(command("FLTR:MASS:CALC SGQQ"), kNoErrors);
    EXPECT_EQ(command("FLTR:TIME:CALC LOWP"), kNoErrors);
    // Also brings back the definition that the next depth's refusals are checked against; after
    // LOWP alone the second round would fail.
    EXPECT_EQ(command("FLTR:TIME:CALC GAUS"), kNoErrors);
  }
  // One scan more than the refused 6 is enough, and the default width of 7 fits this depth.
  setEngineDepth(7);
  EXPECT_EQ(command("FLTR:TIME:CALC SGQQ"), kNoErrors);
  EXPECT_EQ(query("FLTR:TIME:CALC?"), "SGQQ,7.000000");
}

// Follows the two locks through setting, use from another session and release. A locked filter
// answers without an error, so the replies and the engine's words are the proof that nothing
// changed.
TEST_F(FltrRootTest, ALockedFilterIgnoresItsSetCommandsAndTheOtherStaysSettable) {
  ASSERT_EQ(command("FLTR:MASS:CALC ERES"), kNoErrors);
  ASSERT_EQ(command("FLTR:TIME:CALC ERES"), kNoErrors);
  EXPECT_EQ(query("FLTR:MASS:LOCK?"), "0");
  EXPECT_EQ(query("FLTR:TIME:LOCK?"), "0");
  EXPECT_EQ(command("FLTR:MASS:LOCK ON"), kNoErrors);
  EXPECT_EQ(query("FLTR:MASS:LOCK?"), "1");
  EXPECT_EQ(query("FLTR:TIME:LOCK?"), "0");
  const std::vector<float> before = massWords(2);
  // Success, nothing changed: even a word that is no type and bounds that are broken.
  for (const char* line : {"FLTR:MASS:CALC GAUS", "FLTR:MASS:COEF 1,2,3", "FLTR:MASS:CALC NONE",
                           "FLTR:MASS:CALC GAUS,9"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(command(line), kNoErrors);
    EXPECT_EQ(query("FLTR:MASS:CALC?"), "ERES");
    EXPECT_EQ(massWords(2), before);
  }
  // The mass lock is still on here, which shows that the time filter does not depend on it.
  EXPECT_EQ(command("FLTR:TIME:CALC GAUS"), kNoErrors);
  EXPECT_EQ(query("FLTR:TIME:CALC?"), "GAUS,1.000000,2.000000");
  // A second session sees the shared lock.
  ScpiHandle* other = session("tOther");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(query(other, "FLTR:MASS:LOCK?"), "1");
  // The second session locks the time filter, and the first session's next command must be ignored
  // although it did not set that lock.
  EXPECT_EQ(command(other, "FLTR:TIME:LOCK 1"), kNoErrors);
  EXPECT_EQ(command("FLTR:TIME:COEF 1"), kNoErrors);
  EXPECT_EQ(query("FLTR:TIME:CALC?"), "GAUS,1.000000,2.000000");
  EXPECT_EQ(command("FLTR:MASS:LOCK OFF"), kNoErrors);
  // The same line that was ignored under the lock now takes effect, and the coefficients reach the
  // engine as given, without being scaled to a sum of 1.
  EXPECT_EQ(command("FLTR:MASS:COEF 1,2,3"), kNoErrors);
  EXPECT_EQ(query("FLTR:MASS:CALC?"), "COEF,1.000000,2.000000,3.000000");
  EXPECT_EQ(massWords(2), (std::vector<float>{1.0f, 2.0f, 3.0f}));
  // The first session releases the lock the second one set, so a lock has no owner.
  EXPECT_EQ(command("FLTR:TIME:LOCK 0"), kNoErrors);
  EXPECT_EQ(query(other, "FLTR:TIME:LOCK?"), "0");
}

// Goes one past the limit for each filter. The two differ: a mass refusal is repeated for every
// signal, a time refusal ends the command at once.
TEST_F(FltrRootTest, ExplicitCoefficientsUpToAndPastTheEnginesLimits) {
  // Nineteen mass coefficients and nine time coefficients are the most the engine takes.
  std::string nineteen = "FLTR:MASS:COEF 1";
  // Uses the values 1 to 19, all different, so a list that is cut or shifted shows in the size or
  // the last value.
  for (int i = 2; i <= 19; ++i) nineteen += std::string(",") + std::to_string(i);
  ASSERT_EQ(command(nineteen), kNoErrors);
  EXPECT_EQ(massWords(3).size(), 19u);
  EXPECT_EQ(massWords(3).back(), 19.0f);
  const std::vector<float> kept = massWords(3);

  // Twenty: the engine refuses the coefficients on every signal and keeps the old ones; its
  // update still answers success, so the command goes on through the signals.
  const std::string twenty = nineteen + ",20";
  // (The queue's items are cut at 128 characters, the command line included.)
  const std::string errors = command(twenty);
  EXPECT_EQ(errors.rfind("-310,", 0), 0u) << errors;
  // One message for each of the four signals shows that the command did not stop at the first
  // refusal.
  EXPECT_EQ(occurrences(errors, "Attempt to define mass filter with more"), 4) << errors;
  for (uint16_t s = 0; s < 4; ++s) EXPECT_EQ(massWords(s), kept) << "signal " << s;
  // Eighteen characters are exactly the first two values with their commas, nine characters each.
  EXPECT_EQ(query("FLTR:MASS:COEF?").substr(0, 18), "1.000000,2.000000,");

  std::string nine = "FLTR:TIME:COEF 0.1";
  // Adds eight values to the one already in the text, nine in all.
  for (int i = 2; i <= 9; ++i) nine += ",0.1";
  ASSERT_EQ(command(nine), kNoErrors);
  EXPECT_EQ(timeWords(1).size(), 9u);
  EXPECT_EQ(query("FLTR:TIME:COEF?"),
            "0.100000,0.100000,0.100000,0.100000,0.100000,0.100000,0.100000,0.100000,0.100000");
  // Ten: refused, and the refusal ends the command at the first signal.
  ASSERT_EQ(command("FLTR:TIME:CALC COEF,1,2,1"), kNoErrors);
  // The definition was set to 1,2,1 just before, so what is kept after the refusal cannot be
  // mistaken for the nine equal values.
  const std::string ten = nine + ",0.1";
  const std::string refused = command(ten);
  EXPECT_EQ(refused.rfind("-310,", 0), 0u) << refused;
  EXPECT_EQ(occurrences(refused, "Attempt to define time filter with more"), 1) << refused;
  for (uint16_t s = 0; s < 4; ++s)
    EXPECT_EQ(timeWords(s), (std::vector<float>{1.0f, 2.0f, 1.0f})) << "signal " << s;
  // The stored definition must stay as well as the engine's words. Signal 1 is looked at because
  // the command ended before reaching it.
  EXPECT_EQ(TimeFilter[1].type, FILTER_COEF);
  EXPECT_EQ(TimeFilter[1].nParms, 3);
}

// TEST_F forms a class name from the fixture's name, so the template instance needs a plain name
// of its own.
class QuillFltrRootTest : public QuillRig<FltrRootTest> {};

TEST_F(QuillFltrRootTest, ASettingReachesTheQuillsOneSignalOnly) {
  ASSERT_EQ(msConfig.maxSignals, 1);
  // Fills the blocks of all four signals, including those beyond this instrument's one, so that
  // signals 1 to 3 hold an ISTD design that a stray write would change.
  for (uint16_t s = 0; s < 4; ++s) ASSERT_EQ(RecomputeMassFilter(s), 0);
  const std::vector<float> istd = massWords(1);
  ASSERT_EQ(istd.size(), 5u);
  EXPECT_EQ(command("FLTR:MASS:CALC GAUS"), kNoErrors);
  EXPECT_EQ(MassFilter[0].type, FILTER_GAUS);
  // Signal 0 must have left its old definition and hold a filter of several coefficients, while
  // the loop below expects the other three to be untouched.
  EXPECT_GT(massWords(0).size(), 1u);
  for (uint16_t s = 1; s < 4; ++s) {
    EXPECT_EQ(MassFilter[s].type, FILTER_ISTD) << "signal " << s;
    EXPECT_EQ(massWords(s), istd) << "signal " << s;
  }
}

}  // namespace
