// Parse-and-evaluate throughput of the whole parser library in one process: program messages with
// numeric, string and block parameters and queries go through the lexer, header matching,
// builders, the evaluator, the session status reporter and the response formatters, reading from
// an in-memory stream. Reported as message units per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <iterator>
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
int16_t putBlock(ScpiStream* s, const void*, uint32_t n) {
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

BENCHMARK_MAIN();
