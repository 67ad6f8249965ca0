// The TEST and TST roots through a real session on the control core's level rig. The rig starts
// no remote-cable chip, so its I/O check reads nothing back and the cable test fails with the
// chip's own error 5201; the acquisition-engine test is whatever the test installs in its place,
// so that each way a test can end (passing, failing with or without posting, raising) is seen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/commands/test_root.h"
#include "firmware/module/vexo_shell_diag.h"
#include "firmware/services/error_post.h"
#include "firmware/services/trace.h"
#include "tests/firmware/commands/msc_rig.h"

namespace {

const std::string kSeparator(67, '=');
const std::vector<std::string> kOwnLines = {
    kSeparator,
    "-----------------------------KIV RCI-------------------------------",
    "---------------------------Command Bus-----------------------------",
    "--------------------------Status Panel-----------------------------",
    "-------------------------Real-Time Clock---------------------------",
    kSeparator,
};
constexpr const char* kEngineRan = "stand-in engine self-test ran";

// The stand-in engine test of the current row: what it does, and how often it ran.
struct EngineStandIn {
  enum class Does { pass, failSilently, failPosting, raisePosting, raiseSilently, passPosting };
  Does does = Does::pass;
  int runs = 0;
};
EngineStandIn standIn;

int standInEngineTest() {
  ++standIn.runs;
  traceMsg("%s", kEngineRan);
  switch (standIn.does) {
    case EngineStandIn::Does::pass: return 0;
    case EngineStandIn::Does::failSilently: return 7;
    case EngineStandIn::Does::failPosting:
      postError(-310, "Stand-in engine check failed.");
      return 11;
    case EngineStandIn::Does::raisePosting: errorRaise(-310, "Stand-in engine check raised.");
    case EngineStandIn::Does::raiseSilently: errorRaise(0, "%s", "");
    case EngineStandIn::Does::passPosting:
      postError(-310, "Stand-in engine check noted something.");
      return 0;
  }
  return 0;
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class TestRootTest : public MscRig {
 protected:
  void SetUp() override {
    MscRig::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(initTestSubsys(1), 0);
    saved_ = VexoEngineTestsInstalled();
    standIn = EngineStandIn{};
  }
  void TearDown() override {
    VexoEngineTestsInstall(saved_);
    MscRig::TearDown();
  }
  void installStandIn() {
    VexoEngineTests tests = saved_;
    tests.testAcquisitionEngine = standInEngineTest;
    VexoEngineTestsInstall(tests);
  }
  // The texts of the trace ring's lines written after the last line holding `mark`, each
  // without its time-and-task prefix.
  static std::vector<std::string> traceAfter(const std::string& mark) {
    TraceBlocks ring;
    getTraceBlocks(&ring);
    std::vector<std::string> lines;
    auto take = [&](const std::vector<char>& run, uint32_t count) {
      for (uint32_t i = 0; i < count; ++i) {
        const char* line = run.data() + static_cast<size_t>(i) * ring.lineLength;
        const std::string text(line, strnlen(line, ring.lineLength));
        const size_t cut = text.find("> ");
        lines.push_back(cut == std::string::npos ? text : text.substr(cut + 2));
      }
    };
    take(ring.older, ring.olderCount);
    take(ring.newer, ring.newerCount);
    std::vector<std::string> after;
    for (const std::string& line : lines) {
      if (line.find(mark) != std::string::npos) {
        after.clear();
      } else {
        after.push_back(line);
      }
    }
    return after;
  }
  // Position of each of TEST:ALL's own lines among the traced ones (a ring line holds the first
  // part of a long text); -1 for a line not found in order.
  static std::vector<long> ownLinePositions(const std::vector<std::string>& traced) {
    std::vector<long> at;
    size_t from = 0;
    for (const std::string& own : kOwnLines) {
      long found = -1;
      for (size_t i = from; i < traced.size(); ++i) {
        if (traced[i].size() >= 40 && own.rfind(traced[i], 0) == 0) {
          found = static_cast<long>(i);
          from = i + 1;
          break;
        }
      }
      at.push_back(found);
    }
    return at;
  }
  static size_t ownLineCount(const std::vector<std::string>& traced) {
    return static_cast<size_t>(std::count_if(traced.begin(), traced.end(), [](const auto& line) {
      return line.size() >= 40 && std::any_of(kOwnLines.begin(), kOwnLines.end(), [&](const auto& own) {
               return own.rfind(line, 0) == 0;
             });
    }));
  }

  VexoEngineTests saved_;
};

TEST_F(TestRootTest, TstPostsTheRangeMessageOfItsSignAndTheQueryStillAnswersZero) {
  struct Row {
    const char* line;
    const char* reply;    // nullptr: a command
    const char* posted;   // the -222's message; nullptr: nothing posted
  } rows[] = {
      {"TST 0", nullptr, nullptr},
      {"TST -5", nullptr, "Test ARG_RANGE_ERROR message (neg)."},
      {"TST 1", nullptr, "Test ARG_RANGE_ERROR message (pos)."},
      {"TST? 0", "0", nullptr},
      {"TST? -5", "0", "Test ARG_RANGE_ERROR message (neg)."},
      {"TST? -32768", "0", "Test ARG_RANGE_ERROR message (neg)."},
      {"TST? 32767", "0", "Test ARG_RANGE_ERROR message (pos)."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    std::string errors;
    if (r.reply == nullptr) {
      errors = command(r.line);
    } else {
      EXPECT_EQ(query(r.line), r.reply);
      errors = query("ERR:ALL?");
    }
    if (r.posted == nullptr) {
      EXPECT_EQ(errors, kNoErrors);
      continue;
    }
    EXPECT_EQ(errors.rfind("-222,", 0), 0u) << errors;
    EXPECT_EQ(occurrences(errors, r.posted), 1u) << errors;
    EXPECT_EQ(occurrences(errors, "Test ARG_RANGE_ERROR"), 1u) << "one message only: " << errors;
  }
}

TEST_F(TestRootTest, AFailedTestReportsUnreportedOnlyWhenItPostedNothing) {
  installStandIn();
  const std::string unreported = "executing Acquisition Engine tests.";
  struct Row {
    const char* name;
    EngineStandIn::Does does;
    const char* expected;  // the engine's entry in the queue; nullptr: none
  } rows[] = {
      {"passes", EngineStandIn::Does::pass, nullptr},
      {"passes, posting", EngineStandIn::Does::passPosting,
       "Stand-in engine check noted something."},
      {"fails silently", EngineStandIn::Does::failSilently,
       "Unreported error 7 executing Acquisition Engine tests."},
      {"fails, posting", EngineStandIn::Does::failPosting, "Stand-in engine check failed."},
      {"raises, posting", EngineStandIn::Does::raisePosting, "Stand-in engine check raised."},
      {"raises silently", EngineStandIn::Does::raiseSilently,
       "Unreported error -1 executing Acquisition Engine tests."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    standIn.does = r.does;
    const int before = standIn.runs;
    const std::string errors = command("TEST:ALL");
    EXPECT_EQ(standIn.runs, before + 1);
    // The cable test failed first with its own error; the rest still ran.
    EXPECT_EQ(occurrences(errors, "5201,"), 1u) << errors;
    EXPECT_EQ(occurrences(errors, "KIV RCI controller failed I/O check."), 1u) << errors;
    EXPECT_EQ(occurrences(errors, "executing KIV RCI tests."), 0u) << errors;
    if (r.expected == nullptr) {
      EXPECT_EQ(occurrences(errors, "Stand-in"), 0u) << errors;
      EXPECT_EQ(occurrences(errors, unreported), 0u) << errors;
    } else {
      EXPECT_EQ(occurrences(errors, r.expected), 1u) << errors;
      if (std::strstr(r.expected, "Unreported") == nullptr) {
        EXPECT_EQ(occurrences(errors, unreported), 0u) << errors;
      }
    }
    // No other test's message: the bus, the panel and the clock pass on the rig.
    EXPECT_EQ(occurrences(errors, "Unreported"), r.expected != nullptr &&
                                                     std::strstr(r.expected, "Unreported") != nullptr
                                                 ? 1u
                                                 : 0u)
        << errors;
  }
}

TEST_F(TestRootTest, AMissingEngineTestIsAnUnreportedMinusOne) {
  VexoEngineTests none = saved_;
  none.testAcquisitionEngine = nullptr;
  VexoEngineTestsInstall(none);
  const std::string errors = command("TEST:ALL");
  EXPECT_EQ(occurrences(errors, "Unreported error -1 executing Acquisition Engine tests."), 1u)
      << errors;
}

TEST_F(TestRootTest, TestAllTracesItsSixLinesAroundTheTestsOutput) {
  installStandIn();
  const std::string mark = "before TEST:ALL of the trace test";
  traceMsg("%s", mark.c_str());
  const std::string errors = command("TEST:ALL");
  EXPECT_NE(errors, kNoErrors) << "the cable test failed";
  const std::vector<std::string> traced = traceAfter(mark);
  std::string shown;
  for (const std::string& line : traced) shown += line + "\n";
  const std::vector<long> at = ownLinePositions(traced);
  ASSERT_EQ(at.size(), 6u);
  for (size_t i = 0; i < at.size(); ++i) EXPECT_GE(at[i], 0) << "line " << i << "\n" << shown;
  EXPECT_EQ(ownLineCount(traced), 6u) << shown;
  // The engine test's own output comes after the clock's banner, before the closing line.
  const auto engine = std::find(traced.begin(), traced.end(), kEngineRan);
  ASSERT_NE(engine, traced.end()) << shown;
  const long enginePos = engine - traced.begin();
  EXPECT_GT(enginePos, at[4]) << shown;
  EXPECT_LT(enginePos, at[5]) << shown;
  // The cable test's trace (its failed I/O check) lies between its banner and the bus's.
  long cable = -1;
  for (size_t i = 0; i < traced.size(); ++i)
    if (traced[i].rfind("kivComCheck:", 0) == 0) cable = static_cast<long>(i);
  EXPECT_GT(cable, at[1]) << shown;
  EXPECT_LT(cable, at[2]) << shown;
}

TEST_F(TestRootTest, CableQueryAnswersTheFailureAndLeavesTheChipsOwnError) {
  EXPECT_EQ(query("TEST:RCI?"), "-1");
  const std::string errors = query("ERR:ALL?");
  EXPECT_EQ(errors.rfind("5201,", 0), 0u) << errors;
  EXPECT_EQ(occurrences(errors, "KIV RCI controller failed I/O check."), 1u) << errors;
  EXPECT_EQ(occurrences(errors, "Unreported"), 0u) << errors;
}

TEST_F(TestRootTest, GuardedRunResultsAndTheirReports) {
  // Called directly in the test's own task: the rule on what was posted during the run.
  struct Row {
    const char* name;
    int (*test)();
    int32_t result;
    bool unreported;
  } rows[] = {
      {"passes", [] { return 0; }, 0, false},
      {"fails silently", [] { return 12; }, 12, true},
      {"fails, posting",
       [] {
         postError(-310, "posted by the test");
         return 3;
       },
       3, false},
      {"raises", []() -> int { errorRaise(-222, "raised by the test"); }, -1, false},
      {"raises without a post", []() -> int { errorRaise(0, "%s", ""); }, -1, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A stale error of the task from before the run does not count as the test's own.
    postError(-310, "stale error from before the run");
    clearOutput();
    EXPECT_EQ(guardedTestRun(r.test, "Stand-in"), r.result);
    // Every post is printed on the task's console.
    const std::string printed = output();
    EXPECT_EQ(occurrences(printed, "Unreported error " + std::to_string(r.result) +
                                       " executing Stand-in tests."),
              r.unreported ? 1u : 0u)
        << printed;
    EXPECT_EQ(occurrences(printed, "Unreported"), r.unreported ? 1u : 0u) << printed;
  }
}

}  // namespace
