// Test bench of the front panel's user interface over the module's own display, driver and
// message-stack code: two collector tasks stand in for the display task's reader and the SPI
// server (they record what reaches the display queue and decode the display's byte protocol
// into 40 cells), a byte port on chip select 2 plays the buttons (each change gives the button
// semaphore, as the button interrupt does) and counts tones.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fpstand {

struct Event {
  uint64_t tick;
  std::string kind;  // "queue" (a text for the display task), "tone", "spi" (a payload)
  std::string text;
};

// Globals zeroed, the module's semaphores made afresh, the two queues and their collectors
// started, the buttons attached. Call from the test's task.
void start();
// Ends the collectors and deletes what start made.
void stop();

std::vector<Event> events();
// Texts queued for the display task, in order (from event `from` on).
std::vector<std::string> queued(size_t from = 0);
// Ticks at which those texts were queued.
std::vector<uint64_t> queuedTicks(size_t from = 0);
int tones();
// The 40 cells as the display's byte protocol left them.
std::string screen();

void push(const char* text);  // a message-stack push under its semaphore

void press(int mask);
void release(int mask);

}  // namespace fpstand
