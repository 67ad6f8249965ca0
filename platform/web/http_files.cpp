// Static files: a path that names no page is looked up in the device folder of setHttpDirectory,
// through the device layer, which refuses paths that leave their device (also by a link).
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel/io.h"
#include "platform/web/http_form.h"
#include "platform/web/http_internal.h"

const char* httpContentTypeOf(const std::string& path) {
  static const struct {
    const char* extension;
    const char* type;
  } types[] = {
      {"html", "text/html"}, {"htm", "text/html"},      {"txt", "text/plain"},
      {"css", "text/css"},   {"js", "text/javascript"}, {"png", "image/png"},
      {"jpg", "image/jpeg"}, {"gif", "image/gif"},      {"ico", "image/x-icon"},
  };
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    const char* extension = path.c_str() + dot + 1;
    for (const auto& row : types)
      if (strcasecmp(extension, row.extension) == 0) return row.type;
  }
  return "application/octet-stream";
}

bool httpFileAnswer(HttpRequest* request, const std::string& deviceFolder) {
  if (request->method != "GET" && request->method != "HEAD")
    return httpQueueError(request->connection, 405, "GET, HEAD");
  // The device layer refuses ".." too; refusing it here as well keeps the folder's own bound
  // (the device may hold more than the folder) and never hands it a path cut short by a NUL.
  if (deviceFolder.empty() || !httpPathIsSafe(request->path))
    return httpQueueError(request->connection, 404);
  std::string devicePath = deviceFolder;
  if (devicePath.back() != '/') devicePath.push_back('/');
  devicePath.append(request->path, 1);
  std::string hostPath;
  struct stat info{};
  // Only a regular file is served: a folder opens as a stream but reads as an error.
  if (osPathResolve(devicePath.c_str(), &hostPath) != OS_OK ||
      ::stat(hostPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return httpQueueError(request->connection, 404);
  FILE* file = osFopen(devicePath.c_str(), "rb");
  if (file == nullptr) return httpQueueError(request->connection, 404);
  std::string content;
  char chunk[8192];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, got);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return httpQueueError(request->connection, 500);
  // For HEAD the library sends the headers of this answer without its body.
  return httpQueueAnswer(request->connection, 200, httpContentTypeOf(devicePath), content);
}
