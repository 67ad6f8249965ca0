// The byte protocol with the remote-control interface chip at chip select 6: status polling,
// register write, read and exchange, the chip's error codes, the controller and chip resets and
// the I/O check. Callers hold "KivR"; a chip marked absent is never touched again.
#include <cstdio>

#include "firmware/access/instrument_hooks.h"
#include "firmware/run/kiv_internal.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/tq_timer.h"
#include "firmware/services/trace.h"
#include "platform/board/board.h"
#include "platform/board/board_units.h"

namespace {

// Drives the interface chip through a data port and a command port. A byte goes out once the
// chip's input buffer is free, and an answer is read once its output buffer is full, so the
// transfers are built on the timed wait in kivReadyWaitLL. Register accesses also pass the status
// to kivCheckStatus, which posts the chip's errors, and a failed check there clears
// kivVars.present. The reset sequence uses these accesses, and its read-backs fill the line
// settings that event handling relies on.
constexpr uint32_t PORT_DATA = 0;
constexpr uint32_t PORT_COMMAND = 1;
constexpr int READS_PER_ROUND = 100;
constexpr double READY_TIMEOUT_S = 1.0;
constexpr uint32_t RESET_SETTLE_USEC = 50;
constexpr uint32_t RESET_TIMEOUT_USEC = 5000000;
constexpr uint8_t CMD_RESET = 11;
constexpr uint8_t CMD_READ = 0x40;
constexpr uint8_t CMD_ACK_MINOR = 'N';
constexpr uint8_t IO_CHECK_COMMAND = 0x83;
constexpr uint8_t IO_CHECK_VALUE = 0xA3;
constexpr uint8_t IO_CHECK_ANSWER = 0xC5;

uint8_t portRead(uint32_t port) { return boardCsRead8(KIV_BUS_BASE + port); }
void portWrite(uint32_t port, uint8_t value) { boardCsWrite8(KIV_BUS_BASE + port, value); }

// For a wanted set state one bit of the mask is enough; for a clear state the whole mask must be
// clear. With mask 0x03, status 0x01 passes as set and fails as clear.
bool statusMatches(uint8_t status, uint8_t mask, uint8_t wantSet) {
  return wantSet ? (status & mask) != 0 : (status & mask) == 0;
}

// A wait for input-buffer-full clear followed by the status check; a failed check marks the
// chip absent.
bool readyForByte() {
  uint8_t status = 0;
  // A timeout fails this access but leaves kivVars.present alone; a reported chip error clears it.
  if (!kivReadyWaitLL(KIV_ST_IBF, 0, READY_TIMEOUT_S, &status)) return false;
  if (!kivCheckStatus(status)) {
    kivVars.present = 0;
    return false;
  }
  return true;
}

// The counterpart for reading: waits until the chip has put an answer in its output buffer, then
// checks the same status byte for errors before the caller takes the data.
bool answerWaiting() {
  uint8_t status = 0;
  if (!kivReadyWaitLL(KIV_ST_OBF, 1, READY_TIMEOUT_S, &status)) return false;
  if (!kivCheckStatus(status)) {
    kivVars.present = 0;
    return false;
  }
  return true;
}

}  // namespace

// An absent chip reads as status 0, so a wait for a clear bit succeeds at once while a wait for a
// set bit runs into its timeout.
uint8_t kivStatus() { return kivVars.present ? portRead(PORT_COMMAND) : 0; }

// Reads the status 100 times without yielding, which catches a quick chip, then alternates a yield
// with another 100 reads until the time is up. *status is written only on success.
int kivReadyWaitLL(uint8_t mask, uint8_t wantSet, double timeoutSeconds, uint8_t* status) {
  for (int i = 0; i < READS_PER_ROUND; ++i) {
    const uint8_t s = kivStatus();
    if (statusMatches(s, mask, wantSet)) {
      *status = s;
      return 1;
    }
  }
  TqTimerValue start;
  readTqTimer(&start);
  const double limitUsec = timeoutSeconds * 1e6;
  for (;;) {
    // The chip answers on the kernel clock: give it the time instead of spinning.
    YieldCPU(1);
    for (int i = 0; i < READS_PER_ROUND; ++i) {
      const uint8_t s = kivStatus();
      if (statusMatches(s, mask, wantSet)) {
        *status = s;
        return 1;
      }
    }
    // The clock is checked after the reads, so a task kept off the processor past the limit still
    // gets a full round before it reports a timeout.
    if (static_cast<double>(timeSince(&start)) >= limitUsec) break;
  }
  postError(ERR_SYSTEM, "Timeout waiting for KIV RCI ready.");
  return 0;
}

// Returns 1 when the access may go on and 0 after posting an error. The status bits tell only the
// class of error; the code itself has to be fetched from the data port.
int kivCheckStatus(uint8_t status) {
  const uint8_t errors = status & (KIV_ST_MAJOR | KIV_ST_MINOR);
  if (errors == 0) return 1;
  if (errors == KIV_ST_MAJOR) {
    const int code = portRead(PORT_DATA);
    switch (code) {
      case 1:
        postError(ERR_SYSTEM, "KIV RCI RAM error occurred.");
        break;
      case 2:
        postError(ERR_SYSTEM, "KIV RCI ROM error occurred.");
        break;
      case 3:
        postError(ERR_SYSTEM, "KIV RCI I/O error occurred.");
        break;
      case 5:
        postError(ERR_SYSTEM, "KIV RCI WDT error occurred.");
        break;
      case 7:
        postError(ERR_SYSTEM, "KIV RCI BAD RELAY error occurred.");
        break;
      default:
        postError(ERR_SYSTEM, "KIV RCI major error #%d occurred", code);
        break;
    }
    return 0;
  }
  if (errors == KIV_ST_MINOR) {
    const int code = portRead(PORT_DATA);
    // The chip holds its error until it is acknowledged and has handed over its answer.
    portWrite(PORT_COMMAND, CMD_ACK_MINOR);
    uint8_t after = 0;
    if (kivReadyWaitLL(KIV_ST_OBF, 1, READY_TIMEOUT_S, &after)) portRead(PORT_DATA);
    switch (code) {
      // Minor code 4 is acknowledged like the others but not posted, and the access continues.
      case 4: return 1;
      case 6:
        postError(ERR_SYSTEM, "KIV RCI DATA OVERWRITE error occurred.");
        break;
      case 8:
        postError(ERR_SYSTEM, "KIV RCI INTERRUPT LAG error occurred.");
        break;
      case 117:
        postError(ERR_SYSTEM, "KIV RCI control chip not present.");
        break;
      default:
        postError(ERR_SYSTEM, "KIV RCI minor error #%d occurred", code);
        break;
    }
    return 0;
  }
  // Reached when the error bits match neither class alone, for example with both set. No code is
  // fetched, since the class is unclear.
  postError(ERR_SYSTEM, "KIV RCI unknown status word 0x%x", status);
  return 0;
}

// An absent chip counts as success, so callers run on without the cable. The second wait makes
// sure the chip has taken the register number before the value follows.
int kivWriteReg(uint8_t reg, uint8_t value) {
  if (!kivVars.present) return 1;
  if (!readyForByte()) return 0;
  portWrite(PORT_COMMAND, reg);
  if (!readyForByte()) return 0;
  portWrite(PORT_DATA, value);
  return 1;
}

// The read flag is merged into the register number: register 9 is requested with 0x49. An absent
// chip gives success with the value 0.
int kivReadReg(uint8_t reg, uint8_t* value) {
  *value = 0;
  if (!kivVars.present) return 1;
  if (!readyForByte()) return 0;
  portWrite(PORT_COMMAND, static_cast<uint8_t>(reg | CMD_READ));
  if (!answerWaiting()) return 0;
  *value = portRead(PORT_DATA);
  return 1;
}

// Sends a command with one operand and takes one answer byte. Status errors are not evaluated
// here, so the caller has to judge the answer; with an absent chip it is 0 and the result is still
// 1.
int kivExchange(uint8_t command, uint8_t value, uint8_t* answer) {
  *answer = 0;
  if (!kivVars.present) return 1;
  uint8_t status = 0;
  if (!kivReadyWaitLL(KIV_ST_IBF, 0, READY_TIMEOUT_S, &status)) return 0;
  portWrite(PORT_COMMAND, command);
  if (!kivReadyWaitLL(KIV_ST_IBF, 0, READY_TIMEOUT_S, &status)) return 0;
  portWrite(PORT_DATA, value);
  if (!kivReadyWaitLL(KIV_ST_OBF, 1, READY_TIMEOUT_S, &status)) return 0;
  *answer = portRead(PORT_DATA);
  return 1;
}

int kivResetController() {
  if (!kivVars.present) return 0;
  // An answer left from an earlier access is discarded, or the loop below would take it for the
  // reply to the reset.
  if (kivStatus() & KIV_ST_OBF) portRead(PORT_DATA);
  uint8_t status = 0;
  if (!kivReadyWaitLL(KIV_ST_IBF, 0, READY_TIMEOUT_S, &status)) {
    postError(ERR_SYSTEM, "Error waiting for IBF clear before sending KIV RCI RST command.");
    return 0;
  }
  portWrite(PORT_COMMAND, CMD_RESET);
  if (!kivReadyWaitLL(KIV_ST_IBF, 0, READY_TIMEOUT_S, &status)) {
    postError(ERR_SYSTEM, "Error waiting for IBF clear after sending KIV RCI RST command.");
    return 0;
  }
  portWrite(PORT_DATA, 1);
  YieldCPU(RESET_SETTLE_USEC);
  TqTimerValue start;
  readTqTimer(&start);
  for (;;) {
    status = kivStatus();
    if (status & KIV_ST_OBF) {
      // The reset answers with its own status byte, which must be taken so that the next
      // register read finds its answer and not this one.
      if (!kivCheckStatus(status)) return 0;
      return kivCheckStatus(portRead(PORT_DATA));
    }
    // Allows 5 s for the reset, against 1 s for an ordinary wait.
    if (timeSince(&start) >= RESET_TIMEOUT_USEC) break;
    YieldCPU(1);
  }
  postError(ERR_SYSTEM, "KIV RCI controller hardware not connected or not present.");
  return 0;
}

// Stops at the first failing step. The controller reset comes first because the settings written
// afterwards have to outlast it.
int kivReset() {
  if (!kivResetController()) return 0;
  static const struct {
    uint8_t reg, value;
  } before[] = {{13, 0xEB}, {9, 5}, {18, 0xFF}, {KIV_REG_PULSE, 0x5B}};
  for (const auto& w : before)
    if (!kivWriteReg(w.reg, w.value)) return 0;
  // The pulse and polarity settings are read back, so the event code works with what the chip
  // holds rather than what was sent.
  if (!kivReadReg(KIV_REG_PULSE, &kivVars.pulseLines)) return 0;
  if (!kivWriteReg(KIV_REG_POLARITY, 0x20)) return 0;
  if (!kivReadReg(KIV_REG_POLARITY, &kivVars.polarity)) return 0;
  if (!kivWriteReg(24, 0x22)) return 0;
  if (!kivWriteReg(10, 0x78)) return 0;
  return 1;
}

// An absent chip fails this check too: the exchange then reports success with answer 0, which is
// not 0xC5.
int kivComCheck() {
  uint8_t answer = 0;
  if (!kivExchange(IO_CHECK_COMMAND, IO_CHECK_VALUE, &answer)) return 0;
  if (answer != IO_CHECK_ANSWER) {
    traceMsg("kivComCheck: Received 0x%x back for 0x%x (expected 0x%x).", answer,
             IO_CHECK_VALUE, IO_CHECK_ANSWER);
    postError(ERR_REMOTE_CABLE, "KIV RCI controller failed I/O check.");
    return 0;
  }
  return 1;
}

// Each chip select has an option and a base register in a pair 8 bytes apart, so select 6 lies 48
// bytes after the first pair. This has to run before the first port access.
void kivMapChip() {
  beginMPURegUse();
  immrWrite32(BOARD_OR0 + 8 * 6, KIV_OR6);
  immrWrite32(BOARD_BR0 + 8 * 6, KIV_BR6);
  endMPURegUse();
}
