// The update tool's address check: four decimal numbers 0 to 255 and nothing else.
#include "host/pellix/pellix_address.h"

#include <gtest/gtest.h>

namespace {

TEST(PellixAddress, OnlyPlainDottedQuadsPass) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"127.0.0.1", true},
      {"0.0.0.0", true},
      {"255.255.255.255", true},
      {"192.168.10.20", true},
      {"256.1.1.1", false},
      {"1.2.3.999", false},
      {"1.2.3", false},
      {"1.2.3.4.5", false},
      {"1.2.3.4 pw=x", false},  // trailing text would ride into the boot line
      {"1.2.3.4;reboot", false},
      {" 1.2.3.4", false},
      {"1.2.3.4 ", false},
      {"1.2.3.4\n", false},
      {"-1.2.3.4", false},
      {"+1.2.3.4", false},
      {"1..3.4", false},
      {"1.2.3.", false},
      {".1.2.3", false},
      {"010.0.0.1", false},  // ping would read it as octal
      {"1.2.3.0004", false},
      {"a.b.c.d", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pellixAddressValid(c.text), c.valid) << c.text;
}

}  // namespace
