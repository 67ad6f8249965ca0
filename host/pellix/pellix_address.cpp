// The dotted-quad check of the update tool's addresses.
#include "host/pellix/pellix_address.h"

// One index walks the text through four parts of at most three digits, so value cannot pass 999
// and cannot overflow. "256", "01", "1.2.3" and "1.2.3.4.5" fail, and the final size check refuses
// whatever follows the fourth number.
bool pellixAddressValid(const std::string& text) {
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
    const size_t start = at;
    int value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
      value = value * 10 + (text[at] - '0');
      ++at;
    }
    const size_t digits = at - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    if (at < text.size() && text[at] >= '0' && text[at] <= '9') return false;  // a fourth digit
  }
  return at == text.size();
}
