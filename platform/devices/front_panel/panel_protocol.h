// The line protocol of the front panel's socket (panel.sock), shared by the model and its viewers.
// Lines of text, each ending in '\n'.
//
// Model to viewer (at connection the current state: display, tone, buttons; then each change):
//   display C HEX     the cursor C (1-41) and the 40 cells, two hexadecimal digits each
//   tone on N | tone off N    a tone began or ended; N tones so far
//   buttons HH        the button register as read (active low)
//   ok WORDS | error WORDS    the answer to each viewer line
// Viewer to model:
//   press NAME | release NAME | tap NAME [TICKS]
//   NAME: menu, up, item, no, yes, down. A line longer than 200 characters ends the connection.
//
// Header-only and free of kernel and board calls, so a viewer program need not link the model.
// Context: any thread; nothing here blocks.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace panelproto {

struct ButtonName {
  const char* name;
  uint8_t bit;
};
inline constexpr ButtonName BUTTONS[] = {{"menu", 0x04}, {"up", 0x08},  {"item", 0x10},
                                         {"no", 0x20},   {"yes", 0x40}, {"down", 0x80}};
constexpr size_t MAX_LINE = 200;
constexpr int CELLS = 40;

// The bit of a button name; 0 for an unknown name.
inline uint8_t buttonBit(const std::string& name) {
  for (const ButtonName& b : BUTTONS)
    if (name == b.name) return b.bit;
  return 0;
}
inline const char* buttonName(uint8_t bit) {
  for (const ButtonName& b : BUTTONS)
    if (bit == b.bit) return b.name;
  return "";
}

inline std::string displayLine(int cursor, const uint8_t (&cells)[CELLS]) {
  std::string line = "display " + std::to_string(cursor) + " ";
  char hex[3];
  for (uint8_t c : cells) {
    std::snprintf(hex, sizeof hex, "%02x", c);
    line += hex;
  }
  return line + "\n";
}

inline int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a display line (without its '\n'). False, nothing changed, for any other text.
inline bool parseDisplay(const std::string& line, int* cursor, uint8_t (&cells)[CELLS]) {
  const std::string head = "display ";
  if (line.compare(0, head.size(), head) != 0) return false;
  const size_t space = line.find(' ', head.size());
  if (space == std::string::npos || line.size() != space + 1 + 2 * CELLS) return false;
  int c = 0;
  for (size_t i = head.size(); i < space; ++i) {
    if (line[i] < '0' || line[i] > '9' || c > 100) return false;
    c = c * 10 + (line[i] - '0');
  }
  if (space == head.size() || c < 1 || c > CELLS + 1) return false;
  uint8_t out[CELLS];
  for (int i = 0; i < CELLS; ++i) {
    const int hi = hexDigit(line[space + 1 + 2 * i]);
    const int lo = hexDigit(line[space + 2 + 2 * i]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  *cursor = c;
  for (int i = 0; i < CELLS; ++i) cells[i] = out[i];
  return true;
}

// The socket address of `path` for bind and connect. A path longer than a socket address holds
// (a deep state folder) is reached through the folder opened here: /proc/self/fd/N/panel.sock,
// with N returned in *folderFd, which the caller closes once bound or connected (-1 when none was
// needed). False when the folder cannot be opened.
inline bool socketAddress(const std::string& path, sockaddr_un* address, int* folderFd) {
  *folderFd = -1;
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  std::string name = path;
  if (path.size() >= sizeof address->sun_path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    *folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (*folderFd < 0) return false;
    name = "/proc/self/fd/" + std::to_string(*folderFd) + "/" + path.substr(slash + 1);
    if (name.size() >= sizeof address->sun_path) {
      ::close(*folderFd);
      *folderFd = -1;
      return false;
    }
  }
  std::memcpy(address->sun_path, name.c_str(), name.size() + 1);
  return true;
}

}  // namespace panelproto
