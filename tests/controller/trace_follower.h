// A second connection of a host that reads a controller's trace ring whole (TRCE:LIST?) and keeps
// every line it has seen, in the ring's order, across reads: it follows the ring while a long
// operation runs on another connection, whose output may wrap the ring.
#pragma once

#include <cstring>
#include <set>
#include <string>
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
      const lanwire::ReadResult r = client_.read(sid_, 0x40000, 0, 0, 60000);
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
