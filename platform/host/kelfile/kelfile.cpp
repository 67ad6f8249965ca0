// The data-file library's sessions and its file commits. A session keeps its header and records in
// memory; every write of a file goes to NAME.TMP beside it and is moved over the old file.
#include "platform/host/kelfile/kelfile.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/host/zarnerr32/zarnerr32.h"

// The position in this table is the slot number. headerText writes the lines in this order and
// kelfile_Read demands the same name at the same place, so a renamed or moved entry makes headers
// already on disk unreadable.
const char* const KelfileSlotNames[KELFILE_SLOTS] = {
    "Directory", "File",     "DataName",    "MiscInfo",    "Operator", "InstName",
    "Slot6",     "Inlet",    "TunePath",    "TuneFile",    "PostInject", "ComputerName",
    "UserAccount", "UserName", "Slot14",    "Slot15"};

namespace {

constexpr const char* kHeaderFile = "HEADER.TXT";
constexpr const char* kDataFile = "DATA.MS";
constexpr const char* kDirFile = "DIR.TXT";
constexpr const char* kTempSuffix = ".TMP";
// This is also the order of the moves. DIR.TXT goes last, so within a session a stop on the way
// never leaves a new directory pointing past the end of an old DATA.MS.
constexpr const char* const kFiles[] = {kHeaderFile, kDataFile, kDirFile};

// A session in mode 2 numbers its directory lines, one in mode 1 does not. Records are only ever
// appended to data, which keeps the offsets already entered in the directory valid.
struct Session {
  std::string folder;  // ends with a separator
  std::array<std::string, KELFILE_SLOTS> slots;
  int mode = 1;
  std::vector<uint8_t> data;
  std::vector<KelfileDirEntry> directory;
  long lastOffset = -1;  // where the record added last starts (-1: none since the last line)
  long lastBytes = 0;
};

// Guards the sessions, the handle counter and the busy counter. It is held through the file work
// too, because two sessions on one folder would share the same temporary names. The helpers below
// don't take it, and must not: it is not recursive.
std::mutex lock;
std::map<int32_t, Session> sessions;
// Starts at 1, so that the 0 kelfile_Init stores on failure never names a session.
int32_t nextHandle = 1;
int busyFinishes = 0;

// Records the error and gives the value the caller returns: the error's handle when one was given,
// else the plain number. Code in this library therefore tests a status against 0, not against a
// particular KELFILE_ERR value.
int push(int number, const std::string& what) {
  std::string text = "kelfile: " + what;
  if (text.size() >= ERR_TEXT_SIZE) text.resize(ERR_TEXT_SIZE - 1);
  const int handle = err_PushError(0, number, text.c_str());
  return handle > 0 ? handle : number;
}

// An empty directory stays empty and "C:" stays "C:", since a backslash added to either would turn
// a relative path into one from the root.
std::string withSeparator(std::string directory) {
  if (!directory.empty() && directory.back() != '\\' && directory.back() != '/' &&
      directory.back() != ':') {
    directory += '\\';
  }
  return directory;
}

bool isFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Reads a big-endian word at a byte offset, not a word index; the caller makes sure that at + 1
// lies in the record.
uint32_t be16(const uint8_t* p, size_t at) { return (uint32_t{p[at]} << 8) | p[at + 1]; }

// Keeps a slot's value on one line of the header. The backslash itself is doubled, so "C:\new" is
// stored as "C:\\new" and its "\n" is not read back as a line break.
std::string escaped(const std::string& value) {
  std::string out;
  for (const char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string unescaped(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      // Any other escaped character stands for itself, which is how a doubled backslash becomes
      // one again. A single backslash at the very end is kept by the branch below.
      out += next == 'r' ? '\r' : next == 'n' ? '\n' : next;
    } else {
      out += value[i];
    }
  }
  return out;
}

std::string headerText(const Session& s) {
  std::string text;
  for (int i = 0; i < KELFILE_SLOTS; ++i) {
    text += KelfileSlotNames[i];
    text += " = ";
    text += escaped(s.slots[static_cast<size_t>(i)]);
    text += "\r\n";
  }
  return text;
}

// One line per entry: offset, bytes, retention, base mass, base abundance, with the scan number in
// front in mode 2. kelfile_Read tells the two forms apart by the count of fields alone, so a
// further field would break it.
std::string directoryText(const Session& s) {
  std::string text;
  char line[128];
  for (const KelfileDirEntry& e : s.directory) {
    if (s.mode == 2) {
      std::snprintf(line, sizeof line, "%ld ", e.scan);
      text += line;
    }
    std::snprintf(line, sizeof line, "%ld %ld %lu %u %u\r\n", e.offset, e.bytes,
                  static_cast<unsigned long>(e.retention), unsigned{e.baseMass},
                  unsigned{e.baseAbundance});
    text += line;
  }
  return text;
}

// Writes `bytes` to path (created or truncated); 0 or an error.
int writeWhole(const std::string& path, const void* bytes, size_t size) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return push(KELFILE_ERR_WRITE, path + " cannot be written");
  DWORD written = 0;
  // An empty file skips WriteFile and passes with written still 0. The flush comes before the
  // caller's move, so that the old file is not replaced by one whose bytes have yet to reach the
  // disk.
  const BOOL ok = (size == 0 || WriteFile(file, bytes, static_cast<DWORD>(size), &written,
                                          nullptr)) &&
                  written == size && FlushFileBuffers(file);
  CloseHandle(file);
  if (!ok) {
    DeleteFileA(path.c_str());
    return push(KELFILE_ERR_WRITE, path + " cannot be written");
  }
  return 0;
}

// Access denied counts as busy too, because Windows can report it when the file to be replaced is
// held open by another program.
bool inUse(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED;
}

// Moves folder + name + ".TMP" over folder + name.
int moveIntoPlace(const std::string& folder, const char* name) {
  const std::string target = folder + name;
  const std::string temporary = target + kTempSuffix;
  if (MoveFileExA(temporary.c_str(), target.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  // Taken before push or any string work can change the thread's last error. The temporary stays
  // where it is, so the move can be tried again later.
  const DWORD error = GetLastError();
  if (inUse(error)) return push(KELFILE_ERR_BUSY, target + " is in use");
  return push(KELFILE_ERR_WRITE, temporary + " cannot be moved to " + name);
}

// The three files written as temporaries.
int writeTemporaries(const Session& s) {
  const std::string header = headerText(s);
  const std::string directory = directoryText(s);
  // No move starts until all three temporaries are written; a failure here leaves the files in
  // place untouched.
  int status = writeWhole(s.folder + kHeaderFile + kTempSuffix, header.data(), header.size());
  if (status == 0) {
    status = writeWhole(s.folder + kDataFile + kTempSuffix, s.data.data(), s.data.size());
  }
  if (status == 0) {
    status = writeWhole(s.folder + kDirFile + kTempSuffix, directory.data(), directory.size());
  }
  return status;
}

int moveAll(const std::string& folder) {
  for (const char* name : kFiles) {
    // A missing temporary means that there is nothing to move for this name, not an error.
    if (!isFile(folder + name + kTempSuffix)) continue;
    if (const int status = moveIntoPlace(folder, name); status != 0) return status;
  }
  return 0;
}

int commit(const Session& s) {
  const int status = writeTemporaries(s);
  return status != 0 ? status : moveAll(s.folder);
}

// The pointer is good only while the lock is held and the session is not erased.
Session* find(int32_t handle) {
  const auto it = sessions.find(handle);
  return it == sessions.end() ? nullptr : &it->second;
}

int noSession(int32_t handle) {
  return push(KELFILE_ERR_HANDLE, "no open data file of handle " + std::to_string(handle));
}

}  // namespace

int kelfile_Init(int32_t* handle, const char* const* slots, int headerSize, int layout, int mode,
                 int reserved) {
  if (handle == nullptr) return push(KELFILE_ERR_ARG, "no handle to open");
  *handle = 0;
  if (slots == nullptr || headerSize != KELFILE_HEADER_SIZE || layout != KELFILE_HEADER_LAYOUT ||
      (mode != 1 && mode != 2) || reserved != 0) {
    return push(KELFILE_ERR_ARG, "bad header or mode");
  }
  Session s;
  for (int i = 0; i < KELFILE_SLOTS; ++i) {
    const char* text = slots[i];
    // Cuts a longer text to KELFILE_SLOT_SIZE - 1 characters and reads no further than that, so a
    // slot without a terminator is accepted. A null slot stays empty.
    if (text != nullptr) s.slots[static_cast<size_t>(i)] = std::string(text, strnlen(text,
                                                                   KELFILE_SLOT_SIZE - 1));
  }
  s.mode = mode;
  // With "D:\DATA" in slot 0 and "RUN1.D" in slot 1 the folder is "D:\DATA\RUN1.D\".
  s.folder = withSeparator(withSeparator(s.slots[0]) + s.slots[1]);
  // Without the check for an empty name the folder would be the parent directory itself, and the
  // files would be written there. The folder must exist already; it is not created.
  if (s.slots[1].empty() || !isFolder(s.folder)) {
    return push(KELFILE_ERR_FOLDER, withSeparator(s.slots[0]) + s.slots[1] + " does not exist");
  }
  std::lock_guard<std::mutex> guard(lock);
  // Writes the header with an empty DATA.MS and DIR.TXT over whatever the folder held. Only when
  // this works is a handle used up and the session kept.
  if (const int status = commit(s); status != 0) return status;
  const int32_t h = nextHandle++;
  sessions.emplace(h, std::move(s));
  *handle = h;
  return 0;
}

int kelfile_PostInject(int32_t handle, const char* text) {
  std::lock_guard<std::mutex> guard(lock);
  Session* s = find(handle);
  if (s == nullptr) return noSession(handle);
  // The slot changes in memory before the file is written, so after a failed write the next commit
  // still carries the new text. Null clears it.
  s->slots[KELFILE_SLOT_POSTINJECT] =
      text != nullptr ? std::string(text, strnlen(text, KELFILE_SLOT_SIZE - 1)) : std::string();
  const std::string header = headerText(*s);
  const int status =
      writeWhole(s->folder + kHeaderFile + kTempSuffix, header.data(), header.size());
  return status != 0 ? status : moveIntoPlace(s->folder, kHeaderFile);
}

int kelfile_WriteScan(int32_t handle, const void* record, long bytes) {
  std::lock_guard<std::mutex> guard(lock);
  Session* s = find(handle);
  if (s == nullptr) return noSession(handle);
  // Ten bytes are the least that kelfile_WriteDirAndBase reads from a record without further
  // checks: words 0 to 4.
  if (record == nullptr || bytes < 10 || bytes % 2 != 0) return push(KELFILE_ERR_ARG, "bad record");
  const auto* p = static_cast<const uint8_t*>(record);
  // Word 0 counts 16-bit words, itself included: a record of 18 bytes must start with 9.
  if (be16(p, 0) * 2 != static_cast<uint32_t>(bytes)) {
    return push(KELFILE_ERR_ARG, "the record's length word disagrees with its length");
  }
  // The first record starts at 0; after one of 18 bytes the next starts at 18. Nothing reaches the
  // disk until a snapshot or the finish.
  s->lastOffset = static_cast<long>(s->data.size());
  s->lastBytes = bytes;
  s->data.insert(s->data.end(), p, p + bytes);
  return 0;
}

int kelfile_WriteDirAndBase(int32_t handle, const void* record, long bytes, long reserved) {
  std::lock_guard<std::mutex> guard(lock);
  Session* s = find(handle);
  if (s == nullptr) return noSession(handle);
  // The entry belongs to the record added last, and its length must match. The record passed here
  // is read for its fields only; the bytes in data are not compared with it.
  if (record == nullptr || reserved != 0 || s->lastOffset < 0 || bytes != s->lastBytes) {
    return push(KELFILE_ERR_ARG, "no record to enter in the directory");
  }
  const auto* p = static_cast<const uint8_t*>(record);
  KelfileDirEntry e{};
  // Scan numbers count directory entries from 1, so a record that was never entered takes no
  // number.
  e.scan = s->mode == 2 ? static_cast<long>(s->directory.size()) + 1 : 0;
  e.offset = s->lastOffset;
  e.bytes = bytes;
  // High word first: words 1 and 2 of 0x0001 and 0x86A0 give 100000.
  e.retention = (be16(p, 2) << 16) | be16(p, 4);
  // Scan, SIM and step records hold their base peak in words 7 and 8.
  const uint32_t type = be16(p, 8) & 0xF;
  if ((type == 1 || type == 3 || type == 6) && bytes >= 18) {
    e.baseMass = static_cast<uint16_t>(be16(p, 14));
    e.baseAbundance = static_cast<uint16_t>(be16(p, 16));
  }
  s->directory.push_back(e);
  // Uses the record up: a second call without a new kelfile_WriteScan fails instead of entering it
  // twice.
  s->lastOffset = -1;
  return 0;
}

int kelfile_Snapshot(int32_t handle) {
  std::lock_guard<std::mutex> guard(lock);
  Session* s = find(handle);
  if (s == nullptr) return noSession(handle);
  // Rewrites all three files from memory, not just what is new. The session stays open whatever
  // the result, so a failed snapshot can be repeated.
  return commit(*s);
}

int kelfile_Finish(int32_t handle, int, int, int, int) {
  std::lock_guard<std::mutex> guard(lock);
  const auto it = sessions.find(handle);
  if (it == sessions.end()) return noSession(handle);
  // The session is taken out before any file work, so the handle is dead even when the finish
  // fails. What a busy finish left over is completed by path, through kelfile_RemoveAndRename.
  const Session s = std::move(it->second);
  sessions.erase(it);
  if (const int status = writeTemporaries(s); status != 0) return status;
  // Stands in for a busy data file after the temporaries are written but before the first move, so
  // all three are left for kelfile_RemoveAndRename.
  if (busyFinishes > 0) {
    --busyFinishes;
    return push(KELFILE_ERR_BUSY, s.folder + kDataFile + " is in use");
  }
  return moveAll(s.folder);
}

// Completes a finish from the temporaries on disk alone and needs no session. If HEADER.TXT was
// moved before DATA.MS proved busy, only the other two are handled now; with no temporaries left
// it returns 0.
int kelfile_RemoveAndRename(const char* path) {
  if (path == nullptr) return push(KELFILE_ERR_ARG, "no data file named");
  const std::string folder = withSeparator(path);
  if (!isFolder(folder)) return push(KELFILE_ERR_FOLDER, std::string(path) + " does not exist");
  std::lock_guard<std::mutex> guard(lock);
  for (const char* name : kFiles) {
    if (!isFile(folder + name + kTempSuffix)) continue;
    const std::string target = folder + name;
    // The old file goes first. Should the move then fail, the temporary is still there, and a
    // repeated call finds no target to delete and goes straight to the move.
    if (isFile(target) && !DeleteFileA(target.c_str())) {
      if (inUse(GetLastError())) return push(KELFILE_ERR_BUSY, target + " is in use");
      return push(KELFILE_ERR_WRITE, target + " cannot be removed");
    }
    if (const int status = moveIntoPlace(folder, name); status != 0) return status;
  }
  return 0;
}

void kelfile_TestFinishBusy(int count) {
  std::lock_guard<std::mutex> guard(lock);
  busyFinishes = count > 0 ? count : 0;
}

int kelfile_TestOpenSessions() {
  std::lock_guard<std::mutex> guard(lock);
  return static_cast<int>(sessions.size());
}

namespace {

bool readAll(const std::string& path, std::string* out) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  out->clear();
  char buffer[65536];
  DWORD got = 0;
  bool ok = true;
  // The end of the file is a successful read of 0 bytes; a failed read ends the loop with ok
  // false, so a partly read file is not taken for a whole one.
  while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0) && got > 0) {
    out->append(buffer, got);
  }
  CloseHandle(file);
  return ok;
}

// Takes both "\r\n" and "\n" endings. A line break at the end of the text adds no empty last line,
// which the exact line count of the header relies on.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

}  // namespace

// Returns plain KELFILE_ERR values without recording an error. After a failure *out may hold the
// slots and records read so far.
int kelfile_Read(const char* path, KelfileContents* out) {
  if (path == nullptr || out == nullptr) return KELFILE_ERR_ARG;
  *out = KelfileContents{};
  const std::string folder = withSeparator(path);
  std::string header;
  std::string data;
  std::string directory;
  if (!readAll(folder + kHeaderFile, &header) || !readAll(folder + kDataFile, &data) ||
      !readAll(folder + kDirFile, &directory)) {
    return KELFILE_ERR_FOLDER;
  }
  const std::vector<std::string> headerLines = lines(header);
  // Escaping keeps each slot to one line, so any other count means that the header is not of this
  // form.
  if (headerLines.size() != KELFILE_SLOTS) return KELFILE_ERR_ARG;
  for (int i = 0; i < KELFILE_SLOTS; ++i) {
    const std::string prefix = std::string(KelfileSlotNames[i]) + " = ";
    const std::string& line = headerLines[static_cast<size_t>(i)];
    if (line.compare(0, prefix.size(), prefix) != 0) return KELFILE_ERR_ARG;
    out->slots[static_cast<size_t>(i)] = unescaped(line.substr(prefix.size()));
  }
  for (const std::string& line : lines(directory)) {
    KelfileDirEntry e{};
    unsigned long retention = 0;
    unsigned mass = 0;
    unsigned abundance = 0;
    int used = 0;
    const char* at = line.c_str();
    long scan = 0;
    // A line of six fields starts with the scan number.
    if (std::sscanf(at, "%ld %ld %ld %lu %u %u", &scan, &e.offset, &e.bytes, &retention, &mass,
                    &abundance) == 6) {
      // A line of five fields stops the first try at 5, with offset and bytes shifted by one
      // field; the second try reads them afresh, and scan stays 0.
      e.scan = scan;
    } else if (std::sscanf(at, "%ld %ld %lu %u %u%n", &e.offset, &e.bytes, &retention, &mass,
                           &abundance, &used) != 5) {
      return KELFILE_ERR_ARG;
    }
    e.retention = static_cast<uint32_t>(retention);
    e.baseMass = static_cast<uint16_t>(mass);
    e.baseAbundance = static_cast<uint16_t>(abundance);
    // The signs are checked before the casts, which would turn a negative number into a huge one.
    // With 38 bytes of data, offset 18 and 20 bytes just fit.
    if (e.offset < 0 || e.bytes <= 0 ||
        static_cast<size_t>(e.offset) + static_cast<size_t>(e.bytes) > data.size()) {
      return KELFILE_ERR_ARG;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(data.data()) + e.offset;
    // Records and directory grow together, so the same index gives a record and its entry.
    out->records.emplace_back(p, p + e.bytes);
    out->directory.push_back(e);
  }
  return 0;
}
