// The controller's settings file: the telnet login's name and the verifier of its secret. The
// file lives in the state folder beside the board's files, out of reach of every firmware path.
// Also the reading of the secret file the login is made from.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "controller/controller.h"
#include "platform/kernel/kernel.h"

namespace {

// Newlines never get here from getline, so only blanks, tabs and the carriage return of a CRLF
// file are cut. Blanks inside the text stay, and a text of blanks alone gives "".
std::string trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

// A missing file is success with *exists false and default settings, which is how the caller
// recognises a first start. Any bad line ends the reading with its path and line number in *error;
// settings from the lines before it are then already filled in.
int controllerSettingsRead(const std::string& path, ControllerSettings* settings, bool* exists,
                           std::string* error) {
  *settings = ControllerSettings{};
  std::ifstream in(path);
  *exists = in.is_open();
  if (!*exists) {
    if (errno == ENOENT) return OS_OK;
    *error = path + ": " + std::strerror(errno);
    return OS_ERROR;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string text = trim(line);
    // A '#' counts only at the start of a line; after a value it is part of the value.
    if (text.empty() || text[0] == '#') continue;
    // The first '=' splits the line, so "login.name = a=b" gives the value "a=b". When a key is
    // repeated, the last line wins.
    size_t equals = text.find('=');
    std::string where = path + ":" + std::to_string(number) + ": ";
    if (equals == std::string::npos) {
      *error = where + "expected 'key = value'";
      return OS_ERROR;
    }
    std::string key = trim(text.substr(0, equals));
    std::string value = trim(text.substr(equals + 1));
    if (key == "login.name") {
      settings->login.name = value;
    } else if (key == "login.salt") {
      settings->login.saltHex = value;
    } else if (key == "login.hash") {
      settings->login.hashHex = value;
    } else if (key == "login.iterations") {
      char* end = nullptr;
      unsigned long n = std::strtoul(value.c_str(), &end, 10);
      // "10k" is refused because the parse stops at the 'k', and "-1" because strtoul turns it
      // into a huge number. The upper bound also keeps the narrowing to unsigned lossless.
      if (value.empty() || *end != '\0' || n == 0 || n > 10000000) {
        *error = where + "login.iterations must be a count from 1 to 10000000";
        return OS_ERROR;
      }
      settings->login.iterations = static_cast<unsigned>(n);
    } else {
      *error = where + "unknown setting '" + key + "'";
      return OS_ERROR;
    }
  }
  return OS_OK;
}

// *secret stays empty on every failure. Only line ends are removed, so blanks around the secret
// belong to it.
int controllerSecretRead(const std::string& path, std::string* secret, std::string* error) {
  secret->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot read the secret file " + path + ": " + std::strerror(errno);
    return OS_ERROR;
  }
  std::string text;
  char buffer[256];
  ssize_t got = 0;
  while (text.find('\n') == std::string::npos &&
         (got = ::read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(got));
  }
  // close may change errno, so the read's error is kept first.
  const int saved = errno;
  ::close(fd);
  if (got < 0) {
    *error = "cannot read the secret file " + path + ": " + std::strerror(saved);
    return OS_ERROR;
  }
  if (text.empty()) {
    *error = "the secret file " + path + " is empty";
    return OS_ERROR;
  }
  // Without a newline find gives npos, the largest size_t, and min keeps the whole text.
  text.resize(std::min(text.find('\n'), text.size()));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.empty()) {
    *error = "the first line of the secret file " + path + " is empty";
    return OS_ERROR;
  }
  *secret = text;
  return OS_OK;
}

// The text goes to a temporary file that replaces the old one by rename, so a failed write leaves
// the previous settings as they were. The keys must match those controllerSettingsRead accepts,
// since it refuses unknown ones.
int controllerSettingsWrite(const std::string& path, const ControllerSettings& settings,
                            std::string* error) {
  std::string text =
      "# Settings of the simulated controller.\n"
      "# The telnet shell's login: its name, and a salted PBKDF2-HMAC-SHA-256 verifier of its\n"
      "# secret (the secret itself is not kept). Set both with --login-name and\n"
      "# --login-secret-file.\n"
      "login.name = " +
      settings.login.name +
      "\n"
      "login.salt = " +
      settings.login.saltHex +
      "\n"
      "login.hash = " +
      settings.login.hashHex +
      "\n"
      "login.iterations = " +
      std::to_string(settings.login.iterations) + "\n";
  std::string temp = path + ".new";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = temp + ": " + std::strerror(errno);
    return OS_ERROR;
  }
  // The mode given to open applies only to a newly created file, so fchmod also narrows a leftover
  // one. A short write counts as failure, and fsync puts the data on disk before the rename makes
  // it visible.
  bool ok = ::fchmod(fd, 0600) == 0 &&
            ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            ::fsync(fd) == 0;
  int saved = errno;
  ::close(fd);
  // When ok is false the rename is not tried and the saved errno tells the reason; otherwise errno
  // comes from the rename.
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    *error = path + ": " + std::strerror(ok ? errno : saved);
    ::unlink(temp.c_str());
    return OS_ERROR;
  }
  return OS_OK;
}
