// Applying a change list of 20 HARD parameters of the tests' small model against the engine
// model's MS electronics (queueing with settling times, checks, realised values, opcode building,
// one opcode-set exchange, recording), beside sending the same opcodes alone with msXfrG: both in
// one loop so that the ratio compares like with like. The kernel runs the virtual clock, so the
// engine's waits cost nothing; what is measured is the host time of the work itself.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/bench_board.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/hard_parm.h"
#include "firmware/control/ms_config_init.h"
#include "firmware/control/ms_io.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/parm_list.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_boot.h"
#include "firmware/engine/ae_init.h"
#include "firmware/procedures/ae_selftest.h"
#include "firmware/services/board_ident.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/run_event_log.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/trace.h"
#include "platform/board/board.h"
#include "platform/devices/instrument/instrument.h"
#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "tests/firmware/control/fixture_model.h"

namespace {

// The 20 HARD rows of the model on the MS electronics (the automatic ones are forced).
const char* const kRows[20] = {"mass",  "lens1", "ulong", "s2c",  "ssm",  "soff", "snoff",
                               "tcdp",  "tri",   "multa", "multb", "opp", "hook", "dly",
                               "lks",   "sig",   "frag",  "grp0", "grp1", "imm"};

// A board with the engine and its MS electronics, the firmware's services, and the core started
// on the small model (Quill-like, model 3), as the start-up chain starts them. Once per process.
std::string startUp() {
  const std::string started = benchInstrumentStart("preset = quill");
  if (!started.empty()) return started;
  initMsConfigVars(1);
  aeSelfTestInitEngineVars(1);
  if (initAcquisitionEngineIO(1) != 0) return "the engine did not boot";
  initMsIoVars(1);
  fixture::install();
  const uint8_t eeprom[16] = {0, 0, 1, 'C', 'A', 'L'};
  setInstrumentModel(MS_MODEL_QUILL, eeprom);
  if (initMsConfig(1) != 0) return "no model";
  initParmCtlVars(1);
  initParmUtilsVars(1);
  initAcqCtlVars(1);
  return "";
}

const std::string& ready() {
  static const std::string failure = startUp();
  return failure;
}

double secondsOf(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The value of row k in round r: two sets that differ everywhere, so every change is real.
double valueOf(size_t k, uint64_t r) { return static_cast<double>((k % 7) + 2 + (r & 1) * 3); }

void BM_ApplyChangeListAgainstSendingItsOpcodes(benchmark::State& state) {
  if (!ready().empty()) {
    state.SkipWithError(ready().c_str());
    return;
  }
  Parm* rows[20];
  for (size_t k = 0; k < 20; ++k) rows[k] = parmGetPtr(kRows[k]);
  // The opcodes of the same changes, built once per set of values.
  OPCList sets[2];
  for (uint64_t r = 0; r < 2; ++r) {
    opcListInit(&sets[r]);
    for (size_t k = 0; k < 20; ++k) hardParmMSEAppendOPCs(&sets[r], 0, rows[k], valueOf(k, r), 0);
  }
  double apply = 0, send = 0;
  // Rounds go on across the runs of the benchmark, so each list changes every value (the fragile
  // row would drop a change to the value it already has).
  static uint64_t round = 0;
  ParmList list;
  OPCList opcs;
  for (auto _ : state) {
    ++round;
    const auto t0 = std::chrono::steady_clock::now();
    parmListInit(&list);
    for (size_t k = 0; k < 20; ++k) parmValueQueueSS(&list, 0, rows[k], valueOf(k, round), 0);
    parmValueQueueSetSS(&list, 0, {.force = true, .noteRecipe = true});
    const auto t1 = std::chrono::steady_clock::now();
    opcs = sets[round & 1];
    const int32_t status = msXfrG(&opcs);
    const auto t2 = std::chrono::steady_clock::now();
    if (status != 0 || list.count != 20) state.SkipWithError("an exchange failed");
    apply += secondsOf(t1 - t0);
    send += secondsOf(t2 - t1);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["apply_us"] = apply / n * 1e6;
  state.counters["msXfrG_us"] = send / n * 1e6;
  state.counters["ratio"] = send > 0 ? apply / send : 0;
  state.counters["opcodes"] = sets[0].count;
}
BENCHMARK(BM_ApplyChangeListAgainstSendingItsOpcodes)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
