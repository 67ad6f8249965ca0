/*
 * Sends single numbered requests to the instrument through IoHandle and reduces the library's
 * status and detail word to one status for the caller. Setpoint and valve writes share one path
 * that packs both arguments into one word. The status-returning queries receive the answer in a
 * local and copy it to the caller's output only after success, so a failed request leaves that
 * output untouched. Reading a data record takes two steps in order, the request and then the
 * transfer, and a failure in either clears the shared ScanDataValid.
 */
#include "host/orlatek/requests.h"

#include <cstdint>

#include "host/orlatek/command_ids.h"
#include "host/orlatek/data_buffer.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_calc.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/vexoil/vexoil.h"

namespace {

// Two 16-bit values in one argument word: `low` in bits 0 to 15, `high` in bits 16 to 31.
INT_PTR halves(int low, int high) {
  // The masks keep a negative argument's sign bits out of the other half: low 3 with high -1 gives
  // 0xFFFF0003, and low 2 with high 250 gives 0x00FA0002.
  const uint32_t word = (static_cast<uint32_t>(low) & 0xFFFFu) |
                        ((static_cast<uint32_t>(high) & 0xFFFFu) << 16);
  // The word stays unsigned up to here, so a set bit 31 is not extended into the upper half of a
  // 64-bit INT_PTR.
  return static_cast<INT_PTR>(word);
}

int halvesWrite(InstrumentCommandId id, int low, int high) {
  if (const int status = InterfaceCheck(); status != 0) return status;
  int detail = 0;
  const int status =
      tqil_WriteFormat(IoHandle, nullptr, 0, &detail, id, halves(low, high), 0, 0, 0);
  return InstrumentErrorRefine(status, detail);
}

}  // namespace

int MsOnQuery(int* callerError) {
  short on = 0;
  const int status =
      tqil_QueryFunctionShort(IoHandle, nullptr, 0, nullptr, ReqMsOnState, 1, &on);
  if (status != 0) {
    // The query passes no detail pointer, so there is no detail word to refine with and 0 stands
    // in for it.
    const int refined = InstrumentErrorRefine(status, 0);
    if (callerError != nullptr) {
      *callerError = ErrorPush(*callerError, refined);
    } else {
      ErrorClose(refined);
    }
    return 0;
  }
  // An answer other than exactly 1 counts as off.
  return on == 1 ? 1 : 0;
}

int ZoneSetpointWrite(int zone, int value) { return halvesWrite(ReqZoneSetpoint, zone, value); }

int ValveWrite(int valve, int state) { return halvesWrite(ReqValveSet, valve, state); }

int ValveStateQuery(int valve, int16_t* state) {
  if (const int status = InterfaceCheck(); status != 0) return status;
  int detail = 0;
  short answer = 0;
  const int status = tqil_QueryFormatShort(IoHandle, nullptr, 0, &detail, ReqValveState, valve,
                                           0, 0, 0, 0, &answer);
  if (status != 0) return InstrumentErrorRefine(status, detail);
  *state = answer;
  return 0;
}

int ReadbackGet(int index, int16_t* value) {
  if (const int status = InterfaceCheck(); status != 0) return status;
  int detail = 0;
  // These two indices take a floating-point query and a conversion; the other indices, and all of
  // them on other models, use the plain 16-bit query below.
  if (ModelIsQ7() && (index == 2 || index == 4)) {
    double raw = 0.0;
    const int status = tqil_QueryFormatDouble(IoHandle, nullptr, 0, &detail, ReqPressureReadback,
                                              index, 0, 0, 0, &raw);
    if (status != 0) return InstrumentErrorRefine(status, detail);
    int16_t reading = 0;
    if (!PressureReadbackValue(index, tqil_ConvertPressure(index, raw), &reading)) {
      return kStatusNoPressureReading;
    }
    *value = reading;
    return 0;
  }
  short answer = 0;
  const int status = tqil_QueryFormatShort(IoHandle, nullptr, 0, &detail, ReqReadback, index, 0,
                                           0, 0, 5, &answer);
  if (status != 0) return InstrumentErrorRefine(status, detail);
  *value = answer;
  return 0;
}

int ScanSetupWrite(const ScanParams& params, double secondValue) {
  ScanSetupBlock block;
  block.scanType = params.scanType;
  block.lowMass = params.lowMass;
  block.highMass = params.highMass;
  block.secondValue = secondValue;
  block.threshold = static_cast<uint32_t>(params.threshold);
  block.samplesCode = params.samplesCode;
  block.averages = params.averages;
  uint8_t image[kScanSetupBlockSize] = {};
  ScanSetupBlockEncode(block, image);
  // The argument is the address of the image on this stack frame, so the request must be finished
  // with it before this function returns.
  return tqil_WriteFormat(IoHandle, nullptr, 0, nullptr, ReqScanSetup,
                          reinterpret_cast<INT_PTR>(image), 0, 0, 0);
}

int DataBlockRead(void* buffer, int size, int /*zero*/, int* count) {
  int status = InterfaceCheck();
  if (status == 0) {
    int detail = 0;
    status = tqil_WriteFormat(IoHandle, nullptr, 0, &detail, ReqDataBlock, 1, size, 0, 0);
    // Refinement runs after a successful request too, and the transfer below starts only if it
    // yields 0.
    status = InstrumentErrorRefine(status, detail);
  }
  if (status == 0) {
    int read = 0;
    status = tqil_DataP(IoHandle, nullptr, 0, &read, buffer, size, 0);
    // The count is what the transfer delivered, which callers must use instead of the size they
    // asked for.
    if (status == 0) *count = read;
  }
  // Only the failure is recorded here; recordTake sets the flag to 1 once the record has also been
  // opened and evaluated.
  if (status != 0) ScanDataValid = 0;
  return status;
}
