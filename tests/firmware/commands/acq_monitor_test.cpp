// The acquisition-monitor commands through real parser processes: the source definition's
// positional reader (each refusal text, nothing stored after one), the stored sources, triggers
// and destinations, subsets, the limits of 31 subsets, 23 sources, 3 destinations and 16 masses,
// the monitor lock, the edit and active groups with the re-execution that follows an edit of the
// active group (never under "ACQ"), the engine's switches, and the monitor-input conversions.
#include <string>
#include <vector>

#include "firmware/control/control_hooks.h"
#include "platform/kernel/sem.h"
#include "tests/firmware/commands/acq_rig.h"

namespace {

// Sends monitor commands to a real parser session, then checks what they left behind: the shared
// group records, the error queue and the trace. The fixture adds the parameters the outputs need
// and installs a hook that notes each re-execution along with the state of the "ACQ" lock. A
// session starts out editing group 0, which is also the active group, so a plain definition that
// is stored leaves a note as well. The note list outlives a single test and must be cleared before
// it is counted. The closing test needs none of this and calls the input conversions directly.
class AcqMonitorTest : public AcqRootRig {
 protected:
  // Runs after the rig's own set-up, because that points msConfig at a two-row table which is
  // replaced here by one of five rows. The rig's TearDown puts back the saved table and resets the
  // control hooks, so this class needs no TearDown of its own.
  void SetUp() override {
    AcqRootRig::SetUp();
    // A failed ASSERT in the rig's SetUp returns only from that function, so the failure has to be
    // tested here before anything builds on a half-made rig.
    if (HasFatalFailure()) return;
    // The outputs' enabling parameters beside the recipe header's two (the rig restores them).
    const char* names[] = {"masgs", "masos", "iobfcrp", "iobauxrp", "iobaop"};
    // Paired with names by index. The first two repeat the rig's values; iobfcrp is on and iobaop
    // is 0, so that the destination test sees both values of activeHigh.
    const double on[] = {4000, -12, 1, 1, 0};
    for (int i = 0; i < 5; ++i) {
      monitorParms_[i].mnemonic = names[i];
      monitorParms_[i].slot[0].on = on[i];
    }
    // msConfig keeps a pointer into this fixture, not a copy, so the table must stay alive until
    // TearDown has restored the old one.
    msConfig.parms = monitorParms_;
    msConfig.nParms = 5;
    // The list is static, so entries from an earlier test of the same process would still be in
    // it.
    notes().clear();
    ControlHooks hooks;
    // The lambda captures nothing and reaches the list through the static notes(). It records the
    // lock state at the moment of the call, since a look after the command has returned would not
    // show whether the lock was held.
    hooks.noteNewAcquireRecipe = [] {
      notes().push_back(acqLockFree());
      return int32_t{0};
    };
    ControlHooksInstall(hooks);
  }

  // One entry per re-execution: whether "ACQ" had no owner at the call.
  static std::vector<bool>& notes() {
    // A function-local static is built at first use and shared by all tests of the process, hence
    // the clearing in SetUp and before counts.
    static std::vector<bool> list;
    return list;
  }
  static bool acqLockFree() {
    // Reads the owner out of the semaphore's printed report. The match includes the padding before
    // the colon, so a changed report layout would give false here and fail the re-execution test.
    return osSemShow(AcqControl.parmSet, 1).find("Owner               : NONE") !=
           std::string::npos;
  }

  // Returns the live shared record, not a copy: tests see a command's effect at once, and may
  // write counts into it to set up a state.
  AcqMonParams& group(int g) { return AcqControl.shared->groups[g]; }

  // The command's error items, then the trace line of the last one raised (an item cuts a long
  // command's message short); empty when it filed none.
  std::string refusal(const std::string& line) {
    // The trace line is fetched before the error query, which is itself a further command line to
    // the parser. Reading the errors also empties the queue, so the next call sees only its own
    // refusal.
    command(line.c_str());
    const std::string traced = newestTraceLine();
    const std::string all = errorTexts();
    // An empty queue answers with number 0, so a reply beginning "0," means no refusal. Otherwise
    // the result begins with the first error's number, and callers can test for the "-222," prefix
    // and search for the text in either part.
    return all.rfind("0,", 0) == 0 ? "" : all + "\n" + traced;
  }

  // Zeroed, so everything but the mnemonic and the first slot's on value stays 0.
  Parm monitorParms_[5]{};
};

// A full source up to the kind's own parameters: NOTEE, tee 0 to 1 after no delay, threshold 9,
// OR, slope 2, widths 0 to 5. (Short: an error item keeps only the start of a long line.)
constexpr const char* kCommon = ",NOTEE,0,1,0,9,OR,2,0,5";

TEST_F(AcqMonitorTest, SourceReaderNamesEachMissingOrMistypedParameter) {
  struct Row {
    std::string line;
    const char* text;
  };
  const std::string d = "ACQ:MON:SRC:DEF ";
  // The rows lengthen the line one parameter at a time, in the order the reader takes them. With
  // "IONMAX,NOTEE,0,1,0.5,100" the numbers fill teeInMin, teeInMax, teeDelay and threshold, so the
  // next one, AND|OR, is reported missing. After the common part the kinds differ: ion sources go
  // on with signalMask, massWindow and masses, TIC with signalMask, and IOBFLOW with ainDelay.
  const std::vector<Row> rows = {
      {d + "FOO,NOTEE", "Unknown acquisition monitor source 'FOO'."},
      {d + "IONMAX", "Character parameter 'tee' not specified."},
      {d + "IONMAX,5", "Character value expected for parameter 'tee'."},
      {d + "IONMAX,TEE", "Unknown acquisition monitor tee 'TEE'."},
      {d + "IONMAX,NOTEE", "Floating-point parameter 'teeInMin' not specified."},
      {d + "IONMAX,NOTEE,LOW", "Floating-point value expected for parameter 'teeInMin'."},
      {d + "IONMAX,NOTEE,0", "Floating-point parameter 'teeInMax' not specified."},
      {d + "IONMAX,NOTEE,0,1", "Floating-point parameter 'teeDelay' not specified."},
      {d + "IONMAX,NOTEE,0,1,0.5", "Floating-point parameter 'threshold' not specified."},
      {d + "IONMAX,NOTEE,0,1,0.5,100", "Character parameter 'AND|OR' not specified."},
      {d + "IONMAX,NOTEE,0,1,0.5,100,1", "Character value expected for parameter 'AND|OR'."},
      {d + "IONMAX,NOTEE,0,1,0.5,100,XOR",
       "Unknown acquisition monitor trigger combination type 'XOR'."},
      {d + "IONMAX,NOTEE,0,1,0.5,100,OR", "Floating-point parameter 'slope' not specified."},
      {d + "IONMAX,NOTEE,0,1,0.5,100,OR,UP", "Floating-point value expected for parameter 'slope'."},
      {d + "IONMAX,NOTEE,0,1,0.5,100,OR,2", "Floating-point parameter 'minPD' not specified."},
      {d + "IONMAX,NOTEE,0,1,0.5,100,OR,2,0.1", "Floating-point parameter 'maxPD' not specified."},
      {d + "IONMAX" + kCommon, "Integer parameter 'signalMask' not specified."},
      {d + "IONMAX" + kCommon + ",ALL", "Integer value expected for parameter 'signalMask'."},
      {d + "IONMAX" + kCommon + ",1", "Floating-point parameter 'massWindow' not specified."},
      {d + "IONSUM" + kCommon + ",1,0,1,2,A",
       "Floating-point mass value expected instead of 'A'."},
      {d + "TIC" + kCommon, "Integer parameter 'signalMask' not specified."},
      {d + "TIC" + kCommon + ",EVERY", "Integer value expected for parameter 'signalMask'."},
      {d + "IOBFLOW" + kCommon + ",L", "Floating-point value expected for parameter 'ainDelay'."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    const std::string all = refusal(r.line);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(all.rfind("-222,", 0), 0u) << all;
    EXPECT_NE(all.find(r.text), std::string::npos) << all;
    // Refused at any step, nothing is stored and nothing re-executes.
    EXPECT_EQ(group(0).sourceCount, 0);
  }
  // Group 0 is both edited and active, so a source stored by mistake would also have left a note.
  EXPECT_TRUE(notes().empty());
}

TEST_F(AcqMonitorTest, OtherWordsAndNumbersAreRefusedWithTheirTexts) {
  struct Row {
    const char* line;
    const char* error;
    const char* text;
  };
  // The list's length and its edit position have different ranges: the length must be 1, while the
  // position counts from 0 and so must be 0.
  const std::vector<Row> rows = {
      {"ACQ:MON:SRC:OP XOR", "-222", "Unknown source combination type 'XOR'."},
      {"ACQ:MON:DEST:DEF RELAY", "-222", "Unknown acquisition monitor destination 'RELAY'."},
      {"ACQ:MON:SLOPE MAYBE", "-222", "Unknown slope mode (OFF or ON expected):  'MAYBE'."},
      {"ACQ:MON:GRP:EDT 30", "-222", "Argument 'group number' is out of range [0,29]."},
      {"ACQ:MON:GRP:ACT -1", "-222", "Argument 'group number' is out of range [0,29]."},
      {"ACQ:MON:TRIG 1,1", "-222", "Argument 'monitor number' is out of range [0,0]."},
      {"ACQ:MON:LIST:NUM 0", "-222", "Argument 'monitor number' is out of range [1,1]."},
      {"ACQ:MON:LIST:EDT 1", "-222", "Argument 'monitor number' is out of range [0,0]."},
      // A number where the word is due: the parser's refusal.
      {"ACQ:MON:SLOPE 1", "-128", nullptr},
      {"ACQ:MON:SRC:DEF 5", "-128", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    command(r.line);
    const std::string all = errorTexts();
    EXPECT_EQ(all.rfind(std::string(r.error) + ",", 0), 0u) << all;
    // Rows without a text are refused for the parameter's type, and only their number is checked.
    if (r.text != nullptr) {
      EXPECT_NE(all.find(r.text), std::string::npos) << all;
    }
  }
  // The refused group numbers 30 and -1 must leave both the edit and the active group where they
  // were.
  EXPECT_EQ(query("ACQ:MON:GRP:EDT?"), "0");
  EXPECT_EQ(query("ACQ:MON:GRP:ACT?"), "0");
  EXPECT_EQ(group(0).subsetCount, 0);
  EXPECT_EQ(group(0).destinationCount, 0);
}

TEST_F(AcqMonitorTest, SourcesAreStoredByKind) {
  // Read in order: tee IOBAO, input range 0.25 to 4.5, delay 1.5, threshold 300, AND, slope 7,
  // widths 0.2 to 0, mask 3, window 0.5, then two masses. The maximum width of 0 means no limit
  // and is stored as 10000.
  command("ACQ:MON:SRC:DEF IONMAX,IOBAO,0.25,4.5,1.5,300,AND,7,0.2,0,3,0.5,100,200.5");
  command("ACQ:MON:SRC:DEF IOBDAD,NOTEE,0,0,0,50,AND,1,0.1,2,0.75");
  command("ACQ:MON:SRC:DEF IOBAUX,NOTEE,0,0,0,50,AND,1,0.1,2");
  command("ACQ:MON:SRC:DEF TIC,NOTEE,0,0,0,50,AND,1,0.1,2,31");
  command("ACQ:MON:SRC:DEF IONMIN,NOTEE,0,0,0,50,AND,1,0.1,2,1,0.5");
  EXPECT_EQ(errors(), "0");
  const AcqMonParams& g = group(0);
  // Must hold before the entries are read: each index below relies on all five commands having
  // been stored in the order sent.
  ASSERT_EQ(g.sourceCount, 5);
  const AcqMonSource& ion = g.sources[0];
  EXPECT_EQ(ion.kind, ACQ_MON_ION);
  EXPECT_EQ(ion.ionType, ACQ_MON_IONMAX);
  EXPECT_EQ(ion.teeOutput, ACQ_MON_IOBAO);
  EXPECT_FLOAT_EQ(ion.teeInMin, 0.25f);
  EXPECT_FLOAT_EQ(ion.teeInMax, 4.5f);
  EXPECT_FLOAT_EQ(ion.teeDelay, 1.5f);
  EXPECT_FLOAT_EQ(ion.threshold, 300.0f);
  EXPECT_EQ(ion.triggerCombine, ACQ_MON_AND);
  EXPECT_FLOAT_EQ(ion.slope, 7.0f);
  EXPECT_FLOAT_EQ(ion.minPeakWidth, 0.2f);
  EXPECT_FLOAT_EQ(ion.maxPeakWidth, 10000.0f) << "no maximum width";
  // Two fields serve two purposes, told apart by kind: analogTypeOrMask is the signal mask of ion
  // and TIC sources but the input's type for analog ones, and analogDelayOrWindow is a mass window
  // or an input delay.
  EXPECT_EQ(ion.analogTypeOrMask, 3) << "the signal mask";
  EXPECT_FLOAT_EQ(ion.analogDelayOrWindow, 0.5f) << "the mass window";
  ASSERT_EQ(ion.massCount, 2);
  EXPECT_FLOAT_EQ(ion.masses[0], 100.0f);
  EXPECT_FLOAT_EQ(ion.masses[1], 200.5f);
  EXPECT_EQ(g.sources[1].kind, ACQ_MON_ANALOG);
  EXPECT_EQ(g.sources[1].analogTypeOrMask, ACQ_MON_IOBDAD);
  EXPECT_FLOAT_EQ(g.sources[1].analogDelayOrWindow, 0.75f);
  EXPECT_FLOAT_EQ(g.sources[1].maxPeakWidth, 2.0f);
  EXPECT_EQ(g.sources[2].analogTypeOrMask, ACQ_MON_IOBAUX);
  EXPECT_FLOAT_EQ(g.sources[2].analogDelayOrWindow, 0.0f) << "ainDelay left out";
  EXPECT_EQ(g.sources[3].kind, ACQ_MON_TIC);
  EXPECT_EQ(g.sources[3].analogTypeOrMask, 31);
  EXPECT_EQ(g.sources[4].ionType, ACQ_MON_IONMIN);
  EXPECT_EQ(g.sources[4].massCount, 0) << "an ion source without masses";
  // The maximum width of 0 is traced as it is mapped.
  bool traced = false;
  // Searches the whole buffer, not just the newest line, because four more definitions followed
  // the one that was mapped.
  for (const std::string& line : traceLines(MainTraceBuffer()))
    traced = traced || line.find("acq:mon:src:  maxPeakWidth=0, mapping to 10000") !=
                           std::string::npos;
  EXPECT_TRUE(traced);
}

TEST_F(AcqMonitorTest, OrTriggersBecomeThresholdOnlyOrSlopeOnly) {
  struct Row {
    const char* threshold;
    const char* combine;
    const char* slope;
    uint16_t trigger;
  };
  const std::vector<Row> rows = {
      {"0", "OR", "0", ACQ_MON_THRESHOLD},  // slope 0 wins even with threshold 0
      {"5", "OR", "0", ACQ_MON_THRESHOLD},
      {"0", "OR", "2", ACQ_MON_SLOPE},
      {"5", "OR", "2", ACQ_MON_OR},
      {"0", "AND", "0", ACQ_MON_AND},  // AND stays whatever the numbers
      {"5", "AND", "-2", ACQ_MON_AND},
  };
  // The sources pile up in group 0, so row i lands in entry i and the count is then i + 1. The six
  // rows stay well under the limit of 23.
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    const std::string line = std::string("ACQ:MON:SRC:DEF TIC,NOTEE,0,0,0,") + r.threshold + "," +
                             r.combine + "," + r.slope + ",0,1,1";
    SCOPED_TRACE(line);
    command(line.c_str());
    EXPECT_EQ(errors(), "0");
    ASSERT_EQ(group(0).sourceCount, i + 1);
    EXPECT_EQ(group(0).sources[i].triggerCombine, r.trigger);
  }
}

TEST_F(AcqMonitorTest, SubsetsCombineInDefinitionOrder) {
  // A source joins the newest subset. The first one, sent before any subset exists, gets number 0,
  // and so does the one after AND, which creates subset 0. OR then creates subset 1, which takes
  // the last two.
  const std::string tic = std::string("ACQ:MON:SRC:DEF TIC") + kCommon + ",1";
  EXPECT_EQ(query("ACQ:MON:SRC:OP?"), "") << "no subset yet";
  command(tic.c_str());  // before any subset: subset 0
  command("ACQ:MON:SRC:OP AND");
  command(tic.c_str());
  command("ACQ:MON:SRC OR");  // the default node left out
  command(tic.c_str());
  command(tic.c_str());
  EXPECT_EQ(errors(), "0");
  // The query names the combination of the newest subset, not of the first.
  EXPECT_EQ(query("ACQ:MON:SRC:OP?"), "OR");
  EXPECT_EQ(query("ACQ:MON:SRC?"), "OR");
  const AcqMonParams& g = group(0);
  ASSERT_EQ(g.subsetCount, 2);
  EXPECT_EQ(g.subsetCombine[0], ACQ_MON_AND);
  EXPECT_EQ(g.subsetCombine[1], ACQ_MON_OR);
  ASSERT_EQ(g.sourceCount, 4);
  const uint16_t expected[] = {0, 0, 1, 1};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(g.sources[i].subset, expected[i]) << i;
  // Clearing the sources drops the subsets too, so the query is empty again as it was at the
  // start.
  command("ACQ:MON:SRC:CLR");
  EXPECT_EQ(g.subsetCount, 0);
  EXPECT_EQ(g.sourceCount, 0);
  EXPECT_EQ(query("ACQ:MON:SRC:OP?"), "");
}

TEST_F(AcqMonitorTest, LimitsOf31Subsets23SourcesAnd3Destinations) {
  // Fills the group to its limit with subsets 0 to 30; the sources sent later in this test depend
  // on that state.
  for (int i = 0; i < 31; ++i) command(i % 2 ? "ACQ:MON:SRC:OP OR" : "ACQ:MON:SRC:OP AND");
  EXPECT_EQ(errors(), "0");
  std::string all = refusal("ACQ:MON:SRC:OP AND");
  EXPECT_EQ(all.rfind("-222,", 0), 0u) << all;
  EXPECT_NE(all.find("Attempt to define > 31 acquisition monitor source subsets."),
            std::string::npos)
      << all;
  EXPECT_EQ(group(0).subsetCount, 31);

  const std::string tic = std::string("ACQ:MON:SRC:DEF TIC") + kCommon + ",1";
  for (int i = 0; i < 23; ++i) command(tic.c_str());
  EXPECT_EQ(errors(), "0");
  all = refusal(tic);
  EXPECT_EQ(all.rfind("-222,", 0), 0u) << all;
  EXPECT_NE(all.find("Attempt to specify > 23 acquisition monitor sources."), std::string::npos)
      << all;
  // The count is checked first: even a source word nobody knows gets the limit's refusal.
  all = refusal("ACQ:MON:SRC:DEF FOO");
  EXPECT_NE(all.find("Attempt to specify > 23"), std::string::npos) << all;
  EXPECT_EQ(group(0).sourceCount, 23);
  // The 23rd source has index 22, and all of them joined the last subset, number 30.
  EXPECT_EQ(group(0).sources[22].subset, 30);

  // The same output three times is accepted: each definition takes an entry of its own, without a
  // check for duplicates.
  for (int i = 0; i < 3; ++i) command("ACQ:MON:DEST:DEF IOBAO");
  EXPECT_EQ(errors(), "0");
  all = refusal("ACQ:MON:DEST:DEF IOBFCR");
  EXPECT_EQ(all.rfind("-222,", 0), 0u) << all;
  EXPECT_NE(all.find("Attempt to specify > 3 acquisition monitor destinations."),
            std::string::npos)
      << all;
  EXPECT_EQ(group(0).destinationCount, 3);
}

TEST_F(AcqMonitorTest, SixteenMassesAndNoMore) {
  std::string line = std::string("ACQ:MON:SRC:DEF IONSUM") + kCommon + ",1,0.5";
  // Appends 101 to 116, so the last mass, at index 15, is 116.
  for (int m = 1; m <= 16; ++m) {
    line += ',';
    line += std::to_string(100 + m);
  }
  command(line.c_str());
  EXPECT_EQ(errors(), "0");
  ASSERT_EQ(group(0).sourceCount, 1);
  EXPECT_EQ(group(0).sources[0].massCount, 16);
  EXPECT_FLOAT_EQ(group(0).sources[0].masses[15], 116.0f);
  // A 17th mass is one parameter more than the command takes.
  command((line + ",117").c_str());
  // One source word, nine common parameters, mask, window and 16 masses make 28 parameters. The
  // 29th is refused with the parser's own number -108 and not the reader's -222, and the stored
  // source is untouched.
  EXPECT_EQ(errors(), "-108");
  EXPECT_EQ(group(0).sourceCount, 1);
}

TEST_F(AcqMonitorTest, DestinationsKeepTheirNumbersAndTheOutputsEnabling) {
  command("ACQ:MON:DEST:DEF IOBFCR,1.5,2.5,3.5");
  command("ACQ:MON:DEST:DEF IOBAO,4");
  command("ACQ:MON:DEST:DEF IOBAUXR");  // stored; the engine refuses it when the group is sent
  EXPECT_EQ(errors(), "0");
  const AcqMonParams& g = group(0);
  ASSERT_EQ(g.destinationCount, 3);
  EXPECT_EQ(g.destinations[0].output, ACQ_MON_IOBFCR);
  // activeHigh is not part of the command: it follows the on value of the output's own parameter,
  // set in SetUp.
  EXPECT_EQ(g.destinations[0].activeHigh, 1) << "iobfcrp is on";
  EXPECT_FLOAT_EQ(g.destinations[0].delay, 1.5f) << "the first number";
  EXPECT_FLOAT_EQ(g.destinations[0].value2, 2.5f);
  EXPECT_FLOAT_EQ(g.destinations[0].value3, 3.5f);
  EXPECT_EQ(g.destinations[1].output, ACQ_MON_IOBAO);
  EXPECT_EQ(g.destinations[1].activeHigh, 0) << "iobaop is 0";
  EXPECT_FLOAT_EQ(g.destinations[1].delay, 4.0f);
  // Numbers left out are stored as 0.
  EXPECT_FLOAT_EQ(g.destinations[1].value2, 0.0f);
  EXPECT_FLOAT_EQ(g.destinations[1].value3, 0.0f);
  EXPECT_EQ(g.destinations[2].output, ACQ_MON_IOBAUXR);
  // The query forms of these commands are accepted but answer nothing, even with destinations
  // stored.
  EXPECT_EQ(query("ACQ:MON:DEST:DEF?"), "");
  EXPECT_EQ(query("ACQ:MON:SRC:DEF?"), "");
  EXPECT_EQ(query("ACQ:MON:TRIG?"), "");
  command("ACQ:MON:DEST:CLR");
  EXPECT_EQ(g.destinationCount, 0);
}

TEST_F(AcqMonitorTest, LockChecksDefinitionsButChangesNothing) {
  const std::string tic = std::string("ACQ:MON:SRC:DEF TIC") + kCommon + ",1";
  command("ACQ:MON:SRC:OP AND");
  command(tic.c_str());
  command("ACQ:MON:DEST:DEF IOBFCR");
  command("ACQ:MON:LOCK 1");
  EXPECT_EQ(query("ACQ:MON:LOCK?"), "1");
  notes().clear();  // the definitions above edited the active group 0
  // Each of these would change the group if it were unlocked. Locked, they are accepted without an
  // error and the three counts stay at 1.
  const std::vector<std::string> correct = {"ACQ:MON:SRC:OP OR", tic, "ACQ:MON:DEST:DEF IOBAO",
                                            "ACQ:MON:SRC:CLR", "ACQ:MON:DEST:CLR"};
  for (const std::string& line : correct) {
    SCOPED_TRACE(line);
    EXPECT_EQ(refusal(line), "");
    EXPECT_EQ(group(0).subsetCount, 1);
    EXPECT_EQ(group(0).sourceCount, 1);
    EXPECT_EQ(group(0).destinationCount, 1);
  }
  // Parameter errors are still reported.
  std::string all = refusal("ACQ:MON:SRC:DEF IONMAX,NOTEE,0,1,0.5,100,NAND");
  EXPECT_NE(all.find("Unknown acquisition monitor trigger combination type 'NAND'."),
            std::string::npos)
      << all;
  all = refusal("ACQ:MON:DEST:DEF RELAY");
  EXPECT_NE(all.find("Unknown acquisition monitor destination 'RELAY'."), std::string::npos);
  // Locked, the full group takes no count refusal for a correct definition, and keeps its
  // contents over a re-initialisation of the session.
  group(0).sourceCount = 23;
  // Written straight into the record to make the group look full. Unlocked, a further source or
  // destination would now get the limit's refusal.
  group(0).destinationCount = 3;
  EXPECT_EQ(refusal(tic), "");
  EXPECT_EQ(refusal("ACQ:MON:DEST:DEF IOBAO"), "");
  EXPECT_EQ(group(0).sourceCount, 23);
  // The subset limit is checked locked or not.
  group(0).subsetCount = 31;
  all = refusal("ACQ:MON:SRC:OP OR");
  EXPECT_NE(all.find("Attempt to define > 31"), std::string::npos) << all;
  // Covers everything since the list was cleared after locking, the two clear commands included.
  EXPECT_TRUE(notes().empty()) << "nothing changed, nothing re-executed";
  command("ACQ:MON:LOCK OFF");
  EXPECT_EQ(query("ACQ:MON:LOCK?"), "0");
  // The same command that did nothing under the lock now empties the three destinations.
  command("ACQ:MON:DEST:CLR");
  EXPECT_EQ(group(0).destinationCount, 0);
}

TEST_F(AcqMonitorTest, EachSessionEditsItsOwnGroup) {
  ScpiHandle* other = secondSession();
  // The edit group belongs to the session while the groups are shared, so the two sessions'
  // definitions must land in groups 4 and 0 without mixing.
  command("ACQ:MON:GRP:EDT 4");
  EXPECT_EQ(query("ACQ:MON:GRP:EDT?"), "4");
  EXPECT_EQ(query("ACQ:MON:GRP:EDT?", other), "0");
  command("ACQ:MON:SRC:OP AND");
  command("ACQ:MON:DEST:DEF IOBAO", other);
  EXPECT_EQ(errors(), "0");
  EXPECT_EQ(errors(other), "0");
  EXPECT_EQ(group(4).subsetCount, 1);
  EXPECT_EQ(group(0).subsetCount, 0);
  EXPECT_EQ(group(0).destinationCount, 1);
  EXPECT_EQ(group(4).destinationCount, 0);
  EXPECT_EQ(query("ACQ:MON:SRC:OP?"), "AND");
  EXPECT_EQ(query("ACQ:MON:SRC:OP?", other), "");
}

// Only an edit that changed the active group re-executes, and never under "ACQ".
TEST_F(AcqMonitorTest, EditsOfTheActiveGroupReExecuteOutsideTheLock) {
  const std::string tic = std::string("ACQ:MON:SRC:DEF TIC") + kCommon + ",1";
  struct Row {
    std::string line;
    size_t notes;  // re-executions it causes
  };
  // Moves the edits away from group 0, which stays active until the first row below.
  command("ACQ:MON:GRP:EDT 2");
  // Group 2 is not active: nothing re-executes.
  for (const std::string& line : {std::string("ACQ:MON:SRC:OP AND"), tic,
                                  std::string("ACQ:MON:DEST:DEF IOBAO"),
                                  std::string("ACQ:MON:SRC:CLR"), std::string("ACQ:MON:DEST:CLR")})
    command(line.c_str());
  EXPECT_EQ(errors(), "0");
  EXPECT_TRUE(notes().empty());
  // The order of the rows matters, since each starts from what the earlier ones left. Group 2 was
  // emptied above, so the first two clears change nothing and cause no re-execution; after the
  // three definitions the same clears cause one each.
  const std::vector<Row> rows = {
      {"ACQ:MON:GRP:ACT 2", 1},       // a new active group
      {"ACQ:MON:GRP:ACT 2", 0},       // the same again: nothing
      {"ACQ:MON:SRC:CLR", 0},         // nothing to clear
      {"ACQ:MON:DEST:CLR", 0},
      {"ACQ:MON:SRC:OP OR", 1},
      {tic, 1},
      {"ACQ:MON:DEST:DEF IOBFCR", 1},
      {"ACQ:MON:SRC:OP XOR", 0},      // refused
      {"ACQ:MON:SRC:CLR", 1},
      {"ACQ:MON:DEST:CLR", 1},
      {"ACQ:MON:LOCK 1", 0},
      {"ACQ:MON:SRC:OP OR", 0},       // locked
      {"ACQ:MON:LOCK 0", 0},
      {"ACQ:MON:GRP:ACT 3", 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    notes().clear();
    command(r.line.c_str());
    // Drops the refused row's error so that it does not stay in the queue; only the re-executions
    // count here.
    errors();
    EXPECT_EQ(notes().size(), r.notes);
    // Checks each recorded call, so one made while "ACQ" was owned fails even when the number of
    // calls is right.
    for (bool free : notes()) EXPECT_TRUE(free) << "re-executed under \"ACQ\"";
  }
  EXPECT_EQ(query("ACQ:MON:GRP:ACT?"), "3");
  EXPECT_EQ(AcqControl.shared->activeGroup, 3);
}

TEST_F(AcqMonitorTest, SwitchesAndTheSingleMonitorList) {
  // The switches take a number or a word, the word in either case.
  for (const char* line : {"ACQ:MON:TRIG 0,1", "ACQ:MON:TRIG 0,OFF", "ACQ:MON:SLOPE ON",
                           "ACQ:MON:SLOPE off", "ACQ:MON:LIST:NUM 1", "ACQ:MON:LIST:EDT 0"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(refusal(line), "");
  }
  EXPECT_EQ(query("ACQ:MON:LIST:NUM?"), "1");
  EXPECT_EQ(query("ACQ:MON:LIST:EDT?"), "0");
}

TEST(AcqMonitorInputs, EngineInputNumbersAndKinds) {
  struct Row {
    uint16_t index, kind;
    int16_t kindIndex;
  };
  // Inputs 0 to 2 are kind 1, 3 to 18 kind 2 and 19 to 22 kind 3, each numbered from 0 within its
  // kind: input 18 is kind 2, number 18 - 3 = 15. From 23 on there is no kind, given as 0 with
  // number -1.
  const std::vector<Row> rows = {{0, 1, 0},   {2, 1, 2},   {3, 2, 0},  {18, 2, 15},
                                 {19, 3, 0},  {22, 3, 3},  {23, 0, -1}, {31, 0, -1},
                                 {65535, 0, -1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.index);
    EXPECT_EQ(acqMonInputIdxToType(r.index), r.kind);
    EXPECT_EQ(acqMonInputIdxToTypeIdx(r.index), r.kindIndex);
    // Kind 0 stands for no input, so there is nothing to convert back to.
    if (r.kind != 0) {
      EXPECT_EQ(acqMonTypeIdxToInputIdx(r.kind, r.kindIndex), r.index);
    }
  }
  struct Back {
    uint16_t kind, kindIndex;
    int16_t index;
  };
  // The way back adds the kind's first input: kind 3, number 3 gives 19 + 3 = 22. Kind 0 gives -1
  // whatever the number, while the unknown kind 7 returns its number 4 unchanged.
  for (const Back& b : {Back{0, 5, -1}, Back{1, 2, 2}, Back{2, 0, 3}, Back{2, 15, 18},
                        Back{3, 3, 22}, Back{7, 4, 4}}) {
    EXPECT_EQ(acqMonTypeIdxToInputIdx(b.kind, b.kindIndex), b.index) << b.kind << "," << b.kindIndex;
  }
}

}  // namespace
