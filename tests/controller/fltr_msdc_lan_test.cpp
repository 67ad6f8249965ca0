// The filter and service-access roots end to end: a controller process on the virtual clock and a
// host that speaks only the wire protocol. What the device models saw is read from the
// controller's own shell (the device-log commands), never from inside the firmware: the filter
// words of the parameter block the engine took, the opcodes and MS-electronics writes, and the
// engine's MS time-out keep-alives. The Gaussian design is checked against the numpy reference.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/instrument/instrument.h"
#include "tests/controller/lan_host.h"
#include "tests/firmware/engine/ae_filters_reference.h"

namespace {

const std::vector<std::string> kVirtualClock = {"--clock", "virtual"};
const std::string kNoErrors = "0,\": No errors\"";

// The parameter block as the engine takes it (command 20): a header of 506 words, then 1546 per
// signal; in a signal the first range's step is word 18, the mass filter's count word 672 and
// its 19 coefficients 673 to 691.
constexpr unsigned kNewAcqParms = 20;
constexpr unsigned kHeaderWords = 506;
constexpr unsigned kSignalWords = 1546;
constexpr unsigned kStepWord = 12 + 6;
constexpr unsigned kMassCountWord = 672;
constexpr unsigned kNewConfigParms = 17;
constexpr unsigned kResetMsTimeout = 36;

// One line of the controller's shell output: sends the command and waits (real time) for the
// first line after it that starts with `prefix`; "" when none came (4 minutes, a safety net).
std::string shellLine(lanwire::Controller& c, const std::string& command,
                      const std::string& prefix) {
  const size_t from = c.output().size();
  if (!c.command(command)) return "";
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  while (std::chrono::steady_clock::now() < limit) {
    const std::string out = c.output();
    for (size_t at = out.find(prefix, from); at != std::string::npos;
         at = out.find(prefix, at + 1)) {
      if (at != 0 && out[at - 1] != '\n' && out[at - 1] != ' ') continue;
      const size_t end = out.find('\n', at);
      if (end != std::string::npos) return out.substr(at, end - at);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

// Words of the last block of a command id the engine took.
std::vector<uint32_t> blockWords(lanwire::Controller& c, unsigned id, unsigned first,
                                 unsigned count) {
  const std::string line =
      shellLine(c,
                std::string("engineBlockShow ") + std::to_string(id) + ", " +
                    std::to_string(first) + ", " + std::to_string(count),
                std::string("devlog block ") + std::to_string(id) + " " + std::to_string(first));
  std::stringstream in(line);
  std::string skip;
  in >> skip >> skip >> skip >> skip;
  std::vector<uint32_t> words;
  std::string word;
  while (in >> word) words.push_back(static_cast<uint32_t>(std::stoul(word, nullptr, 16)));
  return words;
}

// The engine's count of one command's frames, and the board time of the count.
struct Sends {
  unsigned count = 0;
  double boardSeconds = 0;
};
Sends engineSends(lanwire::Controller& c, unsigned id) {
  const std::string line = shellLine(c, std::string("engineSendsShow ") + std::to_string(id),
                                     std::string("devlog sends ") + std::to_string(id) + " ");
  std::stringstream in(line);
  std::string skip;
  unsigned long long us = 0;
  Sends s;
  in >> skip >> skip >> skip >> s.count >> us;
  s.boardSeconds = static_cast<double>(us) / 1e6;
  return s;
}

// What the device logs gained since deviceLogMark: opcodes and MS-electronics writes.
struct Opcode {
  unsigned long long sequence = 0;
  bool write = false;
  unsigned address = 0, data = 0, wait = 0, response = 0;
  std::string origin;
};
struct MseWrite {
  unsigned address = 0, data = 0;
};
struct DeviceLog {
  std::vector<Opcode> opcodes;
  std::vector<MseWrite> writes;
  // Those to one register.
  std::vector<Opcode> opcodesTo(unsigned address) const {
    std::vector<Opcode> out;
    for (const Opcode& o : opcodes)
      if (o.address == address) out.push_back(o);
    return out;
  }
  std::vector<MseWrite> writesTo(unsigned address) const {
    std::vector<MseWrite> out;
    for (const MseWrite& w : writes)
      if (w.address == address) out.push_back(w);
    return out;
  }
};

void markDeviceLog(lanwire::Controller& c) {
  ASSERT_FALSE(shellLine(c, "deviceLogMark", "devlog mark ").empty()) << c.output();
}

DeviceLog deviceLog(lanwire::Controller& c, const std::string& tag) {
  const size_t from = c.output().size();
  DeviceLog log;
  if (shellLine(c, std::string("deviceLogShow \"") + tag + "\"", std::string("devlog end ") + tag)
          .empty()) {
    ADD_FAILURE() << "no device log: " << c.output();
    return log;
  }
  std::stringstream in(c.output().substr(from));
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream l(line);
    std::string devlog, kind;
    l >> devlog >> kind;
    if (devlog != "devlog") continue;
    if (kind == "end") break;
    std::string rw, address, data, response;
    if (kind == "opc") {
      Opcode o;
      l >> o.sequence >> rw >> address >> data >> o.wait >> response >> o.origin;
      o.write = rw == "W";
      o.address = static_cast<unsigned>(std::stoul(address, nullptr, 16));
      o.data = static_cast<unsigned>(std::stoul(data, nullptr, 16));
      o.response = static_cast<unsigned>(std::stoul(response, nullptr, 16));
      log.opcodes.push_back(o);
    } else if (kind == "mse") {
      unsigned long long time = 0;
      MseWrite w;
      l >> time >> address >> data;
      w.address = static_cast<unsigned>(std::stoul(address, nullptr, 16));
      w.data = static_cast<unsigned>(std::stoul(data, nullptr, 16));
      log.writes.push_back(w);
    }
  }
  return log;
}

// The reference design of FLTR:MASS:CALC GAUS's defaults (width 0.5, sigma 2) at a step: the
// design takes the step's size only.
const filter_design_ref::DesignCase* gaussReference(int step) {
  for (const filter_design_ref::DesignCase& d : filter_design_ref::kDesignCases)
    if (d.mass && d.type == 2 && d.parms[0] == 0.5f && d.parms[1] == 2.0f &&
        std::abs(d.step) == std::abs(step))
      return &d;
  return nullptr;
}

// The mass filter words (count, then 19 coefficients) of a signal in the engine's block.
void expectReferenceGauss(lanwire::Controller& c, unsigned signal) {
  SCOPED_TRACE(std::string("signal ") + std::to_string(signal));
  const unsigned base = kHeaderWords + kSignalWords * signal;
  const std::vector<uint32_t> step = blockWords(c, kNewAcqParms, base + kStepWord, 1);
  ASSERT_EQ(step.size(), 1u) << c.output();
  const int s = static_cast<int32_t>(step[0]);
  const filter_design_ref::DesignCase* want = gaussReference(s);
  ASSERT_NE(want, nullptr) << "no reference for step " << s;
  const std::vector<uint32_t> words = blockWords(c, kNewAcqParms, base + kMassCountWord, 20);
  ASSERT_EQ(words.size(), 20u);
  ASSERT_EQ(words[0], static_cast<uint32_t>(want->count));
  for (int i = 0; i < 19; ++i) {
    const float value = std::bit_cast<float>(words[1 + i]);
    if (i < want->count) {
      EXPECT_NEAR(value, want->c[i], 3e-7) << "coefficient " << i;
    } else {
      EXPECT_EQ(words[1 + i], 0u) << "word " << 673 + i;
    }
  }
}

// The error queue holds exactly the one error: its number and its text (after the command that
// raised it).
void expectError(LanHost& host, const std::string& code, const std::string& text) {
  const std::string errors = host.errors();
  EXPECT_EQ(errors.rfind(code + ",\"", 0), 0u) << errors;
  EXPECT_EQ(errors.find("\",-"), std::string::npos) << "one error: " << errors;
  EXPECT_NE(errors.find(std::string("):  ") + text + "\""), std::string::npos) << errors;
}

// The trace ring as TRCE:LIST? hands it out, read on a session of its own: a definite-length
// block that may come in several reads.
std::string traceRing(int port) {
  lanwire::Client client(port);
  if (!client.ok()) return "";
  const Lan_ConnectResp connection = client.connect("inst0");
  if (connection.error != 0) return "";
  std::string reply;
  if (client.write(connection.sid, "TRCE:LIST?\n").error == 0) {
    for (int i = 0; i < 256; ++i) {
      const lanwire::ReadResult r = client.read(connection.sid, 0x40000);
      if (r.error != 0) break;
      reply += r.data;
      if (reply.size() < 2 || reply[0] != '#' || reply[1] < '1' || reply[1] > '9') break;
      const size_t digits = static_cast<size_t>(reply[1] - '0');
      if (reply.size() < 2 + digits) continue;
      if (reply.size() >= 2 + digits + std::stoul(reply.substr(2, digits)) + 1) break;
    }
  }
  client.disconnect(connection.sid);
  return reply;
}

// An acquisition of simulated data sends the parameter block; the start command, stopped after
// `records` records.
void acquire(LanHost& host, const std::string& start, long records) {
  host.send("BUF:CLR");
  ASSERT_TRUE(host.send(start));
  ASSERT_TRUE(host.waitUntil("BUF:NREC?", [records](long n) { return n >= records; }));
  ASSERT_TRUE(host.send("ACQ:STOP"));
  ASSERT_EQ(host.errors(), kNoErrors);
}

const std::vector<std::string> kFakeScan = {"CONFIG:DATA:FAKE PFTBA,DISABLE",
                                            "CONFIG:INST:CNTL IGNORE", "MSC:RDY ON",
                                            "SCN:MASS:RANG 60,75", "SCN:THR 8000"};

TEST(FltrLan, TheGaussianMassFilterReachesEverySignalOfTheEngine) {
  lanwire::Controller controller(false, kVirtualClock, "");
  ASSERT_GT(controller.port(), 0) << controller.output();
  LanHost host(controller.port());
  ASSERT_TRUE(host.ok());
  host.sendAll(kFakeScan);
  // Four scan signals: the engine's block then carries all four signals' words.
  for (const char* signal : {"1", "2", "3", "4"})
    host.sendAll({std::string("ACQ:SIG:EDT ") + signal, "SCN:MASS:RANG 60,75", "SCN:THR 8000"});
  host.sendAll({"ACQ:SIG:EDT 0", "ACQ:SIG:DEF SCN,SCN,SCN,SCN"});
  // A first acquisition gives each signal its scan's step; the design follows the step at the
  // command, and the next acquisition carries it to the engine.
  acquire(host, "ACQ:SIG:STRT", 4);
  host.sendAll({"FLTR:MASS:CALC GAUS"});
  EXPECT_EQ(host.ask("FLTR:MASS:CALC?"), "GAUS,0.500000,2.000000");
  acquire(host, "ACQ:SIG:STRT", 4);
  for (unsigned s = 0; s < 4; ++s) expectReferenceGauss(controller, s);
}

TEST(FltrLan, OnTheQuillSignalZeroAlone) {
  lanwire::Controller controller(false, {"--clock", "virtual", "--instrument", "quill"}, "");
  ASSERT_GT(controller.port(), 0) << controller.output();
  LanHost host(controller.port());
  ASSERT_TRUE(host.ok());
  host.sendAll(kFakeScan);
  acquire(host, "SCN:STRT", 1);
  host.sendAll({"FLTR:MASS:CALC GAUS"});
  acquire(host, "SCN:STRT", 1);
  expectReferenceGauss(controller, 0);
}

TEST(FltrLan, SavitzkyGolayTimeFilteringNeedsMoreThanSixScansOfEngineDepth) {
  Instrument heron = instrumentForPreset(INSTRUMENT_DEFAULT_PRESET);
  // The sixth memory report word is the 3D-filter depth + 1.
  heron.values["engine.memory"] = "0x20000,0x10000,0x100000,0x100000,0x100000,7";
  lanwire::Controller controller(false, kVirtualClock, "", instrumentText(heron));
  ASSERT_GT(controller.port(), 0) << controller.output();
  LanHost host(controller.port());
  ASSERT_TRUE(host.ok());
  EXPECT_EQ(host.ask("FLTR:TIME:MAXC?"), "6");
  const std::string before = host.ask("FLTR:TIME:CALC?");
  ASSERT_TRUE(host.send("FLTR:TIME:CALC SGQQ"));
  expectError(host, "-310", "Not enough Data Processor memory installed for SCQQ filtering.");
  EXPECT_EQ(host.ask("FLTR:TIME:CALC?"), before);
  host.sendAll({"FLTR:TIME:CALC GAUS"});
  EXPECT_EQ(host.ask("FLTR:TIME:CALC?"), "GAUS,1.000000,2.000000");
}

// Registers 0x70 and 0x71 are no parameter's: nothing else writes them.
constexpr unsigned kReg1 = 0x70;
constexpr unsigned kReg2 = 0x71;

class MsdcLan : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(controller_.port(), 0) << controller_.output();
    host_ = std::make_unique<LanHost>(controller_.port());
    ASSERT_TRUE(host_->ok());
  }
  lanwire::Controller controller_{false, kVirtualClock, ""};
  std::unique_ptr<LanHost> host_;
};

TEST_F(MsdcLan, RegisterAccessAsTheElectronicsSeeIt) {
  LanHost& h = *host_;
  markDeviceLog(controller_);
  h.sendAll({"MSDC:MSE 112,-33", "MSDC:MSE:WRIT 113,#H1234"});
  // Reads answer what the electronics answer (these registers do not read back their writes).
  const long read = h.number("MSDC:MSE? 112");
  const long pairRead = h.number("MSDC:MSE:WREAD? 112,7,250,113");
  h.sendAll({"MSDC:MSE:WWRIT 113,-32768,1000,112,-32768"});
  // Refusals send nothing.
  ASSERT_TRUE(h.send("MSDC:MSE 256,1"));
  expectError(h, "-222", "Argument 'address' is out of range [0,255].");
  ASSERT_TRUE(h.send("MSDC:MSE:WWRIT 112,1,-1,113,1"));
  expectError(h, "-222", "Argument 'wait' is out of range [0,2147483647].");
  ASSERT_TRUE(h.send("MSDC:MSE 112,65536"));
  expectError(h, "-222", "Argument 'value' is out of range [-32768,65535].");
  const DeviceLog log = deviceLog(controller_, "mse");

  // The electronics' write log: each write, the pair's two in order.
  std::vector<MseWrite> writes;
  for (const MseWrite& w : log.writes)
    if (w.address == kReg1 || w.address == kReg2) writes.push_back(w);
  ASSERT_EQ(writes.size(), 5u);
  const unsigned address[] = {kReg1, kReg2, kReg1, kReg2, kReg1};
  const unsigned data[] = {0xFFDF, 0x1234, 7, 0x8000, 0x8000};
  for (size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].address, address[i]) << i;
    EXPECT_EQ(writes[i].data, data[i]) << i;
  }

  // The opcodes: reads carry the read flag's meaning (R), the pairs stay together with the wait
  // after their first opcode.
  // Each with its place in the whole opcode log: a pair's second opcode follows its first with
  // no other task's opcode between.
  std::vector<Opcode> ops;
  std::vector<size_t> at;
  for (size_t i = 0; i < log.opcodes.size(); ++i) {
    const Opcode& o = log.opcodes[i];
    if (o.address != kReg1 && o.address != kReg2) continue;
    ops.push_back(o);
    at.push_back(i);
  }
  ASSERT_EQ(ops.size(), 7u);
  EXPECT_FALSE(ops[2].write);
  EXPECT_EQ(ops[2].address, kReg1);
  EXPECT_EQ(static_cast<long>(ops[2].response), read);
  EXPECT_TRUE(ops[3].write);
  EXPECT_EQ(ops[3].wait, 250u);
  EXPECT_FALSE(ops[4].write);
  EXPECT_EQ(ops[4].address, kReg2);
  EXPECT_EQ(at[4], at[3] + 1) << "the read stays with the write";
  EXPECT_EQ(static_cast<long>(ops[4].response), pairRead);
  EXPECT_TRUE(ops[5].write && ops[6].write);
  EXPECT_EQ(ops[5].wait, 1000u);
  EXPECT_EQ(ops[6].wait, 0u);
  EXPECT_EQ(at[6], at[5] + 1) << "the second write stays with the first";
}

TEST_F(MsdcLan, MassDacAndRawAbundance) {
  LanHost& h = *host_;
  markDeviceLog(controller_);
  h.sendAll({"MSDC:STM 4660"});
  const long abundance = h.number("MSDC:RDA?");
  EXPECT_EQ(h.errors(), kNoErrors);
  const DeviceLog log = deviceLog(controller_, "stm");
  // The mass DAC took the value.
  bool dacSet = false;
  for (const Opcode& o : log.opcodes) dacSet = dacSet || (o.write && o.data == 4660);
  EXPECT_TRUE(dacSet) << controller_.output();
  ASSERT_TRUE(h.send("MSDC:STM 65536"));
  expectError(h, "-222", "Argument 'DAC value' is out of range [0,65535].");

  // One read of register 0x23 (opcode 0x823), its answer converted with the log amplifier's
  // constants as the engine holds them (configuration words 7 and 8).
  const std::vector<Opcode> reads = log.opcodesTo(0x23);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_FALSE(reads[0].write);
  // (With the MS off the detector reads 0; the conversion of other readings is the parser
  // rig's.)
  const std::vector<uint32_t> k = blockWords(controller_, kNewConfigParms, 7, 2);
  ASSERT_EQ(k.size(), 2u);
  const double k1 = std::bit_cast<float>(k[0]);
  const double k2 = std::bit_cast<float>(k[1]);
  const double want = k1 * (std::exp2(reads[0].response * k2) - 1.0);
  EXPECT_NEAR(static_cast<double>(abundance), want, 1.0 + want * 1e-6)
      << "raw " << reads[0].response;
}

TEST_F(MsdcLan, TheOpcodeTraceShowsTheMatchingOpcodes) {
  LanHost& h = *host_;
  // Opcode 0x70 whatever its data: the mask covers bits 16 to 23.
  h.sendAll({"DIAG:OPCT 7340032,16711680"});
  EXPECT_EQ(h.ask("DIAG:OPCT?"), "7340032,16711680");
  h.sendAll({"MSDC:MSE 112,#HABC", "MSDC:MSE 113,#HDEF"});
  const std::string trace = traceRing(controller_.port());
  EXPECT_NE(trace.find("Sending OPC[0]=0x700abc"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("=0x710def"), std::string::npos) << "0x71 is not traced";
  // A value without a mask switches the trace off.
  h.sendAll({"DIAG:OPCT 65536,0"});
  EXPECT_EQ(h.ask("DIAG:OPCT?"), "0,0");
  h.sendAll({"MSDC:MSE 112,#H123"});
  EXPECT_EQ(traceRing(controller_.port()).find("=0x700123"), std::string::npos) << "tracing is off";
}

TEST_F(MsdcLan, NoKeepAliveReachesTheEngineWhilePaused) {
  LanHost& h = *host_;
  // The keep-alive comes every 30 s of board time.
  const Sends first = engineSends(controller_, kResetMsTimeout);
  Sends now = first;
  // Real-time limits here are only safety nets: each query lets board time run on.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (now.count == first.count && std::chrono::steady_clock::now() < limit) {
    h.ask("*STB?");
    now = engineSends(controller_, kResetMsTimeout);
  }
  ASSERT_GT(now.count, first.count) << "keep-alives arrive before the pause";

  h.sendAll({"DIAG:HWTT:PAUS"});
  const Sends paused = engineSends(controller_, kResetMsTimeout);
  now = paused;
  // Three periods of board time.
  while (now.boardSeconds < paused.boardSeconds + 95.0 &&
         std::chrono::steady_clock::now() < limit + std::chrono::minutes(3)) {
    h.ask("*STB?");
    now = engineSends(controller_, kResetMsTimeout);
  }
  ASSERT_GE(now.boardSeconds, paused.boardSeconds + 95.0);
  EXPECT_EQ(now.count, paused.count) << "no keep-alive while paused";

  h.sendAll({"DIAG:HWTT:CONT"});
  // At once, without waiting for the next period (which may come as well).
  const Sends resumed = engineSends(controller_, kResetMsTimeout);
  EXPECT_GE(resumed.count, paused.count + 1) << "the time-out is reset at once";
  EXPECT_LT(resumed.boardSeconds, now.boardSeconds + 30.0);
}

}  // namespace
