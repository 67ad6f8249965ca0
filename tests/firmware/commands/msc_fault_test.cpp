// The MSC fault commands through a real session on the test model: simulated fault words by
// summary and by detail words with their timing, the user fault mask, recovery, and the fault
// word as the host reads it (the full query clears the session's latch; the Heron family's
// summary query leaves it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/control/acq_ctl.h"
#include "firmware/control/ms_fault.h"
#include "tests/firmware/commands/msc_rig.h"

namespace {

std::string zeros(int n) { return std::string(static_cast<size_t>(n), '0'); }

// Sixteen detail words as the full queries print them.
std::string details(std::vector<int> words) {
  words.resize(16, 0);
  std::string out;
  for (int w : words) out += std::to_string(w) + ",";
  out.pop_back();
  return out;
}

class MscFaultTest : public MscRig {
 protected:
  void TearDown() override {
    if (parser_ != nullptr) {
      command("MSC:FLT:FAKE");  // no simulated fault left running
      command("MSC:FLT:MASK 0");
    }
    MscRig::TearDown();
  }
};

TEST_F(MscFaultTest, SimulatedWordsAndTheirTimingReadBack) {
  struct Row {
    const char* text;
    const char* errors;
    const char* summary;  // MSC:FLT:FAKE:SUMM? afterwards
    std::string full;     // MSC:FLT:FAKE:FULL? afterwards
  };
  const Row rows[] = {
      {"MSC:FLT:FAKE:SUMM 5", kNoErrors, "5", details({-1, 0, -1})},
      {"MSC:FLT:FAKE 1,2,3,4", kNoErrors, "1,2.000,3.000,4.000",
       details({-1}) + ",2.000,3.000,4.000"},
      {"MSC:FLT:FAKE:SUMM 1", kNoErrors, "1", details({-1})},
      // A simulation that starts at once reports no times, whatever its duration.
      {"MSC:FLT:FAKE:SUMM 1,0,3", kNoErrors, "1", details({-1})},
      {"MSC:FLT:FAKE:SUMM -1", kNoErrors, "65535", details(std::vector<int>(16, -1))},
      {"MSC:FLT:FAKE:SUMM -32768", kNoErrors, "32768",
       details({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1})},
      {"MSC:FLT:FAKE:SUMM 65536",
       "-222,\"({tHost} MSC:FLT:FAKE:SUMM 65536):  Argument 'fake fault summary' is out of range "
       "[-32768,65535].",
       "32768", details({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1})},
      {"MSC:FLT:FAKE:SUMM -32769", "-222,", "32768",
       details({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1})},
      // Detail words: a summary bit for each word that is not zero.
      {"MSC:FLT:FAKE:FULL 0,7,0,0,0,0,0,0,0,0,0,0,0,0,0,#H80000000", kNoErrors, "32770",
       details({0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -2147483647 - 1})},
      {"MSC:FLT:FAKE:FULL 1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,-2,0,5", kNoErrors,
       "1,-2.000,0.000,5.000", details({1}) + ",-2.000,0.000,5.000"},
      // A negative duration or repeat leaves the stored word as it was.
      {"MSC:FLT:FAKE:FULL 3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,-1",
       "-222,\"({tHost} MSC:FLT:FAKE:FULL", "1,-2.000,0.000,5.000",
       details({1}) + ",-2.000,0.000,5.000"},
      {"MSC:FLT:FAKE 3,1,1,-1", "-222,", "1,-2.000,0.000,5.000",
       details({1}) + ",-2.000,0.000,5.000"},
      {"MSC:FLT:FAKE:FULL 1,2,3", "-109", "1,-2.000,0.000,5.000",
       details({1}) + ",-2.000,0.000,5.000"},
      {"MSC:FLT:FAKE", kNoErrors, "0", details({})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    const std::string errors = command(r.text);
    EXPECT_EQ(errors.rfind(r.errors, 0), 0u) << errors;
    EXPECT_EQ(query("MSC:FLT:FAKE:SUMM?"), r.summary);
    EXPECT_EQ(query("MSC:FLT:FAKE?"), r.summary);
    EXPECT_EQ(query("MSC:FLT:FAKE:FULL?"), r.full);
  }
}

TEST_F(MscFaultTest, NegativeTimesAreNamed) {
  struct Row {
    const char* text;
    const char* message;
  };
  const Row rows[] = {
      {"MSC:FLT:FAKE:FULL 3,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,-1",
       "Fake fault duration must be >= 0."},
      {"MSC:FLT:FAKE:SUMM 3,0,1,-0.5", "Fake fault repeat interval must be >= 0."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    const std::string errors = command(r.text);
    EXPECT_NE(errors.find(r.message), std::string::npos) << errors;
    EXPECT_EQ(query("MSC:FLT:FAKE:SUMM?"), "0");
  }
}

TEST_F(MscFaultTest, TheUserMaskReadsBackAsSummaryAndDetailWords) {
  struct Row {
    const char* text;
    const char* errors;
    const char* summary;
    std::string full;
  };
  const Row rows[] = {
      {"MSC:FLT:MASK:SUMM 5", kNoErrors, "5", details({-1, 0, -1})},
      {"MSC:FLT:MASK -1", kNoErrors, "65535", details(std::vector<int>(16, -1))},
      {"MSC:FLT:MASK 65536", "-222,\"({tHost} MSC:FLT:MASK 65536):  Argument 'fault mask summary'",
       "65535", details(std::vector<int>(16, -1))},
      {"MSC:FLT:MASK:FULL 0,0,0,8,0,0,0,0,0,0,0,0,0,0,0,0", kNoErrors, "8", details({0, 0, 0, 8})},
      {"MSC:FLT:MASK:FULL 0,0,0,8", "-109", "8", details({0, 0, 0, 8})},
      {"MSC:FLT:MASK 0", kNoErrors, "0", details({})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    const std::string errors = command(r.text);
    EXPECT_EQ(errors.rfind(r.errors, 0), 0u) << errors;
    EXPECT_EQ(query("MSC:FLT:MASK:SUMM?"), r.summary);
    EXPECT_EQ(query("MSC:FLT:MASK?"), r.summary);
    EXPECT_EQ(query("MSC:FLT:MASK:FULL?"), r.full);
  }
}

TEST_F(MscFaultTest, RecoveryIsSwitchedOnAndOff) {
  for (const char* value : {"ON", "0", "1", "OFF"}) {
    SCOPED_TRACE(value);
    EXPECT_EQ(command(std::string("MSC:FLT:RVR ") + value), kNoErrors);
    const bool on = std::string(value) == "ON" || std::string(value) == "1";
    EXPECT_EQ(faultRvr(), on ? 1 : 0);
    EXPECT_EQ(query("MSC:FLT:RVR?"), on ? "1" : "0");
  }
  EXPECT_EQ(traced("Entering  ms_msc_flt_rvr_q"), 4);
  EXPECT_EQ(traced("Entering  ms_msc_flt_rvr"), 8);  // the queries' lines hold it too
}

// A fault the engine reports is latched for the session; the full query clears that latch. The
// Heron family's summary query leaves it, the Quill family's clears it too.
class MscFaultLatchTest : public MscFaultTest {
 protected:
  struct Step {
    const char* text;
    std::string reply;
  };
  void latchRfOver() {
    engineStatusBits(fixture::AE_RFOVER);
    msFault reading;
    internalFaultQuery(&reading, 0, 1, 0);
    engineStatusBits(0);
  }
  void walk(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      SCOPED_TRACE(s.text);
      EXPECT_EQ(query(s.text), s.reply);
    }
  }
  const std::string none = "0x" + zeros(64);
  const std::string word1 = "0x" + zeros(56) + "0008" + zeros(4);
};

TEST_F(MscFaultLatchTest, HeronSummaryQueriesLeaveTheLatch) {
  walk({{"MSC:FLT:STAT:FULL?", none}, {"MSC:FLT?", "0"}});
  latchRfOver();
  walk({{"MSC:FLT:STAT:SUMM?", "2"},
        {"MSC:FLT:SUMM?", "2"},
        {"MSC:FLT:STAT?", "2"},
        {"MSC:FLT?", "2"},
        {"MSC:FLT:STAT:FULL?", word1},
        {"MSC:FLT:STAT:FULL?", none},
        {"MSC:FLT?", "0"}});
}

using MscQuillFaultLatchTest = QuillRig<MscFaultLatchTest>;

TEST_F(MscQuillFaultLatchTest, QuillSummaryQueriesClearTheLatch) {
  walk({{"MSC:FLT:STAT:FULL?", none}, {"MSC:FLT?", "0"}});
  latchRfOver();
  walk({{"MSC:FLT?", "2"}, {"MSC:FLT?", "0"}, {"MSC:FLT:STAT:FULL?", none}});
  latchRfOver();
  walk({{"MSC:FLT:STAT:FULL?", word1}, {"MSC:FLT:STAT:SUMM?", "0"}});
}

}  // namespace
