// The MSC:NRT commands: a LON node's identification, mode, status and events and any of its
// network variables, by node and variable name. The LON layer checks the names, converts the
// values and posts its own errors; the handlers pass the host's words through and put the LON
// layer's answers into the session's response buffer, never past its free space.
//
// Context: the parser task of a session. A read may wait for the node's answer on the bus.
#include <cstring>

#include "firmware/access/pyx_user_info.h"
#include "firmware/buses/lon_access.h"
#include "firmware/buses/lon_status.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/trace.h"

namespace {

// One field of the node's "_id" variable: 10 characters and the NUL.
constexpr size_t ID_FIELD = 11;
// The state mnemonic of "_stat" and the mode mnemonic of "_mode" are short names of the LON
// layer's lists; room to spare.
constexpr size_t NAME_TEXT = 32;
// What MODE? answers when the mode cannot be read.
constexpr const char* UNKNOWN_MODE = "<unknown>";

PBufRecord* response(PyxUserInfo* list) {
  PBufRecord* record = PyxPBuf(list);
  if (record == nullptr) errorRaise(ERR_SYSTEM, "No response buffer for the reply.");
  return record;
}

// The free space at the buffer's write position as the LON layer's text length: it writes that
// many characters and a NUL, and the buffer keeps one byte past its space for that NUL.
uint16_t freeSpace(PBufRecord* record) {
  const int32_t space = PyxPBufSpace(record);
  if (space <= 0) return 0;
  return space > 0xFFFF ? uint16_t{0xFFFF} : static_cast<uint16_t>(space);
}

// The text the LON layer wrote at the write position becomes the reply. Without room it wrote
// nothing, and the reply is empty.
const char* closeWritten(PBufRecord* record, uint16_t space) {
  if (space == 0) *PyxPBufPos(record) = '\0';
  return PyxPBufClosedResponse(record);
}

}  // namespace

int16_t ms_msc_nrt_id_q(PyxUserInfo* list, const char* node, const char** reply) {
  char fields[6][ID_FIELD] = {};
  const int32_t status =
      LONGetID(node, fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
  if (status != 0) {
    // The LON layer has posted why; the host still gets its six (empty) fields.
    traceMsg("msc_nrt_id_q: LONGetID failed with error.");
    for (auto& f : fields) f[0] = '\0';
  }
  PBufRecord* record = response(list);
  PyxPBufSprintf(record, "%s,%s,%s,%s,%s,%s", fields[0], fields[1], fields[2], fields[3],
                 fields[4], fields[5]);
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}

int16_t ms_msc_nrt_mode(PyxUserInfo*, const char* node, const char* mode) {
  ThrowOnStatus(LONSetMode(node, mode));
  return hap_OK;
}

int16_t ms_msc_nrt_mode_q(PyxUserInfo* list, const char* node, const char** reply) {
  // The LON layer writes the mode's name without a length: into a local of its size, and from
  // there only what the response buffer has room for.
  char mode[NAME_TEXT] = {};
  if (LONGetMode(node, mode) != 0) {
    std::strncpy(mode, UNKNOWN_MODE, sizeof mode - 1);
  }
  mode[sizeof mode - 1] = '\0';
  PBufRecord* record = response(list);
  PyxPBufSprintf(record, "%s", mode);
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}

int16_t ms_msc_nrt_stat_q(PyxUserInfo* list, const char* node, const char** reply) {
  char state[NAME_TEXT] = {};
  uint16_t status = 0;
  uint16_t warnings = 0;
  uint32_t shutdowns = 0;
  ThrowOnStatus(LONGetStat(node, state, &status, &warnings, &shutdowns));
  state[sizeof state - 1] = '\0';
  PBufRecord* record = response(list);
  PyxPBufSprintf(record, "%s,%d,%d,%ld", state, static_cast<int>(status),
                 static_cast<int>(warnings), static_cast<long>(shutdowns));
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}

int16_t ms_msc_nrt_event_q(PyxUserInfo* list, const char* node, int16_t event,
                           const char** reply) {
  // The node selects its events by one byte: a number past it would wrap onto another event.
  CheckIntRange(event, 0, 255, "event number");
  PBufRecord* record = response(list);
  const uint16_t space = freeSpace(record);
  if (space > 0) {
    ThrowOnStatus(LONGetEvent(node, static_cast<int8_t>(event), space, PyxPBufPos(record)));
  }
  *reply = closeWritten(record, space);
  return hap_OK;
}

int16_t ms_msc_nrt_nv(PyxUserInfo*, const char* node, const char* variable, uint32_t kind,
                      double number, const char* text) {
  // The LON layer posts every refusal (unknown node, variable or mnemonic, bad format, a text
  // too long) and the command still ends normally; a refusal it raises is caught here for that.
  CatchLongJump([&] {
    if (kind == SCPI_VK_STRING || kind == SCPI_VK_CHAR) {
      LONSetVarDesc(node, variable, text != nullptr ? text : "", 1);
    } else {
      // The value is taken in single precision, as the node's variables hold it.
      const float single = static_cast<float>(number);
      LONSetVarValue(node, variable, static_cast<double>(single), 1);
    }
  });
  return hap_OK;
}

int16_t ms_msc_nrt_nv_q(PyxUserInfo* list, const char* node, const char* variable,
                        const char** reply) {
  PBufRecord* record = response(list);
  const uint16_t space = freeSpace(record);
  // A failed read is posted by the LON layer; the reply holds what it wrote, maybe nothing.
  if (space > 0) LONGetVarDesc(node, variable, 1, space, PyxPBufPos(record));
  *reply = closeWritten(record, space);
  return hap_OK;
}
