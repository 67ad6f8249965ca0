// The lexer: token types, texts and values of one line, as handlers of whole-line commands and the
// interpreter read them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/zarn/core/zarn_core.h"

namespace {

// The text is a copy, so a collected token doesn't depend on what the lexer holds after the next
// Advance.
struct Token {
  int type;
  std::string text;
};

// Lexes a whole line by alternating GetToken and Advance. The token that ends the loop is stored
// too, so a list normally closes with CP_TOKEN_END or CP_TOKEN_BAD, and the expected lists must do
// the same.
std::vector<Token> Tokens(const std::string &line) {
  CLex lex;
  lex.SetInput(line.c_str());
  std::vector<Token> tokens;
  // The bound keeps a lexer that never reports an end from hanging the test; a case line may
  // therefore yield at most 64 tokens.
  for (int guard = 0; guard < 64; ++guard) {
    const int type = lex.GetToken();
    tokens.push_back({type, lex.TokenText()});
    // Stopping at a bad token leaves the rest of the line unread: "x ; y" gives x and the bad ";",
    // but no y.
    if (type == CP_TOKEN_END || type == CP_TOKEN_BAD) break;
    lex.Advance();
  }
  return tokens;
}

struct LexCase {
  const char *line;
  std::vector<Token> tokens;
};

TEST(CoreLexer, TokensOfALine) {
  // One character over the longest allowed name. It is declared before the cases because one of
  // them keeps its c_str pointer.
  const std::string longName(CP_NAME_MAX + 1, 'a');
  // A string token's text comes without its outer quotes and with doubled quotes made single,
  // while an unclosed string keeps its opening quote. Numbers keep their spelling, as in "1.5e-3";
  // 1e999 is bad because it exceeds the range of a double.
  const std::vector<LexCase> cases = {
      {"", {{CP_TOKEN_END, ""}}},
      {"   \t ", {{CP_TOKEN_END, ""}}},
      {"! all comment", {{CP_TOKEN_END, ""}}},
      {"MASS 69, 219 ! tune", {{CP_TOKEN_IDENT, "MASS"}, {CP_TOKEN_NUMBER, "69"},
                               {CP_TOKEN_COMMA, ","}, {CP_TOKEN_NUMBER, "219"},
                               {CP_TOKEN_END, ""}}},
      {"name$ = \"a \"\"q\"\" b\"", {{CP_TOKEN_IDENT, "name$"}, {CP_TOKEN_OPERATOR, "="},
                                     {CP_TOKEN_STRING, "a \"q\" b"}, {CP_TOKEN_END, ""}}},
      {"\"has ! inside\"", {{CP_TOKEN_STRING, "has ! inside"}, {CP_TOKEN_END, ""}}},
      {"a<=b<>c>=d<e>f", {{CP_TOKEN_IDENT, "a"}, {CP_TOKEN_OPERATOR, "<="},
                          {CP_TOKEN_IDENT, "b"}, {CP_TOKEN_OPERATOR, "<>"},
                          {CP_TOKEN_IDENT, "c"}, {CP_TOKEN_OPERATOR, ">="},
                          {CP_TOKEN_IDENT, "d"}, {CP_TOKEN_OPERATOR, "<"},
                          {CP_TOKEN_IDENT, "e"}, {CP_TOKEN_OPERATOR, ">"},
                          {CP_TOKEN_IDENT, "f"}, {CP_TOKEN_END, ""}}},
      {"AS #3", {{CP_TOKEN_IDENT, "AS"}, {CP_TOKEN_OPERATOR, "#"}, {CP_TOKEN_NUMBER, "3"},
                 {CP_TOKEN_END, ""}}},
      {"f(1.5e-3,.5)", {{CP_TOKEN_IDENT, "f"}, {CP_TOKEN_LPAREN, "("},
                        {CP_TOKEN_NUMBER, "1.5e-3"}, {CP_TOKEN_COMMA, ","},
                        {CP_TOKEN_NUMBER, ".5"}, {CP_TOKEN_RPAREN, ")"}, {CP_TOKEN_END, ""}}},
      {"_BUTTON", {{CP_TOKEN_IDENT, "_BUTTON"}, {CP_TOKEN_END, ""}}},
      {"\"open", {{CP_TOKEN_BAD, "\"open"}}},
      {"C:\\DATA", {{CP_TOKEN_IDENT, "C"}, {CP_TOKEN_OPERATOR, ":"}, {CP_TOKEN_BAD, "\\"}}},
      {"1e999", {{CP_TOKEN_BAD, "1e999"}}},
      {longName.c_str(), {{CP_TOKEN_BAD, longName}}},
      {"x ; y", {{CP_TOKEN_IDENT, "x"}, {CP_TOKEN_BAD, ";"}}},
  };
  for (const LexCase &c : cases) {
    const std::vector<Token> got = Tokens(c.line);
    // This has to be an assertion: the loop below indexes both lists by the size of the first.
    ASSERT_EQ(got.size(), c.tokens.size()) << c.line;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].type, c.tokens[i].type) << c.line << " token " << i;
      EXPECT_EQ(got[i].text, c.tokens[i].text) << c.line << " token " << i;
    }
  }
}

TEST(CoreLexer, NumberValuesAndRestOfLine) {
  CLex lex;
  lex.SetInput("  MSOPEN  \"C:\\X.D\" AS #2");
  EXPECT_EQ(lex.GetToken(), CP_TOKEN_IDENT);
  // The rest begins at the current token, not after it: leading blanks are gone, the two blanks
  // after MSOPEN stay. A handler must therefore Advance past the command word before taking the
  // rest.
  EXPECT_STREQ(lex.GetRestOfLine(), "MSOPEN  \"C:\\X.D\" AS #2");
  lex.Advance();
  EXPECT_STREQ(lex.GetRestOfLine(), "\"C:\\X.D\" AS #2");
  EXPECT_EQ(lex.GetToken(), CP_TOKEN_STRING);
  EXPECT_STREQ(lex.TokenText(), "C:\\X.D");

  lex.SetInput("2.5e2 x");
  // The value is read without a GetToken call first, so SetInput alone must be enough to make the
  // first token available.
  EXPECT_DOUBLE_EQ(lex.TokenValue(), 250.0);
  lex.Advance();
  EXPECT_EQ(lex.TokenValue(), 0.0);  // not a number token

  // The end stays the end however often the lexer advances.
  lex.SetInput("x");
  // The first Advance passes x; the other two are made at the end already.
  lex.Advance();
  lex.Advance();
  lex.Advance();
  EXPECT_EQ(lex.GetToken(), CP_TOKEN_END);
  EXPECT_STREQ(lex.GetRestOfLine(), "");

  // The lexer keeps its own copy of the input.
  std::string text = "abc def";
  lex.SetInput(text.c_str());
  // The longer text overwrites or replaces the buffer that SetInput was given, so a lexer that
  // kept only the pointer could not still answer "abc".
  text.assign("zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz");
  EXPECT_STREQ(lex.TokenText(), "abc");
}

}  // namespace
