// The parameter download and its valves-and-blocks part (ms_download.h).
#include "host/orlatek/ms_download.h"

#include <cstring>
#include <memory>

#include "host/orlatek/command_ids.h"
#include "host/orlatek/download_calc.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/peak_profile.h"
#include "host/orlatek/requests.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/kelcfg/kelcfg.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnctx32/zarnctx32.h"

namespace {

// The handle is asked for at each use and stays 0 if the call does not fill it in.
int configHandle() {
  int handle = 0;
  cp_OpCallByName("KELCFG", 11, &handle, nullptr);
  return handle;
}

INT_PTR pointerWord(const void* p) { return reinterpret_cast<INT_PTR>(p); }

int writeFunction(InstrumentCommandId id) {
  return tqil_WriteFunction(IoHandle, nullptr, 0, nullptr, id);
}

// Unlike writeFunction, this collects the detail word, so that a refusal comes back as a more
// exact status.
int writeFunctionRefined(InstrumentCommandId id) {
  int detail = 0;
  const int status = tqil_WriteFunction(IoHandle, nullptr, 0, &detail, id);
  return InstrumentErrorRefine(status, detail);
}

// A valve counts as open only when the record marks it both present and on; the index is not
// checked here.
bool valveOpen(int valve) {
  return LiveTune.valves[valve].present != 0 && LiveTune.valves[valve].state != 0;
}

// The fault word after the valves moved, in the instrument type's form; its failure ends the
// download.
int faultWordAfterValves() {
  int error = 0;
  // The word itself is dropped and only a failed read counts, so an active fault does not stop the
  // download at this point.
  if (InstrumentType == 2) {
    FaultWordReadLong(&error);
  } else {
    FaultWordRead(&error);
  }
  return error;
}

int paramsSend() {
  return MsParamValuesSend(InterfaceVersion >= 2 ? ReqParamsDownloadV2 : ReqParamsDownload);
}

int dataFilterSend() {
  const DataFilterBlock block = DataFilterBlockFor(LiveTune.tuneMassBlock.dataFilterKind,
                                                   LiveTune.tuneMassBlock.dataFilterParameter);
  // The request takes the address of these bytes, so they have to live until the call returns.
  uint8_t image[kDataFilterBlockSize] = {};
  DataFilterBlockEncode(block, image);
  const int status =
      tqil_WriteFormat(IoHandle, nullptr, 0, nullptr, ReqDataFilter, pointerWord(image), 0, 0, 0);
  if (status != 0) return status;
  // The closing request depends on the filter kind and follows only when the block was accepted.
  return writeFunction(block.filterKind == 4 ? ReqDataFilterEnd4 : ReqDataFilterEnd);
}

int zonesSend() {
  if (ic_GetInstrConfig(cpv_hInstr, 31) == 1) {
    if (const int status = PeakProfileDownload(); status != 0) return status;
  }
  for (int zone = 0; zone < static_cast<int>(kZoneCount); ++zone) {
    // Bit `zone` of the mask selects the zone: a mask of 5 sends zones 0 and 2.
    if ((LiveTune.zoneMaskA & (1u << zone)) == 0) continue;
    if (const int status = ZoneSetpointWrite(zone, LiveTune.zoneSetpoints[zone]); status != 0) {
      return status;
    }
  }
  return 0;
}

// Valve 1 belongs to CurrentIonMode 1 and valve 0 to any other mode. The other mode's valve is
// closed before this mode's is opened; with mode 1, valve 0 gets 0 and then valve 1 gets 1. The
// order keeps these writes from having both open at once.
int valvesSend() {
  if (const int status = IonValvesClose(); status != 0) return status;
  const int mode = CurrentIonMode == 1 ? 1 : 0;
  const int other = 1 - mode;
  if (valveOpen(other)) {
    if (const int status = ValveWrite(other, 0); status != 0) return status;
  }
  if (valveOpen(mode)) {
    if (const int status = ValveWrite(mode, 1); status != 0) return status;
  }
  if (const int status = faultWordAfterValves(); status != 0) return status;
  // Cleared last, so a failure in any step above leaves the valves due for the next download.
  ValvesPending = 0;
  return 0;
}

int dynamicRampSend() {
  const DynamicRampTable& table = LiveTune.dynamicRamp;
  const uint32_t header = DynamicRampHeaderWord(LiveTune.paramValues[15], table.rampingEnabled);
  // The block's size depends on whether ramping is enabled and has to agree with the header word,
  // which is built from the same flag.
  const int size = table.rampingEnabled != 0 ? kDynamicRampBlockSizeEnabled
                                             : kDynamicRampBlockSizeDisabled;
  auto image = std::make_unique<DownloadImage>();
  // No parameter table and a count of 0: this request uses just the record part of the image, from
  // the ramp entries on.
  DownloadImageMake(LiveTune, nullptr, 0, image.get());
  const int status = tqil_WriteFormatSize(IoHandle, nullptr, 0, nullptr, ReqDynamicRampBlock,
                                          static_cast<INT_PTR>(header),
                                          pointerWord(image->record + kDownloadRampEntriesOffset),
                                          0, 0, size);
  // The mark goes only on success, so a refused block is sent again next time.
  if (status == 0) DynamicRampPending = 0;
  return status;
}

int gaugeSend() {
  const int value = LiveTune.vacuumGaugeOn != 0 ? 180 : 0;
  const int status = tqil_WriteFormat(IoHandle, nullptr, 0, nullptr, ReqVacuumGauge, value, 0, 0, 0);
  if (status == 0) VacuumGaugePending = 0;
  return status;
}

}  // namespace

void MsDownloadInstall() { IfaceHooksSet({MsStatusCheck}); }

int MsParamValuesSend(int request) {
  // With null outputs the call is used just for the number of parameters, which sizes both the
  // image's pairs and the request.
  const int count = kelcfg_GetMSParms(configHandle(), 0, 0, nullptr, nullptr);
  // The library reads the values at call time, in the tune file's layout.
  auto image = std::make_unique<DownloadImage>();
  DownloadImageMake(LiveTune, ParamDownloadTable, count, image.get());
  int detail = 0;
  const int status = tqil_WriteFormat(IoHandle, nullptr, 0, &detail, request, count,
                                      pointerWord(image->pairs), 0, 0);
  return InstrumentErrorRefine(status, detail);
}

// Nothing is sent unless the gate opens, and each step runs only if the one before succeeded. The
// data filter needs interface version 2 and the zones a model with zone control; otherwise these
// steps are skipped without an error.
int MsParamsDownload(int suppressCommit) {
  if (const int status = DownloadGate(); status != 0) return status;
  int status = tqil_WriteFormat(IoHandle, nullptr, 0, nullptr, ReqMassAxisGainOffset,
                                pointerWord(&LiveTune.massGain), pointerWord(&LiveTune.massOffset),
                                0, 0);
  if (status != 0) return status;
  if ((status = paramsSend()) != 0) return status;
  if (InterfaceVersion >= 2 && (status = dataFilterSend()) != 0) return status;
  if (ModelHasZoneControl() && (status = zonesSend()) != 0) return status;
  if ((status = ValvesAndBlockDownload()) != 0) return status;
  if ((status = writeFunctionRefined(ReqDownloadEnd)) != 0) return status;
  // The commit follows only after the end request was accepted.
  if (suppressCommit == 0) return writeFunction(ReqDownloadCommit);
  return 0;
}

// The result is a success flag, not a status: 1 is good, and the reason for a 0 is in *error.
int MsParamsDownloadAndCheck(int* error) {
  const int status = MsParamsDownload(0);
  if (status != 0) {
    *error = ErrorPush(*error, status);
    return 0;
  }
  return MsStatusCheck(error);
}

int MsStatusReadDownloadCheck(int* error) {
  // A separate word, so that an error the caller already carries in *error is not taken for a
  // failed read.
  int readError = 0;
  if (InstrumentType == 2) {
    FaultWordReadLong(&readError);
  } else {
    FaultWordRead(&readError);
  }
  if (readError != 0) {
    *error = ErrorPush(*error, readError);
    return 0;
  }
  return MsParamsDownloadAndCheck(error);
}

// Each condition tests the marks first, so a send runs only when it is due. With just
// ValvesPending set, the valves go out and the other two blocks are left alone;
// FullDownloadPending sends them all, the gauge on a Q7 model only.
int ValvesAndBlockDownload() {
  int status = 0;
  if ((FullDownloadPending != 0 || ValvesPending != 0) && (status = valvesSend()) != 0) {
    return status;
  }
  if ((FullDownloadPending != 0 || DynamicRampPending != 0) && (status = dynamicRampSend()) != 0) {
    return status;
  }
  if (ModelIsQ7() && (FullDownloadPending != 0 || VacuumGaugePending != 0) &&
      (status = gaugeSend()) != 0) {
    return status;
  }
  // Reached only when no step failed; after a failure the full mark stays and the next call sends
  // every block again.
  FullDownloadPending = 0;
  return 0;
}

int IonValvesClose() {
  const int config = configHandle();
  for (int valve = 0; valve < static_cast<int>(kValveCount); ++valve) {
    // A valve that the configuration does not report is passed over without a request.
    if (kelcfg_GetValves(config, 6, valve, nullptr, nullptr) == 0) continue;
    if (valveOpen(valve)) continue;
    if (const int status = ValveWrite(valve, 0); status != 0) return status;
  }
  return 0;
}

int ValveStateWrite(int valve, int state) {
  if (valve < 0 || valve >= static_cast<int>(kValveCount)) return 0;
  if (LiveTune.valves[valve].present == 0) return 0;
  const int status = ValveWrite(valve, state);
  // The record follows the instrument: a refused write leaves the old state in place.
  if (status == 0) LiveTune.valves[valve].state = static_cast<uint8_t>(state);
  return status;
}

// The mass travels by value as the two 32-bit halves of its double, low half first. For 1.0, whose
// bits are 3FF0000000000000 in hex, the words are 0 and 3FF00000.
int RfpaMassWrite(double mass) {
  if (const int status = InterfaceCheck(); status != 0) return status;
  uint64_t bits = 0;
  std::memcpy(&bits, &mass, sizeof bits);
  int detail = 0;
  const int status = tqil_WriteFormat(IoHandle, nullptr, 0, &detail, ReqRfpaSet, 0, 0,
                                      static_cast<INT_PTR>(bits & 0xFFFFFFFFu),
                                      static_cast<INT_PTR>(bits >> 32));
  return InstrumentErrorRefine(status, detail);
}
