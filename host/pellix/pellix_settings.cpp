// Reading the update tool's settings file and its login secret file.
#include "host/pellix/pellix_settings.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// The carriage return is in the set so that a file with CRLF line ends reads like one with LF. A
// text of nothing but blanks gives "".
std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Digits only, so a sign, a blank or an empty text is refused. *value is written only on success.
bool numberIn(const std::string& text, int low, int high, int* value) {
  // Nine digits at most keep atoi inside int: 999999999 fits, while a longer number could overflow
  // before the range check sees it.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  const int n = std::atoi(text.c_str());
  if (n < low || n > high) return false;
  *value = n;
  return true;
}

bool plainText(const std::string& text) {
  if (text.empty()) return false;
  // Taken as unsigned char, bytes from 0x80 up compare above the blank and pass; as a signed char
  // they would count as control characters.
  for (unsigned char c : text) {
    if (c <= ' ' || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

PellixSettings& pellixSettings() {
  static PellixSettings settings;
  return settings;
}

std::string pellixSettingsPath() {
  const char* named = std::getenv("PELLIX_CONF");
  // A variable set to nothing counts as not set.
  return named != nullptr && named[0] != '\0' ? named : "pellix.conf";
}

bool pellixSecretRead(const std::string& path, std::string* secret, std::string* error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = "cannot read the login secret file " + path;
    return false;
  }
  // Any group or other bit refuses the file: 0640 & 077 leaves 040, while 0600 and 0400 leave 0.
  if ((info.st_mode & 077) != 0) {
    *error = "the login secret file " + path + " may be read by others than its owner";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::string line;
  // getline fails on a file with no bytes at all; a file that starts with a line end gives an
  // empty line, which plainText refuses below.
  if (!in || !std::getline(in, line)) {
    *error = "cannot read the login secret file " + path;
    return false;
  }
  // Without this a secret file with CRLF line ends would be refused for its control character.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!plainText(line)) {
    *error = "the login secret in " + path + " is empty or holds a blank or control character";
    return false;
  }
  *secret = line;
  return true;
}

// Everything is gathered in a local copy and assigned at the end, so a failure leaves *settings as
// it was. Keys not named keep the struct's defaults, and a key given twice takes its last value.
bool pellixSettingsRead(const std::string& path, PellixSettings* settings, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read the settings file " + path;
    return false;
  }
  PellixSettings read;
  std::string secretFile;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = path + ":" + std::to_string(number) + ": ";
    const std::string text = trimmed(line);
    // '#' starts a comment only as the first character of a line: "telnet.port = 23 # x" is a bad
    // value.
    if (text.empty() || text[0] == '#') continue;
    // The first '=' splits the line, so a value may hold more of them.
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
      *error = where + "expected 'key = value'";
      return false;
    }
    const std::string key = trimmed(text.substr(0, equals));
    const std::string value = trimmed(text.substr(equals + 1));
    bool good = true;
    if (key == "login.name") {
      good = plainText(value);
      read.loginName = value;
    } else if (key == "login.secretFile") {
      good = !value.empty();
      secretFile = value;
    } else if (key == "telnet.port") {
      good = numberIn(value, 1, 65535, &read.telnetPort);
    } else if (key == "ftp.port") {
      good = numberIn(value, 1, 65535, &read.ftpPort);
    } else if (key == "ping.program") {
      good = !value.empty();
      read.pingProgram = value;
    } else if (key == "ftp.program") {
      good = !value.empty();
      read.ftpProgram = value;
    } else if (key == "shell.idleSeconds") {
      good = numberIn(value, 1, 86400, &read.idleSeconds);
    } else if (key == "exit.pauseSeconds") {
      // Zero is allowed for the two waits below, unlike the idle limit above, which must be at
      // least 1.
      good = numberIn(value, 0, 3600, &read.pauseSeconds);
    } else if (key == "wait.intervalSeconds") {
      good = numberIn(value, 0, 3600, &read.intervalSeconds);
    } else {
      *error = where + "unknown key " + key;
      return false;
    }
    if (!good) {
      *error = where + "bad value for " + key;
      return false;
    }
  }
  // This is the one key without a default that must be given.
  if (secretFile.empty()) {
    *error = path + ": login.secretFile is not set";
    return false;
  }
  if (secretFile[0] != '/') {
    const size_t slash = path.rfind('/');
    // The slash is kept: "/etc/pellix.conf" with "key" gives "/etc/key". A settings path without a
    // slash leaves the name relative to the current folder.
    if (slash != std::string::npos) secretFile = path.substr(0, slash + 1) + secretFile;
  }
  if (!pellixSecretRead(secretFile, &read.secret, error)) return false;
  *settings = read;
  return true;
}
