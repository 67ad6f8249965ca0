// Runs one of the module's page functions in-process on a request made by the test, as the web
// server's daemon would: the same request record and output calls, without a socket.
#pragma once

#include <string>

#include "platform/web/http_internal.h"
#include "platform/web/http_server.h"

// The page's whole output. form nullptr: a request without form data; else the urlencoded body.
inline std::string runPage(HttpPageFunction page, const char* form = nullptr) {
  HttpRequest request;
  request.method = "POST";
  if (form != nullptr) {
    request.body = form;
    request.formPresent = true;
  }
  page(nullptr, &request);
  return request.output;
}

// The value of the hidden token field a form page printed ("" when none).
inline std::string tokenOf(const std::string& page) {
  const std::string marker = "NAME=\"WEBToken\" VALUE=\"";
  const size_t at = page.find(marker);
  if (at == std::string::npos) return "";
  const size_t start = at + marker.size();
  return page.substr(start, page.find('"', start) - start);
}
