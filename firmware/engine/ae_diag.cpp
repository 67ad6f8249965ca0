// The engine's port, data-path and memory tests, its log, and the fake-abundance and monitor
// slope commands.
#include "firmware/engine/ae_diag.h"

#include <cstring>
#include <vector>

#include "firmware/engine/ae_port.h"
#include "firmware/engine/ae_test_checks.h"
#include "firmware/engine/engine_hooks.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/tq_timer.h"
#include "platform/kernel/io.h"

namespace {

constexpr uint32_t DIO_TIMEOUT_USEC = 3000000;
constexpr uint32_t DIO_POLL_USEC = 100000;
constexpr uint32_t DIO_RECORD_POINTS = 45;
// The fill must cover the whole pattern area. The last pattern byte lies at 10 + 20 * 4 - 1 = 89,
// well within 400.
constexpr size_t DIO_FILL_BYTES = 400;
constexpr size_t DIO_PATTERN_OFFSET = 10;
// The log carries one character per reply word, so a line has at most 1000 characters and
// readDSPLog reserves 1001 bytes to fit the NUL.
constexpr uint32_t LOG_REPLY_WORDS = 1000;
constexpr const char* LOG_END = "EMPTY LOG";

std::vector<uint32_t> pattern() {
  std::vector<uint32_t> p(AE_TEST_PATTERN_WORDS);
  for (int i = 0; i < AE_TEST_PATTERN_WORDS; ++i) p[i] = AETestPatternWord(i);
  return p;
}

// Traces as much as the data bus reports for its last reception, in 16-bit units; the division
// drops an odd last byte.
void traceReceived(const uint8_t* buffer) {
  traceBuffer(reinterpret_cast<const uint16_t*>(buffer), EngineMSDataBusLastBytesReceived() / 2);
}

}  // namespace

// Word 0 is 0x41424344 and word 19 is 0x54555657. For indexes below 20 no byte passes 0x57, so
// nothing carries into its neighbour, and the four bytes of a word always differ, which makes
// swapped or shifted bytes show up.
uint32_t AETestPatternWord(int i) {
  const uint32_t c = static_cast<uint32_t>(i);
  return ('A' + c) << 24 | ('B' + c) << 16 | ('C' + c) << 8 | ('D' + c);
}

// Runs two exchanges in turn. The first checks words the engine makes itself (0, 1, 2, 0, ...),
// the second checks that words sent to it come back unchanged. The first bad word is posted and
// ends the test, so at most one mismatch is reported per run.
int32_t AE_IOTest() {
  if (!AEIsOnline()) return 0;
  uint32_t reply[AE_TEST_PATTERN_WORDS + 1] = {};
  uint32_t n = 0;
  const uint32_t count = AE_TEST_PATTERN_WORDS;
  int32_t status = AESendQuery(FXD_PATTERN_IO_TEST, &count, 1, reply, AE_TEST_PATTERN_WORDS + 1, &n);
  if (status != 0) {
    postError(ERR_SYSTEM, "Error issuing AE Fixed Pattern IO Test Command = %d",
              static_cast<int>(status));
    return -1;
  }
  // A word that did not arrive counts as a mismatch, whatever the buffer holds there.
  for (uint32_t i = 0; i < AE_TEST_PATTERN_WORDS; ++i) {
    if (i < n && reply[i] == i % 3) continue;
    postError(ERR_SYSTEM, "Error getting fixed IO test pattern: 0x%08lx instead of 0x%08lx.",
              static_cast<unsigned long>(i < n ? reply[i] : 0), static_cast<unsigned long>(i % 3));
    return -2;
  }
  const std::vector<uint32_t> p = pattern();
  // The buffer and count still hold the first exchange's result; both are cleared so that none of
  // it can be taken for the echo.
  std::memset(reply, 0, sizeof reply);
  n = 0;
  status = AESendQuery(REP_PATTERN_IO_TEST, p.data(), AE_TEST_PATTERN_WORDS, reply,
                       AE_TEST_PATTERN_WORDS + 1, &n);
  if (status != 0) {
    postError(ERR_SYSTEM, "Error issuing AE REP Pattern IO Test Command = %d",
              static_cast<int>(status));
    return -1;
  }
  for (uint32_t i = 0; i < AE_TEST_PATTERN_WORDS; ++i) {
    if (i < n && reply[i] == p[i]) continue;
    postError(ERR_SYSTEM, "Error getting REP IO test pattern: 0x%08lx instead of 0x%08lx.",
              static_cast<unsigned long>(i < n ? reply[i] : 0), static_cast<unsigned long>(p[i]));
    return -2;
  }
  return 0;
}

// Sends the pattern through the port and compares what the data bus writes into the reserved
// buffer. The query's own reply word is not examined; the packet count tells when there is
// something to compare.
int32_t AE_DIOTest() {
  if (!AEIsOnline()) return 0;
  auto* buffer = static_cast<uint8_t*>(EngineSetExpectedDataWords(0, 1, DIO_RECORD_POINTS, 0));
  // Nothing to receive into: the data bus has posted why; the test cannot run.
  if (buffer == nullptr) return -2;
  // Pattern bytes lie between 0x41 and 0x57, so a place the record did not reach still reads 0xFF
  // and fails the comparison.
  std::memset(buffer, 0xFF, DIO_FILL_BYTES);
  // The count must be reset before the command goes out: a reset afterwards could wipe out a
  // packet that had already arrived, and the loop would then wait until the timeout.
  EngineMSResetDataBusPacketCount();
  const std::vector<uint32_t> p = pattern();
  uint32_t reply = 0, n = 0;
  const int32_t status =
      AESendQuery(REP_PATTERN_DIO_TEST, p.data(), AE_TEST_PATTERN_WORDS, &reply, 1, &n);
  if (status != 0) {
    postError(ERR_SYSTEM, "Error issuing AE REP Pattern DIO Test Command = %d",
              static_cast<int>(status));
    return -1;
  }
  TqTimerValue start;
  readTqTimer(&start);
  for (;;) {
    // The packet count is looked at before the clock, so a record that arrives during the last
    // sleep is still accepted.
    if (EngineMSDataBusPacketCountISRs() > 0) {
      for (int i = 0; i < AE_TEST_PATTERN_WORDS; ++i) {
        const uint8_t* b = buffer + DIO_PATTERN_OFFSET + 4 * i;
        // The word is built from single bytes, most significant first, because offset 10 is not a
        // multiple of four and the result must not depend on the processor's byte order.
        const uint32_t got = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
        if (got == p[i]) continue;
        traceReceived(buffer);
        postError(ERR_SYSTEM, "Error getting REP IO test pattern: 0x%08lx instead of 0x%08lx.",
                  static_cast<unsigned long>(got), static_cast<unsigned long>(p[i]));
        return -2;
      }
      return 0;
    }
    if (timeSince(&start) > DIO_TIMEOUT_USEC) {
      postError(ERR_SYSTEM, "Timeout waiting for AE test data.");
      traceReceived(buffer);
      return -2;
    }
    YieldCPU(DIO_POLL_USEC);
  }
}

int32_t AETestMemory(uint32_t argument) {
  if (!AEIsOnline()) return 0;
  uint32_t reply[3] = {};
  uint32_t n = 0;
  const int32_t status = AESendQuery(MEMORY_TEST, &argument, 1, reply, 3, &n);
  if (status != 0) {
    postError(ERR_SYSTEM, "Error issuing AE Memory Test Command = %d", static_cast<int>(status));
    return -1;
  }
  // A first reply word of 0 means the test passed; otherwise the three words go into the message
  // as a, v and r.
  if (reply[0] != 0) {
    postError(ERR_SYSTEM, "Error performing AE memory tests: a=0x%08lx, v=0x%08lx, r=0x%08lx",
              static_cast<unsigned long>(reply[0]), static_cast<unsigned long>(reply[1]),
              static_cast<unsigned long>(reply[2]));
    return -1;
  }
  return 0;
}

int32_t getDSPLogElement(char* text, int32_t room) {
  std::vector<uint32_t> reply(LOG_REPLY_WORDS, 0);
  uint32_t n = 0;
  const int32_t status = AESendQuery(GET_DSP_LOG, nullptr, 0, reply.data(), LOG_REPLY_WORDS, &n);
  // The query has been sent by now, so a caller without a buffer still learns the exchange's
  // status.
  if (text == nullptr || room <= 0) return status;
  int32_t copied = 0;
  // Only the low byte of each word is kept. A failed query copies nothing, so the text becomes an
  // empty string and never keeps an earlier line.
  if (status == 0)
    for (; static_cast<uint32_t>(copied) < n && copied < room - 1; ++copied)
      text[copied] = static_cast<char>(reply[copied] & 0xFF);
  text[copied] = '\0';
  return status;
}

int readDSPLog() {
  osPrintf("-------------DSP LOG--------------\n");
  char line[LOG_REPLY_WORDS + 1];
  for (;;) {
    const int32_t status = getDSPLogElement(line, sizeof line);
    if (status != 0 || line[0] == '\0') break;
    // The line is printed before it is compared, so the end marker itself appears in the output.
    osPrintf("%s\n", line);
    if (std::strcmp(line, LOG_END) == 0) break;
  }
  osPrintf("-----------END DSP LOG------------\n");
  return 0;
}

int32_t enableFakeAbundance() { return AESendCommand(FAKE_ABUN_ON, nullptr, 0); }
int32_t disableFakeAbundance() { return AESendCommand(FAKE_ABUN_OFF, nullptr, 0); }
int32_t clearFakeAbundance() { return AESendCommand(FAKE_ABUN_CLEAR, nullptr, 0); }

int32_t setFakeAbundance(uint32_t a, uint32_t b) {
  const uint32_t words[2] = {a, b};
  return AESendCommand(SET_FAKE_ABUN, words, 2);
}

int32_t acqMonSlopeEnable() { return AESendCommand(ACQ_MON_SLOPE_ON, nullptr, 0); }
int32_t acqMonSlopeDisable() { return AESendCommand(ACQ_MON_SLOPE_OFF, nullptr, 0); }
