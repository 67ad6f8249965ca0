// Test bench of the front panel's user interface over the module's own display, driver and
// message-stack code, on the board's SPI unit and the front-panel model: the driver is set up as
// the start-up does it (SPI server, reset pulse, chip select 2, IRQ6), a collector task takes the
// display queue in place of the display task and records each text, and the model shows the
// transfers, sounds the tones and presses the buttons (each change raises IRQ6).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fpbench {

struct Event {
  uint64_t tick;
  std::string kind;  // "queue" (a text for the display task), "tone", "spi" (a payload)
  std::string text;
  uint64_t sequence = 0;  // the board's event sequence: the order of events of both sources
};

// Globals zeroed, the module's semaphores made afresh, the model attached, the driver started,
// the display queue and its collector made. Call from the test's task.
void start();
// Ends the collector and the SPI server and deletes what start made.
void stop();

// The display queue's texts, the transfers the panel took and the tones, in the order they came.
std::vector<Event> events();
// Texts queued for the display task, in order (from event `from` on).
std::vector<std::string> queued(size_t from = 0);
// Ticks at which those texts were queued.
std::vector<uint64_t> queuedTicks(size_t from = 0);
int tones();
// The panel's 40 cells, once what the module queued for the display has reached it.
std::string screen();
// Lets board time run until the SPI server has sent everything queued.
void settle();

void push(const char* text);  // a message-stack push under its semaphore

// Each button of the mask pressed (or released) on the panel: each change raises IRQ6, which
// the board delivers from its own thread; the call returns a tick later, once the button task
// has taken the change, as it would from a person.
void press(int mask);
void release(int mask);

}  // namespace fpbench
