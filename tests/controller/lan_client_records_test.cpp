// The LAN client tool (tools/lan_client.py) reading the records a controller process produced:
// a DAT:READ? block passes to standard output byte for byte, --raw writes its body to a file,
// and --decode prints a line a record. The tests' own record reader checks what the tool handed
// over; the scans come from the simulated abundances, so each one has the same two peaks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <sys/wait.h>

#include "tests/controller/lan_host.h"
#include "tests/firmware/run/ms_record_decoder.h"
#include "tests/platform/temp_state_folder.h"

namespace {

// The tool's standard output (bytes as they came) and *status its exit.
std::string runTool(const std::string& arguments, int* status) {
  FILE* pipe = popen((PYTHON3 " " LAN_CLIENT " " + arguments).c_str(), "r");
  if (pipe == nullptr) return "";
  std::string output;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int raw = pclose(pipe);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return output;
}

// One scan, waited for until it is in the buffer.
void scanOnce(LanHost& host) {
  ASSERT_TRUE(host.send("SCN:STRT"));
  ASSERT_TRUE(host.waitUntil("BUF:NREC?", [](long n) { return n == 1; }));
}

msrec::Record onlyScan(const std::string& body) {
  const msrec::Decoded d =
      msrec::decodeMsRecords(reinterpret_cast<const uint8_t*>(body.data()), body.size(), 1);
  EXPECT_TRUE(d.ok()) << d.error;
  EXPECT_EQ(d.records.size(), 1u);
  return d.records.empty() ? msrec::Record{} : d.records[0];
}

TEST(LanClientRecords, ABlockPassesThroughWholeIsWrittenRawAndDecoded) {
  lanwire::Controller controller(false, {"--clock", "virtual"},
                                 lanwire::Controller::kSimulatedStartup);
  ASSERT_GT(controller.port(), 0) << controller.output();
  LanHost host(controller.port());
  ASSERT_TRUE(host.ok());
  // The MS time-out off: on the virtual clock the board's time runs on while the tool starts, and
  // half an hour without a scan would switch the MS off before the next one.
  host.sendAll({"CONFIG:DATA:FAKE PFTBA,DISABLE", "CONFIG:INST:CNTL IGNORE", "CONFIG:INST:MSTO 0",
                "MSC:RDY ON", "SCN:MASS:RANG 60,75", "SCN:THR 8000"});
  const std::string port = "--port " + std::to_string(controller.port()) + " ";
  int status = -1;

  // Standard output: '#', the digit count, the length, the body and the end of line, unchanged;
  // the body holds bytes of every value (the packed abundances), which text decoding would
  // have replaced.
  scanOnce(host);
  const std::string whole = runTool(port + "'DAT:READ?'", &status);
  ASSERT_EQ(status, 0) << whole;
  ASSERT_GE(whole.size(), 4u);
  ASSERT_EQ(whole[0], '#');
  const size_t digits = static_cast<size_t>(whole[1] - '0');
  ASSERT_TRUE(digits >= 1 && digits <= 9) << whole;
  const size_t length = std::stoul(whole.substr(2, digits));
  ASSERT_EQ(whole.size(), 2 + digits + length + 1) << "the block and its end of line only";
  EXPECT_EQ(whole.back(), '\n');
  const msrec::Record first = onlyScan(whole.substr(2 + digits, length));
  ASSERT_EQ(first.type, msrec::kScan);
  ASSERT_EQ(first.points.size(), 2u);
  EXPECT_EQ(first.field("basePeak"), 1380u) << "69.00 AMU";
  EXPECT_GT(first.field("basePeakAbund") >> 14, 0u) << "a packed abundance with its exponent";

  // --raw: the body alone into the file, nothing on standard output.
  scanOnce(host);
  TempStateFolder scratch;
  const std::string file = scratch / "body";
  EXPECT_EQ(runTool(port + "--raw " + file + " 'DAT:READ?'", &status), "");
  EXPECT_EQ(status, 0);
  std::ifstream in(file, std::ios::binary);
  const std::string body{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const msrec::Record second = onlyScan(body);
  EXPECT_EQ(second.noWords, first.noWords);
  EXPECT_EQ(second.points, first.points) << "the same scan of the same table";
  EXPECT_GT(second.retentionTime, first.retentionTime);

  // --decode: one line for the record, its figures as the tests' reader finds them.
  scanOnce(host);
  const std::string lines = runTool(port + "--decode 'DAT:READ?'", &status);
  EXPECT_EQ(status, 0) << lines;
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines, m, std::regex("SCAN +signal=0 rt=([0-9]+\\.[0-9]{3})s "
                                                    "points=2 base=69\\.00 abundance=([0-9]+)\n")))
      << lines;
  EXPECT_GT(std::lround(std::stod(m[1].str()) * 1000.0), static_cast<long>(second.retentionTime));
  const uint32_t packed = static_cast<uint32_t>(first.field("basePeakAbund"));
  const double unpacked = (packed & 0x3FFF) * std::pow(8.0, packed >> 14);
  EXPECT_EQ(std::stod(m[2].str()), unpacked);

  // Nothing left: the empty block decodes to no line, and a text answer stays text.
  EXPECT_EQ(runTool(port + "--decode 'DAT:READ?' 'BUF:NREC?'", &status), "0\n");
  EXPECT_EQ(status, 0);
}

}  // namespace
