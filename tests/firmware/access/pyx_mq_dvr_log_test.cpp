// The stream's status-byte operations in the packet log: each operation's lines, in order, with
// the status byte and mask they saw and whether a service request went out, and by which path.
#include <functional>
#include <string>
#include <vector>

#include "access_fixture.h"
#include "firmware/access/pyx_mq_dvr.h"
#include "firmware/parser/pyx_os.h"

namespace {

// Runs status-byte operations on a real stream while the packet log is on, then compares the text
// the log prints. SetUp opens a memory manager and a stream, hooks the service request to a
// counter, and starts the log last. Each newLines call prints the whole log again and returns only
// the lines past seen_, so a test checks one operation at a time.
class MqStreamLogTest : public AccessTest {
 protected:
  void SetUp() override {
    AccessTest::SetUp();
    mm_ = os_memMgrOpen(nullptr);
    ASSERT_NE(mm_, nullptr);
    m_ = mq_open(mm_, 3);
    ASSERT_NE(m_, nullptr);
    s_ = &m_->base;
    mq_setupSRQEventHook(m_, countHook, 0, 0, 0);
    hookCalls = 0;
    ASSERT_EQ(enetLogStart(1), 0);
  }
  // Runs even when an ASSERT in SetUp stopped it early, hence the null checks. The stream closes
  // before the memory manager it was opened on.
  void TearDown() override {
    if (m_ != nullptr) mq_close(s_);
    if (mm_ != nullptr) mm_->memClose(mm_);
    AccessTest::TearDown();
  }

  // The message lines this task wrote since the last call.
  std::vector<std::string> newLines() {
    std::vector<std::string> all;
    const std::string prefix = " MSG: {tMain} ";
    // Records of other kinds or from other tasks lack this prefix at position 0 and are skipped.
    for (const std::string& text : recordTexts(printLog(0))) {
      if (text.rfind(prefix, 0) == 0) all.push_back(text.substr(prefix.size()));
    }
    // The clamp keeps the start iterator in range when the log prints fewer lines than were
    // already seen; the result is then empty.
    std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(seen_, all.size())),
                                   all.end());
    seen_ = all.size();
    return fresh;
  }

  // The hook is a plain function with no fixture pointer, so its count is static and SetUp must
  // zero it for each test.
  static void countHook(uintptr_t, uintptr_t, uintptr_t) { ++hookCalls; }
  static inline int hookCalls = 0;

  PyxMemMgr* mm_ = nullptr;
  MqStream* m_ = nullptr;
  ScpiStream* s_ = nullptr;
  size_t seen_ = 0;
};

TEST_F(MqStreamLogTest, StatusByteOperationsWriteTheirLines) {
  struct Step {
    const char* what;
    std::function<void(MqStream*, ScpiStream*)> act;
    std::vector<std::string> lines;
    int hookCalls;  // the hook's calls so far
  };
  // The steps share one stream, so their order matters. Setting 0x10 also raises request bit 0x40,
  // giving 0x50; the clear leaves 0x40 and the poll leaves 0x00. The mq_get_char step makes this
  // task the stream's parser, which is why the later 0x20 runs the hook directly instead of
  // queuing SNDCB.
  const Step steps[] = {
      {"a new enabled bit from a task that is not the owner queues SNDCB",
       [](MqStream*, ScpiStream* s) { mq_spoll_set(s, 0x10); },
       {"mq_spoll_set: stb=0x00|0x10&0xff . . .",
        "mq_spoll_set: issue_srq: MQ_MTYPE_SNDCB . . .",
        "mq_spoll_set: issue_srq: MQ_MTYPE_SNDCB . . . done.", "mq_spoll_set: . . . done. (T)"},
       0},
      {"the same bit again raises nothing",
       [](MqStream*, ScpiStream* s) { mq_spoll_set(s, 0x10); },
       {"mq_spoll_set: stb=0x50|0x10&0xff . . .", "mq_spoll_set: . . . done. (F)"}, 0},
      {"the parser side takes the SNDCB and runs the hook",
       [](MqStream*, ScpiStream* s) { EXPECT_EQ(mq_get_char(s), 0); },
       {"mq_get_char: MQ_MTYPE_SNDCB: send_srq . . .",
        "mq_get_char: MQ_MTYPE_SNDCB: send_srq . . . done."},
       1},
      {"clearing a bit", [](MqStream*, ScpiStream* s) { mq_spoll_clear(s, 0x10); },
       {"mq_spoll_clear: stb=0x50&~0x10 . . .", "mq_spoll_clear: . . . done. (0x40)"}, 1},
      {"the serial-poll read clears the request bit",
       [](MqStream*, ScpiStream* s) { EXPECT_EQ(mq_spoll_read(s), 0x40); },
       {"mq_spoll_read: stb=0x40 . . .", "mq_spoll_read: . . . done. (0x00)"}, 1},
      {"a narrower mask", [](MqStream*, ScpiStream* s) { mq_spoll_en_set(s, 0x20); },
       {"mq_spoll_en_set: stb=0x00&0x20 . . .", "mq_spoll_en_set: . . . done. (F)"}, 1},
      {"the mask read", [](MqStream*, ScpiStream* s) { EXPECT_EQ(mq_spoll_en_read(s), 0x20); },
       {"mq_spoll_en_read: en=0x20"}, 1},
      {"the stream's own parser task runs the hook at once",
       [](MqStream*, ScpiStream* s) { mq_spoll_set(s, 0x20); },
       {"mq_spoll_set: stb=0x00|0x20&0x20 . . .", "mq_spoll_set: issue_srq: send_srq . . .",
        "mq_spoll_set: issue_srq: send_srq . . . done.", "mq_spoll_set: . . . done. (T)"},
       2},
      {"enabling a bit already set raises a request through the mask",
       [](MqStream*, ScpiStream* s) {
         // The status byte is still 0x60 from the step before. Masking with 0x00 disables 0x20, so
         // the second call newly enables it: 0x60&0x20 is nonzero and a request goes out.
         mq_spoll_en_set(s, 0x00);
         mq_spoll_en_set(s, 0x20);
       },
       {"mq_spoll_en_set: stb=0x60&0x00 . . .", "mq_spoll_en_set: . . . done. (F)",
        "mq_spoll_en_set: stb=0x60&0x20 . . .", "mq_spoll_en_set: issue_srq: send_srq . . .",
        "mq_spoll_en_set: issue_srq: send_srq . . . done.", "mq_spoll_en_set: . . . done. (T)"},
       3},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act(m_, s_);
    EXPECT_EQ(newLines(), step.lines);
    EXPECT_EQ(hookCalls, step.hookCalls);
  }
}

TEST_F(MqStreamLogTest, NothingIsWrittenWhileLoggingIsOff) {
  mq_spoll_set(s_, 0x10);
  // Proves the log was on, and moves seen_ past these lines so that they don't show up in the
  // later comparison.
  ASSERT_FALSE(newLines().empty());
  enetLogEnd();
  mq_spoll_set(s_, 0x04);
  mq_spoll_read(s_);
  std::vector<std::string> after = newLines();
  // Only the log's own closing line follows.
  EXPECT_EQ(after, std::vector<std::string>{"Ending enet log: enetLogEnd"});
  // Both 0x10 and 0x04 survive the earlier poll, which clears only the request bit.
  EXPECT_EQ(mq_spoll_read(s_) & 0x14, 0x14) << "the operations still work";
}

}  // namespace
