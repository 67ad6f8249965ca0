// The ACQ root through real parser processes with the engine offline: start words, signal
// definitions and their query, edit-signal limits per family, a fresh all-OFF multi-signal start
// (count 0), the re-execution that stays idle while paused or stopping, the update hold-off
// (command and run hooks) with the monitor group it parks, the monitor-group record and the
// power-on state. Real starts are acq_start_test.cpp's.
#include <atomic>
#include <string>
#include <vector>

#include "firmware/commands/acq_methods.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "platform/kernel/kernel.h"
#include "tests/firmware/commands/acq_rig.h"

namespace {

using Haps = std::vector<int16_t>;

class AcqRootTest : public AcqRootRig {};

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
  };
  const std::vector<Row> rows = {
      {"ACQ", "-109"},  // the word is not optional
      {"ACQ FOO", "-222"},
      {"ACQ OFF", "-222"},  // OFF is a signal's word, not a start's
      {"ACQ:STRT BAD", "-222"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    command(r.line);
    EXPECT_EQ(errors(), r.errors);
    // Nothing changed, nothing started.
    EXPECT_EQ(query("ACQ:TYPE?"), "SCN");
    EXPECT_EQ(state(), "0/0");
    EXPECT_EQ(takeHaps(), Haps{});
  }
  command("ACQ FOO");
  const std::string item = errorTexts();
  EXPECT_NE(item.find("Unknown acquire type 'FOO'."), std::string::npos) << item;
}

// A re-execution runs only while acquiring, not paused and not stopping. The single-signal type
// here has no members, so the rebuild's start is what the hold-off parks.
TEST_F(AcqRootTest, ReExecutionOnlyWhileRunning) {
  command("ACQ:UPD:HOLD 1");
  AcqControl.signalType[0] = 9;
  auto rebuilt = [] {
    AEParmHoldoffInfo.startPending = 0;
    EXPECT_EQ(NoteNewAcquireRecipe(), 0);
    return AEParmHoldoffInfo.startPending == 1;
  };
  struct Row {
    uint8_t acquiring, paused, stopping;
    bool rebuilds;
  };
  for (const Row& r : {Row{0, 0, 0, false}, Row{1, 0, 0, true}, Row{1, 1, 0, false},
                       Row{1, 0, 1, false}, Row{0, 1, 0, false}}) {
    AcqControl.acquiring = r.acquiring;
    AcqControl.paused = r.paused;
    AcqControl.stopping = r.stopping;
    EXPECT_EQ(rebuilt(), r.rebuilds) << int(r.acquiring) << int(r.paused) << int(r.stopping);
  }
  // Running, the rebuild announces nothing.
  EXPECT_EQ(takeHaps(), Haps{});
  AcqControl.acquiring = 0;
  AcqControl.paused = 0;
  AcqControl.stopping = 0;
  command("ACQ:UPD:HOLD 0");
  EXPECT_EQ(errors(), "0");
}

// The hold-off by command: a continue (here of a type without members) parks its start and the
// monitor group until the hold-off ends.
TEST_F(AcqRootTest, HoldOffByCommandParksTheStartUntilItEnds) {
  EXPECT_EQ(query("ACQ:UPD:HOLD?"), "0");
  command("ACQ:UPD:HOLD 1");
  EXPECT_EQ(query("ACQ:UPD:HOLD?"), "1");
  EXPECT_EQ(AEActivePtrsLocked, 1);
  command("ACQ:PAUS");
  AcqControl.signalType[0] = 9;
  command("ACQ:CONT");
  EXPECT_EQ(takeHaps(), kStartHaps);
  EXPECT_EQ(AEParmHoldoffInfo.startPending, 1);
  EXPECT_EQ(AEParmHoldoffInfo.acqMonPending, 1);
  EXPECT_EQ(AEParmHoldoffInfo.acqMonZeroAnalogOutFirst, 0);
  command("ACQ:UPD:HOLD 0");
  EXPECT_EQ(query("ACQ:UPD:HOLD?"), "0");
  EXPECT_EQ(AEActivePtrsLocked, 0);
  EXPECT_EQ(AEParmHoldoffInfo.startPending, 0);
  EXPECT_EQ(AEParmHoldoffInfo.acqMonPending, 0);
  EXPECT_EQ(errors(), "0");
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
  AcqControl.acquiring = 1;  // as a single-signal start leaves it
  const uint8_t single[] = {1, 0, 0, 0, 0, 0};
  for (uint16_t s = 0; s <= 5; ++s) EXPECT_EQ(acqSignalActive(s), single[s]) << s;
  // Multi-signal: the defined signals, also once stopped (the flag stays with the last start).
  AcqControl.multiSignal = 1;
  const uint8_t multi[] = {0, 0, 1, 0, 1, 0};
  for (uint16_t s = 0; s <= 5; ++s) EXPECT_EQ(acqSignalActive(s), multi[s]) << s;
  command("ACQ:STOP");
  for (uint16_t s = 0; s <= 5; ++s) EXPECT_EQ(acqSignalActive(s), multi[s]) << s;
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
  AcqControl.signalType[0] = ACQ_TYPE_PSCN;
  AcqControl.acquiring = 1;
  AcqControl.multiSignal = 1;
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
  EXPECT_EQ(CurrentlyAcquiring(), 0);
  AcqControl.acquiring = 1;  // as a single-signal start leaves it
  EXPECT_EQ(CurrentlyAcquiring(), 1);
  EXPECT_EQ(acqSignalActive(0), 1);
  AcqControl.paused = 1;
  EXPECT_EQ(CurrentlyAcquiring(), 0);
  command("ACQ:SIG:EDT 3");
  AcqControl.acquiring = 0;
  AcqControl.paused = 0;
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
}  // namespace

namespace {

// The active group is sent with every start; one the engine refuses is reported but does not
// keep the acquisition from starting.
}  // namespace
