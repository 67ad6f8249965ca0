// The shell's line parser: turns one typed or scripted line into a ShellLine, refusing anything the
// grammar in parse.h does not describe. Nothing here looks at the symbol table or runs code, so a
// line can never reach more than the executor later allows.
#include "platform/shell/parse.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/shell/symbols.h"

namespace {

// Turns one line of text into a ShellLine by recursive descent. shellParse resets the result and
// runs a Parser, whose line method picks the form and hands arguments to arg, which may recurse
// once through argList for a nested call. The methods share one cursor, pos_, that only moves
// forward. A refusal returns false through every level and leaves its reason in error_.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// The -1 doubles as the end-of-digits test in the scanning loops.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Serves a single line: pos_ and error_ are never reset, so each line needs a new Parser.
class Parser {
 public:
  explicit Parser(const std::string& text) : s_(text) {}

  // After the leading name, the next character selects the form: '<' (after ld only), '(', '=' or
  // a bare argument list. Each form must use up the line, so "f(1) x" is refused at the x.
  bool line(ShellLine* out) {
    skipSpace();
    if (atEnd() || peek() == '#') {
      out->kind = ShellLine::Kind::Empty;
      return true;
    }
    if (!isLetter(peek()))
      return fail(std::string("a command begins with a name, not '") + peek() + "'");
    out->name = name();
    skipSpace();
    // Without the '<', ld is an ordinary name and falls through to the call and assignment forms.
    if (out->name == "ld" && !atEnd() && peek() == '<') {
      ++pos_;
      out->kind = ShellLine::Kind::Load;
      return loadPath(&out->path) && finish();
    }
    out->kind = ShellLine::Kind::Call;
    if (atEnd()) return true;
    if (peek() == '(') {
      out->parens = true;
      ++pos_;
      return argList(&out->args, 0) && finish();
    }
    if (peek() == '=') {
      ++pos_;
      out->kind = ShellLine::Kind::Assign;
      return arg(&out->value, 0) && finish();
    }
    // name arg, arg ...
    for (;;) {
      // Tested before the slot is added, so exactly SHELL_MAX_ARGS arguments pass. After a comma
      // the loop needs another argument, so "f 1," fails with "missing argument".
      if (out->args.size() == SHELL_MAX_ARGS) return fail("too many arguments");
      out->args.emplace_back();
      if (!arg(&out->args.back(), 0)) return false;
      skipSpace();
      if (atEnd()) return true;
      if (peek() != ',') return unexpected();
      ++pos_;
    }
  }

  const std::string& error() const { return error_; }

 private:
  bool atEnd() const { return pos_ >= s_.size(); }
  // Needs !atEnd() first; peekAt checks the bound itself and gives '\0' past the end.
  char peek() const { return s_[pos_]; }
  char peekAt(size_t offset) const { return pos_ + offset < s_.size() ? s_[pos_ + offset] : '\0'; }
  void skipSpace() {
    while (!atEnd() && isSpace(peek())) ++pos_;
  }
  // The first reason wins, so a later failure can't replace the one nearest the cause.
  bool fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  bool unexpected() {
    if (atEnd()) return fail("unexpected end of line");
    return fail(std::string("unexpected '") + peek() + "'");
  }
  bool finish() {
    skipSpace();
    return atEnd() ? true : unexpected();
  }

  // Callers have already seen a letter here, which keeps the name from being empty or starting
  // with a digit.
  std::string name() {
    size_t start = pos_;
    while (!atEnd() && (isLetter(peek()) || isDigit(peek()))) ++pos_;
    return s_.substr(start, pos_ - start);
  }

  // An unquoted path ends at the first white space, so a path containing spaces has to be quoted.
  bool loadPath(std::string* path) {
    skipSpace();
    if (atEnd()) return fail("ld < needs a path");
    if (peek() == '"') return stringLiteral(path);
    size_t start = pos_;
    while (!atEnd() && !isSpace(peek())) ++pos_;
    *path = s_.substr(start, pos_ - start);
    return true;
  }

  // Parses "(" already consumed: args up to ")".
  bool argList(std::vector<ShellExpr>* args, int depth) {
    skipSpace();
    // Empty parentheses are accepted only here, before the first argument; in "f(1,)" arg meets
    // the ')' and refuses it.
    if (!atEnd() && peek() == ')') {
      ++pos_;
      return true;
    }
    for (;;) {
      if (args->size() == SHELL_MAX_ARGS) return fail("too many arguments");
      args->emplace_back();
      if (!arg(&args->back(), depth)) return false;
      skipSpace();
      if (atEnd()) return fail("missing ')'");
      if (peek() == ')') {
        ++pos_;
        return true;
      }
      if (peek() != ',') return unexpected();
      ++pos_;
    }
  }

  // depth is 0 for the line's own arguments and 1 inside a nested call. So f(g(1)) parses, while
  // in f(g(h(1))) the '(' after h arrives at depth 1 and is refused.
  bool arg(ShellExpr* out, int depth) {
    skipSpace();
    if (atEnd()) return fail("missing argument");
    char c = peek();
    if (c == '"') {
      out->kind = ShellExpr::Kind::String;
      return stringLiteral(&out->text);
    }
    if (isDigit(c) || c == '-' || (c == '.' && isDigit(peekAt(1)))) return number(out);
    if (isLetter(c)) {
      out->text = name();
      skipSpace();
      if (!atEnd() && peek() == '(') {
        if (depth > 0) return fail("calls nest only one deep");
        ++pos_;
        out->kind = ShellExpr::Kind::Call;
        return argList(&out->args, depth + 1);
      }
      out->kind = ShellExpr::Kind::Name;
      return true;
    }
    return unexpected();
  }

  // Scans the shape first and converts afterwards, so the conversion sees only text that has
  // already been accepted as a number.
  bool number(ShellExpr* out) {
    size_t start = pos_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++pos_;
      if (atEnd() || !(isDigit(peek()) || (peek() == '.' && isDigit(peekAt(1))))) {
        return fail("'-' must stand right before a number");
      }
    }
    // Must come before the decimal scan, which would stop after the 0 and report the x as a
    // malformed number.
    if (peek() == '0' && (peekAt(1) == 'x' || peekAt(1) == 'X')) {
      pos_ += 2;
      if (atEnd() || hexValue(peek()) < 0) return fail("hex number without digits");
      uint64_t magnitude = 0;
      while (!atEnd() && hexValue(peek()) >= 0) {
        // Checked before the shift, which would otherwise push the top four bits out. Sixteen
        // significant digits fit, a seventeenth is refused, and leading zeros cost nothing.
        if (magnitude > (std::numeric_limits<uint64_t>::max() >> 4))
          return fail("number out of range");
        magnitude = (magnitude << 4) | static_cast<uint64_t>(hexValue(peek()));
        ++pos_;
      }
      out->kind = ShellExpr::Kind::Integer;
      out->hex = true;
      return integerValue(negative, magnitude, out) && numberEnds();
    }
    // A point or an exponent makes the number real, even with a whole value: "1." and "1e3" are
    // reals, "1" is an integer.
    bool real = false;
    while (!atEnd() && isDigit(peek())) ++pos_;
    if (!atEnd() && peek() == '.') {
      real = true;
      ++pos_;
      while (!atEnd() && isDigit(peek())) ++pos_;
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      real = true;
      ++pos_;
      if (!atEnd() && (peek() == '+' || peek() == '-')) ++pos_;
      if (atEnd() || !isDigit(peek())) return fail("exponent without digits");
      while (!atEnd() && isDigit(peek())) ++pos_;
    }
    if (!numberEnds()) return false;
    const char* first = s_.data() + start;
    const char* last = s_.data() + pos_;
    if (real) {
      double value = 0.0;
      auto [end, ec] = std::from_chars(first, last, value);
      // Requiring end == last makes sure the conversion used the whole scanned text.
      if (ec != std::errc() || end != last || !std::isfinite(value))
        return fail("number out of range");
      out->kind = ShellExpr::Kind::Real;
      out->real = value;
      return true;
    }
    uint64_t magnitude = 0;
    // from_chars takes no minus sign for an unsigned type, so the sign is skipped and applied in
    // integerValue. The base is 10, so "010" is ten.
    auto [end, ec] = std::from_chars(first + (negative ? 1 : 0), last, magnitude);
    if (ec != std::errc() || end != last) return fail("number out of range");
    out->kind = ShellExpr::Kind::Integer;
    return integerValue(negative, magnitude, out);
  }

  // The negative range reaches one further: -9223372036854775808 is accepted, the same digits
  // without the sign are not. Negating while still unsigned avoids signed overflow for that value.
  bool integerValue(bool negative, uint64_t magnitude, ShellExpr* out) {
    constexpr uint64_t maxPositive = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (magnitude > maxPositive + (negative ? 1 : 0)) return fail("number out of range");
    out->integer = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
  }

  // A number must not run into a name or another number ("12ab", "1.2.3").
  bool numberEnds() {
    if (!atEnd() && (isLetter(peek()) || isDigit(peek()) || peek() == '.')) {
      return fail("malformed number");
    }
    return true;
  }

  // The cursor must stand on the opening quote; on success it is left just past the closing one.
  bool stringLiteral(std::string* text) {
    ++pos_;  // the opening quote
    text->clear();
    for (;;) {
      if (atEnd()) return fail("unterminated string");
      char c = s_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        text->push_back(c);
        continue;
      }
      if (atEnd()) return fail("unterminated string");
      char e = s_[pos_++];
      switch (e) {
        case 'n':
          text->push_back('\n');
          break;
        case 't':
          text->push_back('\t');
          break;
        case 'r':
          text->push_back('\r');
          break;
        case 'a':
          text->push_back('\a');
          break;
        case 'b':
          text->push_back('\b');
          break;
        case 'f':
          text->push_back('\f');
          break;
        case 'v':
          text->push_back('\v');
          break;
        case '\\':
        case '"':
        case '\'':
        case '?':
          text->push_back(e);
          break;
        // Takes at most two digits, so \x414 gives 'A' followed by the character 4.
        case 'x': {
          int value = 0;
          int digits = 0;
          while (digits < 2 && !atEnd() && hexValue(peek()) >= 0) {
            value = value * 16 + hexValue(s_[pos_++]);
            ++digits;
          }
          if (digits == 0) return fail("\\x without hex digits");
          text->push_back(static_cast<char>(value));
          break;
        }
        default: {
          if (e < '0' || e > '7') return fail(std::string("unknown escape '\\") + e + "'");
          // Up to three octal digits: \101 goes 1, 8, 65, which is 'A'. Three digits can exceed a
          // byte, as \400 does with 256, hence the range check.
          int value = e - '0';
          for (int digits = 1; digits < 3 && !atEnd() && peek() >= '0' && peek() <= '7'; ++digits) {
            value = value * 8 + (s_[pos_++] - '0');
          }
          if (value > 0xff) return fail("octal escape out of range");
          text->push_back(static_cast<char>(value));
          break;
        }
      }
    }
  }

  // Refers to the caller's string, which must outlive the parser.
  const std::string& s_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

// After a failure *out may hold a partly filled line, so use it only when the result is true.
// error may be null, and is left untouched on success.
bool shellParse(const std::string& line, ShellLine* out, std::string* error) {
  *out = ShellLine{};
  Parser parser(line);
  if (parser.line(out)) return true;
  if (error != nullptr) *error = parser.error();
  return false;
}
