// Texts of the program's string table, blanks trimmed from names that macros give, and short
// texts made in printf fashion.
#pragma once

#include <string>

// String `id` of the program's string table, read into a buffer of `size` characters (so cut to
// size - 1); "" when the table has none.
std::string StringTableText(int id, int size = 256);

// The text without its leading and trailing blanks.
std::string BlanksTrim(const std::string& text);

// The text that printf would print, cut to 255 characters.
std::string TextPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
