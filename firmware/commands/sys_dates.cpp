// The system date and time and the clock-change log (see sys_dates.h).
#include "firmware/commands/sys_dates.h"

#include <cmath>
#include <cstdio>

#include "firmware/buses/flash_store.h"
#include "firmware/buses/lon_access.h"
#include "firmware/control/sensor.h"
#include "firmware/core/ms_config.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/rtc_dates.h"
#include "firmware/services/services_hooks.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"

namespace {

// Adjustments forward by at most this many seconds are not logged.
constexpr uint32_t UNLOGGED_FORWARD = 9;
constexpr uint16_t DATE_TEXT_BYTES = 40;

void slotName(char* name, size_t size, int slot, char which) {
  std::snprintf(name, size, "rtclog%d%c", slot, which);
}

uint32_t slotValue(int slot, char which) {
  char name[16];
  slotName(name, sizeof name, slot, which);
  uint32_t value = 0;
  if (getFlashValue(name, sizeof value, &value) != 0) return 0;
  return value;
}

void setSlotValue(int slot, char which, uint32_t value) {
  char name[16];
  slotName(name, sizeof name, slot, which);
  updateFlashValue(name, sizeof value, &value);
}

uint32_t toSeconds(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(std::trunc(value));
}

}  // namespace

uint32_t GetSystemDateTimeSec() {
  const int16_t index = sensorMnemonicIndex("realtime");
  if (index < 0 || static_cast<uint16_t>(index) >= sensorCount()) return 0;
  return toSeconds(getLastSensorValue(static_cast<uint16_t>(index)));
}

int GetSystemDateTimeStr(uint16_t length, char* buffer) {
  if (buffer == nullptr || length == 0) return 0;
  buffer[0] = '\0';
  if (length <= RTC_DMYT_LENGTH) return 0;
  DateString(GetSystemDateTimeSec(), static_cast<uint16_t>(length - 1), buffer);
  return 0;
}

int32_t SetSystemDateTimeSec(uint32_t seconds) { return setRTCSec(seconds); }

int32_t SetSystemDateTimeStr(const char* text) {
  // The conversion's 0 is also 01-JAN-1970 00:00:00, which is a date: the parse decides (and has
  // posted why it refused).
  RTCDateTime dt;
  if (text == nullptr || NoteStatus(RTCDMYTToStruct(text, &dt)) != 0) return -1;
  const uint32_t seconds = RTCStructToValue(&dt);
  if (seconds == 0 && !(dt.year == 1970 && dt.month == 1 && dt.day == 1 && dt.hour == 0 &&
                        dt.minute == 0 && dt.second == 0)) {
    postError(ERR_DATA_OUT_OF_RANGE, "Illegal date/time format '%s'.", text);
    return -1;
  }
  return setRTCSec(seconds);
}

int32_t setRTCSec(uint32_t seconds) {
  uint32_t t1 = 0;
  uint32_t t2 = 0;
  RTCGetTimeValueLL(&t1);
  RTCGetTimeValueLL(&t2);
  // A time the board's clock cannot hold (it ends with 2099) is refused there; it must then
  // neither reach the pdb nor be logged as a change.
  if (RTCSetTimeValueLL(seconds) != 0) {
    postError(ERR_SYSTEM, "Error setting the real-time clock.");
    return -1;
  }
  if (msIsHeron()) LONSetVarValue("pdb", "datetime", static_cast<double>(seconds), 1);

  // The clock as it was when set, allowing for the time the two reads took.
  const uint32_t old = t2 + (t2 - t1);
  if (seconds == old || seconds - old <= UNLOGGED_FORWARD) return 0;
  for (int slot = SYS_CLOCK_LOG_SLOTS - 2; slot >= 0; --slot) {
    setSlotValue(slot + 1, 'o', slotValue(slot, 'o'));
    setSlotValue(slot + 1, 'n', slotValue(slot, 'n'));
  }
  setSlotValue(0, 'o', old);
  setSlotValue(0, 'n', seconds);
  reburnFlashMemory();
  return 0;
}

int GetDateTimeChangeLogLen(uint16_t* count) {
  uint16_t n = 0;
  while (n < SYS_CLOCK_LOG_SLOTS && slotValue(n, 'n') != 0) ++n;
  *count = n;
  return 0;
}

int GetDateTimeChangeLogStr(uint16_t entry, uint16_t length, char* buffer) {
  if (buffer == nullptr || length == 0) return 0;
  uint16_t n = 0;
  GetDateTimeChangeLogLen(&n);
  uint32_t before = 0;
  uint32_t after = 0;
  if (entry >= 1 && entry <= n) {
    const int slot = n - entry;
    before = slotValue(slot, 'o');
    after = slotValue(slot, 'n');
  }
  char oldText[DATE_TEXT_BYTES] = {};
  char newText[DATE_TEXT_BYTES] = {};
  DateString(before, DATE_TEXT_BYTES - 1, oldText);
  DateString(after, DATE_TEXT_BYTES - 1, newText);
  execSprintf(buffer, length - 1u, "%s,%s", oldText, newText);
  return 0;
}

void sysDatesInstallHooks() {
  ServicesHooks hooks;
  hooks.getSystemDateTimeStr = GetSystemDateTimeStr;
  hooks.setSystemDateTimeStr = SetSystemDateTimeStr;
  hooks.getDateTimeChangeLogLen = GetDateTimeChangeLogLen;
  hooks.getDateTimeChangeLogStr = GetDateTimeChangeLogStr;
  ServicesHooksInstall(hooks);
}
