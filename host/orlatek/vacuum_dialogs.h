// The vacuum dialogs: a vent, a pump down or only the vacuum status, each in a modal dialog that
// polls the instrument once a second (the I/O library's wait posts the poll message) until the
// operation is complete, the user leaves or an error occurs. Instrument types 0 to 3 use the
// DIFFVENT, TURBOVENT, DIFFPUMPDOWN and TURBOPUMPDOWN templates by the configuration's pump; type
// 4 uses VACUUMQ7. The decisions of a poll (texts, completion, the fault check) are plain
// functions of the readings, so they can be checked without an instrument.
#pragma once

#include <cstdint>
#include <string>

// The operations.
constexpr int kVacuumStatus = 0;
constexpr int kVacuumPumpDown = 1;
constexpr int kVacuumVent = 2;

// The dialog results.
constexpr int kVacuumComplete = 1;
constexpr int kVacuumLeftEarly = 2;
constexpr int kVacuumError = 3;

// The vacuum bits of the fault word.
constexpr uint64_t kVacuumPumpFault = 0x20;   // pump too hot (diffusion) or too fast (turbo)
constexpr uint64_t kVacuumForeline = 0x40;    // foreline pressure too high (diffusion pump)
constexpr uint64_t kVacuumNotReady = 0x80;    // heater cold, or pump not up to speed
constexpr uint64_t kVacuumPumpOff = 0x100;    // heater or pump off
constexpr uint64_t kVacuumBits =
    kVacuumPumpFault | kVacuumForeline | kVacuumNotReady | kVacuumPumpOff;

// "There is a mass spectrometer status problem.": a fault word that meets the fault mask.
constexpr int kVacuumStatusProblem = 8283;

// The vent's wait in minutes from the first source temperature: max((T - 100) / 3.4, 10).
double VacuumVentWaitMinutes(int sourceTemp);
// The time left of a wait begun `elapsedMs` ago: minutes, ':' and two-digit seconds, never below
// "0:00".
std::string VacuumTimeLeftText(double waitMinutes, uint64_t elapsedMs);
// The mask a poll's fault word is checked against, from the configuration's fault mask (info
// item 4, index 1): types 0 to 3 without the vacuum bits; type 4 the upper half as it stands and
// the lower half ANDed with 0xfc07ff1f.
uint64_t VacuumFaultMask(int instrumentType, uint64_t configMask);

// One poll of the dialogs of types 0 to 3.
struct VacuumPollInput {
  int operation = kVacuumStatus;
  bool diffusion = true;
  int sourceTemp = 999;
  int firstSourceTemp = -1;
  int vacuumStatus = 0;        // non-zero while a pump down runs
  uint64_t faultWord = 0;
  uint64_t elapsedMs = 0;      // since the vent or pump down started
};
struct VacuumPollView {
  bool fault = false;          // the fault word meets the mask: 8283, the dialog ends with 3
  bool complete = false;       // the dialog ends with 1
  std::string headline;        // control 100 (empty when complete or at a fault)
  std::string pumpPower;       // control 114
  std::string pumpReady;       // control 115
  std::string pressureState;   // control 112 (diffusion pump)
  std::string notice;          // control 116
  std::string notice2;         // control 117
  std::string cooling;         // control 102 (vent)
};
VacuumPollView VacuumPollEvaluate(const VacuumPollInput& in, uint64_t mask);

// One poll of the type 4 dialog.
struct VacuumQ7Input {
  int operation = kVacuumStatus;
  bool diffusion = true;
  int sourceTemp = 999;
  int pumpValue = 0;           // pump temperature (diffusion) or speed (turbo)
  uint64_t faultWord = 0;
  uint64_t elapsedMs = 0;
  double waitMinutes = 0.0;
};
// What the type 4 dialog keeps between polls.
struct VacuumQ7Progress {
  bool finished = false;       // the vent or pump down is complete
  bool failed = false;         // the pump down ran out of time (reported once)
};
struct VacuumQ7View {
  bool fault = false;          // 8283: the dialog ends with 3
  bool finishedNow = false;    // complete at this poll
  bool failedNow = false;      // the pump down failed at this poll: vent, button "&Close"
  bool showTime = false;       // control 106 shows the time left
  std::string headline;        // empty: unchanged
  std::string faultText;       // control 1042 when `setFaultText`
  bool setFaultText = false;
};
VacuumQ7View VacuumQ7Evaluate(const VacuumQ7Input& in, uint64_t mask, VacuumQ7Progress* progress);

// Instrument types 0 to 3: starts the operation on the instrument and runs its dialog.
// *result: 1 complete, 2 left early, 3 error. 0 or a status (8283 for a fault that meets the
// mask; 8500 when the dialog cannot be made).
int VacuumDialogRun(int operation, int* result);
// Instrument type 4; with `autoClose` the dialog ends by itself once the operation is complete.
int VacuumQ7DialogRun(int operation, int autoClose, int* result);
