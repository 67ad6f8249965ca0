// The address editor: four parts on the display's bottom line, the current one between markers;
// Item moves to the next part, the arrows change it (held, faster and faster), Yes/Select
// confirms, No/Cancel cancels, Menu leaves for the next menu. A part the cursor never stood on
// keeps its text exactly as it was in the current address.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontpanel/lui_buttons.h"
#include "frontpanel/lui_network.h"
#include "frontpanel/lui.h"
#include "frontpanel/lui_driver.h"

namespace {

constexpr int kFirstField = 22;  // second character of the bottom line
constexpr int kPartCount = 4;
constexpr int kWaitPeriod = 150;
constexpr int kHoldDetect = 50;  // ticks without an interrupt that make a press a hold
constexpr int kRepeatPeriod = 8;
constexpr int kRepeatsPerStep = 10;

struct Editor {
  char parts[kPartCount][4];
  int part = 0;
  int value = 0;

  int field() const { return kFirstField + 4 * part; }
};

void writeAt(int position, const char* text) {
  LUIset_cursor_position(position);
  LUIwriteSTR(text, 0);
}

void showValue(const Editor& e) {
  char text[8];
  std::snprintf(text, sizeof text, "%.3d", e.value);
  writeAt(e.field(), text);
}

// Splits "a.b.c.d" into four parts of 1 to 3 characters; false for anything else.
bool splitAddress(const char* text, Editor* e) {
  int dots = 0;
  for (const char* p = text; *p; ++p) dots += *p == '.' ? 1 : 0;
  if (dots != 3) return false;
  const char* start = text;
  for (int i = 0; i < kPartCount; ++i) {
    const char* end = std::strchr(start, '.');
    if (end == nullptr) end = start + std::strlen(start);
    const size_t length = static_cast<size_t>(end - start);
    if (length < 1 || length > 3) return false;
    // Digits only: a part the cursor never visits is returned as it stands, and a text such as
    // a gateway from the boot line must not pass into a new boot line as an "address".
    for (size_t k = 0; k < length; ++k)
      if (start[k] < '0' || start[k] > '9') return false;
    std::memcpy(e->parts[i], start, length);
    e->parts[i][length] = '\0';
    start = *end ? end + 1 : end;
  }
  return true;
}

bool released(int button) {
  return (LUIbuttonReading & button) != 0 && (LUIbuttonPrevious & button) == 0;
}

// An arrow acts on the press: one step for a tap, and while held one step every 8 ticks, the
// step doubling every 11 repetitions, the value kept within 0 to 255.
void arrowEdit(Editor* e, int direction, int button) {
  int step = 1;
  int count = 0;
  if (osSemTake(LUIirq_sem, kHoldDetect) == OS_OK) {
    LUIButtonNextReading();
    const int next = e->value + direction;
    if (next >= 0 && next <= 255) e->value = next;
    showValue(*e);
    while (!released(button)) {
      if (osSemTake(LUIirq_sem, OS_WAIT_FOREVER) != OS_OK) return;
      LUIButtonNextReading();
    }
    return;
  }
  for (;;) {
    osTaskDelay(kRepeatPeriod);
    if (osSemTake(LUIirq_sem, OS_NO_WAIT) == OS_OK) {
      LUIButtonNextReading();
      if (released(button)) return;
    }
    if (++count > kRepeatsPerStep) {
      count = 0;
      step *= 2;
    }
    e->value += direction * step;
    if (e->value > 255) {
      e->value = 255;
      step = 0;
    } else if (e->value < 0) {
      e->value = 0;
      step = 0;
    }
    showValue(*e);
  }
}

void storePart(Editor* e) { std::snprintf(e->parts[e->part], 4, "%d", e->value); }

}  // namespace

int LUISetupIP(const char* current, char* output) {
  Editor e;
  char copy[21];
  cpystrn(copy, std::strncmp(current, "n/a", 3) == 0 ? "0.0.0.0" : current, 20);
  if (!splitAddress(copy, &e)) return -1;

  char shown[20];
  std::snprintf(shown, sizeof shown, "%.3d.%.3d.%.3d.%.3d", std::atoi(e.parts[0]),
                std::atoi(e.parts[1]), std::atoi(e.parts[2]), std::atoi(e.parts[3]));
  writeAt(kFirstField, shown);
  writeAt(kFirstField - 1, ">");
  writeAt(kFirstField + 3, "<");
  e.value = std::atoi(e.parts[0]);

  for (;;) {
    if (osSemTake(LUIirq_sem, kWaitPeriod) != OS_OK) continue;
    LUIButtonNextReading();
    int button = LUIGetButton(LUIbuttonReading);
    if (button == LUI_BUTTON_UP || button == LUI_BUTTON_DOWN) {
      // The arrows act on the press, and only while the host does not hold the instrument.
      if (LUIQuorvistLock == 0) arrowEdit(&e, button == LUI_BUTTON_UP ? 1 : -1, button);
      continue;
    }
    if (button != 0) {
      while (!released(button)) {
        if (osSemTake(LUIirq_sem, OS_WAIT_FOREVER) != OS_OK) {
          button = 0;
          break;
        }
        LUIButtonNextReading();
      }
    }
    switch (button) {
      case LUI_BUTTON_MENU:
        LUINextMenu();
        return 2;
      case LUI_BUTTON_ITEM:
        storePart(&e);
        writeAt(e.field() - 1, e.part == 0 ? " " : ".");
        writeAt(e.field() + 3, e.part == 3 ? " " : ".");
        e.part = (e.part + 1) % kPartCount;
        writeAt(e.field() - 1, ">");
        writeAt(e.field() + 3, "<");
        e.value = std::atoi(e.parts[e.part]);
        break;
      case LUI_BUTTON_YES:
        storePart(&e);
        std::snprintf(output, 16, "%s.%s.%s.%s", e.parts[0], e.parts[1], e.parts[2], e.parts[3]);
        return 0;
      case LUI_BUTTON_NO:
        return 3;
      default:
        break;
    }
  }
}
