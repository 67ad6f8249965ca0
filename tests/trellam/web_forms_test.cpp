// The forms' token (made, printed, checked) and the escaping of outside texts.
#include <gtest/gtest.h>

#include <string>

#include "platform/web/http_internal.h"
#include "platform/web/http_server.h"
#include "trellam/trellam.h"
#include "trellam/web_forms.h"

namespace {

// Follows one token in order: it is made, read back, printed into a form, checked against posted
// data and finally replaced. The WEBToken functions share one current token, so another
// WEBTokenNew before the cases would invalidate each expectation built from the first one.
TEST(WebForms, TheTokenIsNewAtEachStartPrintedInTheFieldAndCheckedWhole) {
  ASSERT_TRUE(WEBTokenNew());
  const std::string first = WEBTokenText();
  ASSERT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;

  HttpRequest request;
  WEBTokenField(&request);
  EXPECT_EQ(request.output, "<INPUT TYPE=\"hidden\" NAME=\"WEBToken\" VALUE=\"" + first + "\">");

  std::string flipped = first;
  // The replacement always differs from the digit it replaces: 'a' becomes 'b', anything else
  // becomes 'a'. The wrong token keeps its length and its first 31 characters, so a check that
  // compared only a shorter prefix would wrongly accept it.
  flipped[31] = flipped[31] == 'a' ? 'b' : 'a';
  const struct {
    std::string form;
    bool valid;
  } cases[] = {
      {"WEBToken=" + first, true},
      {"cmd=*IDN%3F&WEBToken=" + first + "&x=1", true},
      {"WEBToken=" + flipped, false},
      {"WEBToken=" + first.substr(0, 31), false},
      {"WEBToken=" + first + "0", false},
      {"WEBToken=", false},
      {"cmd=*IDN%3F", false},
      {"", false},
      {"XWEBToken=" + first, false},
  };
  for (const auto& c : cases) EXPECT_EQ(WEBTokenValid(c.form.c_str()), c.valid) << c.form;
  EXPECT_FALSE(WEBTokenValid(nullptr));

  ASSERT_TRUE(WEBTokenNew());
  EXPECT_NE(WEBTokenText(), first);
  EXPECT_FALSE(WEBTokenValid(("WEBToken=" + first).c_str())) << "the old start's token";
}

// Escaping is not idempotent: "&amp;" comes out as "&amp;amp;", so a text must pass through it
// exactly once. Bytes above 0x7f pass unchanged, which keeps UTF-8 sequences whole.
TEST(WebForms, EscapesTheFourCharactersOfMarkupAndNothingElse) {
  const struct {
    const char* text;
    const char* escaped;
  } cases[] = {
      {"", ""},
      {"plain text 123", "plain text 123"},
      {"a & b", "a &amp; b"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"&amp;", "&amp;amp;"},
      {"it's\nnew\tline", "it's\nnew\tline"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(WEBEscapeHtml(c.text), c.escaped) << c.text;
  EXPECT_EQ(WEBEscapeHtml(nullptr), "");
}

}  // namespace
