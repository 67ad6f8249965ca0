// The shell's line grammar: every accepted form parsed into the expected tree, and malformed
// lines refused with their reason.
#include "platform/shell/parse.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Turns parsed shell lines into compact text, so that a table can hold a whole expected tree as
// one string. An accepted line goes through shellParse and then render, which walks the arguments
// and nested calls and passes string contents through visible before the comparison. Refused lines
// are judged by their error text, and render only serves the failure message.
std::string visible(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    // The backslash is written as a code too (\5c), so a backslash in the output always starts a
    // code; otherwise the four characters \09 and a real tab would render alike.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char code[8];
      // Because c is unsigned, %02x gives exactly two digits; a sign-extended 0xff would give
      // eight and be cut off by the buffer.
      std::snprintf(code, sizeof code, "\\%02x", c);
      out += code;
    }
  }
  return out;
}

// Calls itself for the arguments of a nested call, so bar(1, "x", v) becomes c:bar(i:1,s:x,n:v).
std::string render(const ShellExpr& e) {
  switch (e.kind) {
    case ShellExpr::Kind::Integer:
      // The prefix keeps how the number was written while the value is shown in decimal: 0x1F
      // gives x:31, 31 gives i:31.
      return (e.hex ? "x:" : "i:") + std::to_string(e.integer);
    case ShellExpr::Kind::Real: {
      char text[32];
      // %g drops the notation of the input (-2.5e3 gives r:-2500, "5." gives r:5) and keeps six
      // significant digits, so a case that needs more would not show a difference.
      std::snprintf(text, sizeof text, "r:%g", e.real);
      return text;
    }
    case ShellExpr::Kind::String:
      return "s:" + visible(e.text);
    case ShellExpr::Kind::Name:
      return "n:" + e.text;
    case ShellExpr::Kind::Call: {
      std::string out = "c:" + e.text + "(";
      for (size_t i = 0; i < e.args.size(); ++i) {
        if (i > 0) out += ',';
        out += render(e.args[i]);
      }
      return out + ")";
    }
  }
  // No expected tree is "?", so a kind without a case above fails the comparison.
  return "?";
}

std::string render(const ShellLine& line) {
  switch (line.kind) {
    case ShellLine::Kind::Empty:
      return "empty";
    case ShellLine::Kind::Load:
      return "load " + line.path;
    case ShellLine::Kind::Assign:
      return "set " + line.name + " = " + render(line.value);
    case ShellLine::Kind::Call: {
      // The "()" only records that parentheses were typed; the arguments follow it. foo(1, 2)
      // gives "call foo() i:1,i:2" and foo 1, 2 gives "call foo i:1,i:2".
      std::string out = "call " + line.name + (line.parens ? "()" : "");
      for (size_t i = 0; i < line.args.size(); ++i) {
        out += i > 0 ? ',' : ' ';
        out += render(line.args[i]);
      }
      return out;
    }
  }
  return "?";
}

struct Accepted {
  const char* line;
  const char* tree;
};

TEST(ShellParse, AcceptsEveryFormOfTheGrammar) {
  // C++ halves the backslashes first, so "\\101\\60\\0x" reaches the parser as \101\60\0x: octal
  // 101 is 'A', octal 60 is '0', then a zero byte and a plain x. A hex escape takes two digits at
  // most, so \x4142 is 'A' followed by "42". The integer rows touch both ends of the 64-bit signed
  // range, and ten arguments is the largest count accepted.
  const Accepted cases[] = {
      {"", "empty"},
      {"   \t ", "empty"},
      {"# a comment (a, \"b", "empty"},
      {"foo", "call foo"},
      {"foo()", "call foo()"},
      {"  foo  (  1 ,  2  )  ", "call foo() i:1,i:2"},
      {"foo 1, 2", "call foo i:1,i:2"},
      {"foo 1,2", "call foo i:1,i:2"},
      {"foo(1, -2, 0x1F, -0x10, 0XfF)", "call foo() i:1,i:-2,x:31,x:-16,x:255"},
      {"foo 007", "call foo i:7"},  // no octal: leading zeros are decimal
      {"foo 9223372036854775807", "call foo i:9223372036854775807"},
      {"foo -9223372036854775808", "call foo i:-9223372036854775808"},
      {"foo 1.5, -2.5e3, .5, 5., 1e3, -.25, 2E-2",
       "call foo r:1.5,r:-2500,r:0.5,r:5,r:1000,r:-0.25,r:0.02"},
      {"foo \"\"", "call foo s:"},
      {"foo \"a b, (c)\"", "call foo s:a b, (c)"},
      {"foo \"a\\tb\\n\\r\"", "call foo s:a\\09b\\0a\\0d"},
      {"foo \"\\\\ \\\" \\' \\?\"", "call foo s:\\5c \" ' ?"},
      {"foo \"\\a\\b\\f\\v\"", "call foo s:\\07\\08\\0c\\0b"},
      {"foo \"\\101\\60\\0x\"", "call foo s:A0\\00x"},
      {"foo \"\\x41\\x7e\\x4142\"", "call foo s:A~A42"},
      {"foo x, y_2", "call foo n:x,n:y_2"},
      {"printf(\"%s\\n\", sysBspRev())", "call printf() s:%s\\0a,c:sysBspRev()"},
      {"foo(bar(1, \"x\", v), 2)", "call foo() c:bar(i:1,s:x,n:v),i:2"},
      {"foo bar(1), baz()", "call foo c:bar(i:1),c:baz()"},
      {"x = 5", "set x = i:5"},
      {"x=-0x1", "set x = x:-1"},
      {"s = \"hi\"", "set s = s:hi"},
      {"x = f(2)", "set x = c:f(i:2)"},
      {"r = -1.25", "set r = r:-1.25"},
      {"ld < /flash/vexo.o", "load /flash/vexo.o"},
      {"ld</flash/a.o", "load /flash/a.o"},
      {"ld < \"/flash/a b.o\"", "load /flash/a b.o"},
      {"ld", "call ld"},
      {"ld(1)", "call ld() i:1"},
      {"f 1,2,3,4,5,6,7,8,9,10", "call f i:1,i:2,i:3,i:4,i:5,i:6,i:7,i:8,i:9,i:10"},
      {"f(1,2,3,4,5,6,7,8,9,10)", "call f() i:1,i:2,i:3,i:4,i:5,i:6,i:7,i:8,i:9,i:10"},
  };
  for (const Accepted& c : cases) {
    ShellLine line;
    std::string error;
    // A line that fails to parse ends the whole test, since its tree means nothing; a wrong tree
    // lets the remaining cases run.
    ASSERT_TRUE(shellParse(c.line, &line, &error)) << c.line << ": " << error;
    EXPECT_EQ(render(line), c.tree) << c.line;
  }
}

struct Refused {
  const char* line;
  const char* reason;
};

TEST(ShellParse, RefusesMalformedLinesWithTheirReason) {
  // Several rows sit one step past an accepted one: 9223372036854775808 without its minus sign, an
  // eleventh argument, a call inside a nested call. Octal 777 is 511, more than a byte holds.
  // "unexpected" names just the first character of what is left over, so "extra" is reported as
  // 'e'.
  const Refused cases[] = {
      {"1foo", "a command begins with a name, not '1'"},
      {"\"text\"", "a command begins with a name, not '\"'"},
      {"foo(", "missing argument"},
      {"foo(1", "missing ')'"},
      {"foo(1,)", "unexpected ')'"},
      {"foo 1,,2", "unexpected ','"},
      {"foo 1,", "missing argument"},
      {"foo 1 2", "unexpected '2'"},
      {"foo(1 2)", "unexpected '2'"},
      {"foo(1) 2", "unexpected '2'"},
      {"foo @", "unexpected '@'"},
      {"foo(bar(baz(1)))", "calls nest only one deep"},
      {"foo bar(baz())", "calls nest only one deep"},
      {"foo \"abc", "unterminated string"},
      {"foo \"abc\\", "unterminated string"},
      {"foo \"a\\qb\"", "unknown escape '\\q'"},
      {"foo \"\\x\"", "\\x without hex digits"},
      {"foo \"\\777\"", "octal escape out of range"},
      {"foo 0x", "hex number without digits"},
      {"foo 0xg", "hex number without digits"},
      {"foo 0x1g", "malformed number"},
      {"foo 12ab", "malformed number"},
      {"foo 1.2.3", "malformed number"},
      {"foo 1e", "exponent without digits"},
      {"foo 1e+", "exponent without digits"},
      {"foo - 5", "'-' must stand right before a number"},
      {"foo -x", "'-' must stand right before a number"},
      {"foo 9223372036854775808", "number out of range"},
      {"foo -9223372036854775809", "number out of range"},
      {"foo 99999999999999999999", "number out of range"},
      {"foo 0x10000000000000000", "number out of range"},
      {"foo 0x8000000000000000", "number out of range"},
      {"foo 1e999", "number out of range"},
      {"x = ", "missing argument"},
      {"x == 1", "unexpected '='"},
      {"x = 1, 2", "unexpected ','"},
      {"ld <", "ld < needs a path"},
      {"ld < /flash/a.o extra", "unexpected 'e'"},
      {"ld < \"/flash/a.o", "unterminated string"},
      {"f 1,2,3,4,5,6,7,8,9,10,11", "too many arguments"},
      {"f(1,2,3,4,5,6,7,8,9,10,11)", "too many arguments"},
  };
  for (const Refused& c : cases) {
    ShellLine line;
    std::string error;
    EXPECT_FALSE(shellParse(c.line, &line, &error)) << c.line << " parsed as " << render(line);
    EXPECT_EQ(error, c.reason) << c.line;
  }
}

}  // namespace
