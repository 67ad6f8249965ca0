// Stand-in of the request to the host's web server (see http_standin.h): a scripted reply in
// place of the network, so the items that make the request can be tested on their own.
#include "tests/frontpanel/http_standin.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "frontpanel/lui_http.h"

namespace {
std::mutex lock;
bool replies = false;
std::string scriptedBody;
int calls = 0;
}  // namespace

void httpStandinReply(const std::string& body) {
  std::lock_guard<std::mutex> guard(lock);
  replies = true;
  scriptedBody = body;
}

void httpStandinNoReply() {
  std::lock_guard<std::mutex> guard(lock);
  replies = false;
  scriptedBody.clear();
}

int httpStandinCalls() {
  std::lock_guard<std::mutex> guard(lock);
  return calls;
}

void httpStandinReset() {
  httpStandinNoReply();
  std::lock_guard<std::mutex> guard(lock);
  calls = 0;
}

int LUIhttp_get(char* buffer) {
  std::lock_guard<std::mutex> guard(lock);
  ++calls;
  if (!replies) return -1;
  const size_t n = std::min(scriptedBody.size(), static_cast<size_t>(LUI_HTTP_BUFFER));
  std::memcpy(buffer, scriptedBody.data(), n);
  return static_cast<int>(n);
}
