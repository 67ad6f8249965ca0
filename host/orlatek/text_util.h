// Texts of the program's string table, and blanks trimmed from names that macros give.
#pragma once

#include <string>

// String `id` of the program's string table, read into a buffer of `size` characters (so cut to
// size - 1); "" when the table has none.
std::string StringTableText(int id, int size = 256);

// The text without its leading and trailing blanks.
std::string BlanksTrim(const std::string& text);
