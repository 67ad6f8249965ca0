// Building opcode lists: appending with the merge rule and the 100-opcode limit.
#include "firmware/core/opc_list.h"

#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"

void opcListInit(OPCList* list) { list->count = 0; }

int opcListAppendOPC(OPCList* list, const OPCWord* opcTemplate, uint32_t bits, uint32_t waitUsec,
                     uint8_t keepWithPrevious, uint8_t merge) {
  const uint32_t data = opcTemplate->data | bits;
  uint16_t at = list->count;
  if (merge && at > 0 && list->opc[at - 1].opcode == opcTemplate->opcode &&
      list->waitUsec[at - 1] == 0) {
    --at;  // a write followed at once by another to the same register is sent once
  } else if (at >= OPC_LIST_MAX) {
    errorRaise(ERR_SYSTEM, "Attempt to append more than %d OPCs to an OPCList.", OPC_LIST_MAX);
  } else {
    ++list->count;
  }
  list->opc[at] = OPCWord{opcTemplate->opcode, data};
  list->waitUsec[at] = waitUsec;
  list->sdly[at] = 0;
  list->keepWithPrevious[at] = keepWithPrevious;
  list->reply[at] = 0;
  return 0;
}

int opcListAppendOPCList(OPCList* list, const OPCList* other, uint8_t merge) {
  // A copy first: the other list may be this one, and an append may replace its last opcode.
  const OPCList from = *other;
  for (uint16_t i = 0; i < from.count && i < OPC_LIST_MAX; ++i) {
    opcListAppendOPC(list, &from.opc[i], 0, from.waitUsec[i], from.keepWithPrevious[i], merge);
    const uint16_t at = list->count - 1;
    list->sdly[at] = from.sdly[i];
    list->reply[at] = from.reply[i];
  }
  return 0;
}

namespace {
bool emptyList(const OPCList* list, const char* what) {
  if (list->count != 0) return false;
  postError(ERR_SYSTEM, "Attempt to add %s to 0-length OPC list.", what);
  return true;
}
}  // namespace

int opcListAppendWait(OPCList* list, uint32_t usec) {
  if (emptyList(list, "wait")) return -1;
  list->waitUsec[list->count - 1] += usec;
  return 0;
}

int opcListAppendStableDelay(OPCList* list, uint32_t usec) {
  if (emptyList(list, "sdly")) return -1;
  list->sdly[list->count - 1] += usec;
  return 0;
}

uint32_t opcListExtraStableDelay(const OPCList* list) {
  uint32_t d = 0;
  for (uint16_t i = 0; i < list->count && i < OPC_LIST_MAX; ++i) {
    if (list->sdly[i] > d) d = list->sdly[i];
    d = d > list->waitUsec[i] ? d - list->waitUsec[i] : 0;
  }
  return d;
}

int opcListFlushExtraStableDelay(OPCList* list) {
  if (emptyList(list, "wait")) return -1;
  list->waitUsec[list->count - 1] += opcListExtraStableDelay(list);
  return 0;
}
