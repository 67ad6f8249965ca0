// The engine self-tests through a controller process on the virtual clock, the default Heron and
// a Quill, driven by a host that speaks only the wire protocol (and, for the shell's self-test
// command, the controller's console). The short check behind *TST? and TEST:CONF? answers 0 and
// TEST:ALL posts nothing, with its own six trace lines; the shell runs the full suite as many
// times as asked; records the host has not read yet come out of TEST:ALL byte for byte as they
// went in (the test area is never committed); an acquisition refuses the engine's tests and goes
// on; and a mutation of the engine's time filter makes *TST? answer the 3D test's status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/controller/lan_host.h"
#include "tests/controller/trace_follower.h"
#include "tests/firmware/run/ms_record_decoder.h"

namespace {

const std::vector<std::string> kVirtualClock = {"--clock", "virtual"};
const std::string kNoErrors = "0,\": No errors\"";
const std::string kRefusal = "Acquisition engine tests not run while acquiring.";
const std::string kHardwareBanner =
    "----------------Acquisition Engine Hardware Tests---------------";

struct Model {
  const char* name;
  const char* description;  // the first lines of the instrument description
};

void PrintTo(const Model& model, std::ostream* os) { *os << model.name; }

const Model kModels[] = {
    {"Heron", ""},
    {"Quill", "preset = quill\n"},
};

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

class SelfTestLan : public ::testing::TestWithParam<Model> {
 protected:
  void start(const std::string& more = "") {
    controller_ = std::make_unique<lanwire::Controller>(
        false, kVirtualClock, "", std::string(GetParam().description) + more);
    ASSERT_GT(controller_->port(), 0) << controller_->output();
    host_ = std::make_unique<LanHost>(controller_->port());
    ASSERT_TRUE(host_->ok());
    // What the start-up posted is not the tests'.
    host_->errors();
  }

  // Sends TEST:ALL and follows the ring until its closing separator; the texts of its run.
  std::vector<std::string> testAll(TraceFollower& trace) {
    EXPECT_TRUE(trace.read());
    const size_t before = trace.texts().size();
    EXPECT_TRUE(host_->send("TEST:ALL"));
    std::vector<std::string> run;
    const bool closed = trace.follow([&](const std::vector<std::string>& texts) {
      run.assign(texts.begin() + static_cast<long>(std::min(before, texts.size())), texts.end());
      return testAllClosed(run);
    });
    EXPECT_TRUE(closed) << joined(run);
    return run;
  }

  std::unique_ptr<lanwire::Controller> controller_;
  std::unique_ptr<LanHost> host_;
};

// The short check, TST?'s message, TEST:ALL and the shell's repeated suite on a fresh instrument.
TEST_P(SelfTestLan, ChecksAnswerZeroAndTheSuitesPostNothing) {
  start();
  if (HasFatalFailure()) return;
  LanHost& h = *host_;
  EXPECT_EQ(h.ask("*TST?"), "0");
  EXPECT_EQ(h.ask("TEST:CONF?"), "0");
  EXPECT_EQ(h.errors(), kNoErrors) << controller_->output();

  EXPECT_EQ(h.ask("TST? -5"), "0");
  const std::string errors = h.errors();
  EXPECT_EQ(errors.rfind("-222,", 0), 0u) << errors;
  EXPECT_EQ(occurrences(errors, "Test ARG_RANGE_ERROR message (neg)."), 1u) << errors;
  EXPECT_EQ(occurrences(errors, "-222,"), 1u) << errors;

  TraceFollower trace(controller_->port());
  ASSERT_TRUE(trace.ok());
  const std::vector<std::string> run = testAll(trace);
  EXPECT_EQ(testAllOwnLines(run), kTestAllOwnLines) << joined(run);
  EXPECT_EQ(std::count_if(run.begin(), run.end(),
                          [](const std::string& t) { return isRingLine(t, kHardwareBanner); }),
            1)
      << "the engine's suite ran once\n"
      << joined(run);
  EXPECT_EQ(h.errors(), kNoErrors) << joined(run);

  // The shell's command runs the suite in a task of its own, three passes (each counted on the
  // console), and returns once they are over.
  const std::string prompt = "value = 0 = 0x0";
  const size_t consoleBefore = controller_->output().size();
  const size_t returnsBefore = occurrences(controller_->output(), prompt);
  ASSERT_TRUE(trace.read());
  const size_t seenBefore = trace.texts().size();
  ASSERT_TRUE(controller_->command("vexo_selftest 3"));
  std::vector<std::string> passes;
  const bool returned = trace.follow([&](const std::vector<std::string>& texts) {
    passes.assign(texts.begin() + static_cast<long>(std::min(seenBefore, texts.size())),
                  texts.end());
    return occurrences(controller_->output(), prompt) > returnsBefore;
  });
  ASSERT_TRUE(returned) << controller_->output();
  ASSERT_TRUE(trace.read());
  const std::vector<std::string> texts = trace.texts();
  passes.assign(texts.begin() + static_cast<long>(std::min(seenBefore, texts.size())), texts.end());
  // The pass lines go to the console; the suites' own lines to the ring.
  const std::string console = controller_->output().substr(consoleBefore);
  std::vector<std::string> counted;
  const std::string pass = "Performing Acquisition Engine Self Tests:";
  for (size_t at = console.find(pass); at != std::string::npos; at = console.find(pass, at + 1))
    counted.push_back(console.substr(at, console.find('\n', at) - at));
  EXPECT_EQ(counted, (std::vector<std::string>{
                         "Performing Acquisition Engine Self Tests:    1 of    3 . . .",
                         "Performing Acquisition Engine Self Tests:    2 of    3 . . .",
                         "Performing Acquisition Engine Self Tests:    3 of    3 . . ."}))
      << console;
  EXPECT_EQ(std::count_if(passes.begin(), passes.end(),
                          [](const std::string& t) { return isRingLine(t, kHardwareBanner); }),
            3)
      << joined(passes);
  EXPECT_EQ(h.errors(), kNoErrors) << joined(passes);
}

// The cable chip missing: TEST:RCI? answers nonzero with the chip's own error and nothing else.
TEST_P(SelfTestLan, CableQueryWithoutTheChipAnswersNonzero) {
  start("remote_cable = absent\n");
  if (HasFatalFailure()) return;
  const std::string reply = host_->ask("TEST:RCI?");
  ASSERT_FALSE(reply.empty());
  EXPECT_NE(std::strtol(reply.c_str(), nullptr, 10), 0) << reply;
  const std::string errors = host_->errors();
  EXPECT_NE(errors.find("5201,"), std::string::npos) << errors;
  EXPECT_EQ(occurrences(errors, "Unreported"), 0u) << errors;
}

// Two records in the buffer, not yet read, on fake data: the reference pair read at once, then
// a second pair that waits through TEST:ALL. The pair read after it is the reference pair (the
// retention times aside, which follow the run clock), with nothing added.
TEST_P(SelfTestLan, UnreadRecordsComeOutOfTestAllUnchanged) {
  start();
  if (HasFatalFailure()) return;
  LanHost& h = *host_;
  h.sendAll({"CONFIG:DATA:FAKE PFTBA,DISABLE", "CONFIG:INST:CNTL IGNORE", "MSC:RDY ON",
             "SCN:MASS:RANG 60,75", "SCN:THR 8000", "DAT:MODE:UREC 10"});
  if (HasFatalFailure()) return;
  const auto twoRecords = [&] {
    for (long n : {1L, 2L}) {
      if (!h.send("SCN:STRT")) return false;
      if (!h.waitUntil("BUF:NREC?", [n](long have) { return have == n; })) return false;
    }
    return true;
  };
  ASSERT_TRUE(twoRecords()) << controller_->output();
  std::string reference;
  ASSERT_TRUE(h.readBlock(&reference)) << reference;
  ASSERT_EQ(h.number("BUF:NREC?"), 0);
  ASSERT_EQ(h.errors(), kNoErrors);

  ASSERT_TRUE(twoRecords()) << controller_->output();
  const long freeBefore = h.number("BUF:NFRE?");
  TraceFollower trace(controller_->port());
  ASSERT_TRUE(trace.ok());
  const std::vector<std::string> run = testAll(trace);
  EXPECT_EQ(h.errors(), kNoErrors) << joined(run);
  EXPECT_EQ(std::count_if(run.begin(), run.end(),
                          [](const std::string& t) { return isRingLine(t, kHardwareBanner); }),
            1)
      << "the engine's suite ran\n"
      << joined(run);
  EXPECT_EQ(h.number("BUF:NREC?"), 2);
  EXPECT_EQ(h.number("BUF:NFRE?"), freeBefore);
  std::string after;
  ASSERT_TRUE(h.readBlock(&after)) << after;
  ASSERT_EQ(after.size(), reference.size());
  const auto decode = [](const std::string& body) {
    return msrec::decodeMsRecords(reinterpret_cast<const uint8_t*>(body.data()), body.size(), 1);
  };
  const msrec::Decoded was = decode(reference);
  const msrec::Decoded is = decode(after);
  ASSERT_TRUE(was.ok()) << was.error;
  ASSERT_TRUE(is.ok()) << is.error;
  ASSERT_EQ(was.records.size(), 2u);
  ASSERT_EQ(is.records.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const msrec::Record& a = was.records[i];
    const msrec::Record& b = is.records[i];
    EXPECT_EQ(b.type, msrec::kScan);
    EXPECT_EQ(b.noWords, a.noWords);
    EXPECT_EQ(b.signal, a.signal);
    EXPECT_EQ(b.status, a.status);
    EXPECT_EQ(b.fields, a.fields);
    EXPECT_EQ(b.points, a.points);
    EXPECT_FALSE(b.points.empty());
  }
  EXPECT_EQ(h.ask("DAT:READ?"), "#10") << "nothing more to read";
}

// While an acquisition runs TEST:ALL refuses the engine's tests, posts only the refusal (the
// other tests run and pass), and the records keep coming.
TEST_P(SelfTestLan, AnAcquisitionRefusesTheEngineTestsAndGoesOn) {
  start();
  if (HasFatalFailure()) return;
  LanHost& h = *host_;
  h.sendAll({"CONFIG:DATA:FAKE PFTBA,DISABLE", "CONFIG:INST:CNTL IGNORE", "MSC:RDY ON",
             "SCN:MASS:RANG 60,75", "SCN:THR 8000", "DAT:MODE:UREC 10000", "ACQ:STRT SCN"});
  if (HasFatalFailure()) return;
  const auto recordsArrive = [&] {
    return h.send("BUF:CLR") && h.waitUntil("BUF:NREC?", [](long n) { return n > 0; });
  };
  ASSERT_TRUE(recordsArrive()) << controller_->output();
  // The session answers once TEST:ALL is over (the acquisition's trace lines wrap the ring too
  // fast to follow it here).
  ASSERT_TRUE(h.send("TEST:ALL"));
  const std::string errors = h.errors();
  EXPECT_EQ(errors.rfind("-310,", 0), 0u) << errors;
  EXPECT_EQ(occurrences(errors, "\","), 0u) << "one error only: " << errors;
  EXPECT_EQ(occurrences(errors, kRefusal), 1u) << errors;
  EXPECT_EQ(occurrences(errors, "Unreported"), 0u) << errors;
  EXPECT_TRUE(recordsArrive()) << "the acquisition goes on";
  EXPECT_TRUE(recordsArrive());
  h.sendAll({"ACQ:STOP"});
}

// The engine's quiet start mutated away: the short check's 3D filtering test sees points on the
// first scans and *TST? answers its status.
TEST_P(SelfTestLan, NoQuietStartFailsTheShortCheck) {
  start("engine.mutation = no-quiet-start\n");
  if (HasFatalFailure()) return;
  EXPECT_EQ(host_->ask("*TST?"), "11");
  const std::string errors = host_->errors();
  EXPECT_NE(errors.find("Error verifying 3DF: scan=0/sig=0 got "), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(Models, SelfTestLan, ::testing::ValuesIn(kModels),
                         [](const ::testing::TestParamInfo<Model>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
