// The message-queue stream: what the parser reads for each message kind, what the client reads
// for each output kind, block framing, the status byte and its service requests, and the
// interrupted and unterminated query paths.
#include "firmware/access/pyx_mq_dvr.h"

#include <cstring>
#include <string>
#include <vector>

#include "firmware/parser/pyx_os.h"
#include "tests/firmware/services/posted_entries.h"

namespace {

class MqStreamTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    mm_ = os_memMgrOpen(nullptr);
    ASSERT_NE(mm_, nullptr);
    m_ = mq_open(mm_, 3);
    ASSERT_NE(m_, nullptr);
    s_ = &m_->base;
    hookCalls() = 0;
  }
  void TearDown() override {
    if (m_ != nullptr) mq_close(s_);
    mm_->memClose(mm_);
    ServicesTest::TearDown();
  }

  void sendRaw(std::vector<uint8_t> bytes) {
    ASSERT_EQ(osMsgQSend(m_->in.q, bytes.data(), bytes.size(), OS_NO_WAIT, OS_MSG_PRI_NORMAL),
              OS_OK);
  }
  int inCount() { return osMsgQNumMsgs(m_->in.q); }
  int outCount() { return osMsgQNumMsgs(m_->out.q); }

  // Reads the whole response the client can see.
  std::string readAll(uint32_t capacity = 1024, uint8_t* end = nullptr) {
    std::string text(capacity, '\0');
    uint32_t size = capacity;
    uint8_t endFlag = 0;
    EXPECT_EQ(mq_get(m_, text.data(), &size, 100000, 0, &endFlag), 0);
    if (end != nullptr) *end = endFlag;
    text.resize(size);
    return text;
  }

  static int& hookCalls() {
    static int calls = 0;
    return calls;
  }
  static void countHook(uintptr_t, uintptr_t, uintptr_t) { ++hookCalls(); }

  PyxMemMgr* mm_ = nullptr;
  MqStream* m_ = nullptr;
  ScpiStream* s_ = nullptr;
};

// ---- parser side ------------------------------------------------------------------------------

struct ReadCase {
  const char* name;
  std::vector<std::vector<uint8_t>> messages;  // raw messages in the input queue
  std::vector<int16_t> codes;                  // what the parser reads
  const char* posted;                          // error text posted, or null
};

TEST_F(MqStreamTest, ParserReadsEachMessageKind) {
  const ReadCase cases[] = {
      {"bytes", {{MQ_MTYPE_BYTES, 'a', 'b'}}, {'a', 'b'}, nullptr},
      {"block head and chunk", {{MQ_MTYPE_BHEAD}, {'x', 'y'}}, {'x', 'y'}, nullptr},
      {"end carries its byte", {{MQ_MTYPE_END, '\n'}}, {SCPI_CH_END | '\n'}, nullptr},
      {"interrupted, one byte", {{MQ_MTYPE_INTQ}}, {SCPI_CH_INTERRUPTED}, nullptr},
      {"unterminated with a byte", {{MQ_MTYPE_UNTQ, 7}}, {SCPI_CH_UNTERMINATED | 7}, nullptr},
      {"end of input", {{MQ_MTYPE_EOF}}, {SCPI_CH_EOF}, nullptr},
      {"device clear", {{MQ_MTYPE_DCAS}}, {SCPI_CH_DCAS}, nullptr},
      {"unknown kind is white space", {{99, 1, 2}}, {0}, nullptr},
      {"empty message", {{}}, {SCPI_CH_EOF}, "Empty stream message queue message."},
      {"short indirect", {{MQ_MTYPE_INDIR, 0, 0}}, {SCPI_CH_EOF},
       "Invalid stream MQ indirect message."},
      {"long end", {{MQ_MTYPE_END, 1, 2}}, {SCPI_CH_EOF}, "Invalid stream MQ END message."},
      {"long eof", {{MQ_MTYPE_EOF, 0}}, {SCPI_CH_EOF}, "Invalid stream MQ EOF message."},
      {"send-callback kind", {{MQ_MTYPE_SNDCB, 2}}, {SCPI_CH_EOF},
       "Unknown stream MQ send CB message ctype = 2"},
      {"callback result in input", {{MQ_MTYPE_SETCR, 0, 0, 0, 0, 0, 0, 0, 0}}, {SCPI_CH_EOF},
       "Unexpected Set CB result in input queue."},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    posted().clear();
    for (const auto& msg : c.messages) sendRaw(msg);
    std::vector<int16_t> got;
    for (size_t i = 0; i < c.codes.size(); ++i) got.push_back(mq_get_char(s_));
    EXPECT_EQ(got, c.codes);
    EXPECT_EQ(inCount(), 0);
    if (c.posted != nullptr) {
      EXPECT_TRUE(entryPosted(postedCopy(), -310, c.posted));
    } else {
      EXPECT_TRUE(postedCopy().empty());
    }
  }
}

TEST_F(MqStreamTest, SentTextArrivesInChunksAndIsKeptAsTheCommandLine) {
  std::string text(300, 'q');
  text[0] = '*';
  ASSERT_EQ(mq_send(m_, text.data(), static_cast<uint32_t>(text.size()), 1000000), 0);
  EXPECT_EQ(inCount(), 4);  // two head and chunk pairs
  std::string got;
  for (size_t i = 0; i < text.size(); ++i) got.push_back(static_cast<char>(mq_get_char(s_)));
  EXPECT_EQ(got, text);
  const std::string curProg = MyProcessExtraInfo()->curProg;
  EXPECT_EQ(curProg, text);
  mq_unget_char(s_);
  EXPECT_EQ(std::string(MyProcessExtraInfo()->curProg), text.substr(0, 299));
  EXPECT_EQ(mq_get_char(s_), 'q');
}

TEST_F(MqStreamTest, GetBlockStopsBeforeACode) {
  sendRaw({MQ_MTYPE_BYTES, '1', '2', '3'});
  sendRaw({MQ_MTYPE_END, '\n'});
  uint8_t buffer[8] = {};
  EXPECT_EQ(mq_get_block(s_, buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "123");
  EXPECT_EQ(mq_get_char(s_), SCPI_CH_END | '\n');
}

TEST_F(MqStreamTest, ControlMessagesActAndReadAsWhiteSpace) {
  // WAIT gives the wait semaphore; PINFO answers with the reading task's id; RESET sets the
  // task's stream argument.
  sendRaw({MQ_MTYPE_WAIT});
  EXPECT_EQ(mq_get_char(s_), 0);
  EXPECT_EQ(osSemTake(m_->waitSem, OS_NO_WAIT), OS_OK);
  sendRaw({MQ_MTYPE_PINFO, 0, 0, 0, 0});
  EXPECT_EQ(mq_get_char(s_), 0);
  uint8_t reply[8] = {};
  ASSERT_EQ(osMsgQReceive(m_->out.q, reply, sizeof reply, OS_NO_WAIT), 5);
  EXPECT_EQ(reply[0], MQ_MTYPE_PINFO);
  EXPECT_EQ((reply[1] << 24) | (reply[2] << 16) | (reply[3] << 8) | reply[4], osTaskIdSelf());
  sendRaw({MQ_MTYPE_RESET, 0, 0, 0, 9});
  EXPECT_EQ(mq_get_char(s_), 0);
  EXPECT_EQ(MyProcessExtraInfo()->streamArg, 9);
}

// ---- client side ----------------------------------------------------------------------------

TEST_F(MqStreamTest, ClientReadsResponsesOfEveryPutKind) {
  // bytes and an end
  mq_put_char(s_, 'o');
  mq_put_char(s_, 'k');
  mq_put_char(s_, SCPI_CH_END_RESPONSE);
  EXPECT_EQ(m_->responsePending, 1);
  uint8_t end = 0;
  EXPECT_EQ(readAll(1024, &end), "ok\n");
  EXPECT_EQ(end, 1);
  EXPECT_EQ(m_->responsePending, 0);
  EXPECT_EQ(mq_spoll_read(s_) & 0x10, 0) << "message available stays after the last read";

  // a copied block, then end of input: the EOF position is dropped
  std::string block(300, 'b');
  mq_put_block(s_, block.data(), static_cast<uint32_t>(block.size()));
  mq_put_char(s_, SCPI_CH_EOF);
  EXPECT_EQ(readAll(), block);
}

TEST_F(MqStreamTest, BlockFramingAndEmptyPuts) {
  struct Case {
    uint32_t length;
    int messages;
  } cases[] = {{0, 0}, {1, 2}, {256, 2}, {257, 4}, {512, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string data(c.length, 'd');
    const uint8_t before = mq_spoll_read(s_);
    mq_put_block(s_, data.data(), c.length);
    EXPECT_EQ(outCount(), c.messages);
    if (c.length == 0) {
      EXPECT_EQ(mq_spoll_read(s_), before);
      mq_put_block_unbuff(s_, data.data(), 0);
      EXPECT_EQ(outCount(), 0);
    }
    mq_put_char(s_, SCPI_CH_END_RESPONSE);
    EXPECT_EQ(readAll(), data + "\n");
  }
}

// An owner that notes each report: the byte at the address given and the count.
struct RecordingOwner final : ResponseOwner {
  std::vector<std::pair<std::string, int>> calls;
  void sent(const char* at, uint32_t bytes) override {
    calls.emplace_back(std::string(at, 1), static_cast<int>(bytes));
  }
};

TEST_F(MqStreamTest, IndirectDataIsReadByAddressAndEachPieceTellsItsOwner) {
  RecordingOwner first;
  static const char data[] = "abcdefghij";
  mq_put_block_unbuff(s_, data, 10, &first);
  mq_put_char(s_, SCPI_CH_END_RESPONSE);
  EXPECT_TRUE(first.calls.empty()) << "the put itself tells no owner";
  EXPECT_EQ(readAll(4), "abcd");
  EXPECT_EQ(readAll(4), "efgh");
  EXPECT_EQ(readAll(4), "ij\n");
  const std::vector<std::pair<std::string, int>> expected = {{"d", 4}, {"h", 4}, {"j", 2}};
  EXPECT_EQ(first.calls, expected);
}

// The owner of an indirect block frees it only when it is told: a block that will never be read
// (the output discarded) is reported all the same, the unread rest of one partly read included,
// and a block's raw chunk that happens to look like an INDIR message is no block.
TEST_F(MqStreamTest, DiscardedIndirectDataStillTellsItsOwner) {
  RecordingOwner first;
  static const char data[] = "abcdefghij";
  static const char other[] = "KLMNOPQ";
  mq_put_block_unbuff(s_, data, 10, &first);
  EXPECT_EQ(readAll(4), "abcd");
  // A copied block whose first byte is the INDIR kind and whose length is an INDIR's.
  uint8_t lookalike[MQ_INDIR_LENGTH] = {MQ_MTYPE_INDIR};
  mq_put_block(s_, lookalike, sizeof lookalike);
  mq_put_block_unbuff(s_, other, 7, &first);
  mq_put_char(s_, SCPI_CH_END_RESPONSE);
  first.calls.clear();
  mq_discard_output(m_);
  const std::vector<std::pair<std::string, int>> expected = {{"j", 6}, {"Q", 7}};
  EXPECT_EQ(first.calls, expected);
  EXPECT_EQ(outCount(), 0);
  // The client's discard of an unread response before the next command does the same.
  mq_put_block_unbuff(s_, other, 7, &first);
  mq_put_char(s_, SCPI_CH_END_RESPONSE);
  first.calls.clear();
  ASSERT_EQ(mq_send(m_, "X", 1, 1000000), 0);
  EXPECT_EQ(first.calls, (std::vector<std::pair<std::string, int>>{{"Q", 7}}));
}

// Each piece tells only its own owner: a copied one at once, an indirect one for what the client
// read and, when the parser releases the reply, once more for the unread rest; a later discard
// tells nobody again, so every owner hears exactly its pieces' bytes.
TEST_F(MqStreamTest, PieceCutShortTellsItsOwnOnlyOnce) {
  RecordingOwner ring, held;
  static const char data[] = "abcdefghij";
  static const char copied[] = "copied";
  static const char other[] = "KLMNOPQ";
  mq_put_block_unbuff(s_, data, 10, &ring);
  mq_put_block(s_, copied, 6, &held);
  mq_put_block_unbuff(s_, other, 7, &held);
  using Calls = std::vector<std::pair<std::string, int>>;
  EXPECT_EQ(held.calls, (Calls{{"c", 6}})) << "a copy is sent as it is queued";
  EXPECT_EQ(readAll(3), "abc");
  EXPECT_EQ(mq_control(s_, &ioc_release_error), 0);
  mq_discard_output(m_);
  EXPECT_EQ(ring.calls, (Calls{{"c", 3}, {"j", 7}}));
  EXPECT_EQ(held.calls, (Calls{{"c", 6}, {"Q", 7}}));
  mq_put_block_unbuff(s_, data, 10, nullptr);  // nobody's bytes: nobody is told
  mq_discard_output(m_);
  EXPECT_EQ(ring.calls.size(), 2u);
  EXPECT_EQ(held.calls.size(), 2u);
}

TEST_F(MqStreamTest, ReadWithNoCapacityReturnsAtOnce) {
  uint32_t size = 0;
  uint8_t end = 0;
  char buffer[1];
  mq_spoll_set(s_, 0x10);
  EXPECT_EQ(mq_get(m_, buffer, &size, 1000000, 0, &end), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(mq_spoll_read(s_) & 0x10, 0);
  mq_put_char(s_, 'x');
  size = 0;
  EXPECT_EQ(mq_get(m_, buffer, &size, 1000000, 0, &end), 0);
  EXPECT_NE(mq_spoll_read(s_) & 0x10, 0) << "output still waiting";
}

// The terminator only cuts each copy after it; the read goes on to the end of the response.
TEST_F(MqStreamTest, TerminatorCutsACopyAfterIt) {
  static const char data[] = "ab\ncd";
  mq_put_block(s_, data, 5);
  mq_put_char(s_, SCPI_CH_END_RESPONSE);
  char buffer[16];
  uint32_t size = sizeof buffer;
  uint8_t end = 0;
  ASSERT_EQ(mq_get(m_, buffer, &size, 100000, '\n', &end), 0);
  EXPECT_EQ(std::string(buffer, size), "ab\ncd\n");
  EXPECT_EQ(end, 1);
}

TEST_F(MqStreamTest, CommandAfterAnUnreadResponseIsAnInterruptedQuery) {
  mq_put_char(s_, 'r');
  mq_put_char(s_, SCPI_CH_END_RESPONSE);
  ASSERT_EQ(mq_send(m_, "X", 1, 1000000), 0);
  EXPECT_EQ(outCount(), 0) << "the unread response is gone";
  EXPECT_EQ(mq_get_char(s_), 0);  // RESET
  EXPECT_EQ(MyProcessExtraInfo()->streamArg, 3);
  EXPECT_EQ(mq_get_char(s_), SCPI_CH_INTERRUPTED);
  EXPECT_EQ(mq_get_char(s_), 'X');
  // The parser's release-error control empties the output, clears the flag and the status bits
  // and keeps the stream argument.
  mq_put_char(s_, 'z');
  mq_spoll_set(s_, 0x40);
  EXPECT_EQ(mq_control(s_, &ioc_release_error), 0);
  EXPECT_EQ(outCount(), 0);
  EXPECT_EQ(m_->responsePending, 0);
  EXPECT_EQ(mq_spoll_read(s_) & 0x50, 0);
  EXPECT_EQ(mq_get_char(s_), 0);
  EXPECT_EQ(MyProcessExtraInfo()->streamArg, 3);
  const uint32_t other = 7;
  EXPECT_EQ(mq_control(s_, &other), 0);
  EXPECT_EQ(inCount(), 0);
}

TEST_F(MqStreamTest, ReadThatTimesOutIsAnUnterminatedQuery) {
  sendRaw({MQ_MTYPE_BYTES, 'q'});
  char buffer[8];
  uint32_t size = sizeof buffer;
  uint8_t end = 0;
  EXPECT_EQ(mq_get(m_, buffer, &size, 50000, 0, &end), -1);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(inCount(), 1) << "unread input discarded, then UNTQ queued";
  EXPECT_EQ(mq_get_char(s_), SCPI_CH_UNTERMINATED);
}

// ---- status byte and service requests -------------------------------------------------------

TEST_F(MqStreamTest, ServiceRequestEdges) {
  mq_setupSRQEventHook(m_, countHook, 0, 0, 0);
  mq_spoll_en_set(s_, 0x20);
  EXPECT_EQ(m_->srqPending, 0);
  // Not the parser task: each request is handed to the parser task, outside the input queue.
  mq_spoll_set(s_, 0x20);
  EXPECT_EQ(m_->srqPending, 1);
  EXPECT_TRUE(mq_srq_is_set(m_));
  mq_spoll_set(s_, 0x20);
  EXPECT_EQ(m_->srqPending, 1) << "the same enabled bit again raises nothing";
  mq_spoll_set(s_, 0x04);
  EXPECT_EQ(m_->srqPending, 1) << "a bit that is not enabled raises nothing";
  EXPECT_EQ(mq_spoll_read(s_) & 0x40, 0x40);
  EXPECT_FALSE(mq_srq_is_set(m_)) << "the serial poll clears the request bit";
  mq_spoll_clear(s_, 0x20);
  mq_spoll_set(s_, 0x20);
  EXPECT_EQ(m_->srqPending, 2) << "cleared and set again";
  // Enabling a bit already set raises a request but leaves bit 0x40 alone.
  mq_spoll_read(s_);
  mq_spoll_en_set(s_, 0x24);
  EXPECT_EQ(m_->srqPending, 3);
  EXPECT_FALSE(mq_srq_is_set(m_));
  // The parser task runs the hook for each request.
  EXPECT_EQ(inCount(), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(mq_get_char(s_), 0);
  EXPECT_EQ(hookCalls(), 3);
  EXPECT_EQ(m_->srqPending, 0);
}

// A parser task waiting for a block's chunk when another task (the data bus signalling data
// available) raises a service request: the chunk is still read as the command text, and the
// request runs in the parser task afterwards.
TEST_F(MqStreamTest, ARequestWhileTheParserWaitsForAChunkLosesNoText) {
  mq_setupSRQEventHook(m_, countHook, 0, 0, 0);
  static MqStream* stream;
  static std::string read;
  stream = m_;
  read.clear();
  const OsTaskId parser = osTaskSpawn("tMqParse", 50, 0, 0x10000, [](intptr_t, intptr_t, intptr_t,
                                                                     intptr_t, intptr_t, intptr_t,
                                                                     intptr_t, intptr_t, intptr_t,
                                                                     intptr_t) {
    for (int16_t c = 0; c != '\n';) {
      c = mq_get_char(&stream->base);
      if (c < 0 || c > 0xFF) return;
      if (c != 0) read += static_cast<char>(c);
    }
  });
  ASSERT_NE(parser, OS_ERROR);
  sendRaw({MQ_MTYPE_BHEAD});
  osSemGive(m_->inSignal);  // as a client's send wakes the parser
  osTaskDelay(1);  // the parser takes the head and waits for its chunk
  EXPECT_EQ(inCount(), 0);
  mq_spoll_set(s_, 0x20);  // not the parser task: handed over
  sendRaw({'B', 'U', 'F', '?', '\n'});
  osSemGive(m_->inSignal);
  for (int i = 0; i < 100 && osTaskNameToId("tMqParse") != OS_ERROR; ++i) osTaskDelay(1);
  if (osTaskNameToId("tMqParse") != OS_ERROR) {
    ADD_FAILURE() << "the parser still waits for its command's end";
    osTaskDelete(parser);
  }
  EXPECT_EQ(read, "BUF?\n");
  EXPECT_EQ(inCount(), 0);
  // The request waits for the parser's next read.
  EXPECT_EQ(hookCalls(), 0);
  EXPECT_EQ(mq_get_char(s_), 0);
  EXPECT_EQ(hookCalls(), 1);
}

TEST_F(MqStreamTest, ParserTaskRunsItsOwnRequestAtOnceEvenWithAFullQueue) {
  mq_setupSRQEventHook(m_, countHook, 0, 0, 0);
  sendRaw({MQ_MTYPE_BYTES, 'a'});
  EXPECT_EQ(mq_get_char(s_), 'a');  // this task is now the stream's parser task
  for (int i = 0; i < MQ_MAX_MSGS; ++i) sendRaw({MQ_MTYPE_BYTES, 'f'});
  mq_spoll_en_set(s_, 0x10);
  mq_put_char(s_, 'r');  // the put raises message available
  EXPECT_EQ(hookCalls(), 1);
  EXPECT_EQ(inCount(), MQ_MAX_MSGS);
}

TEST_F(MqStreamTest, TextRuleAndTickConversion) {
  char text[515] = {};
  char* pos = text;
  mqAppendText(text, &pos, "ab\x01" "cd", 5);
  EXPECT_STREQ(text, "ab");
  std::string big(600, 'x');
  mqAppendText(text, &pos, big.data(), big.size());
  EXPECT_EQ(std::strlen(text), 509u);
  mqAppendText(text, &pos, "y", 1);
  EXPECT_EQ(std::strlen(text), 509u);

  EXPECT_EQ(mqTicks(999), 0);
  EXPECT_EQ(mqTicks(1000000), 60);
  EXPECT_EQ(mqTicks(16999), 0) << "(16 ms) * 60 / 1000 rounds down";
  EXPECT_EQ(mqTicks(17000), 1);
  EXPECT_STREQ(mtypeName(MQ_MTYPE_RESET), "[RESET]");
  EXPECT_STREQ(mtypeName(14), "[<mtype?>]");
}

// A client and a separate parser task: a wait returns once the parser has read everything
// sent before it.
struct EchoTask {
  MqStream* m;
  std::string read;
  bool done = false;
};
void echoEntry(intptr_t arg, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
               intptr_t, intptr_t, intptr_t) {
  auto* t = reinterpret_cast<EchoTask*>(arg);
  InitProcessInfo(0, 1);
  for (;;) {
    const int16_t c = mq_get_char(&t->m->base);
    if (c == SCPI_CH_EOF) break;
    if (c > 0 && c < 0x100) t->read.push_back(static_cast<char>(c));
  }
  t->done = true;
  TermProcessInfo(0);
}

TEST_F(MqStreamTest, WaitAndParserInfoWithARunningParserTask) {
  EchoTask task{m_};
  ASSERT_GT(osTaskSpawn("tEcho", 150, 0, 0x10000, echoEntry, reinterpret_cast<intptr_t>(&task)),
            0);
  OsTaskId parser = 0;
  ASSERT_EQ(mq_getParserInfo(m_, &parser), 0);
  EXPECT_EQ(parser, osTaskNameToId("tEcho"));
  ASSERT_EQ(mq_send(m_, "hello", 5, 1000000), 0);
  ASSERT_EQ(mq_wait(m_, 1000000), 0);
  EXPECT_EQ(task.read, "hello");
  ASSERT_EQ(mq_send_eof(m_, 1000000), 0);
  for (int i = 0; i < 100 && !task.done; ++i) osTaskDelay(1);
  EXPECT_TRUE(task.done);
}

}  // namespace
