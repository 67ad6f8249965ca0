// The shell login's verifier: a login name and a salted PBKDF2-HMAC-SHA-256 hash of the secret.
// The controller's settings keep only this; the secret itself is never stored or built in.
#pragma once

#include <string>

constexpr unsigned SHELL_LOGIN_ITERATIONS = 20000;

struct ShellLogin {
  std::string name;
  std::string saltHex;  // 16 random bytes
  std::string hashHex;  // 32 bytes of PBKDF2-HMAC-SHA-256(secret, salt, iterations)
  unsigned iterations = SHELL_LOGIN_ITERATIONS;
};

// A verifier for name and secret with a fresh random salt.
ShellLogin shellLoginMake(const std::string& name, const std::string& secret,
                          unsigned iterations = SHELL_LOGIN_ITERATIONS);
// True when both match. The hash comparison takes the same time wherever it differs; a verifier
// that is malformed (bad hex, no iterations) matches nothing.
bool shellLoginCheck(const ShellLogin& login, const std::string& name, const std::string& secret);
// A random secret of `length` letters and digits (the controller's first start).
std::string shellSecretMake(size_t length);
