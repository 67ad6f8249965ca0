// The engine's full self-test (testAcquisitionEngine) on the engine model, the real data buffer
// and the real data bus in one process on the virtual clock, beside FillInAcquireTarget alone
// over the same recipes: how much of the suite's CPU time is the software model of the engine's
// processing that every sub-test compares against, and how much the rest (the engine model's
// acquisitions, the DMA, the comparisons). The recipes are those the suite itself hands
// FillInAcquireTarget, caught on the way by the linker's wrapping of that symbol (see
// CMakeLists.txt) during a first run of the suite. Times are process CPU time: the engine model
// works on threads of its own. The virtual clock makes the engine's scan times cost nothing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "bench/bench_board.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_fault.h"
#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_boot.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_fake_data.h"
#include "firmware/engine/ae_init.h"
#include "firmware/engine/ae_port.h"
#include "firmware/procedures/ae_selftest.h"
#include "firmware/procedures/ae_test_records.h"
#include "firmware/run/data_buf.h"
#include "firmware/run/ms_data_bus.h"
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

// The suite's calls of FillInAcquireTarget come here first (the linker's --wrap of its mangled
// name): while capturing, each recipe is kept.
namespace {
bool capturing = false;
std::vector<AcqRecipe>& captured() {
  static std::vector<AcqRecipe> recipes;
  return recipes;
}
}  // namespace

extern "C" int32_t __real__Z19FillInAcquireTargetPK9AcqRecipejPPtPj(const AcqRecipe*, uint32_t,
                                                                      uint16_t**, uint32_t*);
extern "C" int32_t __wrap__Z19FillInAcquireTargetPK9AcqRecipejPPtPj(const AcqRecipe* recipe,
                                                                      uint32_t offset,
                                                                      uint16_t** target,
                                                                      uint32_t* words) {
  if (capturing && recipe != nullptr) captured().push_back(*recipe);
  return __real__Z19FillInAcquireTargetPK9AcqRecipejPPtPj(recipe, offset, target, words);
}

namespace {

constexpr double QUILL_MAX_MASS = 819.15;
constexpr double HERON_MAX_MASS = 3276.0;

// The board, the services, the engine and the data path, once per process.
std::string startUp() {
  const std::string started = benchInstrumentStart("");
  if (!started.empty()) return started;
  echoTQTracing(0);
  msConfig = MsConfig{};
  msConfig.massStep = 0.05;
  msConfig.maxMass = QUILL_MAX_MASS;
  msConfig.maxSignals = 4;
  msConfig.dataFormat = 1;
  msControlLevel = MS_CONTROL_NORMAL;
  if (aeSelfTestInitEngineVars(1) != 0 || initAcquisitionEngineIO(1) != 0)
    return "the engine did not boot";
  if (AE_GetExtRAMInfo(1) != 0 || AEUpdateConfiguration() != 0) return "no engine configuration";
  initAcqCtlVars(1);
  if (initFaultCtl(1) != 0) return "no fault control";
  if (initDataBuf(1) != 0) return "no data buffer";
  DBNoteNewWordCountFormat(1);
  if (initMSDataBusVars(1) != 0 || initMSDataBus(1) != 0) return "no data bus";
  msDataBusInstallHooks();
  ControlHooks control;
  control.currentlyAcquiring = [] { return uint8_t{0}; };
  ControlHooksInstall(control);
  return "";
}

const std::string& ready() {
  static const std::string failure = startUp();
  return failure;
}

// The mass range of a family; the engine takes the new configuration.
bool configure(double maxMass) {
  msConfig.maxMass = maxMass;
  return AEUpdateConfiguration() == 0;
}

// The recipes of one passing suite on the range (captured once per range).
const std::vector<AcqRecipe>& suiteRecipes(double maxMass, int32_t* status) {
  static std::vector<AcqRecipe> quill, heron;
  static int32_t quillStatus = 1, heronStatus = 1;
  std::vector<AcqRecipe>& recipes = maxMass == QUILL_MAX_MASS ? quill : heron;
  int32_t& s = maxMass == QUILL_MAX_MASS ? quillStatus : heronStatus;
  if (recipes.empty() && s != 0) {
    captured().clear();
    capturing = true;
    s = testAcquisitionEngine();
    capturing = false;
    recipes = captured();
  }
  *status = s;
  return recipes;
}

double rangeOf(const benchmark::State& state) {
  return state.range(0) == 0 ? QUILL_MAX_MASS : HERON_MAX_MASS;
}

// One iteration: the whole suite, as TEST:ALL and the shell's command run it.
void BM_FullSuite(benchmark::State& state) {
  if (!ready().empty() || !configure(rangeOf(state))) {
    state.SkipWithError(ready().empty() ? "configuration refused" : ready().c_str());
    return;
  }
  int32_t status = 0;
  const size_t recipes = suiteRecipes(rangeOf(state), &status).size();
  if (status != 0) {
    state.SkipWithError("the suite failed");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (testAcquisitionEngine() != 0) {
      state.SkipWithError("the suite failed");
      break;
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["recipes"] = static_cast<double>(recipes);
  state.counters["wall_s_per_suite"] = wall / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FullSuite)->Arg(0)->Arg(1)->ArgName("heron")->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)->Iterations(3);

// One iteration: FillInAcquireTarget for each recipe of the suite, in the suite's order, on the
// same test areas and fake-data copy.
void BM_FillInAcquireTargetAlone(benchmark::State& state) {
  if (!ready().empty() || !configure(rangeOf(state))) {
    state.SkipWithError(ready().empty() ? "configuration refused" : ready().c_str());
    return;
  }
  int32_t status = 0;
  const std::vector<AcqRecipe>& recipes = suiteRecipes(rangeOf(state), &status);
  if (status != 0 || recipes.empty()) {
    state.SkipWithError("the suite failed or gave no recipe");
    return;
  }
  // The areas as the suite leaves them: reserved anew, the copy of the TEST fake data filled.
  if (setupBuffers() != 0) {
    state.SkipWithError("no test area");
    return;
  }
  TESTFakeAbundanceArrayFill(aeSelfTestFakeCopy(),
                             static_cast<uint32_t>(std::lround(1.0 / msConfig.massStep)),
                             aeSelfTestMaxPts());
  uint64_t words = 0;
  for (auto _ : state) {
    for (const AcqRecipe& recipe : recipes) {
      uint16_t* target = nullptr;
      uint32_t n = 0;
      const int32_t caught =
          CatchLongJump([&] { ThrowOnStatus(FillInAcquireTarget(&recipe, 0, &target, &n)); });
      if (caught != 0) {
        state.SkipWithError("a recipe's target failed");
        return;
      }
      benchmark::DoNotOptimize(target);
      words += n;
    }
  }
  state.counters["recipes"] = static_cast<double>(recipes.size());
  state.counters["target_words"] =
      benchmark::Counter(static_cast<double>(words), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FillInAcquireTargetAlone)->Arg(0)->Arg(1)->ArgName("heron")->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
