// The web module's start: the shell entry that spawns the server task, the server task itself
// with its page registrations, the main and shutdown pages, and the module's version queries.
//
// Contexts: trellamStart runs in the shell's task; the rest in the server task ("httpd"), except
// HTTPgetVersion (any task).
#pragma once

struct HttpRequest;

constexpr const char* WEB_SERVER_TASK_NAME = "httpd";
constexpr int WEB_SERVER_PRIORITY = 160;
constexpr int WEB_SERVER_STACK = 100000;
constexpr int WEB_START_DELAY_TICKS = 200;
constexpr const char* WEB_VERSION = "Rev_20010815";
// The module's revision line, shown on the main page.
constexpr const char* WEB_REVISION = "$Id: trellam.cpp 1.4 $";

// Waits WEB_START_DELAY_TICKS, spawns the server task; its id, or OS_ERROR.
int trellamStart();
// The server task's body: port from argv[1] when argc is above 1, else the port setting. 0 after
// the server was shut down or could not bind; the status of an EXIT from a page.
int http_res(int argc, char** argv);
// The module's version text: WEB_VERSION once a server task has started, "" before.
const char* HTTPgetVersion();

void getMainMenu(void* unused, HttpRequest* request);
void myshutdown(void* unused, HttpRequest* request);
