// The front-panel model (front_panel.h): the display's byte protocol on the SPI channel, its reset
// line, the button and tone register on chip select 2 with IRQ6, the timed releases on the model's
// thread, the viewers' socket, and the test control of front_panel_control.h.
#include "platform/devices/front_panel/front_panel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/board/board.h"
#include "platform/board/board_units.h"
#include "platform/board/spi.h"
#include "platform/devices/front_panel/front_panel_control.h"
#include "platform/devices/front_panel/front_panel_socket.h"
#include "platform/devices/front_panel/panel_protocol.h"
#include "platform/kernel/kernel.h"

namespace {

// Emulates a two-line character display with buttons and a tone, holding its whole state in one
// Panel. Bus and SPI callbacks, the panel thread, viewers' commands and the test calls at the end
// each take the panel's mutex, change the state, log the event and send viewers the new state.
// Button changes also count interrupts, which are raised after that mutex is released. Attach
// hooks the panel to the board before publishing it as the current one; detach withdraws it first,
// then unhooks it and stops its server and thread.
constexpr uint32_t PBDAT = 0xAC4;  // 32 bit
constexpr uint32_t PDDAT = 0x976;  // 16 bit
constexpr uint8_t UNUSED_BITS = 0x03;
constexpr uint8_t BUTTON_BITS = 0xFC;
constexpr uint8_t TONE_BIT = 0x80;
constexpr uint8_t CLEAR = 0x01;
constexpr uint8_t CURSOR = 0x02;
constexpr size_t MAX_LOG = 4096;
constexpr uint64_t NEVER = UINT64_MAX;
constexpr uint32_t MAX_TICKS = 1000000;

// The mutex m guards the state below it. Once stop is set, callbacks and commands that find it
// leave the panel alone, so a late caller can still lock a detached panel.
struct Panel {
  std::mutex m;
  bool stop = false;
  uint8_t cells[FRONT_PANEL_CELLS];
  int cursor = 0;  // cell index 0-39; 40 past the end
  // The defaults are for board version 1; attach replaces all three for other versions. The width
  // is in bytes and selects a 32-bit or a 16-bit read.
  uint32_t resetRegister = PBDAT;
  uint32_t resetWidth = 4;
  uint32_t resetMask = FRONT_PANEL_RESET_PB;
  bool inReset = false;
  uint8_t pressed = 0;  // button bits held down
  // One deadline per bit of the register, NEVER when no timed release is pending.
  uint64_t releaseAtUs[8] = {NEVER, NEVER, NEVER, NEVER, NEVER, NEVER, NEVER, NEVER};
  bool toneOn = false;
  uint64_t tones = 0;
  uint64_t protocolErrors = 0;
  std::deque<FrontPanelEvent> log;
  OsDeviceTimer* timer = nullptr;
  std::thread thread;
  std::shared_ptr<fpsock::Server> server;
  int raises = 0;  // IRQ6 raises due once the lock is let go
};

std::mutex panelLock;
std::shared_ptr<Panel> current;
// Detached panels are kept (stopped): a register access or a watcher that found the panel just
// before the detach may still be on its way in with it as its context.
std::vector<std::shared_ptr<Panel>>& retired() {
  // The list is allocated once and not freed, so no destructor at program exit takes away panels
  // that another thread may still reach. Callers hold panelLock.
  static auto* list = new std::vector<std::shared_ptr<Panel>>;
  return *list;
}

// Hands out a shared reference, so the panel outlives a detach that runs meanwhile. panelLock is
// let go before the caller takes the panel's own mutex, so callers must still check stop before
// changing anything.
std::shared_ptr<Panel> panel() {
  std::lock_guard<std::mutex> g(panelLock);
  return current;
}

// Needs the panel's mutex held. The log is bounded: beyond MAX_LOG the oldest event goes, so a
// long run keeps the latest ones.
void logEvent(Panel& p, FrontPanelEventKind kind, uint8_t value = 0,
              std::vector<uint8_t> bytes = {},
              FrontPanelTransferResult result = FrontPanelTransferResult::Shown) {
  FrontPanelEvent e;
  e.timeUs = osMicrosecondsGet();
  e.sequence = boardEventSequenceNext();
  e.kind = kind;
  e.value = value;
  e.bytes = std::move(bytes);
  e.result = result;
  p.log.push_back(std::move(e));
  if (p.log.size() > MAX_LOG) p.log.pop_front();
}

// Buttons read active low and the two unused bits read as ones. With nothing pressed the value is
// 0xFF; with bit 0x04 held it is 0xFB.
uint8_t registerValue(const Panel& p) {
  return static_cast<uint8_t>(~p.pressed & BUTTON_BITS) | UNUSED_BITS;
}

// ---- what viewers are sent (panel lock held: changes reach them in the order they happen) ----

void sendLocked(Panel& p, int viewer, const std::string& text) {
  if (p.server) p.server->send(viewer, text);
}

// Viewers get the cursor counted from 1, so 41 means past the last cell. Changes go out with
// viewer -1; a viewer's number is given only to greet a newcomer.
void sendDisplayLocked(Panel& p, int viewer = -1) {
  sendLocked(p, viewer, panelproto::displayLine(p.cursor + 1, p.cells));
}

std::string toneLine(const Panel& p) {
  return std::string("tone ") + (p.toneOn ? "on " : "off ") + std::to_string(p.tones) + "\n";
}

std::string buttonsLine(const Panel& p) {
  char text[32];
  std::snprintf(text, sizeof text, "buttons %02x\n", registerValue(p));
  return text;
}

void clearCells(Panel& p) {
  std::memset(p.cells, ' ', sizeof p.cells);
  p.cursor = 0;
}

// ---- display ------------------------------------------------------------------------------------

FrontPanelTransferResult takeTransfer(Panel& p, const std::vector<uint8_t>& bytes) {
  // A transfer during reset is dropped whole and isn't counted as a protocol error.
  if (p.inReset) return FrontPanelTransferResult::InReset;
  // A transfer must open with two zero bytes; otherwise none of it reaches the cells.
  if (bytes.size() < 2 || bytes[0] != 0 || bytes[1] != 0) {
    ++p.protocolErrors;
    return FrontPanelTransferResult::ProtocolError;
  }
  FrontPanelTransferResult result = FrontPanelTransferResult::Shown;
  // For example 00 00 02 15 41 sets the cursor to position 0x15, which is cell index 20, writes
  // 0x41 there and leaves the cursor at 21.
  for (size_t i = 2; i < bytes.size(); ++i) {
    const uint8_t b = bytes[i];
    if (b == CLEAR) {
      clearCells(p);
    } else if (b == CURSOR) {
      const bool given = i + 1 < bytes.size();
      // The position byte is consumed even when it is out of range, so it is never shown as a
      // character. A missing one counts as 0, which is out of range too.
      const uint8_t position = given ? bytes[++i] : 0;
      if (position >= 1 && position <= FRONT_PANEL_CELLS) {
        p.cursor = position - 1;
      } else {
        ++p.protocolErrors;
        // The error marks the whole transfer, but the bytes after it are still carried out and the
        // cursor stays where it was.
        result = FrontPanelTransferResult::ProtocolError;
      }
    } else if (p.cursor < FRONT_PANEL_CELLS) {
      p.cells[p.cursor++] = b;
    }
  }
  return result;
}

std::vector<uint8_t> onTransfer(const std::shared_ptr<Panel>& p, const std::vector<uint8_t>& sent) {
  std::lock_guard<std::mutex> g(p->m);
  if (p->stop) return {};
  const FrontPanelTransferResult result = takeTransfer(*p, sent);
  logEvent(*p, FrontPanelEventKind::Transfer, 0, sent, result);
  // Sent even after a protocol error, since part of the transfer may have changed the display.
  if (result != FrontPanelTransferResult::InReset) sendDisplayLocked(*p);
  return {};  // the display drives no data back: the line reads high
}

// The reset line: its rising edge clears and homes the display, which stays in reset while it is
// high. Runs in the writing task's thread; never blocks.
void onResetLine(void* context, uint32_t, uint32_t, uint32_t) {
  Panel& p = *static_cast<Panel*>(context);
  std::lock_guard<std::mutex> g(p.m);
  if (p.stop) return;
  // The level is read back from the register rather than taken from the callback's arguments, with
  // the width this board's wiring needs.
  const uint32_t level = (p.resetWidth == 4 ? immrRead32(p.resetRegister)
                                            : immrRead16(p.resetRegister)) & p.resetMask;
  const bool high = level != 0;
  // Writes that change other bits of the same port end here; only an edge of the reset line goes
  // on.
  if (high == p.inReset) return;
  p.inReset = high;
  if (!high) return;
  clearCells(p);
  logEvent(p, FrontPanelEventKind::Reset);
  sendDisplayLocked(p);
}

// ---- register -----------------------------------------------------------------------------------

bool selected() {
  return immrRead32(BOARD_BR0 + 8 * FRONT_PANEL_BANK) == FRONT_PANEL_BR &&
         immrRead32(BOARD_OR0 + 8 * FRONT_PANEL_BANK) == FRONT_PANEL_OR;
}

uint8_t registerRead(void* context, uint32_t) {
  Panel& p = *static_cast<Panel*>(context);
  // An unselected read gives 0xFF, the same value as no button pressed.
  if (!selected()) return 0xFF;
  std::lock_guard<std::mutex> g(p.m);
  return registerValue(p);
}

void registerWrite(void* context, uint32_t, uint8_t value) {
  Panel& p = *static_cast<Panel*>(context);
  if (!selected()) return;
  std::lock_guard<std::mutex> g(p.m);
  if (p.stop) return;
  logEvent(p, FrontPanelEventKind::RegisterWrite, value);
  // Only the edge from off to on counts as a tone; repeating the bit adds a RegisterWrite event
  // but no tone.
  if ((value & TONE_BIT) && !p.toneOn) {
    p.toneOn = true;
    ++p.tones;
    logEvent(p, FrontPanelEventKind::ToneOn, value);
    sendLocked(p, -1, toneLine(p));
  } else if (value == 0 && p.toneOn) {
    p.toneOn = false;
    logEvent(p, FrontPanelEventKind::ToneOff);
    sendLocked(p, -1, toneLine(p));
  }
}

// ---- buttons ------------------------------------------------------------------------------------

int bitIndex(uint8_t bit) {
  for (int n = 0; n < 8; ++n)
    if (bit == (1u << n)) return n;
  return -1;
}

// Panel lock held. A press or release that changes the button; IRQ6 is raised after the unlock.
void setButtonLocked(Panel& p, uint8_t bit, bool down) {
  const int n = bitIndex(bit);
  if (n < 0 || !(bit & BUTTON_BITS)) return;
  // Any explicit press or release cancels a pending timed release, even when the button's state
  // doesn't change. It must come before the early return below.
  p.releaseAtUs[n] = NEVER;
  if (((p.pressed & bit) != 0) == down) return;
  p.pressed = static_cast<uint8_t>(down ? p.pressed | bit : p.pressed & ~bit);
  logEvent(p, down ? FrontPanelEventKind::Press : FrontPanelEventKind::Release, bit);
  sendLocked(p, -1, buttonsLine(p));
  ++p.raises;
}

// Takes the count and clears it under the lock, then unlocks before raising: registerRead needs
// the same mutex, so an interrupt handler reading the buttons must not find it held. The caller's
// lock is released on return, so panel state must not be touched afterwards.
void raiseDue(Panel& p, std::unique_lock<std::mutex>& lock) {
  const int raises = p.raises;
  p.raises = 0;
  lock.unlock();
  for (int i = 0; i < raises; ++i) boardIrqRaise(FRONT_PANEL_IRQ);
}

uint64_t nextRelease(const Panel& p) {
  return *std::min_element(std::begin(p.releaseAtUs), std::end(p.releaseAtUs));
}

// Sleeps until the earliest deadline, without the mutex, and is kicked when a hold sets a new
// deadline or the panel stops. A wake with nothing due simply goes round again.
void panelThread(std::shared_ptr<Panel> p) {
  for (;;) {
    uint64_t at;
    {
      std::lock_guard<std::mutex> g(p->m);
      if (p->stop) break;
      at = nextRelease(*p);
    }
    osDeviceTimerWait(p->timer, at);
    std::unique_lock<std::mutex> lock(p->m);
    if (p->stop) break;
    const uint64_t now = osMicrosecondsGet();
    // setButtonLocked puts the deadline back to NEVER, so a release fires once. Buttons due in the
    // same wake each raise their own interrupt.
    for (int n = 0; n < 8; ++n)
      if (p->releaseAtUs[n] <= now) setButtonLocked(*p, static_cast<uint8_t>(1u << n), false);
    raiseDue(*p, lock);
  }
  osDeviceTimerDone(p->timer);
}

void holdLocked(Panel& p, uint8_t bit, uint32_t ticks) {
  // The press comes first because it clears the deadline that is set below. Holding a button
  // already down only restarts its time, with no new event or interrupt.
  setButtonLocked(p, bit, true);
  const int n = bitIndex(bit);
  if (n < 0 || !(bit & BUTTON_BITS)) return;
  const uint64_t rate = static_cast<uint64_t>(std::max(osClkRateGet(), 1));
  const uint64_t count = std::clamp<uint32_t>(ticks, 1, MAX_TICKS);
  // Converts ticks to microseconds, rounded to nearest: 1 tick at 60 per second is (1000000 + 30)
  // / 60 = 16667. A count of 0 is taken as 1, and the upper clamp keeps the product within 64
  // bits.
  p.releaseAtUs[n] = osMicrosecondsGet() + (count * 1000000u + rate / 2) / rate;
  osDeviceTimerKick(p.timer);
}

template <typename F>
void change(F body) {
  std::shared_ptr<Panel> p = panel();
  if (!p) return;
  std::unique_lock<std::mutex> lock(p->m);
  if (p->stop) return;
  body(*p);
  raiseDue(*p, lock);
}

// ---- viewers ------------------------------------------------------------------------------------

std::string viewerLine(const std::weak_ptr<Panel>& weak, const std::string& line) {
  std::istringstream in(line);
  std::string verb, name, count, extra;
  in >> verb >> name;
  if (verb != "press" && verb != "release" && verb != "tap") return "error unknown command\n";
  const uint8_t bit = panelproto::buttonBit(name);
  if (bit == 0) return "error unknown button '" + name + "'\n";
  uint32_t ticks = 6;
  if (verb == "tap" && (in >> count)) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(count.c_str(), &end, 10);
    // strtoul accepts a minus sign and wraps the value, so the sign is refused here. Trailing
    // characters, as in 12x, are refused as well.
    if (*end != '\0' || count[0] == '-') return "error unexpected '" + count + "'\n";
    if (value < 1 || value > MAX_TICKS) return "error bad tick count\n";
    ticks = static_cast<uint32_t>(value);
  }
  if (in >> extra) return "error unexpected '" + extra + "'\n";
  std::shared_ptr<Panel> p = weak.lock();
  if (!p) return "error no panel\n";
  std::unique_lock<std::mutex> lock(p->m);
  if (p->stop) return "error no panel\n";
  if (verb == "press") setButtonLocked(*p, bit, true);
  if (verb == "release") setButtonLocked(*p, bit, false);
  if (verb == "tap") holdLocked(*p, bit, ticks);
  raiseDue(*p, lock);
  return "ok " + verb + " " + name + (count.empty() ? "" : " " + count) + "\n";
}

// Gives a new viewer the full state under the mutex, so no change can slip in between its three
// lines.
void viewerAccepted(const std::weak_ptr<Panel>& weak, int viewer) {
  std::shared_ptr<Panel> p = weak.lock();
  if (!p) return;
  std::lock_guard<std::mutex> g(p->m);
  sendDisplayLocked(*p, viewer);
  sendLocked(*p, viewer, toneLine(*p));
  sendLocked(*p, viewer, buttonsLine(*p));
}

}  // namespace

int frontPanelAttach(const FrontPanelConfig& config, std::string* error) {
  frontPanelDetach();
  auto p = std::make_shared<Panel>();
  clearCells(*p);
  if (tq3Version() != 1) {  // the board's wiring of the display's reset line
    p->resetRegister = PDDAT;
    p->resetWidth = 2;
    p->resetMask = FRONT_PANEL_RESET_PD;
  }
  p->inReset = (p->resetWidth == 4 ? immrRead32(p->resetRegister)
                                   : immrRead16(p->resetRegister)) & p->resetMask;
  if (!config.socketPath.empty()) {
    // The panel owns the server, and the server keeps these handlers; a shared pointer in them
    // would form a cycle that keeps both alive.
    std::weak_ptr<Panel> weak = p;
    fpsock::Handlers handlers;
    handlers.accepted = [weak](int viewer) { viewerAccepted(weak, viewer); };
    handlers.line = [weak](const std::string& line) { return viewerLine(weak, line); };
    p->server = fpsock::Server::start(config.socketPath, std::move(handlers), error);
    if (!p->server) return -1;
  }
  BoardCsDevice device;
  device.read8 = registerRead;
  device.write8 = registerWrite;
  device.context = p.get();
  if (boardCsAttach(FRONT_PANEL_BASE, 1, device) != 0) {
    if (p->server) p->server->stop();
    *error = "chip select 2's window is taken";
    return -1;
  }
  p->timer = osDeviceTimerCreate();
  boardRegWatch(p->resetRegister, p->resetWidth, BoardRegMode::Plain, onResetLine, p.get());
  spiLoseInterrupts(false);
  spiAttach([p](const std::vector<uint8_t>& sent) { return onTransfer(p, sent); });
  p->thread = std::thread(panelThread, p);
  // Published last, so the test calls can't reach a panel whose timer and thread are not yet set
  // up.
  std::lock_guard<std::mutex> g(panelLock);
  current = p;
  return 0;
}

void frontPanelDetach() {
  std::shared_ptr<Panel> p;
  {
    // Taken out of current first, so new test calls find no panel while the rest is torn down.
    std::lock_guard<std::mutex> g(panelLock);
    p.swap(current);
  }
  if (!p) return;
  spiAttach(nullptr);
  boardCsDetach(FRONT_PANEL_BASE);
  boardRegUnwatch(p.get());
  std::shared_ptr<fpsock::Server> server;
  {
    std::lock_guard<std::mutex> g(p->m);
    // Setting stop and kicking under the mutex makes the thread leave its wait and see the flag.
    p->stop = true;
    osDeviceTimerKick(p->timer);
    server.swap(p->server);
  }
  // Stopped outside the mutex, because the server's handlers lock it themselves.
  if (server) server->stop();
  // The thread uses the timer until it ends, so the join must come before the timer is destroyed.
  if (p->thread.joinable()) p->thread.join();
  OsDeviceTimer* timer = nullptr;
  {
    std::lock_guard<std::mutex> g(p->m);
    std::swap(timer, p->timer);
    std::deque<FrontPanelEvent>().swap(p->log);
  }
  osDeviceTimerDestroy(timer);
  std::lock_guard<std::mutex> g(panelLock);
  retired().push_back(std::move(p));
}

// ---- test control -------------------------------------------------------------------------------

void frontPanelPress(FrontPanelButton button) {
  change([button](Panel& p) { setButtonLocked(p, static_cast<uint8_t>(button), true); });
}

void frontPanelRelease(FrontPanelButton button) {
  change([button](Panel& p) { setButtonLocked(p, static_cast<uint8_t>(button), false); });
}

void frontPanelChord(uint8_t buttons, bool down) {
  change([buttons, down](Panel& p) {
    for (int n = 0; n < 8; ++n)
      if (buttons & (1u << n)) setButtonLocked(p, static_cast<uint8_t>(1u << n), down);
    // Each button still gets its own event and viewer line, but 0x0C pressed together raises IRQ6
    // once. The count is zero on entry, since each path that adds to it ends in raiseDue.
    p.raises = std::min(p.raises, 1);  // one instant, one edge
  });
}

void frontPanelHold(FrontPanelButton button, uint32_t ticks) {
  change([button, ticks](Panel& p) { holdLocked(p, static_cast<uint8_t>(button), ticks); });
}

void frontPanelTap(FrontPanelButton button, uint32_t ticks) { frontPanelHold(button, ticks); }

namespace {

// Reads the panel under its mutex and returns a copy, or none when no panel is attached.
template <typename T, typename F>
T inspect(T none, F look) {
  std::shared_ptr<Panel> p = panel();
  if (!p) return none;
  std::lock_guard<std::mutex> g(p->m);
  return look(*p);
}

}  // namespace

uint8_t frontPanelRegister() {
  // The 0 for no panel can't be mistaken for a reading, as the unused bits are ones in every real
  // value.
  return inspect<uint8_t>(0, [](Panel& p) { return registerValue(p); });
}

std::string frontPanelLine(int line) {
  if (line != 1 && line != 2) return "";
  return inspect<std::string>(std::string(FRONT_PANEL_LINE_CELLS, ' '), [line](Panel& p) {
    // The cells carry no terminating zero, so the string is built with an explicit length.
    const char* first = reinterpret_cast<const char*>(p.cells) + (line - 1) * FRONT_PANEL_LINE_CELLS;
    return std::string(first, FRONT_PANEL_LINE_CELLS);
  });
}

int frontPanelCursor() {
  return inspect<int>(0, [](Panel& p) { return p.cursor + 1; });
}

uint64_t frontPanelToneCount() {
  return inspect<uint64_t>(0, [](Panel& p) { return p.tones; });
}

bool frontPanelToneOn() {
  return inspect<bool>(false, [](Panel& p) { return p.toneOn; });
}

uint64_t frontPanelProtocolErrors() {
  return inspect<uint64_t>(0, [](Panel& p) { return p.protocolErrors; });
}

bool frontPanelInReset() {
  return inspect<bool>(false, [](Panel& p) { return p.inReset; });
}

std::vector<FrontPanelEvent> frontPanelLog() {
  return inspect<std::vector<FrontPanelEvent>>({}, [](Panel& p) {
    return std::vector<FrontPanelEvent>(p.log.begin(), p.log.end());
  });
}

void frontPanelClearLog() {
  inspect<int>(0, [](Panel& p) {
    p.log.clear();
    return 0;
  });
}

void frontPanelLoseSpiInterrupts(bool on) {
  if (panel()) spiLoseInterrupts(on);
}

void frontPanelDeliverLostSpiInterrupt() {
  if (panel()) spiDeliverHeldInterrupt();
}
