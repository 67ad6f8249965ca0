// The request to the host's web server: the page that names the instrument and its chromatograph
// for the controller's address, and the status task's handling of its reply.
#pragma once

constexpr int LUI_HTTP_BUFFER = 1000;  // bytes of a reply buffer

// Fetches the host's page into buffer (LUI_HTTP_BUFFER bytes). -1 when nothing was received,
// else the number of bytes received.
int LUIhttp_get(char* buffer);
// The name request and its reply: sets LUIInstrumentName and LUIIPGC.
void LUIHostNameRequest(bool fromStartup);
