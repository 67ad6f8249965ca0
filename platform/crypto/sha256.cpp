// SHA-256 (FIPS 180-4) with HMAC (RFC 2104) and PBKDF2 (RFC 8018) on top, kept small and
// self-contained: a login checked against a stored verifier and the digest of a downloaded image
// are all the controller hashes.
#include "platform/crypto/sha256.h"

#include <algorithm>
#include <cstring>

namespace {

// Feeds bytes through a 64-byte buffer into a running eight-word state, from which the digest is
// read once padding has closed the last block. The keyed hash runs this twice, inner digest into
// outer, and the key derivation chains keyed hashes, so a change to the block step alters every
// result above it. A hash object serves one message: update as often as needed, then finish once.
// The hex helpers are independent of the hashing.
constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must lie in 1..31: with 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Between calls `used` stays below 64, because update compresses a block as soon as it is full.
// `total` counts message bytes, not bits.
struct Sha256 {
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  uint8_t block[64] = {};
  size_t used = 0;
  uint64_t total = 0;

  void compress() {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      // Words are big-endian whatever the host. Widening to uint32_t before the shift matters: a
      // plain uint8_t promotes to signed int, and a high bit shifted by 24 would reach its sign.
      w[i] = (uint32_t{block[4 * i]} << 24) | (uint32_t{block[4 * i + 1]} << 16) |
             (uint32_t{block[4 * i + 2]} << 8) | uint32_t{block[4 * i + 3]};
    }
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      // t1 and t2 must both be taken before the shuffle below, which overwrites the values they
      // read. Sums wrap modulo 2^32, as the algorithm requires.
      uint32_t t1 =
          hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
      uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // Runs from the last variable back to the first, so that each value is copied before it is
      // replaced.
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
  }

  void update(const void* data, size_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    total += length;
    while (length > 0) {
      // With 60 bytes buffered and 10 given, the first pass takes 4 and compresses, and the second
      // leaves 6 buffered. A zero length never touches `data`.
      size_t take = std::min(length, sizeof block - used);
      std::memcpy(block + used, p, take);
      used += take;
      p += take;
      length -= take;
      if (used == sizeof block) {
        compress();
        used = 0;
      }
    }
  }

  CryptoDigest finish() {
    // Taken before padding, since the updates below also add to `total`.
    uint64_t bits = total * 8;
    uint8_t pad = 0x80;
    // A 3-byte message gets 0x80, then 52 zeros up to byte 56, then the 8 length bytes that
    // complete the block. With 60 bytes buffered, the padding spills over into a second block.
    // Either way the last update triggers the final compress.
    update(&pad, 1);
    uint8_t zero = 0;
    while (used != 56) update(&zero, 1);
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    update(length, 8);
    CryptoDigest out;
    for (int i = 0; i < 8; ++i) {
      for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(h[i] >> (24 - 8 * j));
    }
    return out;
  }
};

}  // namespace

CryptoDigest cryptoSha256(const void* data, size_t length) {
  Sha256 sha;
  sha.update(data, length);
  return sha.finish();
}

CryptoDigest cryptoHmacSha256(const std::string& key, const void* data, size_t length) {
  uint8_t k[64] = {};
  // A key of exactly 64 bytes is used as it is; one of 65 is replaced by its 32-byte digest. The
  // rest of `k` stays zero.
  if (key.size() > sizeof k) {
    CryptoDigest shortKey = cryptoSha256(key.data(), key.size());
    std::memcpy(k, shortKey.data(), shortKey.size());
  } else {
    std::memcpy(k, key.data(), key.size());
  }
  uint8_t ipad[64];
  uint8_t opad[64];
  for (int i = 0; i < 64; ++i) {
    ipad[i] = k[i] ^ 0x36;
    opad[i] = k[i] ^ 0x5c;
  }
  Sha256 inner;
  inner.update(ipad, sizeof ipad);
  inner.update(data, length);
  CryptoDigest innerDigest = inner.finish();
  Sha256 outer;
  outer.update(opad, sizeof opad);
  outer.update(innerDigest.data(), innerDigest.size());
  return outer.finish();
}

std::vector<uint8_t> cryptoPbkdf2Sha256(const std::string& secret, const std::vector<uint8_t>& salt,
                                        unsigned iterations, size_t length) {
  std::vector<uint8_t> out;
  // Block numbers start at 1 and go after the salt, high byte first. For 40 bytes, block 1 gives
  // 32 and block 2 the remaining 8; a length of 0 gives an empty result.
  for (uint32_t blockIndex = 1; out.size() < length; ++blockIndex) {
    std::vector<uint8_t> first = salt;
    for (int i = 0; i < 4; ++i) first.push_back(static_cast<uint8_t>(blockIndex >> (24 - 8 * i)));
    CryptoDigest u = cryptoHmacSha256(secret, first.data(), first.size());
    CryptoDigest t = u;
    // Starts at 1 because `u` already holds the first round. Each round hashes the previous `u`,
    // while `t` gathers the XOR of them all.
    for (unsigned round = 1; round < iterations; ++round) {
      u = cryptoHmacSha256(secret, u.data(), u.size());
      for (size_t i = 0; i < t.size(); ++i) t[i] ^= u[i];
    }
    size_t take = std::min(t.size(), length - out.size());
    out.insert(out.end(), t.begin(), t.begin() + static_cast<long>(take));
  }
  return out;
}

std::string cryptoHex(const uint8_t* data, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0xf]);
  }
  return out;
}

// An odd length leaves *out as it was, but a bad character leaves the bytes decoded before it, so
// callers should use *out only on true. "3f" gives 3 * 16 + 15 = 63.
bool cryptoUnhex(const std::string& hex, std::vector<uint8_t>* out) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return false;
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = value(hex[i]);
    int lo = value(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}
