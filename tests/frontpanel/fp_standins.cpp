// The test bench of fp_standins.h.
#include "tests/frontpanel/fp_standins.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "frontpanel/lui.h"
#include "frontpanel/lui_display.h"
#include "frontpanel/lui_driver.h"
#include "frontpanel/lui_menus.h"
#include "platform/board/board.h"
#include "platform/board/board_units.h"
#include "platform/kernel/msgq.h"

namespace {

// Stands in for the far side of the module's display queue, SPI queue and panel register. One task
// logs display texts, another plays the SPI messages onto a 40-character image of the screen, and
// the register handlers serve the button byte and turn writes into tone events. start resets the
// module's globals, makes the queues before the tasks that read them, and then attaches the
// register. press and release change the button byte and give LUIirq_sem themselves, in place of
// an interrupt.
std::mutex lock;  // the log is written by tasks and read by the test's thread
std::vector<fpstand::Event> eventLog;
std::string cells(40, ' ');
size_t cursor = 0;
// A pressed button is a 0 bit, so 0xff means none is held and press(0x05) leaves 0xfa.
uint8_t buttons = 0xff;
bool sounding = false;
OsTaskId displayReader = 0;
OsTaskId spiReader = 0;

// Takes the lock itself, so a caller must not already hold it: std::mutex is not recursive.
// readSpiQueue holds it and therefore appends to the log directly.
void record(const char* kind, const std::string& text) {
  std::lock_guard<std::mutex> guard(lock);
  eventLog.push_back({osTickGet(), kind, text});
}

uint8_t readPanel(void*, uint32_t) { return buttons; }

// Only the start of a tone is logged. The writes 0x80, 0x81, 0, 0x80 give two tone events, and a
// nonzero value without bit 7 changes nothing.
void writePanel(void*, uint32_t, uint8_t value) {
  // A tone runs from the first write with bit 7 set to the write of 0.
  if ((value & 0x80) != 0 && !sounding) {
    sounding = true;
    record("tone", "");
  } else if (value == 0) {
    sounding = false;
  }
}

void readDisplayQueue(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                      intptr_t, intptr_t, intptr_t) {
  char text[LUI_TEXT_MAX + 1];
  for (;;) {
    const int n = osMsgQReceive(LUIdisplayMsgQ, text, sizeof text, OS_WAIT_FOREVER);
    if (n == OS_ERROR) return;
    // The received count includes the terminating NUL, so the last byte is overwritten with one; a
    // zero count gives an empty string.
    text[n > 0 ? n - 1 : 0] = '\0';
    record("queue", text);
  }
}

// The display's byte protocol: 00 00, then 0x01 clear, 0x02 p cursor, or characters.
void readSpiQueue(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                  intptr_t, intptr_t, intptr_t) {
  unsigned char message[LUI_SPI_MSG_MAX];
  for (;;) {
    const int n = osMsgQReceive(LUIspiMsgQ, message, sizeof message, OS_WAIT_FOREVER);
    if (n == OS_ERROR) return;
    // At least one byte must follow the two zero bytes. Anything else is dropped without a log
    // entry, which also keeps n - 2 positive below.
    if (n < 3 || message[0] != 0 || message[1] != 0) continue;
    // Held for the whole message, so screen cannot return a half-drawn one and the log entry stays
    // in step with the cells.
    std::lock_guard<std::mutex> guard(lock);
    if (message[2] == 0x01) {
      cells.assign(40, ' ');
      cursor = 0;
    } else if (message[2] == 0x02 && n == 4) {
      // Positions on the wire count from 1: 21 moves the cursor to index 20. A position outside 1
      // to 40 leaves the cursor where it was.
      if (message[3] >= 1 && message[3] <= 40) cursor = message[3] - 1u;
    } else {
      // Characters past the last cell are discarded without wrapping: from index 38, four
      // characters fill two cells. The log entry below still holds all four.
      for (int i = 2; i < n && cursor < 40; ++i) cells[cursor++] = static_cast<char>(message[i]);
    }
    // Built from a pointer and a length, so zero bytes survive. Clear and cursor commands are
    // logged too; a clear appears as the single character 0x01.
    eventLog.push_back({osTickGet(), "spi",
                        std::string(reinterpret_cast<char*>(message) + 2, size_t(n - 2))});
  }
}

}  // namespace

namespace fpstand {

void start() {
  LUIMsgStack_sem = osSemBCreate(OS_SEM_Q_PRIORITY, OsSemInitial::Full);
  LUICSReply_sem = osSemBCreate(OS_SEM_Q_PRIORITY, OsSemInitial::Full);
  LUIInstrName_sem = osSemBCreate(OS_SEM_Q_PRIORITY, OsSemInitial::Full);
  LUISysStatInst_sem = osSemBCreate(OS_SEM_Q_PRIORITY, OsSemInitial::Full);
  // Starts empty, so the waiting task sleeps until press or release gives it, while the four above
  // can be taken at once.
  LUIirq_sem = osSemBCreate(OS_SEM_Q_FIFO, OsSemInitial::Empty);
  LUIDebug = 0;
  std::memset(LUIversion, 0, sizeof LUIversion);
  std::memset(LUIversionVexo, 0, sizeof LUIversionVexo);
  std::memset(LUISysStatInst, 0, sizeof LUISysStatInst);
  std::memset(LUISysStatCnct, 0, sizeof LUISysStatCnct);
  std::memset(LUIInstrumentName, 0, sizeof LUIInstrumentName);
  std::memset(LUIPreviousDisplayContents, 0, sizeof LUIPreviousDisplayContents);
  LUIQuorvistLock = 0;
  LUILongProcessLock = 0;
  LUIVentInProgress = 0;
  LUIMessageStackTos = 0;
  LUIStackFull = 0;
  LUIMessageNewIncoming = 0;
  LUIIncomingMessageDisplay = 0;
  std::memset(LUIMessageStack, 0, sizeof LUIMessageStack);
  {
    std::lock_guard<std::mutex> guard(lock);
    eventLog.clear();
    cells.assign(40, ' ');
    cursor = 0;
    buttons = 0xff;
    sounding = false;
  }
  // Both queues come before their readers, which use these globals as soon as they run. The sizes
  // match the readers' buffers.
  LUIdisplayMsgQ = osMsgQCreate(LUI_DISPLAY_QUEUE_MSGS, LUI_TEXT_MAX + 1, OS_MSG_Q_PRIORITY);
  LUIspiMsgQ = osMsgQCreate(LUI_SPI_QUEUE_MSGS, LUI_SPI_MSG_MAX, OS_MSG_Q_PRIORITY);
  // More urgent than the front panel's tasks: every text is taken as soon as it is sent.
  displayReader = osTaskSpawn("tFpDisplay", 150, 0, 100000, readDisplayQueue);
  spiReader = osTaskSpawn("tFpSpi", 150, 0, 100000, readSpiQueue);

  // Both handlers ignore their first two arguments, so every access routed to them acts on the
  // same single register.
  BoardCsDevice panel;
  panel.read8 = readPanel;
  panel.write8 = writePanel;
  boardCsAttach(LUI_PANEL_REGISTER, 0x8000, panel);
  // Chip select 2 as the driver programs it.
  immrWrite32(LUI_OR2, LUI_OR2_VALUE);
  immrWrite32(LUI_BR2, LUI_BR2_VALUE);
}

// Needs a completed start before it, since the ids, queues and semaphores are used without a
// check.
void stop() {
  for (OsTaskId id : {displayReader, spiReader}) {
    osTaskDelete(id);
    // Waiting for each reader to end ensures that neither is still inside a receive when its queue
    // is deleted.
    osTaskWaitEnd(id, OS_WAIT_FOREVER);
  }
  osMsgQDelete(LUIdisplayMsgQ);
  osMsgQDelete(LUIspiMsgQ);
  LUIdisplayMsgQ = nullptr;
  LUIspiMsgQ = nullptr;
  for (OsSemId* sem : {&LUIMsgStack_sem, &LUICSReply_sem, &LUIInstrName_sem, &LUISysStatInst_sem,
                       &LUIirq_sem}) {
    osSemDelete(*sem);
    *sem = nullptr;
  }
  boardCsDetach(LUI_PANEL_REGISTER);
}

std::vector<Event> events() {
  std::lock_guard<std::mutex> guard(lock);
  // Returns a copy made under the lock, so the caller can walk it while tasks go on logging.
  return eventLog;
}

// from counts events of all kinds, so the size of an earlier events() result selects the texts
// queued since then.
std::vector<std::string> queued(size_t from) {
  std::vector<std::string> texts;
  const std::vector<Event> all = events();
  for (size_t i = from; i < all.size(); ++i)
    if (all[i].kind == "queue") texts.push_back(all[i].text);
  return texts;
}

std::vector<uint64_t> queuedTicks(size_t from) {
  std::vector<uint64_t> ticks;
  const std::vector<Event> all = events();
  for (size_t i = from; i < all.size(); ++i)
    if (all[i].kind == "queue") ticks.push_back(all[i].tick);
  return ticks;
}

// Counts tones begun since start cleared the log; one that is still sounding counts once.
int tones() {
  int n = 0;
  for (const Event& e : events()) n += e.kind == "tone" ? 1 : 0;
  return n;
}

// Does not wait: the result shows just the messages the SPI reader has already handled.
std::string screen() {
  std::lock_guard<std::mutex> guard(lock);
  return cells;
}

void push(const char* text) {
  osSemTake(LUIMsgStack_sem, OS_WAIT_FOREVER);
  LUIMessageStackPush(text, 0);
  osSemGive(LUIMsgStack_sem);
}

void press(int mask) {
  // The byte changes before the semaphore is given, so the task this wakes reads the new state.
  buttons = static_cast<uint8_t>(buttons & ~mask);
  osSemGive(LUIirq_sem);
}

void release(int mask) {
  buttons = static_cast<uint8_t>(buttons | mask);
  // The semaphore is binary, so a press and a release given before the waiter runs wake it once,
  // and it then sees only the final state.
  osSemGive(LUIirq_sem);
}

}  // namespace fpstand
