// The ACQ root's state and records beyond the family's declarations (acq_methods.h): the module's
// acquisition state AcqControl, the shared record of the acquisition-monitor groups with its
// parameter set "ACQ", the per-session record "ACQ", and the subsystem's initialisation.
//
// Context: the flags of AcqControl are single bytes read without a lock by CurrentlyAcquiring and
// acqSignalActive from any task; every change of them is made under "ACQU". The shared record is
// read and written under the parameter set "ACQ" ("ACQU" first when both are held).
#pragma once

#include <atomic>
#include <cstdint>

#include "firmware/engine/ae_monitor.h"
#include "platform/kernel/sem.h"

constexpr uint16_t ACQ_MAX_SIGNAL = 4;       // signals 0 (single-signal) to 4
constexpr uint16_t ACQ_MON_GROUPS = 30;
// The extra wait of the acquisition locks beyond the standard wait, µs.
constexpr uint32_t ACQ_LOCK_EXTRA_USEC = 10000000;

// The ACQ shared record, "ACQ Subsystem Parameters".
struct AcqSubsysParms {
  uint16_t activeGroup;  // 0 to 29: the group acquisitions send
  uint16_t reserved;
  AcqMonParams groups[ACQ_MON_GROUPS];
  uint8_t monitorLock;  // definitions are only checked; a re-initialisation keeps the groups
};

// The per-session record "ACQ".
struct AcqUserInfo {
  uint16_t monEditGroup;  // the session's acquisition-monitor edit group
  uint16_t reserved;
};
static_assert(sizeof(AcqUserInfo) == 4);

struct AcqControlRec {
  OsSemId acqUpdateResource;  // "ACQU": every start, stop, pause, continue and re-execution
  OsSemId holdoffResource;    // "ACQH": held for the length of an update hold-off
  std::atomic<uint8_t> holdoffActive;
  std::atomic<uint8_t> acquiring;    // started and not stopped
  std::atomic<uint8_t> paused;
  std::atomic<uint8_t> stopping;     // ACQ:STOP is tearing down
  std::atomic<uint8_t> multiSignal;  // the last start was ACQ:SIG:STRT; kept after a stop
  std::atomic<uint16_t> signalType[ACQ_MAX_SIGNAL + 1];  // AcqType of signal 0 and 1 to 4
  // The acquire toggles (acq_toggle.cpp), shared by all sessions and changed without a lock.
  static constexpr uint16_t TOGGLES = 10;
  static constexpr uint16_t TOGGLE_LEVELS = 4;
  uint16_t toggleCount;                 // slots 0 to toggleCount - 1 are defined
  uint16_t levelCount;                  // 2 to 4 once a toggle was defined
  struct Parm* toggleParm[TOGGLES];     // null: the mass toggle
  uint32_t toggleWait[TOGGLES][TOGGLE_LEVELS];
  double ToggleVal[TOGGLES][TOGGLE_LEVELS];  // a parameter's realised value, or the mass in AMU
  OsSemId parmSet;           // the parameter set "ACQ" of the shared record
  AcqSubsysParms* shared;    // allocated at the first power-on
};

extern AcqControlRec AcqControl;

// Power-on (1): the state to idle with signal 0 a scan and signals 1 to 4 OFF, the resources
// "ACQU" and "ACQH" (a failure is posted and the start goes on), the shared record and its
// parameter set, the per-session record, and the control core's and run hooks' entries.
// Otherwise the calling session's record is re-initialised. 0.
int initAcqSubsys(uint8_t powerOn);
// Under "ACQ": with powerOn the monitor lock is cleared; while it is clear the 30 groups are
// zeroed; the session record's two words are zeroed.
void initAcqInfo(uint8_t powerOn, uint16_t* sessionRecord);
// Sends the active monitor group to the engine (parked during a hold-off). The status; a
// refusal of the group raises.
int32_t AcqUpdateAcqMonParams(uint8_t resetOutputs);
// The type of a word of ACQ:STRT / ACQ:SIG:DEF (offWord: "OFF" is accepted); raises -222
// "Unknown acquire type '%s'." for any other.
uint16_t AcqTypeOfWord(const char* word, bool offWord);
// "PSCN", "SCN", "SIM", "CAP", "OFF" or "<unknown>".
const char* AcqTypeName(uint16_t type);

// ---- the acquisition commands' steps (the handlers of acq_root.cpp call these) ----
// ACQ:STRT / ACQ:SIG:STRT: a single-signal start of the type, or a multi-signal start.
void AcqStartSingle(uint16_t type);
void AcqStartMulti();
// ACQ:STOP (nothing when no acquisition was started), ACQ:PAUS, ACQ:CONT (-310 when not paused).
void AcqStop();
void AcqPause();
void AcqContinue();
// ACQ:SIG:DEF: the types of signals 1 to 4 from up to four words (null: OFF), then the
// re-execution; a bad word raises with the signals before it set.
void AcqDefineSignals(const char* const words[4]);

// ---- the engine's acquisition-monitor inputs (acq_monitor.cpp) ----
// The engine numbers its 23 monitor inputs 0 to 22: 0-2 the analog inputs (kind 1), 3-18 the ion
// monitors (kind 2), 19-22 the total-ion monitors (kind 3). An input's kind (0 beyond 22) and
// its index within the kind (-1 beyond 22); the input of a kind's index (-1 for kind 0; kind 1
// and kinds unknown give the index itself).
uint16_t acqMonInputIdxToType(uint16_t index);
int16_t acqMonInputIdxToTypeIdx(uint16_t index);
int16_t acqMonTypeIdxToInputIdx(uint16_t kind, uint16_t kindIndex);

// ---- the acquire toggles (acq_toggle.cpp) ----
// Rebuilds the engine's toggle opcode sets, one per level, from the definitions. The first
// failing status; an opcode the model refuses raises.
int32_t updateToggleParms();
// A start or continue: every toggled parameter's actual value for signal 0 to its first level.
// A stop or pause: back to its on value. The mass toggle has no value of its own to set.
void AcqToggleFirstLevels();
void AcqToggleOnValues();
