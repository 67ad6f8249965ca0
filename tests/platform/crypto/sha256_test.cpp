// SHA-256 against sha256sum over messages around the block boundaries and against the standard's
// known answers, HMAC and PBKDF2 against reference values computed with Python's hashlib and hmac
// modules, and the hex text of bytes both ways.
#include "platform/crypto/sha256.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::string hexOf(const std::vector<uint8_t>& bytes) {
  return cryptoHex(bytes.data(), bytes.size());
}
std::string hexOf(const CryptoDigest& digest) { return cryptoHex(digest.data(), digest.size()); }

// Hashes the data with the system's sha256sum tool through a temporary file. When the file or the
// pipe cannot be opened the result is empty, which equals no 64-digit digest, so the caller's
// comparison fails instead of passing unnoticed.
std::string sha256sumOf(const std::string& data) {
  char path[] = "/tmp/sha_test_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "";
  // Only the unique name is needed; the stream below opens the file again by its path.
  close(fd);
  // The unnamed stream is destroyed at the end of this statement, so the bytes are flushed before
  // sha256sum reads them.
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
  // The tool prints the digest, then the file name; 32 bytes make 64 hex digits. On empty output
  // substr(0, 64) is still valid.
  return out.substr(0, 64);
}

TEST(CryptoSha256, MatchesSha256sumAroundBlockBoundaries) {
  // Padding adds one byte and an 8-byte length: 55 + 9 = 64 fills one block exactly, 56 spills
  // into a second. 119 and 120 repeat that edge one block later.
  for (size_t length : {0u, 1u, 3u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
    std::string data;
    // 131 is odd, so the pattern runs through all 256 byte values before it repeats, zero and
    // those above 0x7f included.
    for (size_t i = 0; i < length; ++i) data.push_back(static_cast<char>((i * 131 + 7) & 0xff));
    EXPECT_EQ(hexOf(cryptoSha256(data.data(), data.size())), sha256sumOf(data)) << length;
  }
}

TEST(CryptoSha256, HmacAndPbkdf2MatchReferenceValues) {
  const std::string fox = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(hexOf(cryptoHmacSha256("key", fox.data(), fox.size())),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
  EXPECT_EQ(hexOf(cryptoHmacSha256(std::string(100, 'K'), "message", 7)),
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
  // Appended one by one because the first byte is 0, which would end a C string.
  for (int i = 0; i < 16; ++i) counting.push_back(static_cast<char>(i));
  // PBKDF2 output comes in 32-byte pieces: 32 takes one, 40 a second cut to 8 bytes, 70 a third
  // cut to 6.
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
    EXPECT_EQ(hexOf(cryptoPbkdf2Sha256(c.secret, salt, c.iterations, c.length)), c.derived)
        << c.secret << " x" << c.iterations;
  }
}

TEST(CryptoSha256, KnownAnswersOfTheStandard) {
  struct Row {
    std::string message;
    const char* digest;
  };
  // The million bytes are exactly 15625 blocks, so the padding fills a block of its own.
  const Row rows[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 448 bits: the padding's length no longer fits the block, so a second block follows.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(hexOf(cryptoSha256(r.message.data(), r.message.size())), r.digest)
        << r.message.size() << " bytes";
  }
}

TEST(CryptoHex, RoundTripsAndRefusesBadText) {
  // Covers a leading zero digit and bytes with the top bit set, which a signed char would extend.
  const uint8_t bytes[] = {0x00, 0x7f, 0x80, 0xab, 0xff};
  EXPECT_EQ(cryptoHex(bytes, sizeof bytes), "007f80abff");
  std::vector<uint8_t> back;
  // Upper and mixed case are accepted, though cryptoHex writes lower case.
  ASSERT_TRUE(cryptoUnhex("007F80abFF", &back));
  EXPECT_EQ(back, std::vector<uint8_t>(bytes, bytes + sizeof bytes));
  // Odd lengths, a bad digit in second place, bad digits throughout, and a leading space.
  for (const char* bad : {"0", "abc", "0g", "zz", " 00"}) {
    std::vector<uint8_t> out;
    EXPECT_FALSE(cryptoUnhex(bad, &out)) << bad;
  }
}

}  // namespace
