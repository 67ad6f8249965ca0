// Helpers shared by the diagnostic pages: trace lines, byte escaping and the preformatted file.
#include "trellam/web_diag.h"

#include "platform/kernel/io.h"
#include "platform/web/http_server.h"
#include "trellam/web_filters.h"
#include "trellam/web_vexo.h"

// Trace text goes to vexo's print function, while page text is built in a string or streamed to
// the request. The file sender makes no entities, so a file it sends has to hold finished page
// text already.
void WEBDiagTrace(const char* text) {
  // The fixed "%s" keeps a percent sign in text from being read as a conversion.
  if (WEBvexo.tracePrintf != nullptr) WEBvexo.tracePrintf("%s", text);
}

void WEBEscapeBytes(const char* data, size_t length, std::string* out) {
  for (size_t i = 0; i < length; ++i) {
    switch (data[i]) {
      case '&': *out += "&amp;"; break;
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      case '"': *out += "&quot;"; break;
      default: *out += data[i]; break;
    }
  }
}

void WEBSendFileAsPre(HttpRequest* request, int fd) {
  httpPrintf(request, "<PRE>\n");
  if (fd >= 0) {
    char piece[WEB_FILE_PIECE];
    std::string out;
    int got = 0;
    // A read error ends the loop just as end of file does.
    while ((got = osRead(fd, piece, sizeof piece)) > 0) {
      out.clear();
      for (int i = 0; i < got; ++i) {
        if (piece[i] == '\n') {
          out += "<br>";
        } else {
          out += piece[i];
        }
      }
      httpRawWrite(request, out.data(), out.size());
    }
  }
  httpPrintf(request, "</PRE>\n");
}
