// The packet log's ring: which frames it keeps, the marks for lost records and broadcasts, its
// end on a communication error, printing the last n records, making room by dropping the oldest,
// and the printer's refusal of an inconsistent ring.
#include <cstring>
#include <string>
#include <vector>

#include "access_fixture.h"
#include "firmware/access/instrument_hooks.h"
#include "platform/kernel/net_capture.h"

namespace {

// Drives the packet log from its receive and send hooks through to the printed text. A test
// typically starts the log with enetLogStart, pushes frames through the fixture's receive or send,
// and compares the records that recordTexts splits out of printLog's output. The ring is global
// state, reached through enetBuf, enetBufProc, enetBufFill, enetBufEnd and enetBufSem, and some
// tests hold its semaphore or overwrite its pointers and records to force losses and damage. Such
// a test must give back the semaphore or restore the pointers before it can go on logging or
// printing.
class EnetLogTest : public AccessTest {
 protected:
  // A UDP datagram; the controller's own frames go from its address to the host's.
  Bytes ipFrame(const uint8_t* dst, const uint8_t* src) const {
    // Only the controller's MAC selects its own IP as source. Frames from any other station carry
    // the host's IP, so the printed addresses do not tell kOtherMac from kHostMac.
    bool fromController = std::memcmp(src, ctlMac_, 6) == 0;
    return ethernet(dst, src, ENET_TYPE_IP,
                    fromController ? ipv4(kCtlIp, kHostIp, 17, Bytes{1, 2, 3, 4})
                                   : ipv4(kHostIp, kCtlIp, 17, Bytes{1, 2, 3, 4}));
  }
  static Bytes arpRequest() {
    Bytes arp;
    // Hardware type 1 is Ethernet, the lengths 6 and 4 are those of MAC and IPv4 addresses, and
    // the later 1 is the request opcode.
    put16(&arp, 1);
    put16(&arp, ENET_TYPE_IP);
    arp.push_back(6);
    arp.push_back(4);
    put16(&arp, 1);
    putBytes(&arp, kHostMac, 6);
    putBytes(&arp, kHostIp, 4);
    putBytes(&arp, kBroadcast, 6);
    putBytes(&arp, kCtlIp, 4);
    return ethernet(kBroadcast, kHostMac, ENET_TYPE_ARP, arp);
  }
  // A frame of an unknown type carrying a sequence number in its first two payload bytes.
  Bytes numbered(uint16_t n, size_t payload) const {
    // The payload must be at least 2 bytes long. The number goes in high byte first, so frame 4
    // reads as 88b50004 in the printed hex, right after the type.
    Bytes body(payload, 0xa5);
    body[0] = static_cast<uint8_t>(n >> 8);
    body[1] = static_cast<uint8_t>(n);
    return ethernet(ctlMac_, kOtherMac, 0x88b5, body);
  }
};

// Eleven frames give seven records: three are dropped, the two IP broadcasts share one count
// record, and the other six are kept.
TEST_F(EnetLogTest, SelectionKeepsTheControllersTrafficAndArpBroadcasts) {
  ASSERT_EQ(enetLogStart(1), 0);
  uint8_t ctl[6];
  std::memcpy(ctl, ctlMac_, 6);
  struct Case {
    const char* what;
    Bytes frame;
    bool input;
  };
  // Records expected: the texts below in this order.
  const std::vector<Case> cases = {
      {"other host to a third: not kept", ipFrame(kThirdMac, kOtherMac), true},
      {"host to controller: kept, host learned", ipFrame(ctl, kHostMac), true},
      {"other host to a third again: not kept", ipFrame(kThirdMac, kOtherMac), true},
      {"controller to host: kept", ipFrame(kHostMac, ctl), false},
      {"learned host to another: kept", ipFrame(kThirdMac, kHostMac), true},
      {"IP broadcast: counted only", ipFrame(kBroadcast, kOtherMac), true},
      {"IP broadcast: counted only", ipFrame(kBroadcast, kThirdMac), true},
      {"ARP broadcast: kept after the count", arpRequest(), true},
      {"runt frame: not kept", Bytes(10, 0), true},
      {"other host to the controller: kept, host stays", ipFrame(ctl, kOtherMac), true},
      {"first host to another again: kept", ipFrame(kThirdMac, kHostMac), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.input) {
      receive(c.frame);
    } else {
      send(c.frame);
    }
  }
  std::vector<std::string> texts = recordTexts(printLog(100));
  std::vector<std::string> expected = {" 010.000.000.002 ->  IP UDP",
                                       " 010.000.000.002 <-  IP UDP",
                                       " 010.000.000.002 -> 010.000.000.009  IP UDP",
                                       " <2 broadcast packets>",
                                       " ARP",
                                       " 010.000.000.002 ->  IP UDP",
                                       " 010.000.000.002 -> 010.000.000.009  IP UDP"};
  ASSERT_EQ(texts.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // Only the first line of a record is compared, so any detail printed below it does not matter
    // here.
    EXPECT_EQ(texts[i].substr(0, texts[i].find('\n')), expected[i]) << i;
  }
  // The host is learned once: kOtherMac also addressed the controller later, yet the first
  // sender's MAC is still held.
  EXPECT_EQ(std::memcmp(pcEnetID, kHostMac, 6), 0);
}

TEST_F(EnetLogTest, StartAndEndSwitchPromiscuousReceptionAndTheHooks) {
  ASSERT_EQ(enetLogStart(1), 0);
  // Without promiscuous mode the controller would not receive frames between two other stations,
  // which the selection needs for the learned host.
  EXPECT_EQ(immrRead16(ENET_SCC1_PSMR) & ENET_PSMR_PROMISCUOUS, ENET_PSMR_PROMISCUOUS);
  clearOutput();
  EXPECT_EQ(enetLogEnd(), 0);
  EXPECT_EQ(output(), "Ethernet packet logging hooks removed.\n");
  EXPECT_EQ(immrRead16(ENET_SCC1_PSMR) & ENET_PSMR_PROMISCUOUS, 0);
  receive(ipFrame(ctlMac_, kHostMac));  // the hooks are gone: not kept
  std::vector<std::string> texts = recordTexts(printLog(100));
  // The ring can still be printed after the end, and its single record is the message that
  // enetLogEnd itself logged.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], " MSG: {tMain} Ending enet log: enetLogEnd");
  clearOutput();
  enetLogEnd();
  EXPECT_EQ(output(), "Ethernet packet logging not active.\n");
}

TEST_F(EnetLogTest, HostFramesAreCapturedOnlyWhileTheLogRuns) {
  const uint8_t loopback[4] = {127, 0, 0, 1};
  osNetIfDetachAll();
  ASSERT_EQ(osNetIfAttach("cpm0", ctlMac_, loopback, kMask), OS_OK);
  // This first start only probes whether the host permits capture. It is stopped again below, so
  // that later checks of osNetCaptureRunning see only what the log does.
  if (osNetCaptureStart("cpm0", {40123}) != OS_OK) {
    GTEST_SKIP() << "frame capture is not available on this host";
  }
  osNetCaptureStop();
  // No server port known: the log runs without a capture.
  ASSERT_EQ(enetLogStart(1), 0);
  EXPECT_FALSE(osNetCaptureRunning());
  enetLogEnd();
  // Supplying a port starts nothing by itself; the capture begins with the next enetLogStart.
  enetLogLanPortsHook = [] { return EnetLanPorts{40123, 0, 0}; };
  EXPECT_FALSE(osNetCaptureRunning()) << "nothing is captured before the log starts";
  ASSERT_EQ(enetLogStart(1), 0);
  EXPECT_TRUE(osNetCaptureRunning());
  enetLogEnd();
  EXPECT_FALSE(osNetCaptureRunning()) << "the end of the log ends the capture";
}

TEST_F(EnetLogTest, CommunicationErrorEndsTheLogOnlyWhenStartedSo) {
  struct Case {
    int flag;
    bool activeAfter;
    std::string lastRecord;
  };
  for (const Case& c : {Case{0, false, " MSG: {tMain} Ending enet log: enetLogEnd"},
                        Case{1, true, " MSG: {tMain} Ending enet log: lan: error = 5"}}) {
    SCOPED_TRACE(c.flag);
    // The exception report is written only once while this flag is set, so it is cleared to let
    // each case produce its own.
    excLogged = 0;
    ASSERT_EQ(enetLogStart(c.flag), 0);
    receive(ipFrame(ctlMac_, kHostMac));
    InstrumentCommErrorHook("lan: error = %d", 5);
    EXPECT_EQ(enetLoggingActive != 0, c.activeAfter);
    std::vector<std::string> texts = recordTexts(printLog(100));
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), c.lastRecord);
    // The communication error also requests the exception report. The delay and the wait let the
    // EXLG task finish the file before it is read.
    osTaskDelay(2);
    waitTask("EXLG");
    EXPECT_EQ(fileText(EXC_LOG_FILE).rfind("Unexpected Exception: Task='tMain', Error=", 0), 0u);
    if (enetLoggingActive) enetLogEnd();
  }
}

TEST_F(EnetLogTest, PrintsTheLastNRecordsOrAllAfterTheReport) {
  // Starts at a value the printer does not return here, so the -1 below proves that the status was
  // set.
  int status = 1;
  std::string never = printLog(0, &status);
  EXPECT_EQ(status, -1);
  EXPECT_NE(never.find("Ethernet packet logging never started.\n"), std::string::npos);

  ASSERT_EQ(enetLogStart(1), 0);
  for (uint16_t i = 0; i < 7; ++i) receive(numbered(i, 20));

  std::string last3 = printLog(3, &status);
  EXPECT_EQ(status, 0);
  std::vector<std::string> texts = recordTexts(last3);
  ASSERT_EQ(texts.size(), 3u);
  // The last 3 of frames 0 to 6 begin with number 4. Its length of 34 is the 14-byte Ethernet
  // header plus 20 payload bytes.
  EXPECT_NE(texts[0].find("<ETHER[34]0x"
                          "00802f102030"
                          "00105a0a0b0c"
                          "88b5"
                          "0004"),
            std::string::npos)
      << texts[0];
  EXPECT_NE(last3.find("Ethernet packet log printed. (3 of 7 total packets)\n"), std::string::npos);
  EXPECT_EQ(last3.find("Error opening task info file input"), std::string::npos);

  std::string all = printLog(0, &status);
  // A count of 0 prints all records and puts the exception report first. No report file exists
  // here, so the open error stands in its place, whereas the count of 3 above left that part out.
  EXPECT_EQ(all.rfind("Error opening task info file input = ", 0), 0u);
  EXPECT_EQ(recordTexts(all).size(), 7u);
  EXPECT_NE(all.find("Ethernet packet log printed. (7 of 7 total packets)\n"), std::string::npos);
}

TEST_F(EnetLogTest, MessagesAreCutAndLossesMarked) {
  ASSERT_EQ(enetLogStart(1), 0);
  enetLogMsg("%s", std::string(200, 'x').c_str());
  // A writer that cannot have the ring within its wait marks the loss instead.
  ASSERT_EQ(osSemTake(enetBufSem, OS_NO_WAIT), OS_OK);
  receive(numbered(1, 20));
  enetLogMsg("lost too");
  osSemGive(enetBufSem);
  receive(numbered(2, 20));

  std::vector<std::string> texts = recordTexts(printLog(100));
  // The frame and the message lost while the semaphore was held share one mark, which sits between
  // the records written before and after.
  ASSERT_EQ(texts.size(), 3u);
  std::string message = "{tMain} " + std::string(200, 'x');
  // The 79 characters include the task prefix: 8 for "{tMain} " and 71 of the 200 x's.
  EXPECT_EQ(texts[0], " MSG: " + message.substr(0, 79));
  EXPECT_EQ(texts[1], " ...");
  EXPECT_NE(texts[2].find("88b50002"), std::string::npos) << texts[2];
}

TEST_F(EnetLogTest, FullRingDropsTheOldestRecords) {
  ASSERT_EQ(enetLogStart(1), 0);
  const int frames = 2000;  // about three laps of 1500-byte frames
  // A payload of 1486 plus the 14-byte header makes 1500 bytes, so 2000 frames offer 3,000,000
  // bytes and about a third of them remain.
  for (int i = 0; i < frames; ++i) receive(numbered(static_cast<uint16_t>(i), 1486));
  ASSERT_TRUE(enetLogConsistent());
  std::string printed = printLog(0);
  std::vector<std::string> texts = recordTexts(printed);
  ASSERT_GT(texts.size(), 600u);
  ASSERT_LT(texts.size(), 700u);
  // The records kept are the newest ones, consecutive, ending with the last frame.
  int expected = frames - static_cast<int>(texts.size());
  for (const std::string& text : texts) {
    size_t at = text.find("88b5");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(std::stoi(text.substr(at + 4, 4), nullptr, 16), expected) << text.substr(0, 80);
    ++expected;
  }
  char closing[96];
  // Dropped records leave the total as well, so both numbers equal the count still in the ring,
  // not 2000.
  std::snprintf(closing, sizeof closing, "(%zu of %zu total packets)", texts.size(), texts.size());
  EXPECT_NE(printed.find(closing), std::string::npos);
}

TEST_F(EnetLogTest, InconsistentRingIsReportedNotWalked) {
  ASSERT_EQ(enetLogStart(1), 0);
  receive(numbered(1, 20));
  receive(numbered(2, 20));

  // Pointers out of order.
  uint8_t* fill = enetBufFill;
  enetBufFill = enetBufEnd;
  enetBufProc = enetBuf;
  int status = 0;
  std::string out = printLog(5, &status);
  EXPECT_EQ(status, -2);
  EXPECT_EQ(out.rfind("Ethernet packet log inconsistant.\n  enetBuf=0x", 0), 0u) << out;
  enetBufFill = fill;
  // With the fill pointer back inside the ring, this position passes the pointer check again, so
  // the next prints get as far as walking the records.
  enetBufProc = enetBufEnd;

  // A record whose next address points back.
  uint64_t back = reinterpret_cast<uintptr_t>(enetBuf);
  // The next address is 8 bytes at offset 14 of a record, copied bytewise because it need not be
  // aligned. Here the first record points to itself, which would never let a walk advance.
  std::memcpy(enetBuf + 14, &back, sizeof back);
  out = printLog(5, &status);
  // Damage found during the walk ends the printing but still returns 0, unlike the -2 for bad ring
  // pointers.
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("Ethernet packet log inconsistant: p=0x"), std::string::npos) << out;
  EXPECT_NE(out.find("(0 of 0 total packets)"), std::string::npos) << out;

  // A record whose next address lies beyond the newest record.
  uint64_t beyond = reinterpret_cast<uintptr_t>(fill) + 64;
  std::memcpy(enetBuf + 14, &beyond, sizeof beyond);
  out = printLog(5, &status);
  EXPECT_NE(out.find("Ethernet packet log inconstant: walking passed by Fill.\n"),
            std::string::npos)
      << out;
}

}  // namespace
