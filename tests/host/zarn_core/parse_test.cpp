// The parser as handlers of whole-line commands use it: the command word taken and passed, the
// rest split into fields with cp_SeparateInput, number fields evaluated as expressions, variable
// fields lexed as names; and the parser's expression calls on their own.
#include <new>
#include <string>
#include <vector>

#include "tests/host/zarn_core/core_fixture.h"

namespace {

struct SplitCase {
  const char *text;
  int maxFields;
  int status;
  std::vector<std::string> fields;
};

TEST(CoreSeparateInput, FieldsOfALine) {
  const std::vector<SplitCase> cases = {
      {"", 3, 0, {"", "", ""}},
      {"   ", 2, 0, {"", ""}},
      {"a, b", 3, 0, {"a", "b", ""}},
      {" , x ,  ", 3, 0, {"", "x", ""}},
      {"f(1,2), \"a,b\"", 2, 0, {"f(1,2)", "\"a,b\""}},
      {"\"say \"\"x,y\"\"\", z", 2, 0, {"\"say \"\"x,y\"\"\"", "z"}},
      {"a ! comment, with commas", 2, 0, {"a", ""}},
      {"1,2,3", 2, CP_ST_TOO_MANY_ARGS, {}},
      {",,,", 3, CP_ST_TOO_MANY_ARGS, {}},
      {"\"open, b", 2, CP_ST_SYNTAX, {}},
      {"(1, 2", 2, CP_ST_SYNTAX, {}},
      {"1), (2", 2, CP_ST_SYNTAX, {}},
      {"a", 0, CP_ST_SYNTAX, {}},
      {"a", 65, CP_ST_SYNTAX, {}},
  };
  for (const SplitCase &c : cases) {
    std::vector<std::string> fields = {"left", "over"};
    EXPECT_EQ(cp_SeparateInput(c.text, c.maxFields, &fields), c.status) << c.text;
    if (c.status == 0) {
      EXPECT_EQ(fields, c.fields) << c.text;
    }
  }
  std::vector<std::string> fields;
  EXPECT_EQ(cp_SeparateInput(std::string(CP_LINE_MAX + 1, 'a').c_str(), 1, &fields),
            CP_ST_TOO_LONG);
  EXPECT_EQ(cp_SeparateInput(nullptr, 2, &fields), 0);
  EXPECT_EQ(fields, (std::vector<std::string>{"", ""}));
}

// A whole-line command in the way the program's MASS command reads its line: up to four fields;
// a non-zero field 4 asks to read back, so fields 1 to 3 name variables that receive the masses;
// otherwise each field given sets a mass, its old value being the expression's starting value.
double masses[3] = {0.0, 0.0, 0.0};
int wrongField = 0;

int MassLike(double **args) {
  CParse *parser = new (std::nothrow) CParse;
  if (parser == nullptr) return CP_ST_NOMEM;
  int status = 0;
  parser->SetInput(cp_ArgText(args[0]));
  parser->GetToken();  // the command word
  parser->Advance();
  std::vector<std::string> fields;
  const std::string rest = parser->GetRestOfLine();
  status = cp_SeparateInput(rest.c_str(), 4, &fields);
  double readBack = 0.0;
  if (status == 0 && !fields[3].empty()) {
    parser->SetInput(fields[3].c_str());
    status = parser->ScalarExprAnalyze(&readBack);
  }
  for (int k = 0; k < 3 && status == 0; ++k) {
    if (fields[k].empty()) continue;
    parser->SetInput(fields[k].c_str());
    if (readBack != 0.0) {
      const int token = parser->GetToken();
      if (token == CP_TOKEN_IDENT) {
        status = cp_SetScalar(parser->TokenText(), masses[k]);
      } else if (token != CP_TOKEN_END) {
        wrongField = k + 1;
        status = CP_ST_WRONG_ARG;
      }
    } else {
      double mass = masses[k];
      status = parser->ScalarExprAnalyze(&mass);
      if (status == 0 && parser->GetToken() != CP_TOKEN_END) status = CP_ST_SYNTAX;
      if (status == 0) masses[k] = mass;
    }
  }
  delete parser;
  return status;
}

using CoreParse = CoreTest;

TEST_F(CoreParse, AWholeLineHandlerParsesItsOwnFields) {
  ASSERT_EQ(cp_AddCommands(1, "MASSES", MassLike, 0), 0);
  masses[0] = masses[1] = masses[2] = 0.0;
  ASSERT_EQ(Run("step = 150\nMASSES 69, step + 69.5, 502, 0"), 0);
  EXPECT_EQ(masses[0], 69.0);
  EXPECT_EQ(masses[1], 219.5);
  EXPECT_EQ(masses[2], 502.0);

  ASSERT_EQ(Run("MASSES , , ABS(-100)"), 0);
  EXPECT_EQ(masses[1], 219.5);
  EXPECT_EQ(masses[2], 100.0);

  ASSERT_EQ(Run("MASSES first, , third, 1 ! read back"), 0);
  EXPECT_EQ(Scalar("first"), 69.0);
  EXPECT_EQ(Scalar("third"), 100.0);

  wrongField = 0;
  EXPECT_EQ(Run("MASSES a, 3, , 1"), CP_ST_WRONG_ARG);
  EXPECT_EQ(wrongField, 2);
  EXPECT_EQ(Run("MASSES 5, 1 +"), CP_ST_SYNTAX);
  EXPECT_EQ(masses[0], 5.0);  // fields before a failure stay set
  EXPECT_EQ(Run("MASSES 1, 2, 3, 4, 5"), CP_ST_TOO_MANY_ARGS);
  EXPECT_EQ(Run("MASSES nosuch"), CP_ST_VAR_UNKNOWN);
}

TEST_F(CoreParse, ExpressionsLeaveTheParserAfterThem) {
  ASSERT_EQ(Run("x = 2\nname$ = \"C:\\DATA\\RUN.D\""), 0);
  CParse parser;
  parser.SetInput("DYNAMIC x * 3, , \"a\" + name$, LIST");
  parser.Advance();
  double value = 0.0;
  ASSERT_EQ(parser.ScalarExprAnalyze(&value), 0);
  EXPECT_EQ(value, 6.0);
  EXPECT_EQ(parser.GetToken(), CP_TOKEN_COMMA);
  parser.Advance();
  // An empty expression succeeds and keeps the value it was given.
  value = 17.0;
  ASSERT_EQ(parser.ScalarExprAnalyze(&value), 0);
  EXPECT_EQ(value, 17.0);
  EXPECT_EQ(parser.GetToken(), CP_TOKEN_COMMA);
  parser.Advance();
  char text[64] = "";
  ASSERT_EQ(parser.StringExprAnalyze(text, sizeof text), 0);
  EXPECT_STREQ(text, "aC:\\DATA\\RUN.D");
  EXPECT_EQ(parser.GetToken(), CP_TOKEN_COMMA);
  parser.Advance();
  EXPECT_EQ(parser.GetToken(), CP_TOKEN_IDENT);
  EXPECT_STREQ(parser.TokenText(), "LIST");
  parser.Advance();
  EXPECT_EQ(parser.GetToken(), CP_TOKEN_END);

  // Kinds and room are checked.
  parser.SetInput("name$");
  EXPECT_EQ(parser.ScalarExprAnalyze(&value), CP_ST_TYPE);
  parser.SetInput("x");
  EXPECT_EQ(parser.StringExprAnalyze(text, sizeof text), CP_ST_TYPE);
  parser.SetInput("name$");
  char small[4] = "";
  EXPECT_EQ(parser.StringExprAnalyze(small, sizeof small), CP_ST_TOO_LONG);
  parser.SetInput("(1 + ");
  EXPECT_EQ(parser.ScalarExprAnalyze(&value), CP_ST_SYNTAX);
}

}  // namespace
