// MS opcode transfer, as ae_opcodes.h says.
#include "firmware/engine/ae_opcodes.h"

#include <cstring>

#include "firmware/engine/ae_activity.h"
#include "firmware/engine/ae_config.h"
#include "firmware/engine/ae_init.h"
#include "firmware/engine/ae_port.h"
#include "firmware/engine/ae_recipe.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/resources.h"
#include "firmware/services/task_info.h"
#include "firmware/services/trace.h"

// Carries opcodes to the engine and brings their responses back into the caller's list. A send
// passes down through the mass-axis hold, the cutting into chunks and the exchange of one chunk; a
// nonzero status stops it and travels back up. Each chunk is built in one shared block, which is
// why the opcode-set semaphore must be held from the filling of the block to the last poll. The
// trace filter is separate state, consulted while a chunk is being built.
OsSemId aeOpcodeSetResource = nullptr;
uint32_t AE_EOSOPCList[AE_OPC_BLOCK_WORDS] = {};

namespace {

constexpr uint32_t POLL_USEC = 10000;
constexpr uint32_t MASS_AXIS_WRITE = 36, MASS_AXIS_WRITE2 = 164;
constexpr uint32_t READ_REG0 = 0x800, READ_REG1 = 0x801;

uint32_t filterValue[2] = {};
uint32_t filterMask[2] = {};
uint8_t filterOn = 0;

// Twice the estimated acquisition time is added so that a long acquisition does not trip the
// limit: an estimate of 1,000,000 usec with a base of 60e6 gives 62,000,000. The clamp precedes
// the cast because converting a double that does not fit 32 bits is undefined.
uint32_t limitUsec(double base) {
  const double t = 2.0 * AELastEstimatedAcqUsec() + base;
  return t >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(t);
}

bool touchesMassAxis(const OPCList* list) {
  for (uint16_t i = 0; i < list->count; ++i)
    if (list->opc[i].opcode == MASS_AXIS_WRITE || list->opc[i].opcode == MASS_AXIS_WRITE2)
      return true;
  return false;
}

bool countsAsActivity(const OPCList* list) {
  for (uint16_t i = 0; i < list->count; ++i)
    if (list->opc[i].opcode != READ_REG0 && list->opc[i].opcode != READ_REG1) return true;
  return false;
}

// One hold spans all chunks of the list, so the axis is not given up between two of them. A failed
// exchange comes back as a status, so the unlock is reached then too.
int32_t sendHoldingAxis(OPCList* list) {
  if (!touchesMassAxis(list)) return SendOPCSet(list);
  LockMassAxis(0);
  const int32_t status = SendOPCSet(list);
  UnlockMassAxis();
  return status;
}

}  // namespace

void aeOpcodesInit() {
  std::memset(AE_EOSOPCList, 0, sizeof AE_EOSOPCList);
  filterValue[0] = filterValue[1] = filterMask[0] = filterMask[1] = 0;
  filterOn = 0;
}

// Each opcode takes five words after a two-word head, so 3 opcodes fill 17 words. Reading starts
// at list entry first, but the block and the traced index start at 0 for every chunk.
int AE_FillInOPCList(const OPCList* list, uint16_t first, uint16_t count, uint32_t block[],
                     uint8_t trace) {
  block[0] = 0;
  block[1] = count;
  for (uint16_t i = 0; i < count; ++i) {
    const OPCWord& o = list->opc[first + i];
    const uint32_t address = o.opcode & 0xFF;
    uint32_t* w = &block[2 + 5 * i];
    w[0] = (o.opcode & OPC_READ) ? 0 : 1;
    w[1] = aeBusCycles((address >= 0x30 && address <= 0x3F) || address == 0x22 ? 400.0 : 300.0);
    w[2] = address;
    w[3] = o.data;
    w[4] = list->waitUsec[first + i];
    if (trace && filterOn && (o.opcode & filterMask[0]) == filterValue[0] &&
        (o.data & filterMask[1]) == filterValue[1])
      traceMsg("AE_SendOPCSet: Sending OPC[%d]=0x%02x%04x", i, o.opcode, o.data);
  }
  return 0;
}

int32_t AE_SendOPCSet(OPCList* list, uint16_t first, uint16_t count) {
  // The task applying a hold-off release already holds "EOPC" for it; waiting on the binary
  // semaphore again would stall that task until the time-out.
  const bool lockHere = !aeHoldoffReleasingTask();
  const int lock = lockHere ? LockResource(aeOpcodeSetResource, 1, limitUsec(120e6)) : 0;
  if (lock != 0) return lock;
  uint32_t answer[AE_OPC_ANSWER_WORDS] = {};
  int32_t result = 0;
  // A long jump out of the exchange has to stop here; otherwise the semaphore would stay held and
  // later sets would wait for it until their time-out.
  const int32_t caught = CatchLongJump([&] {
    AE_FillInOPCList(list, first, count, AE_EOSOPCList, 1);
    uint32_t n = 0;
    // A full reply is one state word and two words per opcode, so 3 opcodes want 7. The state word
    // is nonzero once the set is finished.
    const uint32_t want = 2u * count + 1u;
    // A short answer of either query is posted the same way, and ends the set with -2.
    auto answerShort = [&] {
      if (n == want) return false;
      postError(ERR_SYSTEM, "AE: Error reading MS EOS OPC: only read %d of %d response bytes.",
                static_cast<int>(n), 2 * count);
      result = -2;
      return true;
    };
    int32_t status = AESendQuery(SEND_OPC_SET, AE_EOSOPCList, 5u * count + 2u, answer,
                                 AE_OPC_ANSWER_WORDS, &n);
    if (status != 0) {
      postError(ERR_SYSTEM, "AE: Error uploading/reading mass spectrometer EOS OPC = %d.", status);
      result = -1;
      return;
    }
    if (answerShort()) return;
    // A set already finished in the reply to SEND_OPC_SET needs no polling.
    if (answer[0] != 0) return;
    TqTimerValue start;
    readTqTimer(&start);
    for (;;) {
      status = AESendQuery(GET_OPC_RSP, nullptr, 0, answer, AE_OPC_ANSWER_WORDS, &n);
      if (status != 0) {
        postError(ERR_SYSTEM, "AE: Error reading mass spectrometer EOS OPC = %d.", status);
        result = -2;
        return;
      }
      if (answerShort()) return;
      if (answer[0] != 0) return;
      // Tested after the reply has been examined, so at least one poll is made and a set found
      // finished late still succeeds.
      if (timeSince(&start) > limitUsec(60e6)) {
        postError(ERR_SYSTEM, "AE: Timeout waiting for EOS OPC responses to = %d.", status);
        // The answer holds nothing the engine finished: keep the list's responses as they were.
        result = -3;
        return;
      }
      YieldCPU(POLL_USEC);
    }
  });
  if (lockHere) UnlockResource(aeOpcodeSetResource);
  if (caught != 0) return caught;
  if (result != 0) return result;
  // The answer is a local array, so it can be read after the release. Responses sit in every
  // second word from index 2: words 2, 4 and 6 for 3 opcodes.
  for (uint16_t i = 0; i < count; ++i) list->reply[first + i] = answer[2 + 2 * i];
  return 0;
}

// A chunk is sent when the next run no longer fits. With 98 single entries and then a run of 4,
// runEnd reaches 102, so entries 0 to 97 go out and the run opens the next chunk. After a failure,
// earlier chunks have already been executed and later ones are not sent.
int32_t SendOPCSet(OPCList* list) {
  uint16_t chunkFirst = 0;
  uint16_t i = 0;
  while (i < list->count) {
    uint16_t runEnd = static_cast<uint16_t>(i + 1);
    while (runEnd < list->count && list->keepWithPrevious[runEnd]) ++runEnd;
    // With this checked first, the split below finds chunkFirst less than i and cannot send an
    // empty chunk.
    if (runEnd - i > OPC_LIST_MAX) {
      postError(ERR_SYSTEM, "SendOPCSet called with > %d opc's to keep together.", OPC_LIST_MAX);
      return -1;
    }
    if (runEnd - chunkFirst > OPC_LIST_MAX) {
      const int32_t status = AE_SendOPCSet(list, chunkFirst, static_cast<uint16_t>(i - chunkFirst));
      if (status != 0) return status;
      chunkFirst = i;
    }
    i = runEnd;
  }
  if (list->count > chunkFirst)
    return AE_SendOPCSet(list, chunkFirst, static_cast<uint16_t>(list->count - chunkFirst));
  return 0;
}

int32_t AESendOPCSet(OPCList* list) {
  const int32_t status = sendHoldingAxis(list);
  // Noted whatever the status, so a failed send counts as activity too.
  if (countsAsActivity(list)) NoteOpcodeSent();
  return status;
}

int32_t AESendOPC(const uint32_t opc[2], uint32_t* response) {
  OPCList one;
  opcListInit(&one);
  const OPCWord word{opc[0], opc[1]};
  opcListAppendOPC(&one, &word, 0, 0, 0, 0);
  // A failed exchange stores no response; *response then gets what the new list held and has
  // meaning only with status 0.
  const int32_t status = sendHoldingAxis(&one);
  *response = one.reply[0];
  if (opc[0] != READ_REG0 && opc[0] != READ_REG1) NoteOpcodeSent();
  return status;
}

int AENoteMSOpcodeToTrace(const uint32_t value[2], const uint32_t mask[2]) {
  filterValue[0] = value[0];
  filterValue[1] = value[1];
  filterMask[0] = mask[0];
  filterMask[1] = mask[1];
  const bool valueZero = value[0] == 0 && value[1] == 0;
  const bool maskZero = mask[0] == 0 && mask[1] == 0;
  // A nonzero value under an all-zero mask can match nothing, so that pair turns the filter off.
  // Zeros in both match every opcode, while value {0x24, 0} with mask {0xFF, 0} picks the opcodes
  // whose low byte is 0x24.
  filterOn = valueZero || !maskZero;
  return 0;
}

int AEGetMSOpcodeBeingTraced(uint32_t value[2], uint32_t mask[2]) {
  value[0] = filterOn ? filterValue[0] : 0;
  value[1] = filterOn ? filterValue[1] : 0;
  mask[0] = filterOn ? filterMask[0] : 0;
  mask[1] = filterOn ? filterMask[1] : 0;
  return 0;
}
