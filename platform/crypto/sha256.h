// SHA-256, HMAC-SHA-256 and PBKDF2-HMAC-SHA-256, and hex text of bytes. The shell's login keeps
// only a salted, stretched hash of the telnet secret, never the secret itself; the device models
// check what the firmware downloads into them against the digests of the images they carry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using CryptoDigest = std::array<uint8_t, 32>;

CryptoDigest cryptoSha256(const void* data, size_t length);
CryptoDigest cryptoHmacSha256(const std::string& key, const void* data, size_t length);
// Derives `length` bytes from the secret and the salt with `iterations` rounds (iterations >= 1).
std::vector<uint8_t> cryptoPbkdf2Sha256(const std::string& secret, const std::vector<uint8_t>& salt,
                                        unsigned iterations, size_t length);

std::string cryptoHex(const uint8_t* data, size_t length);
// Lower- or upper-case hex to bytes; false for an odd length or a non-hex character.
bool cryptoUnhex(const std::string& hex, std::vector<uint8_t>* out);
