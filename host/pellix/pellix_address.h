// Instrument and gateway addresses as the update tool takes them: exactly four decimal numbers
// 0 to 255 joined by dots. The text goes into the boot line, the ftp script and shell commands,
// so nothing else may ride along with it.
#pragma once

#include <string>

// True when `text` is a dotted quad and nothing else: no sign, blank or trailing text, no number
// above 255, and no leading zero (ping would read "010" as octal 8, another address).
bool pellixAddressValid(const std::string& text);
