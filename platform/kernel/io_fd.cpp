// Numbered descriptors over the device layer's streams (osOpen, osRead, osWrite, osLseek,
// osClose) and the redirection of a task's standard output into one of them.
//
// A descriptor is an osFopen stream, never a host descriptor: a RAM disk's stream has none, and
// its size limit lives in the stream. Streams are unbuffered so that a write reaches the file (and
// meets the size limit) in the call that makes it, as a descriptor's write does.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/kernel/io.h"

namespace {

struct Descriptor {
  std::mutex m;           // one call at a time on the stream
  FILE* stream = nullptr;  // null once closed: a capture that still holds it writes nothing
  bool canRead = false;
  bool canWrite = false;
  bool lastWasWrite = false;  // stdio wants a seek between a write and a read, and back
};

struct FdTable {
  std::mutex m;
  std::map<int, std::shared_ptr<Descriptor>> open;
};

FdTable& table() {
  static FdTable* t = new FdTable;  // never destroyed: task threads may outlive main
  return *t;
}

constexpr int FIRST_FD = 3;

int fail(int err) {
  osErrnoSet(err);
  return OS_ERROR;
}

std::shared_ptr<Descriptor> find(int fd) {
  std::lock_guard<std::mutex> g(table().m);
  auto it = table().open.find(fd);
  return it == table().open.end() ? nullptr : it->second;
}

// Switching between reading and writing on one stream needs a positioning call in between.
void turn(Descriptor& d, bool toWrite) {
  if (d.lastWasWrite != toWrite) std::fseek(d.stream, 0, SEEK_CUR);
  d.lastWasWrite = toWrite;
}

int writeTo(Descriptor& d, const void* data, size_t length) {
  if (!d.stream || !d.canWrite) return fail(EBADF);
  if (length == 0) return 0;
  turn(d, true);
  std::clearerr(d.stream);
  osErrnoSet(0);
  errno = 0;
  const size_t chunk = std::min<size_t>(length, INT_MAX);
  const size_t n = std::fwrite(data, 1, chunk, d.stream);
  if (n == 0) {
    // A full RAM disk leaves OS_E_IO; a host write that failed leaves the host's number.
    const int err = osErrnoGet() != 0 ? osErrnoGet() : errno;
    return fail(err != 0 ? err : OS_E_IO);
  }
  return static_cast<int>(n);
}

}  // namespace

int osOpen(const char* path, int flags, int mode) {
  const int access = flags & O_ACCMODE;
  if (access != O_RDONLY && access != O_WRONLY && access != O_RDWR) return fail(EINVAL);
  const bool canWrite = access != O_RDONLY;
  // The stdio mode that opens an existing file as asked; creating is done first, apart, so the
  // created file can get `mode` and O_EXCL its meaning.
  const char* streamMode = "rb";
  if (access == O_RDWR) {
    streamMode = (flags & O_APPEND) ? "a+b" : (flags & O_TRUNC) ? "w+b" : "r+b";
  } else if (access == O_WRONLY) {
    // A write-only descriptor still needs "r+" to keep an existing file's bytes; reads through
    // it are refused by the table, not by the stream.
    streamMode = (flags & O_APPEND) ? "ab" : (flags & O_TRUNC) ? "wb" : "r+b";
  }
  bool created = false;
  if (flags & O_CREAT) {
    const bool exists = osFileExists(path);
    if (exists && (flags & O_EXCL)) return fail(EEXIST);
    if (!exists) {
      FILE* made = osFopen(path, "wbx");
      if (made != nullptr) {
        std::fclose(made);
        created = true;
      } else if (osErrnoGet() != EEXIST || (flags & O_EXCL)) {
        return OS_ERROR;  // else another caller made it in between: only O_EXCL minds
      }
    }
  }
  FILE* stream = osFopen(path, streamMode);
  if (stream == nullptr) {
    const int err = osErrnoGet();
    if (created) osRemove(path);
    return fail(err);
  }
  // The mode is set once the stream is open, as open(2) applies it: a created file that its own
  // mode makes read-only is still open for writing through this descriptor.
  std::string host;
  if (created && (osPathResolve(path, &host) != OS_OK || ::chmod(host.c_str(), mode & 0777) != 0)) {
    const int err = errno;
    std::fclose(stream);
    osRemove(path);
    return fail(err);
  }
  std::setvbuf(stream, nullptr, _IONBF, 0);
  auto d = std::make_shared<Descriptor>();
  d->stream = stream;
  d->canRead = access != O_WRONLY;
  d->canWrite = canWrite;
  std::lock_guard<std::mutex> g(table().m);
  int fd = FIRST_FD;
  for (const auto& [number, unused] : table().open) {
    if (number != fd) break;
    ++fd;
  }
  table().open[fd] = std::move(d);
  return fd;
}

int osCreat(const char* path, int mode) { return osOpen(path, O_WRONLY | O_CREAT | O_TRUNC, mode); }

int osRead(int fd, void* buffer, size_t length) {
  auto d = find(fd);
  if (!d) return fail(EBADF);
  std::lock_guard<std::mutex> g(d->m);
  if (!d->stream || !d->canRead) return fail(EBADF);
  if (buffer == nullptr && length > 0) return fail(EINVAL);
  if (length == 0) return 0;
  turn(*d, false);
  std::clearerr(d->stream);
  const size_t n = std::fread(buffer, 1, std::min<size_t>(length, INT_MAX), d->stream);
  if (n == 0 && std::ferror(d->stream)) return fail(errno != 0 ? errno : OS_E_IO);
  return static_cast<int>(n);
}

int osWrite(int fd, const void* data, size_t length) {
  auto d = find(fd);
  if (!d) return fail(EBADF);
  if (data == nullptr && length > 0) return fail(EINVAL);
  std::lock_guard<std::mutex> g(d->m);
  return writeTo(*d, data, length);
}

long osLseek(int fd, long offset, int whence) {
  auto d = find(fd);
  if (!d) return fail(EBADF);
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return fail(EINVAL);
  std::lock_guard<std::mutex> g(d->m);
  if (!d->stream) return fail(EBADF);
  if (fseeko(d->stream, static_cast<off_t>(offset), whence) != 0) return fail(errno);
  const off_t at = ftello(d->stream);
  if (at < 0) return fail(errno);
  return static_cast<long>(at);
}

int osClose(int fd) {
  std::shared_ptr<Descriptor> d;
  {
    std::lock_guard<std::mutex> g(table().m);
    auto it = table().open.find(fd);
    if (it == table().open.end()) return fail(EBADF);
    d = std::move(it->second);
    table().open.erase(it);
  }
  std::lock_guard<std::mutex> g(d->m);
  FILE* stream = d->stream;
  d->stream = nullptr;
  if (std::fclose(stream) != 0) return fail(OS_E_IO);
  return OS_OK;
}

int osIoTaskStdSet(OsTaskId id, int stdFd, int fd) {
  if (fd == OS_STD_OUT || fd == OS_STD_ERR) return osTaskStdSet(id, stdFd, OsOutputSink{});
  auto d = find(fd);
  if (!d || !d->canWrite) return fail(EBADF);
  // The sink holds the descriptor itself, not its number: after osClose it writes nothing, and a
  // file opened later under the same number never receives this task's output.
  return osTaskStdSet(id, stdFd, [d](const char* data, size_t length) {
    const int saved = osErrnoGet();  // printing must not change the printing task's errno
    std::lock_guard<std::mutex> g(d->m);
    writeTo(*d, data, length);
    osErrnoSet(saved);
  });
}
