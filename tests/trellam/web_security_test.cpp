// Who may use the pages, end to end: curl from another loopback address under a rule that leaves
// it out, foreign Host headers, and an unusable rule; and the Host check against the host table.
#include <string>

#include "platform/kernel/hosts.h"
#include "platform/kernel/io.h"
#include "tests/trellam/trellam_fixture.h"
#include "trellam/web_network.h"
#include "trellam/web_ramdisk.h"
#include "trellam/web_security.h"

namespace {

using WebSecurity = TrellamTest;

TEST_F(WebSecurity, APeerOutsideTheRuleIsRefusedPagesAndFilesAlike) {
  ASSERT_EQ(ramdisk(), OS_OK);
  FILE* file = osFopen("/www/textFiles/note.txt", "w");
  ASSERT_NE(file, nullptr);
  std::fputs("a static file\n", file);
  std::fclose(file);
  std::snprintf(webAccessRule, sizeof webAccessRule, "127.0.0.1/32");
  startServer();

  const std::vector<std::string> fromOther = {"--interface", "127.0.0.2"};
  EXPECT_EQ(trellamCurl(url("/index.html"), fromOther).httpStatus, 403);
  EXPECT_EQ(trellamCurl(url("/textFiles/note.txt"), fromOther).httpStatus, 403);
  EXPECT_EQ(trellamCurl(url("/myshutdown.html"), fromOther).httpStatus, 403);
  // The same requests from the admitted address.
  EXPECT_EQ(trellamCurl(url("/index.html")).httpStatus, 200);
  const CurlAnswer note = trellamCurl(url("/textFiles/note.txt"));
  // The file does exist and can be fetched, so the 403 above came from the rule and not from a bad
  // path.
  EXPECT_EQ(note.httpStatus, 200);
  EXPECT_EQ(note.body, "a static file\n");
  EXPECT_TRUE(osTaskIdVerify(server)) << "a refused shutdown leaves the server running";
}

TEST_F(WebSecurity, AHostHeaderMustNameThisController) {
  startServer();
  // Each request goes to the same server from the same address; only the Host header changes, so
  // the status depends on that header alone. A browser led here by a foreign name still sends that
  // name, which is how such a request is told apart. The port may be left out, but a port without
  // a name is refused.
  const std::string portPart = ":" + std::to_string(port);
  const struct {
    std::string host;
    int status;
  } cases[] = {
      {"127.0.0.1" + portPart, 200},
      {"localhost" + portPart, 200},
      {"localhost", 200},
      {IPAddress + portPart, 200},
      {"rebound.example" + portPart, 403},
      {"rebound.example", 403},
      {"10.9.8.7" + portPart, 403},
      {"[::1]" + portPart, 403},
      {portPart, 403},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trellamCurl(url("/index.html"), {"-H", "Host: " + c.host}).httpStatus, c.status)
        << c.host;
  }
}

TEST_F(WebSecurity, AnUnusableRuleAdmitsNobodyAndIsTracedOncePerText) {
  startServer();
  // The rule is changed while the server runs, so it must be looked at again for later requests. A
  // prefix of 40 is malformed because an IPv4 address has only 32 bits.
  for (const char* rule : {"", "127.0.0.1/40"}) {
    std::snprintf(webAccessRule, sizeof webAccessRule, "%s", rule);
    EXPECT_EQ(trellamCurl(url("/index.html")).httpStatus, 403) << rule;
    EXPECT_EQ(trellamCurl(url("/getMainMenu")).httpStatus, 403) << rule;
  }
  size_t empty = 0;
  size_t malformed = 0;
  for (const std::string& line : trellamFakeLog().traces) {
    if (line == "webAccessRule is empty: no client may use the web pages\n") ++empty;
    if (line ==
        "webAccessRule \"127.0.0.1/40\" is malformed: no client may use the web pages\n") {
      ++malformed;
    }
  }
  // Each rule refused two requests but may leave only one line, so four refusals give two traces
  // in all. Without that limit, repeated requests would flood the log.
  EXPECT_EQ(empty, 1u);
  EXPECT_EQ(malformed, 1u);
  std::snprintf(webAccessRule, sizeof webAccessRule, "10.0.0.0/8,127.0.0.0/30");
  EXPECT_EQ(trellamCurl(url("/index.html")).httpStatus, 200);
}

TEST_F(WebSecurity, HostNamesOfTheHostTableCountOnlyWhenTheyResolveToThisController) {
  GetBootupInfo();
  // Being in the host table is not enough: "labpc" resolves to another machine's address and is
  // refused, while "alias" resolves to loopback and counts as this controller.
  ASSERT_EQ(hostAdd("labpc", "10.1.1.1"), OS_OK);
  ASSERT_EQ(hostAdd("alias", "127.0.0.1"), OS_OK);
  char own[HOST_NAME_MAX_LENGTH + 1];
  ASSERT_EQ(osGethostname(own, sizeof own), OS_OK);
  const struct {
    std::string host;
    bool ours;
  } cases[] = {
      {"alias:80", true},       {"alias", true},       {own, true},
      {"localhost:8080", true}, {"127.0.0.1", true},   {IPAddress, true},
      {"labpc", false},         {"10.1.1.1", false},   {"unknown", false},
      {"", false},              {":80", false},        {"[::1]:80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(WEBHostNamesUs(c.host.c_str()), c.ours) << c.host;
  EXPECT_FALSE(WEBHostNamesUs(nullptr));
  // Takes the two added names out again so that they do not stay in the host table after the test.
  hostDelete("labpc", "10.1.1.1");
  hostDelete("alias", "127.0.0.1");
}

}  // namespace
