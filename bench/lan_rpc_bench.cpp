// LAN session server round trips over loopback against a running controller: a *IDN? write plus
// read, against two null procedure calls on the same connection (the floor of the RPC library
// itself), their ratio, and how many concurrent sessions the server holds while every query
// still gets its own answer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/firmware/access/lan_wire.h"

namespace {

lanwire::Controller& controller() {
  static lanwire::Controller running(false);
  return running;
}

double secondsOf(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Both round trips in one loop, so the ratio compares like with like.
void BM_IdnAgainstTwoNullCalls(benchmark::State& state) {
  lanwire::Client c(controller().port());
  const Lan_ConnectResp s = c.connect("bench,1");
  if (!c.ok() || s.error != 0) {
    state.SkipWithError("no session");
    return;
  }
  double idn = 0;
  double nulls = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    c.write(s.sid, "*IDN?\n");
    const lanwire::ReadResult r = c.read(s.sid);
    auto t1 = std::chrono::steady_clock::now();
    c.null();
    c.null();
    auto t2 = std::chrono::steady_clock::now();
    if (r.error != 0 || r.data.empty()) state.SkipWithError("no answer");
    idn += secondsOf(t1 - t0);
    nulls += secondsOf(t2 - t1);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["idn_us"] = idn / n * 1e6;
  state.counters["two_nulls_us"] = nulls / n * 1e6;
  state.counters["ratio"] = nulls > 0 ? idn / nulls : 0;
  c.disconnect(s.sid);
}
BENCHMARK(BM_IdnAgainstTwoNullCalls)->UseRealTime();

// N sessions on N connections; each iteration sets a distinct value in every session, then reads
// every session's answer back.
void BM_ConcurrentSessions(benchmark::State& state) {
  const int wanted = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<lanwire::Client>> clients;
  std::vector<int> sids;
  for (int i = 0; i < wanted; ++i) {
    auto c = std::make_unique<lanwire::Client>(controller().port());
    const std::string device = "bench," + std::to_string(i % 31);
    const Lan_ConnectResp s = c->connect(device.c_str());
    if (!c->ok() || s.error != 0) break;
    sids.push_back(s.sid);
    clients.push_back(std::move(c));
  }
  int round = 0;
  for (auto _ : state) {
    ++round;
    for (size_t i = 0; i < sids.size(); ++i) {
      const int value = static_cast<int>((i + static_cast<size_t>(round)) % 64) * 4;
      clients[i]->write(sids[i], "*ESE " + std::to_string(value) + ";*ESE?\n");
    }
    for (size_t i = 0; i < sids.size(); ++i) {
      const int value = static_cast<int>((i + static_cast<size_t>(round)) % 64) * 4;
      if (clients[i]->read(sids[i]).data != std::to_string(value) + "\n") {
        state.SkipWithError("a session got another's answer");
        break;
      }
    }
  }
  state.counters["sessions"] = static_cast<double>(sids.size());
  // Each round is one query per session: queries answered per second of real time.
  state.counters["queries_per_s"] =
      benchmark::Counter(static_cast<double>(sids.size()), benchmark::Counter::kIsIterationInvariantRate);
  for (size_t i = 0; i < sids.size(); ++i) clients[i]->disconnect(sids[i]);
}
BENCHMARK(BM_ConcurrentSessions)->Arg(1)->Arg(8)->Arg(32)->Arg(40)->Arg(62)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
