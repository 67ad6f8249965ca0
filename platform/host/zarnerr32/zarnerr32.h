// The data system's error stack: error objects (a number, a text and the entry it chains to) kept
// in one table per process, named by handles. Statuses are 16-bit numbers; the handles lie from
// ERR_FIRST_HANDLE to ERR_LAST_HANDLE, above every text and library number, so a status is either
// a plain number or a handle, never both. All functions may be called from any thread.
#pragma once

constexpr int ERR_FIRST_HANDLE = 10000;
constexpr int ERR_LAST_HANDLE = 32767;
constexpr int ERR_TABLE_SIZE = 512;   // open entries at most; a push into a full table fails
constexpr int ERR_TEXT_SIZE = 256;    // an entry's text, its terminating zero included

// 1 when `code` is the handle of an open entry, else 0.
int err_IsErrorObject(int code);

// Opens an entry with the number and text (null: no text) that chains to `chainTo` (0: none; else
// an open entry). When `number` is itself an open entry, the new one takes that entry's number and
// text. The new handle, or -1 (full table, a chain to no open entry).
int err_PushError(int chainTo, int number, const char* text);

// As err_PushError, the text being string `number` of the string table of `module` (an HINSTANCE;
// null: the program's own). -1 also when the module has no such string.
int err_PushErrorRes(int chainTo, int number, void* module);

// The number of the entry (0 for no open entry); its text into text[0..size-1], cut to fit and
// always terminated when size > 0.
int err_GetError(int handle, int* number, char* text, int size);

// The handle the entry chains to (0: none, or that entry is closed already).
int err_GetChained(int handle);

// Closes the entry and the entries it chains to. 0, or -1 for no open entry.
int err_CloseError(int handle);

// Open entries: an error dropped without closing stays counted.
int err_OpenCount();
