// The whole parser library end to end: a parser with the session status reporter of the
// instrument's status tables, the debugger, the evaluator and the resource locks, reading program
// messages from a fake stream that keeps the status byte as a stream does, against a small tree
// of this file's own. Error texts, queue overflow, error recovery, class bits, summaries and
// service requests are checked through the library's own reads.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "firmware/parser/evaluator.h"
#include "firmware/parser/formatters.h"
#include "firmware/parser/parameters.h"
#include "firmware/parser/posting_hooks.h"
#include "firmware/parser/pyx_os.h"
#include "firmware/parser/resource_locks.h"
#include "firmware/parser/scpi_debugger.h"
#include "firmware/parser/scpi_parser.h"
#include "firmware/parser/status_tables.h"
#include "firmware/services/error_post.h"
#include "firmware/services/services_hooks.h"
#include "firmware/services/task_info.h"
#include "platform/kernel/kernel.h"
#include "tests/firmware/parser/parser_harness.h"

namespace {

// ---- a stream that keeps the status byte ---------------------------------------------------
// The harness's fake stream with a status byte: bit 6 (request for service) rises when a bit
// enabled in the service-request enable rises; each rise counts one service request.
struct StbStream : harness::FakeStream {
  // Only the spoll operations below write this byte. They mask bit 6 out of their argument, so bit
  // 6 changes only in `update`.
  uint8_t stb = 0;
  uint8_t enable = 0;
  int requests = 0;

  StbStream();
  // Recomputes bit 6 from the other bits; the mask 0xbf leaves it out of the test so that a
  // request cannot keep itself alive. The old bit 6 has to be looked at before it is overwritten,
  // since only a change from 0 to 1 counts. With stb 0x20 and enable 0x20 the first run gives stb
  // 0x60 and one request, and a second run changes nothing.
  void update() {
    const bool want = (stb & enable & 0xbf) != 0;
    if (want && (stb & 0x40) == 0) ++requests;
    stb = want ? static_cast<uint8_t>(stb | 0x40) : static_cast<uint8_t>(stb & ~0x40);
  }
};

// Works because `base` is the first member of FakeStream, so both share one address. The stream
// passed in must really be part of an StbStream; nothing checks this.
StbStream* stbOf(ScpiStream* s) {
  return static_cast<StbStream*>(reinterpret_cast<harness::FakeStream*>(s));
}

int16_t stbSpollSet(ScpiStream* s, uint8_t bits) {
  stbOf(s)->stb |= static_cast<uint8_t>(bits & 0xbf);
  stbOf(s)->update();
  return hap_OK;
}
// Clearing bit 6 through the mask has no effect. It falls in `update` once no enabled bit is left.
int16_t stbSpollClear(ScpiStream* s, uint8_t mask) {
  stbOf(s)->stb &= static_cast<uint8_t>(~(mask & 0xbf));
  stbOf(s)->update();
  return hap_OK;
}
uint8_t stbSpollRead(ScpiStream* s) { return stbOf(s)->stb; }
// Replaces the whole mask rather than adding to it. The update makes a bit that is already set
// count at once: stb 0x20 with enable going from 0 to 0x20 raises a request.
int16_t stbSpollEnSet(ScpiStream* s, uint8_t mask) {
  stbOf(s)->enable = mask;
  stbOf(s)->update();
  return hap_OK;
}
uint8_t stbSpollEnRead(ScpiStream* s) { return stbOf(s)->enable; }

StbStream::StbStream() {
  // Built once and shared by every StbStream. It is static because `base.ops` keeps a pointer to
  // it after the constructor returns. Starting from the harness's table keeps its operations for
  // all but the five status ones.
  static const ScpiStreamOps ops = [] {
    ScpiStreamOps o = harness::fakeStreamOps;
    o.spollSet = stbSpollSet;
    o.spollClear = stbSpollClear;
    o.spollRead = stbSpollRead;
    o.spollEnSet = stbSpollEnSet;
    o.spollEnRead = stbSpollEnRead;
    return o;
  }();
  base.ops = &ops;
}

// ---- the tree's handlers ---------------------------------------------------------------------

std::vector<std::string> calls;
// Kept outside the handler because the reply is given a pointer into it, which must still hold
// when the response is formatted.
std::string errorText;  // answer of ERR?

constexpr int kUserInfo = 15;
// Index at which the handlers find the session reporter in their handle array. They depend on
// SetUp having registered the reporter with the evaluator.
constexpr int kScpiHr = 6;

ScpiValue* reply(void** response) { return static_cast<ScpiValue*>(response[0]); }
HrReporter* sessionReporter(void** handles) { return static_cast<HrReporter*>(handles[kScpiHr]); }
// Reads the first parameter unchecked, so it is only for handlers whose header uses the `kInt`
// form, where an int16 parameter is built first.
int16_t intArg(ScpiFop* f) { return f->parm[0]->number.value.i16; }

int16_t W_idn_q(void*, void**, ScpiFop*, void** r) {
  reply(r)->text.text = "TEST,E2E,0,1";
  return hap_OK;
}
// Hands back the reporter's own result, so a failing enable becomes the result of the command.
int16_t W_ese(void*, void** h, ScpiFop* f, void**) {
  HrReporter* hr = sessionReporter(h);
  return hr->enable(hr, REG_stdEventStatus, intArg(f));
}
// Reading takes the events out of the register, so a second `*ESR?` with nothing new in between
// answers 0.
int16_t W_esr_q(void*, void** h, ScpiFop*, void** r) {
  HrReporter* hr = sessionReporter(h);
  uint16_t v = 0;
  hr->readEvent(hr, REG_stdEventStatus, &v);
  reply(r)->number.value.i16 = static_cast<int16_t>(v);
  return hap_OK;
}
int16_t W_sre(void*, void** h, ScpiFop* f, void**) {
  HrReporter* hr = sessionReporter(h);
  return hr->enable(hr, REG_statusByte, intArg(f));
}
// Asks the reporter instead of looking at `stream.stb`, so the answer also covers the way from the
// reporter to the stream. Unlike `*ESR?`, this read leaves the summary bits standing.
int16_t W_stb_q(void*, void** h, ScpiFop*, void** r) {
  HrReporter* hr = sessionReporter(h);
  uint16_t v = 0;
  hr->readEvent(hr, REG_statusByte, &v);
  reply(r)->number.value.i16 = static_cast<int16_t>(v);
  return hap_OK;
}
int16_t W_cls(void*, void** h, ScpiFop*, void**) {
  HrReporter* hr = sessionReporter(h);
  return hr->cls(hr);
}
int16_t W_abc(void*, void**, ScpiFop* f, void**) {
  calls.push_back("C " + std::to_string(intArg(f)));
  return hap_OK;
}
int16_t W_abd(void*, void**, ScpiFop* f, void**) {
  calls.push_back("D " + std::to_string(intArg(f)));
  return hap_OK;
}
int16_t W_acq_strt(void*, void**, ScpiFop*, void**) {
  calls.push_back("STRT");
  return hap_OK;
}
// Takes one entry from the error queue and answers it as number, comma and quoted text, for
// example -113,"Undefined header".
int16_t W_err_q(void*, void** h, ScpiFop*, void** r) {
  HrReporter* hr = sessionReporter(h);
  char text[256];
  int16_t number = 0;
  hr->readString(hr, sizeof text, &number, text);
  errorText = std::to_string(number) + ",\"" + text + "\"";
  reply(r)->text.text = errorText.c_str();
  return hap_OK;
}
// Logs before failing, so a test can tell an error returned by the handler from one that kept the
// handler from running.
int16_t W_errx(void*, void**, ScpiFop*, void**) {
  calls.push_back("ERRX");
  return hap_argOutOfRange;
}
// The argument serves both as the error code and as the value in the text. Returning hap_OK means
// that the queued error can come only from the posting path, not from the command's result.
int16_t W_post(void*, void**, ScpiFop* f, void**) {
  postError(intArg(f), "posted %d", intArg(f));
  return hap_OK;
}
// Fails without filling in the reply, so a query error is what the unit produces.
int16_t W_qerr_q(void*, void**, ScpiFop*, void**) { return hap_queryGenError; }
int16_t W_sysfail(void*, void**, ScpiFop*, void**) { return hap_systemError; }

const ScpiFuncList kInt16Builders = {scpi_buildPyxInt16, nullptr, nullptr, nullptr, nullptr,
                                     nullptr};
constexpr uint16_t kSize = sizeof(ScpiValue);
const ScpiPar kParInt = {kSize, 0, nullptr, nullptr, &kInt16Builders};
// The null pointer ends the parameter list, as the empty entry ends each response list below.
const ScpiPar* const kIntList[] = {&kParInt, nullptr};
const ScpiResp kInt16Resp[] = {{scpi_formPyxInt16, kSize, 0, nullptr, nullptr}, {}};
const ScpiResp kTextResp[] = {{scpi_formUnbuffDefUString, kSize, 0, nullptr, nullptr}, {}};

constexpr ScpiForm kNoForm = {0, 0, nullptr};
constexpr ScpiForm kPlain = {1, 0, nullptr};
constexpr ScpiForm kInt = {1, 0, kIntList};
// The first form is for the command, the second for the query. A branch has neither, `kCmdInt` and
// `kCmd` have only the command, and the two query records have only the query along with its
// response list.
const ScpiInfo kBranch = {kNoForm, kNoForm, nullptr};
const ScpiInfo kCmdInt = {kInt, kNoForm, nullptr};
const ScpiInfo kCmd = {kPlain, kNoForm, nullptr};
const ScpiInfo kQueryInt = {kNoForm, kPlain, kInt16Resp};
const ScpiInfo kQueryText = {kNoForm, kPlain, kTextResp};

// Function codes: their index in the evaluator's table is their code.
enum Code : uint32_t {
  // The order is shared by `kForms`, `kFcod` and `kFcodTable`. A new code goes before `kCodeCount`
  // and at the same position in all three.
  kIdn, kEse, kEsr, kSre, kStb, kCls, kAbc, kAbd, kAcqStrt, kErr, kErrx, kPost, kQerr, kSysfail,
  kCodeCount
};
#define FORM(stub) {SE_ENGINE_DIRECT, {stub}, nullptr}
// Indexed by the codes above, so the stubs must stand in enum order. Two swapped entries would
// still compile and would run the wrong handler.
const SeForm kForms[] = {FORM(W_idn_q), FORM(W_ese),  FORM(W_esr_q),   FORM(W_sre),
                         FORM(W_stb_q), FORM(W_cls),  FORM(W_abc),     FORM(W_abd),
                         FORM(W_acq_strt), FORM(W_err_q), FORM(W_errx), FORM(W_post),
                         FORM(W_qerr_q), FORM(W_sysfail)};
#undef FORM
// Each record holds the command form first and the query form second, matching the side that the
// header's ScpiInfo leaves open. The last field repeats the record's index.
const SeFcodRecord kFcod[] = {
    {nullptr, &kForms[kIdn], kIdn},      {&kForms[kEse], nullptr, kEse},
    {nullptr, &kForms[kEsr], kEsr},      {&kForms[kSre], nullptr, kSre},
    {nullptr, &kForms[kStb], kStb},      {&kForms[kCls], nullptr, kCls},
    {&kForms[kAbc], nullptr, kAbc},      {&kForms[kAbd], nullptr, kAbd},
    {&kForms[kAcqStrt], nullptr, kAcqStrt}, {nullptr, &kForms[kErr], kErr},
    {&kForms[kErrx], nullptr, kErrx},    {&kForms[kPost], nullptr, kPost},
    {nullptr, &kForms[kQerr], kQerr},    {&kForms[kSysfail], nullptr, kSysfail}};
// Catches a missing or surplus record, but not records in the wrong order.
static_assert(std::size(kFcod) == kCodeCount);
const SeFcodRecord* const kFcodTable[] = {
    &kFcod[0], &kFcod[1], &kFcod[2], &kFcod[3], &kFcod[4],  &kFcod[5],  &kFcod[6],
    &kFcod[7], &kFcod[8], &kFcod[9], &kFcod[10], &kFcod[11], &kFcod[12], &kFcod[13]};
// A tree head stores the address of a pointer to its record, so each record needs a named pointer
// object that lives as long as the tree.
#define CELL(name) const SeFcodRecord* const FCOD_##name = &kFcod[k##name];
CELL(Idn) CELL(Ese) CELL(Esr) CELL(Sre) CELL(Stb) CELL(Cls) CELL(Abc) CELL(Abd) CELL(AcqStrt)
CELL(Err) CELL(Errx) CELL(Post) CELL(Qerr) CELL(Sysfail)
#undef CELL

const SeTable kSeTable = {{}, nullptr, {}, kFcodTable, 0, 1, 2, 3, 4, 5, nullptr, handleNameTbl,
                          16, 0, kCodeCount, 0};

// A:B:{C,D}; ACQ:[STRT]; ERR?; ERRX; POST; QERR?; SYSFAIL.
const ScpiHead kC = {nullptr, &kCmdInt, -1, 0, &FCOD_Abc};
const ScpiHead kD = {nullptr, &kCmdInt, -1, 0, &FCOD_Abd};
// A name is its short form, a NUL, then the letters that complete the long form. "C\0" has no
// further letters, while "ACQ\0UIRE" in the root table matches both ACQ and ACQUIRE.
const ScpiTreeEntry kBEntries[] = {{&kC, "C\0"}, {&kD, "D\0"}};
// The second field is the number of entries and must follow the array when a node is added.
const ScpiTree kBTable = {3, 2, -1, -1, kBEntries};
// A branch carries a child table and no function cell; a leaf such as `kC` has it the other way
// round.
const ScpiHead kB = {&kBTable, &kBranch, -1, 0, nullptr};
const ScpiTreeEntry kAEntries[] = {{&kB, "B\0"}};
const ScpiTree kATable = {2, 1, -1, -1, kAEntries};
const ScpiHead kA = {&kATable, &kBranch, -1, 0, nullptr};
const ScpiHead kStrt = {nullptr, &kCmd, -1, 0, &FCOD_AcqStrt};
const ScpiTreeEntry kAcqEntries[] = {{&kStrt, "STRT\0"}};
// The third field is the index of the default node, here entry 0, so that a plain `ACQ` runs STRT.
// The other tables hold -1 there because they have no default.
const ScpiTree kAcqTable = {4, 1, 0, -1, kAcqEntries};
const ScpiHead kAcq = {&kAcqTable, &kBranch, -1, 0, nullptr};
const ScpiHead kErrHead = {nullptr, &kQueryText, -1, 0, &FCOD_Err};
const ScpiHead kErrxHead = {nullptr, &kCmd, -1, 0, &FCOD_Errx};
const ScpiHead kPostHead = {nullptr, &kCmdInt, -1, 0, &FCOD_Post};
const ScpiHead kQerrHead = {nullptr, &kQueryInt, -1, 0, &FCOD_Qerr};
const ScpiHead kSysfailHead = {nullptr, &kCmd, -1, 0, &FCOD_Sysfail};
const ScpiTreeEntry kRootEntries[] = {{&kA, "A\0"},          {&kAcq, "ACQ\0UIRE"},
                                      {&kErrHead, "ERR\0"},  {&kErrxHead, "ERRX\0"},
                                      {&kPostHead, "POST\0"}, {&kQerrHead, "QERR\0"},
                                      {&kSysfailHead, "SYSF\0AIL"}};
const ScpiTree kRoot = {1, static_cast<uint16_t>(std::size(kRootEntries)), -1, -1, kRootEntries};

const ScpiHead kClsHead = {nullptr, &kCmd, -1, 0, &FCOD_Cls};
const ScpiHead kEseHead = {nullptr, &kCmdInt, -1, 0, &FCOD_Ese};
const ScpiHead kEsrHead = {nullptr, &kQueryInt, -1, 0, &FCOD_Esr};
const ScpiHead kIdnHead = {nullptr, &kQueryText, -1, 0, &FCOD_Idn};
const ScpiHead kSreHead = {nullptr, &kCmdInt, -1, 0, &FCOD_Sre};
const ScpiHead kStbHead = {nullptr, &kQueryInt, -1, 0, &FCOD_Stb};
const ScpiTreeEntry kCommonEntries[] = {{&kClsHead, "CLS\0"}, {&kEseHead, "ESE\0"}, {&kEsrHead, "ESR\0"},
                                        {&kIdnHead, "IDN\0"}, {&kSreHead, "SRE\0"}, {&kStbHead, "STB\0"}};
// A tree apart from the root: its names are stored without the asterisk that introduces them in a
// message.
const ScpiTree kCommon = {10, static_cast<uint16_t>(std::size(kCommonEntries)), -1, -1,
                          kCommonEntries};
const ScpiLang kLang = {&kRoot, nullptr, nullptr};
const ScpiLang kCommonLang = {&kCommon, nullptr, nullptr};

// ---- the library, wired as a session ---------------------------------------------------------

class ParserLibrary : public ::testing::Test {
 protected:
  // Builds from the bottom up, since each handle is given to the ones opened after it: the
  // reporter needs the stream, the debugger needs stream and reporter, and the evaluator needs
  // reporter, locks and debugger. The parser comes last and is wired to them all.
  void SetUp() override {
    // Opened once for the whole test program and used by every test, which is why TearDown does
    // not close it.
    static PyxMemMgr* shared = os_memMgrOpen(nullptr);
    mm = shared;
    ASSERT_NE(mm, nullptr);
    reporter = shr_open(mm, &S_inst_shreporter);
    ASSERT_NE(reporter, nullptr);
    reporter->registerHandle(reporter, scpiname::stream, &stream.base);
    debugger = sdbg_open(mm, &stream.base, SDBG_SEPARATE_STREAM, 0, 0);
    ASSERT_NE(debugger, nullptr);
    debugger->debugger->registerHandle(debugger, scpiname::hapreporter, reporter);
    locks = rl_open(mm, &inst_rlocks);
    ASSERT_NE(locks, nullptr);
    se = se_open(mm, &kSeTable);
    ASSERT_NE(se, nullptr);
    // The reporter goes in under two names; the handlers' own access to it rests on this
    // registration with the evaluator.
    se->registerHandle(se, "scpiHr", reporter);
    se->registerHandle(se, scpiname::hapreporter, reporter);
    se->registerHandle(se, "rlock", locks);
    se->registerHandle(se, scpiname::scpiDebug, debugger);
    language = scpi_languageOpen(mm, &kLang, &kCommonLang, nullptr);
    scpi = scpi_open(mm, SCPI_WORK_AREA_SIZE);
    ASSERT_NE(scpi, nullptr);
    harness::registerSessionHandles(scpi, se, reporter, debugger, language);
    // The main thread is this session's parser task.
    ASSERT_EQ(InitProcessInfo(0, 1), 0);
    MyProcessExtraInfo()->parser = scpi;
    ServicesHooksReset();
    PyxInstallPostingHooks(nullptr, nullptr);
    // The log is global to the file, so lines from an earlier test would otherwise still be in it.
    calls.clear();
  }

  // The task's pointer to the parser is cleared first so that it never refers to a closed parser.
  // The handles are then closed before those they were given, with the reporter last.
  void TearDown() override {
    MyProcessExtraInfo()->parser = nullptr;
    TermProcessInfo(0);
    ServicesHooksReset();
    scpi->close(scpi);
    language->close(language);
    se->close(se);
    locks->close(locks);
    debugger->debugger->close(debugger);
    reporter->close(reporter);
  }

  // Feeds the text and parses to the end of input; returns what was answered.
  std::string send(const std::string& text) {
    // Only input and output start afresh. Without resetting `pos`, reading would begin in the
    // middle of the new text. Status byte, request count, registers and error queue carry over
    // from one call to the next, and several tests build on that.
    stream.output.clear();
    stream.input.clear();
    stream.pos = 0;
    stream.feed(text);
    int32_t result = 0;
    EXPECT_EQ(scpi->callParse(scpi, &result), hap_OK);
    // A parse that uses up its input ends with -1, even when commands in it failed; their errors
    // are found in the queue.
    EXPECT_EQ(result, -1);
    return stream.output;
  }

  // Every queued error as (number, text), oldest first, up to and including 0 "No error".
  std::vector<std::pair<int, std::string>> drainErrors() {
    std::vector<std::pair<int, std::string>> out;
    // The limit keeps a queue that never reports 0 from hanging the test. It must stay above the
    // 31 entries that the overflow test reads.
    for (int i = 0; i < 40; ++i) {
      char text[256];
      // Starts at a nonzero value so that a read which sets nothing is not taken for the closing
      // "No error".
      int16_t number = -1;
      EXPECT_EQ(reporter->readString(reporter, sizeof text, &number, text), hap_OK);
      out.emplace_back(number, text);
      if (number == 0) break;
    }
    return out;
  }

  // Reading clears the events it returns, so a test gets each one only once.
  uint16_t readEvent(const RegisterDescriptor* reg) {
    uint16_t v = 0;
    EXPECT_EQ(reporter->readEvent(reporter, reg, &v), hap_OK);
    return v;
  }

  PyxMemMgr* mm = nullptr;
  // Held by value: the handles keep pointers to it, and TearDown closes them before the fixture's
  // members are destroyed.
  StbStream stream;
  HrReporter* reporter = nullptr;
  ScpiStream* debugger = nullptr;
  PyxRLockHandle* locks = nullptr;
  SeHandle* se = nullptr;
  PyxScpiLanguageHandle* language = nullptr;
  ScpiHandle* scpi = nullptr;
};

TEST_F(ParserLibrary, TwoCommonQueriesInOneMessageAnswerBoth) {
  EXPECT_EQ(send("*IDN?;*IDN?\n"), "TEST,E2E,0,1;TEST,E2E,0,1\n");
  // A first entry of 0 means that the queue was empty.
  EXPECT_EQ(drainErrors().front().first, 0);
}

TEST_F(ParserLibrary, ResponseBegunBeforeACommandErrorIsEnded) {
  // The first answer has already begun when FOO fails. It still gets its newline, so the answer to
  // the second message starts on a line of its own.
  EXPECT_EQ(send("*IDN?;FOO\n*IDN?\n"), "TEST,E2E,0,1\nTEST,E2E,0,1\n");
  const auto errors = drainErrors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].first, -113);
}

TEST_F(ParserLibrary, CompoundHeadersAndDefaultNodesReachTheirStubs) {
  // `D 2` is looked up beside C, under A:B, because the path carries over a semicolon. The leading
  // colon in `:A:B:D 3` goes back to the root; without it the search would go on below ACQUIRE.
  send("A:B:C 1;D 2\nACQ\n:ACQUIRE:STRT;:A:B:D 3\n");
  EXPECT_EQ(calls, (std::vector<std::string>{"C 1", "D 2", "STRT", "STRT", "D 3"}));
  EXPECT_EQ(drainErrors().front().first, 0);
}

TEST_F(ParserLibrary, UndefinedHeaderIsQueuedWithTheRecordedCommand) {
  send("FOO\n");
  const auto errors = drainErrors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].first, -113);
  const std::string task = osTaskName(0);
  // The explanatory text gives the task name in braces, then the command as recorded, with <Err>
  // where the error was noticed and <NL> for the newline.
  EXPECT_EQ(errors[0].second, "Undefined header;({" + task + "} FOO<Err><NL>)");
  EXPECT_EQ(errors[1], std::make_pair(0, std::string("No error")));
}

TEST_F(ParserLibrary, CommandErrorsDiscardTheMessageOtherErrorsOnlyTheUnit) {
  // FOO is a command error, so `A:B:C 5` is dropped with the rest of its message and parsing
  // resumes at the next one. ERRX fails while executing, so `A:B:C 7` in the same message still
  // runs.
  send("FOO;A:B:C 5\nA:B:C 6\nERRX;A:B:C 7\n");
  EXPECT_EQ(calls, (std::vector<std::string>{"C 6", "ERRX", "C 7"}));
  const auto errors = drainErrors();
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].first, -113);
  EXPECT_EQ(errors[1].first, -222);
  EXPECT_EQ(errors[1].second.rfind("Data out of range;", 0), 0u) << errors[1].second;
}

TEST_F(ParserLibrary, ErrorQueueOverflowsAfter29Errors) {
  std::string program;
  for (int i = 0; i < 31; ++i) program += "FOO" + std::to_string(i) + "\n";
  send(program);
  const auto errors = drainErrors();
  // Of the 31 errors the first 29 are kept. The last two leave a single -350 entry, and the
  // closing 0 makes 31 entries read.
  ASSERT_EQ(errors.size(), 31u);
  // The shared text area holds the first texts whole and in order; once it is full the later
  // errors say so instead of carrying a damaged text.
  int withText = 0;
  for (int i = 0; i < 29; ++i) {
    EXPECT_EQ(errors[i].first, -113);
    if (errors[i].second == "Undefined header;(Not enough room for explanatory text)") continue;
    ++withText;
    // Holds only if every earlier entry had its text too, so the texts must form an unbroken run
    // from the first error.
    EXPECT_EQ(withText, i + 1) << "a text after one that did not fit: " << errors[i].second;
    // Including <Err> in the search keeps FOO1 from matching FOO10.
    EXPECT_NE(errors[i].second.find("FOO" + std::to_string(i) + "<Err>"), std::string::npos)
        << i << ": " << errors[i].second;
  }
  EXPECT_GE(withText, 10);
  // At least one text must have failed to fit, otherwise the full text area would not have been
  // exercised.
  EXPECT_LT(withText, 29);
  EXPECT_EQ(errors[29], std::make_pair(-350, std::string("Queue overflow")));
  EXPECT_EQ(errors[30], std::make_pair(0, std::string("No error")));
  // Only the command-error bit is set: the overflow entry adds no device-dependent bit 0x08.
  EXPECT_EQ(readEvent(REG_stdEventStatus), 0x20);
}

TEST_F(ParserLibrary, EachErrorClassSetsItsStandardEventBit) {
  // A posted error is queued under its class number, with its entry (code first) as text.
  const struct {
    const char* program;
    int number;
    const char* textStart;
    uint16_t bit;
  } cases[] = {
      {"FOO\n", -113, "Undefined header;", 0x20},  // command error
      {"ERRX\n", -222, "Data out of range;", 0x10},
      {"SYSFAIL\n", -310, "System error;", 0x08},  // device-dependent error
      {"QERR?\n", -400, "Query error;", 0x04},
      {"POST -250\n", -299, "-250,", 0x10},
      {"POST -150\n", -199, "-150,", 0x20},
      {"POST -350\n", -399, "-350,", 0x08},
      {"POST -410\n", -499, "-410,", 0x04},
      {"POST 1234\n", -399, "1234,", 0x08},  // instrument numbers are device-dependent
  };
  // The cases share one session. Each must read both registers and empty the queue, or its bits
  // and errors would show up in the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    send(c.program);
    // Comparing the whole register also proves that no other class bit rose.
    EXPECT_EQ(readEvent(REG_stdEventStatus), c.bit);
    EXPECT_EQ(readEvent(REG_stdEventStatus2), c.bit);  // the twin register follows
    const auto errors = drainErrors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].first, c.number);
    // `rfind` with position 0 tests for a prefix; what follows, such as the task name, is left
    // open.
    EXPECT_EQ(errors[0].second.rfind(c.textStart, 0), 0u) << errors[0].second;
  }
}

TEST_F(ParserLibrary, PostedErrorReadsBackAsItsEntry) {
  send("POST -221\n");
  const auto errors = drainErrors();
  ASSERT_EQ(errors.size(), 2u);
  // The queue number is only the class: -221 falls in the -200s and becomes -299. The code itself
  // survives at the start of the text.
  EXPECT_EQ(errors[0].first, -299);
  const std::string task = osTaskName(0);
  EXPECT_EQ(errors[0].second, "-221,\"({" + task + "} ):  posted -221\"");
}

TEST_F(ParserLibrary, SummariesRippleToTheStatusByteAndRaiseOneServiceRequest) {
  // `*ESE 32` lets the command-error event 0x20 through to the summary, and `*SRE 32` lets that
  // summary, bit 0x20 of the status byte, raise a request.
  send("*ESE 32;*SRE 32\n");
  EXPECT_EQ(stream.requests, 0);
  send("FOO\n");
  EXPECT_EQ(stream.requests, 1);
  EXPECT_EQ(send("*STB?\n"), "96\n");  // summary 0x20 and request 0x40
  send("BAR\n");                       // the summary is already true: no new request
  EXPECT_EQ(stream.requests, 1);
  EXPECT_EQ(send("*ESR?\n"), "32\n");
  EXPECT_EQ(send("*STB?\n"), "0\n");  // reading the event register dropped the summary
  send("BAZ\n");
  // The summary had dropped to 0 in between, so this error makes it rise again and counts as a
  // second request.
  EXPECT_EQ(stream.requests, 2);

  // An execution error is not enabled: its event rises, no summary, no request.
  send("*CLS;*ESE 32\n");
  send("ERRX\n");
  EXPECT_EQ(stream.requests, 2);
  // The event is 16 (0x10) and the enable is 32, so the status byte stays 0. `*STB?` comes first
  // so that it is answered before `*ESR?` clears the event.
  EXPECT_EQ(send("*STB?;*ESR?\n"), "0;16\n");
}

TEST_F(ParserLibrary, RunEventsRippleThroughTwoLevelsToTheStatusByte) {
  // Bit 12 of the run register feeds bit 6 of the alternate register, which feeds bit 2 of the
  // status byte. `*SRE 4` enables that last bit, so the answer is 4 + 64 = 68.
  reporter->enable(reporter, REG_runEventStatus, 1 << 12);
  reporter->enable(reporter, REG_altEventStatus, 1 << 6);
  send("*SRE 4\n");
  reporter->write(reporter, hap_rnsOpLevelChanged);
  EXPECT_EQ(stream.requests, 1);
  EXPECT_EQ(send("*STB?\n"), "68\n");
  // The alternate register reads its summary bit as long as the run register summarises true.
  EXPECT_EQ(readEvent(REG_altEventStatus), 0x40);
  EXPECT_EQ(readEvent(REG_altEventStatus), 0x40);
  // Reading the run register clears the source event. The summary then falls at both levels above,
  // as the next two checks show.
  EXPECT_EQ(readEvent(REG_runEventStatus), 1 << 12);
  EXPECT_EQ(readEvent(REG_altEventStatus), 0);
  EXPECT_EQ(send("*STB?\n"), "0\n");
}

TEST_F(ParserLibrary, ErrorsWithoutTheDebuggerCarryNoCommandText) {
  // The debugger supplies the recorded command. With it off, the whole bracketed part is missing,
  // task name included, and only the standard text is left.
  debugger->debugger->switchOnOff(debugger, SDBG_OFF);
  send("FOO\n");
  const auto errors = drainErrors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], std::make_pair(-113, std::string("Undefined header")));
}

}  // namespace
