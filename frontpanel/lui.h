// The front panel's shared state and start-up: the module's globals, its semaphores, the entry
// `LUImain` that the start-up script calls, the one-time start-up `LUIInitialize`, the debug
// switch and the version text that vexo looks up by name.
//
// Globals are plain: the controller's run token makes the unlocked flags as safe as on the target
// (code between two kernel calls runs alone). Texts are NUL-terminated arrays of the size given.
#pragma once

#include "platform/kernel/sem.h"

// ---- shared globals (all zero at load) -------------------------------------------------------
extern int LUIDebug;                  // non-zero: the module's diagnostic trace lines are written
extern char LUIversion[41];           // the front panel's own version text
extern char LUIversionVexo[21];       // firmware product and revision from "*IDN?", or "n/a"
extern int LUIticksPerSecond;
extern char LUISysStatInst[41];       // the status line (under LUISysStatInst_sem)
extern char LUISysStatCnct[21];       // "connected" or "remote"
extern int LUIQuorvistLock;           // non-zero while the instrument is locked
extern char LUIIPQuorvist[21];        // dotted address of the locking host, or "n/a"
extern char LUIIPGC[21];              // the chromatograph's address as the host names it
extern char LUIInstrumentName[21];    // the instrument's name as the host names it
extern char LUIPump[41];              // first configuration option's description
extern char LUIQuorvistReply[41];     // last host answer from the receive mailbox
extern int LUILongProcessLock;        // non-zero while a vent or pump-down runs
extern int LUIVentInProgress;         // non-zero while venting

extern OsSemId LUIMsgStack_sem;       // the message stack and its counters
extern OsSemId LUICSReply_sem;        // LUIQuorvistReply
extern OsSemId LUIInstrName_sem;      // LUIInstrumentName
extern OsSemId LUISysStatInst_sem;    // LUISysStatInst
extern OsSemId LUIirq_sem;            // given by the button interrupt

// Task parameters of the module's long-lived tasks.
constexpr int LUI_TASK_PRIORITY = 160;
constexpr int LUI_MONITOR_PRIORITY = 150;
constexpr size_t LUI_TASK_STACK = 100000;

// Set from the start of a LUImain that may activate the module until the module runs (or its
// start gives up), so a second LUImain neither starts a second set of tasks nor races the first.
extern int LUIactive;

// ---- entry points ---------------------------------------------------------------------------
// Shell entry, called once vexo has started. Starts the module on a Q500 instrument only. 0 when
// the module was started by this call; -1 when it started nothing (not a Q500, no connection, a
// start-up failure, an unbound module, or the module already running).
int LUImain();
// The module's version text (LUIversion); vexo's revision query finds it by name.
const char* LUIgetVersion();
void LUISetDebug();
void LUIClearDebug();
int LUIInfoDebug();

// The one-time start-up, in the caller's task. 0 when done; otherwise the failing step's result
// (-1: a display buffer could not be allocated; else the display link's set-up result), with
// everything it made for the display link freed again and no task started.
int LUIInitialize();

// Copies at most n characters of src and always writes a terminator at dst[n] (dst holds n + 1).
char* cpystrn(char* dst, const char* src, int n);

// The status line for a reply of "SYS:STAT:INST?" (its first 20 characters compared exactly).
const char* LUIStatusLineFor(const char* reply);

// ---- parts of the module started by LUIInitialize and LUImain (their own files) -------------
void LUIGetBootupInfo();
void LUISetup();
void LUIHandleButtons();

// The display link's memory and set-up as LUIInitialize calls them (the board's DMA memory and
// the driver's LUIinit_spi); tests put failing ones in to see the start-up give up cleanly.
struct LUIStartupOps {
  void* (*dmaMalloc)(size_t bytes);
  int (*dmaFree)(void* block);
  int (*initSpi)(void* transmitBuffer, void* receiveBuffer);
};
extern LUIStartupOps LUIstartupOps;
