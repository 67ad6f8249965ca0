// Reads an ERR:ALL? reply with texts (code,"(context):  message",...) as "code message" lines
// without their contexts (task and command line), so tables can say which errors a command left.
// The no-errors item reads as nothing.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace cmdtest {

inline std::vector<std::string> errItems(const std::string& reply) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < reply.size()) {
    const size_t comma = reply.find(',', at);
    if (comma == std::string::npos || comma + 1 >= reply.size() || reply[comma + 1] != '"') {
      out.push_back("unreadable: " + reply.substr(at));
      break;
    }
    const int code = std::atoi(reply.substr(at, comma - at).c_str());
    const size_t close = reply.find('"', comma + 2);
    if (close == std::string::npos) {
      out.push_back("unreadable: " + reply.substr(at));
      break;
    }
    std::string message = reply.substr(comma + 2, close - comma - 2);
    const size_t context = message.rfind("):  ");
    if (!message.empty() && message[0] == '(' && context != std::string::npos) {
      message = message.substr(context + 4);
    }
    if (code != 0) out.push_back(std::to_string(code) + " " + message);
    at = close + 1;
    if (at < reply.size() && reply[at] == ',') ++at;
    while (at < reply.size() && (reply[at] == '\n' || reply[at] == '\r')) ++at;
  }
  return out;
}

}  // namespace cmdtest
