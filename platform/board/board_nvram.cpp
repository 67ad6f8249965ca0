// The board's nonvolatile memory: the battery-backed RAM and the flash parameter region, each a
// file of the state folder mapped into memory so the firmware can also address it as on the
// board, plus the flash disk's save routines.
//
// The battery-backed RAM mapping is shared and writable, so a store reaches the file at once.
// The flash mapping is read-only: flash changes only through erase and burn, which write the file
// and show through the mapping.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/board/board_internal.h"

namespace {

struct Region {
  int fd = -1;
  uint8_t* base = nullptr;
  size_t size = 0;

  void close() {
    if (base) munmap(base, size);
    if (fd >= 0) ::close(fd);
    fd = -1;
    base = nullptr;
    size = 0;
  }

  bool covers(size_t offset, size_t length) const {
    return base && offset <= size && length <= size - offset;
  }
};

struct Nvram {
  std::mutex m;
  Region bbram;
  Region flash;
};

Nvram& nv() {
  static Nvram* state = new Nvram;  // never destroyed: device threads may outlive main
  return *state;
}

bool openRegion(Region* r, const std::string& path, size_t size, bool writable) {
  r->close();
  if (size == 0) return true;
  r->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (r->fd < 0) return false;
  struct stat st;
  // A missing or short file is extended with zeros, as a region never written reads.
  if (fstat(r->fd, &st) != 0 ||
      (static_cast<uint64_t>(st.st_size) < size && ftruncate(r->fd, static_cast<off_t>(size)) != 0)) {
    r->close();
    return false;
  }
  void* map = mmap(nullptr, size, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, r->fd, 0);
  if (map == MAP_FAILED) {
    r->close();
    return false;
  }
  r->base = static_cast<uint8_t*>(map);
  r->size = size;
  return true;
}

bool writeAt(int fd, size_t offset, const uint8_t* data, size_t length) {
  while (length > 0) {
    ssize_t n = pwrite(fd, data, length, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    offset += static_cast<size_t>(n);
    length -= static_cast<size_t>(n);
  }
  return true;
}

int regionRead(const Region& r, size_t offset, void* buffer, size_t length) {
  std::lock_guard<std::mutex> g(nv().m);
  if (!r.covers(offset, length) || (length > 0 && !buffer)) return -1;
  if (length > 0) std::memcpy(buffer, r.base + offset, length);
  return 0;
}

}  // namespace

namespace boardsim {

int nvramOpen(const std::string& stateFolder, const BoardConfig& config) {
  std::lock_guard<std::mutex> g(nv().m);
  bool ok = openRegion(&nv().bbram, stateFolder + "/bbram", config.bbramSize, true) &&
            openRegion(&nv().flash, stateFolder + "/flashregion", config.flashRegionSize, false);
  return ok ? 0 : -1;
}

bool nvramContains(uintptr_t address, size_t length) {
  std::lock_guard<std::mutex> g(nv().m);
  return rangeInside(address, length, reinterpret_cast<uintptr_t>(nv().bbram.base),
                     nv().bbram.size) ||
         rangeInside(address, length, reinterpret_cast<uintptr_t>(nv().flash.base),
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
  return reinterpret_cast<uintptr_t>(nv().bbram.base);
}

int bspBBRamRead(size_t offset, void* buffer, size_t length) {
  return regionRead(nv().bbram, offset, buffer, length);
}

int bspBBRamWrite(size_t offset, const void* data, size_t length) {
  std::lock_guard<std::mutex> g(nv().m);
  Region& r = nv().bbram;
  if (!r.covers(offset, length) || (length > 0 && !data)) return -1;
  if (length > 0) std::memcpy(r.base + offset, data, length);
  return 0;
}

// ---- flash region ---------------------------------------------------------------------------

size_t bspFlashRegionSize() {
  std::lock_guard<std::mutex> g(nv().m);
  return nv().flash.size;
}

size_t bspFlashRsSize() { return bspFlashRegionSize(); }

uintptr_t bspFlashRsBase() {
  std::lock_guard<std::mutex> g(nv().m);
  return reinterpret_cast<uintptr_t>(nv().flash.base);
}

uintptr_t bspFlashRsStart() { return bspFlashRsBase(); }

int bspFlashRegionRead(size_t offset, void* buffer, size_t length) {
  return regionRead(nv().flash, offset, buffer, length);
}

int bspFlashRegionWrite(size_t offset, const void* data, size_t length) {
  std::lock_guard<std::mutex> g(nv().m);
  Region& r = nv().flash;
  if (!r.covers(offset, length) || (length > 0 && !data)) return -1;
  return writeAt(r.fd, offset, static_cast<const uint8_t*>(data), length) ? 0 : -1;
}

int flash_eraseSectorLL(uintptr_t base, size_t offset, size_t size) {
  std::lock_guard<std::mutex> g(nv().m);
  Region& r = nv().flash;
  if (base != reinterpret_cast<uintptr_t>(r.base) || !r.covers(offset, size)) return -1;
  std::vector<uint8_t> erased(size, 0xFF);
  return writeAt(r.fd, offset, erased.data(), size) ? 0 : -1;
}

int flash_burnBytesLL(uintptr_t base, size_t offset, const void* source, size_t count) {
  std::lock_guard<std::mutex> g(nv().m);
  Region& r = nv().flash;
  if (base != reinterpret_cast<uintptr_t>(r.base) || !r.covers(offset, count) ||
      (count > 0 && !source))
    return -1;
  const auto* src = static_cast<const uint8_t*>(source);
  std::vector<uint8_t> cells(r.base + offset, r.base + offset + count);
  bool exact = true;
  for (size_t i = 0; i < count; ++i) {
    cells[i] &= src[i];  // programming only clears bits
    exact = exact && cells[i] == src[i];
  }
  if (!writeAt(r.fd, offset, cells.data(), count)) return -1;
  return exact ? 0 : -1;
}

// ---- flash disk -----------------------------------------------------------------------------

int diskFlash() { return 0; }
int flashDisk() { return 0; }
int ideFsPartitions() { return 1; }
