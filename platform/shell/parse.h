// The shell's line grammar, parsed into a small tree without touching the symbol table:
//
//   line     := empty | '#' comment | call | assign | load
//   call     := name | name arg {',' arg} | name '(' [arg {',' arg}] ')'
//   assign   := name '=' arg
//   load     := 'ld' '<' path
//   arg      := integer | real | string | name | name '(' [plain {',' plain}] ')'
//   plain    := integer | real | string | name            (calls nest one deep)
//   integer  := ['-'] digits | ['-'] '0x' hexdigits        (decimal or hex, no octal)
//   real     := ['-'] digits '.' [digits] [exponent] | ['-'] '.' digits [exponent]
//             | ['-'] digits exponent
//   string   := '"' characters with the C escapes \n \t \r \a \b \f \v \\ \" \' \? \ooo \xhh '"'
//
// A call takes at most SHELL_MAX_ARGS arguments. Integers must fit in 64 bits here; the executor
// checks them against the parameter they are passed to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ShellExpr {
  enum class Kind { Integer, Real, String, Name, Call };
  Kind kind = Kind::Integer;
  int64_t integer = 0;
  bool hex = false;
  double real = 0.0;
  std::string text;             // String: the text with escapes resolved; Name, Call: the name
  std::vector<ShellExpr> args;  // Call
};

struct ShellLine {
  enum class Kind { Empty, Call, Assign, Load };
  Kind kind = Kind::Empty;
  std::string name;             // Call, Assign
  bool parens = false;          // Call written as name(...)
  std::vector<ShellExpr> args;  // Call
  ShellExpr value;              // Assign
  std::string path;             // Load
};

// Parses one line (without its line end). True on success; false with a short reason in *error.
bool shellParse(const std::string& line, ShellLine* out, std::string* error);
