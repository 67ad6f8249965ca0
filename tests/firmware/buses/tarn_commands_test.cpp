// The bus as the firmware uses it: discovery and the identification table, lookup by
// identification, per-node error texts, the request forms, the bus lock, the reply comparison
// and the nodes' self-test.
#include <cstring>
#include <string>
#include <vector>

#include "tests/firmware/buses/bus_fixture.h"

namespace {

class TarnCommandsTest : public BusTest {
 protected:
  static std::vector<std::string> traceTexts() {
    std::vector<std::string> out;
    for (const std::string& line : traceLines(MainTraceBuffer())) out.push_back(line);
    return out;
  }
  // Counts the lines of the whole trace that contain the text. The tests here do not clear the
  // trace, so those that need the lines of one action compare the count before and after it.
  static size_t traced(const std::string& text) {
    size_t n = 0;
    for (const std::string& line : traceTexts())
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }
  // Builds the string from a fixed length, so an empty slot comes out as TARN_ID_BYTES zero
  // characters and not as an empty string.
  static std::string slot(int address) {
    return std::string(reinterpret_cast<const char*>(IDString[address]), TARN_ID_BYTES);
  }
};

// The cases share one table. The ignored round follows one that filled slot 3, so its empty slot
// shows that discovery drops old entries. The result is -1 when no node is kept, even though both
// answered; one silent node does not matter while another is found.
TEST_F(TarnCommandsTest, DiscoveryFillsTheTableUnlessNodesAreIgnored) {
  struct Case {
    const char* what;
    bool ignore;
    bool silentThree;
    int result;
    std::vector<const char*> traced;
    bool slotThree;
  } cases[] = {
      {"found", false, false, 0,
       {"   Found TARN TO LON CONV at address 3.", "   Found NODE AT FIVE     at address 5."},
       true},
      {"ignored", true, false, -1,
       {"   Ignoring TARN TO LON CONV at address 3.", "   Ignoring NODE AT FIVE     at address 5."},
       false},
      {"a silent node is not found", false, true, 0, {"   Found NODE AT FIVE "}, false},
  };
  for (const Case& c : cases) {
    IgnoreTARN = c.ignore;
    TarnNodeKnobs k;
    k.silent = c.silentThree;
    ASSERT_EQ(tarnNodeKnobsSet(3, k), 0);
    resetTraceTime();
    EXPECT_EQ(findCommandBusDevices(), c.result) << c.what;
    for (const char* text : c.traced) EXPECT_GE(traced(text), 1u) << c.what << ": " << text;
    EXPECT_EQ(IDString[3][0] != 0, c.slotThree) << c.what;
    EXPECT_EQ(slot(4), std::string(TARN_ID_BYTES, '\0')) << c.what;
  }
  EXPECT_GE(traced("   Processed addresses 0-7 in "), 3u);
}

// When the first round keeps no node, start-up probes a second time and then traces once that
// nothing was found; it still returns 0. The case that removes the nodes stands last, because the
// loop does not put them back.
TEST_F(TarnCommandsTest, StartUpProbesTwiceWhenNothingIsKept) {
  struct Case {
    bool ignore;
    bool nodes;
    size_t rounds;
    bool nothing;
  } cases[] = {{false, true, 1, false}, {true, true, 2, true}, {false, false, 2, true}};
  for (const Case& c : cases) {
    if (!c.nodes) tarnBusClear();
    IgnoreTARN = c.ignore;
    const size_t before = traced("   Processed addresses 0-7 in ");
    const size_t nothingBefore = traced("   No TARN devices found at ANY address.");
    EXPECT_EQ(initCommandBus(1), 0);
    EXPECT_EQ(traced("   Processed addresses 0-7 in ") - before, c.rounds);
    EXPECT_EQ(traced("   No TARN devices found at ANY address.") - nothingBefore,
              c.nothing ? 1u : 0u);
  }
  EXPECT_EQ(initCommandBus(0), 0);
}

// Address 0 means no match, which an empty or null string gets too. A shorter string matches as a
// prefix, so "TARN" finds 3, and the tail of "TARN TO LON CONVXXXX" lies past the 16 characters
// compared.
TEST_F(TarnCommandsTest, LookupComparesAtMostSixteenCharacters) {
  struct Case {
    const char* id;
    uint8_t address;
  } cases[] = {{"TARN TO LON CONV", 3}, {"TARN TO LON CONVXXXX", 3}, {"TARN TO LON CONVERTER", 3},
               {"TARN", 3},             {"NODE AT FIVE", 5},         {"NODE AT SIX", 0},
               {"", 0},                 {nullptr, 0}};
  for (const Case& c : cases) EXPECT_EQ(AdrOfBusID(c.id), c.address) << (c.id ? c.id : "null");
}

// A text registered for the node wins over one registered under address 0, which serves any node,
// and that one wins over the common text. Code 9 therefore gives node 5 its own text and node 3
// the one from address 0, while code 10 has neither. Addresses run up to 7, so 8 is refused.
TEST_F(TarnCommandsTest, RegisteredErrorTextsReplaceTheCommonOnes) {
  EXPECT_EQ(RegisterCommandBusErrorString(7, 9, "Seven: %d."), 0);
  EXPECT_EQ(RegisterCommandBusErrorString(8, 9, "never"), -1);
  EXPECT_TRUE(isPosted("Attempted to register error for adr = 8, max = 7")) << postedTexts();
  ASSERT_EQ(RegisterCommandBusErrorString(5, 9, "Node five failed: %d (%d)."), 0);
  ASSERT_EQ(RegisterCommandBusErrorString(0, 9, "Any node: %d."), 0);
  struct Case {
    uint8_t address;
    uint8_t code;
    const char* text;
  } cases[] = {{5, 9, "TARN(A=5,C=0,B=0/0): Node five failed: 9 (0)."},
               {3, 9, "TARN(A=3,C=0,B=0/0): Any node: 9."},
               {3, 10, "TARN(A=3,C=0,B=0/0): Response showed error = 10(0)."},
               {3, 6, "TARN(A=3,C=0,B=0/0): Sent another address before unaddressing."}};
  for (const Case& c : cases) {
    TarnNodeKnobs k;
    k.errorCode = c.code;
    ASSERT_EQ(tarnNodeKnobsSet(c.address, k), 0);
    posted().clear();
    uint8_t reply[32];
    uint16_t got = 0;
    EXPECT_EQ(IssueBusQuery(c.address, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, reply,
                            32, &got, 0),
              -2);
    EXPECT_TRUE(isPosted(c.text)) << c.text << "\n" << postedTexts();
    tarnNodeKnobsSet(c.address, TarnNodeKnobs{});
  }
}

TEST_F(TarnCommandsTest, RequestFormsSendTheirDataAndKeepTheirStatus) {
  // The lock is held through the whole test, so the requests must also work for a caller that
  // already has the bus.
  ASSERT_EQ(LockCommandBus(0), 0);
  uint8_t reply[40] = {};
  uint16_t got = 0;
  EXPECT_EQ(IssueBusQueryString(5, 0, "HELLO", reply, 40, &got, 0), 0);
  EXPECT_EQ(got, 32);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 12), "NODE AT FIVE");
  std::vector<TarnLogEntry> frames = logOf(TarnLogKind::Frame);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].bytes, (std::vector<uint8_t>{'H', 'E', 'L', 'L', 'O'})) << "no NUL sent";
  // A command form takes a reply without data: a follow-up with nothing held answers so.
  uint8_t a[2] = {0, 9}, b[1] = {7};
  tarnBusLogClear();
  EXPECT_EQ(IssueBusCommand(5, 0x21, a, 2, b, 1, nullptr, 0, 0), 0);
  frames = logOf(TarnLogKind::Frame);
  ASSERT_EQ(frames.size(), 1u);
  // The two blocks arrive as one run of bytes, in argument order.
  EXPECT_EQ(frames[0].bytes, (std::vector<uint8_t>{0, 9, 7}));
  EXPECT_EQ(IssueBusCommandString(5, 0x21, "", 0), 0);
  EXPECT_EQ(IssueBusCommandStringQuiet(5, 0x21, nullptr, 0), 0);
  EXPECT_TRUE(postedCopy().empty()) << postedTexts();

  // Loud and quiet failures: the same status, texts only from the loud one.
  struct Case {
    bool quiet;
    bool texts;
  } cases[] = {{false, true}, {true, false}};
  for (const Case& c : cases) {
    posted().clear();
    const int32_t status =
        c.quiet ? IssueBusQueryQuiet(4, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, reply,
                                     32, &got, 0)
                : IssueBusQuery(4, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, reply, 32,
                                &got, 0);
    EXPECT_EQ(status, -2);
    // The quiet form drops the posts alone: the status is still returned and stored for the
    // calling process, and the successful request further down sets it back to 0.
    EXPECT_EQ(MyProcessExtraInfo()->lastStatus, -2);
    EXPECT_EQ(isPosted("Error getting response = -101."), c.texts) << postedTexts();
  }
  EXPECT_EQ(IssueBusCommandQuiet(4, 0, nullptr, 0, nullptr, 0, nullptr, 0, 0), -2);
  EXPECT_EQ(IssueBusQueryStringQuiet(3, 0, "X", reply, 32, &got, 0), 0);
  EXPECT_EQ(MyProcessExtraInfo()->lastStatus, 0);
  EXPECT_EQ(UnlockCommandBus(), 0);
}

// VerifyBusResponse compares with the reply the driver kept from the query, not with the local
// buffer, which it is not given. It returns 0 for a match, or else the position of the first
// difference, counted from 1.
TEST_F(TarnCommandsTest, VerifyShowsAWindowAroundTheFirstDifference) {
  uint8_t reply[32];
  uint16_t got = 0;
  ASSERT_EQ(IssueBusQuery(3, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, reply, 32, &got,
                          0),
            0);
  // The reply's data: "TARN TO LON CONVERTER" (T 84, A 65, R 82, N 78, space 32).
  struct Case {
    const char* expected;
    int result;
    const char* detail;
  } cases[] = {
      {"TARN", 0, nullptr},
      {"TARX T", 4, "6: 65/65,82/82,88/78,32/32,84/84."},
      {"TARN X", 6, "6: 78/78,32/32,88/84,-,-."},
      {"TARNXT", 5, "6: 82/82,78/78,88/32,84/84,-."},
      {"X", 1, "1: 88/84."},
      {"TX", 2, "2: 84/84,88/65."},
      {"TARX", 4, "4: 84/84,65/65,82/82,88,78."},
      {"XARN ", 1, "5: 88/84."},
      {"TXRN ", 2, "5: 84/84,88/65,82/82."},
  };
  // A pair is expected/received. With six expected bytes the window runs from two before the
  // difference to two after, with a dash past the expected length: "TARN X" differs at byte 6 and
  // shows bytes 4 and 5, then 88/84 and two dashes. Shorter expected data can get a narrower
  // window: "TXRN " differs at 2 and shows bytes 1 to 3.
  for (const Case& c : cases) {
    posted().clear();
    const uint16_t length = static_cast<uint16_t>(std::strlen(c.expected));
    EXPECT_EQ(VerifyBusResponse(reinterpret_cast<const uint8_t*>(c.expected), length), c.result)
        << c.expected;
    if (c.detail == nullptr) {
      EXPECT_TRUE(postedCopy().empty()) << c.expected;
      continue;
    }
    const std::string text =
        "TARN verify error @ byte " + std::to_string(c.result) + " of " + c.detail;
    EXPECT_TRUE(isPosted(text)) << text << "\n" << postedTexts();
  }
}

// testCommandBus returns 0 in every case here; failures show as posts. Their exact number is
// checked, so node 3, which is tested along with node 5, must add none.
TEST_F(TarnCommandsTest, SelfTestPostsWhatEachNodeFails) {
  struct Case {
    const char* what;
    TarnNodeKnobs five;
    std::vector<const char*> posted;
    bool checksums;
  };
  TarnNodeKnobs ram, rom, both, noData, busy, busyTwice;
  ram.ramFailure = true;
  rom.romFailure = true;
  both.ramFailure = both.romFailure = true;
  noData.dataLimit = 0;
  // A busy answer is too short to end the reception: each wait lasts the whole 5 s floor of the
  // self-test, so one follow-up is all its poll limit allows.
  busy.busyPolls = 1;
  // The second busy answer comes when the limit is used up, so it is reported, for command 33,
  // which is 0x21, the follow-up to command 1.
  busyTwice.busyPolls = 2;
  const Case cases[] = {
      {"passes", TarnNodeKnobs{}, {}, false},
      {"busy, then passes", busy, {}, false},
      {"busy past the limit",
       busyTwice,
       {"TARN(A=5,C=33,B=0/0): Response showed error = 8(0).", "Error getting response = 8."},
       false},
      {"RAM", ram, {"TARN controller (@ 5) failed RAM test."}, false},
      {"ROM", rom, {"TARN controller (@ 5) failed ROM test."}, true},
      {"both",
       both,
       {"TARN controller (@ 5) failed RAM test.", "TARN controller (@ 5) failed ROM test."},
       true},
      {"no result byte", noData, {"Only 0 bytes received for TARN ROM error."}, false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(tarnNodeKnobsSet(5, c.five), 0);
    posted().clear();
    const size_t csums = traced("TARN[5] CSUM 0x");
    EXPECT_EQ(testCommandBus(), 0) << c.what;
    for (const char* text : c.posted) EXPECT_TRUE(isPosted(text)) << c.what << ": " << text;
    EXPECT_EQ(postedCopy().size(), c.posted.size()) << c.what << "\n" << postedTexts();
    // A ROM failure adds one checksum line to the trace, with or without a RAM failure beside it.
    EXPECT_EQ(traced("TARN[5] CSUM 0x") - csums, c.checksums ? 1u : 0u) << c.what;
  }
  EXPECT_GE(traced("Performing self-tests on command bus node at adr 3 . . ."), 6u);
  // A node that fails to answer is passed over; the others are still tested.
  TarnNodeKnobs silent;
  silent.silent = true;
  ASSERT_EQ(tarnNodeKnobsSet(3, silent), 0);
  // The RAM failure makes node 5 post a text, which proves that it was tested although node 3 is
  // silent.
  ASSERT_EQ(tarnNodeKnobsSet(5, ram), 0);
  posted().clear();
  EXPECT_EQ(testCommandBus(), 0);
  EXPECT_TRUE(isPosted("TARN controller (@ 5) failed RAM test.")) << postedTexts();
}

}  // namespace
