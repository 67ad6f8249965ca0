// Test stand-ins for what the front panel's user interface uses of the rest of the module and of
// the platform: the display calls record into a log and a 40-cell screen, the vexo call table
// answers from a script and logs every command, the message stack keeps its 20 entries, the boot
// line and the probe address are settable, and a byte port on chip select 2 plays the buttons,
// giving the button semaphore on every change as the button interrupt does.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fpstand {

struct Event {
  uint64_t tick;
  std::string kind;  // "queue", "tone", "partial" (text at "pos:"), "clear"
  std::string text;
};

struct Reply {
  std::string reply;
  std::string error;
};

// Everything back to the start: globals zeroed, semaphores made afresh (binary, full; the button
// semaphore empty), logs and script empty, the screen blank.
void reset();
std::vector<Event> events();
// Texts queued for the display task, in order.
std::vector<std::string> queued();
int tones();
// The 40 cells as partial-mode writes left them.
std::string screen();

// Fake vexo: the reply for a command, the commands sent, connections opened by name.
void script(const std::string& command, const Reply& reply);
std::vector<std::string> commands();
std::vector<std::string> connections();
void failConnections(bool fail);

void push(const char* text);  // a message-stack push under its semaphore

void setBootLine(const std::string& line);
void setProbeAddress(const std::string& address);
std::vector<std::string> traces();

// Buttons: the register on chip select 2; each change gives the button semaphore.
void buttonsAttach();
void buttonsDetach();
void press(int mask);
void release(int mask);
uint8_t buttonRegister();

}  // namespace fpstand
