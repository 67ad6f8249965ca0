// The host port's exchange against the engine model: word counts on the wire, replies longer and
// shorter than the caller's room, the engine's status, every failing wait with its two messages,
// the history printed once, the event-logger lines, and the offline engine that is never touched.
#include <atomic>
#include <mutex>

#include "tests/firmware/engine/engine_board_fixture.h"

namespace {

std::mutex eventsLock;
std::vector<std::string> events;
void recordEvent(int id, const void* data, size_t length) {
  if (id != 2) return;
  const char* bytes = static_cast<const char*>(data);
  std::lock_guard<std::mutex> g(eventsLock);
  events.push_back(std::string(bytes, strnlen(bytes, 16)) + "|" +
                   std::string(bytes + 16, strnlen(bytes + 16, length - 16)));
}

class AePortTest : public EngineBoardTest {
 protected:
  void SetUp() override {
    EngineBoardTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(bootEngine(), 0);
    std::lock_guard<std::mutex> g(eventsLock);
    events.clear();
    osEventSinkSet(recordEvent);
  }
  void TearDown() override {
    osEventSinkSet(nullptr);
    EngineBoardTest::TearDown();
  }
};

TEST_F(AePortTest, OfflineEngineSucceedsWithoutTraffic) {
  aeOnline = 0;
  const size_t before = engineFrames().size();
  uint32_t reply[4] = {7, 7, 7, 7};
  uint32_t n = 99;
  const uint32_t arg = 20;
  EXPECT_EQ(AESendQuery(FXD_PATTERN_IO_TEST, &arg, 1, reply, 4, &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(reply[0], 7u);
  EXPECT_EQ(engineFrames().size(), before);
  EXPECT_EQ(aeWaitForPortIBF(1000), 0);
  for (const AECmdHistoryEntry& e : aeCmdHistory) EXPECT_NE(e.id, FXD_PATTERN_IO_TEST);
}

TEST_F(AePortTest, RepliesAgainstTheCallersRoom) {
  struct Row {
    uint32_t id;
    std::vector<uint32_t> args;
    uint32_t maxReply;
    uint32_t expectReply;
  } rows[] = {
      {RESET_MS_TIMEOUT, {}, 4, 0},           // length word 1: the status only
      {FXD_PATTERN_IO_TEST, {20}, 21, 20},    // all of it
      {FXD_PATTERN_IO_TEST, {20}, 5, 5},      // longer than the room: read, 5 kept
      {REP_PATTERN_IO_TEST, std::vector<uint32_t>(20, 0x41424344), 20, 20},
  };
  for (const Row& r : rows) {
    std::vector<uint32_t> reply(r.maxReply + 1, 0xEEEEEEEE);
    uint32_t n = 0;
    EXPECT_EQ(AESendQuery(r.id, r.args.data(), static_cast<uint32_t>(r.args.size()), reply.data(),
                          r.maxReply, &n), 0) << r.id;
    EXPECT_EQ(n, r.expectReply) << r.id;
    EXPECT_EQ(reply[r.maxReply], 0xEEEEEEEEu) << "written past the room of " << r.id;
    const EngineFrame last = engineFrames().back();
    EXPECT_EQ(last.id, r.id);
    EXPECT_EQ(last.args, r.args);
    if (r.id == FXD_PATTERN_IO_TEST) {
      for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(reply[i], i % 3);
    }
  }
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();
}

TEST_F(AePortTest, EngineStatusIsPostedAndReturned) {
  EngineNextAnswer next;
  next.statusSet = true;
  next.status = 0x00001234;
  engineInjectNext(next);
  EXPECT_EQ(AESendCommand(RESET_MS_TIMEOUT, nullptr, 0), 0x1234);
  EXPECT_TRUE(isPosted("AE command/query (0x24) status = 0x00001234.")) << postedTexts();
  // Commands the engine refuses: never-sent ids, unknown ids and wrong word counts.
  const uint32_t one = 1;
  EXPECT_NE(AESendCommand(NEW_MASS_CORR_PARMS, &one, 1), 0);
  EXPECT_NE(AESendCommand(ACQUIRE_RAMP, nullptr, 0), 0);
  EXPECT_NE(AESendCommand(200, nullptr, 0), 0);
  EXPECT_NE(AESendCommand(NEW_CONFIG_PARMS, &one, 1), 0);
}

TEST_F(AePortTest, FailingWaitsPostBothMessagesAndTheHistoryOnce) {
  struct Row {
    EngineNextAnswer inject;
    uint32_t nArgs;
    const char* waitMessage;  // the wait's own message, posted first
    const char* stepMessage;
  } rows[] = {
      {{.silence = true}, 0, "Timeout waiting 20000000 usec for ae port ibf flag to set.",
       "Error waiting for rsp length after AE Command (0x24) and 0 words."},
      {{.stallAtWord = 0}, 0, "Timeout waiting 1000000 usec for ae port obe flag to set.",
       "Error waiting to send AE Command (0x24) ID."},
      {{.stallAtWord = 1}, 0, "Timeout waiting 1000000 usec for ae port obe flag to set.",
       "Error waiting for OBE after AE Command (0x24) and 0 words."},
      {{.stallAtWord = 1}, 3, "Timeout waiting 1000000 usec for ae port obe flag to set.",
       "Error waiting to send AE Command (0x24) word 1 of 3."},
      {{.stallAtWord = 4}, 3, "Timeout waiting 1000000 usec for ae port obe flag to set.",
       "Error waiting for OBE after AE Command (0x24) and 3 words."},
      {{.zeroLength = true}, 0, nullptr,
       "Response after AE Command (0x24) with unexpected 0-length."},
  };
  int row = 0;
  for (const Row& r : rows) {
    posted().clear();
    engineInjectNext(r.inject);
    const uint32_t args[3] = {1, 2, 3};
    // A command the engine would refuse for its count still shows the sending steps.
    EXPECT_EQ(AESendCommand(RESET_MS_TIMEOUT, args, r.nArgs), -1) << row;
    const std::vector<PostedEntry> p = postedCopy();
    ASSERT_EQ(p.size(), r.waitMessage ? 2u : 1u) << row << "\n" << postedTexts();
    if (r.waitMessage) {
      EXPECT_NE(p[0].text.find(r.waitMessage), std::string::npos) << p[0].text;
    }
    EXPECT_NE(p.back().text.find(r.stepMessage), std::string::npos) << p.back().text;
    const AECmdHistoryEntry& end = aeCmdHistory[(aeCmdHistoryIndex + AE_HISTORY - 1) % AE_HISTORY];
    EXPECT_EQ(end.done, 1);
    if (r.inject.zeroLength || r.inject.silence) {
      EXPECT_EQ(end.count, 0u);
    }
    ++row;
  }
  // The history went to the trace at the first failure only, its last line the failing start.
  int printed = 0;
  std::string lastHistoryLine;
  for (const std::string& line : trace())
    if (line.find("] {tMai} ") != std::string::npos) {
      ++printed;
      if (printed <= 9) lastHistoryLine = line;
    }
  EXPECT_GE(printed, 1);
  EXPECT_LE(printed, 9);
  EXPECT_NE(lastHistoryLine.find("RESET_MS_TIMEOUT"), std::string::npos) << lastHistoryLine;
  EXPECT_NE(lastHistoryLine.find("..."), std::string::npos) << lastHistoryLine;
  // The port is usable again at once.
  uint32_t reply[20];
  uint32_t n = 0;
  const uint32_t arg = 20;
  EXPECT_EQ(AESendQuery(FXD_PATTERN_IO_TEST, &arg, 1, reply, 20, &n), 0);
  EXPECT_EQ(n, 20u);
}

TEST_F(AePortTest, ExchangesAreLoggedAsUserEvents) {
  const uint32_t args[2] = {5, 0xFFFFFFFB};
  EXPECT_EQ(AESendCommand(NEW_MASS_ABUN_CORR_PARMS, args, 2), 0);
  uint32_t reply[6];
  uint32_t n = 0;
  EXPECT_EQ(AESendQuery(GET_EXT_RAM_INFO, nullptr, 0, reply, 6, &n), 0);
  std::lock_guard<std::mutex> g(eventsLock);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], "NEW_MASS_ABUN_C|[2]5,-5");
  EXPECT_EQ(events[1], "NEW_MASS_ABUN_C| <-- [0]");
  EXPECT_EQ(events[2], "GET_EXT_RAM_INF|[0]");
  EXPECT_EQ(events[3], "GET_EXT_RAM_INF| <-- [6]131072,65536,1048576,1048576,1048576,9");
}

std::atomic<bool> exchangeRunning{false};
std::atomic<bool> ranDuringExchange{false};

void otherTask(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
               intptr_t, intptr_t) {
  ranDuringExchange = exchangeRunning.load();
}

TEST_F(AePortTest, LongExchangeGivesTheProcessorToOtherTasks) {
  // A table of thousands of words, each waited for at the port: a less urgent task (another
  // session, the LAN server) must get the processor while the exchange waits on the engine, not
  // only after it.
  std::vector<uint32_t> table = {4000};
  for (uint32_t i = 0; i < 4000; ++i) table.push_back(0x42C80000u + i);  // 100.0f and up
  exchangeRunning = true;
  ranDuringExchange = false;
  int priority = 0;
  ASSERT_EQ(osTaskPriorityGet(0, &priority), OS_OK);
  const OsTaskId other = osTaskSpawn("tOther", priority + 10, 0, 0, otherTask);
  ASSERT_NE(other, OS_ERROR);
  EXPECT_EQ(AESendCommand(NEW_FAKE_ABUN_PARMS, table.data(), static_cast<uint32_t>(table.size())), 0)
      << postedTexts();
  exchangeRunning = false;
  EXPECT_EQ(osTaskWaitEnd(other, 60), OS_OK);
  EXPECT_TRUE(ranDuringExchange) << "no other task ran while the exchange waited on the engine";
  EXPECT_EQ(engineFrames().back().args.size(), table.size());
}

TEST(AeCommandNames, NamedAndUnknownIds) {
  struct Row {
    uint32_t id;
    const char* name;
  } rows[] = {{1, "FXD_PATTERN_IO_TEST"}, {4, "MEMORY_TEST"},     {5, "<unknown>"},
              {17, "NEW_CONFIG_PARMS"},   {27, "LOCK_ACTIVE_PTRS"}, {28, "<unknown>"},
              {33, "NEW_CONTROL_LEVEL"},  {47, "SET_ACQ_MON_FAKE"}, {48, "<unknown>"},
              {49, "ACQUIRE_RAMP"},       {52, "ABORT_ACQUIRE"},   {65, "<unknown>"},
              {81, "<unknown>"},          {98, "<unknown>"},       {0, "<unknown>"}};
  for (const Row& r : rows) EXPECT_STREQ(cmdName(r.id), r.name) << r.id;
}

}  // namespace
