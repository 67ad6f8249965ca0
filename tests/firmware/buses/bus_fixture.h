// The serial command bus on a freshly configured board: the run-time services of the firmware
// (a test's main thread is the task "tMain" on the virtual clock), the bus model attached to the
// SCC2 unit with the nodes a test asks for, and the driver initialised at power-on (so discovery
// has run). Posted errors and event-logger texts are collected.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "firmware/buses/tarn_bus.h"
#include "firmware/buses/tarn_commands.h"
#include "platform/board/board.h"
#include "platform/board/board_units.h"
#include "platform/board/scc2.h"
#include "platform/devices/tarn/tarn_bus.h"
#include "platform/devices/tarn/tarn_control.h"
#include "tests/firmware/services/posted_entries.h"
#include "tests/platform/temp_state_folder.h"

class BusTest : public ServicesTest {
 protected:
  void SetUp() override {
    ServicesTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(osFsConfigure(temp_.path), OS_OK);
    ASSERT_EQ(boardConfigure(board_), 0);
    tarnBusClear();
    ASSERT_EQ(tarnBusAddNode(3, TarnNodeKind::LonConverter, ""), 0);
    ASSERT_EQ(tarnBusAddNode(5, TarnNodeKind::Generic, "NODE AT FIVE"), 0);
    tarnBusAttach();
    IgnoreTARN = 0;
    osEventSinkSet(recordEvent);
    events().clear();
    ASSERT_EQ(initCommandBus(1), 0);
    posted().clear();
    tarnBusLogClear();
  }
  void TearDown() override {
    osEventSinkSet(nullptr);
    scc2Attach(nullptr);
    tarnBusClear();
    IgnoreTARN = 0;
    ServicesTest::TearDown();
  }

  static void recordEvent(int id, const void* data, size_t length) {
    std::lock_guard<std::mutex> g(eventsLock());
    events().push_back({id, std::string(static_cast<const char*>(data), length)});
  }
  struct Event {
    int id;
    std::string text;
  };
  static std::mutex& eventsLock() {
    static std::mutex m;
    return m;
  }
  static std::vector<Event>& events() {
    static std::vector<Event> e;
    return e;
  }
  static std::vector<Event> eventsCopy() {
    std::lock_guard<std::mutex> g(eventsLock());
    return events();
  }
  static bool isPosted(const std::string& text) { return entryPosted(postedCopy(), -310, text); }
  static std::string postedTexts() {
    std::string all;
    for (const PostedEntry& e : postedCopy()) all += e.text + "\n";
    return all;
  }
  // Entries of the bus log of one kind.
  static std::vector<TarnLogEntry> logOf(TarnLogKind kind) {
    std::vector<TarnLogEntry> out;
    for (const TarnLogEntry& e : tarnBusLog())
      if (e.kind == kind) out.push_back(e);
    return out;
  }

  TempStateFolder temp_;
  BoardConfig board_;
};
