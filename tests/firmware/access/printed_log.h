// Reading back what the packet-log tests compare: the records enetLogPrint printed, and the rows
// tshark writes with "-T fields".
#pragma once

#include <sstream>
#include <string>
#include <vector>

// The decoded text of each record printed (the part after the time stamp).
inline std::vector<std::string> recordTexts(const std::string& printed) {
  std::vector<std::string> texts;
  const std::string rule = std::string(127, '_') + "\n";
  size_t at = 0;
  while ((at = printed.find(rule, at)) != std::string::npos) {
    at += rule.size();
    size_t close = printed.find(")]", at);
    size_t end = printed.find(rule, at);
    size_t closing = printed.find("Ethernet packet log printed.", at);
    if (end == std::string::npos || (closing != std::string::npos && closing < end))
      end = closing;
    if (close == std::string::npos) break;
    std::string text =
        printed.substr(close + 2, end == std::string::npos ? std::string::npos : end - close - 2);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    texts.push_back(text);
  }
  return texts;
}

// The tab-separated cells of one tshark fields line, padded with empty cells to count.
inline std::vector<std::string> tsharkCells(const std::string& line, size_t count) {
  std::vector<std::string> cells;
  std::stringstream ss(line);
  std::string cell;
  while (std::getline(ss, cell, '\t')) cells.push_back(cell);
  cells.resize(count);
  return cells;
}
