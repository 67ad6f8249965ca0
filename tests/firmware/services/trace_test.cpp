// The trace ring: where lines land, the time-and-task prefix, command lines and their appended
// responses, the other line kinds, suspension and echo, the console-only line, and readers that
// never see a line half written.
#include "firmware/services/trace.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "services_fixture.h"

namespace {

// Drives the trace ring through its calls and compares the lines it holds, character by character.
// Each TraceTest opens its own ring of 256 lines of 80 bytes with TBOpen_Vexo, the kind that
// records commands; newest reads the line written last, and traceLines gives the ring's text
// oldest first. Commands leave their line in the calling task's record, and a later response from
// that task is appended there. MainTraceTest, further down, uses the calls that take no buffer
// argument.
class TraceTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    ASSERT_EQ(TBOpen_Vexo(&tb_, 256, 80), 0);
  }
  // The ring is closed before the fixture beneath it is taken down, the reverse of the set-up
  // order.
  void TearDown() override {
    TBClose(tb_);
    ServicesTest::TearDown();
  }
  // The newest line of the test's buffer.
  std::string newest() { return tb_->current; }

  TraceBufferInfo* tb_ = nullptr;
};

TEST_F(TraceTest, FirstLineWrittenIsTheRingsSecond) {
  EXPECT_EQ(tb_->ring[0], '\0');
  TBTraceMsgLit(tb_, "one");
  EXPECT_EQ(tb_->ring[0], '\0');
  EXPECT_STREQ(tb_->ring + 80, "one");
  TraceBlocks blocks;
  TBGetTraceBlocks(tb_, &blocks);
  EXPECT_EQ(blocks.lineLength, 80u);
  EXPECT_EQ(blocks.olderCount, 0u);
  ASSERT_EQ(blocks.newerCount, 1u);
  EXPECT_STREQ(blocks.newer.data(), "one");
  EXPECT_EQ(blocks.newerLines, std::vector<uint32_t>{1});
}

// Message i lands on line (i + 1) % 256. The older run covers the lines after the newest up to the
// ring's end, the newer run those from the ring's start to the newest; older followed by newer is
// therefore the order of writing.
TEST_F(TraceTest, RunsFollowTheRingOrder) {
  for (int i = 0; i < 256; ++i) TBTraceMsgLit(tb_, "m%d", i);
  EXPECT_STREQ(tb_->ring, "m255");
  TraceBlocks blocks;
  TBGetTraceBlocks(tb_, &blocks);
  EXPECT_EQ(blocks.olderCount, 255u);
  EXPECT_EQ(blocks.newerCount, 1u);
  EXPECT_STREQ(blocks.older.data(), "m0");
  // Copied lines keep the fixed 80-byte stride, so the run's last line starts at 254 * 80.
  EXPECT_STREQ(blocks.older.data() + 254 * 80, "m254");
  EXPECT_STREQ(blocks.newer.data(), "m255");
  // Each copied line carries its place in the ring: m0 went to line 1, m255 wrapped to line 0.
  ASSERT_EQ(blocks.olderLines.size(), 255u);
  for (uint32_t i = 0; i < 255; ++i) EXPECT_EQ(blocks.olderLines[i], i + 1);
  EXPECT_EQ(blocks.newerLines, std::vector<uint32_t>{0});

  for (int i = 256; i < 300; ++i) TBTraceMsgLit(tb_, "m%d", i);
  std::vector<std::string> lines = traceLines(tb_);
  ASSERT_EQ(lines.size(), 256u);
  for (int i = 0; i < 256; ++i) {
    // 300 messages went into 256 lines, so the first 44 are gone and the oldest left is m44.
    const std::string number = std::to_string(44 + i);
    EXPECT_EQ(lines[i], "m" + number);
  }
}

TEST_F(TraceTest, CommandTextContinuesOnFurtherLines) {
  std::string text;
  // Cycling letters make a dropped or doubled character at a line break show up.
  for (int i = 0; i < 150; ++i) text += static_cast<char>('A' + i % 26);
  TBResetTraceTime(tb_);
  TBTraceCmd(tb_, "%s", text.c_str());
  std::vector<std::string> lines = traceLines(tb_);
  ASSERT_EQ(lines.size(), 3u);
  // The prefix takes 16 characters. A line holds 79 and its NUL, which leaves 63 for text;
  // continuation lines spend one of those on the > mark. The 150 characters split as 63, 62 and
  // 25.
  const std::string prefix = "[{tMai}   0.00] ";
  EXPECT_EQ(lines[0], prefix + text.substr(0, 63));
  EXPECT_EQ(lines[1], prefix + ">" + text.substr(63, 62));
  EXPECT_EQ(lines[2], prefix + ">" + text.substr(125));
  // The task's record points at the last continuation line, so a response is added at the end of
  // the whole command.
  EXPECT_EQ(MyProcessExtraInfo()->traceBlock, tb_->current);
}

// The tag is the first four characters of the task name, padded when shorter. Time is in seconds
// since the reset, rounded to hundredths: 5000 us shows as 0.01. Only four digits are kept before
// the point, so 123456789.12 s shows as 6789.12.
TEST_F(TraceTest, PrefixCarriesTimeAndTaskTag) {
  struct Row {
    const char* task;
    uint64_t us;
    const char* message;
    const char* command;
  } rows[] = {
      {"MSDB", 12340000, " {MSDB}  12.34> hi", "[{MSDB}  12.34] CMD"},
      {"ABCDEFGH", 12340000, " {ABCD}  12.34> hi", "[{ABCD}  12.34] CMD"},
      {"FIVE5", 5000, " {FIVE}   0.01> hi", "[{FIVE}   0.01] CMD"},
      {"AB", 999990000, " {AB}   999.99> hi", "[{AB}   999.99] CMD"},
      {"MSDB", 123456789120000, " {MSDB}6789.12> hi", "[{MSDB}6789.12] CMD"},
  };
  // The task's lambda becomes a plain function pointer and can't capture tb_, so the buffer
  // reaches it through a static.
  static TraceBufferInfo* buffer;
  buffer = tb_;
  for (const Row& row : rows) {
    TBResetTraceTime(tb_);
    osClockAdvanceUs(row.us);
    ASSERT_NE(CreateProcess(
                  [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
                    TBTraceMsg(buffer, "hi");
                    TBTraceCmd(buffer, "CMD");
                    TermProcessInfo(0);
                  },
                  row.task, 0, 200, 0),
              0);
    // The task must have ended before its two lines are read.
    ASSERT_TRUE(osWaitAllTasksEnded(600));
    std::vector<std::string> lines = traceLines(tb_);
    ASSERT_GE(lines.size(), 2u);
    // Lines of earlier rows are still in the ring, so this row's pair is taken from the end.
    EXPECT_EQ(lines[lines.size() - 2], row.message);
    EXPECT_EQ(lines.back(), row.command);
  }
}

// One command with the responses that follow it, in order. The expected line leaves out the
// 16-character prefix because it carries the time and task.
struct ResponseRow {
  const char* what;
  std::string command;  // traced as the command text
  std::vector<std::string> responses;
  std::string line;  // the command line afterwards, prefix excluded
};

// The first response adds an arrow, later ones follow without another. A line already 60 long is
// first cut to 40: 16 of prefix, 21 letters and three dots. With a 20-character line the arrow
// ends at 26, so 53 characters fit before the limit of 79. A line feed or NUL ends the copy with
// three dots; after 52 letters only one place is left, so the dots take the last three places and
// 50 letters stay.
TEST_F(TraceTest, ResponsesAreAppendedToTheCommandLine) {
  const std::string c14(14, 'c');  // a 30-character line with its prefix
  const std::string c44(44, 'c');  // a 60-character line
  const std::string c4(4, 'c');    // a 20-character line
  const ResponseRow rows[] = {
      {"line feed marks the cut", c14, {std::string("abcd\n")}, c14 + " <--- abcd..."},
      {"long line is cut first", c44, {"OK"}, std::string(21, 'c') + "... <--- OK"},
      {"second response appended directly", c4, {"AB", "CD"}, c4 + " <--- ABCD"},
      {"filling the line cuts without a mark", c4, {std::string(100, 'r')},
       c4 + " <--- " + std::string(53, 'r')},
      {"mark replaces the last characters", c4, {std::string(52, 'r') + "\n"},
       c4 + " <--- " + std::string(50, 'r') + "..."},
      {"NUL stops the copy", c4, {std::string("ab\0cd", 5)}, c4 + " <--- ab..."},
      {"empty response", c4, {""}, c4 + " <--- "},
  };
  for (const ResponseRow& row : rows) {
    TBResetTraceTime(tb_);
    TBTraceCmd(tb_, "%s", row.command.c_str());
    for (const std::string& response : row.responses) {
      // The length is passed along so that a NUL inside the response reaches the code under test.
      TBTraceRspBytes(tb_, response.data(), response.size());
    }
    std::string line = newest();
    EXPECT_LE(line.size(), 79u) << row.what;
    EXPECT_EQ(line.substr(16), row.line) << row.what;
  }
  // The text form stops at its NUL, like any string.
  TBTraceCmd(tb_, "%s", c4.c_str());
  TBTraceRsp(tb_, "1.5\n");
  EXPECT_EQ(newest().substr(16), c4 + " <--- 1.5...");
}

// The other task's command and the message in between are both newer than MAINCMD, yet m1 goes to
// MAINCMD: a response follows its task's record, not the newest line.
TEST_F(TraceTest, ResponsesFindTheirOwnTasksLine) {
  static TraceBufferInfo* buffer;
  buffer = tb_;
  TBTraceCmd(tb_, "MAINCMD");
  ASSERT_NE(CreateProcess(
                [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
                  TBTraceCmd(buffer, "OTHERCMD");
                  TBTraceRsp(buffer, "o1");
                  TermProcessInfo(0);
                },
                "other", 0, 200, 0),
            0);
  ASSERT_TRUE(osWaitAllTasksEnded(600));
  TBTraceMsg(tb_, "between");
  TBTraceRsp(tb_, "m1");
  std::vector<std::string> lines = traceLines(tb_);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(16), "MAINCMD <--- m1");
  EXPECT_EQ(lines[1].substr(16), "OTHERCMD <--- o1");
}

// A ring from plain TBOpen drops commands and responses but still takes messages. Its lines are 40
// bytes, so 39 characters remain; the prefix puts the > at offset 14, which leaves 25 characters
// from there on.
TEST_F(TraceTest, OnlyTheMainBufferTracesCommands) {
  TraceBufferInfo* plain = nullptr;
  ASSERT_EQ(TBOpen(&plain, 8, 40), 0);
  EXPECT_EQ(plain->isMain, 0);
  TBTraceCmd(plain, "CMD");
  TBTraceRsp(plain, "RSP");
  EXPECT_TRUE(traceLines(plain).empty());
  TBTraceMsg(plain, "a message longer than the forty bytes of this buffer's lines");
  std::vector<std::string> lines = traceLines(plain);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), 39u);
  EXPECT_EQ(lines[0].find("> a message longer than t"), 14u) << lines[0];
  EXPECT_EQ(TBClose(plain), 0);
}

// An entry line prints the depth and then raises it, a return line prints it and then lowers it.
// So setup enters at 0 and returns at 1. A return with no entry prints 0 and leaves the depth at 0
// instead of wrapping the counter.
TEST_F(TraceTest, PlainEntryAndReturnLines) {
  std::string longText(100, 'x');
  TBTraceMsgLit(tb_, "%s", longText.c_str());
  EXPECT_EQ(newest(), std::string(79, 'x'));
  TBTraceEntry(tb_, "setup", "a=%d", 1);
  EXPECT_EQ(newest(), "0>[setup]a=1");
  TBTraceEntry(tb_, "inner", "%s", "");
  EXPECT_EQ(newest(), "1>[inner]");
  TBTraceReturn(tb_, "x");
  EXPECT_EQ(newest(), "2>RETURN x");
  TBTraceReturn(tb_, "y=%d", 2);
  EXPECT_EQ(newest(), "1>RETURN y=2");
  EXPECT_EQ(tb_->depth, 0u);
  TBTraceReturn(tb_, "unbalanced");
  EXPECT_EQ(newest(), "0>RETURN unbalanced");
  EXPECT_EQ(tb_->depth, 0u);
}

TEST_F(TraceTest, SuspendedBufferWritesNothing) {
  TBTraceCmd(tb_, "BEFORE");
  // The whole text is kept, not just the line count, because a response that got through would
  // lengthen the BEFORE line without adding a new one.
  std::vector<std::string> before = traceLines(tb_);
  TBSuspendTracing(tb_, 1);
  TBTraceCmd(tb_, "CMD");
  TBTraceRsp(tb_, "RSP");
  TBTraceMsg(tb_, "msg");
  TBTraceMsgLit(tb_, "lit");
  TBTraceEntry(tb_, "f", "x");
  TBPrintf(tb_, "console");
  EXPECT_EQ(traceLines(tb_), before);
  EXPECT_EQ(output(), "");
  TBSuspendTracing(tb_, 0);
  TBTraceMsgLit(tb_, "lit");
  EXPECT_EQ(newest(), "lit");
}

// The response is echoed as a piece of its own with a line feed, although in the ring it joins the
// command's line. Literal and entry lines go to the ring alone, even with echo on.
TEST_F(TraceTest, EchoPrintsCommandResponseAndMessageLines) {
  TBEchoTracing(tb_, 1);
  TBResetTraceTime(tb_);
  TBTraceCmd(tb_, "ECHO:CMD");
  TBTraceRsp(tb_, "42\n");
  TBTraceMsg(tb_, "note");
  TBTraceMsgLit(tb_, "never echoed");
  TBTraceEntry(tb_, "f", "never");
  EXPECT_EQ(output(),
            "[{tMai}   0.00] ECHO:CMD\n"
            " <--- 42...\n"
            " {tMai}   0.00> note\n");
  TBEchoTracing(tb_, 0);
  clearOutput();
  TBTraceMsg(tb_, "quiet");
  EXPECT_EQ(output(), "");
}

TEST_F(TraceTest, PrintfLineGoesOnlyToTheConsole) {
  TBResetTraceTime(tb_);
  std::vector<std::string> before = traceLines(tb_);
  TBPrintf(tb_, "%d%% done", 50);
  EXPECT_EQ(output(), " {tMai}   0.00> 50% done\n");
  EXPECT_EQ(traceLines(tb_), before);
  clearOutput();
  std::string longText(300, 'p');
  TBPrintf(tb_, "%s", longText.c_str());
  std::string out = output();
  // Console lines have their own limit, apart from the ring's 80 bytes: 255 characters, with the
  // closing line feed kept even when the text is cut.
  EXPECT_EQ(out.size(), 255u);
  EXPECT_EQ(out.back(), '\n');
}

// A task started with osTaskSpawn has no process record. Its command line is still written, but
// there is nowhere to remember that line, so the response is dropped.
TEST_F(TraceTest, RecordlessTaskTracesMessagesButNoResponses) {
  static TraceBufferInfo* buffer;
  buffer = tb_;
  TBResetTraceTime(tb_);
  OsTaskId id = osTaskSpawn("tPanel", 50, 0, 0,
                            [](intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                               intptr_t, intptr_t, intptr_t, intptr_t) {
                              TBTraceMsg(buffer, "front %s", "panel");
                              TBTraceCmd(buffer, "PANEL");
                              TBTraceRsp(buffer, "dropped");
                            });
  ASSERT_GT(id, 0);
  ASSERT_TRUE(osWaitAllTasksEnded(600));
  std::vector<std::string> lines = traceLines(tb_);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], " {tPan}   0.00> front panel");
  EXPECT_EQ(lines[1], "[{tPan}   0.00] PANEL");
}

// Each line is 79 copies of one letter, so a copy taken in the middle of a write would show two
// letters or a wrong length. 1000 writes before the first read fill the 256 lines more than three
// times, which leaves no empty line to be mistaken for a torn one.
TEST_F(TraceTest, ReadersNeverSeeAHalfWrittenLine) {
  std::atomic<bool> stop{false};
  std::atomic<int> writes{0};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      std::string line(79, static_cast<char>('A' + i % 26));
      TBTraceMsgLit(tb_, "%s", line.c_str());
      ++writes;
    }
  });
  // Torn lines are counted and judged after the join: leaving the test early would destroy a
  // thread that can still be joined, which ends the program.
  int torn = 0;
  while (writes < 1000) std::this_thread::yield();  // the writer is well under way
  for (int pass = 0; pass < 300; ++pass) {
    for (const std::string& line : traceLines(tb_)) {
      if (line.size() != 79 || line.find_first_not_of(line[0]) != std::string::npos) ++torn;
    }
  }
  stop = true;
  writer.join();
  EXPECT_EQ(torn, 0);
}

TEST_F(TraceTest, OpenFailuresAndClose) {
  // Starts as a non-null value so that the check below proves a failed open clears it.
  TraceBufferInfo* tb = reinterpret_cast<TraceBufferInfo*>(1);
  EXPECT_EQ(TBOpen(&tb, 0, 80), -2);
  EXPECT_EQ(tb, nullptr);
  EXPECT_EQ(TBOpen(&tb, 16, 0), -2);
  ASSERT_EQ(TBOpen(&tb, 16, 32), 0);
  // The ring's address is saved first, since tb must not be read after TBClose.
  char* ring = tb->ring;
  EXPECT_TRUE(mallocFound(ring, nullptr));
  EXPECT_EQ(TBClose(tb), 0);
  EXPECT_FALSE(mallocFound(ring, nullptr));
}

class MainTraceTest : public ServicesTest {};

// The text holds percent signs on purpose: it must reach the trace and the run event log
// unformatted, as %s and %n would otherwise fetch arguments nobody passed.
TEST_F(MainTraceTest, ErrorTextIsWrittenAsItStands) {
  clearRunEventLog();
  setEventLog();
  traceErr("-310,\"({x} ):  100% %s %n\"");
  EXPECT_EQ(newestTraceLine(), "-310,\"({x} ):  100% %s %n\"");
  char text[300];
  double stamp;
  ASSERT_EQ(runEventLogLen(), 1);
  runEventInfo(0, &stamp, text, sizeof text);
  EXPECT_STREQ(text, "-310,\"({x} ):  100% %s %n\"");
  // Leaves the log empty for the tests that follow.
  clearRunEventLog();
}

// The leading > and the closing line feed in each search tie the match to the end of a printed
// line. Positions must rise, since the ring is printed oldest first. Echo then covers only the
// message sent between switching it on and off.
TEST_F(MainTraceTest, ShellCommandsPrintAndEcho) {
  for (int i = 0; i < 3; ++i) traceMsg("marker-%d", i);
  clearOutput();
  EXPECT_EQ(printTQTrace(), 0);
  std::string out = output();
  size_t a = out.find("> marker-0\n");
  size_t b = out.find("> marker-1\n");
  size_t c = out.find("> marker-2\n");
  ASSERT_NE(a, std::string::npos) << out;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(out.substr(c), "> marker-2\n");  // the newest line is printed last

  clearOutput();
  EXPECT_EQ(echoTQTracing(1), 0);
  traceMsg("seen");
  EXPECT_EQ(echoTQTracing(0), 0);
  traceMsg("unseen");
  EXPECT_NE(output().find("> seen\n"), std::string::npos);
  EXPECT_EQ(output().find("unseen"), std::string::npos);
}

// Both runs are compared as text, so a changed line would be noticed as well as an added one.
TEST_F(MainTraceTest, ConsoleLineLeavesTheRingAlone) {
  TraceBlocks before;
  getTraceBlocks(&before);
  tracePrintf("console only %d", 7);
  TraceBlocks after;
  getTraceBlocks(&after);
  EXPECT_EQ(after.newer, before.newer);
  EXPECT_EQ(after.older, before.older);
  EXPECT_NE(output().find("> console only 7\n"), std::string::npos);
}

}  // namespace
