// Who may use the diagnostic pages: the server's security hook. A request is admitted when its
// peer address lies in the networks of the setting webAccessRule (web_access_rule.h) and its Host
// header, when it has one, names this controller: its own address, 127.0.0.1, or a name of the
// host table that resolves to one of them ("localhost" among them). A name that an outside name
// service maps to this controller (a rebound name) stays out.
//
// Contexts: mySecurity runs in the server task for every request; the shell may rewrite the
// setting at any time (each request reads one terminated copy of it).
#pragma once

#include <cstddef>

struct HttpRequest;

constexpr size_t WEB_ACCESS_RULE_SIZE = 256;
constexpr const char* WEB_ACCESS_RULE_DEFAULT = "127.0.0.0/8";

// The access rule, a shell variable. Empty or malformed: nobody is admitted (traced once for each
// rule text).
extern char webAccessRule[WEB_ACCESS_RULE_SIZE];

// 0 admits the request, 1 refuses it (the server answers 403).
int mySecurity(HttpRequest* request);

// True when a Host header's value (port part ignored) names this controller, as above.
bool WEBHostNamesUs(const char* host);
