// The IEEE 488.2 common-command handlers and their installation into the command tree.
#include "firmware/commands/ieee_common.h"

#include "firmware/access/pyx_user_info.h"
#include "firmware/access/vexo_engine_tests.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/parser/status_tables.h"
#include "firmware/services/task_info.h"

// Sent as the fourth and last field of the identification reply, so changing it changes what hosts
// read.
const char* RevisionString = "5.01.63";

namespace {

// Null until ieeeResetInstall supplies a function; until then ieee_rst does nothing and still
// succeeds.
IeeeResetHook resetHook = nullptr;

constexpr int16_t ERROR_TEXT_SIZE = 128;
// An exclusive limit for the enable masks. They are compared as unsigned, so one test refuses both
// ends: 256 is too large, and -1 becomes 65535.
constexpr uint16_t BYTE_LIMIT = 256;

// Clears a reporter's registers and reads its error queue empty.
void clearReporter(HrReporter* r) {
  // A missing reporter is skipped, so the other one is still cleared by ieee_cls.
  if (r == nullptr) return;
  r->cls(r);
  char text[ERROR_TEXT_SIZE];
  int16_t number = 0;
  do {
    // Reset before each read, so the loop also ends when the reporter leaves the number untouched.
    number = 0;
    r->readString(r, ERROR_TEXT_SIZE, &number, text);
  } while (number != 0);
}

int16_t readEnable(HrReporter* r, const RegisterDescriptor* reg, int16_t* result) {
  uint16_t value = 0;
  r->readEnable(r, reg, &value);
  *result = static_cast<int16_t>(value);
  return hap_OK;
}

int16_t readEvent(HrReporter* r, const RegisterDescriptor* reg, int16_t* result) {
  uint16_t value = 0;
  r->readEvent(r, reg, &value);
  *result = static_cast<int16_t>(value);
  return hap_OK;
}

}  // namespace

// Both queues of the session are emptied, the background errors as well as its own.
int16_t ieee_cls(HrReporter* scpiHr, HrReporter* bkgdHr) {
  clearReporter(bkgdHr);
  clearReporter(scpiHr);
  return hap_OK;
}

// A mask outside 0 to 255 is refused by return code before the register is touched.
int16_t ieee_ese(HrReporter* scpiHr, int16_t mask) {
  if (static_cast<uint16_t>(mask) >= BYTE_LIMIT) return hap_argOutOfRange;
  scpiHr->enable(scpiHr, REG_stdEventStatus, mask);
  return hap_OK;
}

int16_t ieee_ese_q(HrReporter* scpiHr, int16_t* result) {
  return readEnable(scpiHr, REG_stdEventStatus, result);
}

int16_t ieee_esr_q(HrReporter* scpiHr, int16_t* result) {
  return readEvent(scpiHr, REG_stdEventStatus, result);
}

int16_t ieee_idn_q(PyxUserInfo* userInfo, const char** text) {
  PBufRecord* record = PyxPBuf(userInfo);
  // Without a response buffer there is nowhere to build the reply, so the query fails and text is
  // left unset.
  if (record == nullptr) return hap_queryGenError;
  PyxPBufSprintf(record, "%s,%s,%s,%s", ManufacturerName, ProductName, SerialNumber,
                 RevisionString);
  *text = PyxPBufClosedResponse(record);
  return hap_OK;
}

// The event is written at once; nothing here waits for other work to finish. The query below
// likewise answers 1 immediately.
int16_t ieee_opc(HrReporter* scpiHr) {
  scpiHr->write(scpiHr, hap_esrOperationComplete);
  return hap_OK;
}

int16_t ieee_opc_q(HrReporter*, int16_t* result) {
  *result = 1;
  return hap_OK;
}

int16_t ieee_rst(PyxIStateHandle*) {
  if (resetHook != nullptr) resetHook(0);
  return hap_OK;
}

int16_t ieee_sre(HrReporter* scpiHr, int16_t mask) {
  if (static_cast<uint16_t>(mask) >= BYTE_LIMIT) return hap_argOutOfRange;
  // Request-for-service cannot be enabled.
  scpiHr->enable(scpiHr, REG_statusByte, static_cast<int16_t>(mask & 0xBF));
  return hap_OK;
}

int16_t ieee_sre_q(HrReporter* scpiHr, int16_t* result) {
  return readEnable(scpiHr, REG_statusByte, result);
}

// The status byte goes through the reporter's event read, while ieee_sre_q reads the enable mask
// of the same register.
int16_t ieee_stb_q(HrReporter* scpiHr, int16_t* result) {
  return readEvent(scpiHr, REG_statusByte, result);
}

int16_t ieee_tst_q(HrReporter*, int16_t* result) {
  *result = static_cast<int16_t>(SystemSelfTest());
  return hap_OK;
}

int32_t SystemSelfTest() {
  ProcessExtraInfo* info = MyProcessExtraInfo();
  // Cleared first so that an error left by an earlier command is not taken for a result of this
  // test.
  if (info != nullptr) info->lastError = 0;
  // The acquisition engine's short check: its own nonzero status, else the last error it posted
  // (a failure it only reported). Not installed: nothing runs, nothing can fail.
  const VexoEngineTests& tests = VexoEngineTestsInstalled();
  // A nonzero status from the check takes precedence over lastError. Without process information,
  // a check that returns 0 counts as passed.
  if (tests.checkAcquisitionEngine != nullptr) {
    const int32_t status = tests.checkAcquisitionEngine();
    if (status != 0) return status;
  }
  return info != nullptr ? info->lastError : 0;
}

// Hands over all twelve handlers in one call. The reset action is installed separately through
// ieeeResetInstall, so the two can be done in either order.
void ieeeInstallHandlers() {
  CommandHandlerHooks hooks;
  hooks.ieee_idn_q = ieee_idn_q;
  hooks.ieee_cls = ieee_cls;
  hooks.ieee_ese = ieee_ese;
  hooks.ieee_ese_q = ieee_ese_q;
  hooks.ieee_opc = ieee_opc;
  hooks.ieee_opc_q = ieee_opc_q;
  hooks.ieee_esr_q = ieee_esr_q;
  hooks.ieee_rst = ieee_rst;
  hooks.ieee_sre = ieee_sre;
  hooks.ieee_sre_q = ieee_sre_q;
  hooks.ieee_stb_q = ieee_stb_q;
  hooks.ieee_tst_q = ieee_tst_q;
  cmdInstallHandlerHooks(hooks);
}

// Replaces any earlier hook; passing null turns ieee_rst back into a command without effect. The
// hook is called with the argument 0.
void ieeeResetInstall(IeeeResetHook reset) { resetHook = reset; }
