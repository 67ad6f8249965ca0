// The daemon end to end: curl (the real program) against a daemon serving in a spawned task on the
// real clock, since curl is a peer outside the kernel whose work the virtual clock cannot see.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "platform/web/http_server.h"
#include "tests/platform/temp_state_folder.h"

namespace {

// Runs httpDaemon in a kernel task and plays its client, mostly with curl and in places with a
// bare socket. SetUp builds a folder tree and registers pages and a guard, startDaemon picks a
// port and waits until it accepts connections, and curl() turns each reply into an Answer. The
// daemon's outcome comes back through the atomics here. Waits for the peer or the daemon go
// through osBlockingCall, since the daemon's task cannot serve while the test holds the run token.
std::atomic<int> daemonResult{1};
std::atomic<bool> daemonEnded{false};
std::atomic<int> securityCalls{0};

void daemonTask(intptr_t port, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t,
                intptr_t, intptr_t, intptr_t) {
  daemonResult = httpDaemon(static_cast<int>(port));
  // Stored last: tests read daemonResult as soon as they see this flag, so the result must already
  // be in place.
  daemonEnded = true;
}

// Tells apart a missing form, a form without the field and a form with it. The buffer holds 15
// characters and the NUL, so a longer value arrives cut, while the printed length is that of the
// whole form before decoding.
void formPage(void*, HttpRequest* request) {
  const char* form = httpFormData(request);
  char value[16];
  if (form == nullptr) {
    httpPrintf(request, "form absent");
  } else if (extractValue(form, "name", value, sizeof value) == 0) {
    httpPrintf(request, "name=[%s] length=%zu", value, std::strlen(form));
  } else {
    httpPrintf(request, "no name, length=%zu", std::strlen(form));
  }
}

// Writes its own header because it wants a status and type other than the 200 and text/html that a
// page gets when it just prints, as formPage does.
void statusPage(void*, HttpRequest* request) {
  genHttpHeader(request, 202, HTTP_TYPE_TEXT, -1);
  httpRawWrite(request, "plain", 5);
}

// Asks for the header in lower case although curl sends "User-Agent", so the lookup has to ignore
// case. A header that was not sent comes back null and is printed as "-".
void peerPage(void*, HttpRequest* request) {
  in_addr peer{};
  peer.s_addr = httpRequestPeer(request);
  const char* agent = httpRequestHeader(request, "user-agent");
  const char* missing = httpRequestHeader(request, "X-Not-Sent");
  httpPrintf(request, "%s %s %s %s", inet_ntoa(peer), agent ? agent : "-",
             httpRequestPath(request), missing ? missing : "-");
}

void secretPage(void*, HttpRequest* request) { httpPrintf(request, "page behind the guard"); }

// Asks for the shutdown from inside the daemon's own request, after the answer has been written;
// the client must still receive that answer whole.
void stopPage(void*, HttpRequest* request) {
  genHttpHeader(request, 200, HTTP_TYPE_HTML, -1);
  httpPrintf(request, "Shutdown Completed");
  httpShutdown();
}

// A result other than 0 refuses the request. The test is on the path alone, so it covers the
// registered page /denied.html and the file denied.txt alike.
int guard(HttpRequest* request) {
  ++securityCalls;
  return std::strstr(httpRequestPath(request), "denied") != nullptr ? 1 : 0;
}

// A code of 0 means that no HTTP answer came: either curl could not be run, or it reported status
// 000.
struct Answer {
  std::string body;
  int code = 0;
  std::string type;
};

class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(osTaskCount(), 0) << "a previous test left tasks behind";
    osClockConfigure(clockMode_, 60);
    // The test's own thread becomes a kernel task, so a task count of 1 later means that nothing
    // else is left running.
    mainTask_ = osTaskAdopt("tMain", 100);
    ASSERT_GT(mainTask_, 0);
    // Device paths now resolve below the temporary folder: /flash/www/ is the flash/www directory
    // filled here.
    ASSERT_EQ(osFsConfigure(state_.path), OS_OK);
    const std::string www = state_ / "flash/www";
    std::filesystem::create_directories(www + "/sub");
    write(www + "/index.html", "<p>index</p>");
    write(www + "/style.css", "p{}");
    write(www + "/sub/a.txt", "text in sub");
    write(www + "/logo.png", "\x89PNG");
    write(www + "/data.bin", "bytes");
    write(www + "/denied.txt", "guarded file");
    // Two baits outside the served folder, one beside it on the device and one above the device.
    // Both contain TOPSECRET, so the path test can search answers for one word, and the link below
    // leads to the second from inside the folder.
    write(state_ / "flash/secret.txt", "TOPSECRET in the device");
    write(state_ / "outside.txt", "TOPSECRET outside");
    std::filesystem::create_symlink(state_ / "outside.txt", www + "/link.txt");
    ASSERT_EQ(setHttpDirectory("/flash/www/"), OS_OK);
    // SetUp runs before each test, so within one process these names are registered repeatedly and
    // that must still give OS_OK.
    ASSERT_EQ(registerHttpFunction("/form", HTTP_PAGE_POST, formPage), OS_OK);
    ASSERT_EQ(registerHttpFunction("/status", HTTP_PAGE_GET, statusPage), OS_OK);
    ASSERT_EQ(registerHttpFunction("/peer x", HTTP_PAGE_GET, peerPage), OS_OK);
    ASSERT_EQ(registerHttpFunction("/denied.html", HTTP_PAGE_GET, secretPage), OS_OK);
    ASSERT_EQ(registerHttpFunction("/stop", HTTP_PAGE_GET, stopPage), OS_OK);
    registerSecurityFunction(guard);
    ASSERT_EQ(httpBindAddressSet("127.0.0.1"), OS_OK);
  }

  void TearDown() override {
    // Tests that stopped the daemon themselves, or never started it, need no further shutdown.
    if (started_ && !daemonEnded) httpShutdown();
    EXPECT_TRUE(waitReal([] { return osTaskCount() <= 1; })) << "the daemon did not end";
    EXPECT_TRUE(osWaitAllTasksEnded(60 * 120));
    // Comes last, since the waits above still run as the adopted task.
    osTaskDisown();
  }

  // Waits for a condition that a peer or the daemon brings about in real time: on the virtual
  // clock a delay in ticks could run out before the host threads have done anything. The limit
  // is only a safety net.
  template <typename Condition>
  static bool waitReal(Condition done) {
    // 12000 sleeps of 10 ms make about 120 s. Sleeping inside osBlockingCall lets the daemon's
    // task run between checks.
    for (int tries = 0; tries < 12000; ++tries) {
      if (done()) return true;
      osBlockingCall([] { ::usleep(10000); });
    }
    // One more look, for a condition that came true during the last sleep.
    return done();
  }

  static bool waitDaemonEnded() { return waitReal([] { return daemonEnded.load(); }); }

  static void write(const std::string& path, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // anyone reads it. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << text;
  }

  // A port nobody listens on now.
  static int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind lets the system choose a free one and getsockname tells which.
    // Closing the socket leaves the port for the daemon to bind.
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof where;
    ::bind(fd, reinterpret_cast<sockaddr*>(&where), size);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size);
    ::close(fd);
    return ntohs(where.sin_port);
  }

  // Tells whether something listens on the port. The host completes the connection from the listen
  // queue, so the daemon's task need not run for this to succeed, and the daemon sees a client
  // that leaves without a request.
  bool connects() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port_));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    ::close(fd);
    return ok;
  }

  void startDaemon() {
    port_ = freePort();
    // Reset before the spawn: a flag left true by an earlier test would make the new daemon look
    // ended, and TearDown would then not shut it down.
    daemonEnded = false;
    daemonResult = 1;
    ASSERT_GT(osTaskSpawn("httpd", 160, 0, 100000, daemonTask, port_), 0);
    started_ = true;
    ASSERT_TRUE(waitReal([this] { return connects(); })) << "the daemon never listened";
  }

  // curl's answer: body, status and content type. The wait releases the run token, so that the
  // daemon's task can serve.
  Answer curl(const std::string& arguments) const {
    // With --path-as-is curl sends "/../" as written; otherwise it would fold such paths itself
    // and the server would never see them. The -w text adds a final line with the status and
    // content type after the body.
    const std::string command =
        "curl -s --max-time 120 --path-as-is -o - -w '\\n%{http_code} %{content_type}' " +
        arguments + " 2>/dev/null";
    std::string out = osBlockingCall([&] {
      std::string text;
      FILE* pipe = popen(command.c_str(), "r");
      // Without a pipe the text stays empty, which below gives an Answer with code 0.
      if (pipe == nullptr) return text;
      char chunk[4096];
      size_t got;
      while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, got);
      pclose(pipe);
      return text;
    });
    Answer answer;
    // The last newline is the one -w added, so newlines inside a body do no harm. For example
    // "plain\n202 text/plain" splits into the body "plain", the code 202, where atoi stops at the
    // space, and the type "text/plain".
    const size_t newline = out.rfind('\n');
    if (newline == std::string::npos) return answer;
    answer.body = out.substr(0, newline);
    const std::string tail = out.substr(newline + 1);
    answer.code = std::atoi(tail.c_str());
    const size_t space = tail.find(' ');
    if (space != std::string::npos) answer.type = tail.substr(space + 1);
    return answer;
  }

  // The single quotes keep the shell from acting on characters such as & and ?, so a path given
  // here must not contain a single quote itself.
  std::string url(const std::string& path) const {
    return "'http://127.0.0.1:" + std::to_string(port_) + path + "'";
  }

  // Removed with the fixture object, which is after TearDown has waited for the daemon that serves
  // from it.
  TempStateFolder state_;
  // SetUp reads this, so a derived fixture has to change it in its constructor.
  OsClockMode clockMode_ = OsClockMode::Real;
  OsTaskId mainTask_ = 0;
  int port_ = 0;
  bool started_ = false;
};

TEST_F(HttpServerTest, PagesAnswerGetAndPostWithTheirForms) {
  startDaemon();
  // A query string is not form data, so ?name=query still gives "form absent", and so does a POST
  // without a body. /form is registered for POST and /status for GET, yet both answer either
  // method; DELETE gets 405. The long value has 19 characters and comes back as its first 15, with
  // the form length 5 + 19 = 24.
  struct Case {
    std::string arguments;
    int code;
    std::string body;
    std::string type;
  } cases[] = {
      {url("/form"), 200, "form absent", "text/html"},
      {url("/form?name=query"), 200, "form absent", "text/html"},
      {"-d 'a=1&name=set+mass%3D5' " + url("/form"), 200, "name=[set mass=5] length=21",
       "text/html"},
      {"-d 'name=0123456789abcdefXYZ' " + url("/form"), 200, "name=[0123456789abcde] length=24",
       "text/html"},
      {"-d 'other=1' " + url("/form"), 200, "no name, length=7", "text/html"},
      {"-X POST " + url("/form"), 200, "form absent", "text/html"},
      {url("/status"), 202, "plain", "text/plain"},
      {"-A probe/1 " + url("/peer%20x?q=1"), 200, "127.0.0.1 probe/1 /peer x -", "text/html"},
      {"-d 'x=1' " + url("/status"), 202, "plain", "text/plain"},
      {url("/nothing"), 404, "", "text/html"},
      {url("/form/"), 404, "", "text/html"},
      {"-X DELETE " + url("/status"), 405, "", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Answer answer = curl(c.arguments);
    EXPECT_EQ(answer.code, c.code);
    // An empty body in the table means that the text of the error page is not compared.
    if (!c.body.empty()) {
      EXPECT_EQ(answer.body, c.body);
    }
    EXPECT_EQ(answer.type, c.type);
  }
  // The answer is HTTP/1.0 and closes its connection.
  const Answer headers = curl("-i " + url("/status"));
  // With -i curl puts the headers in front of the body, so they arrive in answer.body; rfind at
  // position 0 checks that it starts with the status line.
  EXPECT_EQ(headers.body.rfind("HTTP/1.0 202", 0), 0u) << headers.body;
  EXPECT_NE(headers.body.find("Connection: close"), std::string::npos) << headers.body;
}

TEST_F(HttpServerTest, StaticFilesComeWithTheTypeOfTheirExtension) {
  startDaemon();
  // %61 is the letter a, so the fourth row must find the same file as the third. The extension
  // .bin falls back to the general binary type.
  const struct {
    std::string path;
    std::string body;
    std::string type;
  } cases[] = {
      {"/index.html", "<p>index</p>", "text/html"},
      {"/style.css", "p{}", "text/css"},
      {"/sub/a.txt", "text in sub", "text/plain"},
      {"/sub/%61.txt", "text in sub", "text/plain"},
      {"/logo.png", "\x89PNG", "image/png"},
      {"/data.bin", "bytes", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Answer answer = curl(url(c.path));
    EXPECT_EQ(answer.code, 200);
    EXPECT_EQ(answer.body, c.body);
    EXPECT_EQ(answer.type, c.type);
  }
  // -I sends HEAD and prints the headers, which land in head.body. The length is still that of the
  // file: "<p>index</p>" has 12 characters.
  const Answer head = curl("-I " + url("/index.html"));
  EXPECT_EQ(head.code, 200);
  EXPECT_NE(head.body.find("Content-Length: 12"), std::string::npos) << head.body;
  EXPECT_EQ(head.body.find("<p>"), std::string::npos) << "HEAD sent the body";
  EXPECT_EQ(curl(url("/sub")).code, 404) << "a folder is no file";
  EXPECT_EQ(curl(url("/missing.html")).code, 404);
  EXPECT_EQ(curl("-d 'a=1' " + url("/index.html")).code, 405);
}

TEST_F(HttpServerTest, PathsLeavingTheFolderNeverReachOutsideFiles) {
  startDaemon();
  // The attempts use plain dots, encoded dots, encoded slashes, an encoded backslash and a link
  // whose target lies outside. The last one has a NUL in mid-path, where a C string would end, and
  // must not be served as index.html.
  for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/sub/../../secret.txt",
                           "/sub/..%2f..%2fsecret.txt", "/..%5csecret.txt", "/link.txt",
                           "/sub/../../../outside.txt", "/index.html%00.txt"}) {
    SCOPED_TRACE(path);
    const Answer answer = curl(url(path));
    // The refusal looks the same as for a missing file, so it does not tell that anything exists
    // there.
    EXPECT_EQ(answer.code, 404);
    EXPECT_EQ(answer.body.find("TOPSECRET"), std::string::npos);
  }
}

TEST_F(HttpServerTest, TheSecurityFunctionGuardsPagesAndFiles) {
  startDaemon();
  // Set to 0 after startDaemon, so that just the four requests below are counted: the guard is
  // asked once for each, page or file, refused or let through.
  securityCalls = 0;
  const Answer page = curl(url("/denied.html"));
  EXPECT_EQ(page.code, 403);
  EXPECT_EQ(page.body.find("behind the guard"), std::string::npos);
  const Answer file = curl(url("/denied.txt"));
  EXPECT_EQ(file.code, 403);
  EXPECT_EQ(file.body.find("guarded file"), std::string::npos);
  EXPECT_EQ(curl(url("/index.html")).code, 200);
  EXPECT_EQ(curl(url("/status")).code, 202);
  EXPECT_EQ(securityCalls.load(), 4);
}

TEST_F(HttpServerTest, ABodyOverTheBoundIsRefusedWhole) {
  startDaemon();
  const std::string atBound = state_ / "at_bound";
  const std::string over = state_ / "over";
  // "name=x&pad=" is 11 characters, so this body is exactly HTTP_BODY_MAX long and must pass; the
  // next one is 11 characters over.
  write(atBound, "name=x&pad=" + std::string(HTTP_BODY_MAX - 11, 'p'));
  write(over, "name=x&pad=" + std::string(HTTP_BODY_MAX, 'p'));
  const Answer accepted = curl("--data-binary @" + atBound + " " + url("/form"));
  EXPECT_EQ(accepted.code, 200);
  EXPECT_EQ(accepted.body, "name=[x] length=" + std::to_string(HTTP_BODY_MAX));
  const Answer refused = curl("--data-binary @" + over + " " + url("/form"));
  EXPECT_EQ(refused.code, 413);
  EXPECT_EQ(refused.body.find("name=["), std::string::npos);
  // A chunked body announces no length in advance, so the server has no Content-Length to refuse
  // it by.
  const Answer chunked =
      curl("-H 'Transfer-Encoding: chunked' --data-binary @" + over + " " + url("/form"));
  EXPECT_EQ(chunked.code, 413);
  // The request's headers are bounded too.
  const Answer bigHeader = curl("-H 'X-Big: " + std::string(HTTP_BODY_MAX, 'h') + "' " +
                                url("/form"));
  EXPECT_EQ(bigHeader.code, 431);
  EXPECT_EQ(bigHeader.body.find("form absent"), std::string::npos);
}

TEST_F(HttpServerTest, ShutdownFromAPageAnswersThenClosesThePort) {
  startDaemon();
  const Answer answer = curl(url("/stop"));
  EXPECT_EQ(answer.code, 200);
  EXPECT_EQ(answer.body, "Shutdown Completed");
  ASSERT_TRUE(waitDaemonEnded()) << "httpDaemon did not return";
  EXPECT_EQ(daemonResult.load(), OS_OK);
  EXPECT_FALSE(connects()) << "the port still accepts connections";
  // Nothing answers any more, and curl then reports 000, which is read as 0.
  EXPECT_EQ(curl(url("/status")).code, 0);
}

TEST_F(HttpServerTest, ShutdownFromAnotherTaskEndsAnIdleDaemon) {
  startDaemon();
  // No request is under way here, so the call has to wake a daemon that is waiting for a
  // connection.
  httpShutdown();
  ASSERT_TRUE(waitDaemonEnded()) << "httpDaemon did not return";
  EXPECT_EQ(daemonResult.load(), OS_OK);
  EXPECT_FALSE(connects());
}

TEST_F(HttpServerTest, TakenPortsAndInvalidSettingsAreRefused) {
  startDaemon();
  // The same port, taken by the running daemon, and a port another socket listens on.
  EXPECT_EQ(httpDaemon(port_), OS_ERROR);
  const int other = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof where;
  ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&where), size), 0);
  ASSERT_EQ(::listen(other, 1), 0);
  ::getsockname(other, reinterpret_cast<sockaddr*>(&where), &size);
  // The first daemon has to be gone before the next call, so that its refusal can come just from
  // the port that the other socket holds.
  httpShutdown();
  ASSERT_TRUE(waitDaemonEnded()) << "httpDaemon did not return";
  // This runs in the test's own task: if the port were accepted, the call would serve and not
  // return.
  EXPECT_EQ(httpDaemon(ntohs(where.sin_port)), OS_ERROR);
  EXPECT_EQ(osErrnoGet(), EADDRINUSE);
  ::close(other);
  EXPECT_EQ(httpDaemon(0), OS_ERROR);
  EXPECT_EQ(httpDaemon(-1), OS_ERROR);
  EXPECT_EQ(httpPortSet(0), OS_ERROR);
  EXPECT_EQ(httpPortSet(8123), OS_OK);
  EXPECT_EQ(httpPortGet(), 8123);
  EXPECT_EQ(httpBindAddressSet("no address"), OS_ERROR);
  // A page name needs its leading slash, the method must be a known one and the handler must not
  // be null; the directory needs a leading slash too.
  EXPECT_EQ(registerHttpFunction("form", HTTP_PAGE_POST, formPage), OS_ERROR);
  EXPECT_EQ(registerHttpFunction("/x", 3, formPage), OS_ERROR);
  EXPECT_EQ(registerHttpFunction("/x", HTTP_PAGE_GET, nullptr), OS_ERROR);
  EXPECT_EQ(setHttpDirectory("www"), OS_ERROR);
}

// On the virtual clock the daemon waits for a quiet client by the host's clock: board time does
// not run ahead while the client idles, and the client is still dropped after its time-out.
class HttpServerVirtualClockTest : public HttpServerTest {
 protected:
  // The constructor runs before SetUp, which configures the clock from this member.
  HttpServerVirtualClockTest() { clockMode_ = OsClockMode::Virtual; }
};

TEST_F(HttpServerVirtualClockTest, AQuietClientIsDroppedWithoutMovingBoardTime) {
  startDaemon();
  EXPECT_EQ(curl(url("/status")).code, 202);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // If the daemon did not close the connection, recv would give up after 120 s with -1; an orderly
  // close gives 0, so the check on got tells the two apart.
  const timeval safetyNet{120, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &safetyNet, sizeof safetyNet);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port_));
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  // A request line without the empty line that ends the headers, so the daemon keeps waiting for
  // more. The - 1 in the send leaves out the terminating NUL.
  const char partial[] = "GET /status HTTP/1.0\r\n";
  ASSERT_EQ(::send(fd, partial, sizeof partial - 1, 0), static_cast<ssize_t>(sizeof partial - 1));
  const uint64_t before = osTickGet();
  char buffer[256];
  const ssize_t got = osBlockingCall([&] { return ::recv(fd, buffer, sizeof buffer, 0); });
  const uint64_t after = osTickGet();
  ::close(fd);
  EXPECT_EQ(got, 0) << "the quiet connection was not closed by the daemon";
  // One second's worth of ticks is allowed; a wait counted in virtual ticks would jump ahead by
  // the whole time-out.
  EXPECT_LE(after - before, static_cast<uint64_t>(osClkRateGet())) << "board time ran ahead";
  EXPECT_EQ(curl(url("/status")).code, 202);
}

// Last in the file: debugging, once switched off, stays off for the rest of the process.
TEST_F(HttpServerTest, DebuggingPrintsRequestLinesUntilSwitchedOff) {
  // The sink may be called from the daemon's thread while the test runs, so appending to the text
  // is locked.
  std::mutex m;
  std::string console;
  osConsoleSinkSet([&](const char* data, size_t length) {
    std::lock_guard<std::mutex> g(m);
    console.append(data, length);
  });
  startDaemon();
  EXPECT_EQ(curl(url("/status")).code, 202);
  // Switched off between the two requests, so the first must show on the console and the second
  // must not.
  disableHttpDebugging();
  EXPECT_EQ(curl(url("/form")).code, 200);
  httpShutdown();
  ASSERT_TRUE(waitDaemonEnded()) << "httpDaemon did not return";
  // The sink refers to local variables and must be taken away before they go out of scope. By now
  // the daemon has ended, so the text is read without the lock.
  osConsoleSinkSet(nullptr);
  EXPECT_NE(console.find("GET /status"), std::string::npos) << console;
  EXPECT_EQ(console.find("/form"), std::string::npos) << console;
}

}  // namespace
