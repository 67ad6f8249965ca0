// The parameter download: the live tune record sent to the instrument as one fixed sequence of
// requests (mass axis, parameters, data filter, peak profile and zone setpoints, valves, the
// dynamic-ramp block, the vacuum gauge, end and commit), the pending marks of tune_state.h
// deciding which optional blocks go; and the instrument's fault word in its two forms, checked
// against the record's two fault masks.
//
// Statuses as the interface layer's (iface_errors.h). An "error word" is the caller's status on
// which failures are pushed (ErrorPush).
#pragma once

#include <cstdint>

// Installs what the interface layer asks of this layer (refinement's fault-word check). The
// program's set-up calls it once, before the first request.
void MsDownloadInstall();

// The fault word as read last (bit i: fault i active; bit 0 always clear), and the fault state
// of the last check: 0 no masked fault, 1 a bit of fault mask 1, 2 a bit of fault mask 2 or a
// failed read.
uint64_t FaultWordCurrent();
int64_t FaultStateCurrent();

// The fault word of the instrument types but 2 (1075: the fault text) and of type 2 (1048: a
// 32-bit word), also kept as the current fault word. A failed gate or request is pushed onto
// *error and reads as no fault.
uint64_t FaultWordRead(int* error);
uint64_t FaultWordReadLong(int* error);
// Reads the fault word (the instrument type's form) and sets the fault state: 1 when no masked
// fault is active; else 0 with 8283 (or the read's error) pushed onto *error.
int MsStatusCheck(int* error);

// The MS parameter values alone: `request` (1101, or 1103 from interface version 2) with the
// configuration's parameter count and the download table; a refusal refined with its detail word.
int MsParamValuesSend(int request);
// The download, stopping at the first failure (the later steps' pending marks stay set). With
// `suppressCommit` set, the closing 1046 is not sent.
int MsParamsDownload(int suppressCommit);
// The download, then the status check: 1 when both succeed, else 0 with the failure pushed onto
// *error. The second reads the fault word first (its failure also gives 0).
int MsParamsDownloadAndCheck(int* error);
int MsStatusReadDownloadCheck(int* error);

// The valves and blocks part of the download: the ionization valves, the dynamic-ramp block and
// the vacuum gauge, each when a full download or its own mark is pending; clears the full
// download mark when nothing failed.
int ValvesAndBlockDownload();
// Closes each valve the configuration has that the record marks absent or closed.
int IonValvesClose();
// Sets a valve the record marks present and records its new state; 0 without doing anything for
// a valve marked absent (or one outside 0 to 3).
int ValveStateWrite(int valve, int state);
// The RF pre-amplifier set at a mass (1098).
int RfpaMassWrite(double mass);
