// The host's instrument I/O core against the bare protocol: request 1040 (MSC:RDY? with its
// status byte check and answer conversion) through the core, beside a raw MSC:RDY? write and
// read on a session of lan_wire.h, over loopback to a controller started here.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/host/vexoil/core/vexoil_core.h"
#include "tests/firmware/access/lan_wire.h"

namespace {

lanwire::Controller& controller() {
  static lanwire::Controller running(false, {"--clock", "virtual", "--instrument", "quill"}, "");
  return running;
}

void BM_CoreMsOnQuery(benchmark::State& state) {
  VxAddress address;
  address.host = "127.0.0.1";
  address.port = controller().port();
  address.device = ",7";
  VxSession* s = vx_Create(address, VxNames{});
  if (vx_Connect(s) != 0) {
    state.SkipWithError("no link");
    vx_Destroy(s);
    return;
  }
  VxRequest r;
  r.id = 1040;
  r.form = VxForm::QueryFunctionShort;
  r.words[0] = 1;
  VxReply reply;
  for (auto _ : state) {
    if (vx_Request(s, r, &reply) != 0) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(reply.integer);
  }
  vx_Destroy(s);
}
BENCHMARK(BM_CoreMsOnQuery)->UseRealTime();

void BM_RawMsOnQuery(benchmark::State& state) {
  lanwire::Client c(controller().port());
  const Lan_ConnectResp session = c.connect(",7");
  if (!c.ok() || session.error != 0) {
    state.SkipWithError("no session");
    return;
  }
  for (auto _ : state) {
    const std::string answer = c.query(session.sid, "MSC:RDY?\n");
    if (answer.empty()) {
      state.SkipWithError("no answer");
      break;
    }
    benchmark::DoNotOptimize(answer.data());
  }
  c.disconnect(session.sid);
}
BENCHMARK(BM_RawMsOnQuery)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
