// Time stamps of trace lines and printouts: the current local time as the C library's ctime
// writes it ("Thu Dec 17 06:00:25 2026"), without its newline. No Windows header.
#pragma once

#include <string>

std::string TimeStringGet();
