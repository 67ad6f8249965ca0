// The quoting of lui_quote.h.
#include "frontpanel/lui_quote.h"

// Makes one pass, adding a second quote after each one copied: it's becomes it''s.
std::string LUIQuoted(const char* text) {
  std::string quoted;
  if (text == nullptr) return quoted;
  for (const char* c = text; *c != '\0'; ++c) {
    quoted += *c;
    if (*c == '\'') quoted += '\'';
  }
  return quoted;
}
