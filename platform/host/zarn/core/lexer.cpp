// The macro language's lexer (CLex): names, numbers, quoted strings, commas, parentheses and
// operators of one line, with '!' starting a comment. It copies its input, so a handler may hand
// it a text that goes away.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/host/zarn/core/core_internal.h"

namespace {

bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The length of the name at text (0 when none begins there): name characters and one final '$'.
size_t NameLength(const char *text) {
  if (!IsNameStart(text[0])) return 0;
  size_t n = 1;
  while (IsNameChar(text[n])) ++n;
  if (text[n] == '$') ++n;
  return n;
}

}  // namespace

namespace zc {

std::string UpperName(const std::string &name) {
  std::string upper = name;
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

bool IsTextName(const std::string &name) { return !name.empty() && name.back() == '$'; }

int NameCheck(const char *name) {
  if (name == nullptr) return CP_ST_SYNTAX;
  const size_t n = NameLength(name);
  if (n == 0 || name[n] != '\0') return CP_ST_SYNTAX;
  return n > static_cast<size_t>(CP_NAME_MAX) ? CP_ST_TOO_LONG : 0;
}

}  // namespace zc

CLex::CLex() = default;

void CLex::SetInput(const char *text) {
  input_ = text == nullptr ? "" : text;
  pos_ = 0;
  start_ = 0;
  lexed_ = false;
  type_ = CP_TOKEN_END;
  text_.clear();
  value_ = 0.0;
}

void CLex::SetPosition(size_t position) {
  pos_ = position < input_.size() ? position : input_.size();
  lexed_ = false;
}

void CLex::Lex() {
  const char *s = input_.c_str();
  size_t i = pos_;
  while (IsBlank(s[i])) ++i;
  start_ = i;
  text_.clear();
  value_ = 0.0;
  lexed_ = true;
  const char c = s[i];
  if (c == '\0' || c == '!') {
    // The end, or a comment running to it: the lexer stays here.
    type_ = CP_TOKEN_END;
    pos_ = i;
    return;
  }
  if (const size_t n = NameLength(s + i); n > 0) {
    text_.assign(s + i, n);
    type_ = n > static_cast<size_t>(CP_NAME_MAX) ? CP_TOKEN_BAD : CP_TOKEN_IDENT;
    pos_ = i + n;
    return;
  }
  if (IsDigit(c) || (c == '.' && IsDigit(s[i + 1]))) {
    size_t j = i;
    while (IsDigit(s[j])) ++j;
    if (s[j] == '.') {
      ++j;
      while (IsDigit(s[j])) ++j;
    }
    if (s[j] == 'e' || s[j] == 'E') {
      size_t k = j + 1;
      if (s[k] == '+' || s[k] == '-') ++k;
      if (IsDigit(s[k])) {
        while (IsDigit(s[k])) ++k;
        j = k;
      }
    }
    text_.assign(s + i, j - i);
    value_ = std::strtod(text_.c_str(), nullptr);
    // A literal beyond the range of a double is refused rather than read as infinity.
    type_ = std::isfinite(value_) ? CP_TOKEN_NUMBER : CP_TOKEN_BAD;
    pos_ = j;
    return;
  }
  if (c == '"') {
    size_t j = i + 1;
    for (;;) {
      if (s[j] == '\0') {
        type_ = CP_TOKEN_BAD;  // an open string
        text_.assign(s + i, j - i);
        pos_ = j;
        return;
      }
      if (s[j] == '"') {
        if (s[j + 1] != '"') break;
        ++j;  // "" stands for one quote
      }
      text_ += s[j];
      ++j;
    }
    type_ = text_.size() > static_cast<size_t>(CP_STRING_MAX) ? CP_TOKEN_BAD : CP_TOKEN_STRING;
    pos_ = j + 1;
    return;
  }
  pos_ = i + 1;
  text_.assign(1, c);
  switch (c) {
    case ',':
      type_ = CP_TOKEN_COMMA;
      return;
    case '(':
      type_ = CP_TOKEN_LPAREN;
      return;
    case ')':
      type_ = CP_TOKEN_RPAREN;
      return;
    case '+': case '-': case '*': case '/': case '^': case '=': case '#': case ':':
      type_ = CP_TOKEN_OPERATOR;
      return;
    case '<':
      type_ = CP_TOKEN_OPERATOR;
      if (s[i + 1] == '=' || s[i + 1] == '>') {
        text_ += s[i + 1];
        pos_ = i + 2;
      }
      return;
    case '>':
      type_ = CP_TOKEN_OPERATOR;
      if (s[i + 1] == '=') {
        text_ += s[i + 1];
        pos_ = i + 2;
      }
      return;
    default:
      type_ = CP_TOKEN_BAD;
      return;
  }
}

int CLex::GetToken() {
  if (!lexed_) Lex();
  return type_;
}

void CLex::Advance() {
  if (!lexed_) Lex();
  lexed_ = false;  // pos_ already stands after the token
}

const char *CLex::TokenText() {
  if (!lexed_) Lex();
  return text_.c_str();
}

double CLex::TokenValue() {
  if (!lexed_) Lex();
  return type_ == CP_TOKEN_NUMBER ? value_ : 0.0;
}

size_t CLex::TokenStart() {
  if (!lexed_) Lex();
  return start_;
}

const char *CLex::GetRestOfLine() { return input_.c_str() + TokenStart(); }
