// The login verifier and the hashes under it: SHA-256 against sha256sum over messages around the
// block boundaries, HMAC and PBKDF2 against reference values computed with Python's hashlib and
// hmac modules, and the verifier accepting only the right name and secret.
#include "platform/shell/login.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/shell/sha256.h"

namespace {

std::string hexOf(const std::vector<uint8_t>& bytes) {
  return shellHex(bytes.data(), bytes.size());
}
std::string hexOf(const ShellDigest& digest) { return shellHex(digest.data(), digest.size()); }

std::string sha256sumOf(const std::string& data) {
  char path[] = "/tmp/sha_test_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  close(fd);
  std::ofstream(path, std::ios::binary) << data;
  std::string out;
  FILE* pipe = popen((std::string("sha256sum ") + path).c_str(), "r");
  if (pipe != nullptr) {
    char buffer[128];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
  }
  unlink(path);
  return out.substr(0, 64);
}

TEST(ShellSha256, MatchesSha256sumAroundBlockBoundaries) {
  for (size_t length : {0u, 1u, 3u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
    std::string data;
    for (size_t i = 0; i < length; ++i) data.push_back(static_cast<char>((i * 131 + 7) & 0xff));
    EXPECT_EQ(hexOf(shellSha256(data.data(), data.size())), sha256sumOf(data)) << length;
  }
}

TEST(ShellSha256, HmacAndPbkdf2MatchReferenceValues) {
  const std::string fox = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(hexOf(shellHmacSha256("key", fox.data(), fox.size())),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
  EXPECT_EQ(hexOf(shellHmacSha256(std::string(100, 'K'), "message", 7)),
            "25b10b1dd71a4ee78690bc88780434088b30ac376b64e890e6a0df5229d69936")
      << "a key longer than a block is hashed first";

  struct Case {
    std::string secret;
    std::string salt;
    unsigned iterations;
    size_t length;
    const char* derived;
  };
  std::string counting;
  for (int i = 0; i < 16; ++i) counting.push_back(static_cast<char>(i));
  const Case cases[] = {
      {"password", "salt", 1, 32,
       "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
      {"password", "salt", 4096, 32,
       "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
      {std::string(100, 'k'), counting, 3, 70,
       "058cb03dd9d0032e1d9edb626f12b5e6fe40890f817c6d61c3c494b8ab65b0c6a5cd7431cfbbb4deee28120e98"
       "15bae7947a5e3823082ce95b14650001c7dde6a71dd453023e"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> salt(c.salt.begin(), c.salt.end());
    EXPECT_EQ(hexOf(shellPbkdf2Sha256(c.secret, salt, c.iterations, c.length)), c.derived)
        << c.secret << " x" << c.iterations;
  }
}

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
  broken.hashHex = "zz" + login.hashHex.substr(2);
  EXPECT_FALSE(shellLoginCheck(broken, "target", "s3cret pass"));
  broken = login;
  broken.iterations = 0;
  EXPECT_FALSE(shellLoginCheck(broken, "target", "s3cret pass"));
  broken = login;
  broken.hashHex = login.hashHex.substr(0, 62);
  EXPECT_FALSE(shellLoginCheck(broken, "target", "s3cret pass"));
}

TEST(ShellLogin, MadeSecretsUseTheirAlphabetAndDiffer) {
  std::string a = shellSecretMake(20);
  std::string b = shellSecretMake(20);
  EXPECT_EQ(a.size(), 20u);
  EXPECT_NE(a, b);
  for (char c : a + b) EXPECT_TRUE(isalnum(static_cast<unsigned char>(c))) << c;
}

}  // namespace
