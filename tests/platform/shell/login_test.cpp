// The login verifier: accepting only the right name and secret, a salt of its own for each
// verifier, and made secrets from their alphabet.
#include "platform/shell/login.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// Makes a verifier from a name and a secret with a low iteration count, then checks that only that
// exact pair passes: near misses in length, case or emptiness fail. A second verifier from the
// same pair must differ, and damaged copies must refuse even the right pair. Made secrets are
// checked for length and alphabet.
TEST(ShellLogin, VerifierAcceptsOnlyTheRightNameAndSecret) {
  ShellLogin login = shellLoginMake("target", "s3cret pass", 50);
  EXPECT_EQ(login.saltHex.size(), 32u);
  EXPECT_EQ(login.hashHex.size(), 64u);
  EXPECT_EQ(login.hashHex.find("s3cret"), std::string::npos);

  EXPECT_TRUE(shellLoginCheck(login, "target", "s3cret pass"));
  EXPECT_FALSE(shellLoginCheck(login, "target", "s3cret pas"));
  EXPECT_FALSE(shellLoginCheck(login, "target", "s3cret pass "));
  EXPECT_FALSE(shellLoginCheck(login, "target", ""));
  EXPECT_FALSE(shellLoginCheck(login, "Target", "s3cret pass"));
  EXPECT_FALSE(shellLoginCheck(login, "", "s3cret pass"));

  ShellLogin other = shellLoginMake("target", "s3cret pass", 50);
  EXPECT_NE(other.saltHex, login.saltHex) << "each verifier has a salt of its own";
  EXPECT_NE(other.hashHex, login.hashHex);

  ShellLogin broken = login;
  // Still 64 characters long, so the bad digits alone must cause the refusal.
  broken.hashHex = "zz" + login.hashHex.substr(2);
  EXPECT_FALSE(shellLoginCheck(broken, "target", "s3cret pass"));
  broken = login;
  broken.iterations = 0;
  EXPECT_FALSE(shellLoginCheck(broken, "target", "s3cret pass"));
  broken = login;
  // Valid hex for 31 whole bytes, only one byte short.
  broken.hashHex = login.hashHex.substr(0, 62);
  EXPECT_FALSE(shellLoginCheck(broken, "target", "s3cret pass"));
}

TEST(ShellLogin, MadeSecretsUseTheirAlphabetAndDiffer) {
  std::string a = shellSecretMake(20);
  std::string b = shellSecretMake(20);
  EXPECT_EQ(a.size(), 20u);
  EXPECT_NE(a, b);
  // The cast keeps a negative char from reaching isalnum, where it would be undefined behaviour.
  for (char c : a + b) EXPECT_TRUE(isalnum(static_cast<unsigned char>(c))) << c;
}

}  // namespace
