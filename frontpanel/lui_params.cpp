// The MS parameters menu's seven screens and the value editor they share. The editor writes its
// numbers straight to the display at their positions (partial writes through the driver), over
// the screen text the display task showed; everything else goes through the display queue.
#include "frontpanel/lui_params.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontpanel/lui.h"
#include "frontpanel/lui_buttons.h"
#include "frontpanel/lui_display.h"
#include "frontpanel/lui_driver.h"
#include "frontpanel/lui_vexo.h"

char LUITurboPumpSpeed[41];
char LUIForelinePressure[41];
char LUIPumpStatus[41];
char LUISourceTemp[41];
char LUIMassFilterTemp[41];
char LUIElectronMultiplier[41];
char LUIElectronEnergy[41];
char LUIEmissionCurrent[41];

namespace {

constexpr int kFirstRepeatTicks = 50;  // an arrow held this long starts repeating
constexpr int kRepeatTicks = 8;
constexpr int kRepeatsPerDoubling = 10;

struct ValueRow {
  int item;
  char* global;
  const char* text;
  const char* setQuery;
  const char* actualQuery;
  const char* setFormat;
  int actualPosition;
  int setPosition;
  const char* numberFormat;
  double max;
  double min;
};

const ValueRow kValueRows[] = {
    {3, LUISourceTemp, "Ion source temp (C) Actual=    Set=   ", "ZONE:NAME SRCTEMP;SET?",
     "SENS:READ? SRCTEMP", "ZONE:NAME SRCTEMP;SET %f", 28, 36, "%3d", 511.0, 0.0},
    {4, LUIMassFilterTemp, "Mass filter temp (C)Actual=    Set=   ", "ZONE:NAME QUAD;SET?",
     "SENS:READ? QUAD", "ZONE:NAME QUAD;SET %f", 28, 36, "%3d", 511.0, 0.0},
    {5, LUIElectronMultiplier, "Electron multiplier Act=     Set=    ", "MSC:PARM? EMUL",
     "MSC:PARM:NAME EMUL;ACT?", "MSC:PARM EMUL,%f", 25, 34, "%4d", 3000.0, 0.0},
    {6, LUIElectronEnergy, "Electron energy (eV)Actual=    Set=   ", "MSC:PARM? EEGY",
     "MSC:PARM:NAME EEGY;ACT?", "MSC:PARM EEGY,%f", 28, 36, "%3d", 241.5, 0.0},
    {7, LUIEmissionCurrent, "Emission current(uA)Actual=    Set=   ", "MSC:PARM? ECUR",
     "MSC:PARM:NAME ECUR;ACT?", "MSC:PARM ECUR,%f", 28, 36, "%3d", 315.2, 0.0},
};

// One pump-status word per bit group, first match wins: the pump faults (0x10, and the table's
// 0x20 pump fault), then not ready (0x40, and 0x80 HIVAC pump not ready), then off (0x100).
struct PumpWord {
  int64_t bits;
  const char* word;
};
constexpr PumpWord kPumpWords[] = {
    {0x10 | 0x20, "  Fault"},
    {0x40 | 0x80, "  Not ready"},
    {0x100, "  Off"},
};

double toDouble(const char* text) { return std::strtod(text, nullptr); }

int32_t parse(VexoHandle* connection, const char* command, char* reply, char* error) {
  reply[0] = '\0';
  error[0] = '\0';
  return LUIvexo.VexoParse(connection, command, reply, LUI_REPLY_SIZE, error, LUI_REPLY_SIZE);
}

// The table's number formats are "%Nd"; the width is taken from it so no format text from a
// caller ever reaches the C library's formatter.
void formatNumber(char* out, size_t size, const char* numberFormat, int value) {
  int width = 0;
  if (numberFormat != nullptr && numberFormat[0] == '%') width = std::atoi(numberFormat + 1);
  std::snprintf(out, size, "%*d", width, value);
}

// The set command: the format's one "%f" replaced by the value (as the C library writes "%f").
void formatSetCommand(char* out, size_t size, const char* setFormat, double value) {
  const char* conversion = std::strstr(setFormat, "%f");
  if (conversion == nullptr) {
    std::snprintf(out, size, "%s", setFormat);
    return;
  }
  std::snprintf(out, size, "%.*s%f%s", static_cast<int>(conversion - setFormat), setFormat, value,
                conversion + 2);
}

void writeNumberAt(int position, const char* numberFormat, double value) {
  char text[16];
  formatNumber(text, sizeof text, numberFormat, LUIRoundValue(value));
  LUIset_cursor_position(position);
  LUIwriteSTR(text, 0);
}

bool released(int bit) {
  return (LUIbuttonReading & bit) != 0 && (LUIbuttonPrevious & bit) == 0;
}

// An arrow taken on its press: +1 or -1 per short press; held, it repeats every few ticks with a
// step that doubles, and stops at the limit. `up` chooses the direction.
void editWithArrow(bool up, double& set, double max, double min, int setPosition,
                   const char* numberFormat) {
  const int bit = up ? LUI_BUTTON_UP : LUI_BUTTON_DOWN;
  int count = 0;
  double step = 1.0;
  while (!released(bit)) {
    if (osSemTake(LUIirq_sem, kFirstRepeatTicks) == OS_OK) {
      LUIButtonNextReading();
      if (up && set < max) set += 1.0;
      if (!up && set > min) set -= 1.0;
      writeNumberAt(setPosition, numberFormat, set);
      continue;
    }
    // Held: repeat until it is let go.
    for (;;) {
      LUIbuttonPrevious = LUIbuttonReading;
      osTaskDelay(kRepeatTicks);
      if (osSemTake(LUIirq_sem, OS_NO_WAIT) == OS_OK) LUIbuttonReading = LUIButtonRegister();
      if (released(bit)) break;
      if (++count > kRepeatsPerDoubling) {
        count = 0;
        step *= 2.0;
      }
      if (up) {
        set += step;
        if (set > max) {
          set = max;
          step = 0.0;
        }
      } else {
        set -= step;
        if (set < min) {
          set = min;
          step = 0.0;
        }
      }
      writeNumberAt(setPosition, numberFormat, set);
    }
  }
}

// A screen that only shows a value: its text built at once and at each refresh; it leaves as
// every live screen does.
void showingScreen(const char* (*build)()) {
  LUIwrite_string(build(), 0);
  for (;;) {
    const int button = LUIScreenWait(LUI_SCREEN_PERIOD);
    if (button != LUI_SCREEN_TIMEOUT) {
      LUILeaveScreen(button);
      return;
    }
    LUIwrite_string(build(), 0);
  }
}

const char* buildVacuum() {
  char reply[LUI_REPLY_SIZE];
  char error[LUI_REPLY_SIZE];
  char value[9];
  if (std::strcmp(LUIPump, "TURBO_PUMP") == 0) {
    LUIbCommand("SENS:READ? TURBOPCT", reply, error);
    cpystrn(value, reply, 8);
    std::snprintf(LUITurboPumpSpeed, sizeof LUITurboPumpSpeed, "Turbo pump speed    %s %% of full",
                  value);
    return LUITurboPumpSpeed;
  }
  LUIbCommand("SENS:READ? FORPRES", reply, error);
  cpystrn(value, reply, 8);
  std::snprintf(LUIForelinePressure, sizeof LUIForelinePressure, "Foreline pressure     %s mTorr",
                value);
  return LUIForelinePressure;
}

const char* buildPumpStatus() {
  char reply[LUI_REPLY_SIZE];
  char error[LUI_REPLY_SIZE];
  LUIbCommand("MSC:FLT:STAT?", reply, error);
  // The leading integer; a reply out of range saturates instead of overflowing.
  const long long status = std::strtoll(reply, nullptr, 10);
  std::snprintf(LUIPumpStatus, sizeof LUIPumpStatus, "Pump status         %s",
                LUIPumpStatusWord(static_cast<int64_t>(status)));
  return LUIPumpStatus;
}

}  // namespace

int LUIRoundValue(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN + 1;  // INT_MIN + 0.5, truncated
  return static_cast<int>(value + 0.5);
}

const char* LUIPumpStatusWord(int64_t status) {
  for (const PumpWord& row : kPumpWords)
    if ((status & row.bits) != 0) return row.word;
  return "  OK";
}

void LUIGetSetValue(const char* actualQuery, const char* setFormat, VexoHandle* connection,
                    int actualPosition, int setPosition, double max, double min, double setValue,
                    const char* numberFormat) {
  char reply[LUI_REPLY_SIZE];
  char error[LUI_REPLY_SIZE];
  double set = setValue;
  LUIbuttonReading = 0xff;
  for (;;) {
    if (osSemTake(LUIirq_sem, LUI_SCREEN_PERIOD) != OS_OK) {
      if (LUIQuorvistLock) {
        LUIwrite_string("Quorvist is here", 0);
        continue;
      }
      parse(connection, actualQuery, reply, error);
      writeNumberAt(actualPosition, numberFormat, toDouble(reply));
      writeNumberAt(setPosition, numberFormat, set);
      continue;
    }
    LUIButtonNextReading();
    const int button = LUIGetButton(LUIbuttonReading);
    if (button == 0) continue;
    const bool arrow = button == LUI_BUTTON_UP || button == LUI_BUTTON_DOWN;
    if (arrow && LUIQuorvistLock == 0) {
      // The arrows act on the press, so a held one can repeat.
      editWithArrow(button == LUI_BUTTON_UP, set, max, min, setPosition, numberFormat);
      continue;
    }
    // Every other button acts on its release.
    while (!released(button)) {
      if (osSemTake(LUIirq_sem, OS_WAIT_FOREVER) != OS_OK) return;
      LUIButtonNextReading();
    }
    switch (button) {
      case LUI_BUTTON_MENU:
        LUINextMenu();
        return;
      case LUI_BUTTON_ITEM:
      case LUI_BUTTON_NO:  // here No/Cancel steps on instead of going home
        LUINextItem();
        return;
      case LUI_BUTTON_YES:
        if (LUIQuorvistLock == 0) {
          char command[LUI_REPLY_SIZE];
          formatSetCommand(command, sizeof command, setFormat, set);
          parse(connection, command, reply, error);
          LUItone();
        }
        break;
      default:  // the arrows while the host holds the instrument
        break;
    }
  }
}

void LUIVacuumScreen() { showingScreen(buildVacuum); }

void LUIPumpStatusScreen() { showingScreen(buildPumpStatus); }

void LUIValueScreen(int item) {
  for (const ValueRow& row : kValueRows) {
    if (row.item != item) continue;
    char reply[LUI_REPLY_SIZE];
    char error[LUI_REPLY_SIZE];
    LUIbCommand(row.setQuery, reply, error);
    const double set = toDouble(reply);
    cpystrn(row.global, row.text, LUI_TEXT_MAX);
    LUIwrite_string(row.global, 0);
    LUIGetSetValue(row.actualQuery, row.setFormat, LUIbHandle, row.actualPosition,
                   row.setPosition, row.max, row.min, set, row.numberFormat);
    return;
  }
}

void LUIMSParameterScreen(int item) {
  if (item == 1) return LUIVacuumScreen();
  if (item == 2) return LUIPumpStatusScreen();
  LUIValueScreen(item);
}
