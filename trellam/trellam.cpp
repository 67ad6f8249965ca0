// The web module's start and server task: the shell entry, the task that opens the module's one
// connection to vexo, registers the pages and runs the daemon until a shutdown, the main page,
// the shutdown page, the return form of every diagnostic page and the task's error exit.
#include "trellam/trellam_start.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "platform/web/http_server.h"
#include "trellam/trellam.h"
#include "trellam/web_forms.h"
#include "trellam/web_network.h"
#include "trellam/web_pages.h"
#include "trellam/web_security.h"
#include "trellam/web_utils.h"
#include "trellam/web_vexo.h"

VexoHandle* WEBvexoHandle = nullptr;

namespace {

char versionText[16];

// The server task whose daemon runs now (0: none), and an EXIT that a page of it asked for. Only
// the server task writes them; EXIT compares its own id, so another task never sees itself here.
OsTaskId servingTask = 0;
bool exitPending = false;
int exitStatus = 0;

const char MainMenu[] =
    "<HEAD><TITLE>Diagnostics Main Page</TITLE></HEAD>\n"
    "<BODY BGCOLOR=\"#110066\" LINK=\"#ffff00\" VLINK=\"#ffff00\" ALINK=\"#ffff00\" "
    "TEXT=\"#ffffff\">\n"
    "<H1 ALIGN=CENTER>Diagnostics Main Menu</H1>\n"
    "<CENTER>\n"
    "<TABLE BORDER WIDTH=680 CELLPADDING=1>\n"
    "<TR>\n"
    "<TD ALIGN=CENTER>setup Real-Time-Clock<BR>\n"
    "<FORM METHOD=POST ACTION=\"/postRTCInfoInput\">"
    "<INPUT TYPE=SUBMIT VALUE=\"Setup RTC\"></FORM></TD>\n"
    "<TD ALIGN=CENTER>diagnose your LAN connection<BR>\n"
    "<FORM METHOD=POST ACTION=\"/postLanStatusInfo\">"
    "<INPUT TYPE=SUBMIT VALUE=\"Network Status Information\"></FORM></TD>\n"
    "</TR>\n"
    "<TR>\n"
    "<TD ALIGN=CENTER>diagnose your mass spec controller<BR>\n"
    "<FORM METHOD=POST ACTION=\"/postProcessInfo\">"
    "<INPUT TYPE=SUBMIT VALUE=\"VxWorks Diagnostics\"></FORM></TD>\n"
    "<TD ALIGN=CENTER>get complete trace information<BR>\n"
    "<FORM METHOD=POST ACTION=\"/postTesselTrace\">"
    "<INPUT TYPE=SUBMIT VALUE=\"Get Tessel 3 Full Trace\"></FORM></TD>\n"
    "</TR>\n"
    "<TR>\n"
    "<TD ALIGN=CENTER>send individual commands to mass spec<BR>\n"
    "<FORM METHOD=POST ACTION=\"/postVexoClientMenu\">"
    "<INPUT TYPE=SUBMIT VALUE=\"Send Vexo Commands\"></FORM></TD>\n"
    "<TD ALIGN=CENTER>empty<BR>\n"
    "<INPUT TYPE=BUTTON VALUE=\"not active...\" DISABLED></TD>\n"
    "</TR>\n"
    "<TR>\n"
    "<TD ALIGN=CENTER>empty<BR>\n"
    "<INPUT TYPE=BUTTON VALUE=\"not active...\" DISABLED></TD>\n"
    "<TD ALIGN=CENTER>empty<BR>\n"
    "<INPUT TYPE=BUTTON VALUE=\"not active...\" DISABLED></TD>\n"
    "</TR>\n"
    "</TABLE>\n"
    "</CENTER>\n";

struct PageRow {
  const char* path;
  int kind;
  HttpPageFunction function;
};

// In the order the server registers them; the security hook goes in after the shutdown page.
const PageRow pagesBeforeHook[] = {
    {"/getMainMenu", HTTP_PAGE_GET, &getMainMenu},
    {"/index.html", HTTP_PAGE_GET, &getMainMenu},
    {"/postLanStatusInfo", HTTP_PAGE_POST, &postLanStatusInfo},
    {"/postProcessInfo", HTTP_PAGE_POST, &postProcessInfo},
    {"/postVexoClientMenu", HTTP_PAGE_POST, &postVexoClientMenu},
    {"/sendVexoCommand", HTTP_PAGE_POST, &sendVexoCommand},
    {"/postTesselTrace", HTTP_PAGE_POST, &postTesselTrace},
    {"/myshutdown.html", HTTP_PAGE_GET, &myshutdown},
};
const PageRow pagesAfterHook[] = {
    {"/postRTCInfoInput", HTTP_PAGE_POST, &postRTCInfoInput},
    {"/postRTCInfoChange", HTTP_PAGE_POST, &postRTCInfoChange},
};

void registerPages() {
  disableHttpDebugging();
  for (const PageRow& page : pagesBeforeHook) {
    registerHttpFunction(page.path, page.kind, page.function);
  }
  registerSecurityFunction(&mySecurity);
  for (const PageRow& page : pagesAfterHook) {
    registerHttpFunction(page.path, page.kind, page.function);
  }
}

void serverTaskEntry(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                     intptr_t, intptr_t, intptr_t) {
  http_res(0, nullptr);
}

}  // namespace

int trellamStart() {
  osTaskDelay(WEB_START_DELAY_TICKS);
  return osTaskSpawn(WEB_SERVER_TASK_NAME, WEB_SERVER_PRIORITY, 0, WEB_SERVER_STACK,
                     &serverTaskEntry);
}

int http_res(int argc, char** argv) {
  WEBvexo.VexoTaskInit();
  // The connection stays the task's own until its daemon runs: a second server task that finds
  // the port taken must not replace (and then close) the connection of the one that serves.
  VexoHandle* handle = nullptr;
  if (WEBvexo.VexoCreateConnection(&handle) != 0 || handle == nullptr) {
    WEBvexo.tracePrintf("error: Vexo create connection failed\n");
    WEBvexo.VexoTaskTerm();
    EXIT(-1);
    return -1;  // only when not run as a task: EXIT ends a task
  }
  std::snprintf(versionText, sizeof versionText, "%s", WEB_VERSION);
  setHttpDirectory("/www/");
  registerPages();
  GetBootupInfo();

  int port = httpPortGet();
  if (argc > 1 && argv != nullptr && argv[1] != nullptr) port = std::atoi(argv[1]);

  int status = 0;
  if (httpCheck(port) != 0) {
    osPrintErr("Error, cannot bind to port %d\n%s\n\n", port, httpmiscErrorInfo());
  } else {
    WEBvexoHandle = handle;
    WEBTokenNew();
    exitPending = false;
    servingTask = osTaskIdSelf();
    const int served = httpDaemon(port);
    const int err = osErrnoGet();
    servingTask = 0;
    if (WEBvexoHandle == handle) WEBvexoHandle = nullptr;
    if (served != OS_OK) {
      // Taken between the check and the daemon's own bind, or refused by the daemon.
      osPrintErr("Error, cannot bind to port %d\n%s: listen failed on port %d: %s\n\n", port,
                 "httpDaemon", port, osStrError(err).c_str());
    }
    if (exitPending) status = exitStatus;
  }
  WEBvexo.VexoCloseConnection(handle);
  WEBvexo.VexoTaskTerm();
  return status;
}

const char* HTTPgetVersion() { return versionText; }

void getMainMenu(void*, HttpRequest* request) {
  httpPrintf(request, "<HTML>\n");
  httpPrintf(request, "%s", MainMenu);
  httpPrintf(request, "<P>IP Address MS Controller = %s\n", IPAddress);
  httpPrintf(request, "<P>MAC Address MS Controller = %s\n", MACAddress);
  httpPrintf(request, "<P>Version of Trellam = %s\n", WEB_REVISION);
  httpPrintf(request, "</HTML>\n");
}

void myshutdown(void*, HttpRequest* request) {
  genHttpHeader(request, 200, HTTP_TYPE_HTML, -1);
  httpPrintf(request, "Shutdown Completed");
  // The daemon sends this answer, closes its socket and returns; the server task then closes
  // its connection and ends.
  httpShutdown();
}

void pReturnMainMenuMessage(HttpRequest* request) {
  httpPrintf(request,
             "<FORM METHOD=GET ACTION=\"/getMainMenu\">"
             "<INPUT TYPE=SUBMIT VALUE=\"Return to Diagnostics Main Menu\"></FORM>\n");
  httpPrintf(request, "</BODY>\n");
  httpPrintf(request, "</HTML>\n");
}

void EXIT(int status) {
  WEBvexo.tracePrintf("error = %d\n", status);
  if (servingTask != 0 && osTaskIdSelf() == servingTask) {
    // Below a page lie the web library's own frames: the task cannot unwind through them, and
    // its daemon must close its socket. The daemon stops after this page's answer instead, and
    // the task ends with the status when httpDaemon returns.
    exitPending = true;
    exitStatus = status;
    httpShutdown();
    return;
  }
  osTaskDelete(0);
}
