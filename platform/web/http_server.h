// The controller's web server as the firmware calls it: page registration, static files from a
// device folder, the daemon that serves them in the calling task, and the calls a page makes to
// read its request and write its answer.
//
// One request is answered at a time, in the task that runs httpDaemon: page functions and the
// security function run there, never concurrently, so pages may share state without locks.
// Answers are HTTP/1.0 with "Connection: close". A page's output is collected while it runs and
// sent when it returns.
#pragma once

#include <cstddef>
#include <cstdint>

struct HttpRequest;  // one request being answered; valid only inside the call it is passed to

// A page: the first argument is always nullptr. Runs in the daemon's task.
using HttpPageFunction = void (*)(void* unused, HttpRequest* request);
// Called for every request (pages and static files) before it is answered: 0 admits it, anything
// else answers 403. Runs in the daemon's task.
using HttpSecurityFunction = int (*)(HttpRequest* request);

// Page kinds: a form's POST target, or a page fetched with GET. Both kinds answer GET and POST.
constexpr int HTTP_PAGE_POST = 1;
constexpr int HTTP_PAGE_GET = 2;

// Content types of genHttpHeader.
constexpr int HTTP_TYPE_HTML = 0;    // "text/html"
constexpr int HTTP_TYPE_TEXT = 1;    // "text/plain"
constexpr int HTTP_TYPE_BINARY = 2;  // "application/octet-stream"

// A request body above this many bytes is answered 413 and never reaches a page.
constexpr size_t HTTP_BODY_MAX = 16 * 1024;

// The device folder of static files (like "/www/"): a path that names no page is looked up there
// (GET and HEAD). OS_OK, or OS_ERROR (errno OS_E_NO_SUCH_FILE) for a path that is not a device
// path; the folder need not exist yet. Context: task or device; never blocks.
int setHttpDirectory(const char* deviceFolder);
// Registers a page for an exact path ("/index.html": decoded, without query). A second
// registration of a path replaces the first. OS_OK, or OS_ERROR (errno OS_E_INVALID_OPTION) for a
// path not beginning with "/", a kind other than 1 or 2, or no function. Context: any task.
int registerHttpFunction(const char* path, int kind, HttpPageFunction function);
// The security function (nullptr: every request is admitted). Context: any task.
void registerSecurityFunction(HttpSecurityFunction function);
// Switches the server's own output off: the request lines and the library's error reports that
// it otherwise prints. Context: any.
void disableHttpDebugging();
// The IPv4 address the daemon listens on (default "127.0.0.1"; "0.0.0.0" is every interface).
// OS_OK, or OS_ERROR (errno OS_E_INVALID_OPTION) for a text that is no dotted address. Takes
// effect at the next httpDaemon. Context: any.
int httpBindAddressSet(const char* address);
// The web port setting (default 8080): 1..65535, else OS_ERROR (errno OS_E_INVALID_OPTION).
int httpPortSet(int port);
int httpPortGet();
// Listens on the port and serves in the calling task until httpShutdown. The task waits in
// osSelect (releasing the run token) between requests. Returns OS_OK after a shutdown, with the
// listening socket already closed; OS_ERROR with errno when it could not listen (the host's
// number, like EADDRINUSE), for a port outside 1..65535 or while another daemon runs
// (OS_E_INVALID_OPTION). Context: task.
int httpDaemon(int port);
// Ends the running daemon: from a page, after that page's answer has been sent; from another
// task, at once. Nothing happens when no daemon runs. Context: any.
void httpShutdown();

// ---- inside a page or the security function ------------------------------------------------

// Appends to the page's output. Characters written, or OS_ERROR for no request.
int httpPrintf(HttpRequest* request, const char* format, ...) __attribute__((format(printf, 2, 3)));
int httpRawWrite(HttpRequest* request, const void* data, size_t length);  // length or OS_ERROR
// Sets the answer's status (100..599) and content type (HTTP_TYPE_*); without it a page answers
// 200 text/html. The length sent is always that of the collected output, so contentLength is
// only checked (-1 = unknown, or a length of 0 or more). OS_OK or OS_ERROR.
int genHttpHeader(HttpRequest* request, int status, int contentType, long contentLength);
const char* httpFormData(HttpRequest* request);     // urlencoded POST body; nullptr when none
const char* httpRequestPath(HttpRequest* request);  // decoded path, no query
const char* httpRequestHeader(HttpRequest* request, const char* name);  // nullptr when absent
uint32_t httpRequestPeer(HttpRequest* request);     // peer IPv4 address, network order

// 0 when `name` is a field of formData (also when empty): its decoded value ('+', %XX) in out,
// at most max - 1 characters and a terminator. Non-zero (out emptied) when absent. The first of
// repeated fields counts; a name matches a whole field name only; a '%' not followed by two hex
// digits is kept as it stands. Context: any.
int extractValue(const char* formData, const char* name, char* out, int max);
