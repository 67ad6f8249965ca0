// The boot line's parser and formatter and its store in the state folder. The store is the
// board's nonvolatile boot-line memory: one file, replaced whole, readable by its owner only,
// since the line may hold the login secret.
#include "platform/kernel/boot_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr const char* BOOT_LINE_FILE = "bootline";

bool control(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

bool keyValid(const std::string& key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          c == '_'))
      return false;
  }
  return true;
}

// A text that stands in the line as it is: no blank, no control character, none of `also`.
bool plain(const std::string& text, const char* also = "") {
  for (char c : text) {
    if (c == ' ' || control(c) || std::strchr(also, c) != nullptr) return false;
  }
  return true;
}

bool number(const std::string& text, int* out) {
  if (text.empty() || text.size() > 9) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *out = value;
  return true;
}

// The known keys, in the order the formatter writes them.
struct KnownField {
  const char* key;
  std::string BootParams::*field;
};
constexpr KnownField KNOWN[] = {
    {"e", &BootParams::ead},   {"h", &BootParams::had},
    {"g", &BootParams::gad},   {"u", &BootParams::usr},
    {"pw", &BootParams::passwd}, {"s", &BootParams::startupScript},
    {"o", &BootParams::other},
};

const KnownField* known(const std::string& key) {
  for (const KnownField& k : KNOWN) {
    if (key == k.key) return &k;
  }
  return nullptr;
}

// Parses "dev(unit,proc)host:file".
bool parseHead(const std::string& head, BootParams* p) {
  size_t open = head.find('(');
  size_t comma = head.find(',', open == std::string::npos ? 0 : open);
  size_t close = head.find(')', comma == std::string::npos ? 0 : comma);
  if (open == std::string::npos || comma == std::string::npos || close == std::string::npos)
    return false;
  size_t colon = head.find(':', close);
  if (colon == std::string::npos) return false;
  p->bootDev = head.substr(0, open);
  p->hostName = head.substr(close + 1, colon - close - 1);
  p->bootFile = head.substr(colon + 1);
  return !p->bootDev.empty() && plain(p->bootDev, "():") &&
         number(head.substr(open + 1, comma - open - 1), &p->unitNum) &&
         number(head.substr(comma + 1, close - comma - 1), &p->procNum) &&
         plain(p->hostName, ":") && plain(p->bootFile);
}

std::string folderPath() { return osFsStateFolder() + "/" + BOOT_LINE_FILE; }

}  // namespace

int bootStringToStruct(const char* bootString, BootParams* params) {
  *params = BootParams{};
  if (bootString == nullptr) return OS_ERROR;
  // Trailing line ends and blanks are not part of the line; past a generous bound the text is
  // not a boot line whatever it ends with.
  constexpr size_t SCAN_MAX = 1024;
  const size_t length = strnlen(bootString, SCAN_MAX);
  if (length == SCAN_MAX) return OS_ERROR;
  std::string line(bootString, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
    line.pop_back();
  if (line.size() > BOOT_LINE_MAX) return OS_ERROR;
  for (char c : line) {
    if (control(c)) return OS_ERROR;
  }
  BootParams p;
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < line.size()) {
    size_t blank = line.find(' ', pos);
    if (blank == std::string::npos) blank = line.size();
    if (blank > pos) words.push_back(line.substr(pos, blank - pos));
    pos = blank + 1;
  }
  if (words.empty() || !parseHead(words[0], &p)) return OS_ERROR;
  std::vector<std::string> seen;
  for (size_t i = 1; i < words.size(); ++i) {
    size_t equals = words[i].find('=');
    if (equals == std::string::npos) return OS_ERROR;
    std::string key = words[i].substr(0, equals);
    std::string value = words[i].substr(equals + 1);
    if (!keyValid(key)) return OS_ERROR;
    for (const std::string& earlier : seen) {
      if (earlier == key) return OS_ERROR;
    }
    seen.push_back(key);
    if (const KnownField* k = known(key)) {
      p.*(k->field) = value;
    } else {
      p.extra.emplace_back(key, value);
    }
  }
  *params = std::move(p);
  return OS_OK;
}

int bootStructToString(char* paramString, size_t size, const BootParams* params) {
  if (paramString == nullptr || size == 0) return OS_ERROR;
  paramString[0] = '\0';
  if (params == nullptr) return OS_ERROR;
  const BootParams& p = *params;
  if (p.bootDev.empty() || !plain(p.bootDev, "():") || p.unitNum < 0 || p.procNum < 0 ||
      !plain(p.hostName, ":") || !plain(p.bootFile)) {
    return OS_ERROR;
  }
  std::string line = p.bootDev + "(" + std::to_string(p.unitNum) + "," +
                     std::to_string(p.procNum) + ")" + p.hostName + ":" + p.bootFile;
  for (const KnownField& k : KNOWN) {
    const std::string& value = p.*(k.field);
    if (value.empty()) continue;
    if (!plain(value)) return OS_ERROR;
    line += std::string(" ") + k.key + "=" + value;
  }
  for (size_t i = 0; i < p.extra.size(); ++i) {
    const auto& [key, value] = p.extra[i];
    if (!keyValid(key) || known(key) != nullptr || !plain(value)) return OS_ERROR;
    for (size_t j = 0; j < i; ++j) {
      if (p.extra[j].first == key) return OS_ERROR;
    }
    line += " " + key + "=" + value;
  }
  if (line.size() > BOOT_LINE_MAX || line.size() >= size) return OS_ERROR;
  std::memcpy(paramString, line.c_str(), line.size() + 1);
  return OS_OK;
}

std::string bootLinePath() { return folderPath(); }

int bootLineGet(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return OS_ERROR;
  buffer[0] = '\0';
  const int fd = ::open(folderPath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return OS_ERROR;
  char text[BOOT_LINE_MAX + 2];
  size_t got = 0;
  ssize_t n = 0;
  while (got < sizeof text && (n = ::read(fd, text + got, sizeof text - got)) > 0) {
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (n < 0 || got > BOOT_LINE_MAX || got >= size) return OS_ERROR;
  std::memcpy(buffer, text, got);
  buffer[got] = '\0';
  return std::strlen(buffer) == got ? OS_OK : OS_ERROR;
}

int bootLineSet(const char* line) {
  BootParams check;
  if (line == nullptr || std::strlen(line) > BOOT_LINE_MAX ||
      bootStringToStruct(line, &check) != OS_OK) {
    return OS_ERROR;
  }
  // Stored without a line end, exactly as given.
  const std::string path = folderPath();
  const std::string temp = path + ".new";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return OS_ERROR;
  const size_t length = std::strlen(line);
  // fchmod as well: a stale temporary file of another owner's mode keeps its mode on O_TRUNC.
  bool ok = ::fchmod(fd, 0600) == 0 &&
            ::write(fd, line, length) == static_cast<ssize_t>(length) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return OS_ERROR;
  }
  return OS_OK;
}

int bootLineSetUp(const char* bindAddress, const char* loginName, bool* made) {
  if (made != nullptr) *made = false;
  struct stat st;
  if (::stat(folderPath().c_str(), &st) == 0) return OS_OK;
  if (errno != ENOENT || bindAddress == nullptr || loginName == nullptr) return OS_ERROR;
  BootParams p;
  p.bootDev = "flash";
  p.hostName = "host";
  p.bootFile = "/flash/VXWORKS";
  p.ead = std::string(bindAddress) + ":ff000000";
  p.had = "127.0.0.1";
  p.usr = loginName;
  p.startupScript = "/flash/STARTUP";
  p.other = "cpm";
  char line[BOOT_LINE_MAX + 1];
  if (bootStructToString(line, sizeof line, &p) != OS_OK || bootLineSet(line) != OS_OK) {
    return OS_ERROR;
  }
  if (made != nullptr) *made = true;
  return OS_OK;
}

BootFileResult bootLineFromFile(const char* path) {
  if (path == nullptr || !osFileExists(path)) return BootFileResult::None;
  FILE* file = osFopen(path, "rb");
  if (file == nullptr) return BootFileResult::Bad;
  // A line, its blanks and its end; a longer file is no boot-parameter file.
  char text[BOOT_LINE_MAX + 64];
  const size_t got = std::fread(text, 1, sizeof text, file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed || got == sizeof text) return BootFileResult::Bad;
  std::string line(text, got);
  if (line.find('\0') != std::string::npos) return BootFileResult::Bad;
  // The line end and the blanks before it are the file's, not the line's; what is left must be
  // one line that parses: a second line, a control character or an empty file is refused.
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
    line.pop_back();
  BootParams check;
  if (line.empty() || bootStringToStruct(line.c_str(), &check) != OS_OK)
    return BootFileResult::Bad;
  char stored[BOOT_LINE_MAX + 1];
  if (bootLineGet(stored, sizeof stored) == OS_OK && line == stored) return BootFileResult::Same;
  return bootLineSet(line.c_str()) == OS_OK ? BootFileResult::Taken : BootFileResult::Bad;
}
