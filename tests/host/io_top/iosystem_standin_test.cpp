// The I/O-system stand-ins answer as iosystem.ini says, read again at each call, and log each
// call.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/host/server/server.h"
#include "platform/host/tallor/tallor.h"
#include "tests/host/io_top/io_top_world.h"
#include "tests/host/support/gtest_winelib.h"

namespace {

TEST(IoSystemStandins, ReadyAfterTheSetNumberOfPolls) {
  struct Row {
    const char* settings;
    std::vector<int> answers;
  };
  // With ReadyAfter=2 the first two polls answer 0 and the later ones 1; without the key the first
  // already answers 1. Section and key match in any case and with spaces around them, the same key
  // under [SERVER] has no effect here, and -1 stays at 0 for all five polls.
  const Row rows[] = {
      {"", {1, 1}},
      {"[TALLOR]\nReadyAfter=2\n", {0, 0, 1, 1}},
      {"[tallor]\n readyafter = 1\n", {0, 1}},
      {"[SERVER]\nReadyAfter=3\n", {1}},
      {"[TALLOR]\nReadyAfter=-1\n", {0, 0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.settings);
    io_top_test::worldReset();
    io_top_test::standinWrite(row.settings);
    // worldReset only clears files; each row's answers count from its own first poll.
    TallorReadyReset();
    std::vector<int> answers;
    for (size_t i = 0; i < row.answers.size(); ++i) answers.push_back(TallorReady());
    EXPECT_EQ(answers, row.answers);
    // Polls answered with 0 are logged as well, one line each.
    EXPECT_EQ(io_top_test::callLog(),
              std::vector<std::string>(row.answers.size(), "TALLOR 44 Ready()"));
  }
}

TEST(IoSystemStandins, SettableAnswersReadAtEachCall) {
  io_top_test::worldReset();
  // No real window: the value only has to come back from TopWindow and show up in the log as
  // 0x1234.
  HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1234));
  // The first round runs without iosystem.ini and so pins the default answers.
  EXPECT_EQ(TallorTopWindow(window), window);
  EXPECT_EQ(TallorCloseQuery(window), 1);
  EXPECT_EQ(ServerPoll(window), 1);
  EXPECT_EQ(TallorLinkAdd(2, "KIV", "a,b"), 0);
  EXPECT_EQ(TallorAddressAdd(2, 65, 1), 1);
  io_top_test::standinWrite(
      "[TALLOR]\nTopWindow=0x99\nCloseQuery=0\nLinkAdd=-1\nAddressAdd=0\n[SERVER]\nPoll=0\n");
  EXPECT_EQ(TallorTopWindow(window), reinterpret_cast<HWND>(static_cast<uintptr_t>(0x99)));
  EXPECT_EQ(TallorCloseQuery(window), 0);
  EXPECT_EQ(ServerPoll(window), 0);
  EXPECT_EQ(TallorLinkAdd(2, "KIV", "a,b"), -1);
  EXPECT_EQ(TallorAddressAdd(2, 65, 1), 0);
  const std::string h = io_top_test::handleText(window);
  const std::string calls[] = {"TALLOR 48 TopWindow(" + h + ")", "TALLOR 59 CloseQuery(" + h + ")",
                               "SERVER 9 Poll(" + h + ")", "TALLOR 13 LinkAdd(2, \"KIV\", \"a,b\")",
                               "TALLOR 16 AddressAdd(2, 65, 1)"};
  std::vector<std::string> expected;
  // The log holds arguments, not answers, so both rounds leave the same five lines, ten in all.
  for (int round = 0; round < 2; ++round) expected.insert(expected.end(), calls, calls + 5);
  EXPECT_EQ(io_top_test::callLog(), expected);
}

}  // namespace
