// The forms' cross-site token, a random value made at each server start, printed into the forms
// that change something and required back with their data (so that a page of another site that a
// browser here shows cannot post to this controller), and the HTML escaping of outside texts.
#include "trellam/web_forms.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/web/http_server.h"
#include "trellam/trellam.h"

namespace {

char token[2 * WEB_TOKEN_BYTES + 1];

bool randomBytes(unsigned char* out, size_t length) {
  if (getrandom(out, length, 0) == static_cast<ssize_t>(length)) return true;
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t got = 0;
  while (got < length) {
    const ssize_t n = ::read(fd, out + got, length - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return got == length;
}

}  // namespace

bool WEBTokenNew() {
  unsigned char bytes[WEB_TOKEN_BYTES];
  token[0] = '\0';
  if (!randomBytes(bytes, sizeof bytes)) return false;
  for (int i = 0; i < WEB_TOKEN_BYTES; ++i) std::snprintf(token + 2 * i, 3, "%02x", bytes[i]);
  return true;
}

const char* WEBTokenText() { return token; }

void WEBTokenField(HttpRequest* request) {
  httpPrintf(request, "<INPUT TYPE=\"hidden\" NAME=\"WEBToken\" VALUE=\"%s\">", token);
}

bool WEBTokenValid(const char* formData) {
  if (formData == nullptr || token[0] == '\0') return false;
  char given[2 * WEB_TOKEN_BYTES + 2];
  if (extractValue(formData, "WEBToken", given, sizeof given) != 0) return false;
  if (std::strlen(given) != std::strlen(token)) return false;
  // Every byte is compared whatever the first difference, so the time taken tells nothing of
  // how much of a guess was right.
  unsigned char difference = 0;
  for (size_t i = 0; token[i] != '\0'; ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  }
  return difference == 0;
}

std::string WEBEscapeHtml(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p != '\0'; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += *p;
    }
  }
  return out;
}
