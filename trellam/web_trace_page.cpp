// The trace page: vexo's whole trace ring (TRCE:LIST?) written to a file on the "/www/" RAM disk,
// escaped there, and sent back as preformatted bold text. A reply that is not a block or a reply
// buffer that cannot be had gives an error line on the page; the server goes on.
#include "trellam/web_trace_page.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "platform/web/http_server.h"
#include "trellam/trellam.h"
#include "trellam/web_diag.h"
#include "trellam/web_filters.h"
#include "trellam/web_pages.h"
#include "trellam/web_vexo.h"

namespace {

constexpr const char* kTraceFile = "/www/diagFiles/TQ3Trace.txt";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Writes the block's data to the trace file and escapes it there.
void writeTraceFile(const char* data, size_t length) {
  const int fd = osOpen(kTraceFile, WEB_WRITE_FLAGS, WEB_FILE_MODE);
  if (fd < 0) {
    WEBDiagTrace("error: opening/creating file TQ3Trace.txt\n");
    return;
  }
  osWrite(fd, data, length);
  osClose(fd);
  CleanUp4HTML(kTraceFile);
}

void sendTraceFile(HttpRequest* request) {
  const int fd = osOpen(kTraceFile, WEB_READ_FLAGS, 0);
  if (fd < 0) WEBDiagTrace("error: opening file in TQ3Trace.txt\n");
  httpPrintf(request, "<PRE><B>\n");
  if (fd >= 0) {
    char piece[WEB_FILE_PIECE];
    int got = 0;
    while ((got = osRead(fd, piece, sizeof piece)) > 0) {
      httpRawWrite(request, piece, static_cast<size_t>(got));
    }
    osClose(fd);
  }
  httpPrintf(request, "</B></PRE>\n");
}

}  // namespace

int WEBTraceBlock(const char* reply, size_t bufferSize, size_t* offset, size_t* length) {
  if (reply == nullptr || bufferSize < 3 || reply[0] != '#') return OS_ERROR;
  const char count = reply[1];
  if (count < '1' || count > '9') return OS_ERROR;
  const size_t n = static_cast<size_t>(count - '0');
  // The data begins after "#", the digit and the n digits; it must leave room in the buffer.
  const size_t start = n + 2;
  if (start >= bufferSize) return OS_ERROR;
  size_t declared = 0;
  for (size_t i = 2; i < start; ++i) {
    if (!isDigit(reply[i])) return OS_ERROR;
    declared = declared * 10 + static_cast<size_t>(reply[i] - '0');
  }
  *offset = start;
  *length = std::min(declared, bufferSize - 1 - start);
  return OS_OK;
}

void postTesselTrace(void* /*unused*/, HttpRequest* request) {
  // Zeroed: what vexo did not write reads as zero bytes, never as stale memory.
  std::unique_ptr<char[]> error(new (std::nothrow) char[WEB_ERROR_BUFFER]());
  std::unique_ptr<char[]> command(new (std::nothrow) char[WEB_COMMAND_BUFFER]());
  std::unique_ptr<char[]> reply(new (std::nothrow) char[WEB_REPLY_BUFFER]());
  httpPrintf(request, "<HTML>\n");
  httpPrintf(request, "<H1>Tessel 3 Full Trace</H1>");
  size_t offset = 0;
  size_t length = 0;
  bool block = false;
  if (error && command && reply) {
    strcpy(command.get(), "TRCE:LIST?");
    if (WEBvexo.VexoParse != nullptr) {
      WEBvexo.VexoParse(WEBvexoHandle, command.get(), reply.get(), WEB_REPLY_BUFFER, error.get(),
                        WEB_ERROR_BUFFER);
    }
    block = WEBTraceBlock(reply.get(), WEB_REPLY_BUFFER, &offset, &length) == OS_OK;
  } else {
    WEBDiagTrace("error: no memory for the trace reply\n");
  }
  if (!block) {
    httpPrintf(request, "<B>Error in Tessel trace...</B>");
  } else {
    httpPrintf(request, "Response from Vexo Query = ");
    writeTraceFile(reply.get() + offset, length);
    sendTraceFile(request);
  }
  httpPrintf(request, "<br>\n");
  pReturnMainMenuMessage(request);
}
