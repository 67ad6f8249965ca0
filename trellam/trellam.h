// The diagnostic web module's shared state and helpers: the one command connection its pages use,
// the return form that ends every diagnostic page, the HTML escaping of texts that came from
// outside, the cross-site token of the forms that change something, and the task's error exit.
//
// Contexts: everything here runs in the one server task ("httpd") that answers every request, one
// at a time; WEBvexoHandle is opened and closed by that task only.
#pragma once

#include <string>

struct HttpRequest;
struct VexoHandle;

extern VexoHandle* WEBvexoHandle;  // the one connection, opened by the server task

// The return form (GET /getMainMenu, "Return to Diagnostics Main Menu"), then </BODY></HTML>.
void pReturnMainMenuMessage(HttpRequest* request);

// & < > " as &amp; &lt; &gt; &quot;; everything else as it is. nullptr gives "".
std::string WEBEscapeHtml(const char* text);

// The cross-site token made at each server start: a hidden field of the console and clock forms.
// Prints <INPUT TYPE="hidden" NAME="WEBToken" VALUE="...">.
void WEBTokenField(HttpRequest* request);
// True when formData (urlencoded) carries the current token; false without a token or form data.
bool WEBTokenValid(const char* formData);

// Traces "error = %d\n" and ends the calling task with the status. In a page of the running
// server it cannot end the task at once (the server library's frames are below the page on the
// stack, and its socket must be closed): it stops the server after this page's answer, returns,
// and the server task ends with the status once the daemon is down (its connection closed).
// A page therefore returns right after EXIT. Anywhere else EXIT does not return.
void EXIT(int status);
