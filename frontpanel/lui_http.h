// The instrument's name and the chromatograph's address from the host PC's list page: one plain
// HTTP/1.0 GET to the locking host (LUIIPQuorvist) for the entry of the controller's own address,
// and the reading of its reply into LUIInstrumentName and LUIIPGC.
//
// Contexts: tasks only (the socket waits release the run token). Each call has its own socket and
// buffer; the status task, the start-up and the HTTP check may call it.
#pragma once

constexpr int LUI_HTTP_BUFFER = 1000;

// The host's web server port (shell variable, default 80) and the ticks each wait of a request
// (the connect, each receive) may take before it gives up (shell variable, default 600).
extern int hostWebPort;
extern int hostWebTimeout;

// Asks the host's list page for this controller's entry. buffer holds LUI_HTTP_BUFFER bytes and
// gets the received text, terminated (at most LUI_HTTP_BUFFER - 1 bytes). A reply that begins
// with "HTTP/" (a standard web server's) has its status line and headers removed up to the first
// empty line, and the buffer then holds the body alone. -1 when no request could be sent (no
// socket, LUIIPQuorvist no address, no connection within the time-out, the send failed; an error
// line on the task's standard error); otherwise the bytes in the buffer (0 when nothing came).
int LUIhttp_get(char* buffer);

// The name request and its reply: LUIhttp_get, then LUIInstrumentName (under LUIInstrName_sem)
// and LUIIPGC from the reply. A failed request or a list-page error code (-4 to -1) keeps both
// names. fromStartup selects the start-up's trace lines.
void LUIHostNameRequest(bool fromStartup);
