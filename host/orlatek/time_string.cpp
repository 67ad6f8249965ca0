/*
 * Turns the current time into ctime's text, or "" when ctime gives none, and cuts trailing line
 * ends.
 */
#include "host/orlatek/time_string.h"

#include <ctime>

std::string TimeStringGet() {
  const std::time_t now = std::time(nullptr);
  const char* text = std::ctime(&now);
  std::string stamp = text != nullptr ? text : "";
  while (!stamp.empty() && (stamp.back() == '\n' || stamp.back() == '\r')) stamp.pop_back();
  return stamp;
}
