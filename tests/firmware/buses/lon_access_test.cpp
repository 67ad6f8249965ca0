// LON variable access: kept values and ages, unknown names, aliases and groups, the simulation
// without a converter (the pdb clock's carries against Python's datetime), range, mnemonic and
// format refusals, queued group sends, single-precision values (against Python's struct), output
// mates, and what a lock that cannot be taken leaves alone.
#include <cstring>
#include <string>
#include <vector>

#include "firmware/services/processes.h"
#include "tests/firmware/buses/lon_fixture.h"
#include "tests/firmware/buses/lon_reference.h"

namespace {

// Adds two helpers to the shared LON fixture. The tests follow one pattern: build the tables,
// clear the bus log, make a LON call, then compare the returned status, the kept record, the
// posted texts and the logged frames. Frames of kind 10 are the writes and kind 12 the read
// requests, so an empty list of either shows that nothing of that kind went out.
class LonAccessTest : public LonTest {
 protected:
  // Starts the command bus with nothing answering on the cleared bus, and only then builds the LON
  // tables. ASSERT_EQ needs a function returning void, and a failure leaves only this helper, not
  // the test that called it.
  void withoutConverter() {
    tarnBusClear();
    ASSERT_EQ(initCommandBus(1), 0);
    ASSERT_EQ(build(), 0);
  }
  static std::vector<uint8_t> lastWrite() {
    const std::vector<TarnLogEntry> w = frames(10);
    // With no write logged an empty vector comes back, so a comparison fails in the ordinary way
    // instead of calling back() on an empty list.
    return w.empty() ? std::vector<uint8_t>{} : w.back().bytes;
  }
};

TEST_F(LonAccessTest, KeptValueBeforeAnyTransferIsZeroWithoutTraffic) {
  ASSERT_EQ(build(false), 0);
  tarnBusLogClear();
  double v = -1;
  uint32_t age = 1;
  // The third argument is 0 here, which asks for the kept value; most other reads pass 1 to have
  // it read afresh. Since v starts at -1, the zero must have been stored by the call.
  EXPECT_EQ(LONGetVarValueAndAge("cg", "pressure", 0, &v, &age), 0);
  EXPECT_EQ(v, 0.0);
  EXPECT_TRUE(frames(12).empty());
  EXPECT_GT(age, 0u);  // never transferred: the time since the counter began
}

TEST_F(LonAccessTest, UnknownNamesArePostedAndGiveMinusOne) {
  ASSERT_EQ(build(false), 0);
  // Inputs and outputs are looked up separately: 'pressure' of 'cg' can be read but is unknown as
  // an output, and a name known on one node is refused on another.
  struct Case {
    const char *node, *var;
    bool write;
    const char* text;
  } cases[] = {
      {"sb", "pressure", false, "Unrecognized LON input variable 'pressure' for node 'sb'."},
      {"xx", "pressure", false, "Unrecognized LON node 'xx'."},
      {"cg", "_mode", false, "Unrecognized LON input variable '_mode' for node 'cg'."},
      {"cg", "pressure", true, "Unrecognized LON output variable 'pressure' for node 'cg'."},
  };
  for (const Case& c : cases) {
    // Starts at a nonzero value so that the check below proves a refused read stores 0 in the
    // caller's variable.
    double v = 1.0;
    const int32_t status =
        c.write ? LONSetVarValue(c.node, c.var, 1.0, 1) : LONGetVarValue(c.node, c.var, 1, &v);
    EXPECT_EQ(status, -1) << c.text;
    EXPECT_TRUE(wasPosted(-222, c.text)) << postedTexts();
    if (!c.write) {
      EXPECT_EQ(v, 0.0);
    }
  }
}

TEST_F(LonAccessTest, AliasesTakeTheirBitsFromThePdbStatusWord) {
  configureNetwork("1.01.00");
  ASSERT_EQ(build(false), 0);
  // An alias is a bit field of the status word, shifted down to bit 0. For ssvstate, 0x000C is
  // binary 1100, and dropping the lowest bit gives 110, which is 6. For cdsvstate, 0x01F0 shifted
  // right by four gives 0x1F, which is 31. In 0x0201 the set bits lie outside ssvstate, so it
  // reads 0.
  struct Case {
    uint16_t status;
    const char* var;
    double value;
  } cases[] = {{0x000C, "ssvstate", 6}, {0x0201, "ssvstate", 0}, {0x0201, "msvalve", 1},
               {0x0201, "roughpump", 1}, {0x01F0, "cdsvstate", 31}, {0x0000, "roughpump", 0}};
  for (const Case& c : cases) {
    // The status word goes in high byte first, so 0x01F0 becomes 0x01, 0xF0. The aliases have no
    // record to fill themselves; overriding '_stat' is what changes them.
    ASSERT_EQ(lonInputOverride("pdb", "_stat",
                               {static_cast<uint8_t>(c.status >> 8),
                                static_cast<uint8_t>(c.status), 0, 0, 0, 0, 0, 0}),
              0);
    double v = -1;
    EXPECT_EQ(LONGetVarValue("pdb", c.var, 1, &v), 0);
    EXPECT_EQ(v, c.value) << c.var << " of 0x" << std::hex << c.status;
  }
}

TEST_F(LonAccessTest, WithoutAConverterInputsEchoTheirOutputs) {
  withoutConverter();
  LonVar* ig = input("ig", "pressure");
  const uint8_t kept[4] = {0x3F, 0x80, 0, 0};
  // Values are kept as big-endian bytes, and 3F 80 00 00 is 1.0 in IEEE single precision. Writing
  // to the record directly gives this input a value that no output could have supplied.
  std::memcpy(ig->value, kept, 4);
  double v = 0;
  EXPECT_EQ(LONGetVarValue("ig", "pressure", 1, &v), 0);
  EXPECT_EQ(v, 1.0) << "no output mate: the value stays";
  ASSERT_EQ(LONSetVarDesc("pdb", "mainpower", "on", 1), 0);
  EXPECT_EQ(LONGetVarValue("pdb", "mainpower", 1, &v), 0);
  EXPECT_EQ(v, 1.0);
  // Text shorter than the ten-character field is filled with blanks, so 'ABC' reads back with
  // seven of them.
  ASSERT_EQ(LONSetVarDesc("sb", "serialnum", "ABC", 1), 0);
  EXPECT_EQ(desc("sb", "serialnum"), "ABC       ");
}

TEST_F(LonAccessTest, ThePdbClockRunsOnWithoutAConverter) {
  withoutConverter();
  for (const LonDateCase& c : LON_DATE_CASES) {
    // Each case sets the clock anew, so an error in one does not carry into the next.
    ASSERT_EQ(LONSetVarDesc("pdb", "datetime", c.start, 1), 0) << c.start;
    delay(c.seconds);
    EXPECT_EQ(desc("pdb", "datetime"), c.after) << c.start << " + " << c.seconds << " s";
  }
}

TEST_F(LonAccessTest, RangeAndMnemonicRefusalsSendNothing) {
  ASSERT_EQ(build(false), 0);
  tarnBusLogClear();
  EXPECT_EQ(LONSetVarValue("tpc", "t2state", 5.0, 1), -1);
  EXPECT_TRUE(wasPosted(-310, "LON node 'tpc' variable 't2state' value '5' out of range [0,4]."))
      << postedTexts();
  // An unknown mnemonic gives -3, while a value out of range gives -1. A number is no substitute
  // for a mnemonic in the text form, so '2' is refused here.
  EXPECT_EQ(LONSetVarDesc("tpc", "state", "2", 1), -3);
  EXPECT_TRUE(wasPosted(-222, "Unrecognized mnemonic '2' for LON node 'tpc' variable 'state'."));
  EXPECT_EQ(LONSetVarValue("ig", "updthresh", 2e6, 1), -1);
  EXPECT_TRUE(wasPosted(-310, "LON node 'ig' variable 'updthresh' value '2e+06' out of range "
                              "[0,1e+06]."));
  EXPECT_TRUE(frames(10).empty());
  // The refused 5 must not reach the output record either, or a later send could carry it.
  EXPECT_EQ(output("tpc", "t2state")->value[0], 0);
}

TEST_F(LonAccessTest, TurboStateOnIsOneOrTwoByLevel) {
  struct Case {
    const char* firmware;
    uint8_t sent;
  } cases[] = {{"1.02.00", 1}, {"1.01.00", 2}, {"1.00.00", 2}};
  for (const Case& c : cases) {
    // Each pass forgets the converter, sets the firmware text and builds again, in that order,
    // because the byte sent for 'on' depends on the firmware the tables were built for.
    lonConverterForget();
    configureNetwork(c.firmware);
    ASSERT_EQ(build(false), 0);
    tarnBusLogClear();
    ASSERT_EQ(LONSetVarDesc("tpc", "state", "on", 1), 0);
    EXPECT_EQ(lastWrite(), (std::vector<uint8_t>{41, c.sent})) << c.firmware;
  }
}

TEST_F(LonAccessTest, TextFormsOfOutputs) {
  configureNetwork("1.01.00");
  ASSERT_EQ(build(false), 0);
  tarnBusLogClear();
  ASSERT_EQ(LONSetVarDesc("pdb", "diag", "99,0,0,0,0,0,0,0,0,0,0,0,0,0,0,7", 1), 0);
  // The frame is one leading byte followed by the sixteen values in text order, so the first
  // value, 99, lands at index 1 and the last, 7, at index 16.
  std::vector<uint8_t> want(17, 0);
  want[0] = 102;
  want[1] = 99;
  want[16] = 7;
  EXPECT_EQ(lastWrite(), want);
  // The day limit follows the month and the year: 2001 is not a leap year, so both 29 and 31
  // February are refused against [1,28]. The serial number of eleven characters is one too long.
  // Only the unknown mnemonic gives -3.
  struct Case {
    const char *node, *var, *text;
    int32_t status;
    const char* posted;
  } cases[] = {
      {"pdb", "diag", "1,2", -1, "Illegal byte data format '1,2'."},
      {"pdb", "datetime", "31-FEB-2001 00:00:00", -1, "Argument 'day' is out of range [1,28]."},
      {"pdb", "datetime", "29-FEB-2001 00:00:00", -1, "Argument 'day' is out of range [1,28]."},
      {"pdb", "datetime", "01-XYZ-2001 00:00:00", -1, "Unrecognized month name: 'XYZ'."},
      {"pdb", "datetime", "01-JAN-2001 00:00", -1, "Illegal date/time format '01-JAN-2001 00:00'."},
      {"pdb", "datetime", "01-JAN-2001 24:00:00", -1, "Argument 'hour' is out of range [0,23]."},
      {"sb", "serialnum", "ABCDEFGHIJK", -1, "Input string too long 'ABCDEFGHIJK'."},
      {"tpc", "_mode", "fast", -3, "Unrecognized mnemonic 'fast' for LON node 'tpc'"},
  };
  for (const Case& c : cases) {
    // Cleared in every pass so that the empty list below speaks for this text alone.
    tarnBusLogClear();
    EXPECT_EQ(LONSetVarDesc(c.node, c.var, c.text, 1), c.status) << c.text;
    EXPECT_TRUE(wasPosted(-222, c.posted)) << c.text << "\n" << postedTexts();
    EXPECT_TRUE(frames(10).empty()) << c.text;
  }
  // Ten characters fill the field exactly and are accepted, the other side of the limit tested
  // above.
  ASSERT_EQ(LONSetVarDesc("sb", "serialnum", "ABCDEFGHIJ", 1), 0);
  ASSERT_EQ(frames(10).size(), 1u);
  EXPECT_EQ(lastWrite().at(0), 104);
  EXPECT_EQ(lonWriteLog().back().text.substr(0, 10), "ABCDEFGHIJ");
  // A text longer than 1024 characters unwinds to the caller's frame.
  const std::string huge(1025, '1');
  // 1025 is the first length past the limit. The string is made outside the lambda, so the jump
  // does not skip its destructor.
  EXPECT_EQ(CatchLongJump([&] { LONSetVarDesc("pdb", "diag", huge.c_str(), 1); }), -1);
  EXPECT_TRUE(wasPosted(-222, "LON var desc > 1024 bytes."));
}

TEST_F(LonAccessTest, TextFormsOfInputs) {
  ASSERT_EQ(build(false), 0);
  // The year takes two bytes, high byte first: 0x07D0 is 2000. Month, day, hour, minute and second
  // follow, giving 02-JAN-2000 03:04:05.
  const uint8_t date[7] = {0x07, 0xD0, 1, 2, 3, 4, 5};
  // Event records carry the date last on the wire although the text shows it first, so it is
  // appended to the bytes of each event.
  auto with = [&](std::vector<uint8_t> head) {
    head.insert(head.end(), date, date + 7);
    return head;
  };
  // Multi-byte numbers are high byte first: 00 01 11 70 is 70000. In the 'tpc' event the
  // percentages are in half steps (200 gives 100.0), the watts in tenths (0x04B0 is 1200, giving
  // 120.0), and 44 3E 00 00 is the single-precision 760. A state without a name prints as
  // <unknown>.
  struct Case {
    const char *node, *var;
    std::vector<uint8_t> wire;
    const char* text;
  } cases[] = {
      {"cg", "_stat", {4, 0, 3, 0, 5}, "on/3/5"},
      {"ig", "_stat", {9, 0, 0, 0, 0}, "<unknown>/0/0"},
      {"pdb", "_stat", {0, 11, 0, 2, 0, 1, 0x11, 0x70}, "11/2/70000"},
      {"tpc", "turbo1srv", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 1, 0}, "1,2,3,4,5,256"},
      {"cg", "_event", with({2, 0, 1, 0, 2}), "02-JAN-2000 03:04:05  med/1/2"},
      {"pdb", "_event", with({0, 1, 0, 2, 0, 0, 0, 3}), "02-JAN-2000 03:04:05  1/2/3"},
      {"tpc", "_event", with({0, 7, 200, 100, 0x04, 0xB0, 0, 0xB4, 0x44, 0x3E, 0, 0}),
       "02-JAN-2000 03:04:05  7 100.0%/120.0W 50.0%/18.0W 760.00 mBar"},
      {"ig", "_id", std::vector<uint8_t>(60, 'x'),
       "xxxxxxxxxx,xxxxxxxxxx,xxxxxxxxxx,xxxxxxxxxx,xxxxxxxxxx,xxxxxxxxxx"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(lonInputOverride(c.node, c.var, c.wire), 0) << c.var;
    EXPECT_EQ(desc(c.node, c.var), c.text) << c.node << ":" << c.var;
  }
  // The stored layout of a node status has the filler byte.
  LonVar* stat = input("cg", "_stat");
  // The record still holds the first case, as no later case overrides it. Five wire bytes become
  // six, which puts both two-byte counts at even offsets.
  EXPECT_EQ(std::vector<uint8_t>(stat->value, stat->value + 6),
            (std::vector<uint8_t>{4, 0, 0, 3, 0, 5}));
  char small[8];
  // The full text is '1,2,3,4,5,256'. Its first seven characters are '1,2,3,4', and losing the 4
  // leaves six characters and the terminator.
  ASSERT_EQ(LONGetVarDesc("tpc", "turbo1srv", 0, 7, small), 0);
  EXPECT_STREQ(small, "1,2,3,");  // cut at 7 characters, then the last one removed
}

TEST_F(LonAccessTest, SinglePrecisionValuesAgreeWithPythonStruct) {
  ASSERT_EQ(build(false), 0);
  // Each case runs both ways: the double is written and its four bytes compared, then the same
  // bytes are given to an input and read back. New cases must stay within [0,1e+06], the range of
  // 'updthresh', or the write is refused.
  for (const LonFloatCase& c : LON_FLOAT_CASES) {
    tarnBusLogClear();
    ASSERT_EQ(LONSetVarValue("ig", "updthresh", c.value, 1), 0) << c.value;
    EXPECT_EQ(lastWrite(), (std::vector<uint8_t>{23, c.bytes[0], c.bytes[1], c.bytes[2],
                                                 c.bytes[3]}))
        << c.value;
    ASSERT_EQ(lonInputOverride("cg", "pressure",
                               {c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3]}),
              0);
    double v = -1;
    ASSERT_EQ(LONGetVarValue("cg", "pressure", 1, &v), 0);
    // Exact comparison is right here, because every finite single-precision value is also exactly
    // a double. The expected number is the rounded one, not the double that was written.
    EXPECT_EQ(v, c.single);
    EXPECT_EQ(desc("cg", "pressure"), c.text);
  }
}

TEST_F(LonAccessTest, QueuedGroupWritesSendEachGroupOnceAtTheFlush) {
  configureNetwork("1.01.00");
  ASSERT_EQ(build(false), 0);
  tarnBusLogClear();
  EXPECT_EQ(LONQueueGroupSends(), 0);
  // Both variables belong to one group, so the two sets must end in a single frame.
  ASSERT_EQ(LONSetVarValue("pdb", "quadtemp", 100, 1), 0);
  ASSERT_EQ(LONSetVarValue("pdb", "dgastemp", 200, 1), 0);
  EXPECT_TRUE(frames(10).empty());
  EXPECT_EQ(LONFlushGroupSends(), 0);
  ASSERT_EQ(frames(10).size(), 1u);
  // Behind the leading byte each value takes two bytes, high byte first: 100 fills indexes 1 and
  // 2, and 200 fills 3 and 4. Members that were not set go out as 0.
  std::vector<uint8_t> zones(17, 0);
  zones[0] = 113;
  zones[2] = 100;
  zones[4] = 200;
  EXPECT_EQ(frames(10)[0].bytes, zones);
  EXPECT_EQ(lonState.lonGroupSendsQueued, 0);
  // Individual variables are still sent at once while queueing.
  tarnBusLogClear();
  // Queueing has to be started again, since the flush above ended it.
  LONQueueGroupSends();
  ASSERT_EQ(LONSetVarDesc("ig", "state", "off", 1), 0);
  EXPECT_EQ(lastWrite(), (std::vector<uint8_t>{22, 0}));
  // A failed send is returned; groups after it stay pending and the queueing ends.
  tarnBusLogClear();
  ASSERT_EQ(LONSetVarValue("pdb", "nebpres", 5, 1), 0);
  ASSERT_EQ(LONSetVarDesc("sb", "serialnum", "SER", 1), 0);
  // Armed only after both sets and just before the flush, so the failure falls on a send made by
  // the flush.
  lonTransferFailures(7, 1);
  EXPECT_NE(LONFlushGroupSends(), 0);
  EXPECT_EQ(lonState.lonGroupSendsQueued, 0);
  EXPECT_EQ(output("sb", "_zones")->sendPending, 1);
  EXPECT_EQ(output("sb", "_mfgid")->sendPending, 1);
  // A single frame shows that the flush stopped at the failure instead of trying the remaining
  // groups.
  EXPECT_EQ(frames(10).size(), 1u);
}

TEST_F(LonAccessTest, AModelWithoutALonNetworkFlushesNothingAndPostsNothing) {
  heron() = 0;  // the Quill family: no LON network, no LIOP
  ASSERT_EQ(build(false), 0);
  ASSERT_EQ(lonState.lonNodeCount, 0);
  ASSERT_EQ(lonState.lonIoResource, nullptr);
  tarnBusLogClear();
  posted().clear();
  EXPECT_EQ(LONQueueGroupSends(), 0);
  // The lock is null here, yet the flush succeeds because there are no nodes. The second half has
  // nodes and a null lock, and there the same call must fail.
  EXPECT_EQ(LONFlushGroupSends(), 0);
  EXPECT_EQ(lonState.lonGroupSendsQueued, 0);
  EXPECT_TRUE(posted().empty());
  EXPECT_TRUE(frames(10).empty());
  // With a network whose lock is missing the failure still stands.
  heron() = 1;
  ASSERT_EQ(build(false), 0);
  OsSemId kept = lonState.lonIoResource;
  lonState.lonIoResource = nullptr;
  EXPECT_EQ(LONFlushGroupSends(), -1);
  EXPECT_TRUE(wasPosted(-310, "Error locking LON IOPack resource."));
  // The lock goes back for whatever uses the tables next. The checks in between are EXPECT, not
  // ASSERT, so a failure cannot skip this line.
  lonState.lonIoResource = kept;
}

TEST_F(LonAccessTest, OutputMatesCopyWithoutTraffic) {
  ASSERT_EQ(build(false), 0);
  // Fills the input group over the bus first. The log is cleared afterwards, so the empty lists at
  // the end cover only the copying.
  ASSERT_EQ(LONReadVarValue("sb", "_mfgid"), 0);
  tarnBusLogClear();
  // 'serialnum' is a member of '_mfgid', so its output takes the characters that the group read
  // just brought in.
  EXPECT_EQ(LONUpdateOutputVal("sb", "serialnum"), 0);  // through its group
  EXPECT_EQ(std::string(reinterpret_cast<char*>(output("sb", "serialnum")->value), 10),
            "SN00000001");
  EXPECT_EQ(LONUpdateOutputVal("ig", "pressure"), -1);
  EXPECT_TRUE(wasPosted(-310, "LON variable 'ig:pressure' does not have an equivalent output mate."));
  EXPECT_TRUE(frames(10).empty());
  EXPECT_TRUE(frames(12).empty());
  // An alias is a view: writing one is refused.
  const uint8_t one[2] = {0, 1};
  EXPECT_EQ(setLONVarBits(input("pdb", "ssvstate"), one, 1), -1);
}

// A task that holds a resource for a while.
OsSemId heldResource = nullptr;
void holder(intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  LockResource(heldResource, 1, 0);
  delay(200.0);
  UnlockResource(heldResource);
  TermProcessInfo(0);
}

TEST_F(LonAccessTest, ALockThatCannotBeTakenLeavesRecordsAlone) {
  ASSERT_EQ(build(false), 0);
  // The semaphores are copied out of lonState here, so the tables must already be built. The two
  // cases show that a write to 'pdb' and a read of 'cg' depend on different locks.
  struct Case {
    const char* what;
    OsSemId resource;
    bool write;
    const char *node, *var, *posted;
  } cases[] = {
      {"pdb write", lonState.lonPdbResource, true, "pdb", "mainpower", "Error locking PDB resource."},
      {"io read", lonState.lonIoResource, false, "cg", "pressure",
       "Error locking LON IOPack resource."},
  };
  for (const Case& c : cases) {
    heldResource = c.resource;
    ASSERT_NE(CreateProcess(holder, "HOLD", 0, 200, 0), 0);
    // Lets the holder run and take the lock first; otherwise the access below could find it free
    // and succeed.
    delay(1.0);
    tarnBusLogClear();
    LonVar* v = c.write ? output(c.node, c.var) : input(c.node, c.var);
    // The value and the transfer time are both noted before the attempt, since a failed access
    // must make the record look neither changed nor fresher.
    const std::vector<uint8_t> before(v->value, v->value + LON_VALUE_BYTES);
    const uint64_t at = tqTimerCount(&v->lastTransfer);
    double value = 0;
    EXPECT_EQ(c.write ? LONSetVarValue(c.node, c.var, 0, 1) : LONGetVarValue(c.node, c.var, 1, &value),
              -1)
        << c.what;
    EXPECT_TRUE(wasPosted(-310, c.posted)) << c.what;
    EXPECT_TRUE(frames(10).empty() && frames(12).empty()) << c.what;
    EXPECT_EQ(std::vector<uint8_t>(v->value, v->value + LON_VALUE_BYTES), before) << c.what;
    EXPECT_EQ(tqTimerCount(&v->lastTransfer), at) << c.what;
    delay(100.0);  // the holder lets go and ends
  }
}

}  // namespace

namespace {

// At control level 0 nothing is read: a status kept in its stored layout (the node status's
// padding byte after the state) stays byte for byte, however often it is read afresh, and no
// request goes out. Converting it again as wire bytes would shift the warnings and shutdowns.
TEST_F(LonAccessTest, ReadsAtControlLevelZeroKeepTheStoredValue) {
  ASSERT_EQ(build(false), 0);
  ASSERT_EQ(lonInputOverride("tpc", "_stat", {4, 0x12, 0x34, 0x56, 0x78}), 0);
  LonVar* stat = input("tpc", "_stat");
  ASSERT_NE(stat, nullptr);
  // One read at the normal level comes first, and its result is the reference for the reads at
  // level 0.
  ASSERT_EQ(updateLONVarBitsAndAge(stat, nullptr, 0, 1, nullptr), 0);
  const std::vector<uint8_t> stored(stat->value, stat->value + stat->storedSize);
  ASSERT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + 6),
            (std::vector<uint8_t>{4, 0, 0x12, 0x34, 0x56, 0x78}));
  level() = 0;
  tarnBusLogClear();
  // Three reads, because a repeated conversion would move the bytes further each time: 4, 0, 12,
  // 34, 56 (hex) taken as wire bytes would be stored as 4, 0, 0, 12, 34, 56.
  for (int i = 0; i < 3; ++i) {
    uint32_t age = 0;
    EXPECT_EQ(updateLONVarBitsAndAge(stat, nullptr, 0, 1, &age), 0);
    EXPECT_EQ(std::vector<uint8_t>(stat->value, stat->value + stat->storedSize), stored)
        << "read " << i;
  }
  EXPECT_TRUE(frames(12).empty());
  // Puts the control level back to 2. Only EXPECT checks run while it is 0, so a mismatch still
  // reaches this line.
  level() = 2;
}

}  // namespace
