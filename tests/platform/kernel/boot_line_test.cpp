// The boot line: its parser and formatter as tables of lines and records, and its store in the
// state folder (owner-only, replaced whole, made once at the first start, never printed).
#include "platform/kernel/boot_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "tests/platform/host_file.h"
#include "tests/platform/temp_state_folder.h"

namespace {

// The record that FIRST_START_LINE spells out; the parse and format tables compare the two in both
// directions, so change them together. The unit and processor numbers, gad, passwd and extra keep
// their defaults, and tests alter single fields on the copy they get.
BootParams firstStart() {
  BootParams p;
  p.bootDev = "flash";
  p.hostName = "host";
  p.bootFile = "/flash/VXWORKS";
  p.ead = "127.0.0.1:ff000000";
  p.had = "127.0.0.1";
  p.usr = "target";
  p.startupScript = "/flash/STARTUP";
  p.other = "cpm";
  return p;
}

// An array, not a pointer, so that sizeof counts the 94 characters and the terminator; the
// exact-fit check below sizes its buffer from it.
const char FIRST_START_LINE[] =
    "flash(0,0)host:/flash/VXWORKS e=127.0.0.1:ff000000 h=127.0.0.1 u=target s=/flash/STARTUP "
    "o=cpm";

TEST(BootLineParse, LinesGiveTheirRecords) {
  BootParams updateTool;  // the update tool's line: no host, a trailing blank and CR LF
  updateTool.bootDev = "flash";
  updateTool.bootFile = "/flash/VXWORKS";
  updateTool.usr = "target";
  // The value itself holds an "=": only the first one in "pw=s3cr=t" parts the key from its value.
  updateTool.passwd = "s3cr=t";
  updateTool.startupScript = "/flash/STARTUP";
  updateTool.other = "cpm";
  updateTool.ead = "10.1.2.3:fffff800";
  updateTool.gad = "10.1.2.1";

  BootParams unknownKeys = firstStart();
  unknownKeys.unitNum = 12;
  unknownKeys.procNum = 3;
  // Keys without a field of their own are kept in the order the line gives them, even when known
  // keys stand between them, and "b=" is kept with an empty value.
  unknownKeys.extra = {{"tn", "board7"}, {"f", "0x8"}, {"b", ""}};

  BootParams emptyValue = firstStart();
  // For a key that has a field, "g=" with nothing after it gives the same record as a line without
  // the key.
  emptyValue.gad = "";

  const struct {
    std::string line;
    BootParams expected;
  } cases[] = {
      {FIRST_START_LINE, firstStart()},
      {"flash(0,0):/flash/VXWORKS u=target pw=s3cr=t s=/flash/STARTUP o=cpm "
       "e=10.1.2.3:fffff800 g=10.1.2.1 \r\n",
       updateTool},
      // Keys in any order, blanks between them not only single.
      {"flash(0,0)host:/flash/VXWORKS o=cpm  s=/flash/STARTUP u=target h=127.0.0.1 "
       "e=127.0.0.1:ff000000",
       firstStart()},
      {"flash(12,3)host:/flash/VXWORKS tn=board7 e=127.0.0.1:ff000000 f=0x8 h=127.0.0.1 "
       "u=target s=/flash/STARTUP b= o=cpm",
       unknownKeys},
      {std::string(FIRST_START_LINE) + " g=", emptyValue},
  };
  for (const auto& c : cases) {
    BootParams parsed;
    parsed.usr = "left over";
    EXPECT_EQ(bootStringToStruct(c.line.c_str(), &parsed), OS_OK) << c.line;
    EXPECT_TRUE(parsed == c.expected) << c.line;
  }
}

TEST(BootLineParse, MalformedLinesAreRefusedAndLeaveAnEmptyRecord) {
  const std::string head = "flash(0,0)host:/flash/VXWORKS";
  // Fills the line up to the limit: the head has 29 characters and " o=" has 3, so 223 times "x"
  // makes 255.
  std::string longest = head + " o=" + std::string(255 - head.size() - 3, 'x');
  ASSERT_EQ(longest.size(), 255u);
  BootParams p;
  EXPECT_EQ(bootStringToStruct(longest.c_str(), &p), OS_OK) << "255 characters fit";
  // Every row must fail on its own. The last two start from the longest accepted line: one more
  // character makes 256 and is refused, and so are 1100 trailing blanks, although a short blank
  // tail before the line end is accepted in the table above.
  const std::string cases[] = {
      "",
      "   ",
      "flash",
      "flash(0,0)host",          // no ":" before the file
      "(0,0)host:/flash/VXWORKS",  // no device
      "flash(a,0)host:/f",
      "flash(0,)host:/f",
      "flash(0 0)host:/f",
      "flash(-1,0)host:/f",
      "flash(1234567890,0)host:/f",  // beyond an int's digits
      "fl:ash(0,0)host:/f",
      head + " novalue",
      head + " =x",
      head + " x-y=1",
      head + " e=1.2.3.4 e=5.6.7.8",  // a key twice
      head + " tn=a tn=b",
      head + " e=1.2.3.4\t",
      head + " pw=a\x01" "b",
      longest + "y",
      longest + std::string(1100, ' '),  // past any bound, whatever it ends with
  };
  for (const std::string& line : cases) {
    // Starts from a filled record, so that the comparison with an empty one shows that a refused
    // line clears what the caller passed in.
    BootParams parsed = firstStart();
    EXPECT_EQ(bootStringToStruct(line.c_str(), &parsed), OS_ERROR) << line;
    EXPECT_TRUE(parsed == BootParams{}) << line;
  }
  EXPECT_EQ(bootStringToStruct(nullptr, &p), OS_ERROR);
}

// Known keys come out as e, h, g, u, pw, s, o, whatever order they were read in, and the extra
// keys follow in the record's own order. Empty fields are left out, but the ":" before the file
// stays: the sparse record, without a host, starts "flash(2,10):".
TEST(BootLineFormat, RecordsGiveTheirLinesInTheFixedFieldOrder) {
  BootParams all = firstStart();
  all.gad = "10.0.0.1";
  all.passwd = "pass";
  all.extra = {{"tn", "t1"}, {"b", "2.2.2.2"}};
  BootParams sparse;
  sparse.bootDev = "flash";
  sparse.unitNum = 2;
  sparse.procNum = 10;
  sparse.bootFile = "/flash/VXWORKS";
  sparse.ead = "1.2.3.4:ffffff00";
  const struct {
    BootParams params;
    const char* line;
  } cases[] = {
      {firstStart(), FIRST_START_LINE},
      {all,
       "flash(0,0)host:/flash/VXWORKS e=127.0.0.1:ff000000 h=127.0.0.1 g=10.0.0.1 u=target "
       "pw=pass s=/flash/STARTUP o=cpm tn=t1 b=2.2.2.2"},
      {sparse, "flash(2,10):/flash/VXWORKS e=1.2.3.4:ffffff00"},
  };
  for (const auto& c : cases) {
    char line[BOOT_LINE_MAX + 1];
    ASSERT_EQ(bootStructToString(line, sizeof line, &c.params), OS_OK) << c.line;
    EXPECT_STREQ(line, c.line);
    BootParams back;
    // Reading the line back must give the same record, which holds the formatter and the parser to
    // one grammar.
    ASSERT_EQ(bootStringToStruct(line, &back), OS_OK) << line;
    EXPECT_TRUE(back == c.params) << line;
  }
}

TEST(BootLineFormat, RecordsThatCannotBeOneLineAreRefused) {
  // Returns a valid record with one change made to it, so a refusal can only come from that
  // change. The parameter is auto because each lambda in the table has its own type.
  auto with = [](auto change) {
    BootParams p = firstStart();
    change(p);
    return p;
  };
  const struct {
    const char* what;
    BootParams params;
  } cases[] = {
      {"empty device", with([](BootParams& p) { p.bootDev = ""; })},
      {"device with (", with([](BootParams& p) { p.bootDev = "fl(ash"; })},
      {"negative unit", with([](BootParams& p) { p.unitNum = -1; })},
      {"negative processor", with([](BootParams& p) { p.procNum = -2; })},
      {"host with :", with([](BootParams& p) { p.hostName = "a:b"; })},
      {"file with a blank", with([](BootParams& p) { p.bootFile = "/flash/VX WORKS"; })},
      {"value with a blank", with([](BootParams& p) { p.passwd = "two words"; })},
      {"value with a line end", with([](BootParams& p) { p.gad = "1.2.3.4\n"; })},
      {"extra key known", with([](BootParams& p) { p.extra = {{"pw", "x"}}; })},
      {"extra key twice", with([](BootParams& p) { p.extra = {{"tn", "a"}, {"tn", "b"}}; })},
      {"extra key empty", with([](BootParams& p) { p.extra = {{"", "a"}}; })},
      {"over 255", with([](BootParams& p) { p.other = std::string(200, 'o'); })},
  };
  for (const auto& c : cases) {
    // Large enough for every row, so "over 255" fails on the line limit and not on the buffer: 200
    // characters in place of "cpm" turn 94 into 291. The old text shows that a refusal leaves an
    // empty string behind.
    char line[1024] = "stale";
    EXPECT_EQ(bootStructToString(line, sizeof line, &c.params), OS_ERROR) << c.what;
    EXPECT_STREQ(line, "") << c.what;
  }
  BootParams p = firstStart();
  char small[20] = "stale";
  EXPECT_EQ(bootStructToString(small, sizeof small, &p), OS_ERROR) << "does not fit";
  EXPECT_STREQ(small, "");
  // 95 bytes, the smallest buffer that can take this line; a formatter asking for one byte more
  // than it needs would fail here.
  char exact[sizeof FIRST_START_LINE];
  EXPECT_EQ(bootStructToString(exact, sizeof exact, &p), OS_OK) << "fits with its terminator";
}

// Gives each test a state folder of its own and collects all console output from SetUp on, so
// every test using it also checks that nothing was printed.
class BootLineStore : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(osFsConfigure(folder_.path), OS_OK);
    osConsoleSinkSet([this](const char* data, size_t length) { printed_.append(data, length); });
  }
  void TearDown() override {
    // The sink holds a pointer to this fixture, so it must be gone before the fixture is
    // destroyed.
    osConsoleSinkSet(nullptr);
    EXPECT_EQ(printed_, "") << "nothing about the boot line is ever printed";
  }
  // The stored line, or "(none)" whenever bootLineGet fails; a missing file and an oversized one
  // look the same here.
  std::string line() const {
    char text[BOOT_LINE_MAX + 1];
    return bootLineGet(text, sizeof text) == OS_OK ? text : "(none)";
  }

  TempStateFolder folder_;
  std::string printed_;
};

TEST_F(BootLineStore, FirstStartMakesTheLineOnceOwnerOnlyAndKeepsALaterOne) {
  EXPECT_EQ(line(), "(none)");
  bool made = false;
  ASSERT_EQ(bootLineSetUp("127.0.0.5", "operator", &made), OS_OK);
  EXPECT_TRUE(made);
  EXPECT_EQ(bootLinePath(), folder_ / "bootline");
  EXPECT_EQ(readFile(bootLinePath()),
            "flash(0,0)host:/flash/VXWORKS e=127.0.0.5:ff000000 h=127.0.0.1 u=operator "
            "s=/flash/STARTUP o=cpm");
  EXPECT_EQ(statMode(bootLinePath()), "600");
  EXPECT_FALSE(std::filesystem::exists(bootLinePath() + ".new"));

  const std::string withSecret = line() + " pw=hunter2";
  ASSERT_EQ(bootLineSet(withSecret.c_str()), OS_OK);
  // made is still true from the first call, so finding it false shows that this call sets it too
  // when it makes nothing.
  ASSERT_EQ(bootLineSetUp("10.9.9.9", "other", &made), OS_OK);
  EXPECT_FALSE(made);
  EXPECT_EQ(line(), withSecret) << "a line already there, its pw= too, is kept";
  EXPECT_EQ(statMode(bootLinePath()), "600");
}

TEST_F(BootLineStore, ALineThatDoesNotParseIsRefusedAndTheOldOneKept) {
  ASSERT_EQ(bootLineSet(FIRST_START_LINE), OS_OK);
  // The last of these has a good head and fails only on its repeated key; the stored line must
  // survive all three.
  for (const char* bad : {"", "no head at all", "flash(0,0)h:/f e=1 e=2"}) {
    EXPECT_EQ(bootLineSet(bad), OS_ERROR) << bad;
  }
  EXPECT_EQ(bootLineSet(nullptr), OS_ERROR);
  EXPECT_EQ(line(), FIRST_START_LINE);
}

TEST_F(BootLineStore, AStaleTemporaryFileOpenToAllDoesNotWidenTheLine) {
  // A kill between the temporary file's creation and its rename leaves it behind.
  std::ofstream(bootLinePath() + ".new") << "half a line";
  // Sets the mode outright, as the one the file was created with depends on the umask. The final
  // check for 600 then shows that the leftover's mode is not carried over to the line.
  ASSERT_EQ(chmod((bootLinePath() + ".new").c_str(), 0644), 0);
  ASSERT_EQ(bootLineSet(FIRST_START_LINE), OS_OK);
  EXPECT_EQ(line(), FIRST_START_LINE);
  EXPECT_EQ(statMode(bootLinePath()), "600");
}

TEST_F(BootLineStore, BootParameterFileGivesTheLineWithoutItsEnd) {
  const std::string given = "flash(0,0):/flash/VXWORKS u=target pw=hunter2 e=10.0.0.2:fffff800";
  const std::string first = FIRST_START_LINE;
  const std::string file = folder_ / "flash/BOOT.ASC";
  EXPECT_EQ(bootLineFromFile("/flash/BOOT.ASC"), BootFileResult::None);
  EXPECT_EQ(line(), "(none)");
  // The rows build on each other and must stay in this order: the second is Same only because the
  // first stored that line, and the Bad rows expect the line that the third one stored.
  const struct {
    const char* what;
    std::string text;
    BootFileResult result;
    std::string stored;  // the line afterwards
  } cases[] = {
      {"a line and LF", given + "\n", BootFileResult::Taken, given},
      {"the same line with a blank and CR LF", given + " \r\n", BootFileResult::Same, given},
      {"another line without an end", first, BootFileResult::Taken, first},
      {"no head", "u=target\n", BootFileResult::Bad, first},
      {"two lines", given + "\n" + given + "\n", BootFileResult::Bad, first},
      {"a NUL byte", given + std::string(1, '\0') + "\n", BootFileResult::Bad, first},
      {"nothing", "", BootFileResult::Bad, first},
  };
  for (const auto& c : cases) {
    // Binary mode keeps the CR LF and the NUL byte as written.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(bootLineFromFile("/flash/BOOT.ASC"), c.result) << c.what;
    EXPECT_EQ(line(), c.stored) << c.what;
    EXPECT_EQ(statMode(bootLinePath()), "600") << c.what;
  }
  // A path that climbs out of /flash and a null path both count as no file, not as a bad one.
  EXPECT_EQ(bootLineFromFile("/flash/../BOOT.ASC"), BootFileResult::None);
  EXPECT_EQ(bootLineFromFile(nullptr), BootFileResult::None);
}

TEST_F(BootLineStore, ReadsRefuseABufferTooSmallAndAnOversizedFile) {
  ASSERT_EQ(bootLineSet(FIRST_START_LINE), OS_OK);
  char small[16] = "stale";
  EXPECT_EQ(bootLineGet(small, sizeof small), OS_ERROR);
  EXPECT_STREQ(small, "");
  // Written straight to the file, since bootLineSet would refuse it; one character over the limit
  // is enough to make the read fail.
  std::ofstream(bootLinePath(), std::ios::trunc) << std::string(BOOT_LINE_MAX + 1, 'x');
  EXPECT_EQ(line(), "(none)");
}

}  // namespace
