// The web pages' access rule as text: a comma-separated list of IPv4 networks in CIDR form
// ("10.1.0.0/16") or single addresses ("192.168.1.7", the same as "/32"). Blanks around an item
// are allowed; an octet is 0 to 255 in decimal without leading zeros (no octal look-alikes), a
// prefix length 0 to 32. Host bits under the mask are dropped ("10.1.2.3/16" is 10.1.0.0/16).
//
// A pure parser: no state, no allocation beyond the output list. Context: any.
#pragma once

#include <cstdint>
#include <vector>

struct WEBAccessNet {
  uint32_t network = 0;  // host order, host bits cleared
  uint32_t mask = 0;     // host order, a prefix mask (0 for /0)
};

// Parses the whole text. True with every network in *nets (in the text's order); false for an
// empty text, an empty item or any malformed one, with *nets emptied. A null text is empty.
bool WEBAccessRuleParse(const char* text, std::vector<WEBAccessNet>* nets);

// True when the address (host order) lies in one of the networks.
bool WEBAccessRuleAdmits(const std::vector<WEBAccessNet>& nets, uint32_t address);
