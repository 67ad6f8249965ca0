// The TEST and TST roots end to end: a controller process on the virtual clock and a host that
// speaks only the wire protocol. TST? posts its range message and still answers 0; TEST:RCI?
// answers 0 with the chip there (its absence is the self-test tests' case, on both families);
// TEST:ALL's own trace lines are read back from the trace ring by TRCE:LIST? on a second
// connection, which follows the ring while the tests run (their output may wrap it).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/controller/lan_host.h"
#include "tests/controller/trace_follower.h"

namespace {

const std::vector<std::string> kVirtualClock = {"--clock", "virtual"};
const std::string kNoErrors = "0,\": No errors\"";

class TestRootLanTest : public ::testing::Test {
 protected:
  void start(lanwire::Controller& controller) {
    ASSERT_GT(controller.port(), 0) << controller.output();
    host_ = std::make_unique<LanHost>(controller.port());
    ASSERT_TRUE(host_->ok());
    // What the start-up posted (a missing cable chip reports itself) is not the tests'.
    host_->errors();
  }
  std::unique_ptr<LanHost> host_;
};

TEST_F(TestRootLanTest, TstQueryPostsTheNegativeMessageAndAnswersZero) {
  lanwire::Controller controller{false, kVirtualClock, ""};
  start(controller);
  if (HasFatalFailure()) return;
  EXPECT_EQ(host_->ask("TST? -5"), "0");
  const std::string errors = host_->errors();
  EXPECT_EQ(errors.rfind("-222,", 0), 0u) << errors;
  EXPECT_EQ(occurrences(errors, "Test ARG_RANGE_ERROR message (neg)."), 1u) << errors;
  EXPECT_EQ(occurrences(errors, "-222,"), 1u) << errors;
  EXPECT_EQ(host_->ask("TST? 0"), "0");
  EXPECT_EQ(host_->errors(), kNoErrors);
}

TEST_F(TestRootLanTest, CableQueryWithTheChipAnswersZero) {
  lanwire::Controller controller{false, kVirtualClock, ""};
  start(controller);
  if (HasFatalFailure()) return;
  EXPECT_EQ(host_->ask("TEST:RCI?"), "0");
  EXPECT_EQ(host_->errors(), kNoErrors);
}

TEST_F(TestRootLanTest, TestAllLeavesItsSixLinesInTheTraceRing) {
  lanwire::Controller controller{false, kVirtualClock, ""};
  start(controller);
  if (HasFatalFailure()) return;
  TraceFollower trace(controller.port());
  ASSERT_TRUE(trace.ok());
  ASSERT_TRUE(trace.read());
  ASSERT_TRUE(host_->send("TEST:ALL"));
  // Follow the ring until the closing line follows the clock's banner (the tests may take a
  // while: the acquisition engine's run recipes).
  const bool closed = trace.follow(testAllClosed);
  const std::vector<std::string> texts = trace.texts();
  std::string shown;
  for (const std::string& t : texts) shown += t + "\n";
  ASSERT_TRUE(closed) << shown;
  EXPECT_EQ(testAllOwnLines(texts), kTestAllOwnLines) << shown;
  // The session answers again once the tests are over; the cable chip answered.
  const std::string errors = host_->errors();
  EXPECT_EQ(occurrences(errors, "KIV RCI"), 0u) << errors;
}

}  // namespace
