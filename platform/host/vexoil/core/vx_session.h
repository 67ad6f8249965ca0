// The state of one instrument link, shared by the core's files.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/host/vexoil/core/vexoil_core.h"
#include "platform/host/vexoil/core/vx_link.h"

constexpr int VX_DEFAULT_WIRE_MS = 10000;
constexpr uint8_t VX_STB_RUN = 0x08;     // run events (the detector's data and state)
constexpr uint8_t VX_STB_ALARM = 0x04;   // alarm events: the run event registers have news
constexpr uint8_t VX_STB_EVENT = 0x20;   // standard-event summary: an error was queued
constexpr uint32_t VX_LATCH_PANEL = 0x2000;  // second run events: a front-panel text waits

struct VxFailure {
  int status = 0, detail = 0;
  std::string text;
};

struct VxSession {
  VxAddress address;
  VxNames names;
  VxLink link;       // the requests' link, to the configured device
  VxLink raw;        // the test verbs' link ("inst0")
  VxFamily family = VxFamily::None;
  int revision = 1;  // the data records' revision (CONFIG:DATA:FMT?)
  int wireMs = VX_DEFAULT_WIRE_MS;
  bool lockHeld = false;
  uint32_t latch = 0;      // second run events seen by the poll, until 1041 reads them
  int lastId = 0;          // the id of the last request sent
  std::string held;        // the rest of the last data block, for the next vx_DataP
  std::function<void(const VxLogEntry&)> log;
  std::map<int, VxFailure> failNext;
};

// Makes the link when there is none: 0, 7001, 7033.
int vx_EnsureLink(VxSession* s);
// Drops the link (and what it held).
void vx_DropLink(VxSession* s);
// One whole query on the session's link: write, then read the answer without its end of line.
int vx_Query(VxSession* s, const std::string& text, std::string* reply);
