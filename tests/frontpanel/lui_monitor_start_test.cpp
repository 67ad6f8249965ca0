// The status task and the name request in the module's start: LUImain starts the status task
// beside the display and button tasks, and a start on an instrument the host already holds asks
// the host's list page (the tests' Python script) for the names once it has waited for the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontpanel/lui_http.h"
#include "frontpanel/lui_network.h"
#include "frontpanel/lui_status.h"
#include "tests/frontpanel/frontpanel_fixture.h"
#include "tests/frontpanel/list_page.h"

namespace {

class LuiMonitorStartTest : public FrontPanelTest {
 protected:
  void TearDown() override {
    hostWebPort = 80;
    hostWebTimeout = 600;
    LUIIPAddress[0] = '\0';
    FrontPanelTest::TearDown();
  }
};

TEST_F(LuiMonitorStartTest, LUImainStartsTheStatusTask) {
  scriptQ500();
  ASSERT_EQ(LUImain(), 0);
  const OsTaskId id = osTaskNameToId("LUImonSt");
  ASSERT_NE(id, OS_ERROR);
  int priority = 0;
  ASSERT_EQ(osTaskPriorityGet(id, &priority), OS_OK);
  EXPECT_EQ(priority, 150);
  ASSERT_TRUE(waitFor([] { return fakeVexoLog("LUIm").size() >= 2; }));
  EXPECT_EQ(fakeVexoLog("LUIm"), (std::vector<std::string>{"open", "hook 4 34 40 fcc0 5007"}));

  // Wired through: a fault change reaches the panel.
  fakeVexoReply("MSC:FLT:STAT?", "128");
  fakeVexoStatus("LUIm", 0x04, 0, 0x40, 0x2000, 0);
  ASSERT_EQ(fakeVexoFireEvent("LUIm"), 1);
  EXPECT_TRUE(waitFor([] { return panelDisplay() == "HIGH VACUUM PUMP ON PUMP DWN IN PROGRESS"; }))
      << panelDisplay();
}

TEST_F(LuiMonitorStartTest, AStartWhileTheHostHoldsTheInstrumentAsksForTheNames) {
  ListPage page("plain", "Lab Q500<br><b>127.0.0.3</b>");
  ASSERT_GT(page.port(), 0);
  hostWebPort = page.port();
  scriptQ500();
  fakeVexoReply("CONFIG:INST:LOCK?", "1,host,127.0.0.1");
  // The start waits 500 ticks for the host, then asks.
  const uint64_t start = osTickGet();
  ASSERT_EQ(LUImain(), 0);
  EXPECT_GE(osTickGet() - start, 500u);
  EXPECT_EQ(LUIQuorvistLock, 1);
  EXPECT_STREQ(LUIIPQuorvist, "127.0.0.1");
  EXPECT_STREQ(LUIInstrumentName, "Lab Q500");
  EXPECT_STREQ(LUIIPGC, "127.0.0.3");
  ASSERT_TRUE(page.waitRequests(1));
  // The request names the controller's own address, the one the network menu shows.
  ASSERT_NE(LUIIPAddress[0], '\0');
  EXPECT_EQ(page.requests(), (std::vector<std::string>{"GET /XDVList.html?XDV_IP=" +
                                                       std::string(LUIIPAddress) +
                                                       " HTTP/1.0"}));
}

TEST_F(LuiMonitorStartTest, AStartOnAFreeInstrumentAsksNothing) {
  ListPage page("plain", "Lab Q500<br><b>127.0.0.3</b>");
  hostWebPort = page.port();
  scriptQ500();
  const uint64_t start = osTickGet();
  ASSERT_EQ(LUImain(), 0);
  EXPECT_LT(osTickGet() - start, 500u);
  EXPECT_STREQ(LUIInstrumentName, "not found");
  EXPECT_STREQ(LUIIPGC, "not found");
  EXPECT_TRUE(page.requests().empty());
}

}  // namespace
