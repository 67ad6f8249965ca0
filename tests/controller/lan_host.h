// A host's session on a controller process's LAN server, for the acquisition tests: commands and
// queries as text, the error queue, the status byte, the run event register, and DAT:READ?'s
// definite-length block taken apart. It speaks only the wire protocol (lan_wire.h).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/firmware/access/lan_wire.h"

class LanHost {
 public:
  explicit LanHost(int port) : client_(port) {
    if (!client_.ok()) return;
    const Lan_ConnectResp r = client_.connect("inst0");
    if (r.error == 0) sid_ = r.sid;
  }
  ~LanHost() {
    if (sid_ >= 0) client_.disconnect(sid_);
  }
  LanHost(const LanHost&) = delete;
  LanHost& operator=(const LanHost&) = delete;

  bool ok() const { return sid_ >= 0; }
  // A command without an answer; false when the server refused the write.
  bool send(const std::string& command) { return client_.write(sid_, command + "\n").error == 0; }
  // The answer of a query, its end of line removed ("" when none came).
  std::string ask(const std::string& query) {
    std::string answer = client_.query(sid_, query + "\n");
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
  }
  long number(const std::string& query) { return std::strtol(ask(query).c_str(), nullptr, 10); }
  // The whole error queue, emptied ("0,\": No errors\"" when it held none).
  std::string errors() { return ask(":ERR:ALL?"); }
  // The whole trace ring, oldest line first, in pieces that each fit one read of the session.
  std::string traceRing() {
    std::string ring;
    std::string piece = ask("TRCE:BLCK:FIRST? 3000");
    for (int i = 0; i < 64 && piece.size() > 3 && piece != "#10"; ++i) {
      ring += piece;
      piece = ask("TRCE:BLCK:NEXT? 3000");
    }
    return ring;
  }
  int stb() { return static_cast<int>(number("*STB?")); }
  // The run event register, read and cleared.
  int runEvents() { return static_cast<int>(number("RUN:STAT?")); }

  // Sends each command and expects no error after it.
  void sendAll(const std::vector<std::string>& commands) {
    for (const std::string& c : commands) {
      ASSERT_TRUE(send(c)) << c;
      ASSERT_EQ(errors(), "0,\": No errors\"") << "after " << c;
    }
  }

  // DAT:READ?'s block body in *body; false (and the raw reply in *body) when the reply is not
  // one whole definite-length block.
  bool readBlock(std::string* body) {
    if (!send("DAT:READ?")) return false;
    std::string reply;
    // A large block may come in several reads; the block's header tells when it is whole.
    for (int i = 0; i < 64; ++i) {
      const lanwire::ReadResult r = client_.read(sid_, 0x40000);
      if (r.error != 0) break;
      reply += r.data;
      if (reply.size() >= 2 && reply[0] == '#' && reply[1] >= '1' && reply[1] <= '9') {
        const size_t digits = static_cast<size_t>(reply[1] - '0');
        if (reply.size() < 2 + digits) continue;
        const size_t length = std::stoul(reply.substr(2, digits));
        if (reply.size() < 2 + digits + length + 1) continue;
        if (reply.size() != 2 + digits + length + 1 || reply.back() != '\n') break;
        *body = reply.substr(2 + digits, length);
        return true;
      }
      break;
    }
    *body = reply;
    return false;
  }

  // Polls the query until pred holds on its number; false after `seconds` of real time, a
  // safety net for an outcome that never comes (a loaded host may take minutes for it).
  template <typename Pred>
  bool waitUntil(const std::string& query, Pred pred, int seconds = 240) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < limit) {
      if (pred(number(query))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // Records arrive: the buffer, cleared, holds one again.
  bool recordsArrive() {
    if (!send("BUF:CLR")) return false;
    return waitUntil("BUF:NREC?", [](long n) { return n > 0; });
  }
  // No record arrives: what was under way has landed and been cleared, and the buffer then
  // stays empty while the controller's clock runs on.
  bool recordsStop() {
    // What was under way has landed once the count holds still over three polls (each lets the
    // controller's clock run on); a package in flight on a loaded host lands later than at rest.
    // A running acquisition never holds still, and the bound then lets the check below fail.
    long last = -1;
    for (int same = 0, i = 0; same < 3 && i < 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const long now = number("BUF:NREC?");
      same = now == last ? same + 1 : 0;
      last = now;
    }
    if (!send("BUF:CLR")) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return number("BUF:NREC?") == 0;
  }

 private:
  lanwire::Client client_;
  int sid_ = -1;
};

// How many times what stands in text.
inline size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}
