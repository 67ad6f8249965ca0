// What the tests of the program's instrument layers check with: the numbers and text of an error
// chain, a configuration's name texts, a failure faked on the I/O library's next request of an id
// (its IOFAIL macro verb), and the I/O library's request log. For Winelib tests that started the command processor.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "platform/host/zarn/zarn.h"
#include "platform/host/zarnerr32/zarnerr32.h"
#include "tests/host/support/gtest_winelib.h"
#include "tests/host/vexoil/lan_check.h"

// The numbers of an error chain, top first (a plain status is a chain of one, 0 none).
inline std::vector<int> chainOf(int status) {
  std::vector<int> numbers;
  if (!err_IsErrorObject(status)) {
    if (status != 0) numbers.push_back(status);
    return numbers;
  }
  for (int h = status; h != 0; h = err_GetChained(h)) {
    int number = 0;
    char text[4] = "";
    err_GetError(h, &number, text, sizeof text);
    numbers.push_back(number);
  }
  return numbers;
}

// The text of an error object's top entry.
inline std::string textOf(int status) {
  char text[ERR_TEXT_SIZE] = "";
  int number = 0;
  err_GetError(status, &number, text, sizeof text);
  return text;
}

// A name text of the configuration (`get` one of kelcfg_GetMSParms, _GetZones, _GetValves ...);
// "" when it has none.
inline std::string configText(int (*get)(int, int, int, void*, void*), int config, int item,
                              int index) {
  char name[64] = "";
  int size = sizeof name;
  if (get(config, item, index, name, &size) != 0) return "";
  return name;
}

// The id's next request fails with `status` (detail word and error text as given), unsent.
inline void failNext(int id, int status, int detail = 0, const std::string& text = "") {
  std::string quoted;
  for (char c : text) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  const std::string line = "IOFAIL " + std::to_string(id) + ", " + std::to_string(status) +
                           ", " + std::to_string(detail) + ", \"" + quoted + "\"";
  ASSERT_EQ(cp_RunLine(line.c_str()), 0) << line;
}

// The I/O library's request log (io.log of the run folder): its size now, and the lines and the
// request ids written since a size taken before.
inline std::string requestLogPath() {
  const char* folder = std::getenv("HOST_RUN_DIR");
  return std::string(folder != nullptr ? folder : ".") + "/io.log";
}
inline long requestLogSize() {
  std::ifstream in(requestLogPath(), std::ios::binary | std::ios::ate);
  return in ? static_cast<long>(in.tellg()) : 0;
}
inline std::vector<std::string> requestLinesSince(long from) {
  std::ifstream in(requestLogPath(), std::ios::binary);
  in.seekg(from);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}
inline std::vector<int> requestIdsSince(long from) {
  std::vector<int> ids;
  for (const std::string& line : requestLinesSince(from)) {
    unsigned long ticks = 0;
    int id = 0;
    if (std::sscanf(line.c_str(), "%lu %d", &ticks, &id) == 2) ids.push_back(id);
  }
  return ids;
}
// The requests of `id` since `from`: their command texts as sent.
inline std::vector<std::string> sentSince(long from, int id) {
  std::vector<std::string> sent;
  std::string key = " ";
  key += std::to_string(id);
  key += " \"";
  for (const std::string& line : requestLinesSince(from)) {
    const size_t at = line.find(key);
    if (at == std::string::npos || line.find(' ') != at) continue;
    const size_t open = at + key.size();
    sent.push_back(line.substr(open, line.find('"', open) - open));
  }
  return sent;
}

// The message line's text, the text it shows for a status (a text kept by cp_PrepErrMsg is
// taken), and a scalar macro variable (`missing` when it is not set).
inline std::string lastMessage() {
  char text[1024] = "";
  cp_GetLastMsg(text, sizeof text);
  return text;
}
inline std::string statusText(int status) {
  char text[512] = "";
  cp_StatusText(status, text, sizeof text);
  return text;
}
inline double scalar(const char* name, double missing = -12345.0) {
  double value = missing;
  cp_GetScalar(name, &value);
  return value;
}

// Takes back a fault faked on the controller (MSC:FLT:FAKE over the test's own session) and waits
// until the host's link reads the fault word clear: true when it did within 5 s. A call of the
// host's link comes first: it waits for the calls the link queued without waiting (a ramp queues
// the release of its lock that way), so the session's write is not refused for a lock still held.
inline bool fakedFaultCleared() {
  int error = 0;
  FaultWordRead(&error);
  ErrorClose(error);
  if (!lanSend("MSC:FLT:FAKE")) return false;
  uint64_t word = 1;
  for (int i = 0; i < 50 && word != 0; ++i) {
    error = 0;
    word = FaultWordRead(&error);
    ErrorClose(error);
    if (word != 0) Sleep(100);
  }
  return word == 0;
}
