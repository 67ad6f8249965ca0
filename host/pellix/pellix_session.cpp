// ShellSessionRun and FlashDirClear of the update tool.
#include "host/pellix/pellix_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "host/pellix/pellix_exit.h"
#include "host/pellix/pellix_settings.h"

namespace {

// Runs scripted telnet sessions on the instrument's shell and, on top of them, empties a flash
// directory. ShellSessionRun logs in, then sends one command per "->" prompt, matching prompts in
// a window of recent bytes while it logs, echoes and optionally captures them. FlashDirClear uses
// two sessions: the first captures an ls, pellixListingParse turns that text into names, and the
// second sends an rm for the names it may remove. Sessions must follow one another, so sessionEnd
// waits for the peer to close.
const size_t WINDOW_SIZE = 50000;
const char LOG_FILE[] = "InstallD.txt";

bool sendText(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a closed connection
    // into an error return instead of a SIGPIPE that would end the program.
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The session's end as the tool closes it: the log closed, our side of the connection shut, a
// second for the shell to take the last line. When the peer is still there, what it sends is
// read (and dropped) until it closes too, up to the idle limit: the shell serves one telnet
// session at a time, and the next session of this run must not find this one still open there.
int sessionEnd(FILE* log, int fd, int result, bool peerThere) {
  std::fclose(log);
  ::shutdown(fd, SHUT_WR);
  if (peerThere) {
    // The limit is a fixed point in time for the whole drain, so a peer that keeps sending cannot
    // extend it. In the main loop, by contrast, each received byte restarts the idle wait.
    const auto limit =
        std::chrono::steady_clock::now() + std::chrono::seconds(pellixSettings().idleSeconds);
    char buffer[512];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          limit - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd wait{fd, POLLIN, 0};
      if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
      if (::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
    }
  }
  ::close(fd);
  if (result == 1) std::this_thread::sleep_for(std::chrono::seconds(1));
  return result;
}

// The names go inside a quoted rm command: a quote or backslash would change where the string
// ends, a slash or ".." would lead to another directory, and a line end would split the command.
bool unsafeName(const std::string& name) {
  if (name.find_first_of("\"\\/") != std::string::npos || name.find("..") != std::string::npos) {
    return true;
  }
  // With a signed char, bytes from 0x80 up would be negative and count as control characters.
  for (unsigned char c : name) {
    if (c < ' ' || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

// Returns 1 once the last command is sent, not once it has finished, so callers end their list
// with "\n" to wait for the command before it. Any failure gives -1.
int ShellSessionRun(const std::string& address, const std::vector<std::string>& commands,
                    const std::vector<int>& echo, std::string* capture, size_t captureSize) {
  FILE* log = std::fopen(LOG_FILE, "a+");
  if (log == nullptr) {
    std::printf("Error: Can't open log file: %s\n", LOG_FILE);
    return -1;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::perror("SOCKET CREATION");
    std::printf("Error:  Can't open TCP/IP interface.\n");
    std::fclose(log);
    return -1;
  }
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(pellixSettings().telnetPort));
  if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
    std::printf("Error:  Can't resolve address %s\n", address.c_str());
    ::close(fd);
    std::fclose(log);
    return -1;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    std::printf("Error:  Can't connect to %s\n", address.c_str());
    ::close(fd);
    std::fclose(log);
    return -1;
  }
  const std::string& name = pellixSettings().loginName;
  const std::string& secret = pellixSettings().secret;
  const int idleSeconds = pellixSettings().idleSeconds;
  std::string window;
  window.reserve(WINDOW_SIZE);
  size_t position = 0;
  size_t total = 0;
  // 0 waits for the login prompt, 1 for the password prompt, and 2 for shell prompts.
  int state = 0;
  size_t next = 0;
  bool echoing = false;
  if (capture != nullptr) capture->clear();
  for (;;) {
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, idleSeconds * 1000);
    if (ready == 0) {
      std::printf("Error:  %s did not answer for %d seconds.\n", address.c_str(), idleSeconds);
      return sessionEnd(log, fd, -1, false);
    }
    char byte = 0;
    // When poll itself fails, got is -1 and errno is still poll's, so the EINTR test below covers
    // both calls.
    const ssize_t got = ready > 0 ? ::recv(fd, &byte, 1, 0) : -1;
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      std::printf("Error:  connection to %s closed.\n", address.c_str());
      return sessionEnd(log, fd, -1, false);
    }
    // The window's write position wraps without clearing, as a fixed buffer would.
    if (position >= WINDOW_SIZE) position = 0;
    // Until the window first fills, position equals its size and bytes are appended; after the
    // wrap they overwrite the oldest ones.
    if (position < window.size()) {
      window[position] = byte;
    } else {
      window.push_back(byte);
    }
    ++position;
    std::fputc(byte, log);
    ++total;
    // total already counts this byte, so at most captureSize - 1 bytes are kept. Later ones are
    // still read, logged and searched for prompts.
    if (capture != nullptr && total < captureSize) capture->push_back(byte);
    if (echoing) {
      std::printf("%c", byte);
      if (byte == '\r' || byte == '\n') std::printf("\t");
    }
    bool recognised = false;
    if (state == 0) {
      if (window.find("Sorry") != std::string::npos) {
        std::printf("Error: telnet system is engaged.\n");
        std::printf("Close all telnet windows to %s and try again...\n", address.c_str());
        return sessionEnd(log, fd, -1, true);
      }
      if (window.find("login:") != std::string::npos) {
        // The system's name must arrive before the login prompt; otherwise the session ends before
        // the login name or secret is sent.
        if (window.find("VxWorks") == std::string::npos) {
          std::printf("Error:  Host does not appear to be a mass spectrometer.\n");
          return sessionEnd(log, fd, -1, true);
        }
        sendText(fd, name + "\n");
        state = 1;
        recognised = true;
      }
    } else if (state == 1) {
      if (window.find("Password:") != std::string::npos) {
        sendText(fd, secret + "\n");
        state = 2;
        recognised = true;
      }
    } else {
      if (window.find("login:") != std::string::npos) {
        // The shell asks again: the secret was refused, and no prompt will ever come.
        std::printf("Error:  login refused by %s.\n", address.c_str());
        return sessionEnd(log, fd, -1, true);
      }
      if (window.find("->") != std::string::npos) {
        // Met only when the command list is empty, since the return after the last send comes
        // first otherwise. It also guards the index below.
        if (next >= commands.size()) return sessionEnd(log, fd, 1, true);
        const std::string& command = commands[next];
        // An echo list shorter than the commands counts as 0 for the rest. The flag holds until
        // the next prompt, so it covers the output of this command.
        echoing = next < echo.size() && echo[next] == 1;
        ++next;
        sendText(fd, command);
        if (command == "reboot\n" || next == commands.size()) return sessionEnd(log, fd, 1, true);
        recognised = true;
      }
    }
    if (recognised) {
      // Without the clearing, the prompt just handled would match again on the next byte and send
      // the following command too early.
      window.clear();
      position = 0;
    }
    std::fflush(stdout);
  }
}

PellixListing pellixListingParse(const std::string& captured, const std::string& directory,
                                 bool keepOs) {
  PellixListing listing;
  std::string text = captured;
  for (char& c : text) {
    if (c == '\r') c = ' ';
  }
  const std::string command = "ls \"" + directory + "\"";
  const size_t echoed = text.find(command);
  // The extra 1 skips the character after the echoed command, normally the CR turned into a blank
  // above. For "/flash/" the command has 12 characters, so the listing starts 13 after the echo. A
  // capture that lacks the echo, or ends with it, is reported as Overflow.
  const size_t start =
      echoed == std::string::npos ? std::string::npos : echoed + command.size() + 1;
  if (start == std::string::npos || start > text.size()) {
    listing.outcome = PellixListing::Outcome::Overflow;
    return listing;
  }
  size_t at = start;
  int names = 0;
  // The 48 counts names that are kept or skipped too, but not blank lines.
  while (at < text.size() && names < 48) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.rfind("value", 0) == 0) break;
    std::string name;
    for (char c : line) {
      if (c != ' ') name.push_back(c);
    }
    // The second test catches a "value" line that starts with blanks, which the shell prints after
    // the listing.
    if (name.rfind("value", 0) == 0) break;
    if (name.empty()) continue;
    ++names;
    // 99 characters pass and 100 do not. The caller then exits before its second session, so
    // nothing has been removed.
    if (name.size() > 99) {
      listing.outcome = PellixListing::Outcome::NameTooLong;
      listing.tooLong = name;
      return listing;
    }
    // The comparison is by prefix, so a name such as BOOT.ASC.old stays as well.
    if (name.rfind("BOOT.ASC", 0) == 0) continue;
    if (keepOs && name.rfind("VXWORKS", 0) == 0) continue;
    if (unsafeName(name)) {
      listing.unsafe.push_back(name);
      continue;
    }
    listing.remove.push_back(name);
  }
  return listing;
}

int FlashDirClear(const std::string& address, const std::string& directory, bool keepOs) {
  std::printf("Clearing %s:\n", directory.c_str());
  std::fflush(stdout);
  std::string captured;
  const int ran =
      ShellSessionRun(address, {"ls \"" + directory + "\"\n", "\n"}, {0, 0}, &captured, 10000);
  if (ran != 1) return -1;
  const PellixListing listing = pellixListingParse(captured, directory, keepOs);
  if (listing.outcome == PellixListing::Outcome::Overflow) {
    std::printf("Error: logBuffer overflow!\n");
    return 0;
  }
  if (listing.outcome == PellixListing::Outcome::NameTooLong) {
    std::printf("removeFiles ERROR=%d. |buf|=|%s|\n", 3, listing.tooLong.c_str());
    pellixExit(3);
  }
  for (const std::string& name : listing.unsafe) std::printf("Skipping %s\n", name.c_str());
  std::vector<std::string> commands;
  std::vector<int> echo;
  for (const std::string& name : listing.remove) {
    commands.push_back("rm \"" + directory + name + "\"\n");
    echo.push_back(1);
  }
  // The closing newline makes the session wait until the last rm is done; with nothing to remove
  // it is the only command.
  commands.push_back("\n");
  echo.push_back(0);
  const int removed = ShellSessionRun(address, commands, echo, nullptr, 0);
  std::printf("\n");
  return removed == 1 ? 1 : -1;
}
