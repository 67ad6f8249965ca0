// Helpers shared by the diagnostic pages: their trace lines, the descriptor modes of the capture
// files, escaping of a byte run and sending a file as preformatted text.
//
// Contexts: the server task, one request at a time.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <string>

struct HttpRequest;

// Capture files are created (or emptied) for reading and writing, and read with read-write
// access, as the target's RAM disk wants them.
constexpr int WEB_WRITE_FLAGS = O_CREAT | O_TRUNC | O_RDWR;
constexpr int WEB_READ_FLAGS = O_RDWR;
constexpr int WEB_FILE_MODE = 0644;

// One line to vexo's trace (nothing while the module's vexo table is not bound).
void WEBDiagTrace(const char* text);

// & < > " of a byte run as entities, appended to out; other bytes as they are.
void WEBEscapeBytes(const char* data, size_t length, std::string* out);

// "<PRE>\n", the open descriptor's bytes from where it stands in pieces (a line feed as "<br>",
// every other byte as it is), "</PRE>\n". fd below 0 sends an empty listing.
void WEBSendFileAsPre(HttpRequest* request, int fd);
