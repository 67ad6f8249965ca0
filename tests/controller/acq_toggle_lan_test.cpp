// Acquire toggles through a controller process on the virtual clock (the default Heron, simulated
// abundances), driven by a host that speaks only the wire protocol. What the electronics are sent
// is read the way a service engineer reads it: DIAG:OPCT makes the engine interface trace every
// opcode to the lens register of "iris", and TRCE:LIST? hands the trace ring to the host. A start
// sends the toggled lens its first level, a stop its on value; the mass toggle and the
// definitions themselves send nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/controller/lan_host.h"

namespace {

const std::vector<std::string> kVirtualClock = {"--clock", "virtual"};
const std::string kNoErrors = "0,\": No errors\"";
// DIAG:OPCT's words are (opcode << 16) | data: every write to register 0x1C, whatever its data.
constexpr int kIrisOpcode = 0x1C << 16;
constexpr int kOpcodeMask = 0xFF << 16;

// A second connection of the same host for the trace ring: a block reply read whole.
class TraceReader {
 public:
  explicit TraceReader(int port) : client_(port) {
    if (!client_.ok()) return;
    const Lan_ConnectResp r = client_.connect("inst0");
    if (r.error == 0) sid_ = r.sid;
  }
  ~TraceReader() {
    if (sid_ >= 0) client_.disconnect(sid_);
  }
  bool ok() const { return sid_ >= 0; }

  // The data words of every traced opcode to the register, as "0x1cDDDD", in the ring's order.
  std::vector<std::string> tracedWrites() {
    std::vector<std::string> words;
    const std::string ring = block("TRCE:LIST?");
    static const std::regex sent("AE_SendOPCSet: Sending OPC\\[[0-9]+\\]=(0x1c[0-9a-f]{4})");
    for (std::sregex_iterator it(ring.begin(), ring.end(), sent), end; it != end; ++it)
      words.push_back((*it)[1].str());
    return words;
  }

 private:
  // The body of a definite-length block reply ("" when the reply is not one).
  std::string block(const std::string& query) {
    if (client_.write(sid_, query + "\n").error != 0) return "";
    std::string reply;
    for (int i = 0; i < 256; ++i) {
      const lanwire::ReadResult r = client_.read(sid_, 0x40000);
      if (r.error != 0) break;
      reply += r.data;
      if (reply.size() < 2 || reply[0] != '#' || reply[1] < '1' || reply[1] > '9') break;
      const size_t digits = static_cast<size_t>(reply[1] - '0');
      if (reply.size() < 2 + digits) continue;
      const size_t length = std::stoul(reply.substr(2, digits));
      if (reply.size() < 2 + digits + length) continue;
      return reply.substr(2 + digits, length);
    }
    return "";
  }

  lanwire::Client client_;
  int sid_ = -1;
};

class AcqToggleLanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(controller_.port(), 0) << controller_.output();
    host_ = std::make_unique<LanHost>(controller_.port());
    trace_ = std::make_unique<TraceReader>(controller_.port());
    ASSERT_TRUE(host_->ok());
    ASSERT_TRUE(trace_->ok());
    host_->sendAll({"CONFIG:DATA:FAKE PFTBA,DISABLE", "CONFIG:INST:CNTL IGNORE", "MSC:RDY ON",
                    "SCN:MASS:RANG 60,75", "SCN:THR 8000", "DAT:MODE:UREC 10000",
                    "DIAG:OPCT " + std::to_string(kIrisOpcode) + "," +
                        std::to_string(kOpcodeMask)});
  }

  // The writes to the iris register traced since the last call.
  std::vector<std::string> newWrites() {
    const std::vector<std::string> all = trace_->tracedWrites();
    // The ring keeps its oldest lines until it wraps; a multiset difference stays right when
    // the same word was sent before.
    std::map<std::string, int> seen;
    for (const std::string& w : seen_) ++seen[w];
    std::vector<std::string> fresh;
    for (const std::string& w : all) {
      if (seen[w] > 0) {
        --seen[w];
      } else {
        fresh.push_back(w);
      }
    }
    seen_ = all;
    return fresh;
  }

  lanwire::Controller controller_{false, kVirtualClock, ""};
  std::unique_ptr<LanHost> host_;
  std::unique_ptr<TraceReader> trace_;
  std::vector<std::string> seen_;
};

TEST_F(AcqToggleLanTest, AStartSendsTheFirstLevelsAndAStopTheOnValues) {
  LanHost& h = *host_;
  newWrites();
  // The words the electronics take for iris at 10 V and at 150 V, as the host's own settings
  // send them; 150 V stays iris's on value.
  h.sendAll({"MSC:PARM:NAME iris", "MSC:PARM:ACT 10"});
  const std::vector<std::string> at10 = newWrites();
  ASSERT_EQ(at10.size(), 1u);
  h.sendAll({"MSC:PARM:ACT 150"});
  const std::vector<std::string> at150 = newWrites();
  ASSERT_EQ(at150.size(), 1u);
  ASSERT_NE(at10, at150);

  // Two levels each: the mass axis at 100 and 200 AMU, iris at 10 V then 20 V with waits.
  h.sendAll({"ACQ:TOGL MASS,100,200", "ACQ:TOGL:PARM:WAIT iris,10,5,20,7"});
  EXPECT_EQ(h.ask("ACQ:TOGL:PARM:WAIT?"), "mass,100.00,0,200.00,0,iris,10.00,5,20.00,7");
  EXPECT_EQ(h.ask("ACQ:TOGL?"), "mass,100.00,200.00,iris,10.00,20.00");
  // A third level and a word for a wait are refused.
  ASSERT_TRUE(h.send("ACQ:TOGL iris,10,20,30"));
  EXPECT_EQ(h.errors().substr(0, 5), "-222,");
  ASSERT_TRUE(h.send("ACQ:TOGL:PARM:WAIT iris,10,soon,20,7"));
  EXPECT_EQ(h.errors().substr(0, 5), "-222,");
  EXPECT_TRUE(newWrites().empty()) << "a definition sends nothing";

  // Readying the MS switches iris's group on, which sends its on value: not the toggle's.
  h.sendAll({"MSC:RDY ON"});
  newWrites();
  ASSERT_TRUE(h.send("ACQ:STRT SCN"));
  ASSERT_EQ(h.errors(), kNoErrors);
  EXPECT_EQ(newWrites(), at10) << controller_.output();
  EXPECT_EQ(h.ask("MSC:PARM:ACT?"), "10.00");
  EXPECT_TRUE(host_->recordsArrive()) << "the toggled acquisition runs";

  ASSERT_TRUE(h.send("ACQ:STOP"));
  ASSERT_EQ(h.errors(), kNoErrors);
  EXPECT_EQ(newWrites(), at150);
  EXPECT_EQ(h.ask("MSC:PARM:ACT?"), "150.00");
  EXPECT_EQ(h.ask("MSC:PARM:PROG?"), "150.00");
  EXPECT_TRUE(host_->recordsStop());

  // Cleared, a start sends iris nothing.
  h.sendAll({"ACQ:TOGL:CLR", "MSC:RDY ON"});
  newWrites();
  h.sendAll({"ACQ:STRT SCN"});
  EXPECT_EQ(h.ask("ACQ:TOGL?"), "");
  EXPECT_TRUE(newWrites().empty());
  h.sendAll({"ACQ:STOP"});
  EXPECT_TRUE(newWrites().empty());
}

}  // namespace
