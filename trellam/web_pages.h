// The diagnostic pages the server task registers besides its main and shutdown pages: the task and
// device lists, the network status, the command console to vexo, vexo's trace buffer and the
// real-time clock. Each is a page function of the web server, run in the server task.
#pragma once

struct HttpRequest;

void postProcessInfo(void* unused, HttpRequest* request);
void postLanStatusInfo(void* unused, HttpRequest* request);
void postTesselTrace(void* unused, HttpRequest* request);
void postVexoClientMenu(void* unused, HttpRequest* request);
void sendVexoCommand(void* unused, HttpRequest* request);
void postRTCInfoInput(void* unused, HttpRequest* request);
void postRTCInfoChange(void* unused, HttpRequest* request);
