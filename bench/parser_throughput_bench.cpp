// Parse-and-evaluate throughput of the whole parser library in one process: program messages with
// numeric, string and block parameters and queries go through the lexer, header matching,
// builders, the evaluator, the session status reporter and the response formatters, reading from
// an in-memory stream. Reported as message units per second.
//
// When the open SCPI parser library is found beside the project (BENCH_HAVE_SCPI_PEER), the same
// mix runs through it too, and the ratio of the two rates is printed after the runs. What each does
// per message that the other does not: ours builds every parameter into a typed value record in its
// work area, runs each unit through the evaluator's engine and status reporter (error classes,
// event-register ripple, the formatted response with its end-of-response rules) and reads the input
// as 16-bit stream codes one at a time through the stream's operations; the peer tokenises a byte
// buffer in place, matches headers by pattern text, leaves parameters as text until a callback
// converts them and writes results straight to its output callback.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "firmware/parser/evaluator.h"
#include "firmware/parser/formatters.h"
#include "firmware/parser/parameters.h"
#include "firmware/parser/pyx_os.h"
#include "firmware/parser/scpi_parser.h"
#include "firmware/parser/status_tables.h"

namespace {

struct MemStream {
  ScpiStream base;
  const std::vector<int16_t>* input = nullptr;
  size_t pos = 0;
  size_t written = 0;
};
MemStream* memOf(ScpiStream* s) { return reinterpret_cast<MemStream*>(s); }
int16_t getChar(ScpiStream* s) {
  MemStream* m = memOf(s);
  if (m->pos >= m->input->size()) {
    ++m->pos;
    return SCPI_CH_EOF;
  }
  return (*m->input)[m->pos++];
}
void ungetChar(ScpiStream* s) { --memOf(s)->pos; }
int32_t getBlock(ScpiStream* s, uint8_t* buffer, uint32_t n) {
  MemStream* m = memOf(s);
  uint32_t i = 0;
  while (i < n && m->pos < m->input->size()) buffer[i++] = static_cast<uint8_t>((*m->input)[m->pos++]);
  return static_cast<int32_t>(i);
}
int16_t putChar(ScpiStream* s, int16_t) {
  ++memOf(s)->written;
  return hap_OK;
}
int16_t putBlock(ScpiStream* s, const void*, uint32_t n, ResponseOwner*) {
  memOf(s)->written += n;
  return hap_OK;
}
int16_t control(ScpiStream*, const uint32_t*) { return hap_OK; }
int16_t spollSet(ScpiStream*, uint8_t) { return hap_OK; }
uint8_t spollRead(ScpiStream*) { return 0; }
const ScpiStreamOps kOps = {nullptr,  nullptr,  getChar, ungetChar, getBlock, putChar,
                            putBlock, putBlock, nullptr, nullptr,   control,  nullptr,
                            spollSet, spollSet, spollRead, spollSet, spollRead};

double level = 0;
char name[64] = "none";
size_t blockBytes = 0;

ScpiValue* reply(void** r) { return static_cast<ScpiValue*>(r[0]); }
int16_t W_level(void*, void**, ScpiFop* f, void**) {
  level = f->parm[0]->number.value.f64;
  return hap_OK;
}
int16_t W_level_q(void*, void**, ScpiFop*, void** r) {
  reply(r)->number.value.f64 = level;
  return hap_OK;
}
int16_t W_name(void*, void**, ScpiFop* f, void**) {
  std::strncpy(name, f->parm[0]->string.text, sizeof name - 1);
  return hap_OK;
}
int16_t W_name_q(void*, void**, ScpiFop*, void** r) {
  reply(r)->text.text = name;
  return hap_OK;
}
int16_t W_data(void*, void**, ScpiFop* f, void**) {
  blockBytes = f->parm[0]->block.count;
  return hap_OK;
}
int16_t W_count_q(void*, void**, ScpiFop*, void** r) {
  reply(r)->number.value.i16 = static_cast<int16_t>(blockBytes);
  return hap_OK;
}

const ScpiFuncList kF64 = {scpi_buildPyxFloat64, nullptr, nullptr, nullptr, nullptr, nullptr};
const ScpiFuncList kStr = {nullptr, scpi_buildPyxString, nullptr, nullptr, nullptr, nullptr};
const ScpiFuncList kBlk = {nullptr, nullptr, nullptr, scpi_buildPyxBlock, nullptr, nullptr};
constexpr uint16_t kSize = sizeof(ScpiValue);
const ScpiPar kParF64 = {kSize, 0, nullptr, nullptr, &kF64};
const ScpiPar kParStr = {kSize, 0, nullptr, nullptr, &kStr};
const ScpiPar kParBlk = {kSize, 0, nullptr, nullptr, &kBlk};
const ScpiPar* const kF64List[] = {&kParF64, nullptr};
const ScpiPar* const kStrList[] = {&kParStr, nullptr};
const ScpiPar* const kBlkList[] = {&kParBlk, nullptr};
const ScpiResp kF64Resp[] = {{scpi_formPyxFloat64NR3, kSize, 0, nullptr, nullptr}, {}};
const ScpiResp kTextResp[] = {{scpi_formPyxStringQuoted, kSize, 0, nullptr, nullptr}, {}};
const ScpiResp kIntResp[] = {{scpi_formPyxInt16, kSize, 0, nullptr, nullptr}, {}};
constexpr ScpiForm kNone = {0, 0, nullptr};
constexpr ScpiForm kPlain = {1, 0, nullptr};
const ScpiInfo kLevelInfo = {{1, 0, kF64List}, kPlain, kF64Resp};
const ScpiInfo kNameInfo = {{1, 0, kStrList}, kPlain, kTextResp};
const ScpiInfo kDataInfo = {{1, 0, kBlkList}, kNone, nullptr};
const ScpiInfo kCountInfo = {kNone, kPlain, kIntResp};
const ScpiInfo kBranch = {kNone, kNone, nullptr};

const SeForm kForms[] = {{SE_ENGINE_DIRECT, {W_level}, nullptr},
                         {SE_ENGINE_DIRECT, {W_level_q}, nullptr},
                         {SE_ENGINE_DIRECT, {W_name}, nullptr},
                         {SE_ENGINE_DIRECT, {W_name_q}, nullptr},
                         {SE_ENGINE_DIRECT, {W_data}, nullptr},
                         {SE_ENGINE_DIRECT, {W_count_q}, nullptr}};
const SeFcodRecord kFcod[] = {{&kForms[0], &kForms[1], 0},
                              {&kForms[2], &kForms[3], 1},
                              {&kForms[4], nullptr, 2},
                              {nullptr, &kForms[5], 3}};
const SeFcodRecord* const kTable[] = {&kFcod[0], &kFcod[1], &kFcod[2], &kFcod[3]};
const SeFcodRecord* const FCOD_level = &kFcod[0];
const SeFcodRecord* const FCOD_name = &kFcod[1];
const SeFcodRecord* const FCOD_data = &kFcod[2];
const SeFcodRecord* const FCOD_count = &kFcod[3];
const SeTable kSeTable = {{}, nullptr, {}, kTable, 0, 1, 2, 3, 4, 5, nullptr, handleNameTbl,
                          16, 0, 4, 0};

// SOUR:LEV <n>, SOUR:NAME <string>, SOUR:DATA <block>, SOUR:DATA:COUN?
const ScpiHead kCount = {nullptr, &kCountInfo, -1, 0, &FCOD_count};
const ScpiTreeEntry kDataEntries[] = {{&kCount, "COUN\0T"}};
const ScpiTree kDataTable = {3, 1, -1, -1, kDataEntries};
const ScpiHead kData = {&kDataTable, &kDataInfo, -1, 0, &FCOD_data};
const ScpiHead kLevel = {nullptr, &kLevelInfo, -1, 0, &FCOD_level};
const ScpiHead kName = {nullptr, &kNameInfo, -1, 0, &FCOD_name};
const ScpiTreeEntry kSourEntries[] = {{&kData, "DATA\0"}, {&kLevel, "LEV\0EL"}, {&kName, "NAME\0"}};
const ScpiTree kSourTable = {2, 3, -1, -1, kSourEntries};
const ScpiHead kSour = {&kSourTable, &kBranch, -1, 0, nullptr};
const ScpiTreeEntry kRootEntries[] = {{&kSour, "SOUR\0CE"}};
const ScpiTree kRoot = {1, 1, -1, -1, kRootEntries};
const ScpiLang kLang = {&kRoot, nullptr, nullptr};

// One program message of eight units: numbers, a string, a block and queries.
const char kMessage[] =
    "SOUR:LEV 12.5e-3;LEV?;NAME \"detector one\";NAME?;:SOUR:DATA #216ABCDEFGHIJKLMNOP;"
    "DATA:COUN?;:SOURCE:LEVEL -4;:SOUR:LEV?\n";
constexpr int kUnitsPerMessage = 8;

void BM_ParseAndEvaluate(benchmark::State& state) {
  PyxMemMgr* mm = os_memMgrOpen(nullptr);
  MemStream stream;
  stream.base = {getChar, &kOps, {nullptr}};
  std::vector<int16_t> input;
  const int messages = static_cast<int>(state.range(0));
  for (int i = 0; i < messages; ++i) {
    for (const char* p = kMessage; *p != '\0'; ++p) input.push_back(static_cast<unsigned char>(*p));
  }
  stream.input = &input;
  HrReporter* reporter = shr_open(mm, &S_inst_shreporter);
  reporter->registerHandle(reporter, scpiname::stream, &stream.base);
  SeHandle* se = se_open(mm, &kSeTable);
  se->registerHandle(se, scpiname::hapreporter, reporter);
  PyxScpiLanguageHandle* language = scpi_languageOpen(mm, &kLang, nullptr, nullptr);
  ScpiHandle* scpi = scpi_open(mm, SCPI_WORK_AREA_SIZE);
  scpi->registerHandle(scpi, scpiname::semeval, se);
  scpi->registerHandle(scpi, scpiname::hapreporter, reporter);
  scpi->registerHandle(scpi, scpiname::scpiHapreporter, reporter);
  scpi->registerHandle(scpi, scpiname::inStream, &stream.base);
  scpi->registerHandle(scpi, scpiname::outStream, &stream.base);
  scpi->registerHandle(scpi, scpiname::languageHandle, language);
  for (auto _ : state) {
    stream.pos = 0;
    int32_t result = 0;
    scpi->callParse(scpi, &result);
    benchmark::DoNotOptimize(result);
  }
  int16_t number = 0;
  reporter->readString(reporter, 0, &number, nullptr);
  if (number != 0 || blockBytes != 16) state.SkipWithError("the program message failed");
  state.SetItemsProcessed(state.iterations() * messages * kUnitsPerMessage);
  scpi->close(scpi);
  language->close(language);
  se->close(se);
  reporter->close(reporter);
}
BENCHMARK(BM_ParseAndEvaluate)->Arg(1)->Arg(100);

}  // namespace

#ifdef BENCH_HAVE_SCPI_PEER
extern "C" {
#include "scpi/scpi.h"
}

namespace {

// The same four forms and program message through the open library's callbacks.
double peerLevel = 0;
char peerName[64] = "none";
size_t peerBlockBytes = 0;
size_t peerWritten = 0;
int peerErrors = 0;

scpi_result_t peerLevelSet(scpi_t* c) {
  return SCPI_ParamDouble(c, &peerLevel, TRUE) ? SCPI_RES_OK : SCPI_RES_ERR;
}
scpi_result_t peerLevelQuery(scpi_t* c) {
  SCPI_ResultDouble(c, peerLevel);
  return SCPI_RES_OK;
}
scpi_result_t peerNameSet(scpi_t* c) {
  size_t length = 0;
  return SCPI_ParamCopyText(c, peerName, sizeof peerName - 1, &length, TRUE) ? SCPI_RES_OK
                                                                             : SCPI_RES_ERR;
}
scpi_result_t peerNameQuery(scpi_t* c) {
  SCPI_ResultText(c, peerName);
  return SCPI_RES_OK;
}
scpi_result_t peerDataSet(scpi_t* c) {
  const char* data = nullptr;
  return SCPI_ParamArbitraryBlock(c, &data, &peerBlockBytes, TRUE) ? SCPI_RES_OK : SCPI_RES_ERR;
}
scpi_result_t peerCountQuery(scpi_t* c) {
  SCPI_ResultInt32(c, static_cast<int32_t>(peerBlockBytes));
  return SCPI_RES_OK;
}

const scpi_command_t kPeerCommands[] = {
    {"SOURce:LEVel", peerLevelSet, 0},        {"SOURce:LEVel?", peerLevelQuery, 0},
    {"SOURce:NAME", peerNameSet, 0},          {"SOURce:NAME?", peerNameQuery, 0},
    {"SOURce:DATA", peerDataSet, 0},          {"SOURce:DATA:COUNt?", peerCountQuery, 0},
    SCPI_CMD_LIST_END};

size_t peerWrite(scpi_t*, const char*, size_t len) {
  peerWritten += len;
  return len;
}
int peerError(scpi_t*, int_fast16_t error) {
  if (error != 0) ++peerErrors;
  return 0;
}

void BM_PeerParseAndEvaluate(benchmark::State& state) {
  scpi_interface_t interface = {peerError, peerWrite, nullptr, nullptr, nullptr};
  char inputBuffer[256];
  scpi_error_t errorQueue[16];
  scpi_t context;
  SCPI_Init(&context, kPeerCommands, &interface, scpi_units_def, "MAKER", "MODEL", "0", "1",
            inputBuffer, sizeof inputBuffer, errorQueue, 16);
  // One parse a program message: the library carries a compound header's path on into the next
  // message of the same buffer, so a whole buffer of messages would not read as it does here.
  const int messages = static_cast<int>(state.range(0));
  std::vector<char> work(std::begin(kMessage), std::end(kMessage) - 1);
  for (auto _ : state) {
    for (int i = 0; i < messages; ++i) {
      std::copy(std::begin(kMessage), std::end(kMessage) - 1, work.begin());
      benchmark::DoNotOptimize(SCPI_Parse(&context, work.data(), static_cast<int>(work.size())));
    }
  }
  if (peerErrors != 0 || peerBlockBytes != 16) state.SkipWithError("the program message failed");
  state.SetItemsProcessed(state.iterations() * messages * kUnitsPerMessage);
}
BENCHMARK(BM_PeerParseAndEvaluate)->Arg(1)->Arg(100);

// Prints each run as usual, then each argument's rate against the peer's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const auto rate = run.counters.find("items_per_second");
      if (rate != run.counters.end() && !run.error_occurred) rates_[run.benchmark_name()] = rate->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* arg : {"1", "100"}) {
      const auto ours = rate(std::string("BM_ParseAndEvaluate/") + arg);
      const auto peer = rate(std::string("BM_PeerParseAndEvaluate/") + arg);
      if (ours == rates_.end() || peer == rates_.end() || peer->second == 0) continue;
      std::printf("%s message(s) a parse: ours %.0f units/s, open library %.0f units/s, ratio %.2f\n",
                  arg, static_cast<double>(ours->second), static_cast<double>(peer->second),
                  static_cast<double>(ours->second) / static_cast<double>(peer->second));
    }
  }

 private:
  // With --benchmark_repetitions the median of the repetitions, else the single run.
  std::map<std::string, double>::const_iterator rate(const std::string& name) const {
    const auto median = rates_.find(name + "_median");
    return median != rates_.end() ? median : rates_.find(name);
  }
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
#else
BENCHMARK_MAIN();
#endif
