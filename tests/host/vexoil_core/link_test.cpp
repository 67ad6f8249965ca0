// The link's behaviour against a controller: the error path with the controller's text, the poll
// word and its latch, a scan read through the data reader, the device lock, a reboot during a
// request, and a request without a controller.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "tests/firmware/run/ms_record_decoder.h"
#include "tests/host/vexoil_core/vexoil_fixture.h"

namespace {

class VexoilLinkQuill : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = presetController("quill").port();
    ASSERT_NE(port_, 0);
    session_ = openSession(port_, "quill");
    ASSERT_EQ(request(session_.get(), 1090, VxForm::WriteFunction).status, 0);
  }
  int port_ = 0;
  SessionPtr session_;
};

TEST_F(VexoilLinkQuill, RefusedCommandsGiveTheControllersErrorAndItsKind) {
  static uint8_t tune[3395];
  static intptr_t pairs[2];
  struct Case {
    const char* what;
    std::vector<std::string> before;  // sent on the test's own session first
    int id;
    VxForm form;
    std::initializer_list<intptr_t> words;
    int detail;
    const char* text;  // the start of the controller's error text
  };
  tune[216 + 16] = 1;
  put<double>(tune, 860, 99999.0);
  pairs[0] = reinterpret_cast<intptr_t>(tune + 216 + 16);
  pairs[1] = reinterpret_cast<intptr_t>(tune + 860);
  const Case cases[] = {
      {"MS parameter out of range", {}, 1103, VxForm::WriteFormat,
       {1, reinterpret_cast<intptr_t>(pairs)}, TQIL_DETAIL_EXECUTION, "-222,\""},
      {"a scan with the MS off", {"MSC:RDY OFF", "*OPC?"}, 1068, VxForm::WriteFunction, {},
       TQIL_DETAIL_DEVICE, "1201,\""},
  };
  LanHost host(port_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& b : c.before) {
      if (b.back() == '?') {
        host.ask(b);
      } else {
        host.send(b);
      }
    }
    const VxReply r = request(session_.get(), c.id, c.form, c.words);
    EXPECT_EQ(r.status, TQIL_CMD_ERROR);
    EXPECT_EQ(r.detail, c.detail);
    EXPECT_EQ(r.errorText.rfind(c.text, 0), 0u) << r.errorText;
    // The error queue was read: the next request is clean.
    EXPECT_EQ(request(session_.get(), 1046, VxForm::WriteFunction).status, 0);
  }
}

TEST_F(VexoilLinkQuill, FrontPanelTextLatchesInThePollWordUntilRead) {
  int16_t word = 0;
  ASSERT_EQ(vx_Poll(session_.get(), &word), 0);
  EXPECT_EQ(word & 0x02, 0);
  ASSERT_EQ(vx_RawCommand(session_.get(), "LUI:MSG:XMIT 'TUNE'"), 0);
  std::string done;
  ASSERT_EQ(vx_RawQuery(session_.get(), "*OPC?", &done), 0);
  ASSERT_EQ(vx_Poll(session_.get(), &word), 0);
  EXPECT_EQ(word & 0x02, 0x02);
  // The latch holds without a new event.
  ASSERT_EQ(vx_Poll(session_.get(), &word), 0);
  EXPECT_EQ(word & 0x02, 0x02);
  VxReply r = request(session_.get(), 1041, VxForm::QueryFunctionShort, {0});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.integer & 0x2000, 0x2000);
  r = request(session_.get(), 1039, VxForm::QueryFunctionString, {}, 1024);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.text, "TUNE");
  // Read: cleared.
  ASSERT_EQ(vx_Poll(session_.get(), &word), 0);
  EXPECT_EQ(word & 0x02, 0);
  EXPECT_EQ(request(session_.get(), 1041, VxForm::QueryFunctionShort, {0}).integer, 0);
}

TEST_F(VexoilLinkQuill, ScanWithTheCalibrantHasItsPeaks) {
  uint8_t scan[46] = {};
  put<int16_t>(scan, 10, 0);
  put<double>(scan, 12, 50.0);
  put<double>(scan, 20, 550.0);
  put<double>(scan, 28, 0.1);
  put<uint32_t>(scan, 36, 100);
  put<int16_t>(scan, 40, 64);  // 64 samples a step: slow enough that the axis shows no lag
  put<int16_t>(scan, 42, 1);
  struct Step {
    int id;
    VxForm form;
    std::initializer_list<intptr_t> words;
  };
  const Step steps[] = {
      {1047, VxForm::WriteFunction, {}},
      {1110, VxForm::WriteFormat, {halves(0, 1)}},
      {1034, VxForm::WriteFunction, {}},
      {1107, VxForm::WriteFormat, {reinterpret_cast<intptr_t>(scan)}},
      {1068, VxForm::WriteFunction, {}},
      {1121, VxForm::WriteFormat, {1, 65536}},
  };
  for (const Step& s : steps) {
    const VxReply r = request(session_.get(), s.id, s.form, s.words);
    ASSERT_EQ(r.status, 0) << s.id << " " << r.errorText;
  }
  std::vector<uint8_t> data(65536);
  long count = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (count == 0 && std::chrono::steady_clock::now() < limit) {
    ASSERT_EQ(vx_DataP(session_.get(), data.data(), static_cast<long>(data.size()), &count), 0);
    if (count == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(count, 0);
  const msrec::Decoded d = msrec::decodeMsRecords(data.data(), static_cast<size_t>(count), 1);
  ASSERT_TRUE(d.ok()) << d.error;
  ASSERT_FALSE(d.records.empty());
  const msrec::Record& rec = d.records[0];
  EXPECT_EQ(rec.type, msrec::kScan);
  for (double mass : {69.0, 219.0, 502.0}) {
    bool found = false;
    for (const msrec::Point& p : rec.points) {
      found = found || (p.abundance > 0 && std::abs(p.mass / 20.0 - mass) <= 0.1);
    }
    EXPECT_TRUE(found) << mass;
  }
  EXPECT_EQ(request(session_.get(), 1110, VxForm::WriteFormat, {halves(0, 0)}).status, 0);
}

TEST_F(VexoilLinkQuill, DataReaderHandsOutWholeRecordsAndKeepsTheRest) {
  uint8_t scan[46] = {};
  put<double>(scan, 12, 60.0);
  put<double>(scan, 20, 75.0);
  put<double>(scan, 28, 0.1);
  put<int16_t>(scan, 40, 64);
  put<int16_t>(scan, 42, 1);
  for (int id : {1047, 1034}) ASSERT_EQ(request(session_.get(), id, VxForm::WriteFunction).status, 0);
  ASSERT_EQ(request(session_.get(), 1110, VxForm::WriteFormat, {halves(0, 1)}).status, 0);
  ASSERT_EQ(request(session_.get(), 1107, VxForm::WriteFormat, {reinterpret_cast<intptr_t>(scan)}).status, 0);
  LanHost host(port_);
  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(request(session_.get(), 1068, VxForm::WriteFunction).status, 0);
    ASSERT_TRUE(host.waitUntil("BUF:NREC?", [i](long n) { return n >= i; }));
  }
  ASSERT_EQ(request(session_.get(), 1121, VxForm::WriteFormat, {3, 65536}).status, 0);
  // Room for one and a half records: each call hands out one whole record, the block read once.
  std::vector<uint8_t> data(65536);
  long count = 0;
  ASSERT_EQ(vx_DataP(session_.get(), data.data(), static_cast<long>(data.size()), &count), 0);
  const msrec::Decoded first = msrec::decodeMsRecords(data.data(), static_cast<size_t>(count), 1);
  ASSERT_TRUE(first.ok()) << first.error;
  ASSERT_EQ(first.records.size(), 3u) << "the whole block fits";
  const long recordBytes = 2 * static_cast<long>(first.records[0].noWords);

  for (int i = 1; i <= 3; ++i) {
    ASSERT_EQ(request(session_.get(), 1068, VxForm::WriteFunction).status, 0);
    ASSERT_TRUE(host.waitUntil("BUF:NREC?", [i](long n) { return n >= i; }));
  }
  ASSERT_EQ(request(session_.get(), 1121, VxForm::WriteFormat, {3, 65536}).status, 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(vx_DataP(session_.get(), data.data(), recordBytes + recordBytes / 2, &count), 0);
    ASSERT_EQ(count, recordBytes) << "call " << i;
    const msrec::Decoded one = msrec::decodeMsRecords(data.data(), static_cast<size_t>(count), 1);
    ASSERT_TRUE(one.ok()) << one.error;
    ASSERT_EQ(one.records.size(), 1u);
    EXPECT_EQ(one.records[0].type, msrec::kScan);
  }
  EXPECT_EQ(host.number("BUF:NREC?"), 0) << "all three came in the one block";
  ASSERT_EQ(request(session_.get(), 1110, VxForm::WriteFormat, {halves(0, 0)}).status, 0);
}

TEST_F(VexoilLinkQuill, DeviceLockKeepsOtherSessionsOut) {
  SessionPtr other = openSession(port_, "quill");
  ASSERT_EQ(vx_SetLock(session_.get(), true), 0);
  EXPECT_EQ(request(other.get(), 1046, VxForm::WriteFunction).status, TQIL_NO_LOCK);
  EXPECT_EQ(request(session_.get(), 1046, VxForm::WriteFunction).status, 0) << "the holder goes on";
  ASSERT_EQ(vx_SetLock(session_.get(), false), 0);
  EXPECT_EQ(request(other.get(), 1046, VxForm::WriteFunction).status, 0);
}

TEST_F(VexoilLinkQuill, ForcedFailureReplacesOnlyTheNextRequestOfItsId) {
  vx_FailNext(session_.get(), 1040, TQIL_CMD_ERROR, TQIL_DETAIL_DEVICE, "1201,\"not ready\"");
  EXPECT_EQ(request(session_.get(), 1046, VxForm::WriteFunction).status, 0) << "another id";
  VxReply r = request(session_.get(), 1040, VxForm::QueryFunctionShort, {1});
  EXPECT_EQ(r.status, TQIL_CMD_ERROR);
  EXPECT_EQ(r.detail, TQIL_DETAIL_DEVICE);
  EXPECT_EQ(r.errorText, "1201,\"not ready\"");
  r = request(session_.get(), 1040, VxForm::QueryFunctionShort, {1});
  EXPECT_EQ(r.status, 0);
}

// A port nothing listens on.
int deadPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
  close(fd);
  return ntohs(at.sin_port);
}

TEST(VexoilLinkNone, WithoutAControllerEveryRequestGetsNoAnswer) {
  SessionPtr s = openSession(deadPort(), "quill");
  EXPECT_EQ(request(s.get(), 1090, VxForm::WriteFunction).status, TQIL_NO_ANSWER);
  EXPECT_EQ(vx_Family(s.get()), VxFamily::None);
  int16_t word = 0;
  EXPECT_EQ(vx_Poll(s.get(), &word), TQIL_NO_ANSWER);
  long count = 0;
  char buffer[16];
  EXPECT_EQ(vx_DataP(s.get(), buffer, sizeof buffer, &count), TQIL_NO_ANSWER);
}

// Whether the process is seen stopped (state T in /proc) within ten seconds: a stop signal takes
// effect once every thread of the process has taken it, not when kill returns.
bool stoppedSoon(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(path);
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T') {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(VexoilLinkReboot, SilenceThenARebootBreakTheLink) {
  lanwire::Controller controller(false, {"--clock", "virtual", "--instrument", "quill"}, "");
  ASSERT_NE(controller.port(), 0);
  ASSERT_TRUE(instrumentReady(controller.port()));
  SessionPtr s = openSession(controller.port(), "quill");
  ASSERT_EQ(request(s.get(), 1090, VxForm::WriteFunction).status, 0);
  EXPECT_EQ(vx_Family(s.get()), VxFamily::Quill);

  // A controller that stops answering: no answer within the wire time-out, the link dropped;
  // once it answers again the next request makes a new link.
  vx_SetWireTimeout(s.get(), 300);
  ASSERT_EQ(kill(controller.pid(), SIGSTOP), 0);
  ASSERT_TRUE(stoppedSoon(controller.pid())) << "the controller did not stop";
  const VxReply silent = request(s.get(), 1040, VxForm::QueryFunctionShort, {1});
  kill(controller.pid(), SIGCONT);
  EXPECT_EQ(silent.status, TQIL_NO_ANSWER);
  EXPECT_EQ(vx_Family(s.get()), VxFamily::None) << "the link was dropped";
  vx_SetWireTimeout(s.get(), -1);
  EXPECT_EQ(request(s.get(), 1040, VxForm::QueryFunctionShort, {1}).status, 0);
  EXPECT_EQ(vx_Family(s.get()), VxFamily::Quill);

  ASSERT_EQ(vx_RawCommand(s.get(), "BOOT"), 0);
  // The controller goes down under the link: the request in flight, or the next one, breaks.
  // The restart waits on the controller's clock, which here runs only while its tasks are idle,
  // so how long that takes in real time depends on the machine's load: wait by the real clock.
  int status = 0;
  int answered = 0;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (status == 0 && std::chrono::steady_clock::now() < giveUp) {
    status = request(s.get(), 1040, VxForm::QueryFunctionShort, {1}).status;
    if (status == 0) {
      ++answered;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  EXPECT_EQ(status, TQIL_LINK_BROKEN) << "after " << answered << " answered requests";
  EXPECT_EQ(vx_Family(s.get()), VxFamily::None) << "the link was dropped";
  EXPECT_EQ(request(s.get(), 1040, VxForm::QueryFunctionShort, {1}).status, TQIL_NO_ANSWER);
}

}  // namespace
