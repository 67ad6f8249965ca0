// A mark written into the main trace ring and the lines that came after it. The ring outlives a
// test, so a rig reads only what followed its own latest mark; the mark's text names the rig and
// counts up, so one test's mark is never taken for another's.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "firmware/services/trace.h"

struct TraceMark {
  // Writes a fresh mark; `rig` names the rig in the mark's text.
  void set(const std::string& rig) {
    static std::atomic<int> marks{0};
    text = "---- " + rig + " test mark " + std::to_string(++marks) + " ----";
    traceMsg("%s", text.c_str());
  }
  // The lines after the last one that holds the mark (all of them when none does).
  std::vector<std::string> after(const std::vector<std::string>& lines) const {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) out.clear();
      else out.push_back(line);
    }
    return out;
  }

  std::string text;
};

// How many of the lines hold the text.
inline int linesHolding(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) ++n;
  return n;
}
