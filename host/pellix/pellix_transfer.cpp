// FileSend, ListSend, ListVersionGet, InstrumentAnswers and the local writers of the update tool.
#include "host/pellix/pellix_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "host/pellix/pellix_settings.h"
#include "platform/host/process/process.h"

namespace {

bool hasControlOrBlank(const std::string& text) {
  for (unsigned char c : text) {
    if (c <= ' ' || c == 0x7f) return true;
  }
  return false;
}

bool isReply(const std::string& line) {
  // Three digits and then a blank or '-', as in "226 Done" or "230-Welcome". The size test comes
  // first because line[3] is read; a bare "226" is not a reply.
  return line.size() >= 4 && line[0] >= '1' && line[0] <= '5' && line[1] >= '0' && line[1] <= '9' &&
         line[2] >= '0' && line[2] <= '9' && (line[3] == ' ' || line[3] == '-');
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    out.push_back(line);
  }
  return out;
}

bool fileExists(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file counts, and a folder does not.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Reads the list's lines, each cut to the 199 characters the list format allows.
bool listLines(const std::string& listFile, std::vector<std::string>* out) {
  std::ifstream in(listFile);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    // The cut comes before the line end is stripped, so a carriage return counts towards the 199.
    // It applies to the whole line, version text included.
    if (line.size() > 199) line.resize(199);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    out->push_back(line);
  }
  return true;
}

}  // namespace

PellixListLine pellixListLineParse(const std::string& line) {
  PellixListLine parsed;
  const size_t semicolon = line.find(';');
  // Everything after the first ';' is kept as it stands, blanks too: "a.out /flash/a.out ;2.1"
  // gives "2.1", and "; 2.1" would give " 2.1".
  parsed.version = semicolon == std::string::npos ? "unknown version" : line.substr(semicolon + 1);
  // Without a ';' the position is npos, and substr then takes the whole line.
  std::istringstream words(line.substr(0, semicolon));
  std::string local;
  std::string remote;
  // Both names are set or neither, so callers need to test only `local` to skip blank or
  // version-only lines. Words after the second are ignored.
  if (words >> local >> remote) {
    parsed.local = local;
    parsed.remote = remote;
  }
  return parsed;
}

// Both names are put unquoted into the ftp script, where a blank would split a name in two and a
// line end would start another ftp command.
bool pellixSendNamesSafe(const std::string& local, const std::string& remote, std::string* why) {
  if (local.empty() || local[0] == '|' || hasControlOrBlank(local)) {
    *why = "the local name " + local + " would not be taken as a file name";
    return false;
  }
  // rfind from position 0 tests only the prefix. Size 7 is "/flash/" by itself, which names no
  // file.
  if (remote.rfind("/flash/", 0) != 0 || remote.size() == 7 ||
      remote.find("..") != std::string::npos || hasControlOrBlank(remote)) {
    *why = "the remote name " + remote + " does not name a file in /flash/";
    return false;
  }
  return true;
}

std::string pellixFtpScript(const std::string& address, int port, const std::string& name,
                            const std::string& secret, const std::string& local,
                            const std::string& remote) {
  // The log-in is an explicit `user` command because FileSend starts ftp with -n, which turns
  // automatic log-in off. `binary` comes before `put` so that the bytes are not converted as text.
  return "open " + address + " " + std::to_string(port) + "\nuser " + name + " " + secret +
         "\nbinary\nput " + local + " " + remote + "\nquit";
}

// Goes through the output once, in order. For "530 Login incorrect" and then "221 Goodbye" the
// result is false and *lastReply is the 530 line.
bool pellixFtpSucceeded(const std::string& output, std::string* lastReply) {
  bool loggedIn = false;
  bool stored = false;
  std::string last;
  std::string lastRefusal;  // the last 4xx or 5xx reply: it says why, where "221 Goodbye" does not
  std::string lastLine;
  for (const std::string& line : lines(output)) {
    if (!line.empty()) lastLine = line;
    if (!isReply(line)) continue;
    last = line;
    if (line[0] == '4' || line[0] == '5') lastRefusal = line;
    if (line.rfind("230", 0) == 0) loggedIn = true;
    // A 226 counts only after a 230, so the order of the lines matters as well as their presence.
    if (loggedIn && line.rfind("226", 0) == 0) stored = true;
  }
  *lastReply = !lastRefusal.empty() ? lastRefusal : !last.empty() ? last : lastLine;
  return loggedIn && stored;
}

// The local checks come first, so a missing file or a refused name starts no ftp process.
int FileSend(const std::string& address, const std::string& local, const std::string& remote) {
  if (!fileExists(local)) {
    std::printf("Error: can't find %s\n", local.c_str());
    return -1;
  }
  std::string why;
  if (!pellixSendNamesSafe(local, remote, &why)) {
    std::printf("Error:  not sent: %s\n", why.c_str());
    return -1;
  }
  std::printf("Sending %s:%s\n\r", address.c_str(), remote.c_str());
  std::fflush(stdout);
  const PellixSettings& settings = pellixSettings();
  // -v makes ftp print the server's replies, which pellixFtpSucceeded needs to judge the transfer.
  const ProcessResult ftp =
      processRun({settings.ftpProgram, "-n", "-v"},
                 pellixFtpScript(address, settings.ftpPort, settings.loginName, settings.secret,
                                 local, remote));
  if (!ftp.started) {
    std::printf("Error:  Can't find %s.\n", settings.ftpProgram.c_str());
    return -1;
  }
  // A nonzero exit is only reported; the server's replies below decide the result.
  if (ftp.exitCode != 0) std::printf("ftp returned nonzero...\n");
  std::string last;
  if (!pellixFtpSucceeded(ftp.output, &last)) {
    std::printf("ftp transfer of %s failed: %s\n", local.c_str(), last.c_str());
    return -1;
  }
  return 1;
}

// The list is read whole before the first send, so an unreadable list sends nothing. When a send
// fails, the files sent before it stay on the controller.
int ListSend(const std::string& address, const std::string& listFile) {
  std::vector<std::string> all;
  if (!listLines(listFile, &all)) {
    std::printf("Error:  can't open %s for read.\n\r", listFile.c_str());
    return -1;
  }
  for (const std::string& line : all) {
    const PellixListLine parsed = pellixListLineParse(line);
    if (parsed.local.empty()) continue;
    if (FileSend(address, parsed.local, parsed.remote) == -1) return -1;
  }
  return 1;
}

int ListVersionGet(const std::string& listFile, const std::string& name, std::string* version) {
  std::vector<std::string> all;
  if (listLines(listFile, &all)) {
    for (const std::string& line : all) {
      const PellixListLine parsed = pellixListLineParse(line);
      // The comparison is exact, with upper and lower case distinct, and the first match wins. An
      // unreadable list ends the same way as a name not found.
      if (!parsed.local.empty() && parsed.local == name) {
        *version = parsed.version;
        return 1;
      }
    }
  }
  *version = "unknown version";
  return -1;
}

int InstrumentAnswers(const std::string& address) {
  // Linux's ping prints no "reply": its exit status says whether an answer came.
  const ProcessResult ping =
      processRun({pellixSettings().pingProgram, "-c", "1", "-W", "2", address}, "");
  return ping.started && ping.exitCode == 0 ? 1 : -1;
}

// Empty `bytes` still make an empty file, since the loop is then skipped and only the open and
// close decide.
int LocalFileWrite(const std::string& path, const std::string& bytes, bool ownerOnly) {
  // Made anew, so a mode an old copy had never carries over to the new text.
  ::unlink(path.c_str());
  // The mode given to open applies only when it creates the file, and the process's umask can
  // still take bits from it.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, ownerOnly ? 0600 : 0644);
  bool good = fd >= 0;
  size_t done = 0;
  while (good && done < bytes.size()) {
    // write may take fewer bytes than asked, so each turn goes on from `done` until all are
    // written.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0)
      good = false;
    else
      done += static_cast<size_t>(n);
  }
  // The descriptor is closed after a failed write too, and a failing close counts as failure
  // because some file systems report a write error only then.
  if (fd >= 0 && ::close(fd) != 0) good = false;
  if (!good) {
    std::printf("Error: can't create file %s\n\r", path.c_str());
    return -1;
  }
  return 1;
}
