// What the server's files share: the request being answered and the queueing of an answer.
#pragma once

#include <cstddef>
#include <string>

struct MHD_Connection;

struct HttpRequest {
  MHD_Connection* connection = nullptr;
  std::string method;
  std::string path;        // decoded, without query; may hold a NUL byte (%00)
  std::string body;        // as received, at most HTTP_BODY_MAX bytes
  size_t bodyBytes = 0;    // bytes received, also those dropped once over the bound
  bool bodyTooLarge = false;
  bool answered = false;   // an answer was queued before the body was complete
  bool formPresent = false;
  // The answer a page builds.
  std::string output;
  int status = 200;
  const char* contentType = "text/html";
  // httpShutdown ran inside this request: the daemon ends once its answer is sent.
  bool endsDaemon = false;
};

// Queues an HTTP/1.0 answer with "Connection: close" (and "Allow" when allow is given). False when
// the library refused it (the connection is then closed).
bool httpQueueAnswer(MHD_Connection* connection, unsigned status, const char* contentType,
                     const std::string& body, const char* allow = nullptr);
// A short HTML page for an error status.
bool httpQueueError(MHD_Connection* connection, unsigned status, const char* allow = nullptr);
// The static file (GET or HEAD) of a safe decoded path in the device folder; 404 when there is
// none, 405 for other methods.
bool httpFileAnswer(HttpRequest* request, const std::string& deviceFolder);
// The content type of a file by its extension.
const char* httpContentTypeOf(const std::string& path);
