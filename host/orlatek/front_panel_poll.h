// The front panel's requests: the instrument's front panel leaves a request in its transmit
// mailbox (a name it wants to show, or a macro to run) and waits for the answer in its receive
// mailbox. The program polls for them through the instrument-I/O library, either in one
// synchronous poll (QUERYLUI 0) or as an asynchronous cycle of completion messages on the hidden
// TuneIO window, started by the frame's timer 1 (QUERYLUI 1).
//
// Answers: "ANSWER " and a value (a name request), "REQUEST 1" (the macro was handed to the
// command processor), "REQUEST 0" (refused). Any LAN session can write the mailbox, so a macro
// request runs only when its text equals, without regard to case, an entry of the allow-list
// LUIMACROS of section [QVS] of XDVQUOR.INI (default "lui_runmeth, lui_seq, lui_tune"); the
// command processor then gets the list's own text. Every other text is refused.
#pragma once

#include <windows.h>

#include <cstddef>

// The TuneIO window's messages: one cycle, each step's completion starting the next.
constexpr UINT TUNEIO_MSG_START = 1125;       // start a cycle
constexpr UINT TUNEIO_MSG_WORD_READ = 1126;   // the request word has been read
constexpr UINT TUNEIO_MSG_POLLED = 1127;      // the poll finished; lParam = the poll word
constexpr UINT TUNEIO_MSG_STATUS_READ = 1128; // the status text has been read
constexpr UINT TUNEIO_MSG_TEXT_READ = 1129;   // the request text has been read
constexpr UINT TUNEIO_MSG_END = 1130;         // the cycle ends; wParam = the ending status

// Poll word: a front-panel request waits. Request word: its text waits.
constexpr int kPanelPollRequest = 0x02;
constexpr int kPanelRequestText = 0x2000;
// The request and reply buffers.
constexpr int kPanelBufferSize = 1024;
// A name request's value, terminating zero included.
constexpr int kPanelNameSize = 260;

// Reply kinds of FrontPanelReply.
constexpr int kPanelReplyRefused = 0;
constexpr int kPanelReplyHanded = 1;
constexpr int kPanelReplyAnswer = 2;

// What a fatal poll error (7014, 7033, 7036) puts in the message line.
constexpr const char* kPanelPollerErrorText = "LUI Poller Error... must restart poller";

// The TuneIO window's procedure (its class is registered by the program's start-up).
LRESULT CALLBACK TuneIoWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The frame's timer 1: while no cycle runs (PollIdle), starts one on the TuneIO window.
void FrontPanelTimerTick();

// 1 from a cycle's start until its end message has been handled.
int FrontPanelCycleActive();

// Kills frame timer 1 when it runs and marks it stopped.
void FrontPanelPollStop();

// One synchronous poll on `handle`, answering a waiting request blocking. A macro request is
// handed over (when allowed) with `handOver` 0 always, with 1 only while the shell is idle.
// 0 or the first failure (refined, detail 0).
int FrontPanelPollSync(int handle, int handOver);

// A name request ("METH", "SEQ", "TUNE", "OPER", as written) in `text` (at least kPanelNameSize
// characters) replaced by its macro variable's value (empty when the variable cannot be read):
// 1. Any other text: 0, the text untouched.
int FrontPanelNameAnswer(char* text);

// Whether `text` is on the allow-list; when it is, the list's own entry is copied into
// entry[0..size-1]. 1 or 0.
int FrontPanelMacroAllowed(const char* text, char* entry, size_t size);

// Posts the command line in `buffer` (from cp_AllocCmdBuffer) to the frame as message 1026; the
// buffer then belongs to the receiver. 1; 0 when it could not be posted (the buffer is freed).
int FrontPanelRequestPost(char* buffer);

// Writes the reply of `kind` ("ANSWER " + value for kPanelReplyAnswer) to the receive mailbox:
// with a window, asynchronously with `message` as completion; without, blocking. 0 or a status.
int FrontPanelReply(int kind, const char* value, HWND window, UINT message);

// Removes one trailing line feed.
void NewlineStrip(char* text);

// 1 unless the command processor is idle.
int ShellBusy();
