// The boot flash's array on the host: opening it from the state folder (or making it from the
// factory state), attaching the chip-select window, and committing the array to its file, whole,
// by a small thread of the model once changes have paused for a second of real time, or at once
// when asked.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/board/board_units.h"
#include "platform/devices/boot_flash/boot_flash_internal.h"

extern const uint8_t bootFlashFactoryData[];
extern const size_t bootFlashFactorySize;

namespace bootflash {

namespace {

static_assert(BOOT_FLASH_BUS == BOARD_BOOT_BUS, "the model sits on the boot chip select");

constexpr auto COMMIT_PAUSE = std::chrono::seconds(1);

// Serialises the writes of the file (a commit of the committer against one asked for).
std::mutex& commitMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Replaces the file with the bytes: temporary file, flushed, renamed over it, the folder flushed,
// so that a reader (or a start after a power cut) finds the old array or the new one, never a mix.
bool replaceFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string temp = path + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = writeAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok && std::rename(temp.c_str(), path.c_str()) == 0) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return true;
  }
  ::unlink(temp.c_str());
  return false;
}

// Commits what the array holds now unless the file holds it already. 0, or -1.
int commitNow() {
  std::lock_guard<std::mutex> serial(commitMutex());
  Model& m = model();
  std::vector<uint8_t> bytes;
  std::string path;
  uint64_t changes;
  {
    std::lock_guard<std::mutex> g(m.m);
    if (!m.attached) return 0;
    if (m.changes == m.committedChanges) return 0;
    bytes = m.array;
    path = m.path;
    changes = m.changes;
  }
  if (!replaceFile(path, bytes)) return -1;
  std::lock_guard<std::mutex> g(m.m);
  if (m.attached && m.path == path) m.committedChanges = changes;
  return 0;
}

// The committer: waits for a change, then until none has come for a second, then commits. Only
// its first wait is woken by a change: a burn's thousands of writes wake it no more than once.
void committer() {
  Model& m = model();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m.m);
      m.committerIdle = true;
      m.changed.wait(lock, [&m] { return m.attached && m.changes != m.committedChanges; });
      m.committerIdle = false;
      for (;;) {
        const uint64_t seen = m.changes;
        const auto until = std::chrono::steady_clock::now() + COMMIT_PAUSE;
        while (m.changed.wait_until(lock, until) != std::cv_status::timeout) {
        }
        if (m.changes == seen) break;
      }
    }
    commitNow();  // a failure is retried at the next change or at the next asked commit
  }
}

void startCommitter() {
  static std::once_flag once;
  std::call_once(once, [] { std::thread(committer).detach(); });
}

}  // namespace

Model& model() {
  static Model* m = new Model;  // never destroyed: the committer and device callers outlive main
  return *m;
}

void arrayChangedLocked(Model& m) {
  ++m.changes;
  if (m.committerIdle) m.changed.notify_all();
}

std::vector<uint8_t> factoryArray() {
  std::vector<uint8_t> array(BOOT_FLASH_SIZE, 0xFF);
  const std::vector<uint8_t>& image = bootFlashFactoryImage();
  std::copy(image.begin(), image.end(), array.begin());
  return array;
}

}  // namespace bootflash

using bootflash::model;

const std::vector<uint8_t>& bootFlashFactoryImage() {
  static const std::vector<uint8_t>* image =
      new std::vector<uint8_t>(bootFlashFactoryData, bootFlashFactoryData + bootFlashFactorySize);
  return *image;
}

int bootFlashAttach(const std::string& stateFolder, std::string* error) {
  bootFlashDetach();
  const std::string path = stateFolder + "/" + BOOT_FLASH_FILE;
  std::vector<uint8_t> array;
  bool made = false;
  std::ifstream in(path, std::ios::binary);
  if (in) {
    array.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
      if (error) *error = path + ": cannot be read";
      return -1;
    }
    if (array.size() != BOOT_FLASH_SIZE) {
      if (error)
        *error = path + ": " + std::to_string(array.size()) + " bytes, not the boot flash's " +
                 std::to_string(BOOT_FLASH_SIZE);
      return -1;
    }
  } else if (errno == ENOENT) {
    array = bootflash::factoryArray();
    made = true;
  } else {
    if (error) *error = path + ": " + std::strerror(errno);
    return -1;
  }
  std::remove((path + ".new").c_str());  // a commit cut short by a kill
  bootflash::Model& m = model();
  {
    std::lock_guard<std::mutex> g(m.m);
    m.path = path;
    m.array = std::move(array);
    bootflash::lanesResetLocked(m);
    m.log.clear();
    m.knobs = BootFlashKnobs{};
    m.changes = made ? 1 : 0;
    m.committedChanges = 0;
    m.attached = true;
  }
  if (made && bootflash::commitNow() != 0) {
    if (error) *error = path + ": cannot be made";
    std::lock_guard<std::mutex> g(m.m);
    m.attached = false;
    m.array.clear();
    return -1;
  }
  BoardCsDevice device;
  device.read = bootflash::windowRead;
  device.write = bootflash::windowWrite;
  device.context = &m;
  if (boardCsAttach(BOOT_FLASH_BUS, BOOT_FLASH_WINDOW, device) != 0) {
    if (error) *error = "the boot flash's window overlaps another device";
    std::lock_guard<std::mutex> g(m.m);
    m.attached = false;
    m.array.clear();
    return -1;
  }
  bootflash::startCommitter();
  return 0;
}

void bootFlashDetach() {
  bootflash::commitNow();
  boardCsDetach(BOOT_FLASH_BUS);
  std::lock_guard<std::mutex> serial(bootflash::commitMutex());  // no commit under way
  std::lock_guard<std::mutex> g(model().m);
  model().attached = false;
  model().array.clear();
  model().log.clear();
}

int bootFlashCommit() { return bootflash::commitNow(); }

bool bootFlashBlank() {
  std::lock_guard<std::mutex> g(model().m);
  const std::vector<uint8_t>& a = model().array;
  return model().attached && std::all_of(a.begin(), a.begin() + 256, [](uint8_t b) { return b == 0xFF; });
}

int bootFlashRestoreFactory() {
  bootflash::Model& m = model();
  {
    std::lock_guard<std::mutex> g(m.m);
    if (!m.attached) return -1;
    m.array = bootflash::factoryArray();
    bootflash::lanesResetLocked(m);
    bootflash::arrayChangedLocked(m);
  }
  return bootflash::commitNow();
}
