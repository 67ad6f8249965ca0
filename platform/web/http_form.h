// The server's decoding of request paths and urlencoded text, for the request handling, the
// static files and extractValue.
#pragma once

#include <cstddef>
#include <string>

// Decodes %XX escapes (and '+' as a space when plusIsSpace) of text[0..length). A '%' not
// followed by two hex digits is kept as it stands. The result may hold NUL bytes (%00).
std::string httpUrlDecode(const char* text, size_t length, bool plusIsSpace);
// The decoded path of a request target: up to the first '?' or '#', '+' kept as it stands.
std::string httpPathDecode(const char* target);
// Whether a decoded path may name a static file: it begins with "/" and holds no ".." element,
// no backslash and no NUL byte.
bool httpPathIsSafe(const std::string& path);
