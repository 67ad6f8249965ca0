// The flash disk and the RAM disks: device paths mapped onto folders of the board's state folder,
// the confinement that keeps every firmware path inside its device's folder, the RAM disks' size
// limits, and the file calls on device paths.
//
// Firmware paths come from outside (shell, file transfers, remote commands), so a path is mapped
// only after it has been checked element by element; a symbolic link is followed only when it
// lands inside the same device's folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "platform/kernel/io.h"

namespace {

struct Device {
  std::string name;  // "/flash/", "/log/"
  std::string root;  // canonical host folder
  uint64_t limit = 0;  // bytes of files at most; 0 = no limit (the flash disk)
  // Serialises the size check and the write of a RAM disk, so two writers cannot both pass
  // the check against the same free space.
  std::shared_ptr<std::mutex> writeLock = std::make_shared<std::mutex>();
};

// A RAM block device: its usable bytes, and whether a volume was made on it.
struct BlockDevice {
  uint64_t bytes = 0;
  bool hasVolume = false;
};

struct FsState {
  std::mutex m;
  std::string stateFolder;
  std::map<std::string, Device> devices;  // by name
  std::map<int, BlockDevice> blockDevices;  // by number
  int lastBlockDevice = 0;
  std::string cwd = "/";  // "/", "/flash/" or "/flash/sub"
};

FsState& fs() {
  static FsState* state = new FsState;  // never destroyed: task threads may outlive main
  return *state;
}

int fail(int err) {
  osErrnoSet(err);
  return OS_ERROR;
}

int hostErrToOs(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return OS_E_NO_SUCH_FILE;
    case ENOSPC:
    case EDQUOT:
    case EIO:
      return OS_E_IO;
    default:
      return err;
  }
}

bool canonical(const std::string& path, std::string* out) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return false;
  *out = real;
  std::free(real);
  return true;
}

bool inside(const std::string& candidate, const std::string& root) {
  return candidate == root ||
         (candidate.size() > root.size() && candidate.compare(0, root.size(), root) == 0 &&
          candidate[root.size()] == '/');
}

// "/log/" or "/log" -> "/log/"; "" when the text cannot be a device name.
std::string normaliseDeviceName(const char* name) {
  if (!name || name[0] != '/') return "";
  std::string inner(name + 1);
  if (!inner.empty() && inner.back() == '/') inner.pop_back();
  if (inner.empty() || inner == "." || inner == "..") return "";
  for (char c : inner)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'))
      return "";
  return "/" + inner + "/";
}

struct Resolved {
  Device device;
  std::string hostPath;
  bool isRoot = false;  // the path names the device itself
};

// "" when the path is relative and no device is current: "x" is then no file of any device.
std::string absolute(const char* path, const std::string& cwd) {
  if (path[0] == '/') return path;
  if (cwd == "/") return "";
  if (cwd.back() == '/') return cwd + path;
  return cwd + "/" + path;
}

// The checks behind osPathResolve; false (errno left to the caller) when the path is refused.
bool resolve(const char* path, Resolved* out) {
  if (!path || path[0] == '\0') return false;
  std::string p;
  const Device* found = nullptr;
  std::string rest;
  {
    std::lock_guard<std::mutex> g(fs().m);
    p = absolute(path, fs().cwd);
    for (const auto& [name, dev] : fs().devices) {
      std::string bare = name.substr(0, name.size() - 1);  // "/log"
      if (p.compare(0, name.size(), name) == 0) {
        if (!found || name.size() > found->name.size()) {
          found = &dev;
          rest = p.substr(name.size());
        }
      } else if (p == bare) {
        found = &dev;
        rest.clear();
      }
    }
    if (!found) return false;
    out->device = *found;
  }

  std::vector<std::string> elements;
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t slash = rest.find('/', pos);
    if (slash == std::string::npos) slash = rest.size();
    std::string element = rest.substr(pos, slash - pos);
    pos = slash + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") return false;
    elements.push_back(element);
  }

  const std::string& root = out->device.root;
  std::string host = root;
  for (const std::string& element : elements) host += "/" + element;
  std::string prefix = root;
  for (const std::string& element : elements) {
    prefix += "/" + element;
    struct stat st;
    if (lstat(prefix.c_str(), &st) != 0) break;  // nothing below a missing element exists
    if (S_ISLNK(st.st_mode)) {
      // A link is followed only when its target exists inside this device: a dangling one
      // would let a create land wherever it points.
      std::string target;
      if (!canonical(prefix, &target) || !inside(target, root)) return false;
    }
  }
  out->hostPath = host;
  out->isRoot = elements.empty();
  return true;
}

uint64_t diskUsage(const std::string& root) {
  namespace sfs = std::filesystem;
  uint64_t total = 0;
  std::error_code ec;
  for (sfs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    auto status = it->symlink_status(sec);
    if (sec || !sfs::is_regular_file(status)) continue;
    uint64_t size = it->file_size(sec);
    if (!sec) total += size;
  }
  return total;
}

// ---- files of a RAM disk: a stdio stream whose writes are checked against the disk's size ----

struct RamFile {
  int fd;
  bool append;
  Device device;
};

ssize_t ramRead(void* cookie, char* buffer, size_t size) {
  auto* file = static_cast<RamFile*>(cookie);
  ssize_t n;
  do n = ::read(file->fd, buffer, size);
  while (n < 0 && errno == EINTR);
  return n;
}

ssize_t ramWrite(void* cookie, const char* data, size_t size) {
  auto* file = static_cast<RamFile*>(cookie);
  std::lock_guard<std::mutex> g(*file->device.writeLock);
  struct stat st;
  if (fstat(file->fd, &st) != 0) return 0;
  uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  uint64_t offset = fileSize;
  if (!file->append) {
    off_t cur = lseek(file->fd, 0, SEEK_CUR);
    if (cur < 0) return 0;
    offset = static_cast<uint64_t>(cur);
  }
  uint64_t end = offset + size;
  uint64_t growth = end > fileSize ? end - fileSize : 0;
  uint64_t used = diskUsage(file->device.root);
  uint64_t room = file->device.limit > used ? file->device.limit - used : 0;
  size_t allowed = size;
  if (growth > room) {
    uint64_t excess = growth - room;
    allowed = excess >= size ? 0 : size - static_cast<size_t>(excess);
  }
  if (allowed == 0) {
    errno = ENOSPC;
    osErrnoSet(OS_E_IO);
    return 0;
  }
  ssize_t n;
  do n = ::write(file->fd, data, allowed);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    osErrnoSet(hostErrToOs(errno));
    return 0;
  }
  if (static_cast<size_t>(n) < size) osErrnoSet(OS_E_IO);  // the disk is full: the rest is lost
  return n;
}

int ramSeek(void* cookie, off64_t* position, int whence) {
  auto* file = static_cast<RamFile*>(cookie);
  off_t result = lseek(file->fd, static_cast<off_t>(*position), whence);
  if (result < 0) return -1;
  *position = result;
  return 0;
}

int ramClose(void* cookie) {
  auto* file = static_cast<RamFile*>(cookie);
  int rc = ::close(file->fd);
  delete file;
  return rc;
}

// The open(2) flags of a stdio mode; false for a mode stdio would refuse.
bool modeFlags(const char* mode, int* flags, bool* append) {
  if (!mode) return false;
  bool plus = std::strchr(mode, '+') != nullptr;
  int f = O_CLOEXEC;
  *append = false;
  switch (mode[0]) {
    case 'r':
      f |= plus ? O_RDWR : O_RDONLY;
      break;
    case 'w':
      f |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
      break;
    case 'a':
      f |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
      *append = true;
      break;
    default:
      return false;
  }
  if (std::strchr(mode, 'x')) f |= O_EXCL;
  *flags = f;
  return true;
}

}  // namespace

// ---- devices --------------------------------------------------------------------------------

int osFsConfigure(const std::string& stateFolder) {
  std::error_code ec;
  std::filesystem::create_directories(stateFolder, ec);
  std::filesystem::create_directories(std::filesystem::path(stateFolder) / "flash", ec);
  std::string realState;
  std::string realFlash;
  if (!canonical(stateFolder, &realState) || !canonical(stateFolder + "/flash", &realFlash))
    return fail(hostErrToOs(errno));
  std::lock_guard<std::mutex> g(fs().m);
  fs().stateFolder = realState;
  fs().devices.clear();
  fs().blockDevices.clear();
  fs().cwd.assign(1, '/');  // not = "/": GCC 12 at -O3 misreads that assignment as overlapping
  Device flash;
  flash.name = "/flash/";
  flash.root = realFlash;
  fs().devices[flash.name] = flash;
  return OS_OK;
}

std::string osFsStateFolder() {
  std::lock_guard<std::mutex> g(fs().m);
  return fs().stateFolder;
}

int osRamDevCreate(int bytesPerBlock, int blocksPerTrack, int blocks, int blockOffset) {
  if (bytesPerBlock <= 0 || blocksPerTrack <= 0 || blocks <= 0 || blockOffset < 0 ||
      blockOffset >= blocks) {
    return fail(OS_E_INVALID_OPTION);
  }
  BlockDevice dev;
  dev.bytes = static_cast<uint64_t>(bytesPerBlock) * static_cast<uint64_t>(blocks - blockOffset);
  std::lock_guard<std::mutex> g(fs().m);
  const int number = ++fs().lastBlockDevice;
  fs().blockDevices[number] = dev;
  return number;
}

int osDosFsMkfs(const char* volumeName, int device) {
  std::string name = normaliseDeviceName(volumeName);
  if (name.empty()) return fail(OS_E_INVALID_OPTION);
  std::string state = osFsStateFolder();
  if (state.empty()) return fail(OS_E_NO_SUCH_FILE);
  uint64_t limit = 0;
  {
    std::lock_guard<std::mutex> g(fs().m);
    auto block = fs().blockDevices.find(device);
    if (fs().devices.count(name) || block == fs().blockDevices.end() || block->second.hasVolume) {
      return fail(OS_E_INVALID_OPTION);
    }
    limit = block->second.bytes;
  }
  namespace sfs = std::filesystem;
  sfs::path folder = sfs::path(state) / "ramdisk" / name.substr(1, name.size() - 2);
  std::error_code ec;
  // A RAM disk starts empty at power-on. remove_all removes links themselves, never what they
  // point to.
  if (sfs::is_symlink(sfs::symlink_status(folder, ec))) sfs::remove(folder, ec);
  sfs::remove_all(folder, ec);
  sfs::create_directories(folder, ec);
  std::string root;
  if (ec || !canonical(folder.string(), &root)) return fail(OS_E_IO);
  Device dev;
  dev.name = name;
  dev.root = root;
  dev.limit = limit;
  std::lock_guard<std::mutex> g(fs().m);
  auto block = fs().blockDevices.find(device);
  if (block == fs().blockDevices.end() || block->second.hasVolume) return fail(OS_E_INVALID_OPTION);
  if (!fs().devices.emplace(name, dev).second) return fail(OS_E_INVALID_OPTION);
  block->second.hasVolume = true;
  return OS_OK;
}

int osRamDiskCreate(const char* deviceName, int blockSize, int blocks) {
  if (normaliseDeviceName(deviceName).empty() || osDeviceExists(deviceName)) {
    return fail(OS_E_INVALID_OPTION);
  }
  const int device = osRamDevCreate(blockSize, blocks, blocks, 0);
  if (device == OS_ERROR) return OS_ERROR;
  return osDosFsMkfs(deviceName, device);
}

bool osDeviceExists(const char* deviceName) {
  std::string name = normaliseDeviceName(deviceName);
  std::lock_guard<std::mutex> g(fs().m);
  return !name.empty() && fs().devices.count(name) != 0;
}

int osChdir(const char* path) {
  if (!path || path[0] == '\0') return fail(OS_E_NO_SUCH_FILE);
  std::string wanted;
  {
    std::lock_guard<std::mutex> g(fs().m);
    wanted = absolute(path, fs().cwd);
  }
  if (wanted.empty()) return fail(OS_E_NO_SUCH_FILE);
  // Drop "." and take ".." back one element; going above the device itself is refused.
  std::vector<std::string> elements;
  size_t pos = 1;
  while (pos <= wanted.size()) {
    size_t slash = wanted.find('/', pos);
    if (slash == std::string::npos) slash = wanted.size();
    std::string element = wanted.substr(pos, slash - pos);
    pos = slash + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (elements.size() <= 1) return fail(OS_E_NO_SUCH_FILE);
      elements.pop_back();
      continue;
    }
    elements.push_back(element);
  }
  std::string result = "/";
  if (!elements.empty()) {
    result += elements[0] + "/";
    for (size_t i = 1; i < elements.size(); ++i) result += (i > 1 ? "/" : "") + elements[i];
    Resolved r;
    struct stat st;
    if (!resolve(result.c_str(), &r) || ::stat(r.hostPath.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
      return fail(OS_E_NO_SUCH_FILE);
    }
  }
  std::lock_guard<std::mutex> g(fs().m);
  fs().cwd = result;
  return OS_OK;
}

std::string osCwdGet() {
  std::lock_guard<std::mutex> g(fs().m);
  return fs().cwd;
}

std::string osPathAbsolute(const char* path) {
  if (!path) return "";
  std::lock_guard<std::mutex> g(fs().m);
  return absolute(path, fs().cwd);
}

int osPathResolve(const char* path, std::string* hostPath) {
  Resolved r;
  if (!resolve(path, &r)) return fail(OS_E_NO_SUCH_FILE);
  if (hostPath) *hostPath = r.hostPath;
  return OS_OK;
}

// ---- files ----------------------------------------------------------------------------------

FILE* osFopen(const char* path, const char* mode) {
  Resolved r;
  if (!resolve(path, &r)) {
    osErrnoSet(OS_E_NO_SUCH_FILE);
    return nullptr;
  }
  int flags = 0;
  bool append = false;
  if (!modeFlags(mode, &flags, &append)) {
    osErrnoSet(EINVAL);
    return nullptr;
  }
  int fd = ::open(r.hostPath.c_str(), flags, 0666);
  if (fd < 0) {
    osErrnoSet(hostErrToOs(errno));
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    osErrnoSet(EISDIR);
    return nullptr;
  }
  FILE* file = nullptr;
  if (r.device.limit == 0) {
    file = fdopen(fd, mode);
  } else {
    auto* cookie = new RamFile{fd, append, r.device};
    cookie_io_functions_t io{ramRead, ramWrite, ramSeek, ramClose};
    file = fopencookie(cookie, mode, io);
    if (!file) {
      delete cookie;
      errno = ENOMEM;
    }
  }
  if (!file) {
    int err = errno;
    ::close(fd);
    osErrnoSet(hostErrToOs(err));
  }
  return file;
}

FILE* osFopenPrivate(const char* path, const char* mode) {
  FILE* file = osFopen(path, mode);
  if (file == nullptr) return nullptr;
  // A file another writer made earlier may be open to everyone: narrow it before the secret is
  // written. A RAM disk's stream has no descriptor; its folder is the state folder's, which
  // the host never shares.
  const int fd = fileno(file);
  if (fd >= 0 && ::fchmod(fd, 0600) != 0) {
    const int err = errno;
    fclose(file);
    osErrnoSet(hostErrToOs(err));
    return nullptr;
  }
  return file;
}

int osRemove(const char* path) {
  Resolved r;
  if (!resolve(path, &r)) return fail(OS_E_NO_SUCH_FILE);
  if (r.isRoot) return fail(EBUSY);  // a device's own folder is not a file to remove
  if (std::remove(r.hostPath.c_str()) != 0) return fail(hostErrToOs(errno));
  return OS_OK;
}

int osMkdir(const char* path) {
  Resolved r;
  if (!resolve(path, &r)) return fail(OS_E_NO_SUCH_FILE);
  if (r.isRoot) return fail(EEXIST);
  if (::mkdir(r.hostPath.c_str(), 0777) != 0) return fail(hostErrToOs(errno));
  return OS_OK;
}

int osRename(const char* from, const char* to) {
  Resolved a;
  Resolved b;
  if (!resolve(from, &a) || !resolve(to, &b)) return fail(OS_E_NO_SUCH_FILE);
  if (a.isRoot || b.isRoot) return fail(EBUSY);
  // Each device is its own file system; a move across devices would also slip a file past a
  // RAM disk's size limit.
  if (a.device.name != b.device.name) return fail(EXDEV);
  if (std::rename(a.hostPath.c_str(), b.hostPath.c_str()) != 0) return fail(hostErrToOs(errno));
  return OS_OK;
}

namespace {

// True when the two device paths name one existing file (also through a link).
bool sameFile(const Resolved& a, const Resolved& b) {
  struct stat sa;
  struct stat sb;
  return ::stat(a.hostPath.c_str(), &sa) == 0 && ::stat(b.hostPath.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

int osCopy(const char* from, const char* to) {
  Resolved source;
  Resolved target;
  if (from == nullptr || to == nullptr || !resolve(from, &source) || !resolve(to, &target))
    return fail(OS_E_NO_SUCH_FILE);
  // The copy is written beside the target under a name of its own, never over the source: a
  // source that happens to carry that name would be emptied before it was read.
  std::string temporary = osPathAbsolute(to) + ".copy";
  for (int n = 1;; ++n) {
    Resolved t;
    if (!resolve(temporary.c_str(), &t)) return fail(OS_E_NO_SUCH_FILE);
    if (!sameFile(t, source)) break;
    temporary = osPathAbsolute(to) + ".copy" + std::to_string(n);
  }
  FILE* in = osFopen(from, "rb");
  if (in == nullptr) return OS_ERROR;
  FILE* out = osFopen(temporary.c_str(), "wb");
  if (out == nullptr) {
    const int err = osErrnoGet();
    std::fclose(in);
    return fail(err);
  }
  // A private source (a boot line with its secret) stays private in the copy; the copy's other
  // permission bits are the source's as well. A RAM disk's files live in the private state folder.
  struct stat mode;
  bool ok = true;
  if (fileno(out) >= 0 && ::stat(source.hostPath.c_str(), &mode) == 0)
    ok = ::fchmod(fileno(out), mode.st_mode & 0777) == 0;
  char block[4096];
  size_t n = 0;
  while (ok && (n = std::fread(block, 1, sizeof block, in)) > 0)
    ok = std::fwrite(block, 1, n, out) == n;
  ok = ok && !std::ferror(in);
  std::fclose(in);
  ok = std::fclose(out) == 0 && ok;
  if (!ok) {
    // A full RAM disk, a failed read or write: the target is untouched.
    osRemove(temporary.c_str());
    return fail(OS_E_IO);
  }
  if (osRename(temporary.c_str(), to) != OS_OK) {
    const int err = osErrnoGet();
    osRemove(temporary.c_str());
    return fail(err);
  }
  return OS_OK;
}

bool osFileExists(const char* path) {
  Resolved r;
  struct stat st;
  return resolve(path, &r) && stat(r.hostPath.c_str(), &st) == 0;
}

long osFileSize(const char* path) {
  Resolved r;
  struct stat st;
  if (!resolve(path, &r) || stat(r.hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long>(std::min<off_t>(st.st_size, LONG_MAX));
}

std::vector<std::string> osDirList(const char* path) {
  std::vector<std::string> names;
  if (path && (path[0] == '\0' || std::strcmp(path, "/") == 0)) {
    std::lock_guard<std::mutex> g(fs().m);
    for (const auto& [name, dev] : fs().devices) names.push_back(name);
    return names;
  }
  Resolved r;
  if (!resolve(path, &r)) return names;
  DIR* dir = opendir(r.hostPath.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}
