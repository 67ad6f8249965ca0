// The instrument's fault word in its two forms, and the status check against the tune record's
// fault masks (ms_download.h).
#include <cstring>

#include "host/orlatek/command_ids.h"
#include "host/orlatek/download_calc.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/vexoil/vexoil.h"

namespace {

// Reads the instrument's fault word, as text or as a 32-bit number depending on InstrumentType,
// and judges it against two masks of LiveTune. The last word and state stay in variables that
// other code reads through FaultWordCurrent and FaultStateCurrent. A failed read leaves no fault
// bits in the word, but MsStatusCheck then sets the state to 2.
constexpr int kFaultTextSize = 70;

uint64_t faultWord = 0;
int64_t faultState = 0;

// Without an error variable to add to, the status is closed here.
void pushOnto(int* error, int status) {
  if (error != nullptr) {
    *error = ErrorPush(*error, status);
  } else {
    ErrorClose(status);
  }
}

// The instrument type's form of the fault word.
uint64_t faultWordReadForType(int* error) {
  return InstrumentType == 2 ? FaultWordReadLong(error) : FaultWordRead(error);
}

}  // namespace

uint64_t FaultWordCurrent() { return faultWord; }
int64_t FaultStateCurrent() { return faultState; }

uint64_t FaultWordRead(int* error) {
  faultWord = 0;
  // The prefix, 64 digits and the terminating zero take 67 of the 70 bytes.
  char text[kFaultTextSize] = "0x";
  std::memset(text + 2, '0', 64);
  int status = InterfaceCheck();
  if (status == 0) {
    status = tqil_QueryFunctionString(IoHandle, nullptr, 0, nullptr, ReqFaultText, text,
                                      sizeof text);
  }
  if (status != 0) {
    pushOnto(error, status);
    // A failed request reads as no fault, whatever it left in the text.
    std::memset(text + 2, '0', 64);
    text[66] = '\0';
  }
  faultWord = FaultWordFromText(text, ModelIsQ7());
  return faultWord;
}

uint64_t FaultWordReadLong(int* error) {
  faultWord = 0;
  int answer = 0;
  int status = InterfaceCheck();
  if (status == 0) {
    status = tqil_QueryFunctionLong(IoHandle, nullptr, 0, nullptr, ReqFaultWordLong, &answer);
  }
  if (status != 0) {
    pushOnto(error, status);
    answer = 0;
  }
  // The cast through uint32_t keeps the upper half zero, and bit 0 is dropped: an answer of -1
  // gives 0xFFFFFFFE.
  faultWord = static_cast<uint64_t>(static_cast<uint32_t>(answer)) & ~uint64_t{1};
  return faultWord;
}

int MsStatusCheck(int* error) {
  // Starting from 0, this shows whether the read failed even if the caller passed null or an error
  // already set.
  int readError = 0;
  const uint64_t word = faultWordReadForType(&readError);
  if (readError != 0) {
    pushOnto(error, readError);
    faultState = 2;
    return 0;
  }
  faultWord = word;
  faultState = 0;
  if ((word & LiveTune.faultMask1) != 0) faultState = 1;
  // Tested last, so a word that hits both masks gives state 2.
  if ((word & LiveTune.faultMask2) != 0) faultState = 2;
  if (faultState != 0) pushOnto(error, 8283);
  return faultState == 0 ? 1 : 0;
}
