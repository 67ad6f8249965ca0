// The happenings signalled to every session, caught by a test's services hook
// (`signalBkgdHappening`) from whatever task signals them, for the test to take in order.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace happeninglog {

inline std::mutex& lock() {
  static std::mutex m;
  return m;
}
inline std::vector<int16_t>& list() {
  static std::vector<int16_t> l;
  return l;
}
inline void record(int16_t hap) {
  std::lock_guard<std::mutex> hold(lock());
  list().push_back(hap);
}
// What was caught since the last take, oldest first; the log is emptied.
inline std::vector<int16_t> take() {
  std::lock_guard<std::mutex> hold(lock());
  std::vector<int16_t> copy;
  copy.swap(list());
  return copy;
}

}  // namespace happeninglog
