// Fuzz target: lines typed at the target shell. The input is split into lines at LF. Each line is
// parsed; a parsed line must keep the grammar's limits (at most SHELL_MAX_ARGS arguments, calls
// nested one deep, names the table could hold), and written back in the grammar's own form it
// must parse again to the same tree; a refused line must say why. Every line then runs through
// the executor against the harmless test table only (shell_fuzz_table.h), so look-ups, argument
// conversions and checks, variable assignments and results see arbitrary lines while nothing
// else can be called. Module loads are parsed, never run. Output goes to a sink.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "platform/shell/parse.h"
#include "platform/shell/shell.h"
#include "platform/shell/symbols.h"
#include "tests/fuzz/shell_fuzz_table.h"

namespace {

size_t printed = 0;

// ---- writing a parsed line back -------------------------------------------------------------

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", c);  // always three digits: never runs on
      out.append(escape);
    }
  }
  return out + "\"";
}

std::string written(const ShellExpr& expr);

std::string writtenList(const std::vector<ShellExpr>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(written(args[i]));
  }
  return out;
}

std::string written(const ShellExpr& expr) {
  switch (expr.kind) {
    case ShellExpr::Kind::Integer: {
      if (!expr.hex) return std::to_string(expr.integer);
      const bool negative = expr.integer < 0;
      const uint64_t magnitude =
          negative ? 0 - static_cast<uint64_t>(expr.integer) : static_cast<uint64_t>(expr.integer);
      char digits[24];
      std::snprintf(digits, sizeof digits, "0x%llx", static_cast<unsigned long long>(magnitude));
      return (negative ? "-" : "") + std::string(digits);
    }
    case ShellExpr::Kind::Real: {
      char digits[64];
      auto [end, ec] = std::to_chars(digits, digits + sizeof digits, expr.real);
      if (ec != std::errc()) __builtin_trap();
      std::string text(digits, end);
      // The shortest form of a whole number has neither point nor exponent: it would read back
      // as an integer.
      if (text.find_first_of(".e") == std::string::npos) text.append(".0");
      return text;
    }
    case ShellExpr::Kind::String:
      return quoted(expr.text);
    case ShellExpr::Kind::Name:
      return expr.text;
    case ShellExpr::Kind::Call:
      return expr.text + "(" + writtenList(expr.args) + ")";
  }
  __builtin_trap();
}

std::string written(const ShellLine& line) {
  switch (line.kind) {
    case ShellLine::Kind::Empty:
      return "";
    case ShellLine::Kind::Load:
      return "ld < " + quoted(line.path);
    case ShellLine::Kind::Assign:
      return line.name + " = " + written(line.value);
    case ShellLine::Kind::Call:
      if (line.parens) return line.name + "(" + writtenList(line.args) + ")";
      return line.args.empty() ? line.name : line.name + " " + writtenList(line.args);
  }
  __builtin_trap();
}

// ---- comparing and checking trees -----------------------------------------------------------

bool same(const ShellExpr& a, const ShellExpr& b) {
  if (a.kind != b.kind || a.integer != b.integer || a.hex != b.hex || a.text != b.text ||
      std::memcmp(&a.real, &b.real, sizeof a.real) != 0 || a.args.size() != b.args.size()) {
    return false;
  }
  for (size_t i = 0; i < a.args.size(); ++i) {
    if (!same(a.args[i], b.args[i])) return false;
  }
  return true;
}

bool same(const ShellLine& a, const ShellLine& b) {
  if (a.kind != b.kind || a.name != b.name || a.parens != b.parens || a.path != b.path ||
      !same(a.value, b.value) || a.args.size() != b.args.size()) {
    return false;
  }
  for (size_t i = 0; i < a.args.size(); ++i) {
    if (!same(a.args[i], b.args[i])) return false;
  }
  return true;
}

void checkExpr(const ShellExpr& expr, int depth) {
  if (expr.kind == ShellExpr::Kind::Name || expr.kind == ShellExpr::Kind::Call) {
    if (!shellSymNameValid(expr.text)) __builtin_trap();
  }
  if (expr.kind != ShellExpr::Kind::Call && !expr.args.empty()) __builtin_trap();
  if (expr.kind == ShellExpr::Kind::Call && depth > 0) __builtin_trap();
  if (expr.args.size() > SHELL_MAX_ARGS) __builtin_trap();
  for (const ShellExpr& arg : expr.args) checkExpr(arg, depth + 1);
}

void checkLine(const ShellLine& line) {
  if (line.kind == ShellLine::Kind::Call || line.kind == ShellLine::Kind::Assign) {
    if (!shellSymNameValid(line.name)) __builtin_trap();
  }
  if (line.args.size() > SHELL_MAX_ARGS) __builtin_trap();
  for (const ShellExpr& arg : line.args) checkExpr(arg, 0);
  if (line.kind == ShellLine::Kind::Assign) checkExpr(line.value, 0);
}

void oneLine(const std::string& text) {
  ShellLine line;
  std::string error;
  if (!shellParse(text, &line, &error)) {
    if (error.empty()) __builtin_trap();
  } else {
    checkLine(line);
    const std::string again = written(line);
    ShellLine reparsed;
    if (!shellParse(again, &reparsed, &error) || !same(line, reparsed)) __builtin_trap();
    if (line.kind == ShellLine::Kind::Load) return;
  }
  const int status = shellExecute(text);
  if (status != OS_OK && status != OS_ERROR) __builtin_trap();
  shellFuzzTableCheck();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  osClockConfigure(OsClockMode::Virtual, 60);
  if (osTaskAdopt("tShellFuzz", 100) <= 0) __builtin_trap();
  osTaskStdSet(0, OS_STD_OUT, [](const char*, size_t length) { printed += length; });
  osTaskStdSet(0, OS_STD_ERR, [](const char*, size_t length) { printed += length; });
  shellFuzzTableInstall();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  for (;;) {
    const size_t end = input.find('\n', start);
    oneLine(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return 0;
}
