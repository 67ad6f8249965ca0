// The data-file library: writes a data file, a folder NAME.D, through a session opened on it.
//
// A data file holds three files, each committed whole (written to NAME.TMP in the folder, then
// moved over the old one), so a reader sees the old or the new content, never a mix:
//   HEADER.TXT  the 16 header slots, one line each: "Name = value" (a backslash, CR and LF in a
//               value are written \\, \r and \n);
//   DATA.MS     the records as they were handed over (the controller's record format, big-endian
//               words, the first word the record's length in words), one after the other;
//   DIR.TXT     one line per record: its byte offset in DATA.MS, its length in bytes, its
//               retention time in ms, its base-peak mass word and packed base-peak abundance as
//               the record holds them (0 0 for a record without a base peak); a session of mode 2
//               starts every line with the scan number (1, 2, ...).
// The records of a session are kept in memory and written at kelfile_Snapshot and kelfile_Finish.
//
// Statuses: 0, or the handle of an error object of the error stack (platform/host/zarnerr32)
// whose number is one of KELFILE_ERR_* and whose text names the file; the caller closes it.
// Calls come from one thread at a time (they are serialised inside).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

constexpr int KELFILE_ERR_HANDLE = 9001;  // no open session of that handle
constexpr int KELFILE_ERR_WRITE = 9002;   // a file of the folder cannot be written or moved
constexpr int KELFILE_ERR_BUSY = 9003;    // a file of the folder is in use: try again later
constexpr int KELFILE_ERR_ARG = 9004;     // a bad argument (null pointer, size, mode, record)
constexpr int KELFILE_ERR_FOLDER = 9005;  // the data file's folder does not exist

constexpr int KELFILE_SLOTS = 16;
constexpr int KELFILE_SLOT_SIZE = 256;                              // bytes of one slot
constexpr int KELFILE_HEADER_SIZE = KELFILE_SLOTS * KELFILE_SLOT_SIZE;  // 4096
constexpr int KELFILE_HEADER_LAYOUT = 1752;  // the slot layout the calls below know
constexpr int KELFILE_SLOT_POSTINJECT = 10;

// The slots' names in HEADER.TXT.
extern const char* const KelfileSlotNames[KELFILE_SLOTS];

// Opens a session on the data file whose folder is slot 0 (the directory, with or without a
// trailing separator) joined with slot 1 (NAME.D): the folder must exist. `slots` is a table of
// 16 pointers to texts of at most 255 characters (a null entry is an empty slot); `headerSize`
// is KELFILE_HEADER_SIZE, `layout` KELFILE_HEADER_LAYOUT, `mode` 1 (plain directory) or 2 (the
// directory numbers the scans), `reserved` 0. The folder's files are written at once (an empty
// data file with this header). *handle is the session (0 on failure).
int kelfile_Init(int32_t* handle, const char* const* slots, int headerSize, int layout, int mode,
                 int reserved);
// Slot 10, the post-injection text, set and the header written again.
int kelfile_PostInject(int32_t handle, const char* text);
// Adds a record of `bytes` bytes (its length word must say no more than that; at least 10 bytes).
int kelfile_WriteScan(int32_t handle, const void* record, long bytes);
// Adds the directory line of the record added last (the same record and length: its retention
// time and base peak are read from it). `reserved` 0.
int kelfile_WriteDirAndBase(int32_t handle, const void* record, long bytes, long reserved);
// Writes the three files as they stand now; the session goes on.
int kelfile_Snapshot(int32_t handle);
// Ends the session: the files written as temporaries and moved into place. The session is
// closed in any case. KELFILE_ERR_BUSY when a file was in use: the temporaries then stay in the
// folder and kelfile_RemoveAndRename puts them into place later. reserved*: 0.
int kelfile_Finish(int32_t handle, int reserved1, int reserved2, int reserved3, int reserved4);
// Puts the temporaries a finish left in the folder `path` (NAME.D) into place, replacing the old
// files. 0 when there is nothing left to do; KELFILE_ERR_BUSY while a file is still in use.
int kelfile_RemoveAndRename(const char* path);

// Test control: the next `count` calls of kelfile_Finish find their files in use (KELFILE_ERR_BUSY,
// temporaries left behind). 0 ends it.
void kelfile_TestFinishBusy(int count);
// Test control: the number of open sessions.
int kelfile_TestOpenSessions();

// What a data file holds, as kelfile_Read finds it.
struct KelfileDirEntry {
  long scan;            // the scan number (mode 2), else 0
  long offset;          // byte offset in DATA.MS
  long bytes;           // record length in bytes
  uint32_t retention;   // ms
  uint16_t baseMass;    // the record's base-peak mass word
  uint16_t baseAbundance;  // its packed base-peak abundance
};
struct KelfileContents {
  std::array<std::string, KELFILE_SLOTS> slots;
  std::vector<std::vector<uint8_t>> records;  // DATA.MS cut at the directory's offsets
  std::vector<KelfileDirEntry> directory;
};
// Reads the data file in folder `path`: 0, or KELFILE_ERR_FOLDER (a file is missing),
// KELFILE_ERR_ARG (a line or offset that does not fit). A plain number, not an error object.
int kelfile_Read(const char* path, KelfileContents* out);
