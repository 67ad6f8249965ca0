// The BUF root's handlers: the MS data buffer's counts, its clearing and its fill warning level,
// and the session's BUF:STE value.
#include "firmware/commands/buf_root.h"

#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/run/data_buf.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"

namespace {

BufUserInfo* bufSession(PyxUserInfo* list) {
  auto* record = static_cast<BufUserInfo*>(pyxLookupUserInfo(list, pyxUserInfoId("BUF"), 1));
  // The failed lookup has posted its error already.
  if (record == nullptr) errorRaise(0, "%s", "");
  return record;
}

}  // namespace

int initBufSubsys(uint8_t powerOn) {
  if (!powerOn) return 0;
  return pyxRegisterUserInfo(pyxUserInfoId("BUF"), nullptr, sizeof(BufUserInfo));
}

// Words being sent stay until the transmitter confirms them; the buffer keeps them itself.
int16_t com_buf_clr(PyxUserInfo*) {
  ThrowOnStatus(clearDataBuf());
  return hap_OK;
}

// The words the transmitter has confirmed since the buffer last tidied up count as free: a host
// that read its block sees the space back at once, not only after the next record arrives.
int16_t com_buf_nfre_q(PyxUserInfo*, int32_t* bytes) {
  cleanDataBuf();
  *bytes = static_cast<int32_t>(2 * bufFreeQuery());
  return hap_OK;
}

int16_t com_buf_nrec_q(PyxUserInfo*, int32_t* records) {
  *records = static_cast<int32_t>(recsInBufQuery());
  return hap_OK;
}

int16_t com_buf_ste(PyxUserInfo* userInfo, int16_t value) {
  CheckIntRange(value, 0, BUF_STE_MAX, "BUF STE VALUE");
  bufSession(userInfo)->ste = value;
  return hap_OK;
}

int16_t com_buf_ste_q(PyxUserInfo* userInfo, int16_t* value) {
  *value = bufSession(userInfo)->ste;
  return hap_OK;
}

int16_t com_buf_wrn(PyxUserInfo*, float level) {
  CheckFloatRange(level, 0.0f, 100.0f, "BUF WRN LEVEL");
  setBufWarnLevel(static_cast<double>(level));
  return hap_OK;
}

int16_t com_buf_wrn_q(PyxUserInfo*, float* level) {
  *level = static_cast<float>(bufWarnLevelQuery());
  return hap_OK;
}
