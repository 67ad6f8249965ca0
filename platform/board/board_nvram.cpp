// The board's nonvolatile memory: the battery-backed RAM and the flash parameter region, each a
// window in memory that the firmware addresses as on the board, backed by a file of the state
// folder; plus the flash disk's save routines.
//
// A region's file is only ever replaced whole (temporary file, flushed, renamed over the file,
// folder flushed), so a controller killed at any moment leaves the file as it was before or after
// a commit, never a mix. Inside a write bracket the writes stay in the window and the bracket's
// end commits the region once; a write outside a bracket commits at once; a commit with nothing
// changed touches no file. Stores made straight through the window pointer (the shell's memory
// commands) reach the file at the region's next commit.
//
// Each write, erase, burn and commit stage is one counted "nonvolatile step", at which the test
// control (board_nvram_control.h) can fail the operation or kill the process.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/board/board_internal.h"
#include "platform/board/board_nvram_control.h"

namespace {

constexpr size_t FLASH_TRAILER_BYTES = 8;  // where a burn counts as a trailer burn

struct Region {
  const char* label = "";
  std::string path;
  std::unique_ptr<uint8_t[]> window;  // what the firmware addresses; never moves while open
  std::vector<uint8_t> committed;     // what the file holds
  size_t size = 0;
  int bracket = 0;                    // nesting of open write brackets

  bool covers(size_t offset, size_t length) const {
    return window && offset <= size && length <= size - offset;
  }
  uint8_t* base() const { return window.get(); }
};

struct Nvram {
  std::mutex m;
  Region bbram;
  Region flash;
  BoardNvFaults faults;
  uint64_t steps = 0;
  uint64_t killAt = 0;
};

Nvram& nv() {
  static Nvram* state = new Nvram;  // never destroyed: device threads may outlive main
  return *state;
}

// One nonvolatile step: the test control may end the process here, before the step acts.
void nvStep() {
  Nvram& s = nv();
  ++s.steps;
  if (s.killAt != 0 && s.steps == s.killAt) {
    std::fflush(nullptr);
    kill(getpid(), SIGKILL);
    for (;;) pause();
  }
}

// A fault knob: true (and one use spent) when the next operation of its kind is to fail.
bool spend(int* count) {
  if (*count <= 0) return false;
  --*count;
  return true;
}

bool writeAll(int fd, const uint8_t* data, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

std::string tempPath(const Region& r) { return r.path + ".new"; }

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// Replaces the region's file with the window's content, in the four counted stages. True when the
// file now holds it. On a failure the file is as before and the window shows the file again, as
// a write that did not take.
bool commit(Region* r) {
  if (std::memcmp(r->base(), r->committed.data(), r->size) == 0) return true;
  bool ok = !spend(&nv().faults.commitFailures);
  const std::string temp = tempPath(*r);
  int fd = -1;
  if (ok) {
    nvStep();  // stage 1: the temporary file written
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ok = fd >= 0 && writeAll(fd, r->base(), r->size);
  }
  if (ok) {
    nvStep();  // stage 2: flushed
    ok = ::fsync(fd) == 0;
  }
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  if (ok) {
    nvStep();  // stage 3: renamed over the region's file
    ok = std::rename(temp.c_str(), r->path.c_str()) == 0;
  }
  if (ok) {
    nvStep();  // stage 4: the folder flushed, so the rename itself survives
    int dir = ::open(folderOf(r->path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    r->committed.assign(r->base(), r->base() + r->size);
    return true;
  }
  ::unlink(temp.c_str());
  std::memcpy(r->base(), r->committed.data(), r->size);
  return false;
}

// Commits unless a bracket is open (its end commits). 0, or -1 when the commit failed.
int commitUnlessBracketed(Region* r) {
  if (r->bracket > 0) return 0;
  return commit(r) ? 0 : -1;
}

int bracketBegin(Region* r) {
  std::lock_guard<std::mutex> g(nv().m);
  if (!r->window) return -1;
  ++r->bracket;
  return 0;
}

int bracketEnd(Region* r) {
  std::lock_guard<std::mutex> g(nv().m);
  if (!r->window || r->bracket == 0) return -1;
  if (--r->bracket > 0) return 0;
  return commit(r) ? 0 : -1;
}

// Opens a region: an existing file keeps its size (said once when it differs from the setting,
// so stored layouts that end at the region's end never move); a new one is made with its fill
// byte and committed like any other write. A temporary file left by a killed commit is removed.
bool openRegion(Region* r, const char* label, const std::string& path, size_t size,
                uint8_t fill) {
  *r = Region{};
  r->label = label;
  r->path = path;
  ::unlink(tempPath(*r).c_str());
  if (size == 0) return true;
  struct stat st;
  bool exists = ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
  if (exists && static_cast<uint64_t>(st.st_size) != size) {
    std::fprintf(stderr, "board: the %s file %s holds %llu bytes; using that, not %zu\n", label,
                 path.c_str(), static_cast<unsigned long long>(st.st_size), size);
    size = static_cast<size_t>(st.st_size);
  }
  r->size = size;
  r->window.reset(new uint8_t[size]);
  if (!exists) {
    std::memset(r->window.get(), fill, size);
    r->committed.assign(size, static_cast<uint8_t>(~fill));  // differs: the commit writes it
    if (!commit(r)) {
      *r = Region{};
      return false;
    }
    return true;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0;
  size_t got = 0;
  while (ok && got < size) {
    ssize_t n = ::read(fd, r->window.get() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) got += static_cast<size_t>(n);
  }
  if (fd >= 0) ::close(fd);
  if (!ok) {
    *r = Region{};
    return false;
  }
  r->committed.assign(r->base(), r->base() + size);
  return true;
}

int regionRead(const Region& r, size_t offset, void* buffer, size_t length) {
  std::lock_guard<std::mutex> g(nv().m);
  if (!r.covers(offset, length) || (length > 0 && !buffer)) return -1;
  if (length > 0) std::memcpy(buffer, r.base() + offset, length);
  return 0;
}

int regionWrite(Region* r, size_t offset, const void* data, size_t length) {
  std::lock_guard<std::mutex> g(nv().m);
  if (!r->covers(offset, length) || (length > 0 && !data)) return -1;
  nvStep();
  if (length > 0) std::memcpy(r->base() + offset, data, length);
  return commitUnlessBracketed(r);
}

}  // namespace

namespace boardsim {

int nvramOpen(const std::string& stateFolder, const BoardConfig& config) {
  std::lock_guard<std::mutex> g(nv().m);
  nv().faults = BoardNvFaults{};
  nv().steps = 0;
  boardFlashSavesReset();
  bool ok = openRegion(&nv().bbram, "battery-backed RAM", stateFolder + "/bbram",
                       config.bbramSize, 0x00) &&
            openRegion(&nv().flash, "flash region", stateFolder + "/flashregion",
                       config.flashRegionSize, 0xFF);
  return ok ? 0 : -1;
}

bool nvramContains(uintptr_t address, size_t length) {
  std::lock_guard<std::mutex> g(nv().m);
  return rangeInside(address, length, reinterpret_cast<uintptr_t>(nv().bbram.base()),
                     nv().bbram.size) ||
         rangeInside(address, length, reinterpret_cast<uintptr_t>(nv().flash.base()),
                     nv().flash.size);
}

}  // namespace boardsim

// ---- battery-backed RAM ---------------------------------------------------------------------

size_t bspBBRamSize() {
  std::lock_guard<std::mutex> g(nv().m);
  return nv().bbram.size;
}

uintptr_t bspBBRamStart() {
  std::lock_guard<std::mutex> g(nv().m);
  return reinterpret_cast<uintptr_t>(nv().bbram.base());
}

int bspBBRamRead(size_t offset, void* buffer, size_t length) {
  return regionRead(nv().bbram, offset, buffer, length);
}

int bspBBRamWrite(size_t offset, const void* data, size_t length) {
  return regionWrite(&nv().bbram, offset, data, length);
}

int bspBBRamRead16(size_t offset, uint16_t* value) {
  uint8_t bytes[2];
  if (offset % 2 != 0 || !value || regionRead(nv().bbram, offset, bytes, 2) != 0) return -1;
  *value = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  return 0;
}

int bspBBRamWrite16(size_t offset, uint16_t value) {
  if (offset % 2 != 0) return -1;
  const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return regionWrite(&nv().bbram, offset, bytes, 2);
}

int bspBBRamWriteBegin() { return bracketBegin(&nv().bbram); }
int bspBBRamWriteEnd() { return bracketEnd(&nv().bbram); }

// ---- flash region ---------------------------------------------------------------------------

size_t bspFlashRegionSize() {
  std::lock_guard<std::mutex> g(nv().m);
  return nv().flash.size;
}

size_t bspFlashRsSize() { return bspFlashRegionSize(); }

uintptr_t bspFlashRsBase() {
  std::lock_guard<std::mutex> g(nv().m);
  return reinterpret_cast<uintptr_t>(nv().flash.base());
}

uintptr_t bspFlashRsStart() { return bspFlashRsBase(); }

int bspFlashRegionRead(size_t offset, void* buffer, size_t length) {
  return regionRead(nv().flash, offset, buffer, length);
}

int bspFlashRegionWrite(size_t offset, const void* data, size_t length) {
  return regionWrite(&nv().flash, offset, data, length);
}

int bspFlashWriteBegin() { return bracketBegin(&nv().flash); }
int bspFlashWriteEnd() { return bracketEnd(&nv().flash); }

int flash_eraseSectorLL(uintptr_t base, size_t offset, size_t size) {
  std::lock_guard<std::mutex> g(nv().m);
  Region& r = nv().flash;
  if (base != reinterpret_cast<uintptr_t>(r.base()) || !r.covers(offset, size)) return -1;
  nvStep();
  if (spend(&nv().faults.eraseFailures)) return -1;
  std::memset(r.base() + offset, 0xFF, size);
  return commitUnlessBracketed(&r);
}

int flash_burnBytesLL(uintptr_t base, size_t offset, const void* source, size_t count) {
  std::lock_guard<std::mutex> g(nv().m);
  Region& r = nv().flash;
  if (base != reinterpret_cast<uintptr_t>(r.base()) || !r.covers(offset, count) ||
      (count > 0 && !source))
    return -1;
  nvStep();
  const bool trailer = offset + count > r.size - std::min(r.size, FLASH_TRAILER_BYTES);
  if ((!nv().faults.burnTrailerOnly || trailer) && spend(&nv().faults.burnFailures)) return -1;
  const auto* src = static_cast<const uint8_t*>(source);
  bool exact = true;
  for (size_t i = 0; i < count; ++i) {
    uint8_t& cell = r.base()[offset + i];
    cell &= src[i];  // programming only clears bits
    exact = exact && cell == src[i];
  }
  if (commitUnlessBracketed(&r) != 0) return -1;
  return exact ? 0 : -1;
}

// ---- test control ---------------------------------------------------------------------------

void boardNvSetFaults(const BoardNvFaults& faults) {
  std::lock_guard<std::mutex> g(nv().m);
  nv().faults = faults;
}

void boardNvKillAtStep(uint64_t step) {
  std::lock_guard<std::mutex> g(nv().m);
  nv().killAt = step;
}

uint64_t boardNvSteps() {
  std::lock_guard<std::mutex> g(nv().m);
  return nv().steps;
}

// ---- flash disk -----------------------------------------------------------------------------

namespace {
std::atomic<int> diskFlashCalls{0};
std::atomic<int> flashDiskCalls{0};
}  // namespace

int diskFlash() {
  ++diskFlashCalls;
  return 0;
}

int flashDisk() {
  ++flashDiskCalls;
  return 0;
}

BoardFlashSaves boardFlashSaves() { return {diskFlashCalls.load(), flashDiskCalls.load()}; }

void boardFlashSavesReset() { boardFlashSavesSet(BoardFlashSaves{}); }

void boardFlashSavesSet(const BoardFlashSaves& saves) {
  diskFlashCalls = saves.diskFlash;
  flashDiskCalls = saves.flashDisk;
}
int ideFsPartitions() { return 1; }
