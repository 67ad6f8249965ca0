// The SCPI debugger: what it records of a command and its response, the error mark, line
// limits, recording on and off in both modes, its handles and functions, and the formatted ring.
#include "firmware/parser/scpi_debugger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/parser/pyx_os.h"
#include "firmware/parser/status_tables.h"

namespace {

// Puts the debugger between a test and a scripted stream, feeds codes through it and compares its
// record of the command with the expected text. Reads and writes go through the debugger to the
// wrapped stream, errors are reported to it separately, and completing a command hands the record
// to registered callbacks and empties it. The parameterised tests run with the debugger as a
// separate stream and in place on the wrapped one. The last two tests cover restoring an in-place
// stream and the formatted ring.
PyxMemMgr* memmgr() {
  static PyxMemMgr* mm = os_memMgrOpen(nullptr);
  return mm;
}

// The base must stay the first member, because the stream functions cast the ScpiStream pointer
// back to this type. Input is held as 16-bit codes, so that stream events can be scripted
// alongside characters.
struct CodeStream {
  ScpiStream base;
  std::vector<int16_t> input;
  size_t pos = 0;
  std::string output;
  int controls = 0;
};
CodeStream* codesOf(ScpiStream* s) { return reinterpret_cast<CodeStream*>(s); }
int16_t csGetChar(ScpiStream* s) {
  CodeStream* c = codesOf(s);
  // At the end the position stays put, so later reads keep giving EOF until a test appends more
  // input.
  return c->pos < c->input.size() ? c->input[c->pos++] : SCPI_CH_EOF;
}
// Needs an earlier successful read: at position 0 the unsigned index would wrap.
void csUngetChar(ScpiStream* s) { --codesOf(s)->pos; }
int32_t csGetBlock(ScpiStream* s, uint8_t* buffer, uint32_t n) {
  CodeStream* c = codesOf(s);
  uint32_t i = 0;
  while (i < n && c->pos < c->input.size()) buffer[i++] = static_cast<uint8_t>(c->input[c->pos++]);
  // The count is smaller than requested when the input runs out.
  return static_cast<int32_t>(i);
}
int16_t csPutChar(ScpiStream* s, int16_t code) {
  codesOf(s)->output.push_back(static_cast<char>(code));
  return hap_OK;
}
// Copies the bytes at once, so it has no use for the owner argument.
int16_t csPutBlock(ScpiStream* s, const void* data, uint32_t n, ResponseOwner*) {
  codesOf(s)->output.append(static_cast<const char*>(data), n);
  return hap_OK;
}
int16_t csControl(ScpiStream* s, const uint32_t*) {
  ++codesOf(s)->controls;
  return hap_OK;
}
uint8_t csSpollRead(ScpiStream*) { return 0xff; }
// The same function serves buffered and unbuffered block writes, so both end up in one output
// string in call order.
const ScpiStreamOps kCodeOps = {nullptr,    nullptr,   csGetChar, csUngetChar, csGetBlock,
                                csPutChar,  csPutBlock, csPutBlock, nullptr,    nullptr,
                                csControl,  nullptr,   nullptr,   nullptr,     csSpollRead,
                                nullptr,    nullptr};

// The parameter is the mode passed to sdbg_open. In mode 0 dbg is the wrapped stream itself,
// otherwise a stream of its own.
class Debugger : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    wrapped.base = {csGetChar, &kCodeOps, {memmgr()}};
    dbg = sdbg_open(memmgr(), &wrapped.base, GetParam(), 0, 0);
    ASSERT_NE(dbg, nullptr);
  }
  void TearDown() override {
    // Runs even when the assertion in SetUp failed, and dbg is null then.
    if (dbg != nullptr) dbg->debugger->close(dbg);
  }
  void feed(const std::string& text) {
    // Going through unsigned char keeps bytes above 127 from becoming negative codes.
    for (unsigned char c : text) wrapped.input.push_back(c);
  }
  void readAll() {
    while (dbg->getCharFast(dbg) != SCPI_CH_EOF) {
    }
  }
  // Works only while recording is on; with recording off the call returns 0 and the expectation
  // fails.
  std::string current() {
    SdbgCommandText record;
    EXPECT_EQ(dbg->debugger->getCurrentCommand(dbg, &record), 1);
    return record.text;
  }

  CodeStream wrapped;
  ScpiStream* dbg = nullptr;
};

TEST_P(Debugger, RecordsTheCommandWithTheErrorMarked) {
  feed("FOO 1");
  for (int i = 0; i < 5; ++i) dbg->getCharFast(dbg);
  dbg->debugger->errorFound(dbg, hap_argOutOfRange);
  dbg->debugger->errorFound(dbg, hap_syntax);  // the first error stays marked
  // The newline arrives after the error, so the mark must sit between the two: "FOO 1", then
  // <Err>, then <NL>.
  wrapped.input.push_back('\n');
  dbg->getCharFast(dbg);
  EXPECT_EQ(current(), "FOO 1<Err><NL>");
}

TEST_P(Debugger, MarkersOfStreamEvents) {
  // In the last row five codes leave only three characters, so some codes are passed on without a
  // mark in the record.
  const struct {
    std::vector<int16_t> codes;
    std::string text;
  } cases[] = {
      {{'A', '~', 'B'}, "A~B"},
      {{SCPI_CH_END, SCPI_CH_END_BLOCK, SCPI_CH_TRIGGER, SCPI_CH_DCAS}, "<END><NL+END><GET><DCAS>"},
      {{'x', SCPI_CH_UNTERMINATED, SCPI_CH_INTERRUPTED, 7, 0x1ff}, "x$$"},
  };
  for (const auto& c : cases) {
    wrapped.input = c.codes;
    wrapped.pos = 0;
    for (size_t i = 0; i < c.codes.size(); ++i) dbg->getCharFast(dbg);
    EXPECT_EQ(current(), c.text);
    // Empties the record, so the next row starts from nothing.
    dbg->debugger->commandComplete(dbg, 1);
  }
}

TEST_P(Debugger, PushBackRemovesTheLastCharacterOrMarker) {
  feed("AB~\n");
  for (int i = 0; i < 4; ++i) dbg->getCharFast(dbg);
  // One push-back takes away the whole four-character <NL>, not just its last character.
  dbg->ops->ungetChar(dbg);  // the newline marker
  EXPECT_EQ(current(), "AB~");
  dbg->ops->ungetChar(dbg);  // the escaped '~'
  EXPECT_EQ(current(), "AB");
  EXPECT_EQ(dbg->getCharFast(dbg), '~');  // and the stream gave it back
}

TEST_P(Debugger, LongLinesKeep78CharactersAndASpace) {
  feed(std::string(100, 'x'));
  for (int i = 0; i < 100; ++i) dbg->getCharFast(dbg);
  // Of 100 characters the first 78 are kept, a space follows, and the other 22 are dropped from
  // the record, though the reader still gets them.
  EXPECT_EQ(current(), std::string(78, 'x') + " ");
  dbg->ops->ungetChar(dbg);  // a full line is left alone
  EXPECT_EQ(current(), std::string(78, 'x') + " ");
}

TEST_P(Debugger, BlocksAreRecordedByLength) {
  feed("B #212");
  feed("abcdefghijkl\n");
  // Reads the header "B #212" one character at a time: the 2 announces two length digits, and 12
  // is the block length.
  for (int i = 0; i < 6; ++i) dbg->getCharFast(dbg);
  uint8_t buffer[12];
  // Reads of 5 and 7 bytes must merge into a single marker of length 12.
  EXPECT_EQ(dbg->ops->getBlock(dbg, buffer, 5), 5);
  EXPECT_EQ(dbg->ops->getBlock(dbg, buffer, 7), 7);
  dbg->getCharFast(dbg);
  EXPECT_EQ(current(), "B #212<block, len = 12 ><NL>");
}

TEST_P(Debugger, RecordingOffPassesThroughAndGivesNoText) {
  feed("AB");
  dbg->getCharFast(dbg);
  EXPECT_EQ(dbg->debugger->switchOnOff(dbg, SDBG_OFF), hap_OK);
  SdbgCommandText record;
  EXPECT_EQ(dbg->debugger->getCurrentCommand(dbg, &record), 0);
  // The stream keeps its position across the switch: 'A' was read before it, so 'B' comes next.
  EXPECT_EQ(dbg->getCharFast(dbg), 'B');
  dbg->ops->putChar(dbg, 'r');
  EXPECT_EQ(wrapped.output, "r");
  // Back on: the record starts empty.
  EXPECT_EQ(dbg->debugger->switchOnOff(dbg, SDBG_ON_NO_RAW), hap_OK);
  feed("C");
  dbg->getCharFast(dbg);
  EXPECT_EQ(current(), "C");
}

TEST_P(Debugger, StreamOperationsReachTheWrappedStream) {
  dbg->ops->putChar(dbg, '1');
  dbg->ops->putBlock(dbg, "23", 2, nullptr);
  dbg->ops->putBlockUnbuff(dbg, "4", 1, nullptr);
  dbg->ops->control(dbg, &ioc_eom_parsed);
  EXPECT_EQ(wrapped.output, "1234");
  EXPECT_EQ(wrapped.controls, 1);
  EXPECT_EQ(dbg->ops->spollRead(dbg), 0xff);
}

TEST_P(Debugger, HandlesAndFunctions) {
  HrReporter* r = shr_open(memmgr(), &S_inst_shreporter);
  EXPECT_EQ(dbg->debugger->registerHandle(dbg, scpiname::hapreporter, r), hap_OK);
  EXPECT_EQ(dbg->debugger->registerHandle(dbg, "other", r), hap_fail);
  EXPECT_EQ(dbg->debugger->getHandle(dbg, scpiname::hapreporter), r);
  EXPECT_EQ(dbg->debugger->getHandle(dbg, "other"), nullptr);
  // Pointing at itself makes it a non-null value that differs from the tag expected later.
  void* arg = &arg;
  EXPECT_EQ(dbg->debugger->getFunction(dbg, "RawSCPIData", &arg), nullptr);
  static int reports = 0;
  static std::string seen;
  // It captures nothing, so that it converts to a plain function pointer; its results therefore go
  // into statics.
  SdbgRawFn raw = [](ScpiStream*, const SdbgCommandRecord* c, void* a) {
    ++reports;
    seen = std::string(c->input.start) + "|" + c->output.start + "|" +
           std::to_string(c->endOfMessage) + "|" + static_cast<const char*>(a);
  };
  static const char tag[] = "tag";
  EXPECT_EQ(dbg->debugger->registerFunction(dbg, "RawSCPIData", reinterpret_cast<void*>(raw),
                                            const_cast<char*>(tag)),
            hap_OK);
  EXPECT_EQ(dbg->debugger->getFunction(dbg, "RawSCPIData", &arg), reinterpret_cast<void*>(raw));
  EXPECT_EQ(arg, tag);
  EXPECT_EQ(dbg->debugger->registerFunction(dbg, "Other", nullptr, nullptr), hap_fail);
  // The statics survive from one mode's run to the next.
  reports = 0;
  dbg->debugger->commandComplete(dbg, 1);  // nothing recorded: no report
  feed("Q?\n");
  for (int i = 0; i < 3; ++i) dbg->getCharFast(dbg);
  dbg->ops->putChar(dbg, '7');
  dbg->debugger->commandComplete(dbg, 1);
  EXPECT_EQ(reports, 1);
  // The raw report writes the newline as "~l", where getCurrentCommand shows <NL>. The fields are
  // input, response, end-of-message flag and the registered argument.
  EXPECT_EQ(seen, "Q?~l|7|1|tag");
  // Without raw reports the record is still emptied.
  dbg->debugger->switchOnOff(dbg, SDBG_ON_NO_RAW);
  feed("R\n");
  for (int i = 0; i < 2; ++i) dbg->getCharFast(dbg);
  dbg->debugger->commandComplete(dbg, 1);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(current(), "");
  r->close(r);
}

INSTANTIATE_TEST_SUITE_P(Modes, Debugger, ::testing::Values(SDBG_SEPARATE_STREAM, 0));

// In place, the debugger swaps the operations table of the caller's stream. Switching off puts the
// original table back, switching on swaps again, and closing must also return getCharFast and
// memmgr.
TEST(DebuggerInPlace, CloseGivesTheStreamItsOwnOperationsBack) {
  CodeStream s;
  s.base = {csGetChar, &kCodeOps, {memmgr()}};
  ScpiStream* dbg = sdbg_open(memmgr(), &s.base, 0, 0, 0);
  ASSERT_EQ(dbg, &s.base);
  EXPECT_NE(s.base.ops, &kCodeOps);
  dbg->debugger->switchOnOff(dbg, SDBG_OFF);
  EXPECT_EQ(s.base.ops, &kCodeOps);
  dbg->debugger->switchOnOff(dbg, SDBG_ON);
  EXPECT_NE(s.base.ops, &kCodeOps);
  dbg->debugger->close(dbg);
  EXPECT_EQ(s.base.ops, &kCodeOps);
  EXPECT_EQ(s.base.getCharFast, csGetChar);
  EXPECT_EQ(s.base.memmgr, memmgr());
}

TEST(DebuggerRing, FormatsTheTrafficOfAMessage) {
  static std::vector<std::string> lines;
  lines.clear();
  CodeStream s;
  s.base = {csGetChar, &kCodeOps, {memmgr()}};
  // The 30 limits a line's length: of the 40 response characters, 28 remain after the
  // two-character "< ".
  ScpiStream* dbg = sdbg_open(memmgr(), &s.base, SDBG_SEPARATE_STREAM, 8, 30);
  ASSERT_NE(dbg, nullptr);
  HrReporter* r = shr_open(memmgr(), &S_inst_shreporter);
  dbg->debugger->registerHandle(dbg, scpiname::hapreporter, r);
  SdbgFormattedFn formatted = [](const char* const* text, int count, void*) {
    lines.assign(text, text + count);
  };
  dbg->debugger->registerFunction(dbg, "FormattedSCPIData", reinterpret_cast<void*>(formatted),
                                  nullptr);
  for (int16_t c : {'F', 'O', 'O', ' ', '1'}) s.input.push_back(c);
  for (int i = 0; i < 5; ++i) dbg->getCharFast(dbg);
  // Raised right after '1' was read. In the output the caret stands in column 6, below that '1',
  // because "> " takes columns 0 and 1.
  dbg->debugger->errorFound(dbg, hap_headerNotFound);
  s.input.push_back(SCPI_CH_TRIGGER);
  dbg->getCharFast(dbg);
  dbg->debugger->commandComplete(dbg, 0);  // not the end of the message: kept in the ring
  EXPECT_TRUE(lines.empty());
  for (int16_t c : {'Q', '?', '\n'}) s.input.push_back(c);
  for (int i = 0; i < 3; ++i) dbg->getCharFast(dbg);
  // The temporary string is gone after this statement, yet the text is formatted only at
  // commandComplete, so the debugger has to keep its own copy.
  dbg->ops->putBlock(dbg, std::string(40, 'r').data(), 40, nullptr);
  dbg->debugger->commandComplete(dbg, 1);
  EXPECT_EQ(lines, (std::vector<std::string>{"> FOO 1", "      ^", "! <GET>",
                                             "? -113, Undefined header", "> Q?<NL>",
                                             "< " + std::string(28, 'r')}));
  dbg->debugger->close(dbg);
  r->close(r);
}

}  // namespace
