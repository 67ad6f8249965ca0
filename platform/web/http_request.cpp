// The request as pages see it: its path, headers, peer and form data, the page's collected output
// and status, and the queueing of answers with the library.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/web/http_internal.h"
#include "platform/web/http_server.h"

// Page calls only change the HttpRequest: output is appended, status and content type are set.
// Nothing goes to the client until the daemon's answer() hands those fields to httpQueueAnswer,
// after the page has returned. Error answers leave by the same function, through httpQueueError.
// The text getters return pointers into the request or the library's connection, so a page must
// not keep them past its own call.
bool httpQueueAnswer(MHD_Connection* connection, unsigned status, const char* contentType,
                     const std::string& body, const char* allow) {
  // The library must copy the body: it is sent after this function returns, when httpQueueError's
  // temporary string is already gone.
  MHD_Response* response = MHD_create_response_from_buffer(
      body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return false;
  MHD_set_response_options(response, MHD_RF_HTTP_VERSION_1_0_RESPONSE, MHD_RO_END);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  if (allow != nullptr) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow);
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  // Gives up only this function's reference; a queued response lives on in the library until it is
  // sent.
  MHD_destroy_response(response);
  return queued == MHD_YES;
}

bool httpQueueError(MHD_Connection* connection, unsigned status, const char* allow) {
  const char* reason = "Error";
  switch (status) {
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 500: reason = "Internal Server Error"; break;
    case 503: reason = "Service Unavailable"; break;
  }
  char page[160];
  std::snprintf(page, sizeof page, "<HTML><BODY><H1>%u %s</H1></BODY></HTML>\n", status, reason);
  return httpQueueAnswer(connection, status, "text/html", page, allow);
}

int httpRawWrite(HttpRequest* request, const void* data, size_t length) {
  if (request == nullptr || (data == nullptr && length > 0)) return OS_ERROR;
  request->output.append(static_cast<const char*>(data), length);
  return static_cast<int>(length);
}

int httpPrintf(HttpRequest* request, const char* format, ...) {
  if (request == nullptr || format == nullptr) return OS_ERROR;
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up args, so the writing pass needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return OS_ERROR;
  }
  const size_t at = request->output.size();
  // Room for the text and vsnprintf's terminator: with 10 bytes collected and "abc" to add, the
  // size goes to 14, then back to 13.
  request->output.resize(at + static_cast<size_t>(length) + 1);
  std::vsnprintf(request->output.data() + at, static_cast<size_t>(length) + 1, format, again);
  va_end(again);
  request->output.resize(at + static_cast<size_t>(length));  // drops vsnprintf's terminator
  return length;
}

// The status is stored last, after the type is accepted, so a refused call leaves both earlier
// values in place.
int genHttpHeader(HttpRequest* request, int status, int contentType, long contentLength) {
  if (request == nullptr || status < 100 || status > 599 || contentLength < -1) return OS_ERROR;
  switch (contentType) {
    case HTTP_TYPE_HTML: request->contentType = "text/html"; break;
    case HTTP_TYPE_TEXT: request->contentType = "text/plain"; break;
    case HTTP_TYPE_BINARY: request->contentType = "application/octet-stream"; break;
    default: return OS_ERROR;
  }
  request->status = status;
  return OS_OK;
}

// formPresent is set in answer() before the security function runs, so that function can read the
// form too.
const char* httpFormData(HttpRequest* request) {
  return request != nullptr && request->formPresent ? request->body.c_str() : nullptr;
}

const char* httpRequestPath(HttpRequest* request) {
  return request != nullptr ? request->path.c_str() : nullptr;
}

const char* httpRequestHeader(HttpRequest* request, const char* name) {
  if (request == nullptr || name == nullptr || request->connection == nullptr) return nullptr;
  return MHD_lookup_connection_value(request->connection, MHD_HEADER_KIND, name);
}

// Returns 0 when there is no connection, no address, or a peer that is not IPv4.
uint32_t httpRequestPeer(HttpRequest* request) {
  if (request == nullptr || request->connection == nullptr) return 0;
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(request->connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  // The family is checked first because the cast below holds only for an IPv4 address.
  if (info == nullptr || info->client_addr == nullptr || info->client_addr->sa_family != AF_INET)
    return 0;
  return reinterpret_cast<const sockaddr_in*>(info->client_addr)->sin_addr.s_addr;
}
