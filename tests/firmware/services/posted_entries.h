// Looks for a posted error among the entries the services test fixture collected.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "tests/firmware/services/services_fixture.h"

// True when one entry starts with the code (its text is `code,"(context):  message"`) and holds
// the text.
inline bool entryPosted(const std::vector<PostedEntry>& entries, int code,
                        const std::string& text) {
  const std::string prefix = std::to_string(code) + ",";
  return std::any_of(entries.begin(), entries.end(), [&](const PostedEntry& e) {
    return e.text.rfind(prefix, 0) == 0 && e.text.find(text) != std::string::npos;
  });
}
