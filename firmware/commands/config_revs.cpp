// What the instrument is built of: CONFIG:INFO:REVS? (the revisions of the firmware, the board
// support package, the web pages and the front-panel module, the last two looked up by name at
// every query, so a module loaded later shows), CONFIG:INFO:INST? (product and mass range) and
// CONFIG:INFO:TQ? (controller board, processor clock and memory, acquisition-engine memory).
#include <cstring>

#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/ieee_common.h"
#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_config.h"
#include "firmware/services/board_ident.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "platform/board/board.h"
#include "platform/shell/symbols.h"

namespace {

constexpr const char* HTTP_REVISION = "0.1";

PBufRecord* replyBuffer(PyxUserInfo* userInfo) {
  PBufRecord* record = PyxPBuf(userInfo);
  if (record == nullptr) errorRaise(ERR_SYSTEM, "%s", "No response buffer.");
  return record;
}

// The revision text of a module that has exported its query under that name, or null.
const char* exportedRevision(const char* name) {
  auto query = shellSymFind<const char*()>(name);
  return query != nullptr ? query() : nullptr;
}

uint32_t roundedQuotient(uint32_t bytes, uint32_t unit) {
  return static_cast<uint32_t>((static_cast<uint64_t>(bytes) + unit / 2) / unit);
}

}  // namespace

int16_t ms_config_info_revs_q(PyxUserInfo* userInfo, const char** reply) {
  PBufRecord* record = replyBuffer(userInfo);
  const char* blank = std::strrchr(RevisionString, ' ');
  PyxPBufSprintf(record, "Vexo:%s,", blank != nullptr ? blank + 1 : RevisionString);
  if (const char* bsp = exportedRevision("sysBspRev")) PyxPBufSprintf(record, "BSP:%s,", bsp);
  PyxPBufSprintf(record, "HTTP:%s,", HTTP_REVISION);
  if (const char* lui = exportedRevision("LUIgetVersion")) PyxPBufSprintf(record, "LUI:%s,", lui);
  PyxPBufTrimTrailingComma(record);
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}

int16_t ms_config_info_inst_q(PyxUserInfo* userInfo, const char** reply) {
  PBufRecord* record = replyBuffer(userInfo);
  PyxPBufSprintf(record, "%s,%.2lf,%.2lf,%.3lf", msConfig.productName, msConfig.minMass,
                 msConfig.maxMass, msConfig.massStep);
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}

int16_t ms_config_info_tq_q(PyxUserInfo* userInfo, const char** reply) {
  static const char* const boards[] = {"TQ3_", "TQ3A", "TQ3B", "TQ3P"};  // by board code
  PBufRecord* record = replyBuffer(userInfo);
  PyxPBufSprintf(record, "%s,", TesselBoardVersion < 4 ? boards[TesselBoardVersion] : boards[0]);
  PyxPBufSprintf(record, "%.1lf,", TesselBoardSpeed / 1000000.0);
  PyxPBufSprintf(record, "%dM,", static_cast<int>(sysMemTop() >> 20));
  if (TesselBoardVersion == 3) {
    PyxPBufSprintf(record, "%dK,%dM,", 0, 64);
  } else {
    PyxPBufSprintf(record, "%dK,%dM,",
                   static_cast<int>(roundedQuotient(AEOutputBufferMemoryBytes(), 1024)),
                   static_cast<int>(roundedQuotient(AEExternalMemoryBytes(), 1048576)));
  }
  PyxPBufTrimTrailingComma(record);
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}
