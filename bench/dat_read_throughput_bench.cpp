// DAT:READ? throughput over the LAN: the LAN session server runs in this process on 127.0.0.1
// over the real 2,000,000-byte MS data buffer; before each timed drain the ring is filled with
// hand-made records committed as the data-bus process commits them (reserve, fill, commit), and
// a client speaking only the wire protocol (its own socket, the records generated from
// lan_rpc.x) sends DAT:READ? in mode ALL and reads the definite-length block in reads of
// 0x40000 bytes, the server's largest. Beside it, in the same loop, plain loopback TCP moves the
// same number of bytes in 0x40000-byte writes between two threads of this program. Both are
// reported in record bytes per second of real time, with their ratio (goal: at least 0.5).
//
// The client runs on a thread of its own and the benchmark's task waits on a semaphore with the
// virtual clock held: a task blocked in a socket call would hold the kernel's run token, and
// virtual time must not run ahead of real socket traffic.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_board.h"
#include "firmware/access/lan_server.h"
#include "firmware/access/pyx_parser.h"
#include "firmware/access/pyx_scpi_hr.h"
#include "firmware/commands/buf_root.h"
#include "firmware/commands/command_tables.h"
#include "firmware/commands/dat_root.h"
#include "firmware/commands/err_roots.h"
#include "firmware/module/vexo_start.h"
#include "firmware/parser/status_tables.h"
#include "firmware/run/data_buf.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/run_event_log.h"
#include "firmware/services/task_info.h"
#include "firmware/services/tq_malloc.h"
#include "firmware/services/trace.h"
#include "platform/board/board.h"
#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/sem.h"

// lan_wire.h also holds the tests' controller-process starter, which names the program it runs;
// this benchmark starts no process (the server is in this one), so the name stays empty.
#define CONTROLLER_PATH ""
#include "tests/firmware/access/lan_wire.h"

namespace {

constexpr uint32_t kChunk = 0x40000;  // the server's largest read, and the TCP writes' size

// The services, a board, the data buffer, the parser with the DAT, BUF and ERR roots, and the
// LAN session server on an ephemeral loopback port. Once per process.
std::string startUp() {
  const std::string started = benchBoardStart();
  if (!started.empty()) return started;
  if (!osDeviceExists("/log/") && osRamDiskCreate("/log/", 512, 256) != OS_OK) return "no /log/";
  if (initDataBuf(1) != 0) return "no data buffer";
  if (PyxInit(1, &inst_isvector, &inst_rlocks, &inst_mcatalog, nullptr, &inst_sevaluator,
              &S_inst_shreporter, &S_bkgd_shreporter, &inst_ms_scpi, &inst_ieee_scpi) != 0)
    return "no parser";
  if (initBufSubsys(1) != 0 || initDatSubsys(1) != 0 || initErrSubsys(1) != 0)
    return "no roots";
  if (initVornVars(1) != 0) return "no LAN variables";
  lanServerConfigure(0, "127.0.0.1", false);
  if (initVorn(1) != 0 || VornPortNumber <= 0) return "no LAN server";
  return "";
}

const std::string& ready() {
  static const std::string failure = startUp();
  return failure;
}

// Runs the client's part off the kernel's tasks and waits for it with the clock held.
template <typename Work>
void asClient(Work&& work) {
  OsSemId done = osSemBCreate(OS_SEM_Q_FIFO, OsSemInitial::Empty);
  std::thread client([&] {
    work();
    osSemGive(done);
  });
  osClockHold();
  osSemTake(done, OS_WAIT_FOREVER);
  osClockRelease();
  client.join();
  osSemDelete(done);
}

// A revision-1 SCAN record of `peaks` peaks (14 + 2 x peaks words, big-endian as the engine
// writes it), tagged so that consecutive records differ.
std::vector<uint16_t> scanRecord(uint16_t peaks, uint16_t tag) {
  const uint32_t words = 14 + 2u * peaks;
  std::vector<uint8_t> b(2 * words);
  auto put = [&](uint32_t word, uint32_t v) {
    b[2 * word] = static_cast<uint8_t>(v >> 8);
    b[2 * word + 1] = static_cast<uint8_t>(v);
  };
  put(0, words);
  put(1, 0);
  put(2, tag);
  put(3, words - 8);
  put(4, 1);
  put(5, 0);
  put(6, peaks);
  put(7, 1380);
  put(8, 900);
  for (uint32_t p = 0; p < peaks; ++p) {
    put(9 + 2 * p, 1000 + p);
    put(10 + 2 * p, (tag * 31 + p) & 0xffff);
  }
  put(words - 5, 5);
  put(words - 4, 1);
  put(words - 3, 0);
  put(words - 2, tag);
  put(words - 1, ~tag & 0xffff);
  std::vector<uint16_t> out(words);
  std::memcpy(out.data(), b.data(), b.size());
  return out;
}

// Fills the ring with records until the next does not fit: the record bytes committed.
uint64_t fillRing(uint16_t peaks, uint16_t* tag) {
  uint64_t bytes = 0;
  for (;;) {
    const std::vector<uint16_t> record = scanRecord(peaks, (*tag)++);
    const auto words = static_cast<uint32_t>(record.size());
    uint16_t* at = balloc(words);
    if (at == nullptr) break;
    std::copy(record.begin(), record.end(), at);
    addRecs(1, words);
    bytes += 2 * words;
  }
  return bytes;
}

// One LAN read into `into` (which holds kChunk bytes, the protocol's largest data): its
// length, or -1; `end` tells whether END came with it.
long lanRead(lanwire::Client& c, int sid, char* into, bool* end) {
  Lan_ReadParms p{sid, kChunk, 10000, 0, 0};
  Lan_ReadResp r{};
  r.error = -1;
  r.data.data_val = into;  // decoded in place: no allocation and no copy per read
  r.data.data_len = kChunk;
  if (c.call(LAN_PROC_READ, lanwire::xdrOf(xdr_Lan_ReadParms), &p,
             lanwire::xdrOf(xdr_Lan_ReadResp), &r) != RPC_SUCCESS ||
      r.error != 0)
    return -1;
  *end = (r.reason & 4) != 0;
  return static_cast<long>(r.data.data_len);
}

// DAT:READ? and its reply read to END: the reply's length ("#<d><digits>" ahead of the record
// bytes, "\n" behind), its first bytes kept in `head`; -1 when it went wrong.
// `command` is the time the DAT:READ? write took (the parser made the block's reply before it
// returned), `reads` counts the LAN reads.
long long drain(lanwire::Client& c, int sid, char* chunk, std::string* head,
                std::chrono::steady_clock::duration* command, int* reads) {
  const auto t0 = std::chrono::steady_clock::now();
  if (c.write(sid, "DAT:READ?\n").error != 0) return -1;
  *command = std::chrono::steady_clock::now() - t0;
  long long total = 0;
  bool end = false;
  *reads = 0;
  while (!end) {
    ++*reads;
    const long n = lanRead(c, sid, chunk, &end);
    if (n < 0 || (n == 0 && !end) || total > 2LL * DATA_BUF_BYTES) return -1;
    if (total == 0) head->assign(chunk, static_cast<size_t>(std::min<long>(n, 64)));
    total += n;
  }
  return total;
}

// Two connected loopback sockets of this program: the sender's and the receiver's.
bool tcpPair(int* sender, int* receiver) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    if (listener >= 0) close(listener);
    return false;
  }
  *sender = socket(AF_INET, SOCK_STREAM, 0);
  if (*sender < 0 || connect(*sender, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    close(listener);
    return false;
  }
  *receiver = accept(listener, nullptr, nullptr);
  close(listener);
  return *receiver >= 0;
}

// Moves `bytes` from one thread to another over the pair in kChunk writes; false on a failure.
bool tcpMove(int sender, int receiver, uint64_t bytes, const std::vector<char>& from,
             std::vector<char>& to) {
  bool sent = true;
  std::thread writer([&] {
    uint64_t left = bytes;
    while (left > 0 && sent) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
      size_t done = 0;
      while (done < piece) {
        const ssize_t n = ::write(sender, from.data() + done, piece - done);
        if (n <= 0) {
          sent = false;
          break;
        }
        done += static_cast<size_t>(n);
      }
      left -= piece;
    }
  });
  uint64_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::read(receiver, to.data(), to.size());
    if (n <= 0) break;
    got += static_cast<uint64_t>(n);
  }
  writer.join();
  return sent && got == bytes;
}

double secondsOf(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Each iteration: the ring filled (not timed), drained by DAT:READ? over the LAN, then the same
// number of record bytes over plain loopback TCP. The arguments: peaks per record, and the
// client's record-stream receive buffer (0: the RPC library's default).
void BM_DatReadBesideLoopbackTcp(benchmark::State& state) {
  if (!ready().empty()) {
    state.SkipWithError(ready().c_str());
    return;
  }
  const auto peaks = static_cast<uint16_t>(state.range(0));
  const auto recvSize = static_cast<u_int>(state.range(1));
  std::vector<char> chunk(kChunk), from(kChunk, 0x5A), to(kChunk);
  int sender = -1, receiver = -1;
  if (!tcpPair(&sender, &receiver)) {
    state.SkipWithError("no loopback TCP pair");
    return;
  }
  std::unique_ptr<lanwire::Client> client;
  int sid = -1;
  asClient([&] {
    client = std::make_unique<lanwire::Client>(VornPortNumber, "127.0.0.1", LAN_CORE, 0, recvSize);
    if (!client->ok()) return;
    const Lan_ConnectResp s = client->connect("inst0");
    if (s.error != 0) return;
    if (client->write(s.sid, "DAT:MODE:ALL\n").error != 0 ||
        client->query(s.sid, "DAT:MODE?\n") != "ALL\n") return;
    sid = s.sid;
  });
  if (sid < 0) {
    state.SkipWithError("no LAN session in mode ALL");
    asClient([&] { client.reset(); });
    close(sender);
    close(receiver);
    return;
  }

  uint16_t tag = 0;
  double lan = 0, tcp = 0, command = 0;
  long long readCalls = 0;
  uint64_t recordBytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The previous drain's words are freed once its transmitter confirmed them.
    for (int i = 0; i < 1000; ++i) {
      cleanDataBuf();
      if (bufFreeQuery() >= DATA_BUF_BYTES / 2) break;
      osTaskDelay(1);
    }
    const uint16_t firstTag = tag;
    const uint64_t bytes = fillRing(peaks, &tag);
    state.ResumeTiming();

    long long got = -1;
    std::string head;
    std::chrono::steady_clock::duration lanTime{}, tcpTime{}, commandTime{};
    int reads = 0;
    bool moved = false;
    asClient([&] {
      const auto t0 = std::chrono::steady_clock::now();
      got = drain(*client, sid, chunk.data(), &head, &commandTime, &reads);
      const auto t1 = std::chrono::steady_clock::now();
      moved = tcpMove(sender, receiver, bytes, from, to);
      const auto t2 = std::chrono::steady_clock::now();
      lanTime = t1 - t0;
      tcpTime = t2 - t1;
    });
    const std::string digits = std::to_string(bytes);
    // Appended piece by piece: "#" + std::string trips GCC 12's -O3 -Wrestrict false alarm.
    std::string header = "#";
    header += std::to_string(digits.size());
    header += digits;
    const std::vector<uint16_t> first = scanRecord(peaks, firstTag);
    const std::string expected =
        header + std::string(reinterpret_cast<const char*>(first.data()), 2 * first.size());
    if (got != static_cast<long long>(header.size() + bytes + 1) ||
        head != expected.substr(0, head.size()) || head.size() < header.size() + 16) {
      std::fprintf(stderr, "got %lld, expected %zu; head %zu bytes: %s\n", got,
                   header.size() + bytes + 1, head.size(), head.substr(0, 12).c_str());
      state.SkipWithError("the block did not carry exactly the ring's records");
      break;
    }
    if (!moved) {
      state.SkipWithError("loopback TCP failed");
      break;
    }
    lan += secondsOf(lanTime);
    command += secondsOf(commandTime);
    readCalls += reads;
    tcp += secondsOf(tcpTime);
    recordBytes += bytes;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ring_bytes"] = n > 0 ? static_cast<double>(recordBytes) / n : 0;
  state.counters["dat_read_bytes_per_s"] = lan > 0 ? static_cast<double>(recordBytes) / lan : 0;
  state.counters["tcp_bytes_per_s"] = tcp > 0 ? static_cast<double>(recordBytes) / tcp : 0;
  state.counters["ratio"] = lan > 0 ? tcp / lan : 0;
  // Where the drain's time goes: the DAT:READ? write, and each read's round trip.
  state.counters["command_us"] = n > 0 ? command / n * 1e6 : 0;
  state.counters["reads_per_drain"] = n > 0 ? static_cast<double>(readCalls) / n : 0;
  state.counters["read_us"] =
      readCalls > 0 ? (lan - command) / static_cast<double>(readCalls) * 1e6 : 0;
  state.counters["tcp_chunk_us"] =
      recordBytes > 0 ? tcp / (static_cast<double>(recordBytes) / kChunk) * 1e6 : 0;
  asClient([&] {
    client->disconnect(sid);
    client.reset();
  });
  close(sender);
  close(receiver);
}
// 1001 peaks: 4,032-byte records (496 fill the ring); 100 peaks: 428-byte records.
BENCHMARK(BM_DatReadBesideLoopbackTcp)
    ->ArgNames({"peaks", "recv"})
    ->Args({1001, 0})
    ->Args({100, 0})
    ->Args({1001, 0x40000 + 64})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
