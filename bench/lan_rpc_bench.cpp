// LAN session server round trips over loopback against a running controller: a *IDN? write plus
// read, against two null procedure calls on the same connection (the floor of the RPC library
// itself), their ratio, and how many concurrent sessions the server holds while every query
// still gets its own answer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The controller measured: the one built beside this benchmark, or another build's named by
// LAN_BENCH_CONTROLLER (an older one, measured beside this one on the same machine).
namespace {
const char* benchControllerPath() {
  const char* other = std::getenv("LAN_BENCH_CONTROLLER");
  return other != nullptr && *other != '\0' ? other : BENCH_CONTROLLER_PATH;
}
}  // namespace
#define CONTROLLER_PATH benchControllerPath()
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
  double writes = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    c.write(s.sid, "*IDN?\n");
    auto tw = std::chrono::steady_clock::now();
    const lanwire::ReadResult r = c.read(s.sid);
    auto t1 = std::chrono::steady_clock::now();
    c.null();
    c.null();
    auto t2 = std::chrono::steady_clock::now();
    if (r.error != 0 || r.data.empty()) state.SkipWithError("no answer");
    idn += secondsOf(t1 - t0);
    writes += secondsOf(tw - t0);
    nulls += secondsOf(t2 - t1);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["idn_us"] = idn / n * 1e6;
  state.counters["write_us"] = writes / n * 1e6;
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

// N hosts at once: one client thread per session, each writing a query with a value of its own
// and reading the answer back, all sessions in flight together. Each iteration is a burst of
// QUERIES_PER_BURST queries per session; every answer must carry its own session's value.
void BM_ConcurrentClients(benchmark::State& state) {
  constexpr int QUERIES_PER_BURST = 10;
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
  const size_t n = sids.size();
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::barrier start(static_cast<std::ptrdiff_t>(n + 1));
  std::barrier done(static_cast<std::ptrdiff_t>(n + 1));
  std::vector<std::thread> workers;
  for (size_t i = 0; i < n; ++i) {
    workers.emplace_back([&, i] {
      for (int round = 0;; ++round) {
        start.arrive_and_wait();
        if (stop.load()) return;
        for (int q = 0; q < QUERIES_PER_BURST; ++q) {
          const int value = static_cast<int>((i + static_cast<size_t>(round * QUERIES_PER_BURST + q)) % 64) * 4;
          clients[i]->write(sids[i], "*ESE " + std::to_string(value) + ";*ESE?\n");
          if (clients[i]->read(sids[i]).data != std::to_string(value) + "\n") ++wrong;
        }
        done.arrive_and_wait();
      }
    });
  }
  for (auto _ : state) {
    start.arrive_and_wait();
    done.arrive_and_wait();
  }
  stop = true;
  start.arrive_and_wait();
  for (std::thread& w : workers) w.join();
  if (wrong.load() != 0) state.SkipWithError("a session got another's answer");
  state.counters["sessions"] = static_cast<double>(n);
  state.counters["queries_per_s"] = benchmark::Counter(
      static_cast<double>(n * QUERIES_PER_BURST), benchmark::Counter::kIsIterationInvariantRate);
  for (size_t i = 0; i < n; ++i) clients[i]->disconnect(sids[i]);
}
BENCHMARK(BM_ConcurrentClients)->Arg(1)->Arg(8)->Arg(40)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
