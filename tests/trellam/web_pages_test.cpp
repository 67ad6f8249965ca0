// The diagnostic pages run in-process on made requests, with vexo replaced by a recording fake
// and the board's clock and RAM disk in a temporary state folder: what each page shows, what
// reaches vexo and the clock, and what a request without the form's token gets.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/board/board.h"
#include "platform/kernel/io.h"
#include "tests/platform/kernel/kernel_fixture.h"
#include "tests/platform/temp_state_folder.h"
#include "tests/trellam/page_request.h"
#include "trellam/trellam.h"
#include "trellam/web_forms.h"
#include "trellam/web_pages.h"
#include "trellam/web_vexo.h"

namespace {

// What the fake vexo was sent, and what it answers.
struct FakeVexo {
  // One entry for each call of the parser, in order. An empty command is still an entry, so the
  // tests can tell "sent an empty command" from "sent nothing".
  std::vector<std::string> commands;
  std::string reply;
  std::string error;
  std::string trace;
};
// Lives at file scope because the fakes are free functions and cannot reach the fixture. SetUp
// replaces it before each test, and a test sets the reply before it runs the page.
FakeVexo fake;

// Returns 0 even when an error text is set, so a page under test learns of an error from the error
// buffer alone.
int32_t fakeParse(VexoHandle* /*handle*/, const char* command, char* reply, int32_t replySize,
                  char* error, int32_t errorSize) {
  fake.commands.emplace_back(command);
  // As vexo does: the reply cut to the buffer, binary block bytes included.
  const size_t n = std::min(fake.reply.size(), static_cast<size_t>(replySize - 1));
  // Copied by length and not as a C string, because a trace reply holds zero bytes between its
  // records and a string copy would stop at the first. The count is at most replySize - 1, which
  // leaves room for the terminator below; replySize must therefore be at least 1.
  memcpy(reply, fake.reply.data(), n);
  reply[n] = '\0';
  // The text goes through "%s" so that a percent sign in it is not taken as a conversion, and it
  // is cut to the buffer with its terminator.
  snprintf(error, static_cast<size_t>(errorSize), "%s", fake.error.c_str());
  return 0;
}

// A message is cut to 511 characters, and messages are joined without a separator, so line ends
// come only from the format strings.
void fakeTrace(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  fake.trace += line;
}

using DateTime = std::vector<int>;  // year, month, day, hour, minute, second

// The fields start at -1 so that one the clock call left unwritten shows up in a comparison. The
// check is an EXPECT because ASSERT macros return without a value and do not compile in a function
// that returns one.
DateTime readClock() {
  DateTime t(6, -1);
  EXPECT_EQ(rtcGetDateTime(&t[0], &t[1], &t[2], &t[3], &t[4], &t[5]), 0);
  return t;
}

class WebPagesTest : public KernelTest {
 protected:
  // The order matters: the state folder is configured before the volume is made, and the volume
  // must exist before its folders. The fakes go in last, after the real calls have been saved.
  void SetUp() override {
    KernelTest::SetUp();
    ASSERT_EQ(osFsConfigure(folder_.path), OS_OK);
    ASSERT_EQ(boardConfigure(BoardConfig{}), 0);
    ASSERT_EQ(osRamDiskCreate("/www/", 512, 800), OS_OK);
    for (const char* folder : {"/www/textFiles", "/www/diagFiles", "/www/upgrade"}) {
      ASSERT_EQ(osMkdir(folder), OS_OK);
    }
    fake = FakeVexo{};
    // The forms' token, as the server task makes it when it starts.
    ASSERT_TRUE(WEBTokenNew());
    // The call table is global and outlives the test, so it is copied before the three entries are
    // overwritten; TearDown puts the whole copy back.
    saved_ = WEBvexo;
    WEBvexo.VexoParse = &fakeParse;
    WEBvexo.traceMsg = &fakeTrace;
    WEBvexo.tracePrintf = &fakeTrace;
  }
  void TearDown() override {
    WEBvexo = saved_;
    KernelTest::TearDown();
  }
  // The token of the console form, as a browser that loaded it would post it.
  static std::string token() {
    // The token is read out of a freshly run form page and not from WEBTokenText, so a test that
    // posts it also depends on the page printing it properly. Running the form sends nothing to
    // vexo, so the recorded commands stay as they were.
    const std::string value = tokenOf(runPage(postVexoClientMenu));
    EXPECT_FALSE(value.empty());
    return value;
  }
  // Used on refused and failed requests as well as good ones: whatever a page does, it must still
  // end with the way back to the menu.
  static void expectReturnForm(const std::string& page) {
    EXPECT_NE(page.find("Return to Diagnostics Main Menu"), std::string::npos) << page;
  }

  TempStateFolder folder_;
  WEBVexoCalls saved_;
};

// ---- console ---------------------------------------------------------------------------------

TEST_F(WebPagesTest, ConsoleFormPostsTheCommandWithTheToken) {
  const std::string page = runPage(postVexoClientMenu);
  // Searching backwards from position 0 can match only at the very start, so this is a "starts
  // with" test that does not scan the page.
  EXPECT_EQ(page.rfind("<HTML>\n", 0), 0u);
  EXPECT_NE(page.find("<TITLE>Vexo Client Menu</TITLE>"), std::string::npos);
  EXPECT_NE(page.find("ACTION=\"/sendVexoCommand\""), std::string::npos);
  EXPECT_NE(page.find("NAME=\"VexoCommand\" SIZE=40 MAXLENGTH=200"), std::string::npos);
  EXPECT_NE(page.find("returns currrent Tessel identification"), std::string::npos);
  // The token field lies inside the posted form.
  const size_t form = page.find("<FORM NAME=\"thisForm\"");
  const size_t field = page.find("NAME=\"WEBToken\"");
  // This has to stop the test: npos is the largest size_t, so a missing field would pass the "form
  // comes before field" comparison that follows.
  ASSERT_NE(field, std::string::npos);
  EXPECT_LT(form, field);
  // The search starts at the form and so finds the end of this form, not that of one earlier in
  // the page.
  EXPECT_LT(field, page.find("</FORM>", form));
  expectReturnForm(page);
  EXPECT_TRUE(fake.commands.empty());
}

TEST_F(WebPagesTest, ConsoleShowsCommandReplyAndErrorAsText) {
  fake.reply = "<b>TQ3</b> & \"x\"";
  fake.error = "-113,\"<i>Undefined header</i>\"";
  // The command is URL-encoded as a browser would post it: '+' stands for a space, %3C for '<',
  // %3D for '=', %28 and %29 for the brackets and %3E for '>'.
  const std::string form =
      "WEBToken=" + token() + "&VexoCommand=%3Cimg+src%3Dx+onerror%3Dalert%281%29%3E";
  const std::string page = runPage(sendVexoCommand, form.c_str());
  // Vexo must get the decoded command with its markup untouched. Escaping belongs to the output
  // alone; done earlier, it would change what the instrument is told.
  ASSERT_EQ(fake.commands, std::vector<std::string>{"<img src=x onerror=alert(1)>"});
  EXPECT_NE(page.find("Vexo Command = <B>&lt;img src=x onerror=alert(1)&gt;</B><br>\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("Response from Vexo Query = <B>&lt;b&gt;TQ3&lt;/b&gt; &amp; &quot;x&quot;"
                      "</B><br>\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("Error = <B>-113,&quot;&lt;i&gt;Undefined header&lt;/i&gt;&quot;</B><br>\n"),
            std::string::npos)
      << page;
  // The checks above find the escaped copies; these two make sure that no raw copy was printed
  // elsewhere on the page as well.
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<i>"), std::string::npos);
  expectReturnForm(page);
}

TEST_F(WebPagesTest, ConsoleSendsAnEmptyOrLongCommandBounded) {
  fake.reply = "";
  std::string page = runPage(sendVexoCommand, ("WEBToken=" + token() + "&VexoCommand=").c_str());
  ASSERT_EQ(fake.commands, std::vector<std::string>{""});
  // An empty error buffer selects the "no error reported" line in place of an "Error = " line,
  // while an empty reply is still printed between its tags.
  EXPECT_NE(page.find("Response from Vexo Query = <B></B><br>\nno error reported<br>\n"),
            std::string::npos)
      << page;

  // Without this the first, empty command would still be in the list and the count below would be
  // 2.
  fake.commands.clear();
  const std::string form = "WEBToken=" + token() + "&VexoCommand=" + std::string(3000, 'a');
  page = runPage(sendVexoCommand, form.c_str());
  ASSERT_EQ(fake.commands.size(), 1u);
  // Of the 3000 characters posted, the first 1999 arrive and the rest are dropped without a
  // refusal. The form's MAXLENGTH of 200 binds only a browser, so the page has to keep its own
  // limit.
  EXPECT_EQ(fake.commands[0], std::string(1999, 'a'));
}

// A request with no form data at all differs from one whose form data is an empty string: here the
// empty command is sent and no token is asked for, while the empty string is among the refused
// forms of the next test.
TEST_F(WebPagesTest, ConsoleWithoutFormDataSendsTheEmptyCommand) {
  fake.reply = "0";
  const std::string page = runPage(sendVexoCommand);
  EXPECT_EQ(fake.commands, std::vector<std::string>{""});
  EXPECT_EQ(page.find("Vexo Command"), std::string::npos);
  EXPECT_NE(page.find("Response from Vexo Query = <B>0</B>"), std::string::npos);
}

TEST_F(WebPagesTest, ConsoleRefusesAFormWithoutTheToken) {
  const std::string good = token();
  // In order: no token field, an empty token, the good token with one character too many, the good
  // token with its first digit changed, and empty form data. The changed digit is '1' where the
  // token starts with '0' and '0' otherwise, so it always differs.
  const std::string forms[] = {"VexoCommand=*rst", "WEBToken=&VexoCommand=*rst",
                               "WEBToken=" + good + "x&VexoCommand=*rst",
                               "WEBToken=" + std::string(1, good[0] == '0' ? '1' : '0') +
                                   good.substr(1) + "&VexoCommand=*rst",
                               ""};
  for (const std::string& form : forms) {
    SCOPED_TRACE(form);
    const std::string page = runPage(sendVexoCommand, form.c_str());
    EXPECT_NE(page.find("<B>Request refused: the form is out of date.</B>"), std::string::npos);
    EXPECT_EQ(page.find("Response from Vexo Query"), std::string::npos);
    expectReturnForm(page);
  }
  // Checked after the loop, so it covers all the forms: a refusal must come before the command is
  // sent, not merely replace the reply on the page.
  EXPECT_TRUE(fake.commands.empty());
}

// ---- trace page --------------------------------------------------------------------------------

// A trace reply block of fixed 80-byte records, zero-padded.
std::string traceBlock(const std::vector<std::string>& lines) {
  std::string data;
  for (const std::string& line : lines) {
    std::string record = line;
    record.resize(80, '\0');
    data += record;
  }
  const std::string length = std::to_string(data.size());
  return "#" + std::to_string(length.size()) + length + data;
}

TEST_F(WebPagesTest, TracePageShowsTheRecordsOneALine) {
  // The four records make 320 bytes, announced as "#3320". The third fills its 80 bytes and leaves
  // no zero behind it, so the page sees no end of line there and the fourth follows directly; that
  // is why the expected text has no break before "runs on".
  fake.reply = traceBlock({"12:00:01 start <vexo>", "12:00:02 a & b", std::string(80, 'f'),
                           "runs on"});
  const std::string page = runPage(postTesselTrace);
  EXPECT_EQ(fake.commands, std::vector<std::string>{"TRCE:LIST?"});
  EXPECT_EQ(page.rfind("<HTML>\n<H1>Tessel 3 Full Trace</H1>Response from Vexo Query = ", 0), 0u)
      << page;
  const std::string shown = "<PRE><B>\n12:00:01 start &lt;vexo&gt;<br>12:00:02 a &amp; b<br>" +
                            std::string(80, 'f') + "runs on<br></B></PRE>\n<br>\n";
  EXPECT_NE(page.find(shown), std::string::npos) << page;
  expectReturnForm(page);
}

TEST_F(WebPagesTest, TracePageRefusesABadBlockAndGoesOn) {
  // Each reply breaks the block header at another place: no '#', a digit count of zero, a count
  // that is not a digit, a length "x1" that is not a number, and nothing at all.
  for (const char* reply : {"no block", "#0", "#x12", "#2x1abc", ""}) {
    SCOPED_TRACE(reply);
    fake.reply = reply;
    const std::string page = runPage(postTesselTrace);
    EXPECT_NE(page.find("<B>Error in Tessel trace...</B><br>\n"), std::string::npos) << page;
    EXPECT_EQ(page.find("<PRE>"), std::string::npos);
    expectReturnForm(page);
  }
  // The server task goes on: the next request is answered.
  fake.reply = traceBlock({"after"});
  EXPECT_NE(runPage(postTesselTrace).find("after<br>"), std::string::npos);
}

TEST_F(WebPagesTest, TracePageTakesNoMoreThanCame) {
  // Declared 200 bytes, 5 came: the zeroed rest of the buffer is one line break.
  fake.reply = "#3200hello";
  const std::string page = runPage(postTesselTrace);
  EXPECT_NE(page.find("<PRE><B>\nhello<br></B></PRE>"), std::string::npos) << page;
}

// ---- clock ------------------------------------------------------------------------------------

TEST_F(WebPagesTest, ClockFormShowsTheControllersTimeAndTheBrowsersFullYear) {
  // All six values differ and the last five have one digit, so a swapped field or a missing
  // leading zero would change the expected "03/04/2025  05:06:07".
  DateTime set{2025, 3, 4, 5, 6, 7};
  ASSERT_EQ(rtcSetDateTime(&set[0], &set[1], &set[2], &set[3], &set[4], &set[5]), 0);
  const std::string page = runPage(postRTCInfoInput);
  EXPECT_NE(page.find("getFullYear()"), std::string::npos);
  // "getFullYear()" does not contain "getYear()", so this check is independent of the one above.
  EXPECT_EQ(page.find("getYear()"), std::string::npos);
  EXPECT_NE(page.find("BGCOLOR=\"#99DDDFF\""), std::string::npos);
  EXPECT_NE(page.find("<FORM METHOD=\"POST\" ACTION=\"/postRTCInfoChange\">\n"), std::string::npos);
  EXPECT_FALSE(tokenOf(page).empty());
  for (const char* field : {"AMRTCTimeHH", "AMRTCTimeMM", "AMRTCTimeSS", "AMRTCDateMM",
                            "AMRTCDateDD", "AMRTCDateYYYY", "AMRTCDay"}) {
    EXPECT_NE(page.find(std::string("NAME=\"") + field + "\""), std::string::npos) << field;
  }
  EXPECT_NE(page.find("<P>The current data/time of your embedded controller is: "
                      "03/04/2025  05:06:07\n"),
            std::string::npos)
      << page;
  expectReturnForm(page);
}

// One change of the clock: it is set to "before", the fields are posted with a good token, each
// text in "shown" must appear somewhere on the page, and the clock must then read "after".
struct ClockCase {
  const char* what;
  std::string fields;  // after the token
  DateTime before;
  std::vector<const char*> shown;
  DateTime after;
};

TEST_F(WebPagesTest, ClockChangeSetsTheBoardsClock) {
  const std::string all =
      "AMRTCTimeHH=13&AMRTCTimeMM=14&AMRTCTimeSS=15&AMRTCDateMM=12&AMRTCDateDD=24&"
      "AMRTCDateYYYY=2026&AMRTCDay=4";
  // "DATE/TIME from Server" shows what the page tried to set and "CURRENT DATE/TIME" what the
  // clock holds afterwards. They differ for month 13: the page shows 13/24/2026, but the clock
  // stays at 02/03/2022 as a whole, with no field taken over. A missing year is filled from the
  // clock, here 2021, whereas a field that is not a number counts as 0, so "<script>" as the hour
  // gives 00:14:15.
  const ClockCase cases[] = {
      {"all fields",
       all,
       {2020, 1, 1, 0, 0, 0},
       {"RTC Time, Hour = <B>\n13</B><br>\n", "RTC Date, Year = <B>\n2026</B><br>\n",
        "RTC Day of the week = <B>\n4</B><br>\n",
        "<P>DATE/TIME from Server: 12/24/2026  13:14:15\n",
        "<P>CURRENT DATE/TIME: 12/24/2026  13:14:15\n"},
       {2026, 12, 24, 13, 14, 15}},
      {"year missing keeps the controller's",
       "AMRTCTimeHH=13&AMRTCTimeMM=14&AMRTCTimeSS=15&AMRTCDateMM=12&AMRTCDateDD=24&AMRTCDay=4",
       {2021, 6, 7, 8, 9, 10},
       {"RTC Date, Year not available<br>\n", "<P>DATE/TIME from Server: 12/24/2021  13:14:15\n",
        "<P>CURRENT DATE/TIME: 12/24/2021  13:14:15\n"},
       {2021, 12, 24, 13, 14, 15}},
      {"a month the board refuses",
       "AMRTCTimeHH=13&AMRTCTimeMM=14&AMRTCTimeSS=15&AMRTCDateMM=13&AMRTCDateDD=24&"
       "AMRTCDateYYYY=2026&AMRTCDay=4",
       {2022, 2, 3, 4, 5, 6},
       {"<P>DATE/TIME from Server: 13/24/2026  13:14:15\n",
        "<P>CURRENT DATE/TIME: 02/03/2022  04:05:06\n"},
       {2022, 2, 3, 4, 5, 6}},
      {"markup in a field is a number",
       "AMRTCTimeHH=%3Cscript%3E&AMRTCTimeMM=14&AMRTCTimeSS=15&AMRTCDateMM=12&AMRTCDateDD=24&"
       "AMRTCDateYYYY=2026&AMRTCDay=%3Cb%3E",
       {2020, 1, 1, 0, 0, 0},
       {"RTC Time, Hour = <B>\n0</B><br>\n", "RTC Day of the week = <B>\n0</B><br>\n",
        "<P>CURRENT DATE/TIME: 12/24/2026  00:14:15\n"},
       {2026, 12, 24, 0, 14, 15}},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.what);
    DateTime before = c.before;
    ASSERT_EQ(rtcSetDateTime(&before[0], &before[1], &before[2], &before[3], &before[4],
                             &before[5]),
              0);
    // The token comes from the clock's own form, which shows that this page and the console are
    // served by the same kind of field.
    const std::string form = "WEBToken=" + tokenOf(runPage(postRTCInfoInput)) + "&" + c.fields;
    const std::string page = runPage(postRTCInfoChange, form.c_str());
    EXPECT_EQ(page.rfind("<HTML>\n<H1>Setup Real-Time-Clock in Controller</H1>", 0), 0u);
    for (const char* text : c.shown) EXPECT_NE(page.find(text), std::string::npos) << text << page;
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    // Reads the board's clock directly, so a page that printed the right date without setting it
    // would fail.
    EXPECT_EQ(readClock(), c.after);
    expectReturnForm(page);
  }
}

TEST_F(WebPagesTest, ClockChangeRefusesAFormWithoutTheToken) {
  DateTime before{2020, 1, 2, 3, 4, 5};
  ASSERT_EQ(rtcSetDateTime(&before[0], &before[1], &before[2], &before[3], &before[4], &before[5]),
            0);
  const std::string good = tokenOf(runPage(postRTCInfoInput));
  const std::string tokens[] = {"", good + "1", "x"};
  for (const std::string& token : tokens) {
    // An empty entry leaves the token field out altogether; the other two post a token that is one
    // character too long or plainly wrong.
    const std::string form = (token.empty() ? "" : "WEBToken=" + token + "&") +
                             "AMRTCTimeHH=13&AMRTCDateYYYY=2030";
    const std::string page = runPage(postRTCInfoChange, form.c_str());
    EXPECT_NE(page.find("<B>Request refused: the form is out of date.</B>"), std::string::npos);
    EXPECT_EQ(page.find("DATE/TIME"), std::string::npos);
    expectReturnForm(page);
  }
  // The forms asked for hour 13 and year 2030, both different from the starting clock, so a change
  // let through by any of them would show here.
  EXPECT_EQ(readClock(), before);
  // Without form data nothing is set either, and nothing is refused.
  const std::string page = runPage(postRTCInfoChange);
  // A null form takes a third path: the page neither sets the clock nor prints the refusal, so
  // both texts must be absent.
  EXPECT_EQ(page.find("DATE/TIME"), std::string::npos);
  EXPECT_EQ(page.find("refused"), std::string::npos);
  EXPECT_EQ(readClock(), before);
}

}  // namespace
