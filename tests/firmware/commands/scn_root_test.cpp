// The SCN root through a real parser process: defaults, the range, step, threshold and word
// edges, the scan locks and what *RST keeps, the edit group of each session and the change marks
// that rebuild a running acquisition (never under the "SCN" lock), the group re-fit after a new
// configured mass range, the recheck after a calibration change, the fill of a signal's block,
// and the replies of SCN:ETIM? and SCN:MCFW? against recipes built here.
#include <algorithm>
#include <cmath>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "firmware/commands/acq_methods.h"
#include "firmware/core/acq_recipe.h"
#include "firmware/control/acq_rtns.h"
#include "firmware/control/acq_scan.h"
#include "firmware/control/mass_axis.h"
#include "firmware/control/parm_change.h"
#include "firmware/engine/ae_estimates.h"
#include "firmware/engine/ae_filters.h"
#include "tests/firmware/commands/scn_rig.h"

namespace {

// Adds one helper to the rig. fullRange reads msConfig at the moment of the call, so a test that
// changes the configured masses has to build its expected text after the change; a string taken
// earlier still holds the old limits.
class ScnRootTest : public ScnRig {
 protected:
  std::string fullRange() const {
    return massText(msConfig.minMass) + "," + massText(msConfig.maxMass);
  }
};

// Stands in a step's third field where no error is expected. An expected error is written as code,
// bar, text, and the text may be just a part of the message: the NAVG rows below expect "number of
// scans" out of the longer "Argument 'number of scans' is out of range" reply.
constexpr const char* NO_ERROR = nullptr;

// Asks the defaults twice, first through the queries and then in the stored records, because a
// reply shows just the edit group of signal 0 and would miss a group that was left unset.
TEST_F(ScnRootTest, PowerOnDefaults) {
  // The default step is two mass steps downward. It is stored as the count -2, but SCN:MASS:STEP?
  // prints the size without the sign and SCN:MASS:DIR? answers "down" for it, hence the positive 2
  // here and the -2 in the record check below.
  const std::string step = massText(2 * msConfig.massStep);
  const std::string range = fullRange();
  runSteps({
      {"SCN:MASS:RANG?", range.c_str(), NO_ERROR},
      {"SCN:MASS?", range.c_str(), NO_ERROR},
      {"SCN:MASS:STEP?", step.c_str(), NO_ERROR},
      {"SCN:MASS:DIR?", "down", NO_ERROR},
      {"SCN:MASS:DCT?", "0.000000", NO_ERROR},
      {"SCN:NAVG?", "1", NO_ERROR},
      {"SCN:NSAM?", "4", NO_ERROR},
      {"SCN:NSAM:MODE?", "NORM", NO_ERROR},
      {"SCN:THR?", "1000", NO_ERROR},
      {"SCN:TYPE?", "NORM", NO_ERROR},
      {"SCN:PEAK:QUAL?", "MAXOF3", NO_ERROR},
      {"SCN:GRP?", "0", NO_ERROR},
      {"SCN:GRP:ACT?", "0", NO_ERROR},
      {"SCN:GRP:EDT?", "0", NO_ERROR},
      {"SCN:LOCK?", "0", NO_ERROR},
      {"SCN:DFMT?", "<unsupported>", NO_ERROR},
      {"SCN:DFMT ASCII", nullptr, NO_ERROR},
      {"SCN:PEAK:ISOI?", "0,0.00,0.00,0.00,0.00,0.00,0.00", NO_ERROR},
      {"SCN:PEAK:SHAP:LOCK?", "0", NO_ERROR},
      {"SCN:PEAK:SHAP:ETIM?", "0.000000", NO_ERROR},
      {"SCN:PEAK:SHAP:WGHT?", "0.000000", NO_ERROR},
      {"SCN:PEAK:SHAP:DEF:NBLK?", "0", NO_ERROR},
      {"SCN:PEAK:SHAP:DEF?", "<not supported>", NO_ERROR},
      {"SCN:PEAK:SHAP:DEF:BLCK? 1", "<not supported>", NO_ERROR},
      {"SCN:PEAK:SHAP:WDTH?", "<not supported>", NO_ERROR},
  });
  // Every group of every signal starts alike, with its marks clear.
  for (uint16_t s = 0; s < SCN_SIGNAL_COUNT; ++s) {
    EXPECT_EQ(settings(s).recheck, 0) << s;
    EXPECT_EQ(settings(s).activeGroup, 0) << s;
    // Group numbers run from 0 to 29, so a stride of 29 looks at the first and the last group of a
    // signal and skips those between.
    for (uint16_t g = 0; g < SCN_GROUP_COUNT; g += 29) {
      EXPECT_EQ(group(s, g).rangeCount, 1);
      EXPECT_EQ(group(s, g).startMass[0], msConfig.minMass);
      EXPECT_EQ(group(s, g).endMass[0], msConfig.maxMass);
      EXPECT_EQ(group(s, g).stepCount, -2);
      // Slot 29 is the last threshold. With one range in use it is not printed by SCN:THR?, so the
      // record is read directly to show that the unused slots are filled with the default too.
      EXPECT_EQ(group(s, g).thresholds[29], 1000u);
    }
  }
  for (uint8_t lock : scnParms->scanLocks) EXPECT_EQ(lock, 0);
}

TEST_F(ScnRootTest, RangesAreCheckedInPairsBeforeAnyIsStored) {
  const std::string range = fullRange();
  // The steps build on one another: a refused list must leave the four masses of the first step in
  // the reply. In "50,100,200" the complete pair 50,100 is dropped together with the lone 200. The
  // rounding rows fit a mass step of 0.05: 50.012 is 1000.24 steps and becomes 1000, or 50.00,
  // while 60.037 is 1200.74 steps and becomes 1201, or 60.05.
  runSteps({
      {"SCN:MASS:RANG 50,100,200,300", nullptr, NO_ERROR},
      {"SCN:MASS:RANG?", "50.00,100.00,200.00,300.00", NO_ERROR},
      // A low mass alone: nothing stored.
      {"SCN:MASS:RANG 50,100,200", nullptr,
       "-222|Low mass (200.000000) specified without corresponding high mass.  Ignored."},
      {"SCN:MASS:RANG?", "50.00,100.00,200.00,300.00", NO_ERROR},
      // Outside the configured masses, or reversed: the whole list is refused.
      {"SCN:MASS:RANG 60,70,1,20", nullptr, "-222|Invalid mass range"},
      {"SCN:MASS:RANG 70,60", nullptr, "-222|Invalid mass range"},
      {"SCN:MASS:RANG?", "50.00,100.00,200.00,300.00", NO_ERROR},
      // Printed rounded to whole mass steps.
      {"SCN:MASS 50.012,60.037", nullptr, NO_ERROR},
      {"SCN:MASS?", "50.00,60.05", NO_ERROR},
      // No parameter: no range, and both lists answer empty.
      {"SCN:MASS:RANG", nullptr, NO_ERROR},
      {"SCN:MASS:RANG?", "", NO_ERROR},
      {"SCN:THR?", "", NO_ERROR},
  });
  // An empty list is a legal state, held as a count of 0. SCN:THR? prints one threshold for each
  // range in use, which is why its reply above is empty as well although the thresholds are still
  // stored.
  EXPECT_EQ(group(0, 0).rangeCount, 0);

  // Thirty pairs are the most.
  std::string line = "SCN:MASS:RANG ";
  std::string reply;
  // Builds the pairs 10,11 then 12,13 up to 68,69, which makes 60 arguments on one line. Whole
  // masses are whole numbers of mass steps, so the expected reply can be written by adding ".00"
  // with no rounding to allow for.
  for (int r = 0; r < 30; ++r) {
    const std::string low = std::to_string(10 + 2 * r), high = std::to_string(11 + 2 * r);
    line += (r > 0 ? "," : "") + low + "," + high;
    reply += (r > 0 ? "," : "") + low + ".00," + high + ".00";
  }
  runSteps({{line.c_str(), nullptr, NO_ERROR}, {"SCN:MASS:RANG?", reply.c_str(), NO_ERROR}});
  EXPECT_EQ(group(0, 0).rangeCount, 30);
  (void)range;
}

// The direction is the sign of the step count, and SCN:MASS:STEP replaces the size while keeping
// that sign. DIR UP sent twice stays up, so the command sets the sign and does not flip it.
TEST_F(ScnRootTest, StepsKeepTheirDirection) {
  const std::string min = massText(msConfig.massStep);
  // With a mass step of 0.05, 0.12 is 2.4 steps and is stored as 2, printed 0.10. 0.001 rounds to
  // 0 steps and is lifted to 1, because a count of 0 would lose both the size and the direction.
  // Zero and negative sizes are refused before any rounding.
  runSteps({
      {"SCN:MASS:STEP 0.1", nullptr, NO_ERROR},
      {"SCN:MASS:STEP?", "0.10", NO_ERROR},
      {"SCN:MASS:DIR?", "down", NO_ERROR},
      // A whole number of mass steps, at least one.
      {"SCN:MASS:STEP 0.12", nullptr, NO_ERROR},
      {"SCN:MASS:STEP?", "0.10", NO_ERROR},
      {"SCN:MASS:STEP 0.001", nullptr, NO_ERROR},
      {"SCN:MASS:STEP?", min.c_str(), NO_ERROR},
      {"SCN:MASS:STEP 0", nullptr, "-222|Mass step must be positive."},
      {"SCN:MASS:STEP -0.5", nullptr, "-222|Mass step must be positive."},
      {"SCN:MASS:STEP?", min.c_str(), NO_ERROR},
      {"SCN:MASS:STEP 0.5", nullptr, NO_ERROR},
      {"SCN:MASS:DIR UP", nullptr, NO_ERROR},
      {"SCN:MASS:DIR?", "up", NO_ERROR},
      {"SCN:MASS:STEP?", "0.50", NO_ERROR},
      {"SCN:MASS:DIR UP", nullptr, NO_ERROR},
      {"SCN:MASS:DIR?", "up", NO_ERROR},
      {"SCN:MASS:DIR DOWN", nullptr, NO_ERROR},
      {"SCN:MASS:DIR?", "down", NO_ERROR},
      {"SCN:MASS:DIR SIDEWAYS", nullptr, "-222|Unknown scan mass direction type:"},
      {"SCN:MASS:DIR?", "down", NO_ERROR},
      {"SCN:MASS:DCT 1.25", nullptr, NO_ERROR},
      {"SCN:MASS:DCT?", "1.250000", NO_ERROR},
  });
  // The last step size was 0.5 and the last direction down, so at a mass step of 0.05 the count is
  // -10. lround is needed because the division may land just beside a whole number, and a plain
  // cast would then cut it to 9. The step in AMU must equal the count times the mass step, with
  // the same sign.
  const ScanGroup& g = group(0, 0);
  EXPECT_EQ(g.stepCount, -static_cast<int32_t>(std::lround(0.5 / msConfig.massStep)));
  EXPECT_DOUBLE_EQ(g.step, g.stepCount * msConfig.massStep);
}

TEST_F(ScnRootTest, ThresholdsRepeatTheLastValue) {
  // Three ranges are set first because SCN:THR? prints one value per range; with the single
  // default range the repeated values would not be visible.
  command("SCN:MASS:RANG 50,60,70,80,90,100");
  // Values are rounded to whole counts, so 10.5 gives 11 and 10.49 gives 10. 3e9 is held at
  // 2147483647, the largest signed 32-bit number, and no error is raised. In "5,-1" the negative
  // value comes second, yet the 5 must not reach the first slot.
  runSteps({
      {"SCN:THR 500", nullptr, NO_ERROR},
      {"SCN:THR?", "500,500,500", NO_ERROR},
      {"SCN:THR 500,600", nullptr, NO_ERROR},
      {"SCN:THR?", "500,600,600", NO_ERROR},
      {"SCN:THR 10.5,10.49,0", nullptr, NO_ERROR},
      {"SCN:THR?", "11,10,0", NO_ERROR},
      {"SCN:THR 1,3e9", nullptr, NO_ERROR},
      {"SCN:THR?", "1,2147483647,2147483647", NO_ERROR},
      // A negative value anywhere: nothing stored.
      {"SCN:THR 5,-1", nullptr, "-222|Threshold must be non-negative."},
      {"SCN:THR?", "1,2147483647,2147483647", NO_ERROR},
  });
  // The last value fills the array to its end, past the three ranges in use: slot 0 gets 500 and
  // slots 1 to 29 get 600. The query cannot show the slots beyond the third, so the record is
  // read.
  command("SCN:THR 500,600");
  for (uint16_t i = 1; i < SCN_RANGE_COUNT; ++i) EXPECT_EQ(group(0, 0).thresholds[i], 600u) << i;
  EXPECT_EQ(group(0, 0).thresholds[0], 500u);
}

TEST_F(ScnRootTest, CountsAndWordsRefuseWhatIsOutOfRange) {
  // For a limit, both the last accepted value and the first refused one are sent, and a later
  // query shows that the refusal kept the old value. SCN:GRP:EDT 29 near the end moves the session
  // to group 29, so the queries after this block of steps read that group and no longer group 0.
  runSteps({
      {"SCN:NAVG 32767", nullptr, NO_ERROR},
      {"SCN:NAVG?", "32767", NO_ERROR},
      {"SCN:NAVG 0", nullptr, "-222|Argument 'number of scans' is out of range [1,32767]."},
      {"SCN:NAVG 32768", nullptr, "-222|number of scans"},
      {"SCN:NAVG?", "32767", NO_ERROR},
      {"SCN:NSAM 128", nullptr, NO_ERROR},
      {"SCN:NSAM 129", nullptr, "-222|Argument 'number of samples' is out of range [1,128]."},
      {"SCN:NSAM 0", nullptr, "-222|number of samples"},
      {"SCN:NSAM?", "128", NO_ERROR},
      {"SCN:NSAM:MODE LOG2", nullptr, NO_ERROR},
      {"SCN:NSAM:MODE?", "LOG2", NO_ERROR},
      {"SCN:NSAM:MODE CUBE", nullptr, "-222|Unrecognized number of samples mode:"},
      {"SCN:NSAM:MODE?", "LOG2", NO_ERROR},
      {"SCN:TYPE FNORM", nullptr, NO_ERROR},
      {"SCN:TYPE?", "FNORM", NO_ERROR},
      {"SCN:TYPE TNORM", nullptr, NO_ERROR},
      {"SCN:TYPE?", "TNORM", NO_ERROR},
      {"SCN:TYPE ODD", nullptr, "-222|Unrecognized scan type:"},
      {"SCN:TYPE?", "TNORM", NO_ERROR},
      {"SCN:PEAK:QUAL MAXOF5", nullptr, NO_ERROR},
      {"SCN:PEAK:QUAL?", "MAXOF5", NO_ERROR},
      {"SCN:PEAK:QUAL MAXOF7", nullptr, "-222|Unrecognized peak detection type:"},
      {"SCN:GRP 30", nullptr, "-222|Argument 'group number' is out of range [0,29]."},
      {"SCN:GRP:EDT -1", nullptr, "-222|group number"},
      {"SCN:GRP:EDT 29", nullptr, NO_ERROR},
      {"SCN:GRP:EDT?", "29", NO_ERROR},
      {"SCN:PEAK:ISOI 0,1,2", nullptr, NO_ERROR},
      {"SCN:PEAK:ISOI 1", nullptr, "-222|ISOI mode not supported on this instrument."},
      {"SCN:PEAK:PREC", nullptr, "-310|Command obsoleted by the SCN:PEAK:SHAP subsystem."},
      {"SCN:PEAK:SHAP:WGHT 1", nullptr, "-222|ISOI mode not supported on this instrument."},
      {"SCN:PEAK:SHAP:MEAS", nullptr, "-222|ISOI mode not supported"},
      {"SCN:ETIM? LATER", nullptr, "-222|Unrecognized estimated time type:"},
  });
  // Stored values no query could set are reported as faults of the record.
  group(0, 29).scanType = 7;
  // These numbers are written straight into group 29, the session's edit group since SCN:GRP:EDT
  // 29, because the commands take words and refuse unknown ones. The queries then have no word to
  // print and report -310 with the number found.
  group(0, 29).samplesMode = 3;
  group(0, 29).peakQualification = 4;
  runSteps({
      {"SCN:TYPE?", nullptr, "-310|Unknown SCN type '7'."},
      {"SCN:NSAM:MODE?", nullptr, "-310|Unknown SCN nsam mode '3'."},
      {"SCN:PEAK:QUAL?", nullptr, "-310|Unknown SCN peak qualification type '4'."},
  });
}

TEST_F(ScnRootTest, PeakShapeFormsAreAcceptedOnlyOnTheQuillFamily) {
  // The model is a global that the command handlers read while they run, so it is switched for
  // these steps and put back by hand at the end.
  const uint16_t model = instrumentModel;
  instrumentModel = MS_MODEL_QUILL;
  // Accepted does not mean stored: after SHAP:LOCK 1 the query still answers 0, and after
  // SHAP:WGHT 1 it still answers 0.000000.
  runSteps({
      {"SCN:PEAK:SHAP:WGHT 1", nullptr, NO_ERROR},
      {"SCN:PEAK:SHAP:DEF", nullptr, NO_ERROR},
      {"SCN:PEAK:SHAP:DEF:BLCK 1,2,3", nullptr, NO_ERROR},
      {"SCN:PEAK:SHAP:INTP LIN", nullptr, NO_ERROR},
      {"SCN:PEAK:SHAP:LOCK 1", nullptr, NO_ERROR},
      {"SCN:PEAK:SHAP:LOCK?", "0", NO_ERROR},
      {"SCN:PEAK:SHAP:MASS 1,2,3", nullptr, NO_ERROR},
      {"SCN:PEAK:SHAP:MEAS", nullptr, NO_ERROR},
      {"SCN:PEAK:SHAP:NSAM 1,2", nullptr, NO_ERROR},
      {"SCN:PEAK:SHAP:TSAM 4,FAST", nullptr, NO_ERROR},
      {"SCN:PEAK:SHAP:WDTH 0.5", nullptr, NO_ERROR},
      {"SCN:PEAK:SHAP:WGHT?", "0.000000", NO_ERROR},
      // ISOI stays refused on every model.
      {"SCN:PEAK:ISOI ON", nullptr, "-222|ISOI mode not supported on this instrument."},
  });
  instrumentModel = model;
}

TEST_F(ScnRootTest, DefaultRangeIsEachFamilysConfiguredMassRange) {
  // Rows: the family's configured masses; the range at power-on; the range after *RST, which is
  // the same range limited to the attainable masses.
  struct Row {
    const char* family;
    double minMass, maxMass;
    const char* range;
  } rows[] = {
      {"Quill", 1.6, 819.15, "1.60,819.15"},
      {"Heron", 3.0, 3276.0, "3.00,3276.00"},
  };
  // The loop writes the configured masses of another family into the global configuration. The
  // whole structure is saved so that one assignment after the loop restores it.
  const MsConfig saved = msConfig;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.family);
    // The order matters. The library is restarted first, then the masses are changed, and
    // initScnSubsys(1) comes last because the power-on start copies the configured masses into the
    // default ranges. With the masses set after it, the first query would still show the earlier
    // range.
    restartParserLibrary();
    msConfig.minMass = r.minMass;
    msConfig.maxMass = r.maxMass;
    ASSERT_EQ(initScnSubsys(1), 0) << postedTexts();
    ASSERT_EQ(PyxCreateParserProcess(0, "tScn", 100, 0, &parser_), 0);
    // *RST takes the narrower of the configured and the attainable masses: the higher of the two
    // lower limits and the lower of the two upper limits. Power-on, by contrast, takes the
    // configured limits as they are. The explicit double lets std::max and std::min compare values
    // that may differ in type.
    const std::string limited =
        massText(std::max<double>(r.minMass, axisLowestMassAttainable())) + "," +
        massText(std::min<double>(r.maxMass, axisHighestMassAttainable()));
    // 1.5 lies below the lower limit of both rows (1.6 and 3.0) and 3300 above both upper limits,
    // so the same two refusals fit either family.
    runSteps({
        {"SCN:MASS:RANG?", r.range, NO_ERROR},
        {"SCN:MASS:RANG 1.5,20", nullptr, "-222|Invalid mass range"},
        {"SCN:MASS:RANG 20,3300", nullptr, "-222|Invalid mass range"},
        {"*RST", nullptr, NO_ERROR},
        {"SCN:MASS:RANG?", limited.c_str(), NO_ERROR},
    });
  }
  msConfig = saved;
}

// ---- locks and *RST ----------------------------------------------------------------------------

TEST_F(ScnRootTest, LockQueryShowsTheLocksInUse) {
  // The reply prints the first lock, adds the second when it is set, and adds the third just when
  // the second is set too. So 0,1,0 answers "0,1", and 1,0,1 answers "1" although the third lock
  // is on. The rows run in order and also show that a lock left out of the command is cleared:
  // "1,1" directly after "1,0,1" answers "1,1" and not "1,1,1".
  struct Row {
    const char* set;
    const char* reply;
  } rows[] = {
      {"SCN:LOCK 1,0,1", "1"}, {"SCN:LOCK 1,1", "1,1"},  {"SCN:LOCK 0,1,1", "0,1,1"},
      {"SCN:LOCK 1", "1"},     {"SCN:LOCK 0,1,0", "0,1"}, {"SCN:LOCK 1,1,1", "1,1,1"},
      {"SCN:LOCK 0", "0"},
  };
  for (const Row& r : rows) {
    runSteps({{r.set, nullptr, NO_ERROR}, {"SCN:LOCK?", r.reply, NO_ERROR}});
  }
  // The reply to 1,0,1 is the same as the reply to 1, so the stored locks are read to show that
  // the third one was kept.
  command("SCN:LOCK 1,0,1");
  EXPECT_EQ(scnParms->scanLocks[0], 1);
  EXPECT_EQ(scnParms->scanLocks[1], 0);
  EXPECT_EQ(scnParms->scanLocks[2], 1);
}

TEST_F(ScnRootTest, LockedSettingsStillCheckTheirArgumentsButChangeNothing) {
  // Range, threshold and step are moved off their defaults before the locks go on, so that an
  // unchanged reply cannot be mistaken for a reset one. These commands note changes themselves,
  // which is why the notes are cleared before the locked steps.
  command("SCN:MASS:RANG 50,60;:SCN:THR 5;:SCN:MASS:STEP 0.5");
  command("SCN:LOCK 1,1,1");
  notes().clear();
  // Rows: a line, and the query with its reply, unchanged.
  runSteps({
      {"SCN:NAVG 5", nullptr, NO_ERROR},
      {"SCN:NAVG?", "1", NO_ERROR},
      {"SCN:NAVG 0", nullptr, "-222|number of scans"},
      {"SCN:MASS:STEP 1", nullptr, NO_ERROR},
      {"SCN:MASS:STEP?", "0.50", NO_ERROR},
      {"SCN:MASS:STEP 0", nullptr, "-222|Mass step must be positive."},
      {"SCN:TYPE RNORM", nullptr, NO_ERROR},
      {"SCN:TYPE?", "NORM", NO_ERROR},
      {"SCN:TYPE ODD", nullptr, "-222|Unrecognized scan type:"},
      {"SCN:PEAK:QUAL MAXOF5", nullptr, NO_ERROR},
      {"SCN:PEAK:QUAL?", "MAXOF3", NO_ERROR},
      {"SCN:MASS:RANG 70,80", nullptr, NO_ERROR},
      {"SCN:MASS:RANG?", "50.00,60.00", NO_ERROR},
      {"SCN:MASS:RANG 50,100,200", nullptr, "-222|Low mass (200.000000)"},
      {"SCN:THR 7", nullptr, NO_ERROR},
      {"SCN:THR?", "5", NO_ERROR},
      {"SCN:THR -7", nullptr, "-222|Threshold must be non-negative."},
  });
  EXPECT_TRUE(notes().empty()) << "a locked setting marked a change";
  // What no lock covers changes.
  runSteps({
      {"SCN:NSAM 8", nullptr, NO_ERROR},
      {"SCN:NSAM?", "8", NO_ERROR},
      {"SCN:NSAM:MODE LOG2", nullptr, NO_ERROR},
      {"SCN:MASS:DIR UP", nullptr, NO_ERROR},
      {"SCN:MASS:DIR?", "up", NO_ERROR},
      {"SCN:MASS:DCT 2", nullptr, NO_ERROR},
      {"SCN:MASS:DCT?", "2.000000", NO_ERROR},
  });
  // One note for each of the four settings: NSAM, NSAM:MODE, DIR and DCT. Group 0 is both the edit
  // group and the active group here, otherwise none of them would note.
  EXPECT_EQ(notes().size(), 4u);
}

TEST_F(ScnRootTest, ResetKeepsWhatTheLocksCoverAndThePeakQualification) {
  const double low = std::max<double>(msConfig.minMass, axisLowestMassAttainable());
  const double high = std::min<double>(msConfig.maxMass, axisHighestMassAttainable());
  const std::string limited = massText(low) + "," + massText(high);
  const std::string step = massText(2 * msConfig.massStep);
  // SCN:GRP:EDT 4 has to come first so that the settings after it go to group 4. SCN:GRP 4 at the
  // end makes that group active, which lets the test see *RST bring the active group back to 0 as
  // well.
  const char* edits =
      "SCN:GRP:EDT 4;:SCN:MASS:RANG 50,60,70,80;:SCN:THR 5,6;:SCN:MASS:STEP 0.5;"
      ":SCN:NAVG 9;:SCN:TYPE FNORM;:SCN:PEAK:QUAL MAXOF5;:SCN:NSAM 16;:SCN:NSAM:MODE LOG2;"
      ":SCN:MASS:DCT 3;:SCN:GRP 4";
  // Rows: the locks; what the edited group answers after *RST.
  struct Row {
    const char* locks;
    const char* range;
    const char* thr;
    const char* step;
    const char* navg;
    const char* type;
    const char* dct;
  } rows[] = {
      {"SCN:LOCK 0,0,0", limited.c_str(), "1000", step.c_str(), "1", "NORM", "0.000000"},
      {"SCN:LOCK 0,1,0", "50.00,60.00,70.00,80.00", "1000,1000", step.c_str(), "1", "NORM",
       "0.000000"},
      {"SCN:LOCK 1,0,1", limited.c_str(), "5", "0.50", "9", "FNORM", "3.000000"},
      {"SCN:LOCK 1,1,1", "50.00,60.00,70.00,80.00", "5,6", "0.50", "9", "FNORM", "3.000000"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.locks);
    // The row before may have left locks on, and these would silently swallow the edits, so the
    // locks are opened first, then the edits are made, then the row's own locks are set.
    command("SCN:LOCK 0,0,0");
    command(edits);
    command(r.locks);
    // An edit that was refused would make the comparison after *RST meaningless, so the row stops
    // here unless the error queue is empty.
    ASSERT_EQ(errors(), "0,\": No errors\"");
    command("*RST");
    runSteps({
        {"SCN:GRP:EDT?", "0", NO_ERROR},
        {"SCN:GRP?", "0", NO_ERROR},
        {"SCN:GRP:EDT 4", nullptr, NO_ERROR},
        {"SCN:MASS:RANG?", r.range, NO_ERROR},
        {"SCN:THR?", r.thr, NO_ERROR},
        {"SCN:MASS:STEP?", r.step, NO_ERROR},
        {"SCN:NAVG?", r.navg, NO_ERROR},
        {"SCN:TYPE?", r.type, NO_ERROR},
        {"SCN:MASS:DCT?", r.dct, NO_ERROR},
        // Always kept, and always back to their defaults.
        {"SCN:PEAK:QUAL?", "MAXOF5", NO_ERROR},
        {"SCN:NSAM?", "4", NO_ERROR},
        {"SCN:NSAM:MODE?", "NORM", NO_ERROR},
    });
    // "SCN:LOCK " is nine characters long, so index 9 is the digit of the first lock.
    EXPECT_EQ(scnParms->scanLocks[0], r.locks[9] == '1' ? 1 : 0) << "*RST keeps the locks";
  }
}

TEST_F(ScnRootTest, ResetFromATaskWithoutASessionChangesNothing) {
  command("SCN:NAVG 9;:SCN:GRP 3");
  // The values set above must really differ from the defaults 1 and 0, or a reset that did run
  // could not be told from one that did not.
  ASSERT_EQ(group(0, 0).averages, 9);
  // The test's own task has no session record.
  EXPECT_EQ(initScnSubsys(0), 0) << postedTexts();
  EXPECT_EQ(group(0, 0).averages, 9);
  EXPECT_EQ(settings(0).activeGroup, 3);
  // And ResetInstrument reaches the SCN reset.
  command("*RST");
  // The same reset, now run inside the parser's session by *RST, does take effect. That shows the
  // earlier call left the values alone because of its task, and not because the reset does
  // nothing.
  EXPECT_EQ(group(0, 0).averages, 1);
  EXPECT_EQ(settings(0).activeGroup, 0);
}

// ---- sessions, edit signals and change marks --------------------------------------------------

TEST_F(ScnRootTest, EachSessionEditsItsOwnGroupOfTheEditSignal) {
  // Three owners are told apart here: the edit group number belongs to the session, the group
  // records and the active group belong to the signal, and the edit signal is common to both
  // sessions.
  ScpiHandle* other = otherSession();
  command("SCN:GRP:EDT 3;:SCN:NAVG 7");
  EXPECT_EQ(query("SCN:GRP:EDT?"), "3");
  EXPECT_EQ(query("SCN:GRP:EDT?", other), "0");
  EXPECT_EQ(query("SCN:NAVG?", other), "1");
  // Both sessions now point at the same record, so the second reads the 7 that the first one
  // wrote.
  command("SCN:GRP:EDT 3", other);
  EXPECT_EQ(query("SCN:NAVG?", other), "7");
  EXPECT_EQ(group(0, 3).averages, 7);
  // The edit signal decides whose group: signal 2's group 3 is another group.
  editSignal() = 2;
  // The session's edit group is still 3, but it now means group 3 of signal 2, which holds the
  // default of 1.
  EXPECT_EQ(query("SCN:NAVG?"), "1");
  command("SCN:NAVG 11;:SCN:GRP 3");
  EXPECT_EQ(group(2, 3).averages, 11);
  EXPECT_EQ(settings(2).activeGroup, 3);
  EXPECT_EQ(settings(0).activeGroup, 0);
  EXPECT_EQ(query("SCN:GRP?", other), "3");
  editSignal() = 0;
  EXPECT_EQ(query("SCN:GRP?", other), "0");
  EXPECT_EQ(errors(), "0,\": No errors\"");
  EXPECT_EQ(errors(other), "0,\": No errors\"");
}

TEST_F(ScnRootTest, OnlyChangesToTheActiveGroupMarkAndNoteOutsideTheLock) {
  struct Row {
    // The rows depend on their order, because the edit group and the active group carry over from
    // one to the next. "SCN:NAVG 4" is silent since group 5 is edited while group 0 is active, and
    // after "SCN:GRP 5" the next NAVG notes.
    const char* line;
    size_t notes;  // NoteNewAcquireRecipe calls
    bool marked;   // signal 0's recheck mark afterwards
  } rows[] = {
      {"SCN:NAVG 3", 1, true},
      {"SCN:GRP:EDT 5;:SCN:NAVG 4", 0, false},  // group 5 is not active
      {"SCN:GRP 0", 0, false},                   // the same active group
      {"SCN:GRP 5", 1, true},                    // another active group
      {"SCN:NAVG 6", 1, true},                   // group 5 is active now
      {"SCN:NAVG 0", 0, false},                  // refused
      {"SCN:GRP:EDT 1;:SCN:GRP 1", 1, true},
      {"SCN:MASS:RANG 50,60;:SCN:THR 1", 2, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    // The mark and the notes are cleared for every row so that a row is judged by its own line
    // alone. The errors() call after the command empties the queue for the row whose argument is
    // refused.
    settings(0).recheck = 0;
    notes().clear();
    command(r.line);
    errors();
    EXPECT_EQ(notes().size(), r.notes);
    // A note is recorded as a bool that tells whether the "SCN" lock was free when the hook ran.
    // The last row has two changes on one line and must give two notes, so changes are not
    // gathered into one.
    for (bool free : notes()) EXPECT_TRUE(free) << "noted while holding \"SCN\"";
    EXPECT_EQ(settings(0).recheck != 0, r.marked);
  }
}

// ---- recheck and re-fit ------------------------------------------------------------------------

TEST_F(ScnRootTest, RefitMovesRangesIntoTheConfiguredMassesAndRecomputesSteps) {
  // Against the later limits of 15 and 45, the first range starts too low, the second lies wholly
  // below and the third ends too high, which covers the cases of the clamp for group 0.
  command("SCN:MASS:RANG 10,20,2,5,40,50;:SCN:MASS:STEP 0.5");
  command("SCN:GRP:EDT 1;:SCN:MASS:RANG");  // a group without range keeps its step
  // The edit group is still 1, so the range goes to group 1 of signal 1. It lies wholly above the
  // new maximum, and its start must come back as 45.
  editSignal() = 1;
  command("SCN:MASS:RANG 990,999");
  ASSERT_EQ(errors(), "0,\": No errors\"");
  const MsConfig saved = msConfig;
  const double stepBefore = group(0, 1).step;
  msConfig.minMass = 15.0;
  msConfig.maxMass = 45.0;
  // The mass step is doubled from the 0.05 that the count implies. 0.5 AMU was stored as -10
  // steps; the re-fit keeps the count and works out the step again, so it becomes -1.0 AMU. The
  // group without a range is skipped and keeps its old step in AMU.
  msConfig.massStep = 0.1;
  msConfig.maxSignals = 1;
  settings(0).recheck = 0;
  // Failures in these routines leave by a long jump. CatchLongJump returns 0 when the call came
  // back normally and the jump's value otherwise, which is -1 in the fill tests below.
  ASSERT_EQ(CatchLongJump([] { PscnRcfg(); }), 0) << postedTexts();
  const ScanGroup& g = group(0, 0);
  // A range outside the limits collapses onto the nearest one: 2 to 5 becomes 15 to 15. It stays
  // in the list, so the range count and the thresholds beside it still match.
  const double expected[][2] = {{15.0, 20.0}, {15.0, 15.0}, {40.0, 45.0}};
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(g.startMass[r], expected[r][0]) << r;
    EXPECT_EQ(g.endMass[r], expected[r][1]) << r;
  }
  EXPECT_DOUBLE_EQ(g.step, -10 * 0.1);
  EXPECT_EQ(group(0, 1).step, stepBefore);
  // Signal 1 is within maxSignals: its group 1 is re-fitted too; the marks are left alone.
  EXPECT_EQ(group(1, 1).startMass[0], 45.0);
  EXPECT_EQ(settings(0).recheck, 0);
  msConfig = saved;
}

TEST_F(ScnRootTest, CalibrationChangeMarksTheSignalAndTheEstimateRechecks) {
  editSignal() = 2;
  command("SCN:MASS:RANG 5,20");
  ASSERT_EQ(errors(), "0,\": No errors\"");
  // The offset moves the lowest attainable mass above 5 AMU without a note (as a restored
  // calibration would), so only the gain's change below marks the signal.
  const double masos = P("masos")->slot[2].on;
  setOn("masos", 200.0, 2);
  setOn("masos", 200.0, 0);
  // Proves the setup before the result is judged: 5 AMU, the low end of signal 2's range, can no
  // longer be reached.
  ASSERT_FALSE(axisMassAttainable(5.0f));
  ASSERT_EQ(settings(2).recheck, 1) << "the range was changed in the active group";
  ASSERT_EQ(settings(0).recheck, 0);
  // The range command has already marked signal 2. Without clearing the mark and the notes here,
  // the check after the gain change would pass even if that change marked nothing.
  settings(2).recheck = 0;
  notes().clear();
  const double gain = P("masgs")->slot[2].on;
  ASSERT_EQ(CatchLongJump([&] { parmOnValueSetSS(2, P("masgs"), gain + 1.0, 1); }), 0)
      << postedTexts();
  EXPECT_EQ(settings(2).recheck, 1);
  ASSERT_EQ(notes().size(), 1u);
  EXPECT_TRUE(notes()[0]);
  EXPECT_EQ(settings(0).recheck, 0) << "only the changed signal is marked";
  // The estimate rechecks first and refuses; the mark stays.
  runSteps({{"SCN:ETIM?", nullptr, "1310|Mass range not attainable by instrument"},
            {"SCN:MCFW?", nullptr, "1310|Mass range not attainable by instrument"}});
  // The mark is cleared by a recheck that passes, not by one that was tried. A refused estimate
  // must leave it set, or the next acquisition would take the bad range as checked.
  EXPECT_EQ(settings(2).recheck, 1);
  // Mended, it passes and clears the mark.
  command("SCN:MASS:RANG 50,60");
  const std::string etim = query("SCN:ETIM?");
  // The figure depends on the calibration just changed, so its form is checked and not its value.
  EXPECT_TRUE(std::regex_match(etim, std::regex("[0-9]+\\.[0-9]{6}"))) << etim;
  EXPECT_EQ(errors(), "0,\": No errors\"");
  EXPECT_EQ(settings(2).recheck, 0);
  // One saved offset is put back into slots 2 and 0, which relies on both having held the same
  // value at the start.
  setOn("masos", masos, 2);
  setOn("masos", masos, 0);
}

TEST_F(ScnRootTest, SignalWithoutRangePassesEveryRecheck) {
  command("SCN:MASS:RANG");
  settings(0).recheck = 1;
  setOn("masos", 10000.0, 0);  // nothing is attainable
  // With no range there is no mass to test, so the recheck passes and clears the mark even under
  // an offset that puts the whole axis out of reach.
  EXPECT_EQ(CatchLongJump([&] { recheckScanParms(&settings(0)); }), 0);
  EXPECT_EQ(settings(0).recheck, 0);
}

TEST_F(ScnRootTest, UnattainableRangeAtPowerOnFailsTheStart) {
  restartParserLibrary();
  // The offset has to be in place before initScnSubsys(1), because the start itself checks the
  // default ranges. No session asked for this, so the error is looked for among the posted entries
  // and not in a session's queue.
  setOn("masos", 10000.0, 0);
  posted().clear();
  EXPECT_NE(initScnSubsys(1), 0);
  EXPECT_TRUE(entryPosted(postedCopy(), 1310, "Mass range not attainable by instrument"))
      << postedTexts();
}

// ---- fill-in, estimates ------------------------------------------------------------------------

TEST_F(ScnRootTest, FillInBuildsTheBlockTheScanTypeAsks) {
  command("SCN:MASS:RANG 50,60;:SCN:THR 77;:SCN:NAVG 3;:SCN:NSAM 8");
  // NORM detects peaks and uses the scan code in both data formats. The other types skip peak
  // detection and use the raw code in format 2, but the scan code in format 1. Filtering is on for
  // NORM and FNORM and off for RNORM and TNORM, so those last two build equal blocks.
  struct Row {
    const char* type;
    uint16_t dataFormat;
    uint16_t code;
    bool peaks;
    uint8_t filtering;
  } rows[] = {
      {"NORM", 1, ACQ_SCAN_CODE, true, 1},   {"NORM", 2, ACQ_SCAN_CODE, true, 1},
      {"FNORM", 1, ACQ_SCAN_CODE, false, 1}, {"FNORM", 2, ACQ_RAW_CODE, false, 1},
      {"RNORM", 1, ACQ_SCAN_CODE, false, 0}, {"RNORM", 2, ACQ_RAW_CODE, false, 0},
      {"TNORM", 1, ACQ_SCAN_CODE, false, 0}, {"TNORM", 2, ACQ_RAW_CODE, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.type) + " format " + std::to_string(r.dataFormat));
    command(std::string("SCN:TYPE ") + r.type);
    msConfig.dataFormat = r.dataFormat;
    auto recipe = std::make_unique<AcqRecipe>();
    // The header comes first because the gain and offset that the builder is given below are read
    // from it. make_unique leaves the recipe zeroed, which the byte comparison at the end of the
    // loop needs.
    ASSERT_EQ(CatchLongJump([&] {
                acqFillInAcqHeaderParms(recipe.get());
                PscnFillIn(0, recipe.get());
              }),
              0)
        << postedTexts();
    const AcqSignalInfo& block = recipe->signals[0];
    EXPECT_EQ(block.code, r.code);
    EXPECT_EQ(block.nRanges, 1);
    EXPECT_EQ(block.ranges[0].nAverage, 3);
    EXPECT_EQ(block.ranges[0].threshold, 77u);
    EXPECT_EQ(block.ranges[0].peakDetect != 0, r.peaks);
    EXPECT_EQ(block.ranges[0].dataFlagA, r.filtering);
    // The same block as the builder makes from the same arguments.
    AcqSignalInfo expected{};
    const double lows[] = {50.0}, highs[] = {60.0};
    const uint32_t thr[] = {77};
    // The builder's peak argument runs the other way round from the row's flag: 0 asks for peak
    // detection, 1 for none. The averages of 3, the 8 samples and the threshold of 77 repeat what
    // the commands at the top stored.
    ASSERT_EQ(scanFillInAcqSignalInfo(&expected, 0, recipe->masgs, recipe->masos, 1, lows, highs,
                                      group(0, 0).step, 3, 8, thr, r.peaks ? 0 : 1, r.filtering, 1,
                                      r.code),
              0);
    EXPECT_EQ(std::memcmp(&expected, &block, sizeof block), 0);
  }
  msConfig.dataFormat = 1;
}

TEST_F(ScnRootTest, FillInRefusesUnattainableRangesAndBadRecords) {
  auto recipe = std::make_unique<AcqRecipe>();
  // The header is filled once, before the offset is moved, and the same recipe then serves the
  // fills below.
  acqFillInAcqHeaderParms(recipe.get());
  command("SCN:MASS:RANG 5,20");
  const double masos = P("masos")->slot[0].on;
  setOn("masos", 200.0, 0);
  posted().clear();
  // Unmarked: the fill checks by itself.
  EXPECT_EQ(CatchLongJump([&] { PscnFillIn(0, recipe.get()); }), -1);
  EXPECT_EQ(recipe->signals[0].nRanges, 0) << "built from an unattainable range";
  setOn("masos", masos, 0);
  // A marked signal is rechecked and its mark cleared.
  settings(0).recheck = 1;
  EXPECT_EQ(CatchLongJump([&] { PscnFillIn(0, recipe.get()); }), 0) << postedTexts();
  EXPECT_EQ(settings(0).recheck, 0);
  // A bad scan type and then a bad samples mode are written past the parser. The first is put back
  // before the second is set, so that an error can be traced to one field.
  group(0, 0).scanType = 9;
  EXPECT_EQ(CatchLongJump([&] { PscnFillIn(0, recipe.get()); }), -1);
  EXPECT_TRUE(entryPosted(postedCopy(), -310, "Invalid scan type = 9")) << postedTexts();
  group(0, 0).scanType = 0;
  group(0, 0).samplesMode = 5;
  EXPECT_EQ(CatchLongJump([&] { PscnFillIn(0, recipe.get()); }), -1);
  EXPECT_TRUE(entryPosted(postedCopy(), -310, "Unknown SCN nsam mode '5'.")) << postedTexts();
  group(0, 0).samplesMode = 0;
  // The lock is free after every failure.
  EXPECT_TRUE(scnLockFree());
}

TEST(ScanGroupsSamples, Log2CountsTheHalvings) {
  // The rows fit the base 2 logarithm rounded to the nearest whole number, with 1 as the least.
  // For 3 it is 1.58 and gives 2, for 5 it is 2.32 and gives 2 as well, and for 1 it is 0 and is
  // lifted to 1.
  const uint16_t rows[][2] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 2}, {8, 3}, {16, 4}, {128, 7}};
  for (const auto& r : rows) EXPECT_EQ(scanLog2SampleCount(r[0]), r[1]) << r[0];
}

TEST_F(ScnRootTest, EstimatesAnswerForTheActiveGroupOfTheEditSignal) {
  command("SCN:MASS:RANG 50,60,100,120;:SCN:NSAM 2;:SCN:NSAM:MODE LOG2");
  command("SCN:GRP:EDT 1;:SCN:MASS:RANG 50,500");  // not active: not estimated
  ASSERT_EQ(errors(), "0,\": No errors\"");
  AcqRecipe recipe{};
  const double lows[] = {50.0, 100.0}, highs[] = {60.0, 120.0};
  const uint32_t thr[] = {1000, 1000};
  // The samples argument is 1 although the command set 2, because LOG2 mode turns a count of 2
  // into 1. The two ranges are those of group 0; the 50 to 500 range stored in group 1 must not
  // affect the estimate.
  ASSERT_EQ(scanFillInAcqParms(&recipe, 2, lows, highs, group(0, 0).step, 1, 1, thr, 0, 1, 1,
                               ACQ_SCAN_CODE),
            0);
  char set[32], inter[32];
  // The engine's estimate is in microseconds and the reply in seconds. The value goes through
  // float before printing, since a double could differ in the last of the six decimals.
  std::snprintf(set, sizeof set, "%.6f", static_cast<float>(EstimatedAcqTime(&recipe) / 1e6));
  std::snprintf(inter, sizeof inter, "%.6f",
                static_cast<float>(EstimatedInterSetTime(&recipe) / 1e6));
  uint16_t tw[ACQ_MAX_SIGNALS] = {}, mw[ACQ_MAX_SIGNALS] = {};
  AEFindMaxFullSpeedFilterWidth(&recipe, tw, mw);
  const std::string mcfw = std::to_string(tw[0]) + "x" + std::to_string(mw[0]);
  // An estimate of zero would also match a zero reply, so the figure has to be positive before the
  // replies are compared.
  ASSERT_GT(EstimatedAcqTime(&recipe), 0.0);
  runSteps({
      {"SCN:ETIM?", set, NO_ERROR},
      {"SCN:ETIM? SET", set, NO_ERROR},
      {"SCN:ETIM? INTERSET", inter, NO_ERROR},
      {"SCN:MCFW?", mcfw.c_str(), NO_ERROR},
  });
}

}  // namespace
