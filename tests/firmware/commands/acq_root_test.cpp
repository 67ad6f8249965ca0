// The ACQ root through real parser processes: the acquisition state table against the repeat
// happenings and the family members called, start words, signal definitions and their query,
// edit-signal limits per family, multi-signal recipes (every signal OFF counts 0), the
// re-execution that stays idle while paused or stopping, the update hold-off (command and run
// hooks) with the monitor group it parks, and two sessions meeting on the locks.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "firmware/commands/acq_methods.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "platform/kernel/kernel.h"
#include "tests/firmware/commands/acq_rig.h"

namespace {

using Calls = std::vector<std::string>;
using Haps = std::vector<int16_t>;

class AcqRootTest : public AcqRootRig {};

struct SetterArgs {
  OsSemId lock;
  std::atomic<bool>* done;
  std::atomic<int>* settings;
};

// A task changing a setting of the running acquisition until told to end.
void runSetter(intptr_t a1, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
               intptr_t, intptr_t) {
  auto* args = reinterpret_cast<SetterArgs*>(a1);
  InitProcessInfo(0, 0);
  while (!args->done->load()) {
    LockParmSet(args->lock, 0);
    ++*args->settings;
    UnlockParmSet(args->lock);
    CatchLongJump([] { NoteNewAcquireRecipe(); });
    osTaskDelay(1);
  }
  TermProcessInfo(0);
}

TEST_F(AcqRootTest, StateTableFollowsTheHappeningsAndTheMembers) {
  struct Step {
    const char* line;
    const char* errors;  // what the session's queue holds afterwards
    Calls calls;
    Haps haps;
    const char* state;  // acquiring/paused afterwards
    uint8_t currentlyAcquiring;
  };
  const std::vector<Step> steps = {
      // Idle: a stop does nothing; a continue is refused.
      {"ACQ:STOP", "0", {}, {}, "0/0", 0},
      {"ACQ:CONT", "-310", {}, {}, "0/0", 0},
      {"ACQ PSCN", "0", {"PpscnSetup"}, kStartHaps, "1/0", 1},
      {"ACQ:PAUS", "0", {"PpscnTerm"}, kStopHaps, "1/1", 0},
      {"ACQ:PAUS", "0", {}, {}, "1/1", 0},  // a second pause does nothing
      {"ACQ:CONT", "0", {"PpscnSetup"}, kStartHaps, "1/0", 1},
      {"ACQ:CONT", "-310", {}, {}, "1/0", 1},
      // A start while running rebuilds: no teardown, no happenings.
      {"ACQ:STRT PSCN", "0", {"PpscnSetup"}, {}, "1/0", 1},
      {"ACQ:STOP", "0", {"PpscnTerm"}, kStopHaps, "0/0", 0},
      {"ACQ:STOP", "0", {}, {}, "0/0", 0},
      // Paused without an acquisition: the teardown runs, nothing was running to announce.
      {"ACQ:PAUS", "0", {"PpscnTerm"}, {}, "0/1", 0},
      {"ACQ:CONT", "0", {"PpscnSetup"}, kStartHaps, "0/0", 0},
      // A stop from the paused state tears down again without the stop happenings.
      {"ACQ:STRT PSCN", "0", {"PpscnSetup"}, kStartHaps, "1/0", 1},
      {"ACQ:PAUS", "0", {"PpscnTerm"}, kStopHaps, "1/1", 0},
      {"ACQ:STOP", "0", {"PpscnTerm"}, {}, "0/0", 0},
      // A start from the paused state.
      {"ACQ:STRT PSCN", "0", {"PpscnSetup"}, kStartHaps, "1/0", 1},
      {"ACQ:PAUS", "0", {"PpscnTerm"}, kStopHaps, "1/1", 0},
      {"ACQ:STRT PSCN", "0", {"PpscnSetup"}, kStartHaps, "1/0", 1},
      {"ACQ:STOP", "0", {"PpscnTerm"}, kStopHaps, "0/0", 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.line);
    command(s.line);
    EXPECT_EQ(errors(), s.errors);
    EXPECT_EQ(tmpfamily::take(), s.calls);
    EXPECT_EQ(takeHaps(), s.haps);
    EXPECT_EQ(state(), s.state);
    EXPECT_EQ(CurrentlyAcquiring(), s.currentlyAcquiring);
    EXPECT_EQ(AcqControl.stopping.load(), 0);
  }
}

TEST_F(AcqRootTest, ContinueWhenNotPausedSaysWhy) {
  command("ACQ:CONT");
  const std::string item = errorTexts();
  EXPECT_EQ(item.rfind("-310,", 0), 0u) << item;
  EXPECT_NE(item.find("Acquire not paused . . . can't continue."), std::string::npos) << item;
}

TEST_F(AcqRootTest, AcqAloneNeedsItsTypeWord) {
  struct Row {
    const char* line;
    const char* errors;
    Calls calls;
    const char* type;  // ACQ:TYPE? afterwards
    const char* state;
  };
  const std::vector<Row> rows = {
      {"ACQ", "-109", {}, "SCN", "0/0"},  // the word is not optional
      {"ACQ FOO", "-222", {}, "SCN", "0/0"},
      {"ACQ OFF", "-222", {}, "SCN", "0/0"},  // OFF is a signal's word, not a start's
      {"ACQ pscn", "0", {"PpscnSetup"}, "PSCN", "1/0"},
      {"ACQ:STRT BAD", "-222", {}, "PSCN", "1/0"},  // nothing changes, the profile runs on
      {"ACQ Pscn", "0", {"PpscnSetup"}, "PSCN", "1/0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    command(r.line);
    EXPECT_EQ(errors(), r.errors);
    EXPECT_EQ(tmpfamily::take(), r.calls);
    EXPECT_EQ(query("ACQ:TYPE?"), r.type);
    EXPECT_EQ(state(), r.state);
  }
  command("ACQ FOO");
  const std::string item = errorTexts();
  EXPECT_NE(item.find("Unknown acquire type 'FOO'."), std::string::npos) << item;
}

TEST_F(AcqRootTest, TypeQueryNamesEveryEntryValue) {
  const std::pair<uint16_t, const char*> rows[] = {
      {0, "<unknown>"}, {1, "PSCN"}, {2, "SCN"}, {3, "SIM"}, {4, "CAP"}, {9, "<unknown>"}};
  for (const auto& [type, name] : rows) {
    AcqControl.signalType[0] = type;
    EXPECT_EQ(query("ACQ:TYPE?"), name) << type;
  }
}

TEST_F(AcqRootTest, SignalDefinitionsAndTheirQueryOnTheHeron) {
  struct Row {
    const char* line;
    const char* errors;
    const char* reply;
  };
  const std::vector<Row> rows = {
      {"ACQ:SIG:DEF?", "0", "OFF,OFF,OFF,OFF,"},
      {"ACQ:SIG:DEF SCN,SIM", "0", "SCN,SIM,OFF,OFF,"},
      {"ACQ:SIG:DEF PSCN,CAP,SIM,SCN", "0", "PSCN,CAP,SIM,SCN,"},
      // Up to eight words are taken; only the first four are read.
      {"ACQ:SIG:DEF CAP,CAP,CAP,CAP,FOO,BAR,BAZ,QUX", "0", "CAP,CAP,CAP,CAP,"},
      {"ACQ:SIG:DEF SCN,SCN,SCN,SCN,SCN,SCN,SCN,SCN,SCN", "-108", "CAP,CAP,CAP,CAP,"},
      // A bad word leaves the signals before it set and those after it as they were.
      {"ACQ:SIG:DEF SIM,BAD,SCN", "-222", "SIM,CAP,CAP,CAP,"},
      {"ACQ:SIG:DEF off,Pscn", "0", "OFF,PSCN,OFF,OFF,"},
      {"ACQ:SIG:DEF", "0", "OFF,OFF,OFF,OFF,"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    if (std::string(r.line).back() == '?') {
      EXPECT_EQ(query(r.line), r.reply);
    } else {
      command(r.line);
      EXPECT_EQ(query("ACQ:SIG:DEF?"), r.reply);
    }
    EXPECT_EQ(errors(), r.errors);
  }
  // No signal definition touches the single-signal type.
  EXPECT_EQ(query("ACQ:TYPE?"), "SCN");
  EXPECT_EQ(tmpfamily::take(), Calls{});
}

class AcqRootQuillTest : public AcqRootRig {
 protected:
  uint16_t maxSignals() override { return 1; }
};

TEST_F(AcqRootQuillTest, SignalQueryListsTheOneSignal) {
  command("ACQ:SIG:DEF SIM,SCN");
  EXPECT_EQ(query("ACQ:SIG:DEF?"), "SIM,");
  EXPECT_EQ(errors(), "0");
}

// The edit signal's limits: 0 to the family's signal count.
struct EdtRow {
  uint16_t maxSignals;
  int value;
  bool accepted;
};

class AcqEditSignalTest : public AcqRootRig, public ::testing::WithParamInterface<EdtRow> {
 protected:
  uint16_t maxSignals() override { return GetParam().maxSignals; }
};

TEST_P(AcqEditSignalTest, EditSignalRange) {
  const EdtRow& r = GetParam();
  command("ACQ:SIG:EDT 0");
  command(("ACQ:SIG:EDT " + std::to_string(r.value)).c_str());
  const std::string item = errorTexts();
  if (r.accepted) {
    EXPECT_EQ(item, "0,\": No errors\"");
    EXPECT_EQ(query("ACQ:SIG:EDT?"), std::to_string(r.value));
  } else {
    const std::string expected = "Argument 'signal number' is out of range [0," +
                                 std::to_string(r.maxSignals) + "].";
    EXPECT_EQ(item.rfind("-222,", 0), 0u) << item;
    EXPECT_NE(item.find(expected), std::string::npos) << item;
    EXPECT_EQ(query("ACQ:SIG:EDT?"), "0");
  }
}

INSTANTIATE_TEST_SUITE_P(Families, AcqEditSignalTest,
                         ::testing::Values(EdtRow{4, 0, true}, EdtRow{4, 4, true},
                                           EdtRow{4, 5, false}, EdtRow{4, -1, false},
                                           EdtRow{1, 0, true}, EdtRow{1, 1, true},
                                           EdtRow{1, 2, false}, EdtRow{1, -1, false}));

TEST_F(AcqRootTest, EachSessionEditsItsOwnSignal) {
  ScpiHandle* other = secondSession();
  command("ACQ:SIG:EDT 3");
  command("ACQ:SIG:EDT 2", other);
  EXPECT_EQ(query("ACQ:SIG:EDT?"), "3");
  EXPECT_EQ(query("ACQ:SIG:EDT?", other), "2");
  // The test's own task has its own, untouched by the sessions.
  EXPECT_EQ(CurrentEditSignal(), 0);
  EXPECT_EQ(SetCurrentEditSignal(4), 0);
  EXPECT_EQ(CurrentEditSignal(), 4);
  EXPECT_EQ(query("ACQ:SIG:EDT?"), "3");
}

TEST_F(AcqRootTest, SignalIndexAndActivityFollowTheDefinitions) {
  command("ACQ:SIG:DEF OFF,SCN,OFF,SIM");
  struct Row {
    uint16_t signal;
    uint16_t index;
  };
  for (const Row& r : {Row{0, 0}, Row{1, 0}, Row{2, 0}, Row{3, 0}, Row{4, 1}, Row{9, 1}})
    EXPECT_EQ(AcqSignalIdx(r.signal), r.index) << r.signal;
  command("ACQ:SIG:DEF");
  EXPECT_EQ(AcqSignalIdx(4), 0);

  command("ACQ:SIG:DEF OFF,SCN,OFF,SIM");
  // Single-signal acquiring: only signal 0 takes part.
  command("ACQ PSCN");
  const uint8_t single[] = {1, 0, 0, 0, 0, 0};
  for (uint16_t s = 0; s <= 5; ++s) EXPECT_EQ(acqSignalActive(s), single[s]) << s;
  // Multi-signal: the defined signals, also once stopped (the flag stays with the last start).
  AcqControl.multiSignal = 1;
  const uint8_t multi[] = {0, 0, 1, 0, 1, 0};
  for (uint16_t s = 0; s <= 5; ++s) EXPECT_EQ(acqSignalActive(s), multi[s]) << s;
  command("ACQ:STOP");
  for (uint16_t s = 0; s <= 5; ++s) EXPECT_EQ(acqSignalActive(s), multi[s]) << s;
}

TEST_F(AcqRootTest, MultiSignalRecipesCountTheSignalsThatAreOn) {
  // Running (a single-signal profile), the multi-signal recipe only replaces the recipe; the
  // hold-off parks it where it can be read.
  command("ACQ PSCN");
  command("ACQ:UPD:HOLD 1");
  tmpfamily::take();
  takeHaps();
  struct Row {
    const char* define;
    Calls calls;
    uint16_t count;
  };
  const std::vector<Row> rows = {
      {"ACQ:SIG:DEF OFF,OFF,OFF,OFF", {}, 0},
      {"ACQ:SIG:DEF PSCN,OFF,PSCN", {"PpscnFillIn 1@0", "PpscnFillIn 3@1"}, 2},
      {"ACQ:SIG:DEF PSCN,PSCN,PSCN,PSCN",
       {"PpscnFillIn 1@0", "PpscnFillIn 2@1", "PpscnFillIn 3@2", "PpscnFillIn 4@3"},
       4},
      {"ACQ:SIG:DEF OFF,OFF,OFF,PSCN", {"PpscnFillIn 4@0"}, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.define);
    command(r.define);
    // While the single-signal profile runs, a signal definition rebuilds that profile.
    EXPECT_EQ(tmpfamily::take(), Calls{"PpscnSetup"});
    AEParmHoldoffInfo.recipePending = 0;
    command("ACQ:SIG:STRT");
    EXPECT_EQ(errors(), "0");
    EXPECT_EQ(tmpfamily::take(), r.calls);
    ASSERT_EQ(AEParmHoldoffInfo.recipePending, 1);
    const AcqRecipe& recipe = AEParmHoldoffInfo.recipe;
    EXPECT_EQ(recipe.nSignals, r.count);
    EXPECT_EQ(recipe.masgs, 4000);
    EXPECT_EQ(recipe.masos, -12);
    for (uint16_t i = 0; i < r.count; ++i) EXPECT_GE(recipe.signals[i].nRanges, 101) << i;
    EXPECT_EQ(takeHaps(), Haps{});  // it was running: no start happenings
    command("ACQ:SIG:DEF OFF");     // back to the single scan for the next row
    tmpfamily::take();
    command("ACQ PSCN");
    tmpfamily::take();
  }
  command("ACQ:UPD:HOLD 0");
  EXPECT_EQ(errors(), "0");
}

TEST_F(AcqRootTest, AFreshMultiSignalStartWithEverySignalOffCountsNone) {
  static std::atomic<int> seenSignals{-1};
  seenSignals = -1;
  ControlHooks hooks;
  // No data area to reserve: the set-up fails after the recipe was built.
  hooks.setTotalExpectedDataWords = [](const AcqRecipe* recipe, uint8_t) -> void* {
    seenSignals = recipe->nSignals;
    postError(-310, "No data area for the test's recipe.");  // as the data buffer posts
    return nullptr;
  };
  ControlHooksInstall(hooks);
  command("ACQ:SIG:DEF OFF,OFF,OFF,OFF");
  command("ACQ:SIG:STRT");
  EXPECT_EQ(seenSignals.load(), 0);
  // The failed set-up is the command's error; nothing claims to acquire.
  EXPECT_EQ(errors(), "-310");
  EXPECT_EQ(state(), "0/0");
  EXPECT_EQ(takeHaps(), Haps{});
  EXPECT_EQ(AcqControl.multiSignal.load(), 1);
}

TEST_F(AcqRootTest, AFailedStartOrContinueLeavesTheFlags) {
  tmpfamily::failSetup() = 1;
  command("ACQ PSCN");
  EXPECT_EQ(errors(), "-310");
  EXPECT_EQ(state(), "0/0");
  EXPECT_EQ(query("ACQ:TYPE?"), "PSCN");  // the type is set before the set-up
  EXPECT_EQ(takeHaps(), Haps{});
  tmpfamily::failSetup() = 0;
  command("ACQ PSCN");
  command("ACQ:PAUS");
  takeHaps();
  tmpfamily::failSetup() = 1;
  command("ACQ:CONT");
  EXPECT_EQ(errors(), "-310");
  EXPECT_EQ(state(), "1/1");
  tmpfamily::failSetup() = 0;
  // The lock was given back: another session continues at once.
  command("ACQ:CONT", secondSession());
  EXPECT_EQ(errors(secondSession()), "0");
  EXPECT_EQ(state(), "1/0");
  EXPECT_EQ(takeHaps(), kStartHaps);
}

TEST_F(AcqRootTest, ReExecutionOnlyWhileRunning) {
  // Idle.
  EXPECT_EQ(NoteNewAcquireRecipe(), 0);
  EXPECT_EQ(tmpfamily::take(), Calls{});
  // Running: rebuilt and restarted, no happenings.
  command("ACQ PSCN");
  tmpfamily::take();
  takeHaps();
  EXPECT_EQ(NoteNewAcquireRecipe(), 0);
  EXPECT_EQ(tmpfamily::take(), Calls{"PpscnSetup"});
  EXPECT_EQ(takeHaps(), Haps{});
  // Paused.
  command("ACQ:PAUS");
  tmpfamily::take();
  EXPECT_EQ(NoteNewAcquireRecipe(), 0);
  EXPECT_EQ(tmpfamily::take(), Calls{});
  // Stopping: a member's teardown that reports a change finds the stop under way.
  command("ACQ:CONT");
  tmpfamily::take();
  std::atomic<int> noted{0};
  tmpfamily::onTerm() = [&] {
    EXPECT_EQ(AcqControl.stopping.load(), 1);
    NoteNewAcquireRecipe();
    ++noted;
  };
  command("ACQ:STOP");
  tmpfamily::onTerm() = nullptr;
  EXPECT_EQ(noted.load(), 1);
  EXPECT_EQ(tmpfamily::take(), Calls{"PpscnTerm"});
  EXPECT_EQ(errors(), "0");
  EXPECT_EQ(state(), "0/0");
  EXPECT_EQ(AcqControl.stopping.load(), 0);
}

TEST_F(AcqRootTest, ATeardownThatRaisesDoesNotLeaveTheStopUnderWay) {
  command("ACQ PSCN");
  tmpfamily::onTerm() = [] { errorRaise(-310, "teardown failed"); };
  command("ACQ:STOP");
  tmpfamily::onTerm() = nullptr;
  EXPECT_EQ(errors(), "-310");
  EXPECT_EQ(AcqControl.stopping.load(), 0);
  tmpfamily::take();
  // Still acquiring, so a change re-executes it; a second stop completes.
  EXPECT_EQ(NoteNewAcquireRecipe(), 0);
  EXPECT_EQ(tmpfamily::take(), Calls{"PpscnSetup"});
  command("ACQ:STOP");
  EXPECT_EQ(state(), "0/0");
}

TEST_F(AcqRootTest, HoldOffByCommandParksTheStartUntilItEnds) {
  EXPECT_EQ(query("ACQ:UPD:HOLD?"), "0");
  command("ACQ:UPD:HOLD 1");
  EXPECT_EQ(query("ACQ:UPD:HOLD?"), "1");
  EXPECT_EQ(AEActivePtrsLocked, 1);
  command("ACQ PSCN");
  EXPECT_EQ(AEParmHoldoffInfo.startPending, 1);
  // The active monitor group went with the start, parked too, without resetting the outputs.
  EXPECT_EQ(AEParmHoldoffInfo.acqMonPending, 1);
  EXPECT_EQ(AEParmHoldoffInfo.acqMonZeroAnalogOutFirst, 0);
  command("ACQ:UPD:HOLD 0");
  EXPECT_EQ(query("ACQ:UPD:HOLD?"), "0");
  EXPECT_EQ(AEActivePtrsLocked, 0);
  EXPECT_EQ(AEParmHoldoffInfo.startPending, 0);
  EXPECT_EQ(AEParmHoldoffInfo.acqMonPending, 0);
  EXPECT_EQ(errors(), "0");
}

TEST_F(AcqRootTest, RunHooksHoldOffAndSendTheActiveGroup) {
  // A group told apart by its subset count, made active.
  AcqControl.shared->activeGroup = 5;
  AcqControl.shared->groups[5].subsetCount = 1;
  AcqControl.shared->groups[5].subsetCombine[0] = ACQ_MON_AND;
  InstrumentStartSimultaneousRunEventsHook();
  EXPECT_EQ(AcqControl.holdoffActive.load(), 1);
  EXPECT_EQ(query("ACQ:UPD:HOLD?"), "1");
  EXPECT_EQ(AEActivePtrsLocked, 1);
  InstrumentRunReadyHook();
  ASSERT_EQ(AEParmHoldoffInfo.acqMonPending, 1);
  EXPECT_EQ(AEParmHoldoffInfo.acqMonZeroAnalogOutFirst, 1);
  ASSERT_NE(AEParmHoldoffInfo.acqMon, nullptr);
  EXPECT_EQ(AEParmHoldoffInfo.acqMon->subsetCount, 1);
  EXPECT_EQ(AEParmHoldoffInfo.acqMon->subsetCombine[0], ACQ_MON_AND);
  InstrumentEndSimultaneousRunEventsHook();
  EXPECT_EQ(AcqControl.holdoffActive.load(), 0);
  EXPECT_EQ(AEActivePtrsLocked, 0);
  EXPECT_EQ(AEParmHoldoffInfo.acqMonPending, 0);
  EXPECT_EQ(AcqMonParamsCurrent.subsetCount, 1);
}

TEST_F(AcqRootTest, AHoldOffHeldByAnotherSessionTimesOutWithItsError) {
  command("ACQ:UPD:HOLD 1", secondSession());
  posted().clear();
  const uint64_t before = osMicrosecondsGet();
  EXPECT_EQ(BeginAcqUpdateHoldoff(0), -1);
  // The standard wait and its extra ten seconds went by on the virtual clock.
  EXPECT_GE(osMicrosecondsGet() - before, 130000000u);
  // The test's task has no parser: the error reaches every session as a background error.
  const std::string background = query("OCW:STR 1;:OCW:ALL?");
  EXPECT_EQ(background.rfind("-310,", 0), 0u) << background;
  EXPECT_NE(background.find("Error locking Acquisition Update Holdoff resource."),
            std::string::npos)
      << background;
  // A longer wait asked for is kept.
  const uint64_t longer = osMicrosecondsGet();
  EXPECT_EQ(BeginAcqUpdateHoldoff(200000000u), -1);
  EXPECT_GE(osMicrosecondsGet() - longer, 200000000u);
  command("ACQ:UPD:HOLD 0", secondSession());
  EXPECT_EQ(errors(secondSession()), "0");
  EXPECT_EQ(query("ACQ:UPD:HOLD?"), "0");
  command("ACQ:UPD:HOLD 1");
  EXPECT_EQ(errors(), "0");
  command("ACQ:UPD:HOLD 0");
  EXPECT_EQ(errors(), "0");
}

TEST_F(AcqRootTest, MonitorGroupsStartZeroAndSurviveAReInitialisationOnlyWhenLocked) {
  AcqSubsysParms* shared = AcqControl.shared;
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->activeGroup, 0);
  shared->groups[7].sourceCount = 2;
  shared->activeGroup = 7;
  shared->monitorLock = 1;
  uint16_t session[2] = {5, 6};
  initAcqInfo(0, session);
  EXPECT_EQ(shared->groups[7].sourceCount, 2);
  EXPECT_EQ(session[0], 0);
  EXPECT_EQ(session[1], 0);
  shared->monitorLock = 0;
  initAcqInfo(0, nullptr);
  EXPECT_EQ(shared->groups[7].sourceCount, 0);
  EXPECT_EQ(shared->activeGroup, 7);  // no re-initialisation changes it
  // Power-on clears the lock first.
  shared->groups[1].destinationCount = 1;
  shared->monitorLock = 1;
  initAcqInfo(1, nullptr);
  EXPECT_EQ(shared->monitorLock, 0);
  EXPECT_EQ(shared->groups[1].destinationCount, 0);
}

TEST_F(AcqRootTest, PowerOnStateAndInstalledHooks) {
  command("ACQ:SIG:DEF SCN");
  command("ACQ PSCN");
  command("ACQ:UPD:HOLD 1");
  command("ACQ:UPD:HOLD 0");
  ASSERT_EQ(initAcqSubsys(1), 0);
  EXPECT_EQ(state(), "0/0");
  EXPECT_EQ(AcqControl.multiSignal.load(), 0);
  EXPECT_EQ(AcqControl.holdoffActive.load(), 0);
  EXPECT_EQ(AcqControl.toggleCount, 0);
  const uint16_t expected[] = {2, 0, 0, 0, 0};
  for (int s = 0; s <= 4; ++s) EXPECT_EQ(AcqControl.signalType[s].load(), expected[s]) << s;
  // The control core's calls reach the root.
  command("ACQ PSCN");
  EXPECT_EQ(CurrentlyAcquiring(), 1);
  EXPECT_EQ(acqSignalActive(0), 1);
  command("ACQ:PAUS");
  EXPECT_EQ(CurrentlyAcquiring(), 0);
  EXPECT_EQ(ACQ_TYPE_PSCN, AcqControl.signalType[0].load());
  // Every session carries the record "ACQ", zero.
  const auto* record = static_cast<const uint16_t*>(
      pyxLookupUserInfo(pyxUserInfoMaster(), pyxUserInfoId("ACQ"), 1));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record[0], 0);
  EXPECT_EQ(record[1], 0);
}

TEST_F(AcqRootTest, EngineLogAnswersItsLine) {
  // The offline engine has an empty log line.
  EXPECT_EQ(query("ACQ:BUFF?"), "");
  EXPECT_EQ(errors(), "0");
}

// One session changes settings in a loop while another starts and stops: the family members
// take their root's lock under "ACQU", a setter marks under that lock and re-executes after
// releasing it. Nothing may wait out a lock.
TEST_F(AcqRootTest, TwoSessionsChangingAndStartingEndWithoutLockTimeOut) {
  OsSemId rootLock = nullptr;
  ASSERT_EQ(RegisterParmSet(&rootLock, "TMPF"), 0);
  tmpfamily::rootLock() = rootLock;
  command("ACQ:SIG:DEF SCN,SIM");
  ScpiHandle* other = secondSession();
  std::atomic<bool> done{false};
  std::atomic<int> settings{0};
  // The setter, as a set command does it.
  SetterArgs args{rootLock, &done, &settings};
  const OsTaskId setter = osTaskSpawn("tSet", 100, 0, 64 * 1024, runSetter,
                                      reinterpret_cast<intptr_t>(&args));
  ASSERT_NE(setter, 0);
  const uint64_t start = osMicrosecondsGet();
  for (int i = 0; i < 40; ++i) {
    command("ACQ PSCN", other);
    command("ACQ:SIG:DEF SIM,SCN");
    command("ACQ:PAUS", other);
    command("ACQ:SIG:DEF SCN,SIM");
    command("ACQ:CONT", other);
    command("ACQ:STOP", other);
  }
  done = true;
  while (osTaskIdVerify(setter)) osTaskDelay(1);
  EXPECT_GT(settings.load(), 0);
  EXPECT_EQ(errors(), "0");
  EXPECT_EQ(errors(other), "0");
  // No wait came near a lock's time-out.
  EXPECT_LT(osMicrosecondsGet() - start, 120000000u);
  for (const PostedEntry& e : postedCopy())
    EXPECT_EQ(e.text.find("Error locking"), std::string::npos) << e.text;
  EXPECT_EQ(state(), "0/0");
}

}  // namespace

namespace {

// The active group is sent with every start; one the engine refuses is reported but does not
// keep the acquisition from starting.
TEST_F(AcqRootTest, ARefusedMonitorGroupDoesNotStopTheStart) {
  AcqControl.shared->groups[0].destinationCount = 1;
  AcqControl.shared->groups[0].destinations[0].output = ACQ_MON_IOBAUXR;
  command("ACQ PSCN");
  EXPECT_EQ(errors(), "-222");
  EXPECT_EQ(state(), "1/0");
  EXPECT_EQ(tmpfamily::take(), Calls{"PpscnSetup"});
  EXPECT_EQ(takeHaps(), kStartHaps);
}

}  // namespace
