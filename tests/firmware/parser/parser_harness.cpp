// Test doubles and the test command tree of the parser tests (see parser_harness.h).
#include "tests/firmware/parser/parser_harness.h"

#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <cstdio>
#include <cstring>

#include "firmware/parser/formatters.h"
#include "firmware/parser/parameters.h"
#include "firmware/parser/pyx_os.h"
#include "firmware/parser/scpi_parser.h"
#include "firmware/services/task_info.h"

namespace harness {

// Supplies the parser tests with a fake stream, reporter and evaluator, a small command tree, and
// the Rig that connects them to the real parser. Text fed to FakeStream is parsed against the
// tree, and the fake evaluator calls the matching W_ handler, which may log to calls and fill
// response slots. The real formatters then write those slots to the stream's output, while errors
// collect in the reporter. calls, blockData and voltValue are shared by all rigs, and building a
// Rig clears only calls.
std::vector<std::string> calls;

// ---- stream ------------------------------------------------------------------------------

namespace {

// Valid only while base is the first member of FakeStream, which the constructor asserts at
// compile time.
FakeStream* self(ScpiStream* s) { return reinterpret_cast<FakeStream*>(s); }

// Input elements are codes rather than bytes, so events such as a trigger can stand between
// characters.
int16_t getChar(ScpiStream* s) {
  FakeStream* f = self(s);
  if (f->pos >= f->input.size()) {
    // With three codes, the read at the end moves pos from 3 to 4 and a push-back returns it to 3,
    // so the end is seen again. Without this step the push-back would deliver the last character
    // twice.
    ++f->pos;  // reading past the end still moves, so a push-back is symmetric
    return SCPI_CH_EOF;
  }
  return f->input[f->pos++];
}
void ungetChar(ScpiStream* s) {
  FakeStream* f = self(s);
  if (f->pos > 0) --f->pos;
}
// Copies up to n bytes but stops at the end of the input or at a code outside 0 to 255. Such an
// event is left for the next getChar, so the count returned can be less than n.
int32_t getBlock(ScpiStream* s, uint8_t* buffer, uint32_t n) {
  FakeStream* f = self(s);
  uint32_t count = 0;
  while (count < n && f->pos < f->input.size() && f->input[f->pos] >= 0 &&
         f->input[f->pos] <= 0xFF) {
    buffer[count++] = static_cast<uint8_t>(f->input[f->pos++]);
  }
  return static_cast<int32_t>(count);
}
// The end-of-response code is written as a newline, which is how the tests see where a response
// message ends.
int16_t putChar(ScpiStream* s, int16_t code) {
  self(s)->output.push_back(code == SCPI_CH_END_RESPONSE ? '\n' : static_cast<char>(code));
  return hap_OK;
}
int16_t putBlock(ScpiStream* s, const void* data, uint32_t length, ResponseOwner*) {
  self(s)->output.append(static_cast<const char*>(data), length);
  return hap_OK;
}
// Counts the call, then takes the same path as a buffered write, so the output text does not show
// which route was used.
int16_t putBlockUnbuff(ScpiStream* s, const void* data, uint32_t length, ResponseOwner* owner) {
  ++self(s)->unbufferedPuts;
  return putBlock(s, data, length, owner);
}
int16_t control(ScpiStream* s, const uint32_t* code) {
  self(s)->controls.push_back(*code);
  return hap_OK;
}

}  // namespace

// Filled by position, so the order must follow the members of ScpiStreamOps. The null entries are
// operations this fake does not provide.
const ScpiStreamOps fakeStreamOps = {nullptr, nullptr, getChar, ungetChar, getBlock, putChar,
                                     putBlock, putBlockUnbuff, nullptr, nullptr, control};

FakeStream::FakeStream() {
  static_assert(offsetof(FakeStream, base) == 0);
  // The fast path and the table share one function, and so one read position, whichever of them
  // the parser uses.
  base.getCharFast = getChar;
  base.ops = &fakeStreamOps;
  base.memmgr = nullptr;
}

void FakeStream::feed(const std::string& text) {
  // Going through unsigned char keeps bytes above 127 positive. Where char is signed, 0xFF would
  // otherwise become -1 and look like an event code instead of 255.
  for (unsigned char c : text) input.push_back(c);
}

std::vector<int16_t> codes(const std::string& text) {
  std::vector<int16_t> out;
  for (unsigned char c : text) out.push_back(c);
  return out;
}

// ---- reporter ----------------------------------------------------------------------------

int16_t scpiNumber(int16_t hap) {
  // Several internal codes share a SCPI number; -32, -33 and -59 all give -113. A code without an
  // entry gives 0, so it still shows up in a test's error list but does not count as a command
  // error.
  static const std::map<int16_t, int16_t> numbers = {
      {-5, -321},  {-6, -102},  {-8, -200},  {-9, -138},  {-10, -400}, {-11, -222},
      {-12, -420}, {-13, -410}, {-14, -430}, {-15, -440}, {-16, -112}, {-17, -121},
      {-18, -161}, {-19, -101}, {-20, -121}, {-21, -151}, {-22, -150}, {-23, -124},
      {-24, -170}, {-25, -171}, {-26, -171}, {-27, -224}, {-28, -310}, {-30, -181},
      {-31, -131}, {-32, -113}, {-33, -113}, {-37, -109}, {-38, -108}, {-39, -101},
      {-40, -310}, {-43, -103}, {-45, -222}, {-46, -128}, {-47, -148}, {-48, -158},
      {-49, -168}, {-50, -178}, {-52, -223}, {-53, -134}, {-54, -105}, {-56, -310},
      {-57, -224}, {-58, -123}, {-59, -113}, {-60, -310}, {-64, -100}, {-65, -104},
      {-67, -120}, {-78, -310}, {-80, -310}, {-81, -310}, {-82, -310}, {-83, -310}};
  const auto it = numbers.find(hap);
  return it == numbers.end() ? 0 : it->second;
}

namespace {

// Relies on base being the first member of FakeReporter, as asserted in its constructor.
FakeReporter* reporterOf(HrReporter* r) { return reinterpret_cast<FakeReporter*>(r); }

int write(HrReporter* r, int16_t hap) {
  reporterOf(r)->filed.push_back({hap, ""});
  return 0;
}
// Formats at once, because the arguments are valid only during the call. Text beyond 255
// characters is cut off and still terminated.
int vWriteString(HrReporter* r, int16_t hap, const char* format, va_list args) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  reporterOf(r)->filed.push_back({hap, text});
  return 0;
}
// Wraps its variable arguments and passes them on, so both string entry points file errors in the
// same way.
int writeString(HrReporter* r, int16_t hap, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = vWriteString(r, hap, format, args);
  va_end(args);
  return result;
}
// Classifies by SCPI number, not by the internal code: -32 maps to -113 and is a command error,
// -11 maps to -222 and is not. The error recovery tests depend on this split to decide whether the
// rest of a message is dropped.
int cmdErrorChk(HrReporter*, int16_t hap) {
  const int16_t n = scpiNumber(hap);
  return hap < 0 && n <= -100 && n >= -199 ? 1 : 0;
}
// Tests the internal code itself. None of the codes in this range has an entry in scpiNumber.
int specialAction(HrReporter*, int16_t hap) { return hap >= -105 && hap <= -96 ? 1 : 0; }

}  // namespace

FakeReporter::FakeReporter() {
  static_assert(offsetof(FakeReporter, base) == 0);
  // Clears the whole record first, so callbacks that are not assigned below are null and not
  // indeterminate.
  std::memset(&base, 0, sizeof base);
  base.write = write;
  base.writeString = writeString;
  base.vWriteString = vWriteString;
  base.cmdErrorChk = cmdErrorChk;
  base.specialAction = specialAction;
}

// ---- evaluator ---------------------------------------------------------------------------

namespace {

FakeEvaluator* evaluatorOf(SeHandle* se) { return reinterpret_cast<FakeEvaluator*>(se); }

// A null function code is the end-of-message evaluation, which is counted and answered with the
// result the test has set. Otherwise the query or command form is chosen and its handler's result
// is returned unchanged.
int16_t evaluate(SeHandle* se, ScpiFop* fop, void** response, int16_t*, uint8_t) {
  if (fop->fcod == nullptr) {
    ++evaluatorOf(se)->endOfMessageRuns;
    return evaluatorOf(se)->endOfMessageResult;
  }
  const SeForm* form = fop->query ? fop->fcod->query : fop->fcod->command;
  // Reached when the function code was built without a handler for the requested form.
  if (form == nullptr) return hap_fail;
  // The first two arguments are null, so handlers can use only the operation record and the
  // response slots.
  return form->stub(nullptr, nullptr, fop, response);
}

}  // namespace

FakeEvaluator::FakeEvaluator() {
  static_assert(offsetof(FakeEvaluator, base) == 0);
  std::memset(&base, 0, sizeof base);
  base.evaluate = evaluate;
}

// ---- the test tree -----------------------------------------------------------------------

namespace {

// The kind is tested before the number, because DEF, MIN and MAX stand in place of a numeric
// value. Types other than the two integer ones are read as a double and printed to six significant
// digits, so 123.456789 is logged as "123.457".
std::string num(const ScpiValue* v) {
  if (v->kind == SCPI_VK_DEFAULT) return "DEF";
  if (v->kind == SCPI_VK_MIN) return "MIN";
  if (v->kind == SCPI_VK_MAX) return "MAX";
  switch (v->number.type) {
    case SCPI_DT_I16: return std::to_string(v->number.value.i16);
    case SCPI_DT_I32: return std::to_string(v->number.value.i32);
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "%g", v->number.value.f64);
      return text;
    }
  }
}

// Slot i belongs to entry i of the command's response list; PAIR? is the one that uses slot 1.
ScpiValue* reply(void** response, int i = 0) { return static_cast<ScpiValue*>(response[i]); }

// Holds the last block received so that BLK? can return it. It survives from one Rig to the next.
std::string blockData;
// The inner quotes make the quoted-string formatter double them, giving "say ""hi""" on output.
const char* const kQuoted = "say \"hi\"";

int16_t W_c(void*, void**, ScpiFop* f, void**) {
  calls.push_back("C " + num(f->parm[0]));
  return hap_OK;
}
// Logs the full path, which tells this D apart from the D at the root, logged by W_root_d.
int16_t W_d(void*, void**, ScpiFop* f, void**) {
  calls.push_back("A:B:D " + num(f->parm[0]));
  return hap_OK;
}
// The value member written here must be the one read by the formatter in the command's response
// list, i16 for kInt16Resp. The same holds for the other query handlers.
int16_t W_d_q(void*, void**, ScpiFop*, void** r) {
  calls.push_back("A:B:D?");
  reply(r)->number.value.i16 = -7;
  return hap_OK;
}
int16_t W_acq_strt(void*, void**, ScpiFop*, void**) {
  calls.push_back("ACQ:STRT");
  return hap_OK;
}
int16_t W_acq_togl_nowt(void*, void**, ScpiFop* f, void**) {
  calls.push_back("ACQ:TOGL:NOWT " + std::to_string(f->parm[0]->boolean.value));
  return hap_OK;
}
int16_t W_acq_togl_nowt_q(void*, void**, ScpiFop*, void** r) {
  reply(r)->boolean.value = 1;
  return hap_OK;
}
int16_t W_arb_q(void*, void**, ScpiFop*, void** r) {
  // A string literal outlives the handler, so the formatter can read it after the return. The cast
  // only satisfies the field's non-const type.
  reply(r)->block.data = reinterpret_cast<uint8_t*>(const_cast<char*>("ARB DATA"));
  return hap_OK;
}
// A keyword the automatic-state formatter cannot write: the response fails after it began.
int16_t W_auto_q(void*, void**, ScpiFop*, void** r) {
  reply(r)->keyword.value = 2;
  return hap_OK;
}
// Copies the bytes because the parameter's memory is released with its message, while BLK? may be
// asked later.
int16_t W_blk(void*, void**, ScpiFop* f, void**) {
  const ScpiBlockValue& b = f->parm[0]->block;
  blockData.assign(reinterpret_cast<const char*>(b.data), b.count);
  calls.push_back("BLK " + std::to_string(b.count));
  return hap_OK;
}
// Splits the data over two segments to check that the formatter joins them: five bytes become two
// and three. The segments point into blockData, which must not change until the response is
// written.
int16_t W_blk_q(void*, void**, ScpiFop*, void** r) {
  ScpiBlockResponse& b = reply(r)->blockResponse;
  const size_t half = blockData.size() / 2;
  b.segment[0] = {static_cast<uint32_t>(half), blockData.data()};
  b.segment[1] = {static_cast<uint32_t>(blockData.size() - half), blockData.data() + half};
  return hap_OK;
}
// The header suffix lies as raw bytes at the start of values, and memcpy reads it without assuming
// alignment. Suffix 65535 becomes -1 when narrowed to the signed response.
int16_t W_chan_val_q(void*, void**, ScpiFop* f, void** r) {
  uint16_t suffix;
  std::memcpy(&suffix, f->values, sizeof suffix);
  calls.push_back("CHAN" + std::to_string(suffix) + ":VAL?");
  reply(r)->number.value.i16 = static_cast<int16_t>(suffix);
  return hap_OK;
}
int16_t W_root_d(void*, void**, ScpiFop* f, void**) {
  calls.push_back("D " + num(f->parm[0]));
  return hap_OK;
}
// Logs before failing, so a test can tell a handler that ran and returned an error from a command
// that was refused earlier.
int16_t W_errx(void*, void**, ScpiFop*, void**) {
  calls.push_back("ERRX");
  return hap_argOutOfRange;
}
// The first parameter is optional. For "MEAS ON" it arrives as DEF and the word goes to the
// second.
int16_t W_meas(void*, void**, ScpiFop* f, void**) {
  calls.push_back("MEAS " + num(f->parm[0]) + " " + f->parm[1]->string.text);
  return hap_OK;
}
// INT32_MIN checks the one value whose negation does not fit in 32 bits.
int16_t W_pair_q(void*, void**, ScpiFop*, void** r) {
  reply(r, 0)->number.value.i32 = INT32_MIN;
  reply(r, 1)->number.value.i32 = 0;
  return hap_OK;
}
int16_t W_raise(void*, void**, ScpiFop*, void**) {
  calls.push_back("RAISE");
  // Does not return, so there is no return statement. The log entry is complete before the jump,
  // leaving no local object whose destructor would be skipped.
  LongJump(-1);
}
int16_t W_str(void*, void**, ScpiFop* f, void**) {
  calls.push_back(std::string("STR ") + f->parm[0]->string.text);
  return hap_OK;
}
int16_t W_str_q(void*, void**, ScpiFop*, void** r) {
  reply(r)->string.text = const_cast<char*>(kQuoted);
  return hap_OK;
}
int16_t W_tbl_clr(void*, void**, ScpiFop*, void**) {
  calls.push_back("TBL:CLR");
  return hap_OK;
}
int16_t W_tbl_def(void*, void**, ScpiFop* f, void**) {
  calls.push_back("TBL:DEF " + num(f->parm[0]));
  return hap_OK;
}
int16_t W_tbl_def_q(void*, void**, ScpiFop*, void** r) {
  reply(r)->text.text = "TABLE";
  return hap_OK;
}
int16_t W_tbl_def_desc_q(void*, void**, ScpiFop*, void** r) {
  reply(r)->text.text = "DESC";
  return hap_OK;
}
int16_t W_txt_q(void*, void**, ScpiFop*, void** r) {
  reply(r)->text.text = "TEXT";
  return hap_OK;
}
// Keeps the full double between VOLT and VOLT?, so the response shows all the digits that the log
// entry rounds away.
double voltValue = 0.0;
int16_t W_volt(void*, void**, ScpiFop* f, void**) {
  voltValue = f->parm[0]->number.value.f64;
  calls.push_back("VOLT " + num(f->parm[0]));
  return hap_OK;
}
int16_t W_volt_q(void*, void**, ScpiFop*, void** r) {
  reply(r)->number.value.f64 = voltValue;
  return hap_OK;
}
int16_t W_cls(void*, void**, ScpiFop*, void**) {
  calls.push_back("*CLS");
  return hap_OK;
}
int16_t W_ese(void*, void**, ScpiFop* f, void**) {
  calls.push_back("*ESE " + num(f->parm[0]));
  return hap_OK;
}
// Returns a constant, so a preceding *ESE command does not change the answer.
int16_t W_ese_q(void*, void**, ScpiFop*, void** r) {
  reply(r)->number.value.i16 = 36;
  return hap_OK;
}
int16_t W_idn_q(void*, void**, ScpiFop*, void** r) {
  calls.push_back("*IDN?");
  reply(r)->block.data = reinterpret_cast<uint8_t*>(const_cast<char*>("TEST,1"));
  return hap_OK;
}
int16_t W_opc(void*, void**, ScpiFop*, void**) {
  calls.push_back("*OPC");
  return hap_OK;
}
int16_t W_opc_q(void*, void**, ScpiFop*, void** r) {
  reply(r)->number.value.i16 = 1;
  return hap_OK;
}
int16_t W_trg(void*, void**, ScpiFop*, void**) {
  calls.push_back("TRG");
  return hap_OK;
}

// Builders per parameter kind.
const ScpiFuncList kInt16Builders = {scpi_buildPyxInt16, nullptr, nullptr, nullptr,
                                     scpi_buildPyxNonD2Int16, nullptr};
const ScpiFuncList kFloat64Builders = {scpi_buildPyxFloat64, nullptr, nullptr, nullptr,
                                       scpi_buildPyxNonD2Float64, nullptr};
const ScpiFuncList kCharBuilders = {nullptr, nullptr, scpi_buildPyxChar, nullptr, nullptr, nullptr};
const ScpiFuncList kStringBuilders = {nullptr, scpi_buildPyxString, nullptr, nullptr, nullptr,
                                      nullptr};
const ScpiFuncList kBlockBuilders = {nullptr, nullptr, nullptr, scpi_buildPyxBlock, nullptr,
                                     nullptr};
// Takes a number or a word, so both "1" and "OFF" are accepted.
const ScpiFuncList kBoolBuilders = {scpi_buildPyxBoolNrf, nullptr, scpi_buildPyxBoolChar, nullptr,
                                    nullptr, nullptr};
// Adds a word builder to the integer ones, which lets *ESE take MIN and MAX as well as numbers.
const ScpiFuncList kEseBuilders = {scpi_buildPyxInt16, nullptr, scpi_buildPyxIntEnum, nullptr,
                                   scpi_buildPyxNonD2Int16, nullptr};

// The NUL splits each keyword into its short form and the rest of its long form, so both MIN and
// MINIMUM match. Names and values correspond by index.
const char* const kMinMaxText[] = {"MIN\0IMUM", "MAX\0IMUM", nullptr};
const int16_t kMinMaxValues[] = {1, 2};
const ScpiEnum kMinMax = {kMinMaxText, kMinMaxValues};

constexpr uint16_t kSize = sizeof(ScpiValue);
const ScpiPar kParInt = {kSize, 0, nullptr, nullptr, &kInt16Builders};
// The second field marks a parameter that may be left out; this is the only difference from
// kParF64.
const ScpiPar kParF64Optional = {kSize, 1, nullptr, nullptr, &kFloat64Builders};
const ScpiPar kParF64 = {kSize, 0, nullptr, nullptr, &kFloat64Builders};
const ScpiPar kParChar = {kSize, 0, nullptr, nullptr, &kCharBuilders};
const ScpiPar kParString = {kSize, 0, nullptr, nullptr, &kStringBuilders};
const ScpiPar kParBlock = {kSize, 0, nullptr, nullptr, &kBlockBuilders};
const ScpiPar kParBool = {kSize, 0, nullptr, nullptr, &kBoolBuilders};
// The keyword table belongs with the word builder in kEseBuilders, which looks the words up in it.
const ScpiPar kParEse = {kSize, 0, nullptr, &kMinMax, &kEseBuilders};

// Parameter lists end with a null pointer, and their order is the order of the handler's parm
// entries.
const ScpiPar* const kIntList[] = {&kParInt, nullptr};
const ScpiPar* const kMeasList[] = {&kParF64Optional, &kParChar, nullptr};
const ScpiPar* const kF64List[] = {&kParF64, nullptr};
const ScpiPar* const kStringList[] = {&kParString, nullptr};
const ScpiPar* const kBlockList[] = {&kParBlock, nullptr};
const ScpiPar* const kBoolList[] = {&kParBool, nullptr};
const ScpiPar* const kEseList[] = {&kParEse, nullptr};

// The empty entry ends a response list, so it must stay last.
const ScpiResp kInt16Resp[] = {{scpi_formPyxInt16, kSize, 0, nullptr, nullptr}, {}};
const ScpiResp kBoolResp[] = {{scpi_formPyxBoolean, kSize, 0, nullptr, nullptr}, {}};
const ScpiResp kAutoResp[] = {{scpi_formPyxAuto, kSize, 0, nullptr, nullptr}, {}};
const ScpiResp kArbResp[] = {{scpi_formPyxArbAscii, kSize, 0, nullptr, nullptr}, {}};
const ScpiResp kBlockResp[] = {{scpi_formUnbuffDefDBlock, kSize, 0, nullptr, nullptr}, {}};
const ScpiResp kQuotedResp[] = {{scpi_formPyxStringQuoted, kSize, 0, nullptr, nullptr}, {}};
const ScpiResp kTextResp[] = {{scpi_formUnbuffDefUString, kSize, 0, nullptr, nullptr}, {}};
const ScpiResp kF64Resp[] = {{scpi_formPyxFloat64NR3, kSize, 0, nullptr, nullptr}, {}};
// Two entries produce two values separated by a comma.
const ScpiResp kPairResp[] = {{scpi_formPyxInt32, kSize, 0, nullptr, nullptr},
                              {scpi_formPyxInt32, kSize, 0, nullptr, nullptr},
                              {}};

// The first field tells whether the form exists. A header whose form is kNoForm is refused with
// -113, as for "ACQ?".
constexpr ScpiForm kNoForm = {0, 0, nullptr};
constexpr ScpiForm kPlain = {1, 0, nullptr};

// Neither a command nor a query, for nodes that only lead further down: "A:B 1" is refused.
const ScpiInfo kBranch = {kNoForm, kNoForm, nullptr};
// The fields are the command form, the query form and the response list, which is null where there
// is no query.
const ScpiInfo kCmdInt = {{1, 0, kIntList}, kNoForm, nullptr};
const ScpiInfo kCmdIntQueryInt = {{1, 0, kIntList}, kPlain, kInt16Resp};
const ScpiInfo kCmd = {kPlain, kNoForm, nullptr};
const ScpiInfo kCmdBoolQueryBool = {{1, 0, kBoolList}, kPlain, kBoolResp};
const ScpiInfo kQueryArb = {kNoForm, kPlain, kArbResp};
const ScpiInfo kQueryAuto = {kNoForm, kPlain, kAutoResp};
const ScpiInfo kCmdBlockQueryBlock = {{1, 0, kBlockList}, kPlain, kBlockResp};
const ScpiInfo kQueryInt = {kNoForm, kPlain, kInt16Resp};
const ScpiInfo kCmdMeas = {{1, 0, kMeasList}, kNoForm, nullptr};
const ScpiInfo kQueryPair = {kNoForm, kPlain, kPairResp};
const ScpiInfo kCmdStrQueryQuoted = {{1, 0, kStringList}, kPlain, kQuotedResp};
const ScpiInfo kCmdIntQueryText = {{1, 0, kIntList}, kPlain, kTextResp};
const ScpiInfo kQueryText = {kNoForm, kPlain, kTextResp};
const ScpiInfo kCmdF64QueryF64 = {{1, 0, kF64List}, kPlain, kF64Resp};
const ScpiInfo kCmdEseQueryInt = {{1, 0, kEseList}, kPlain, kInt16Resp};
const ScpiInfo kCmdQueryInt = {kPlain, kPlain, kInt16Resp};

// A function code with a command and a query form.
#define FCOD(name, command, query)                                               \
  const SeForm name##_comm = {SE_ENGINE_DIRECT, {command}, nullptr};             \
  const SeForm name##_quer = {SE_ENGINE_DIRECT, {query}, nullptr};               \
  const SeFcodRecord name##_rec = {command ? &name##_comm : nullptr,             \
                                   query ? &name##_quer : nullptr, __LINE__};    \
  const SeFcodRecord* const FCOD_##name = &name##_rec;

// Each use defines a command form, a query form, a record and the pointer to it that the tree
// refers to. A nullptr handler leaves that form null in the record. The record number comes from
// __LINE__, so each use needs a line of its own to keep the numbers distinct.
FCOD(c, W_c, nullptr)
FCOD(d, W_d, W_d_q)
FCOD(acq_strt, W_acq_strt, nullptr)
FCOD(acq_togl_nowt, W_acq_togl_nowt, W_acq_togl_nowt_q)
FCOD(arb, nullptr, W_arb_q)
FCOD(autoq, nullptr, W_auto_q)
FCOD(blk, W_blk, W_blk_q)
FCOD(chan_val, nullptr, W_chan_val_q)
FCOD(root_d, W_root_d, nullptr)
FCOD(errx, W_errx, nullptr)
FCOD(meas, W_meas, nullptr)
FCOD(pair, nullptr, W_pair_q)
FCOD(raise, W_raise, nullptr)
FCOD(str, W_str, W_str_q)
FCOD(tbl_clr, W_tbl_clr, nullptr)
FCOD(tbl_def, W_tbl_def, W_tbl_def_q)
FCOD(tbl_def_desc, nullptr, W_tbl_def_desc_q)
FCOD(txt, nullptr, W_txt_q)
FCOD(volt, W_volt, W_volt_q)
FCOD(cls, W_cls, nullptr)
FCOD(ese, W_ese, W_ese_q)
FCOD(idn, nullptr, W_idn_q)
FCOD(opc, W_opc, W_opc_q)
FCOD(trg, W_trg, nullptr)
#undef FCOD

// A:B:{C,D}
const ScpiHead kC = {nullptr, &kCmdInt, -1, 0, &FCOD_c};
const ScpiHead kD = {nullptr, &kCmdIntQueryInt, -1, 0, &FCOD_d};
// Tables are written from the leaves upwards, because each head needs the address of a table
// already defined.
const ScpiTreeEntry kBEntries[] = {{&kC, "C\0"}, {&kD, "D\0"}};
// The first number differs from table to table, the second is the entry count, and the third is
// the index of the default node, with -1 for none. A new entry needs the count raised too.
const ScpiTree kBTable = {3, 2, -1, -1, kBEntries};
const ScpiHead kB = {&kBTable, &kBranch, -1, 0, nullptr};
const ScpiTreeEntry kAEntries[] = {{&kB, "B\0"}};
const ScpiTree kATable = {2, 1, -1, -1, kAEntries};
const ScpiHead kA = {&kATable, &kBranch, -1, 0, nullptr};

// ACQ:{[STRT],TOGL:[NOWT]}
const ScpiHead kAcqStrt = {nullptr, &kCmd, -1, 0, &FCOD_acq_strt};
const ScpiHead kAcqToglNowt = {nullptr, &kCmdBoolQueryBool, -1, 0, &FCOD_acq_togl_nowt};
const ScpiTreeEntry kToglEntries[] = {{&kAcqToglNowt, "NOWT\0"}};
// Default index 0 selects NOWT, so "ACQ:TOGL 1" runs ACQ:TOGL:NOWT.
const ScpiTree kToglTable = {5, 1, 0, -1, kToglEntries};
const ScpiHead kAcqTogl = {&kToglTable, &kBranch, -1, 0, nullptr};
const ScpiTreeEntry kAcqEntries[] = {{&kAcqStrt, "STRT\0"}, {&kAcqTogl, "TOGL\0"}};
// Default index 0 selects STRT. Inserting an entry before it would change what a bare "ACQ" runs.
const ScpiTree kAcqTable = {4, 2, 0, -1, kAcqEntries};
const ScpiHead kAcq = {&kAcqTable, &kBranch, -1, 0, nullptr};

const ScpiHead kArb = {nullptr, &kQueryArb, -1, 0, &FCOD_arb};
const ScpiHead kAuto = {nullptr, &kQueryAuto, -1, 0, &FCOD_autoq};
const ScpiHead kBlk = {nullptr, &kCmdBlockQueryBlock, -1, 0, &FCOD_blk};

// CHAN<n>:VAL?
const ScpiHead kChanVal = {nullptr, &kQueryInt, -1, 0, &FCOD_chan_val};
const ScpiTreeEntry kChanEntries[] = {{&kChanVal, "VAL\0"}};
const ScpiTree kChanTable = {6, 1, -1, -1, kChanEntries};
const ScpiHead kChan = {&kChanTable, &kBranch, -1, 0, nullptr};

const ScpiHead kRootD = {nullptr, &kCmdInt, -1, 0, &FCOD_root_d};
const ScpiHead kErrx = {nullptr, &kCmdInt, -1, 0, &FCOD_errx};
const ScpiHead kMeas = {nullptr, &kCmdMeas, -1, 0, &FCOD_meas};
const ScpiHead kPair = {nullptr, &kQueryPair, -1, 0, &FCOD_pair};
const ScpiHead kRaise = {nullptr, &kCmd, -1, 0, &FCOD_raise};
const ScpiHead kStr = {nullptr, &kCmdStrQueryQuoted, -1, 0, &FCOD_str};

// TBL:{CLR,[DEF]:DESC}
const ScpiHead kTblDefDesc = {nullptr, &kQueryText, -1, 0, &FCOD_tbl_def_desc};
const ScpiTreeEntry kDefEntries[] = {{&kTblDefDesc, "DESC\0"}};
const ScpiTree kDefTable = {8, 1, -1, -1, kDefEntries};
const ScpiHead kTblClr = {nullptr, &kCmd, -1, 0, &FCOD_tbl_clr};
// Has both a subtable and its own handlers, so "TBL 5" runs it while "TBL:DESC?" passes through it
// to DESC.
const ScpiHead kTblDef = {&kDefTable, &kCmdIntQueryText, -1, 0, &FCOD_tbl_def};
const ScpiTreeEntry kTblEntries[] = {{&kTblClr, "CLR\0"}, {&kTblDef, "DEF\0"}};
// The default is the second entry, DEF, hence index 1.
const ScpiTree kTblTable = {7, 2, 1, -1, kTblEntries};
const ScpiHead kTbl = {&kTblTable, &kBranch, -1, 0, nullptr};

const ScpiHead kTxt = {nullptr, &kQueryText, -1, 0, &FCOD_txt};
const ScpiHead kVolt = {nullptr, &kCmdF64QueryF64, -1, 0, &FCOD_volt};

// The asterisk in CHAN* marks a node that takes a numeric suffix. Names without it accept only the
// suffix 1, so ACQ1 works and ACQ2 is refused.
const ScpiTreeEntry kRootEntries[] = {
    {&kA, "A\0"},         {&kAcq, "ACQ\0"},       {&kArb, "ARB\0"},   {&kAuto, "AUTO\0"},
    {&kBlk, "BLK\0"},
    {&kChan, "CHAN*\0"},  {&kRootD, "D\0"},       {&kErrx, "ERRX\0"}, {&kMeas, "MEAS\0URE"},
    {&kPair, "PAIR\0"},   {&kRaise, "RAISE\0"},   {&kStr, "STR\0"},   {&kTbl, "TBL\0"},
    {&kTxt, "TXT\0"},     {&kVolt, "VOLT\0AGE"}};

const ScpiHead kCls = {nullptr, &kCmd, -1, 0, &FCOD_cls};
const ScpiHead kEse = {nullptr, &kCmdEseQueryInt, -1, 0, &FCOD_ese};
const ScpiHead kIdn = {nullptr, &kQueryArb, -1, 0, &FCOD_idn};
const ScpiHead kOpc = {nullptr, &kCmdQueryInt, -1, 0, &FCOD_opc};
const ScpiHead kTrg = {nullptr, &kCmd, -1, 0, &FCOD_trg};
// _TRG is the node run for the stream's trigger code. It must stay last, because testCommon uses
// this array with a count that stops just before it.
const ScpiTreeEntry kCommonEntries[] = {
    {&kCls, "CLS\0"}, {&kEse, "ESE\0"}, {&kIdn, "IDN\0"}, {&kOpc, "OPC\0"}, {&kTrg, "_TRG\0"}};
const ScpiTree kCommonWithTrigger = {11, 5, -1, -1, kCommonEntries};

}  // namespace

const ScpiTree testRoot = {1, static_cast<uint16_t>(std::size(kRootEntries)), -1, -1,
                           kRootEntries};
// Four of the five common entries, which leaves out _TRG and makes a trigger file -310.
const ScpiTree testCommon = {10, 4, -1, -1, kCommonEntries};
const ScpiLang testLang = {&testRoot, nullptr, nullptr};
const ScpiLang testCommonLang = {&testCommon, nullptr, nullptr};
const ScpiLang testCommonLangWithTrigger = {&kCommonWithTrigger, nullptr, nullptr};

// ---- rig ---------------------------------------------------------------------------------

Rig::Rig(const ScpiLang* common, uint32_t workArea) {
  // One memory manager serves all rigs and is never closed here; each Rig closes only its own
  // parser and language.
  static PyxMemMgr* shared = os_memMgrOpen(nullptr);
  mm = shared;
  scpi = scpi_open(mm, workArea);
  language = scpi_languageOpen(mm, &testLang, common, nullptr);
  // These six handles are the ones callParse insists on. The debugger handle is left out, so a
  // test that wants one registers it.
  scpi->registerHandle(scpi, scpiname::semeval, evaluator.evaluator());
  scpi->registerHandle(scpi, scpiname::hapreporter, reporter.reporter());
  scpi->registerHandle(scpi, scpiname::scpiHapreporter, reporter.reporter());
  scpi->registerHandle(scpi, scpiname::inStream, stream.stream());
  scpi->registerHandle(scpi, scpiname::outStream, stream.stream());
  scpi->registerHandle(scpi, scpiname::languageHandle, language);
  // Clears the log for the new test. blockData and voltValue keep their contents, so a query test
  // should send its own value first.
  calls.clear();
}

Rig::~Rig() {
  // Both objects are closed in the destructor body, while the fakes they were given, being
  // members, still exist.
  language->close(language);
  scpi->close(scpi);
}

// Drops the status of callParse and returns only the result. The initial 0 differs from the
// expected -1, so a parse that stops before setting the result is noticed.
int32_t Rig::parse(const std::string& text) {
  stream.feed(text);
  int32_t result = 0;
  scpi->callParse(scpi, &result);
  return result;
}

// Registers the same stream as input, output and debugger, so it has to serve all three roles.
// Unlike the Rig constructor, it leaves the call log alone.
void registerSessionHandles(ScpiHandle* scpi, SeHandle* se, HrReporter* reporter,
                            ScpiStream* debugger, PyxScpiLanguageHandle* language) {
  scpi->registerHandle(scpi, scpiname::semeval, se);
  scpi->registerHandle(scpi, scpiname::hapreporter, reporter);
  scpi->registerHandle(scpi, scpiname::scpiHapreporter, reporter);
  scpi->registerHandle(scpi, scpiname::inStream, debugger);
  scpi->registerHandle(scpi, scpiname::outStream, debugger);
  scpi->registerHandle(scpi, scpiname::scpiDebug, debugger);
  scpi->registerHandle(scpi, scpiname::languageHandle, language);
}

// Translates in filing order and keeps duplicates, so a test can check both the sequence and the
// number of errors.
std::vector<int16_t> Rig::errors() const {
  std::vector<int16_t> out;
  for (const Filed& f : reporter.filed) out.push_back(scpiNumber(f.hap));
  return out;
}

}  // namespace harness
