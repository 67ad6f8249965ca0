// The board's timers: the free-running microsecond timer and the battery-backed real-time clock.
//
// Both follow the kernel clock, never the host's, so a test on the virtual clock sees calendar
// time move only when kernel time does. The real-time clock is an anchor (calendar time at a
// kernel time) kept in the file "rtc" of the state folder; setting it never touches the host.
#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <random>

#include "platform/board/board_internal.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr uint64_t US_PER_S = 1000000u;
constexpr int RTC_FIRST_YEAR = 1970;
constexpr int RTC_LAST_YEAR = 2099;

struct Rtc {
  std::mutex m;
  bool open = false;
  std::string file;
  uint64_t calendarUs = 0;  // microseconds since 1970-01-01 00:00:00 at kernelUs
  uint64_t kernelUs = 0;
};

Rtc& rtc() {
  static Rtc* clock = new Rtc;  // never destroyed: device threads may outlive main
  return *clock;
}

// Tells this run of the controller from earlier ones that wrote the clock file: a kernel time
// stored by another run means nothing in this one.
uint64_t runId() {
  static const uint64_t id = [] {
    std::random_device rd;
    return static_cast<uint64_t>(rd()) << 32 ^ rd();
  }();
  return id;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int monthDays(int y, int m) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leapYear(y) ? 29 : days[m - 1];
}

// Days from 1970-01-01 to a Gregorian date, and back.
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(int64_t z, int* y, int* m, int* d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

// Writes the anchor so that a reader never finds half a file.
bool storeAnchor(const std::string& file, uint64_t calendarSeconds, uint64_t kernelUs) {
  std::string temp = file + ".new";
  FILE* f = std::fopen(temp.c_str(), "w");
  if (!f) return false;
  bool ok = std::fprintf(f, "%" PRIu64 " %" PRIu64 " %" PRIu64 "\n", calendarSeconds, kernelUs,
                         runId()) > 0;
  ok = std::fclose(f) == 0 && ok;
  if (ok && std::rename(temp.c_str(), file.c_str()) == 0) return true;
  std::remove(temp.c_str());
  return false;
}

}  // namespace

namespace boardsim {

int clockOpen(const std::string& stateFolder) {
  std::lock_guard<std::mutex> g(rtc().m);
  Rtc& r = rtc();
  r.file = stateFolder + "/rtc";
  r.kernelUs = osMicrosecondsGet();
  r.calendarUs = 0;
  uint64_t seconds = 0;
  uint64_t kernelUs = 0;
  uint64_t run = 0;
  if (FILE* f = std::fopen(r.file.c_str(), "r")) {
    if (std::fscanf(f, "%" SCNu64 " %" SCNu64 " %" SCNu64, &seconds, &kernelUs, &run) == 3 &&
        seconds < UINT64_MAX / US_PER_S) {
      r.calendarUs = seconds * US_PER_S;
      if (run == runId() && kernelUs <= r.kernelUs) r.calendarUs += r.kernelUs - kernelUs;
    }
    std::fclose(f);
  }
  r.open = true;
  return 0;
}

}  // namespace boardsim

uint64_t tmr860Read() { return osMicrosecondsGet(); }

uint32_t tmr860UsecSince(uint64_t start) {
  return static_cast<uint32_t>(osMicrosecondsGet() - start);
}

int rtcGetDateTime(int* year, int* month, int* day, int* hour, int* minute, int* second) {
  if (!year || !month || !day || !hour || !minute || !second) return -1;
  uint64_t calendarUs;
  {
    std::lock_guard<std::mutex> g(rtc().m);
    Rtc& r = rtc();
    if (!r.open) return -1;
    uint64_t now = osMicrosecondsGet();
    if (now < r.kernelUs) r.kernelUs = now;  // the kernel clock restarted: resume from here
    calendarUs = r.calendarUs + (now - r.kernelUs);
  }
  uint64_t s = calendarUs / US_PER_S;
  civilFromDays(static_cast<int64_t>(s / 86400), year, month, day);
  *hour = static_cast<int>(s % 86400 / 3600);
  *minute = static_cast<int>(s % 3600 / 60);
  *second = static_cast<int>(s % 60);
  return 0;
}

int rtcSetDateTime(int* year, int* month, int* day, int* hour, int* minute, int* second) {
  if (!year || !month || !day || !hour || !minute || !second) return -1;
  int y = *year, mo = *month, d = *day, h = *hour, mi = *minute, s = *second;
  if (y < RTC_FIRST_YEAR || y > RTC_LAST_YEAR || mo < 1 || mo > 12 || d < 1 ||
      d > monthDays(y, mo) || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
    return -1;
  uint64_t seconds = static_cast<uint64_t>(daysFromCivil(y, mo, d)) * 86400u +
                     static_cast<uint64_t>(h * 3600 + mi * 60 + s);
  std::lock_guard<std::mutex> g(rtc().m);
  Rtc& r = rtc();
  if (!r.open) return -1;
  uint64_t now = osMicrosecondsGet();
  if (!storeAnchor(r.file, seconds, now)) return -1;
  r.calendarUs = seconds * US_PER_S;
  r.kernelUs = now;
  return 0;
}
