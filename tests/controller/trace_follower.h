// A second connection of a host that reads a controller's trace ring whole (TRCE:LIST?) and keeps
// every line it has seen, in the ring's order, across reads: it follows the ring while a long
// operation runs on another connection, whose output may wrap the ring.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/firmware/access/lan_wire.h"

class TraceFollower {
 public:
  static constexpr size_t kTraceLine = 80;  // bytes per ring line, the NUL included

  explicit TraceFollower(int port) : client_(port) {
    if (!client_.ok()) return;
    const Lan_ConnectResp r = client_.connect("inst0");
    if (r.error == 0) sid_ = r.sid;
  }
  ~TraceFollower() {
    if (sid_ >= 0) client_.disconnect(sid_);
  }
  TraceFollower(const TraceFollower&) = delete;
  TraceFollower& operator=(const TraceFollower&) = delete;
  bool ok() const { return sid_ >= 0; }

  // Reads the ring and appends the lines not seen before, in the ring's order. A line is its
  // time-and-task prefix with its text, so a line read again (the ring listed once more, or
  // listed from another slot after it wrapped) is recognised. False when no block came.
  bool read() {
    std::string body;
    if (!block("TRCE:LIST?", &body)) return false;
    for (size_t at = 0; at + kTraceLine <= body.size(); at += kTraceLine) {
      const char* line = body.data() + at;
      const std::string text(line, strnlen(line, kTraceLine));
      if (!text.empty() && known_.insert(text).second) seen_.push_back(text);
    }
    return true;
  }
  // Reads the ring until `done` holds on the texts seen, for at most `seconds` of real time;
  // false when it never did.
  template <typename Done>
  bool follow(Done done, int seconds = 300) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < limit) {
      if (!read()) return false;
      if (done(texts())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The texts of the lines seen, each without its time-and-task prefix.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const std::string& line : seen_) {
      const size_t cut = line.find("> ");
      out.push_back(cut == std::string::npos ? line : line.substr(cut + 2));
    }
    return out;
  }

 private:
  bool block(const std::string& query, std::string* body) {
    if (client_.write(sid_, query + "\n").error != 0) return false;
    std::string reply;
    for (int i = 0; i < 256; ++i) {
      const lanwire::ReadResult r = client_.read(sid_, 0x40000);
      if (r.error != 0) return false;
      reply += r.data;
      if (reply.size() < 2 || reply[0] != '#' || reply[1] < '1' || reply[1] > '9') return false;
      const size_t digits = static_cast<size_t>(reply[1] - '0');
      if (reply.size() < 2 + digits) continue;
      const size_t length = std::stoul(reply.substr(2, digits));
      if (reply.size() < 2 + digits + length) continue;
      *body = reply.substr(2 + digits, length);
      return true;
    }
    return false;
  }

  lanwire::Client client_;
  int sid_ = -1;
  std::vector<std::string> seen_;
  std::set<std::string> known_;
};

// A ring line holds the first part of a long text: the line is the text when it begins it and is
// long enough to tell.
inline bool isRingLine(const std::string& seen, const std::string& text) {
  return seen.size() >= 40 && text.rfind(seen, 0) == 0;
}

// TEST:ALL's own six trace lines, in order.
inline const std::string kTestAllSeparator(67, '=');
inline const std::vector<std::string> kTestAllOwnLines = {
    kTestAllSeparator,
    "-----------------------------KIV RCI-------------------------------",
    "---------------------------Command Bus-----------------------------",
    "--------------------------Status Panel-----------------------------",
    "-------------------------Real-Time Clock---------------------------",
    kTestAllSeparator,
};

// TEST:ALL's own lines among the texts, in order.
inline std::vector<std::string> testAllOwnLines(const std::vector<std::string>& texts) {
  std::vector<std::string> own;
  for (const std::string& t : texts)
    for (size_t k = 0; k + 1 < kTestAllOwnLines.size(); ++k)
      if (isRingLine(t, kTestAllOwnLines[k])) own.push_back(kTestAllOwnLines[k]);
  return own;
}

// The texts hold a whole TEST:ALL run: its closing separator after the clock's banner.
inline bool testAllClosed(const std::vector<std::string>& texts) {
  const std::vector<std::string> own = testAllOwnLines(texts);
  const auto clock = std::find(own.begin(), own.end(), kTestAllOwnLines[4]);
  return clock != own.end() && std::find(clock + 1, own.end(), kTestAllSeparator) != own.end();
}
