// The test bench of fp_bench.h.
#include "tests/frontpanel/fp_bench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "frontpanel/lui.h"
#include "frontpanel/lui_display.h"
#include "frontpanel/lui_driver.h"
#include "frontpanel/lui_menus.h"
#include "platform/board/board.h"
#include "platform/board/board_units.h"
#include "platform/board/spi.h"
#include "platform/devices/front_panel/front_panel.h"
#include "platform/devices/front_panel/front_panel_control.h"
#include "platform/kernel/msgq.h"

namespace {

// Keeps two records of what reaches the panel and merges them on request. The collector task
// appends each display text to queueLog, while transfers and tones stay in the panel model's log
// until events joins both by the board's sequence number. start makes the semaphores, the model,
// the driver and the display queue, in that order; stop ends the tasks first and only then deletes
// what they wait on. The query calls work on the merged list or on the model, and press and
// release let a tick pass so other tasks can run.
std::mutex lock;  // the log is written by the collector and read by the test's thread
std::vector<fpbench::Event> queueLog;
OsTaskId displayReader = 0;
void* transmitBuffer = nullptr;
void* receiveBuffer = nullptr;

void readDisplayQueue(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                      intptr_t, intptr_t, intptr_t) {
  char text[LUI_TEXT_MAX + 1];
  for (;;) {
    const int n = osMsgQReceive(LUIdisplayMsgQ, text, sizeof text, OS_WAIT_FOREVER);
    if (n == OS_ERROR) return;
    // The count includes the sender's terminating NUL, so a five-byte message is ended at index 4.
    // An empty message becomes an empty string instead of indexing at -1.
    text[n > 0 ? n - 1 : 0] = '\0';
    std::lock_guard<std::mutex> guard(lock);
    // The sequence number is drawn while the lock is held, from the same board counter that
    // numbers the model's events, so the two logs can be ordered against each other.
    queueLog.push_back({osTickGet(), "queue", text, boardEventSequenceNext()});
  }
}

}  // namespace

namespace fpbench {

void start() {
  LUIMsgStack_sem = osSemBCreate(OS_SEM_Q_PRIORITY, OsSemInitial::Full);
  LUICSReply_sem = osSemBCreate(OS_SEM_Q_PRIORITY, OsSemInitial::Full);
  LUIInstrName_sem = osSemBCreate(OS_SEM_Q_PRIORITY, OsSemInitial::Full);
  LUISysStatInst_sem = osSemBCreate(OS_SEM_Q_PRIORITY, OsSemInitial::Full);
  // Starts empty, so a waiter blocks until an interrupt gives it. The four semaphores above start
  // full, so their first taker goes straight through.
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
    queueLog.clear();
  }
  std::string error;
  // A failed ASSERT returns from start only and leaves the later pieces unmade; stop therefore
  // tests each pointer before it deletes.
  ASSERT_EQ(frontPanelAttach(FrontPanelConfig{}, &error), 0) << error;
  transmitBuffer = cacheDmaMalloc(4096);
  receiveBuffer = cacheDmaMalloc(4096);
  ASSERT_EQ(LUIinit_spi(transmitBuffer, receiveBuffer), 0);
  LUIreset_display();
  LUIinit_lui_chipsel();
  LUIinit_irq6();
  LUIenable_irq6();
  frontPanelClearLog();  // the set-up's reset is no event of a test
  // Must exist before the collector is spawned, because the collector reads this global as soon as
  // it runs. The message size matches the collector's buffer.
  LUIdisplayMsgQ = osMsgQCreate(LUI_DISPLAY_QUEUE_MSGS, LUI_TEXT_MAX + 1, OS_MSG_Q_PRIORITY);
  // More urgent than the front panel's tasks: every text is taken as soon as it is sent.
  displayReader = osTaskSpawn("tFpDisplay", 150, 0, 100000, readDisplayQueue);
}

void stop() {
  LUIdisable_irq6();
  for (const char* name : {"tFpDisplay", "spi server"}) {
    // The SPI server is started inside the driver, so it is found by name. The lookup repeats
    // until it fails, which also ends further tasks of the same name, and each end is waited for
    // before the next lookup.
    for (OsTaskId id = osTaskNameToId(name); id != OS_ERROR; id = osTaskNameToId(name)) {
      osTaskDelete(id);
      osTaskWaitEnd(id, OS_WAIT_FOREVER);
    }
  }
  displayReader = 0;
  // Clearing the pointers matters beyond tidiness: settle treats a null SPI queue as one with
  // nothing left to send.
  for (OsMsgQId* q : {&LUIdisplayMsgQ, &LUIspiMsgQ}) {
    if (*q != nullptr) osMsgQDelete(*q);
    *q = nullptr;
  }
  for (OsSemId* sem : {&LUIMsgStack_sem, &LUICSReply_sem, &LUIInstrName_sem, &LUISysStatInst_sem,
                       &LUIirq_sem, &LUIwait_sem}) {
    if (*sem != nullptr) osSemDelete(*sem);
    *sem = nullptr;
  }
  frontPanelDetach();
  // The driver was given these buffers at set-up, so they are freed only after the SPI server has
  // ended and the panel is detached.
  for (void** buffer : {&transmitBuffer, &receiveBuffer}) {
    if (*buffer != nullptr) cacheDmaFree(*buffer);
    *buffer = nullptr;
  }
}

std::vector<Event> events() {
  std::vector<Event> all;
  {
    std::lock_guard<std::mutex> guard(lock);
    all = queueLog;
  }
  const uint64_t rate = static_cast<uint64_t>(osClkRateGet());
  for (const FrontPanelEvent& e : frontPanelLog()) {
    // Microseconds become clock ticks, rounded down: at 60 ticks a second, 500000 us gives tick
    // 30. Multiplying first keeps the fraction from being lost early.
    const uint64_t tick = e.timeUs * rate / 1000000u;
    if (e.kind == FrontPanelEventKind::Transfer && e.bytes.size() >= 2) {
      // The two leading bytes are left out of the text, so 00 00 48 49 is recorded as "HI".
      // Transfers shorter than two bytes are skipped.
      all.push_back({tick, "spi", std::string(e.bytes.begin() + 2, e.bytes.end()), e.sequence});
    } else if (e.kind == FrontPanelEventKind::ToneOn) {
      all.push_back({tick, "tone", "", e.sequence});
    }
  }
  // Ordered by sequence and not by tick, since several events can fall within one tick.
  std::stable_sort(all.begin(), all.end(),
                   [](const Event& a, const Event& b) { return a.sequence < b.sequence; });
  return all;
}

// from is an index into the merged events, not into the texts. With queue, spi, queue in the log,
// from = 1 returns just the last text. An index past the end returns an empty list.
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

int tones() { return static_cast<int>(frontPanelToneCount()); }

std::string screen() {
  settle();
  return frontPanelLine(1) + frontPanelLine(2);
}

void settle() {
  // Every message the SPI server has yet to send, and the transfer under way, reach the panel.
  for (int i = 0; i < 600; ++i) {
    // An empty queue is not enough, as the server may have taken the last message while its
    // transfer still runs. After 600 rounds the wait gives up without reporting a failure.
    if ((LUIspiMsgQ == nullptr || osMsgQNumMsgs(LUIspiMsgQ) == 0) && !spiBusy()) break;
    osTaskDelay(1);
  }
  osTaskDelay(2);  // the server's pause after its last transfer
}

void push(const char* text) {
  osSemTake(LUIMsgStack_sem, OS_WAIT_FOREVER);
  LUIMessageStackPush(text, 0);
  osSemGive(LUIMsgStack_sem);
}

void press(int mask) {
  // The mask may name several buttons, which change together; bits above the low eight are
  // dropped.
  frontPanelChord(static_cast<uint8_t>(mask), true);
  osTaskDelay(1);
}

void release(int mask) {
  frontPanelChord(static_cast<uint8_t>(mask), false);
  osTaskDelay(1);
}

}  // namespace fpbench
