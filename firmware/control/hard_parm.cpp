// Building a HARD parameter's MS-electronics opcodes, sending values over the two buses in the
// order given, pulsing a value, and finding the parameter of an opcode.
#include "firmware/control/hard_parm.h"

#include <cstring>

#include "firmware/buses/lon_access.h"
#include "firmware/control/control_hooks.h"
#include "firmware/control/ms_io.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/opc_list.h"
#include "firmware/core/parm_utils.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/tq_timer.h"
#include "firmware/services/trace.h"

namespace {

// Turns parameter values into opcode lists and LON writes, and sends them. A value becomes DAC
// units, then DAC bits, then passes through the shared register image, and the parameter's
// template places the result in its opcodes; a model's opcode hook replaces that whole path. The
// send functions gather opcodes in a local list that msXfrG transfers, so appending alone sends
// nothing. Pulses reuse the same append and LON write steps and end on the applied value read
// beforehand.
void appendOPCs(OPCList* list, uint16_t signal, Parm* parm, double value, uint8_t enable,
                uint8_t merge) {
  requireMse(parm);
  if (parm->hard.mse.opcHook != nullptr) {
    parm->hard.mse.opcHook(list, signal, parm, value, enable);  // its result is the model's own
    return;
  }
  hardParmMSEAppendOPCsLL(list, signal, parm, value, enable, 0, merge);
}

// Writes the value to the parameter's LON variable, converted; 0 when it names none.
int32_t lonWrite(const ParmLon& lon, double value) {
  if (lon.lonNode == nullptr || lon.lonVariable == nullptr) return 0;
  // Scale and offset act on the converted value: without lonConvert, a value of 3 with scale 2 and
  // offset 1 is written as 7.
  const double converted = lon.lonConvert != nullptr ? lon.lonConvert(value) : value;
  return LONSetVarValue(lon.lonNode, lon.lonVariable, converted * lon.lonScale + lon.lonOffset, 1);
}

}  // namespace

void hardParmMSEAppendOPCs(OPCList* list, uint16_t signal, Parm* parm, double value,
                           uint8_t enable) {
  appendOPCs(list, signal, parm, value, enable, 1);
}

void hardParmMSEAppendOPCsNoCull(OPCList* list, uint16_t signal, Parm* parm, double value,
                                 uint8_t enable) {
  appendOPCs(list, signal, parm, value, enable, 0);
}

void hardParmMSEAppendOPCsLL(OPCList* list, uint16_t signal, Parm* parm, double value,
                             uint8_t enable, uint8_t keepFirst, uint8_t merge) {
  requireMse(parm);
  const int32_t units = hardParmMSEParmToDacUnitsWQ(nullptr, signal, parm, value);
  const uint32_t bits = hardParmMSEDacUnitsToDacBits(signal, parm, units, 1, enable);
  // The register image of a MULTI parameter changes here, while the list is built and not when it
  // is sent, so the order of the build calls matters.
  const uint32_t b = hardParmMSEDacUpdatedMultiBits(parm, bits);
  if (parm->mnemonic != nullptr && std::strcmp(parm->mnemonic, "esl2dc") == 0)
    traceMsg("esl2dc:  %x:%f", b, value);

  const ParmMse& m = parm->hard.mse;
  const OPCList& t = m.opcTemplate;
  const uint16_t n = t.count < OPC_LIST_MAX ? t.count : OPC_LIST_MAX;
  if (m.dacType == DAC_UWORD_TCDP2B) {
    // A 16-bit value sent a byte at a time through the template's select and data opcodes.
    const uint32_t part[4] = {0, (b >> 8) & 0xFF, 0, b & 0xFF};
    // With b = 0x1234 the four opcodes carry 0, 0x12, 0 and 0x34. A shorter template sends just
    // the entries it has.
    for (uint16_t i = 0; i < 4 && i < n; ++i)
      opcListAppendOPC(list, &t.opc[i], part[i], t.waitUsec[i], i == 0 ? keepFirst : 1, 0);
    return;
  }
  const uint8_t mergeOne = n == 1 && merge ? 1 : 0;
  for (uint16_t i = 0; i < n; ++i) {
    const uint8_t keep = i == 0 ? keepFirst : 1;
    // Opcodes other than the DAC one go out with 0 in place of the value, in their template
    // position, because the order of the steps is part of the template.
    if (i != m.dacOpcIndex) {
      opcListAppendOPC(list, &t.opc[i], 0, t.waitUsec[i], keep, mergeOne);
      continue;
    }
    switch (m.dacType) {
      case DAC_UWORD:
      case DAC_SWORD_2SCOMP:
      case DAC_SWORD_SIGN_MAG:
      case DAC_SWORD_OFFSET:
      case DAC_SWORD_NOFFSET:
        opcListAppendOPC(list, &t.opc[i], b, t.waitUsec[i], keep, mergeOne);
        break;
      case DAC_ULONG: {
        // High byte first: 0x01020304 goes out as 0x01, 0x02, 0x03, 0x04 under the same opcode,
        // each with the template's wait. Merging is off here even for a one-opcode template.
        const uint32_t bytes[4] = {b >> 24, (b >> 16) & 0xFF, (b >> 8) & 0xFF, b & 0xFF};
        for (int k = 0; k < 4; ++k)
          opcListAppendOPC(list, &t.opc[i], bytes[k], t.waitUsec[i], k == 0 ? keep : 1, 0);
        break;
      }
      default:
        // The post does not end the loop: the template's other opcodes are still appended and the
        // DAC opcode is left out.
        postError(ERR_SYSTEM, "Unknown dacType %d in hardParmMSEAppendOPCsLL.", m.dacType);
        break;
    }
  }
}

int32_t hardParmSendVals(uint16_t count, uint16_t signal, Parm* const parms[], const double values[],
                         uint8_t enable, uint8_t noteRecipe) {
  OPCList list;
  opcListInit(&list);
  // An earlier send or LON write that failed is not hidden by a final send that went.
  int32_t firstFailure = 0;
  for (uint16_t i = 0; i < count; ++i) {
    Parm* parm = parms[i];
    const double value = values[i];
    switch (parm->hard.bus) {
      case BUS_MSE:
        // A value held back here leaves the list and the status untouched, and the remaining
        // values are still handled. Signal 0 goes on to the append below.
        if (signal != 0 && parm->signalSpecific) {
          if (noteRecipe) {
            traceMsg("hardParmSendVals: NoteNewAcquireRecipe for '%s'=%lf", parm->mnemonic, value);
            NoteNewAcquireRecipe();
          }
          break;
        }
        hardParmMSEAppendOPCs(&list, signal, parm, value, enable);
        break;
      case BUS_LON: {
        // Earlier MS-electronics values reach the hardware before this LON value.
        const int32_t sent = msXfrG(&list);
        if (firstFailure == 0) firstFailure = sent;
        // Starts the list afresh so that the next transfer carries only later values. For MSE a,
        // LON b, MSE c the order is transfer a, write b, transfer c.
        opcListInit(&list);
        const int32_t written = lonWrite(parm->hard.lon, value);
        if (firstFailure == 0) firstFailure = written;
        break;
      }
      default:
        // The raise abandons the opcodes gathered in the local list, while values ahead of an
        // earlier LON write have already gone.
        errorRaise(ERR_SYSTEM, "Unknown bus type specified: %d", parm->hard.bus);
    }
  }
  const int32_t status = msXfrG(&list);
  // A final status of 0 with an earlier -3 returns -3; a final -5 returns -5 whatever came before.
  return status != 0 ? status : firstFailure;
}

int32_t hardParmSendValue(uint16_t signal, Parm* parm, double value, uint8_t enable,
                          uint8_t noteRecipe) {
  requireHard(parm);
  return hardParmSendVals(1, signal, &parm, &value, enable, noteRecipe);
}

// Both refusals come before anything is sent. hardParmPulseParmVal does not make these two checks,
// so a direct caller of it has to know that the parameter suits a pulse.
int32_t hardParmPulseValue(uint16_t signal, Parm* parm, double value, uint32_t usec) {
  requireHard(parm);
  if (parm->hard.hardKind != HARD_SIMPLE) {
    postError(ERR_SYSTEM, "Pulsing is only supported for SIMPLE hard parameters.");
    return -1;
  }
  if (parm->link.kind != LINK_NONE) {
    postError(ERR_SYSTEM, "Pulsing is only supported for unlinked hard parameters.");
    return -1;
  }
  return hardParmPulseParmVal(signal, parm, value, usec);
}

int32_t hardParmPulseParmVal(uint16_t signal, Parm* parm, double value, uint32_t usec) {
  requireHard(parm);
  // The pulse ends by going back to the applied value, so without a known one there is nothing to
  // return to.
  if (parmValueUnknown(parm))
    errorRaise(ERR_SYSTEM, "Attempt to pulse '%s' when current value is unkown.", parm->mnemonic);
  const double act = parmActValueSS(signal, parm);
  switch (parm->hard.bus) {
    case BUS_MSE: {
      OPCList list;
      opcListInit(&list);
      hardParmMSEAppendOPCs(&list, signal, parm, value, 0);
      // The list itself times the pulse. This must come before the second append, while the last
      // entry still belongs to the pulse; the count check keeps the index from going below 0 when
      // nothing was appended.
      if (list.count > 0) list.waitUsec[list.count - 1] = usec;
      hardParmMSEAppendOPCs(&list, signal, parm, act, 0);
      return msXfrG(&list);
    }
    case BUS_LON: {
      const ParmLon& lon = parm->hard.lon;
      if (lon.lonNode == nullptr || lon.lonVariable == nullptr) return 0;
      // The status of this write is dropped, and the write back below is tried even if this one
      // failed.
      lonWrite(lon, value);
      delayUsec(usec);
      return lonWrite(lon, act);
    }
    default:
      errorRaise(ERR_SYSTEM, "Unknown bus type specified: %d", parm->hard.bus);
  }
}

Parm* hardParmMSEParmFromAdr(uint32_t opcode) {
  for (uint16_t i = 0; i < msConfig.nParms && msConfig.parms != nullptr; ++i) {
    Parm* p = &msConfig.parms[i];
    if (p->type != PARM_HARD || p->hard.bus != BUS_MSE) continue;
    const ParmMse& m = p->hard.mse;
    // MULTI parameters are passed over because their register image is shared, so the opcode word
    // does not single out one of them. Only the opcode word is compared, not the data.
    if (!m.multi && m.opcTemplate.count == 1 && m.opcTemplate.opc[0].opcode == opcode) return p;
  }
  return nullptr;
}

// An index at or past OPC_LIST_MAX gives an opcode word of zeros instead of reading beyond the
// template array. The caller gets a copy, so changing it leaves the template alone.
OPCWord* hardParmDacOpc(OPCWord* out, Parm* parm) {
  requireMse(parm);
  const ParmMse& m = parm->hard.mse;
  *out = m.dacOpcIndex < OPC_LIST_MAX ? m.opcTemplate.opc[m.dacOpcIndex] : OPCWord{0, 0};
  return out;
}
