// The record path of a continuous acquisition: the engine model's sets of a scan of 1001 points
// leave through its FIFO by DMA into the data buffer, the interrupt wakes the data-bus task (the
// engine tests' double of it), which unwraps and counts the records while the waiting task polls
// the count every millisecond, as a counted execution does. Measured in host time per package,
// beside memcpy of the same bytes in the same loop. The kernel runs the virtual clock, so the
// engine's set times cost nothing: what is measured is the work of the path itself.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_board.h"
#include "firmware/control/acq_ctl.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_fault.h"
#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_acq_parms.h"
#include "firmware/engine/ae_boot.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_init.h"
#include "firmware/engine/ae_port.h"
#include "firmware/engine/ae_recipe.h"
#include "firmware/engine/engine_hooks.h"
#include "firmware/procedures/ae_selftest.h"
#include "firmware/services/board_ident.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/run_event_log.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/trace.h"
#include "platform/board/board.h"
#include "platform/devices/engine/engine_control.h"
#include "platform/devices/instrument/instrument.h"
#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "tests/firmware/engine/data_bus_double.h"

namespace {

// One scan block over 40 to 90 AMU at step 1: 1001 points a record, one record a set.
AcqRecipe scanRecipe() {
  AcqRecipe recipe{};
  recipe.nSignals = 1;
  AcqSignalInfo& s = recipe.signals[0];
  s.signal = 1;
  s.code = 1;
  s.flybackDelay = 500;
  s.abundanceGain = 1.0f;
  s.nRanges = 1;
  AcqRange& r = s.ranges[0];
  r.usecPerTic = 10.0f;
  r.nAverage = 1;
  r.repeatCount = 1;
  r.samples = 1;
  r.step = 1;
  r.moveDelay = 50;
  r.retraceDelay = 100;
  r.preStartMass = 39.0f;
  r.filterStartMass = 39.5f;
  r.startMass = 40.0f;
  r.endMass = 90.0f;
  r.filterEndMass = 90.5f;
  r.postEndMass = 91.0f;
  r.nextStartMass = 39.0f;
  r.ceiling = 0x7FFFFFFF;
  r.nPoints = 1001;
  return recipe;
}

// A board with the engine, the firmware's services, the data-bus double and a continuous
// acquisition of the scan running on fake data. Once per process.
std::string startUp() {
  const std::string started = benchInstrumentStart("");
  if (!started.empty()) return started;
  msConfig = MsConfig{};
  if (aeSelfTestInitEngineVars(1) != 0 || initAcquisitionEngineIO(1) != 0)
    return "the engine did not boot";
  if (AE_GetExtRAMInfo(1) != 0) return "no engine memory report";
  initAcqCtlVars(1);
  if (initFaultCtl(1) != 0) return "no fault control";
  dataBusStart(256 * 1024);
  // A fake table of a peak every 20 codes over the range.
  std::vector<uint32_t> fake = {2000};
  for (uint32_t code = 0; code < 2000; ++code) {
    const float v = code % 20 == 10 ? 50000.0f : 100.0f + static_cast<float>(code % 7);
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    fake.push_back(bits);
  }
  if (AESendCommand(NEW_FAKE_ABUN_PARMS, fake.data(), static_cast<uint32_t>(fake.size())) != 0 ||
      AESendCommand(FAKE_ABUN_ON, nullptr, 0) != 0)
    return "no fake table";
  static AcqRecipe recipe = scanRecipe();
  if (SetTotalExpectedDataWords(&recipe, 1) == nullptr) return "no data buffer";
  if (AEDefineRecipe(&recipe) != 0) return "recipe refused";
  EngineMSResetDataBusPacketCount();
  if (AEExecuteLastRecipeStart() != 0) return "no continuous start";
  return "";
}

const std::string& ready() {
  static const std::string failure = startUp();
  return failure;
}

double secondsOf(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// One iteration: the next record counted by the data bus, polled as a counted execution polls;
// then memcpy of that package's record bytes.
void BM_ContinuousRecordsIntoTheWaitingTask(benchmark::State& state) {
  if (!ready().empty()) {
    state.SkipWithError(ready().c_str());
    return;
  }
  std::vector<uint8_t> from(256 * 1024, 0x5A), to(256 * 1024, 0);
  double path = 0, copy = 0;
  uint64_t records = 0, bytes = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t before = EngineMSDataBusPacketCount();
    int polls = 0;
    while (EngineMSDataBusPacketCount() == before && ++polls < 100000) YieldCPU(AE_EXEC_POLL_USEC);
    const auto t1 = std::chrono::steady_clock::now();
    const uint32_t n = EngineMSDataBusLastBytesReceived();
    std::memcpy(to.data(), from.data(), n);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    const auto t2 = std::chrono::steady_clock::now();
    if (polls >= 100000 || n == 0) {
      state.SkipWithError("no records arrived");
      break;
    }
    records += static_cast<uint64_t>(EngineMSDataBusPacketCount() - before);
    bytes += n;
    path += secondsOf(t1 - t0);
    copy += secondsOf(t2 - t1);
    dataBusClearPackages();
  }
  state.counters["records_per_s"] = path > 0 ? static_cast<double>(records) / path : 0;
  state.counters["bytes_per_s"] = path > 0 ? static_cast<double>(bytes) / path : 0;
  state.counters["memcpy_bytes_per_s"] = copy > 0 ? static_cast<double>(bytes) / copy : 0;
  state.counters["memcpy_over_path"] = path > 0 ? copy > 0 ? path / copy : 0 : 0;
  state.counters["bytes_per_record"] = records > 0 ? static_cast<double>(bytes) / records : 0;
}
BENCHMARK(BM_ContinuousRecordsIntoTheWaitingTask)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
