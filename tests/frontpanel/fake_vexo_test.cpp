// The scripted fake vexo itself, through the module's bound table as the module's code calls it:
// scripts in order, errors, refused connections, status registers that clear on read, the event
// hook fired on demand and the per-connection log.
#include "tests/frontpanel/fake_vexo.h"

#include <gtest/gtest.h>

#include "frontpanel/lui_vexo.h"
#include "platform/kernel/kernel.h"
#include "platform/shell/symbols.h"

namespace {

// Drives the scripted fake through LUIvexo, the table the module binds, so the bind step and the
// call signatures are exercised along with the answers. SetUp empties the symbol table and the
// fake's scripts, installs the fake and opens one connection named LUIm, which is why each
// expected log begins with "open". Tests set scripts through the fake's own calls and read the
// results back through the table.
class FakeVexoTest : public ::testing::Test {
 protected:
  VexoHandle* handle = nullptr;
  char reply[64] = "";
  char error[64] = "";

  void SetUp() override {
    osClockConfigure(OsClockMode::Virtual, 60);
    shellSymClear();
    fakeVexoReset();
    ASSERT_EQ(fakeVexoInstall(), OS_OK);
    ASSERT_EQ(LUIvexo.VexoCreateNamedConnection("LUIm", &handle), 0);
  }
  void TearDown() override {
    fakeVexoUninstall();
    shellSymClear();
  }
  // The return code of VexoParse is dropped here. The error text stays in the fixture's error
  // buffer until the next parse, so check it before asking again.
  std::string ask(const char* command) {
    LUIvexo.VexoParse(handle, command, reply, sizeof reply, error, sizeof error);
    return reply;
  }
};

TEST_F(FakeVexoTest, OneShotAnswersComeFirstThenTheStandingOne) {
  fakeVexoReply("SYS:STAT:INST?", "ready");
  // Queued after the standing answer and in other letter case, yet used first: the three asks give
  // "venting", "vented" and then "ready".
  fakeVexoReplyOnce("sys:stat:inst?", {"venting", "", 0});
  fakeVexoReplyOnce("SYS:STAT:INST?", {"vented", "-222,\"bad\"", 0});
  EXPECT_EQ(ask("SYS:STAT:INST?"), "venting");
  EXPECT_STREQ(error, "");
  EXPECT_EQ(ask("Sys:Stat:Inst?"), "vented");
  EXPECT_STREQ(error, "-222,\"bad\"");
  EXPECT_EQ(ask("SYS:STAT:INST?"), "ready");
  EXPECT_EQ(ask("NO:SUCH?"), "");
  // The log keeps each command as it was sent, not as it was scripted.
  EXPECT_EQ(fakeVexoLog("LUIm"),
            (std::vector<std::string>{"open", "parse SYS:STAT:INST?", "parse Sys:Stat:Inst?",
                                      "parse SYS:STAT:INST?", "parse NO:SUCH?"}));
}

TEST_F(FakeVexoTest, RepliesAreCutToTheBuffer) {
  fakeVexoReply("X?", std::string(100, 'r'));
  // Eight bytes hold seven characters and the terminating NUL.
  char small[8];
  LUIvexo.VexoParse(handle, "X?", small, sizeof small, error, sizeof error);
  EXPECT_STREQ(small, "rrrrrrr");
}

TEST_F(FakeVexoTest, ADelayedAnswerTakesBoardTime) {
  fakeVexoScript("TEST:CONF?", {"0", "", 300});
  uint64_t start = osTickGet();
  EXPECT_EQ(ask("TEST:CONF?"), "0");
  EXPECT_GE(osTickGet() - start, 300u);
}

TEST_F(FakeVexoTest, RefusedConnectionsLeaveTheHandleNull) {
  fakeVexoCreateFails("LUIv", -2);
  // Starts as a non-null pointer, so the null found afterwards must have been written by the
  // refused call.
  VexoHandle* other = reinterpret_cast<VexoHandle*>(&other);
  EXPECT_EQ(LUIvexo.VexoCreateNamedConnection("LUIv", &other), -2);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(fakeVexoOpened(), (std::vector<std::string>{"LUIm", "LUIv"}));
  EXPECT_EQ(fakeVexoOpenCount(), 1);
}

TEST_F(FakeVexoTest, StatusEventsClearWhenRead) {
  fakeVexoStatus("LUIm", 0x04, 0, 0x40, 0x8000, 0x1000);
  uint16_t stb, std, alt, run, run2;
  ASSERT_EQ(LUIvexo.VexoGetStatus(handle, &stb, &std, &alt, &run, &run2), 0);
  EXPECT_EQ(stb, 0x04);
  EXPECT_EQ(alt, 0x40);
  EXPECT_EQ(run, 0x8000);
  EXPECT_EQ(run2, 0x1000);
  // Nothing sets new events between the two reads, so the status byte is still 4 while the event
  // registers read 0.
  ASSERT_EQ(LUIvexo.VexoGetStatus(handle, &stb, &std, &alt, &run, &run2), 0);
  EXPECT_EQ(stb, 0x04);
  EXPECT_EQ(alt | run | run2, 0);
}

int hookCalls = 0;
void hook(void* argument) { hookCalls += *static_cast<int*>(argument); }

TEST_F(FakeVexoTest, TheHookFiresOnDemandUntilTheConnectionCloses) {
  // With a step of 5, a total of 5 shows both that the hook ran once and that its argument came
  // through.
  int step = 5;
  hookCalls = 0;
  EXPECT_EQ(fakeVexoFireEvent("LUIm"), 0);
  ASSERT_EQ(LUIvexo.VexoSetupEventHook(handle, 0x04, 0x34, 0x40, 0xfcc0, 0x5007, &hook, &step), 0);
  EXPECT_EQ(fakeVexoFireEvent("LUIm"), 1);
  EXPECT_EQ(hookCalls, 5);
  ASSERT_EQ(LUIvexo.VexoCloseConnection(handle), 0);
  EXPECT_EQ(fakeVexoFireEvent("LUIm"), 0);
  EXPECT_EQ(LUIvexo.VexoParse(handle, "*IDN?", reply, sizeof reply, error, sizeof error), -1);
  EXPECT_EQ(fakeVexoLog("LUIm"), (std::vector<std::string>{"open", "hook 4 34 40 fcc0 5007",
                                                            "close", "closed handle used"}));
}

TEST_F(FakeVexoTest, TracesAreKeptFormatted) {
  LUIvexo.traceMsg("LUI: %s %d", "text", 7);
  LUIvexo.tracePrintf("line %x\n", 255);
  EXPECT_EQ(fakeVexoTraces(), (std::vector<std::string>{"LUI: text 7", "P: line ff\n"}));
  EXPECT_TRUE(fakeVexoTraced("text 7"));
  EXPECT_FALSE(fakeVexoTraced("absent"));
}

}  // namespace
