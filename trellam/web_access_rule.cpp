// The access rule's parser and its membership test.
#include "trellam/web_access_rule.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number of at most `maxDigits` digits at *p, no leading zero unless it is "0"; moves
// *p past it. False when there is none or it is above `limit`.
bool number(const char*& p, int maxDigits, uint32_t limit, uint32_t* value) {
  if (!isDigit(*p)) return false;
  if (*p == '0' && isDigit(p[1])) return false;
  uint32_t v = 0;
  int digits = 0;
  while (isDigit(*p)) {
    if (++digits > maxDigits) return false;
    v = v * 10 + static_cast<uint32_t>(*p - '0');
    ++p;
  }
  if (v > limit) return false;
  *value = v;
  return true;
}

// One item between commas (blanks already skipped in front); moves *p to its end.
bool item(const char*& p, WEBAccessNet* net) {
  uint32_t address = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (*p != '.') return false;
      ++p;
    }
    uint32_t octet = 0;
    if (!number(p, 3, 255, &octet)) return false;
    address = (address << 8) | octet;
  }
  uint32_t prefix = 32;
  if (*p == '/') {
    ++p;
    if (!number(p, 2, 32, &prefix)) return false;
  }
  net->mask = prefix == 0 ? 0u : ~0u << (32 - prefix);
  net->network = address & net->mask;
  return true;
}

}  // namespace

bool WEBAccessRuleParse(const char* text, std::vector<WEBAccessNet>* nets) {
  nets->clear();
  if (text == nullptr) return false;
  const char* p = text;
  for (;;) {
    while (isBlank(*p)) ++p;
    WEBAccessNet net;
    if (!item(p, &net)) {
      nets->clear();
      return false;
    }
    nets->push_back(net);
    while (isBlank(*p)) ++p;
    if (*p == '\0') return true;
    if (*p != ',') {
      nets->clear();
      return false;
    }
    ++p;
  }
}

bool WEBAccessRuleAdmits(const std::vector<WEBAccessNet>& nets, uint32_t address) {
  for (const WEBAccessNet& net : nets) {
    if ((address & net.mask) == net.network) return true;
  }
  return false;
}
