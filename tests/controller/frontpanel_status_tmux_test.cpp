// The front panel follows the host's lock, end to end and in real time (the set-up is the
// fixture's), with a LAN session of this test from 127.0.0.2 as the host. Locking makes the
// status task fetch the host's names, which the host menu shows, and the chromatograph's address,
// which the network menu shows; releasing brings "local" and "not found" back; a standard web
// server's answer with headers gives the same name.
#include <gtest/gtest.h>

#include <string>

#include "tests/controller/frontpanel_tmux_fixture.h"

namespace {

using FrontPanelStatusTmux = FrontPanelTmux;

TEST_F(FrontPanelStatusTmux, TheHostsLockBringsItsNamesToThePanel) {
  const int pagePort = startSessionAndPage();
  ASSERT_GT(pagePort, 0) << capture("page");
  const auto controller = startPanel(pagePort);
  ASSERT_TRUE(controller);

  std::string screen;
  HostSession host(controller->port(), "127.0.0.2");
  ASSERT_TRUE(host.ok());
  ASSERT_EQ(host.send("CONFIG:INST:LOCK 1,'host','127.0.0.2'"), 0);
  EXPECT_EQ(host.ask("CONFIG:INST:LOCK?"), "1,host,127.0.0.2");

  ASSERT_TRUE(stepTo(boxed("The instrument is   remote"), &screen)) << screen;
  key("i");
  ASSERT_TRUE(shows(boxed("Name of instrument  Lab Q500"), &screen)) << screen;
  // The page was asked for this controller's entry, once per lock.
  const std::string page = capture("page");
  EXPECT_NE(page.find("request GET /XDVList.html?XDV_IP="), std::string::npos) << page;
  // The chromatograph's address as the status task took it (its trace, read over the LAN).
  const std::string ring = host.traceRing();
  EXPECT_NE(ring.find("LUI message: LUIIPGC           = 127.0.0.3"), std::string::npos) << ring;
  EXPECT_NE(ring.find("LUI message: LUIIPQuorvist  = 127.0.0.2"), std::string::npos) << ring;

  // Released: the name screen follows at its next refresh, and the instrument is local again.
  ASSERT_EQ(host.send("CONFIG:INST:LOCK OFF"), 0);
  EXPECT_EQ(host.ask("CONFIG:INST:LOCK?"), "0,<none>,0.0.0.0");
  ASSERT_TRUE(shows(boxed("Name of instrument  not found"), &screen)) << screen;
  ASSERT_TRUE(stepTo(boxed("The instrument is   local"), &screen)) << screen;

  // A standard web server on the same port: its headers are no part of the name.
  ASSERT_EQ(startPage("http", pagePort), pagePort) << capture("page");
  ASSERT_EQ(host.send("CONFIG:INST:LOCK 1,'host','127.0.0.2'"), 0);
  ASSERT_TRUE(shows(boxed("The instrument is   remote"), &screen)) << screen;
  key("i");
  ASSERT_TRUE(shows(boxed("Name of instrument  Lab Q500"), &screen)) << screen;
  EXPECT_NE(capture("page").find("request GET /XDVList.html?XDV_IP="), std::string::npos);
  // The network menu's chromatograph screen shows the address the page gave.
  ASSERT_TRUE(pressUntil("m", boxed(">Network menu<"), &screen)) << screen;
  ASSERT_TRUE(stepTo(boxed("IP GC               127.0.0.3"), &screen)) << screen;
  ASSERT_EQ(host.send("CONFIG:INST:LOCK OFF"), 0);
  key("q");
}

}  // namespace
