// Making and checking the shell login's verifier (see login.h).
#include "platform/shell/login.h"

#include <random>
#include <vector>

#include "platform/crypto/sha256.h"

// Creates and verifies salted password hashes, and makes up random secrets. shellLoginMake derives
// a 32-byte PBKDF2 hash and stores salt, hash and iteration count together, because
// shellLoginCheck must repeat the derivation with the same three values. Only the hex forms travel
// between the two.
ShellLogin shellLoginMake(const std::string& name, const std::string& secret, unsigned iterations) {
  std::random_device random;
  std::vector<uint8_t> salt(16);
  for (uint8_t& byte : salt) byte = static_cast<uint8_t>(random());
  std::vector<uint8_t> hash = cryptoPbkdf2Sha256(secret, salt, iterations, 32);
  ShellLogin login;
  login.name = name;
  login.saltHex = cryptoHex(salt.data(), salt.size());
  login.hashHex = cryptoHex(hash.data(), hash.size());
  login.iterations = iterations;
  return login;
}

bool shellLoginCheck(const ShellLogin& login, const std::string& name, const std::string& secret) {
  std::vector<uint8_t> salt;
  std::vector<uint8_t> expected;
  // The length test matters: an empty hash would leave the loop below nothing to compare and
  // differ at 0.
  if (login.iterations == 0 || login.name.empty() || !cryptoUnhex(login.saltHex, &salt) ||
      !cryptoUnhex(login.hashHex, &expected) || expected.size() != 32) {
    return false;
  }
  std::vector<uint8_t> got = cryptoPbkdf2Sha256(secret, salt, login.iterations, expected.size());
  uint8_t differ = 0;
  for (size_t i = 0; i < expected.size(); ++i) differ |= static_cast<uint8_t>(got[i] ^ expected[i]);
  return differ == 0 && name == login.name;
}

std::string shellSecretMake(size_t length) {
  static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device random;
  // The bounds are inclusive and sizeof counts the closing NUL: 58 bytes give indexes 0 to 56.
  std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 2);
  std::string secret;
  for (size_t i = 0; i < length; ++i) secret.push_back(alphabet[pick(random)]);
  return secret;
}
