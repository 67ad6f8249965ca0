// SHA-256, HMAC-SHA-256 and PBKDF2-HMAC-SHA-256, for the shell login's stored verifier: the
// controller keeps only a salted, stretched hash of the telnet secret, never the secret itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using ShellDigest = std::array<uint8_t, 32>;

ShellDigest shellSha256(const void* data, size_t length);
ShellDigest shellHmacSha256(const std::string& key, const void* data, size_t length);
// Derives `length` bytes from the secret and the salt with `iterations` rounds (iterations >= 1).
std::vector<uint8_t> shellPbkdf2Sha256(const std::string& secret, const std::vector<uint8_t>& salt,
                                       unsigned iterations, size_t length);

std::string shellHex(const uint8_t* data, size_t length);
// Lower- or upper-case hex to bytes; false for an odd length or a non-hex character.
bool shellUnhex(const std::string& hex, std::vector<uint8_t>* out);
