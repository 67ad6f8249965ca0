// Upward hooks of the mass-spectrometer control core. The core sits below the model families and
// the command subsystems and must not include them, yet it hands the configuration record to the
// family of the detected model and asks the acquisition commands whether they acquire, which
// signals take part and which signal a session edits. Their owners install these hooks when they
// start; a hook that is not installed does the least its caller needs (see each field).
//
// Context: hooks are installed by start-up code of a task and run in the thread of their caller.
// A hook may raise (errorRaise); callers hold no lock across one that they would not release on
// an unwind.
#pragma once

#include <cstdint>

struct AcqRecipe;

// The entry points of one model family.
struct ControlFamilyHooks {
  // Builds the family's constants and tables into msConfig (allocating them when powerOn, else
  // refilling them in place) from the 16 bytes of the log amplifier's EEPROM. The result is not
  // passed on by the core.
  int32_t (*initConfig)(uint8_t powerOn, const uint8_t eeprom[16]) = nullptr;
  // Refills the constants and tables in place after a configuration reset.
  int32_t (*resetConfig)() = nullptr;
};

struct ControlHooks {
  // The families by model code: 3 the Quill family, 6 the Heron family. Not installed for a code:
  // that model is unknown (its configuration is refused and the defaults stand).
  ControlFamilyHooks quill;
  ControlFamilyHooks heron;
  // acqSignalActive: the signal takes part in the running acquisition. Not installed: no
  // acquisition can run, 0.
  uint8_t (*acqSignalActive)(uint16_t signal) = nullptr;
  // CurrentlyAcquiring: an acquisition runs and is not paused. Not installed: 0.
  uint8_t (*currentlyAcquiring)() = nullptr;
  // NoteNewAcquireRecipe: the running acquisition re-executes with the changed parameters; may
  // raise. Not installed: nothing runs, so nothing to re-execute, 0.
  int32_t (*noteNewAcquireRecipe)() = nullptr;
  // CurrentEditSignal: the calling task's edit signal, 0 to 4. Not installed: 0.
  uint16_t (*currentEditSignal)() = nullptr;

  // ---- run control: runs started by the instrument ----
  // instRunStartsEnabled: the instrument may start runs itself (its injection valve). Not
  // installed: no run control, 0.
  uint8_t (*instRunStartsEnabled)() = nullptr;
  // startRunFromInstrument: starts a run at the given retention time. Not installed: no run
  // control to start one, nothing.
  void (*startRunFromInstrument)(double retentionTime) = nullptr;

  // ---- fault handling: the operating-level process and run control ----
  // SetNewOperatingLevel: asks the operating-level process for the named level ("stby"). Not
  // installed: no such process runs, nothing.
  void (*setNewOperatingLevel)(const char* level) = nullptr;
  // ExecuteProgStr: runs the command line through the calling task's own second parser; its last
  // error. Not installed: nothing can run the line, -1.
  int32_t (*executeProgStr)(const char* line) = nullptr;
  // kivSetShutdown: adds (set 1) or removes a reason bit of the remote cable's shutdown line. Not
  // installed: no cable, nothing.
  void (*kivSetShutdown)(uint16_t reason, uint8_t set) = nullptr;
  // runInProgress: a run is in progress. Not installed: 0.
  uint8_t (*runInProgress)() = nullptr;
  // SetTotalExpectedDataWords: reserves the data buffer space for one execution of the recipe
  // (every range of every signal) and arms the next MS data transfer into it; commit: the
  // records are committed to the data buffer. The start of the space, or null when none could
  // be reserved (posted). Not installed: no data buffer, null.
  void* (*setTotalExpectedDataWords)(const AcqRecipe* recipe, uint8_t commit) = nullptr;

  // ---- the watchdogs and the operating level: the remote cable and repeat programs ----
  // kivUpdatePolledEvents: the cable interface looks for released lines. Not installed: no
  // cable, nothing.
  void (*kivUpdatePolledEvents)() = nullptr;
  // kivReadReady, kivReadShutdown: the cable's ready line reads ready; its shutdown line is
  // asserted. Not installed: no cable, 0.
  uint8_t (*kivReadReady)() = nullptr;
  uint8_t (*kivReadShutdown)() = nullptr;
  // StopRepeating: stops the calling connection's repeat program. Not installed: none can run,
  // nothing.
  void (*stopRepeating)() = nullptr;
};

// Installs every non-null hook of the argument (each family entry on its own); the others stay as
// they were.
void ControlHooksInstall(const ControlHooks& hooks);
// A copy of the hooks now installed.
ControlHooks ControlHooksGet();
// Removes every hook (tests, and a module stop).
void ControlHooksReset();

// The family entry points of a model code; both null for an unknown code.
ControlFamilyHooks ControlFamilyOf(uint16_t modelCode);
// The calls the core makes, each doing the least while its hook is missing.
uint8_t acqSignalActive(uint16_t signal);
uint8_t CurrentlyAcquiring();
int32_t NoteNewAcquireRecipe();
uint16_t CurrentEditSignal();
uint8_t instRunStartsEnabled();
void startRunFromInstrument(double retentionTime);
void SetNewOperatingLevel(const char* level);
int32_t ExecuteProgStr(const char* line);
void kivSetShutdown(uint16_t reason, uint8_t set);
uint8_t runInProgress();
void* SetTotalExpectedDataWords(const AcqRecipe* recipe, uint8_t commit);
void kivUpdatePolledEvents();
uint8_t kivReadReady();
uint8_t kivReadShutdown();
void StopRepeating();
