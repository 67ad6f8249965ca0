// Error conventions of the instrument interface layer, on the data system's error stack
// (platform/host/zarnerr32): a status is 0, a plain number (a string-table text or a library
// status) or the handle of an error object. An error that is dropped is closed; an error that is
// passed on is pushed on top of the caller's. Refinement of refused requests and the automatic
// re-initialisation of the interface after an I/O failure build on them.
#pragma once

// What the layer asks of the parameter download, set by the program: the fault-word check that
// refinement runs (1 when no masked fault is active; else 0 with 8283 or the read error pushed
// onto *error). Unset, refinement takes the status as fault-free.
struct IfaceHooks {
  int (*msStatusCheck)(int* error);
};
void IfaceHooksSet(const IfaceHooks& hooks);

// Closes `code` when it is an error object.
void ErrorClose(int code);
// The number of an error object (8509 when the error stack cannot give it), else the code itself.
int ErrorNumberGet(int code);
// The number and, into buffer[0..size-1], the text of a status: an error object's own text, else
// the string-table text of its number (at most 81 characters).
int ErrorTextGet(int code, char* buffer, int size);
// `code` pushed on top of `previous` (a plain previous code is first made an entry of its
// string-table text): an error object as it stands, a plain code with `text` or its string-table
// text. 0 for two zeros; the code itself when the push fails.
int ErrorPush(int previous, int code, const char* text = nullptr);
// Returns `code` unchanged: the one way handlers return a status.
int StatusPass(int code);

// A device-dependent refusal (7006 with detail bit 0x08) refined: with no masked fault, 8010 or
// 8012 pushed on top as the instrument's text tells; with a masked fault (or a failed fault-word
// read) that status pushed on top. Anything else comes back unchanged.
int InstrumentErrorRefine(int error, int detail);
// After an I/O failure (7001 to 7004, 7014, 7033, 7036, 8261; any error while the interface is
// down) the interface is reset: on success 8004 is pushed on top. 7026 without a handle gets
// 8008 on top. Other errors come back unchanged.
int InterfaceReinitOnError(int error);
