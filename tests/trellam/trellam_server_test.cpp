// The server task: its start, the main page at both paths, the shutdown page, a port already
// taken, a connection to vexo that cannot be opened, EXIT from a page, and trellamStart itself.
#include <arpa/inet.h>

#include <cstdio>
#include <string>

#include "platform/board/board.h"
#include "platform/kernel/host_id_probe.h"
#include "tests/trellam/trellam_fixture.h"
#include "trellam/trellam.h"
#include "trellam/web_network.h"
#include "trellam/web_utils.h"

namespace {

using TrellamServer = TrellamTest;

// The probe's value is used as it stands as a network-order address. inet_ntoa returns a static
// buffer, which the std::string return copies at once.
std::string ownAddressText() {
  in_addr own{};
  own.s_addr = hostIdProbe();
  return inet_ntoa(own);
}

// Six two-digit lower-case pairs and five colons make 17 characters, which fit the buffer with
// their terminator.
std::string macText() {
  uint8_t mac[6] = {};
  sysCpmEnetAddr(mac);
  char text[20];
  std::snprintf(text, sizeof text, "%.2x:%.2x:%.2x:%.2x:%.2x:%.2x", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

// Both paths must give the same bytes, so the detailed checks below read only the first answer.
TEST_F(TrellamServer, ServesTheMainPageAtBothPathsWithTheControllersFacts) {
  startServer();
  const CurlAnswer index = trellamCurl(url("/index.html"));
  const CurlAnswer menu = trellamCurl(url("/getMainMenu"));
  ASSERT_EQ(index.httpStatus, 200) << index.body;
  EXPECT_EQ(menu.httpStatus, 200);
  EXPECT_EQ(index.body, menu.body);

  const std::string& page = index.body;
  EXPECT_EQ(page.rfind("<HTML>\n", 0), 0u) << page;
  EXPECT_NE(page.find("<TITLE>Diagnostics Main Page</TITLE>"), std::string::npos);
  EXPECT_NE(page.find("Diagnostics Main Menu"), std::string::npos);
  // These lines must be the very end of the page, closing tag included; any text after them fails
  // the test.
  const std::string facts = "<P>IP Address MS Controller = " + ownAddressText() +
                            "\n<P>MAC Address MS Controller = " + macText() +
                            "\n<P>Version of Trellam = " + WEB_REVISION + "\n</HTML>\n";
  // Stops the test before the unsigned subtraction below could wrap around on a page shorter than
  // the facts.
  ASSERT_GE(page.size(), facts.size());
  EXPECT_EQ(page.substr(page.size() - facts.size()), facts);
  // Each menu entry: its caption, then its form's target and button (or the inactive button).
  const struct {
    const char* caption;
    const char* action;
    const char* button;
  } entries[] = {
      {"setup Real-Time-Clock", "/postRTCInfoInput", "Setup RTC"},
      {"diagnose your LAN connection", "/postLanStatusInfo", "Network Status Information"},
      {"diagnose your mass spec controller", "/postProcessInfo", "VxWorks Diagnostics"},
      {"get complete trace information", "/postTesselTrace", "Get Tessel 3 Full Trace"},
      {"send individual commands to mass spec", "/postVexoClientMenu", "Send Vexo Commands"},
  };
  // The position only moves forward, so the captions must appear in the order of the table.
  size_t at = 0;
  for (const auto& e : entries) {
    at = page.find(e.caption, at);
    ASSERT_NE(at, std::string::npos) << e.caption;
    const std::string form = std::string("<FORM METHOD=POST ACTION=\"") + e.action +
                             "\"><INPUT TYPE=SUBMIT VALUE=\"" + e.button + "\"></FORM>";
    // Comparing with the first form after the caption catches a page where another entry's form
    // comes in between.
    EXPECT_EQ(page.find(form, at), page.find("<FORM", at)) << e.caption;
  }
  // Counts the disabled buttons; each search starts one character after the last match, so no
  // match is counted twice.
  size_t inactive = 0;
  for (size_t p = page.find("VALUE=\"not active...\" DISABLED"); p != std::string::npos;
       p = page.find("VALUE=\"not active...\" DISABLED", p + 1)) {
    ++inactive;
  }
  EXPECT_EQ(inactive, 3u);

  EXPECT_STREQ(HTTPgetVersion(), "Rev_20010815");
  EXPECT_STREQ(IPGateway, "n/a");
  EXPECT_STREQ(InstrumentName, "Q500Network");
  EXPECT_STREQ(IPQuorvist, "0.0.0.0");
  EXPECT_TRUE(trellamFakeTraced("message: uses second method to obtain IP address\n"));
  EXPECT_TRUE(trellamFakeTraced("hostID = " + std::to_string(static_cast<int>(hostIdProbe())) +
                                "\n"));
  // The connection belongs to the running server, not to a request: after two pages there is still
  // exactly one open.
  EXPECT_EQ(trellamFakeLog().openNow, 1);
}

// The port and the log are checked only after the task has ended, because the page is answered
// while the server still runs. SetUp's install emptied the log, so the counts of one cover this
// server alone.
TEST_F(TrellamServer, ShutdownPageAnswersThenThePortClosesAndTheTaskEnds) {
  startServer();
  const CurlAnswer answer = trellamCurl(url("/myshutdown.html"));
  EXPECT_EQ(answer.httpStatus, 200);
  EXPECT_EQ(answer.body, "Shutdown Completed");
  waitServerEnd();
  EXPECT_EQ(serverResult.load(), 0);
  EXPECT_FALSE(trellamPortAnswers(port));
  EXPECT_EQ(trellamCurl(url("/index.html")).exitCode, 7) << "curl: could not connect";
  const TrellamFakeLog log = trellamFakeLog();
  EXPECT_EQ(log.opened, 1);
  EXPECT_EQ(log.closed, 1);
  EXPECT_EQ(log.taskInits, 1);
  EXPECT_EQ(log.taskTerms, 1);
  EXPECT_EQ(WEBvexoHandle, nullptr);
  EXPECT_EQ(errors(), "");
}

TEST_F(TrellamServer, APortTakenIsReportedOnStandardErrorAndNothingIsServed) {
  // Another server holds the port (given here as the task's argument, as the shell would).
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A real listener on the same loopback address makes the server's own bind fail.
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  ASSERT_EQ(::listen(other, 4), 0);
  // Moves the configured port away from the taken one, so an error naming the taken port proves
  // that the task's argument was used. 65535 has no successor, so 1 is used instead.
  ASSERT_EQ(httpPortSet(port == 65535 ? 1 : port + 1), OS_OK);

  startServerTask(port);
  waitServerEnd();
  ::close(other);
  // 98 is EADDRINUSE on Linux.
  EXPECT_EQ(errors(), "Error, cannot bind to port " + std::to_string(port) +
                          "\nhttpCheck: bind failed on port " + std::to_string(port) + ": 98\n\n");
  // http_res returns 0 here as well, so the failure shows only in the error text.
  EXPECT_EQ(serverResult.load(), 0);
  const TrellamFakeLog log = trellamFakeLog();
  // The connection is opened even though the bind fails, and must be closed again before the task
  // ends.
  EXPECT_EQ(log.opened, 1);
  EXPECT_EQ(log.closed, 1);
  EXPECT_EQ(log.taskTerms, 1);
}

// The refusal has to be set before the task is spawned, as the server opens its connection while
// starting.
TEST_F(TrellamServer, AConnectionThatCannotBeOpenedEndsTheTaskWithTwoTraceLines) {
  trellamFakeCreateFails(true);
  startServerTask();
  waitServerEnd();
  const TrellamFakeLog log = trellamFakeLog();
  const std::vector<std::string> expected = {"error: Vexo create connection failed\n",
                                             "error = -1\n"};
  // Compares the whole list, so any further trace line or another order fails.
  EXPECT_EQ(log.traces, expected);
  EXPECT_EQ(log.opened, 0);
  // -1000 is the value SetUp stored; it is still there because http_res never returned to
  // serverEntry.
  EXPECT_EQ(serverResult.load(), -1000) << "the task ended inside http_res";
  EXPECT_FALSE(trellamPortAnswers(port)) << "no page is served";
}

// Unlike the failed connection above, EXIT from a page makes http_res return, with the page's
// status as its result.
TEST_F(TrellamServer, ExitFromAPageSendsItsAnswerClosesThePortAndEndsWithTheStatus) {
  startServer();
  // A page of the server's own task that gives up, as a diagnostic page does on a bad reply.
  registerHttpFunction("/giveUp", HTTP_PAGE_GET, [](void*, HttpRequest* request) {
    // This output has no closing tag, so the body compared below shows that what was printed
    // before EXIT is sent as it stands.
    httpPrintf(request, "<HTML>\nbefore");
    EXIT(-5);
  });
  const CurlAnswer answer = trellamCurl(url("/giveUp"));
  EXPECT_EQ(answer.httpStatus, 200);
  EXPECT_EQ(answer.body, "<HTML>\nbefore");
  waitServerEnd();
  EXPECT_EQ(serverResult.load(), -5);
  EXPECT_TRUE(trellamFakeTraced("error = -5\n"));
  EXPECT_FALSE(trellamPortAnswers(port));
  const TrellamFakeLog log = trellamFakeLog();
  // Leaving through EXIT must still close the connection and end the vexo task, just as the
  // shutdown page does.
  EXPECT_EQ(log.closed, 1);
  EXPECT_EQ(log.taskTerms, 1);
}

// WEBvexoHandle is shared by both server tasks, so the second one's clean-up must not close or
// clear the handle the first is serving with.
TEST_F(TrellamServer, ASecondServerFindingThePortTakenLeavesTheFirstOnesConnection) {
  startServer();
  VexoHandle* serving = WEBvexoHandle;
  ASSERT_NE(serving, nullptr);
  // startServerTask overwrites the fixture's server id and waitServerEnd sets it to 0, so the
  // first id is kept here and put back below for TearDown to shut that server down.
  const OsTaskId first = server;
  startServerTask();
  waitServerEnd();
  EXPECT_NE(errors().find("Error, cannot bind to port " + std::to_string(port)), std::string::npos);
  EXPECT_EQ(WEBvexoHandle, serving);
  // Whatever the second server opened is closed again; only the first one's connection remains.
  EXPECT_EQ(trellamFakeLog().openNow, 1);
  server = first;
  EXPECT_EQ(trellamCurl(url("/getMainMenu")).httpStatus, 200);
}

// The id goes into the fixture's member, so TearDown stops this server too.
TEST_F(TrellamServer, TrellamStartWaitsThenSpawnsTheServerTask) {
  const uint64_t before = osTickGet();
  server = trellamStart();
  ASSERT_GT(server, 0);
  // The wait happens inside trellamStart, on the virtual clock, so it is measured in ticks and
  // costs no real time.
  EXPECT_GE(osTickGet() - before, static_cast<uint64_t>(WEB_START_DELAY_TICKS));
  OsTaskDesc desc;
  ASSERT_EQ(osTaskInfoGet(server, &desc), OS_OK);
  // Written as literals and not as the module's constants, so that a changed constant fails here.
  EXPECT_EQ(desc.name, "httpd");
  EXPECT_EQ(desc.priority, 160);
  EXPECT_EQ(desc.stackSize, 100000u);
  // The delay lets the lower-priority server task run between tries; the count bounds the wait if
  // it never listens.
  for (int i = 0; i < 100000 && !trellamPortAnswers(port); ++i) osTaskDelay(1);
  EXPECT_EQ(trellamCurl(url("/index.html")).httpStatus, 200);
}

// The request comes from the module's own client call here, not from curl, and must end the server
// with the same result of 0.
TEST_F(TrellamServer, HttpSendShutdownStopsARunningServer) {
  startServer();
  EXPECT_EQ(httpSendShutdown("127.0.0.1", port, "/myshutdown.html"), 0) << httpmiscErrorInfo();
  waitServerEnd();
  EXPECT_EQ(serverResult.load(), 0);
  EXPECT_FALSE(trellamPortAnswers(port));
}

}  // namespace
