// The web module's small network utilities for the shell: the port check the server task makes
// before it serves, the host-table look-up, a client's name and address, and a shutdown request
// sent to a web server. A failure leaves its text in one module-level buffer (httpmiscErrorInfo).
//
// Contexts: task. httpSendShutdown may block on its connect and send (the run token is released
// meanwhile); the others do not block.
#pragma once

#include <cstddef>

constexpr size_t WEB_ERROR_TEXT_SIZE = 256;

// 0 when a TCP socket can be bound to the port on the web server's address (the port setting
// when port is not above 0); 1 when not, with the reason in the error buffer.
int httpCheck(int port);
// The error text of the last failure.
const char* httpmiscErrorInfo();
// The host table's address (network order) of a name into *retVal: 0; 1 when not found or an
// argument is missing (text in the error buffer; *retVal 0 when the look-up failed).
int getHostAddr(const char* name, int* retVal);
// The peer of a connected socket: *clientName and *clientAddress point at module-level texts
// (emptied first) holding its host-table name (at most 65 characters) and dotted address. 0, or 1
// with the reason in the error buffer.
int httpGetClientInfo(int sock, char** clientName, char** clientAddress);
// Sends "GET <path> HTTP/1.0\r\n\n" and its terminating zero byte to host:port (host null: this
// controller's own name; port not above 0: the port setting). 0 when every byte went out, 1 with
// the reason in the error buffer. The answer is not read.
int httpSendShutdown(const char* host, int port, const char* path);
