// The name request to the host PC's list page: what the reply makes of the instrument's name and
// the chromatograph's address, a standard web server's headers, the failures that keep the old
// names, and a host that never answers holding the caller only for the time-out. The page is the
// tests' Python script on a free port; the clock is the virtual one.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>

#include "frontpanel/lui.h"
#include "frontpanel/lui_exports.h"
#include "frontpanel/lui_http.h"
#include "frontpanel/lui_network.h"
#include "tests/frontpanel/fp_fixture.h"
#include "tests/frontpanel/list_page.h"

namespace {

// The request code is driven through the module's globals: it reads the host address, port and
// time-out and leaves its results in LUIInstrumentName and LUIIPGC. SetUp therefore gives these
// known values before each test, and TearDown puts the defaults back, because a changed port or
// time-out would carry over into the next test of the process.
class LuiHttpTest : public FrontPanelUiTest {
 protected:
  void SetUp() override {
    FrontPanelUiTest::SetUp();
    // The count given to cpystrn leaves out the terminator, so 20 means up to 20 characters plus a
    // NUL and needs 21 bytes.
    cpystrn(LUIIPAddress, "10.1.2.3", 20);
    cpystrn(LUIIPQuorvist, "127.0.0.1", 20);
    setNames("Old name", "10.9.9.9");
    // Address and connection failures are reported on standard error, so the text is collected
    // here for errorText. The callback holds a pointer to this fixture, which is why TearDown
    // replaces it before the fixture goes away.
    ASSERT_EQ(osTaskStdSet(0, OS_STD_ERR,
                           [this](const char* data, size_t length) {
                             std::lock_guard<std::mutex> hold(errLock);
                             errors.append(data, length);
                           }),
              OS_OK);
  }
  void TearDown() override {
    osTaskStdSet(0, OS_STD_ERR, {});
    hostWebPort = 80;
    hostWebTimeout = 600;
    LUIIPAddress[0] = LUIIPQuorvist[0] = LUIIPGC[0] = '\0';
    FrontPanelUiTest::TearDown();
  }
  static void setNames(const char* name, const char* gc) {
    cpystrn(LUIInstrumentName, name, 20);
    cpystrn(LUIIPGC, gc, 20);
  }
  std::string errorText() {
    std::lock_guard<std::mutex> hold(errLock);
    return errors;
  }
  // One name request answered by the page.
  void requestFrom(ListPage& page) {
    // A failed ASSERT in a helper leaves the helper and not the test; the request is then not sent
    // and the caller's own checks still run.
    ASSERT_GT(page.port(), 0);
    hostWebPort = page.port();
    LUIHostNameRequest(false);
  }

  std::mutex errLock;
  std::string errors;
};

// mode, body and extra go to the page's script; name and gc are the texts expected in the two
// globals afterwards.
struct ReplyCase {
  const char* label;
  const char* mode;
  std::string body;
  std::vector<std::string> extra;
  const char* name;
  const char* gc;
};

TEST_F(LuiHttpTest, TheReplyGivesTheNameAndTheChromatograph) {
  const ReplyCase cases[] = {
      {"entry", "plain", "Lab Q500<br><b>127.0.0.3</b>", {}, "Lab Q500", "127.0.0.3"},
      {"in two pieces", "plain", "Lab Q500<br><b>127.0.0.3</b>", {"--split", "5"}, "Lab Q500",
       "127.0.0.3"},
      {"a standard web server", "http", "Lab Q500<br><b>127.0.0.3</b>", {}, "Lab Q500",
       "127.0.0.3"},
      {"headers in a split answer", "http", "Lab Q500<br><b>127.0.0.3</b>", {"--split", "20"},
       "Lab Q500", "127.0.0.3"},
      {"headers ended by a bare line feed", "plain",
       "HTTP/1.0 200 OK\nServer: x\n\nBench 7<br><b>10.0.0.7</b>", {}, "Bench 7", "10.0.0.7"},
      {"headers without an end", "plain", "HTTP/1.0 200 OK\r\nServer: x\r\n", {},
       "WWW server error", "WWW server error"},
      {"name of 25", "plain", "ABCDEFGHIJKLMNOPQRSTUVWXY<br><b>10.0.0.9</b>", {},
       "ABCDEFGHIJKLMNOPQRST", "10.0.0.9"},
      {"starts with <", "plain", "<br><b>10.0.0.9</b>", {}, "", "10.0.0.9"},
      {"no markup", "plain", "nothing to see", {}, "WWW server error", "WWW server error"},
      {"one >", "plain", "Lab<br>", {}, "Lab", "WWW server error"},
      {"nothing after the second >", "plain", "Lab<br><b>", {}, "Lab", "WWW server error"},
      {"< right after the second >", "plain", "Lab<br><b><", {}, "Lab", ""},
      {"address of 25", "plain", "Lab<br><b>1234567890123456789012345</b>", {}, "Lab",
       "12345678901234567890"},
      {"empty answer", "plain", "", {}, "WWW server error", "WWW server error"},
      {"a negative number out of the codes", "plain", "-5 bench<br><b>1.1.1.1</b>", {},
       "-5 bench", "1.1.1.1"},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Set again for each case, so that a result left by the case before cannot pass for this one.
    setNames("Old name", "10.9.9.9");
    ListPage page(c.mode, c.body, c.extra);
    requestFrom(page);
    EXPECT_STREQ(LUIInstrumentName, c.name);
    EXPECT_STREQ(LUIIPGC, c.gc);
    // The page logs requests in its own process, so the test waits for the entry before it
    // compares the list.
    ASSERT_TRUE(page.waitRequests(1));
    EXPECT_EQ(page.requests(),
              std::vector<std::string>{"GET /XDVList.html?XDV_IP=10.1.2.3 HTTP/1.0"});
  }
}

TEST_F(LuiHttpTest, TheListPagesErrorCodesKeepTheNames) {
  // These four numbers are the page's error codes; a body starting with -5, as in the test above,
  // is taken as an ordinary name.
  for (int code : {-1, -2, -3, -4}) {
    SCOPED_TRACE(code);
    ListPage page("error", "", {"--code", std::to_string(code)});
    requestFrom(page);
    EXPECT_STREQ(LUIInstrumentName, "Old name");
    EXPECT_STREQ(LUIIPGC, "10.9.9.9");
  }
  // The same through a standard web server: the code is the body behind its headers.
  ListPage page("http", "-3");
  requestFrom(page);
  EXPECT_STREQ(LUIInstrumentName, "Old name");
  EXPECT_STREQ(LUIIPGC, "10.9.9.9");
}

TEST_F(LuiHttpTest, AStandardWebServersAnswerLeavesTheBodyAlone) {
  const std::string body = "Lab Q500<br><b>127.0.0.3</b>";
  ListPage page("http", body);
  hostWebPort = page.port();
  char buffer[LUI_HTTP_BUFFER];
  // The returned length counts the body alone, with the headers already removed from the buffer.
  EXPECT_EQ(LUIhttp_get(buffer), static_cast<int>(body.size()));
  EXPECT_EQ(std::string(buffer), body);
}

TEST_F(LuiHttpTest, AnAnswerLongerThanTheBufferIsCut) {
  std::string body(1500, 'x');
  // A repeating alphabet makes a lost or shifted piece visible, which a body of equal letters
  // would hide.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  ListPage page("plain", body);
  hostWebPort = page.port();
  // The eight extra bytes stay '#' unless the call writes beyond the size it was promised.
  char buffer[LUI_HTTP_BUFFER + 8];
  std::memset(buffer, '#', sizeof buffer);
  // One byte of the buffer is kept for the terminator, hence one character less than its size.
  EXPECT_EQ(LUIhttp_get(buffer), LUI_HTTP_BUFFER - 1);
  EXPECT_EQ(std::string(buffer), body.substr(0, LUI_HTTP_BUFFER - 1));
  EXPECT_EQ(buffer[LUI_HTTP_BUFFER], '#');  // nothing written past the caller's buffer
}

TEST_F(LuiHttpTest, NoAddressMeansNoConnectionAndTheOldNames) {
  ListPage page("plain", "Lab Q500<br><b>127.0.0.3</b>");
  hostWebPort = page.port();
  for (const char* host : {"n/a", "", "127.0.0", "256.1.1.1"}) {
    SCOPED_TRACE(host);
    cpystrn(LUIIPQuorvist, host, 20);
    // With the virtual clock, an unchanged tick count shows that the call came back without
    // waiting.
    const uint64_t before = osTickGet();
    char buffer[LUI_HTTP_BUFFER];
    EXPECT_EQ(LUIhttp_get(buffer), -1);
    EXPECT_EQ(osTickGet(), before);
    LUIHostNameRequest(false);
    EXPECT_STREQ(LUIInstrumentName, "Old name");
    EXPECT_STREQ(LUIIPGC, "10.9.9.9");
  }
  EXPECT_NE(errorText().find("ADDRESS RESOLUTION: "), std::string::npos) << errorText();
  // A request that did reach the page would have been logged by now.
  cpystrn(LUIIPQuorvist, "127.0.0.1", 20);
  // This good request is logged after any earlier one, so a total of one proves that the four bad
  // addresses sent nothing.
  LUIHostNameRequest(false);
  ASSERT_TRUE(page.waitRequests(1));
  EXPECT_EQ(page.requests().size(), 1u);
}

TEST_F(LuiHttpTest, AClosedPortFailsAndKeepsTheNames) {
  int port;
  {
    // The page is destroyed at the end of the block, which leaves a port number where nobody
    // listens any more.
    ListPage gone("plain", "x<");
    port = gone.port();
  }
  ASSERT_GT(port, 0);
  hostWebPort = port;
  char buffer[LUI_HTTP_BUFFER];
  EXPECT_EQ(LUIhttp_get(buffer), -1);
  EXPECT_STREQ(buffer, "");
  // The message checked below is traced with the debug switch on; it is cleared right after the
  // request so that it covers nothing else.
  LUISetDebug();
  LUIHostNameRequest(true);
  LUIClearDebug();
  EXPECT_STREQ(LUIInstrumentName, "Old name");
  EXPECT_STREQ(LUIIPGC, "10.9.9.9");
  EXPECT_NE(errorText().find("CONNECTING TO 127.0.0.1: "), std::string::npos) << errorText();
  EXPECT_TRUE(fakeVexoTraced("LUI message: WWW server error\n"));
}

TEST_F(LuiHttpTest, AHostThatNeverAnswersHoldsTheCallerForTheTimeOutOnly) {
  ListPage page("silent", "");
  hostWebPort = page.port();
  // Two different values show that the wait follows hostWebTimeout and is not a fixed length.
  for (int timeout : {120, 600}) {
    SCOPED_TRACE(timeout);
    hostWebTimeout = timeout;
    const uint64_t before = osTickGet();
    char buffer[LUI_HTTP_BUFFER];
    // A connection that brings no data returns 0 with an empty buffer, unlike the -1 of a failed
    // connection.
    EXPECT_EQ(LUIhttp_get(buffer), 0);
    EXPECT_STREQ(buffer, "");
    // The connect is answered by the host's stack at once; the one receive wait runs out.
    EXPECT_EQ(osTickGet() - before, static_cast<uint64_t>(timeout));
  }
  ASSERT_TRUE(page.waitRequests(2));
}

TEST_F(LuiHttpTest, TheStartUpsTraceShowsTheErrorCode) {
  ListPage page("error", "", {"--code", "-3"});
  hostWebPort = page.port();
  LUISetDebug();
  LUIHostNameRequest(true);
  LUIClearDebug();
  // The number comes from the reply's body, so the trace tells a refusal by the page from a failed
  // connection, which traces "WWW server error".
  EXPECT_TRUE(fakeVexoTraced("LUI message: HTTP returns = -3\n"));
  EXPECT_STREQ(LUIInstrumentName, "Old name");
}

TEST_F(LuiHttpTest, AnOwnAddressNotReadYetIsFoundForTheRequest) {
  // With the own address empty, the request has to look it up itself before it can fill in XDV_IP.
  LUIIPAddress[0] = '\0';
  in_addr own{};
  own.s_addr = LUIGetHostID();
  ASSERT_NE(own.s_addr, 0u);
  // inet_ntoa returns a static buffer that its next call overwrites, so the text is copied at
  // once.
  const std::string expected = inet_ntoa(own);
  ListPage page("plain", "Lab<br><b>1.2.3.4</b>");
  hostWebPort = page.port();
  LUIHostNameRequest(false);
  ASSERT_TRUE(page.waitRequests(1));
  EXPECT_EQ(page.requests()[0], "GET /XDVList.html?XDV_IP=" + expected + " HTTP/1.0");
  EXPECT_STREQ(LUIInstrumentName, "Lab");
}

TEST_F(LuiHttpTest, PortAndTimeOutAreShellVariablesOfTheModule) {
  EXPECT_EQ(hostWebPort, 80);
  EXPECT_EQ(hostWebTimeout, 600);
  // Without this count the loop would also pass if neither variable were exported.
  int found = 0;
  for (const ShellSymbol& sym : frontpanelExports()) {
    if (sym.name == "hostWebPort" || sym.name == "hostWebTimeout") {
      ++found;
      EXPECT_EQ(sym.type, ShellSymType::IntVar) << sym.name;
      // Comparing addresses makes sure that a change made from the shell reaches the variable the
      // request code reads, not a copy.
      EXPECT_EQ(sym.storage, sym.name == "hostWebPort" ? static_cast<void*>(&hostWebPort)
                                                       : static_cast<void*>(&hostWebTimeout));
    }
  }
  EXPECT_EQ(found, 2);
}

}  // namespace
