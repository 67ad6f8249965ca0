// The opcode entry points of the control core and the chain of opcode watchers they notify.
#include "firmware/control/ms_io.h"

#include "firmware/engine/ae_opcodes.h"
#include "firmware/services/task_info.h"

namespace {
OpcodeWatch* watchChain = nullptr;

void notifyWatchers(const OPCWord& opc) {
  // A watcher may send opcodes of its own; those notify the chain as it is then, and this walk
  // goes on from the record it reached.
  for (OpcodeWatch* w = watchChain; w != nullptr; w = w->next) {
    if ((opc.opcode & w->mask.opcode) == w->match.opcode &&
        (opc.data & w->mask.data) == w->match.data && w->onOpcode != nullptr)
      w->onOpcode(opc.opcode, w->user);
  }
}
}  // namespace

int initMsIoVars(uint8_t powerOn) {
  if (powerOn) watchChain = nullptr;
  return 0;
}

void opcodeWatch(OpcodeWatch* watch, OpcodeWatchFn onOpcode, const OPCWord* match,
                 const OPCWord* mask) {
  watch->onOpcode = onOpcode;
  watch->match = *match;
  watch->mask = *mask;
  watch->next = watchChain;
  watchChain = watch;
}

uint16_t msXfr(const OPCWord* opcTemplate, uint32_t data) {
  const OPCWord opc{opcTemplate->opcode, opcTemplate->data | data};
  const uint32_t words[2] = {opc.opcode, opc.data};
  uint32_t reply = 0;
  if (AESendOPC(words, &reply) == 0) notifyWatchers(opc);
  return static_cast<uint16_t>(reply & 0xFFFF);
}

int32_t msXfrG(OPCList* list) {
  const int32_t status = NoteStatus(AESendOPCSet(list));
  if (status == 0) {
    for (uint16_t i = 0; i < list->count && i < OPC_LIST_MAX; ++i) notifyWatchers(list->opc[i]);
  }
  return status;
}

int msXfrMOps(uint16_t count, const MsXfrOpc* ops, uint16_t* replies) {
  if (count > MS_XFRM_MAX) count = MS_XFRM_MAX;
  OPCList list;
  opcListInit(&list);
  for (uint16_t i = 0; i < count; ++i)
    opcListAppendOPC(&list, ops[i].opcTemplate, ops[i].data, ops[i].waitUsec,
                     ops[i].keepWithPrevious, 0);
  msXfrG(&list);
  for (uint16_t i = 0; i < list.count; ++i) replies[i] = static_cast<uint16_t>(list.reply[i] & 0xFFFF);
  return 0;
}
