// The packet log's frames written as a pcap file: only frames, oldest first, byte for byte, with
// the record times; the errors of a log never started, an inconsistent ring and a refused path;
// and the file read back by tshark where it is installed.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "access_fixture.h"
#include "firmware/access/enet_log_pcap.h"

namespace {

uint32_t le32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

class EnetLogPcapTest : public AccessTest {
 protected:
  Bytes readFile(const char* path) {
    std::string host;
    EXPECT_EQ(osPathResolve(path, &host), OS_OK);
    std::ifstream in(host, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  Bytes frame(uint8_t mark, size_t payload) const {
    return ethernet(ctlMac_, kHostMac, 0x88b5, Bytes(payload, mark));
  }
};

TEST_F(EnetLogPcapTest, WritesOnlyTheFramesOldestFirst) {
  ASSERT_EQ(enetLogStart(1), 0);
  // Lengths that need padding in the ring (the pcap record must not carry it).
  const std::vector<Bytes> frames = {frame(1, 47), frame(2, 50), frame(3, 1486)};
  receive(frames[0]);
  enetLogMsg("between two frames");
  ASSERT_EQ(osSemTake(enetBufSem, OS_NO_WAIT), OS_OK);
  receive(frame(9, 20));  // lost: the next record is a lost-records mark
  osSemGive(enetBufSem);
  send(frames[1]);
  receive(ethernet(kBroadcast, kHostMac, ENET_TYPE_IP, Bytes(30, 0)));  // counted only
  receive(frames[2]);

  clearOutput();
  EXPECT_EQ(enetLogPcap("/flash/log.pcap"), 3);
  EXPECT_NE(output().find("Ethernet packet log: 3 frames written to /flash/log.pcap"),
            std::string::npos);
  const Bytes file = readFile("/flash/log.pcap");
  ASSERT_GE(file.size(), 24u);
  EXPECT_EQ(le32(file, 0), 0xa1b2c3d4u);
  EXPECT_EQ(file[4] | file[5] << 8, 2);
  EXPECT_EQ(file[6] | file[7] << 8, 4);
  EXPECT_EQ(le32(file, 16), 65535u);
  EXPECT_EQ(le32(file, 20), 1u);  // Ethernet

  // The times of the ring's frame records, to compare with the file's stamps.
  std::vector<double> times;
  ASSERT_EQ(osSemTake(enetBufSem, OS_NO_WAIT), OS_OK);
  enetLogWalkLocked(
      [&](const EnetRecord& r) {
        if (r.length > 0 && !(r.data[12] == 0xff && r.data[13] == 0xff)) {
          times.push_back(convertTime(&r.time));
        }
        return true;
      },
      nullptr);
  osSemGive(enetBufSem);
  ASSERT_EQ(times.size(), frames.size());

  size_t at = 24;
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_GE(file.size() - at, 16u);
    const double stamp = le32(file, at) + le32(file, at + 4) / 1e6;
    EXPECT_NEAR(stamp, times[i], 1e-6);
    EXPECT_LT(le32(file, at + 4), 1000000u);
    EXPECT_EQ(le32(file, at + 8), frames[i].size());
    EXPECT_EQ(le32(file, at + 12), frames[i].size());
    at += 16;
    ASSERT_GE(file.size() - at, frames[i].size());
    EXPECT_EQ(Bytes(file.begin() + static_cast<long>(at),
                    file.begin() + static_cast<long>(at + frames[i].size())),
              frames[i]);
    at += frames[i].size();
  }
  EXPECT_EQ(at, file.size());

  // tshark, where installed, reads the same three frames.
  if (std::system("command -v tshark >/dev/null 2>&1") == 0) {
    std::string host;
    ASSERT_EQ(osPathResolve("/flash/log.pcap", &host), OS_OK);
    const std::string lengths = host + ".txt";
    ASSERT_EQ(std::system(("tshark -r " + host + " -T fields -e frame.len > " + lengths +
                           " 2>/dev/null").c_str()),
              0);
    std::ifstream in(lengths);
    std::vector<size_t> seen;
    for (size_t n; in >> n;) seen.push_back(n);
    EXPECT_EQ(seen, (std::vector<size_t>{frames[0].size(), frames[1].size(), frames[2].size()}));
    std::remove(lengths.c_str());
  }
}

TEST_F(EnetLogPcapTest, Refusals) {
  clearOutput();
  EXPECT_EQ(enetLogPcap("/flash/none.pcap"), -1);
  EXPECT_NE(output().find("Ethernet packet logging never started.\n"), std::string::npos);
  EXPECT_FALSE(osFileExists("/flash/none.pcap"));

  ASSERT_EQ(enetLogStart(1), 0);
  receive(frame(1, 46));
  struct Case {
    const char* path;
    int result;
  };
  const std::vector<Case> cases = {
      {"/flash/../outside.pcap", -1},  // leaves the flash disk
      {"/nodevice/x.pcap", -1},
      {nullptr, -1},
      {"/flash/ok.pcap", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "(null)");
    clearOutput();
    EXPECT_EQ(enetLogPcap(c.path), c.result);
    if (c.result < 0) {
      EXPECT_NE(output().find("Error writing packet log capture file"), std::string::npos);
    }
  }

  // An inconsistent ring is refused, not walked.
  uint8_t* fill = enetBufFill;
  enetBufFill = enetBufEnd;
  enetBufProc = enetBuf;
  EXPECT_EQ(enetLogPcap("/flash/bad.pcap"), -2);
  EXPECT_FALSE(osFileExists("/flash/bad.pcap"));
  enetBufFill = fill;
  enetBufProc = enetBufEnd;
}

}  // namespace
