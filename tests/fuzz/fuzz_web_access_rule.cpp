// Fuzz target: the web pages' access rule, as the shell's text variable holds it. The input is the
// rule's bytes (cut at the first zero byte, as the parser reads C text). A refused rule leaves no
// network behind; an accepted one holds prefix masks with their host bits cleared, admits each of
// its own networks, and written out again in CIDR form parses back to the same list. Never a
// crash or a read past the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "trellam/web_access_rule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<WEBAccessNet> nets = {{1, 1}};
  if (!WEBAccessRuleParse(text.c_str(), &nets)) {
    if (!nets.empty()) __builtin_trap();
    return 0;
  }
  if (nets.empty()) __builtin_trap();
  std::string written;
  for (const WEBAccessNet& net : nets) {
    const int prefix = __builtin_popcount(net.mask);
    const uint32_t prefixMask = prefix == 0 ? 0u : ~0u << (32 - prefix);
    if (net.mask != prefixMask || (net.network & ~net.mask) != 0) __builtin_trap();
    if (!WEBAccessRuleAdmits(nets, net.network | ~net.mask)) __builtin_trap();
    char item[32];
    std::snprintf(item, sizeof item, "%s%u.%u.%u.%u/%d", written.empty() ? "" : ",",
                  net.network >> 24, (net.network >> 16) & 0xff, (net.network >> 8) & 0xff,
                  net.network & 0xff, prefix);
    written += item;
  }
  std::vector<WEBAccessNet> again;
  if (!WEBAccessRuleParse(written.c_str(), &again) || again.size() != nets.size()) __builtin_trap();
  for (size_t i = 0; i < nets.size(); ++i) {
    if (again[i].network != nets[i].network || again[i].mask != nets[i].mask) __builtin_trap();
  }
  return 0;
}
