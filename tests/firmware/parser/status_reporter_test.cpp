// The status reporter on the instrument's tables: the error queue and its shared text area,
// formatted writes, lookups, register reads and settings, and the calls it makes on its stream.
#include "firmware/parser/status_reporter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "firmware/parser/pyx_os.h"
#include "firmware/parser/status_tables.h"
#include "platform/kernel/kernel.h"

namespace {

// A stream that records the serial-poll calls made on it.
struct SpollStream {
  ScpiStream base;
  std::vector<std::pair<char, int>> calls;  // 's' set, 'c' clear, 'e' enable
};
SpollStream* spollOf(ScpiStream* s) { return reinterpret_cast<SpollStream*>(s); }
int16_t spSet(ScpiStream* s, uint8_t b) {
  spollOf(s)->calls.emplace_back('s', b);
  return hap_OK;
}
int16_t spClear(ScpiStream* s, uint8_t b) {
  spollOf(s)->calls.emplace_back('c', b);
  return hap_OK;
}
int16_t spEnSet(ScpiStream* s, uint8_t b) {
  spollOf(s)->calls.emplace_back('e', b);
  return hap_OK;
}
uint8_t spRead(ScpiStream*) { return 0x24; }
uint8_t spEnRead(ScpiStream*) { return 0x20; }
const ScpiStreamOps kSpollOps = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 spSet,   spClear, spRead,  spEnSet, spEnRead};

PyxMemMgr* memmgr() {
  static PyxMemMgr* mm = os_memMgrOpen(nullptr);
  return mm;
}

class Reporter : public ::testing::Test {
 protected:
  void SetUp() override {
    r = shr_open(memmgr(), &S_inst_shreporter);
    ASSERT_NE(r, nullptr);
    stream.base = {nullptr, &kSpollOps, {nullptr}};
    r->registerHandle(r, scpiname::stream, &stream.base);
    r->write(r, hap_OK);  // takes the reporter's lock, which makes this thread a task
    task = osTaskName(0);
  }
  void TearDown() override { r->close(r); }

  std::pair<int, std::string> read(int16_t size = 256) {
    char text[512] = "unchanged";
    int16_t number = -1;
    EXPECT_EQ(r->readString(r, size, &number, text), hap_OK);
    return {number, text};
  }
  uint16_t event(const RegisterDescriptor* reg) {
    uint16_t v = 0;
    EXPECT_EQ(r->readEvent(r, reg, &v), hap_OK);
    return v;
  }

  HrReporter* r = nullptr;
  SpollStream stream;
  std::string task;
};

TEST_F(Reporter, QueueHolds29ErrorsThenOverflowAndDropsTheRest) {
  for (int i = 0; i < 31; ++i) r->write(r, hap_argOutOfRange);
  for (int i = 0; i < 29; ++i) EXPECT_EQ(read(), std::make_pair(-222, std::string("Data out of range")));
  EXPECT_EQ(read(), std::make_pair(-350, std::string("Queue overflow")));
  EXPECT_EQ(read(), std::make_pair(0, std::string("No error")));
  EXPECT_EQ(read(), std::make_pair(0, std::string("No error")));
  EXPECT_EQ(event(REG_stdEventStatus), 0x10);  // also for the dropped ones
}

TEST_F(Reporter, ReadBackTexts) {
  const struct {
    int16_t hap;
    const char* text;  // explanatory text written, null for a plain write
    int number;
    std::string expected;
  } cases[] = {
      {hap_headerNotFound, "FOO<Err>", -113, "Undefined header;({" + task + "} FOO<Err>)"},
      {hap_headerNotFound, nullptr, -113, "Undefined header"},
      {hap_std_execNoTextError, "-221,\"entry\"", -299, "-221,\"entry\""},
      {hap_std_execNoTextError, nullptr, -299, ""},
      {hap_OK, "ignored", 0, "No error"},  // no row: nothing queued
      {1234, "ignored", 0, "No error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    if (c.text != nullptr) {
      r->writeString(r, c.hap, "%s", c.text);
    } else {
      r->write(r, c.hap);
    }
    EXPECT_EQ(read(), std::make_pair(c.number, c.expected));
  }
}

TEST_F(Reporter, SmallReadBufferCutsOneTextAndLeavesTheNextWhole) {
  r->writeString(r, hap_syntax, "%s", "first explanatory text");
  r->writeString(r, hap_syntax, "%s", "second");
  EXPECT_EQ(read(10), std::make_pair(-102, std::string("Syntax er")));
  EXPECT_EQ(read(), std::make_pair(-102, "Syntax error;({" + task + "} second)"));
  // Reading without a buffer still consumes the text.
  r->writeString(r, hap_syntax, "%s", "third");
  r->writeString(r, hap_syntax, "%s", "fourth");
  int16_t number = 0;
  EXPECT_EQ(r->readString(r, 0, &number, nullptr), hap_OK);
  EXPECT_EQ(number, -102);
  EXPECT_EQ(read(), std::make_pair(-102, "Syntax error;({" + task + "} fourth)"));
}

TEST_F(Reporter, OverlongTextIsCutAndQueuedTextsStayIntact) {
  r->writeString(r, hap_syntax, "%s", "kept");
  const std::string longText(300, 'x');
  EXPECT_EQ(r->writeString(r, hap_argOutOfRange, "%s", longText.c_str()), 1);
  EXPECT_EQ(read(), std::make_pair(-102, "Syntax error;({" + task + "} kept)"));
  const auto [number, text] = read();
  EXPECT_EQ(number, -222);
  // The wrapped text is bounded to 127 characters and carries the start of the message.
  const std::string head = "Data out of range;({" + task + "} xxxx";
  EXPECT_EQ(text.rfind(head, 0), 0u) << text;
  EXPECT_EQ(text.size(), std::string("Data out of range;").size() + 127);
}

TEST_F(Reporter, WrappedTextsNeverOverwriteTheOldestText) {
  // Texts are stored wrapped as "({task} payload)"; sizes below are of the stored text.
  const size_t overhead = 5 + task.size();
  auto textOf = [&](char fill, size_t stored) { return std::string(stored - overhead, fill); };
  auto put = [&](char fill, size_t stored) {
    r->writeString(r, hap_syntax, "%s", textOf(fill, stored).c_str());
  };
  auto expected = [&](char fill, size_t stored) {
    return "Syntax error;({" + task + "} " + textOf(fill, stored) + ")";
  };
  // The area holds 511 usable bytes; each text takes its length plus a terminator.
  put('a', 40);                                   // bytes 0..40
  const size_t b[] = {111, 111, 112, 112};        // bytes 41..490
  for (size_t i = 0; i < 4; ++i) put(static_cast<char>('b' + i), b[i]);
  EXPECT_EQ(read(), std::make_pair(-102, expected('a', 40)));
  // 20 bytes remain before the end and 41 before the oldest text: a text of 61 characters would
  // need 62 bytes with its terminator, so it must not be stored over the oldest text's start.
  put('x', 61);
  EXPECT_EQ(read(), std::make_pair(-102, expected('b', 111)));
  // Now 153 bytes are free at the start: the same text wraps round and reads back whole.
  put('y', 61);
  EXPECT_EQ(read(), std::make_pair(-102, expected('c', 111)));
  EXPECT_EQ(read(), std::make_pair(-102, expected('d', 112)));
  EXPECT_EQ(read(), std::make_pair(-102, expected('e', 112)));
  EXPECT_EQ(read(), std::make_pair(-102, std::string("Syntax error;(Not enough room for explanatory text)")));
  EXPECT_EQ(read(), std::make_pair(-102, expected('y', 61)));
  EXPECT_EQ(read().first, 0);
}

TEST_F(Reporter, LookupsByHappening) {
  const struct {
    int16_t hap;
    const char* text;
    int16_t number;
    int commandError;
  } cases[] = {
      {hap_headerNotFound, "Undefined header", -113, 1},
      {hap_syntax, "Syntax error", -102, 1},
      {hap_argOutOfRange, "Data out of range", -222, 0},
      {hap_fail, "System error", -310, 0},
      {hap_std_cmdNoTextError, "", -199, 0},  // its first action is the event
      {hap_alt_cmdNoTextError, nullptr, 0, 0},
      {hap_OK, "No error", 0, 0},
      {hap_emptyPME, nullptr, 0, 0},
      {999, nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hap);
    const char* text = r->getHapErrorText(r, c.hap);
    if (c.text == nullptr) {
      EXPECT_EQ(text, nullptr);
    } else {
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text, c.text);
    }
    EXPECT_EQ(r->convertHap(r, c.hap), c.number);
    EXPECT_EQ(r->cmdErrorChk(r, c.hap), c.commandError);
  }
  EXPECT_EQ(r->specialAction(r, -96), 1);
  EXPECT_EQ(r->specialAction(r, -105), 1);
  EXPECT_EQ(r->specialAction(r, -106), 0);
  EXPECT_EQ(r->specialAction(r, -95), 0);
}

TEST_F(Reporter, EnablingAnAlreadySetEventRaisesTheSummaryAtOnce) {
  r->write(r, hap_headerNotFound);
  stream.calls.clear();
  EXPECT_EQ(r->enable(r, REG_stdEventStatus, 0x20), hap_OK);
  ASSERT_FALSE(stream.calls.empty());
  EXPECT_EQ(stream.calls.back(), std::make_pair('s', 0x20));
  // Status-byte bit 6 cannot be enabled.
  EXPECT_EQ(r->enable(r, REG_statusByte, 0x40), hap_OK);
  EXPECT_EQ(stream.calls.back(), std::make_pair('e', 0));
  uint16_t v = 0;
  EXPECT_EQ(r->readEnable(r, REG_statusByte, &v), hap_OK);
  EXPECT_EQ(v, 0x20);
  EXPECT_EQ(event(REG_statusByte), 0x24);
  // Reading the event clears it and withdraws the summary.
  EXPECT_EQ(event(REG_stdEventStatus), 0x20);
  EXPECT_EQ(stream.calls.back(), std::make_pair('c', 0x20));
  EXPECT_EQ(event(REG_stdEventStatus), 0);
}

TEST_F(Reporter, ConditionsRiseOnceAndSummaryBitsFollowTheirSource) {
  r->write(r, hap_rnsSetStart);
  EXPECT_EQ(event(REG_runEventStatus), 1 << 7);
  r->write(r, hap_rnsSetStart);  // already set: no new event
  EXPECT_EQ(event(REG_runEventStatus), 0);
  uint16_t cond = 0;
  r->readCond(r, REG_runEventStatus, &cond);
  EXPECT_EQ(cond, 1 << 7);
  EXPECT_EQ(r->readHapCond(r, hap_rnsSetStart, &cond), 1);
  EXPECT_EQ(r->readHapCond(r, hap_rnsClearStart, &cond), 0);
  r->write(r, hap_rnsClearStart);  // the negative filter is 0: no event
  EXPECT_EQ(event(REG_runEventStatus), 0);
  EXPECT_EQ(r->readHapCond(r, hap_rnsClearStart, &cond), 1);
  // With the negative filter set the fall is an event.
  r->fall(r, REG_runEventStatus, 1 << 7);
  r->write(r, hap_rnsSetStart);
  r->write(r, hap_rnsClearStart);
  EXPECT_EQ(event(REG_runEventStatus), 1 << 7);

  // A second-run event summarises into run bit 15, which reads as its source's summary.
  r->enable(r, REG_runEvent2Status, 1 << 2);
  r->write(r, hap_rnsDataRecCompleted);
  EXPECT_EQ(event(REG_runEventStatus), 1 << 15);
  EXPECT_EQ(event(REG_runEventStatus), 1 << 15);
  EXPECT_EQ(event(REG_runEvent2Status), 1 << 2);  // an event, cleared by reading
  EXPECT_EQ(event(REG_runEventStatus), 0);
  // The twin set got the same events.
  EXPECT_EQ(event(REG_runEvent2Status2), 1 << 2);
}

TEST_F(Reporter, DataAvailableGoesToTheStream) {
  r->write(r, hap_stbSetDataAvailable);
  r->write(r, hap_stbClearDataAvailable);
  EXPECT_EQ(stream.calls, (std::vector<std::pair<char, int>>{{'s', 0x08}, {'c', 0x08}}));
}

TEST_F(Reporter, ClsClearsEventsButNotTheQueueOrTheEnables) {
  r->enable(r, REG_stdEventStatus, 0x30);
  r->write(r, hap_headerNotFound);
  r->write(r, hap_rnsZoneChanged);
  EXPECT_EQ(r->cls(r), hap_OK);
  EXPECT_EQ(event(REG_stdEventStatus), 0);
  EXPECT_EQ(event(REG_runEventStatus), 0);
  uint16_t enable = 0;
  r->readEnable(r, REG_stdEventStatus, &enable);
  EXPECT_EQ(enable, 0x30);
  EXPECT_EQ(read().first, -113);
}

TEST_F(Reporter, ForeignRegistersAndBadNamesAreRefused) {
  const RegisterDescriptor foreign = {0xffff, 0, nullptr, -1, 1, 0};
  uint16_t v = 0;
  EXPECT_EQ(r->enable(r, &foreign, 1), hap_fail);
  EXPECT_EQ(r->readEvent(r, &foreign, &v), hap_fail);
  EXPECT_EQ(r->rise(r, &foreign, 1), hap_fail);
  EXPECT_EQ(r->fall(r, nullptr, 1), hap_fail);
  EXPECT_EQ(r->readCond(r, &foreign, &v), hap_fail);
  EXPECT_EQ(r->registerHandle(r, "other", nullptr), hap_fail);
  EXPECT_EQ(r->registerFunction(r, "other", nullptr, nullptr), hap_fail);
  EXPECT_EQ(r->getHandle(r, scpiname::stream), &stream.base);
  EXPECT_EQ(r->getHandle(r, "other"), nullptr);
}

std::vector<int> notified;
void noteError(HrReporter*, int16_t number, void*) { notified.push_back(number); }

TEST(ReporterNotify, CalledAfterEachQueuedErrorAndWhenTheQueueEmpties) {
  HrReporter* session = shr_open(memmgr(), &S_inst_shreporter);
  HrReporter* bkgd = shr_open(memmgr(), &S_bkgd_shreporter);
  ASSERT_NE(session, nullptr);
  ASSERT_NE(bkgd, nullptr);
  notified.clear();
  session->registerFunction(session, scpiname::errorNotify, noteError, nullptr);
  bkgd->registerFunction(bkgd, scpiname::errorNotify, noteError, nullptr);
  session->write(session, hap_syntax);
  bkgd->write(bkgd, hap_syntax);  // a reporter without registers notifies 0
  char text[64];
  int16_t number = 0;
  session->readString(session, sizeof text, &number, text);
  EXPECT_EQ(notified, (std::vector<int>{-102, 0, 0}));
  // The background table classes its own codes and registers nothing.
  bkgd->writeString(bkgd, hap_std_deviceNoTextError, "%s", "-310,\"entry\"");
  bkgd->readString(bkgd, sizeof text, &number, text);
  EXPECT_EQ(number, -102);
  bkgd->readString(bkgd, sizeof text, &number, text);
  EXPECT_EQ(number, -399);
  EXPECT_STREQ(text, "-310,\"entry\"");
  session->close(session);
  bkgd->close(bkgd);
}

TEST(StatusTables, ErrorClassBits) {
  const struct {
    int16_t number;
    int bit;
  } cases[] = {{-800, 0}, {-899, 0}, {-700, 1}, {-900, 1}, {-32000, 1}, {-600, 6}, {-500, 7},
               {-400, 2}, {-499, 2}, {-300, 3}, {-350, 3}, {1, 3},      {4101, 3}, {-200, 4},
               {-299, 4}, {-100, 5}, {-199, 5}, {-99, -1}, {0, -1}};
  for (const auto& c : cases) EXPECT_EQ(statusErrorClassBit(c.number), c.bit) << c.number;
}

}  // namespace
