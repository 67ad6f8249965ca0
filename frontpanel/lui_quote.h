// Quoting of the texts the module puts between single quotes in a command. The command parser
// reads a doubled quote inside a quoted string as one quote; a single one ends the string, and
// whatever followed it would be parsed as more of the command (an error text such as
// owner='x' would cut the message short and run the rest as commands).
#pragma once

#include <string>

// The text with every single quote doubled, for a '...' argument of a command. A null text
// gives the empty string. Cut a text to its display length before quoting it, never after (a
// cut after could split a doubled quote and leave a lone one).
std::string LUIQuoted(const char* text);
