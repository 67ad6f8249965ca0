// The parse loop over the test tree: message units, compound headers, default nodes, common
// commands, parameters, responses and the error recovery of command and execution errors.
#include "firmware/parser/scpi_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/firmware/parser/parser_harness.h"

using harness::Rig;

namespace {

// Drives the parser with SCPI text and checks the handler calls logged in harness::calls, the
// response text, and the SCPI numbers of the errors filed. Table-driven tests hand their cases to
// runCases, which parses each on a new Rig; a newline inside an input separates messages within
// one parse. Other tests build a Rig themselves to feed stream events, shrink the work area,
// remove a handle or attach a debugger. Building a Rig clears the shared call log, so the log must
// be read before the next Rig is made.
struct Case {
  std::string input;
  std::vector<std::string> calls;
  std::string output;
  std::vector<int16_t> errors;  // SCPI numbers filed, in order
};

// The expected result is -1 even for inputs that file errors, because errors reach the reporter
// and not the parse result.
void runCases(const std::vector<Case>& cases, const ScpiLang* common = &harness::testCommonLang) {
  for (const Case& c : cases) {
    Rig rig(common);
    SCOPED_TRACE(testing::PrintToString(c.input));
    EXPECT_EQ(rig.parse(c.input), -1);
    EXPECT_EQ(harness::calls, c.calls);
    EXPECT_EQ(rig.stream.output, c.output);
    EXPECT_EQ(rig.errors(), c.errors);
  }
}

// After ":A:B:C 1" the next header is looked up beside C, so "D 2" runs A:B:D, while ":D 2" goes
// back to the root. A common command such as *CLS leaves that position alone. "MEASU" is neither
// the short nor the long spelling, so it is refused.
TEST(ParseLoop, HeadersAndCompoundHeaders) {
  runCases({
      {":A:B:C 1;D 2\n", {"C 1", "A:B:D 2"}, "", {}},
      {":A:B:C 1;:D 2\n", {"C 1", "D 2"}, "", {}},
      {"A:B:C 3;*CLS;D 4\n", {"C 3", "*CLS", "A:B:D 4"}, "", {}},
      {"a:b:c 5\n", {"C 5"}, "", {}},
      {"D 1\nC 2\n", {"D 1"}, "", {-113}},  // each message starts at the root
      {"MEASURE 2.5,X\n", {"MEAS 2.5 X"}, "", {}},
      {"MEAS ON\n", {"MEAS DEF ON"}, "", {}},
      {"MEASU X\n", {}, "", {-113}},
      {"FOO\n", {}, "", {-113}},
      {"A:B 1\n", {}, "", {-113}},
      {"A:B:C:X 1\n", {}, "", {-113}},
  });
}

// A header that stops at a branch continues into its default node: "ACQ" runs ACQ:STRT, and "ACQ?"
// fails because STRT has no query. A missing suffix counts as 1. The suffix is 16 bits wide, so
// 65535 is accepted, and printed as -1 by the signed response, while 65536 is refused.
TEST(ParseLoop, DefaultNodesAndNumericSuffixes) {
  runCases({
      {"ACQ\n", {"ACQ:STRT"}, "", {}},
      {"ACQ?\n", {}, "", {-113}},
      {"ACQ:TOGL 1\n", {"ACQ:TOGL:NOWT 1"}, "", {}},
      {"ACQ:TOGL:NOWT OFF\n", {"ACQ:TOGL:NOWT 0"}, "", {}},
      {"ACQ1:STRT\n", {"ACQ:STRT"}, "", {}},
      {"ACQ2:STRT\n", {}, "", {-113}},
      {"TBL:DESC?\n", {}, "DESC\n", {}},
      {"TBL 5\n", {"TBL:DEF 5"}, "", {}},
      {"TBL?\n", {}, "TABLE\n", {}},
      {"CHAN3:VAL?\n", {"CHAN3:VAL?"}, "3\n", {}},
      {"CHAN:VAL?\n", {"CHAN1:VAL?"}, "1\n", {}},
      {"CHAN65535:VAL?\n", {"CHAN65535:VAL?"}, "-1\n", {}},
      {"CHAN65536:VAL?\n", {}, "", {-113}},
  });
}

TEST(ParseLoop, EmptyUnitsAndSeparators) {
  runCases({
      {"", {}, "", {}},
      {"\n", {}, "", {}},
      {";;\n", {}, "", {}},
      {"D 1;\n", {"D 1"}, "", {}},
      {"D,1\n", {}, "", {-103}},
      {"D 1,\n", {"D 1"}, "", {}},
      {"D 1 2\n", {}, "", {-103}},
      {"D 1,,2\n", {}, "", {-103}},
      {"D $1\n", {}, "", {-181}},
      {"*\n", {}, "", {-102}},
      {":1\n", {}, "", {-102}},
      {"A:;\n", {}, "", {-102}},
      {"D 1", {}, "", {}},  // no end of message before the end of input: nothing runs
  });
}

// 99999 does not fit the 16-bit parameter and gives -222, an execution error. The wrong kinds of
// data for STR give a different number for each kind: -128 for a number, -148 for a word and -168
// for a block.
TEST(ParseLoop, ParameterErrors) {
  runCases({
      {"D\n", {}, "", {-109}},
      {"D 1,2\n", {}, "", {-108}},
      {"D \"x\"\n", {}, "", {-158}},
      {"STR 1\n", {}, "", {-128}},
      {"STR X\n", {}, "", {-148}},
      {"STR #13abc\n", {}, "", {-168}},
      {"D 99999\n", {}, "", {-222}},
      {"ACQ:TOGL MAYBE\n", {}, "", {-224}},
      {"D 1V\n", {}, "", {-138}},
      {"*ESE MAXIMUM\n", {"*ESE MAX"}, "", {}},
      {"*ESE MIN;*ESE #H10\n", {"*ESE MIN", "*ESE 16"}, "", {}},
      {"VOLTAGE 9.91E37\n", {"VOLT nan"}, "", {}},
  });
}

// An error numbered -1xx drops the remaining units up to the newline, whereas a -2xx error drops
// only its own unit. That is why "D 2" is lost after FOO but runs after "D 99999,junk".
TEST(ParseLoop, CommandErrorsDiscardTheRestOfTheMessageOnly) {
  runCases({
      {"FOO 1;D 2\nD 3\n", {"D 3"}, "", {-113}},
      {"D 1;FOO;D 2\n", {"D 1"}, "", {-113}},
      {"ERRX 1;D 2\n", {"ERRX", "D 2"}, "", {-222}},
      {"D 99999;D 2\n", {"D 2"}, "", {-222}},
      {"D 99999,junk;D 2\n", {"D 2"}, "", {-222}},
      {"RAISE;D 1\n", {"RAISE", "D 1"}, "", {}},  // the handler posted its own error
  });
}

// Responses within one message are joined by semicolons and closed by a newline. AUTO? fails after
// its response has begun, so the output already holds "-7;"; the response is then ended, and TXT?
// starts a new one because -310 is not a command error.
TEST(ParseLoop, Responses) {
  runCases({
      {"A:B:D?\n", {"A:B:D?"}, "-7\n", {}},
      {"*ESE?;*ESE?\n", {}, "36;36\n", {}},
      {"A:B:D?;*OPC?\n", {"A:B:D?"}, "-7;1\n", {}},
      {"PAIR?\n", {}, "-2147483648,0\n", {}},
      {"STR?\n", {}, "\"say \"\"hi\"\"\"\n", {}},
      {"TXT?\n", {}, "TEXT\n", {}},
      {"VOLT 123.456789;VOLT?\n", {"VOLT 123.457"}, "+1.23456789E+002\n", {}},
      {"VOLT -9.9E37;VOLT?\n", {"VOLT -inf"}, "-9.9E37\n", {}},
      {"BLK #15hello;BLK?\n", {"BLK 5"}, "#15hello\n", {}},
      // arbitrary ASCII ends the response message: a later query files -440
      {"ARB?;TXT?\n", {}, "ARB DATA\n", {-440}},
      {"*IDN?\n", {"*IDN?"}, "TEST,1\n", {}},
      {"D 1;A:B:D?\nTXT?\n", {"D 1", "A:B:D?"}, "-7\nTEXT\n", {}},
      // a message that ends in an error still ends the response it began
      {"A:B:D?;FOO\nTXT?\n", {"A:B:D?"}, "-7\nTEXT\n", {-113}},
      {"*IDN?;FOO;*IDN?\n", {"*IDN?"}, "TEST,1\n", {-113}},
      {"FOO;A:B:D?\nTXT?\n", {}, "TEXT\n", {-113}},
      {"A:B:D?;:AUTO?;TXT?\n", {"A:B:D?"}, "-7;\nTEXT\n", {-310}},
      {"AUTO?\n", {}, "\n", {-310}},
  });
}

// Codes that are not characters are fed between pieces of text. "D 2" and "D 3" are cut off before
// their newline, so neither runs, and only the second of them leaves an error.
TEST(ParseLoop, StreamEvents) {
  Rig rig;
  rig.stream.feed("D 1\n");
  rig.stream.feedCode(SCPI_CH_TRIGGER);
  rig.stream.feed(" ");
  rig.stream.feedCode(SCPI_CH_TRIGGER);
  rig.stream.feed("D 2");
  rig.stream.feedCode(SCPI_CH_DCAS);
  rig.stream.feed("D 3");
  rig.stream.feedCode(SCPI_CH_INTERRUPTED);
  rig.stream.feed("\nD 4\n");
  int32_t result = 0;
  EXPECT_EQ(rig.scpi->callParse(rig.scpi, &result), hap_OK);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(harness::calls, (std::vector<std::string>{"D 1", "D 4"}));
  // the trigger without a trigger node, the trigger after white space, the interrupted query
  EXPECT_EQ(rig.errors(), (std::vector<int16_t>{-310, -105, -410}));
  EXPECT_EQ(rig.stream.controls,
            (std::vector<uint32_t>{ioc_eom_parsed, ioc_release_error, ioc_release_error,
                                   ioc_eom_parsed, ioc_eom_parsed}));
}

// The same trigger code that files -310 in StreamEvents runs a handler here, because this common
// table includes the _TRG entry.
TEST(ParseLoop, TriggerRunsTheTriggerNode) {
  Rig rig(&harness::testCommonLangWithTrigger);
  rig.stream.feedCode(SCPI_CH_TRIGGER);
  rig.stream.feed("D 1\n");
  int32_t result = 0;
  rig.scpi->callParse(rig.scpi, &result);
  EXPECT_EQ(harness::calls, (std::vector<std::string>{"TRG", "D 1"}));
  EXPECT_TRUE(rig.reporter.filed.empty());
}

TEST(ParseLoop, EndOfMessageEvaluationRunsForAnEmptyLastUnit) {
  struct EomCase {
    const char* input;
    int runs;
  };
  // The evaluation is skipped when the newline directly follows a unit that ran. It runs once for
  // each blank message, and once when a command error discards the rest.
  const EomCase cases[] = {{"D 1\n", 0}, {"D 1;\n", 1}, {"\n\n", 2}, {"FOO;D 1\n", 1}};
  for (const EomCase& c : cases) {
    Rig rig;
    rig.parse(c.input);
    SCOPED_TRACE(c.input);
    EXPECT_EQ(rig.evaluator.endOfMessageRuns, c.runs);
  }
}

TEST(ParseLoop, EndOfMessageFailureIsFiled) {
  Rig rig;
  rig.evaluator.endOfMessageResult = hap_execGenError;
  // The trailing semicolon matters: without the empty last unit the evaluation would not run and
  // nothing would be filed.
  rig.parse("D 1;\n");
  EXPECT_EQ(rig.errors(), (std::vector<int16_t>{-200}));
}

TEST(ParseLoop, OversizedBlockIsDrainedNotParsed) {
  // The block's bytes hold a program message; refusing the block must not run it.
  Rig rig(&harness::testCommonLang, 600);
  // 990 filler bytes plus the five of ";D 9\n" make the 995 announced by "#3995", more than the
  // 600-byte work area can hold.
  const std::string payload = std::string(990, 'x') + ";D 9\n";
  rig.parse("BLK #3995" + payload + ";D 1\n");
  EXPECT_EQ(harness::calls, (std::vector<std::string>{"D 1"}));
  EXPECT_EQ(rig.errors(), (std::vector<int16_t>{-223}));
}

TEST(ParseLoop, WorkAreaIsReleasedBetweenMessages) {
  // Many messages through a small work area: each message's records are released.
  Rig rig(&harness::testCommonLang, 600);
  std::string input;
  // Each message needs over 200 bytes for its string, so a few unreleased ones would exhaust the
  // 600 bytes. Two calls in each of 200 messages give the 400 expected below.
  for (int i = 0; i < 200; ++i) input += "STR \"" + std::string(200, 'a') + "\";A:B:D?\n";
  rig.parse(input);
  EXPECT_EQ(harness::calls.size(), 400u);
  EXPECT_TRUE(rig.reporter.filed.empty());
}

// Starts from a complete Rig and takes away one handle at a time. The debugger handle is not in
// the list, since the other tests parse without one.
TEST(ParseLoop, CallParseNeedsEveryHandle) {
  const char* names[] = {scpiname::semeval, scpiname::hapreporter, scpiname::scpiHapreporter,
                         scpiname::inStream, scpiname::outStream, scpiname::languageHandle};
  for (const char* name : names) {
    Rig rig;
    rig.scpi->registerHandle(rig.scpi, name, nullptr);
    // An arbitrary starting value, which shows that a refused call leaves the result untouched.
    int32_t result = 7;
    SCOPED_TRACE(name);
    EXPECT_EQ(rig.scpi->callParse(rig.scpi, &result), hap_systemError);
    EXPECT_EQ(result, 7);
  }
}

TEST(ParserObject, HandlesAndFunctionsByName) {
  Rig rig;
  ScpiHandle* scpi = rig.scpi;
  int marker = 0;
  EXPECT_EQ(scpi->registerHandle(scpi, "nonsense", &marker), hap_systemError);
  EXPECT_EQ(scpi->getHandle(scpi, scpiname::semeval), rig.evaluator.evaluator());
  EXPECT_EQ(scpi->getHandle(scpi, "nonsense"), nullptr);
  EXPECT_EQ(scpi->getHandle(scpi, scpiname::opInfo), nullptr);  // no parse running
  // Heap memory, like opInfo, is not available outside a parse.
  EXPECT_EQ(scpi->heapAlloc(scpi, 16), nullptr);
  EXPECT_EQ(scpi->registerFunction(scpi, "other", nullptr, nullptr), hap_systemError);
  EXPECT_EQ(scpi->queryWorkAreaSize(scpi), 5000u);
  EXPECT_EQ(scpi->setWorkArea(scpi, 800), hap_OK);
  EXPECT_EQ(scpi->queryWorkAreaSize(scpi), 800u);
}

}  // namespace

namespace {

// A debugger that holds a fixed command text with a newline in it.
struct FakeDebugger {
  // Must stay the first member: debuggerOf casts the stream pointer the callbacks receive back to
  // the whole FakeDebugger.
  ScpiStream stream{};
  SdbgRecord record{};
  std::vector<int16_t> found;
  int completes = 0;
};
FakeDebugger* debuggerOf(ScpiStream* s) { return reinterpret_cast<FakeDebugger*>(s); }

TEST(ParseLoop, ErrorsCarryTheDebuggerCommandText) {
  FakeDebugger dbg;
  dbg.stream.debugger = &dbg.record;
  // The callbacks are plain function pointers, so these lambdas can't capture dbg and reach it
  // through the stream argument instead.
  dbg.record.errorFound = [](ScpiStream* s, int16_t hap) -> int16_t {
    debuggerOf(s)->found.push_back(hap);
    return hap_OK;
  };
  dbg.record.getCurrentCommand = [](ScpiStream*, SdbgCommandText* text) -> int {
    // The newline in this text must come out as a space in the filed error, which keeps the
    // message on one line.
    std::snprintf(text->text, sizeof text->text, "FOO\n1<Err>");
    return 1;
  };
  dbg.record.commandComplete = [](ScpiStream* s, uint8_t) -> int16_t {
    ++debuggerOf(s)->completes;
    return hap_OK;
  };
  Rig rig;
  rig.scpi->registerHandle(rig.scpi, scpiname::scpiDebug, &dbg.stream);
  rig.parse("FOO\n");
  ASSERT_EQ(rig.reporter.filed.size(), 1u);
  EXPECT_EQ(rig.reporter.filed[0].hap, hap_headerNotFound);
  EXPECT_EQ(rig.reporter.filed[0].text, "FOO 1<Err>");
  EXPECT_FALSE(dbg.found.empty());
  EXPECT_EQ(dbg.found.front(), hap_headerNotFound);
  EXPECT_GE(dbg.completes, 2);
}

}  // namespace
