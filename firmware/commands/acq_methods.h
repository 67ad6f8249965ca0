// The acquisition-method family: the seven operations each acquisition type (PSCN profiles, SCN
// scans, SIM selected ions, CAP captures) offers to the ACQ root, the ramp programs and the
// mass-range configuration; and what the ACQ root offers the other roots (the calling task's edit
// signal, whether an acquisition runs, the re-execution of a running acquisition after a change).
//
// Context: the caller's task (a session's parser, a repeat program, a run-table entry, the fault
// watchdog). FillIn, Setup and Rcfg raise on failure; each type's members take that root's
// parameter-set lock themselves. Lock order: "ACQU" is always taken before a root's parameter-set
// lock, and NoteNewAcquireRecipe is never called under one.
#pragma once

#include <cstdint>

struct AcqRecipe;

// Acquisition types, the words of ACQ:STRT and ACQ:SIG:DEF.
enum AcqType : uint16_t {
  ACQ_TYPE_OFF = 0,
  ACQ_TYPE_PSCN = 1,
  ACQ_TYPE_SCN = 2,
  ACQ_TYPE_SIM = 3,
  ACQ_TYPE_CAP = 4,
};

// ---- the family, one set per type ----
// Rcfg: re-fits every signal's stored settings to the configured mass range; raises.
// FillIn: fills the signal's AcqSignalInfo block of the recipe (at AcqSignalIdx(signal)); raises.
// Setup: builds and defines the one-signal recipe of signal 0; the set-up status; raises.
// TermSig: ends one signal of a multi-signal acquisition. TermAcq, Term: acqAcquireTerm's status.
// Exec: Setup, one set run to its end, Term; the status.
void PscnRcfg();
void PscnFillIn(uint16_t signal, AcqRecipe* recipe);
int32_t PscnSetup();
void PscnTermSig(uint16_t signal);
int32_t PscnTermAcq();
int32_t PscnTerm();
int32_t PscnExec();

void PsimRcfg();
void PsimFillIn(uint16_t signal, AcqRecipe* recipe);
int32_t PsimSetup();
void PsimTermSig(uint16_t signal);
int32_t PsimTermAcq();
int32_t PsimTerm();
int32_t PsimExec();

void PpscnRcfg();
void PpscnFillIn(uint16_t signal, AcqRecipe* recipe);
int32_t PpscnSetup();
void PpscnTermSig(uint16_t signal);
int32_t PpscnTermAcq();
int32_t PpscnTerm();
int32_t PpscnExec();

void PcapRcfg();
void PcapFillIn(uint16_t signal, AcqRecipe* recipe);
int32_t PcapSetup();
void PcapTermSig(uint16_t signal);
int32_t PcapTermAcq();
int32_t PcapTerm();
int32_t PcapExec();

// ---- the ACQ root's services ----
// The control core already offers CurrentEditSignal, CurrentlyAcquiring, NoteNewAcquireRecipe and
// acqSignalActive (firmware/control/control_hooks.h) as calls through its hooks; the ACQ root
// installs the Acq* functions below behind them, and the other roots call the core's names.
// The calling task's edit signal (0 to 4) and its setting (0).
uint16_t AcqCurrentEditSignal();
int32_t SetCurrentEditSignal(uint16_t signal);
// The position of the signal's block in a multi-signal recipe (0 for signal 0).
uint16_t AcqSignalIdx(uint16_t signal);
// An acquisition was started and is not paused.
uint8_t AcqCurrentlyAcquiring();
// The signal takes part in the acquisition (signal 0: single-signal; 1-4: multi-signal, type set).
uint8_t AcqSignalActive(uint16_t signal);
// After a change of a setting the running acquisition uses: rebuilds and restarts it (nothing
// while idle, paused or stopping). 0; raises.
int32_t AcqNoteNewAcquireRecipe();
// Builds and starts, and tears down, the acquisition the state describes.
void PacqExec();
void PacqTerm();
// The hold-off around a group of simultaneous run-table events. Statuses.
int32_t BeginAcqUpdateHoldoff(uint32_t usec);
int32_t EndAcqUpdateHoldoff();
