// The MS parameters menu's screens: the vacuum and pump-status screens, which only show values,
// and the five value screens, which show an actual value beside a set value and change the set
// value with the value editor LUIGetSetValue. All run in the button task.
#pragma once

#include <cstdint>

struct VexoHandle;

// Each screen's text as last shown (40 characters and a terminator).
extern char LUITurboPumpSpeed[41];
extern char LUIForelinePressure[41];
extern char LUIPumpStatus[41];
extern char LUISourceTemp[41];
extern char LUIMassFilterTemp[41];
extern char LUIElectronMultiplier[41];
extern char LUIElectronEnergy[41];
extern char LUIEmissionCurrent[41];

// A value as the screens show it: the integer of value + 0.5 truncated toward zero, the value
// first clamped to the int range (NaN counts as 0), so an instrument's overflow marker such as
// 9.91e37 shows a number instead of overflowing the conversion.
int LUIRoundValue(double value);
// The word of the pump-status screen for a fault-status word: "  Fault", "  Not ready", "  Off"
// or "  OK".
const char* LUIPumpStatusWord(int64_t status);

// The editor: waits on the button interrupt with a refresh every 150 ticks that writes the
// rounded actual value (from `actualQuery`) and the set value in `numberFormat` (one "%Nd") at
// their display positions. Arrow-Up and Arrow-Down change the set value between min and max
// (held: repeating, the step doubling); Yes/Select sends `setFormat` (one "%f") with it and
// sounds the tone. Returns once Menu, Item or No/Cancel has moved the navigation on. While the
// host holds the instrument it shows "Quorvist is here" at each refresh and ignores the arrows
// and Yes/Select.
void LUIGetSetValue(const char* actualQuery, const char* setFormat, VexoHandle* connection,
                    int actualPosition, int setPosition, double max, double min, double setValue,
                    const char* numberFormat);

// The screen of MS parameters item 1 to 7 (the caller has checked the host's lock); returns once
// the navigation has moved on.
void LUIMSParameterScreen(int item);
void LUIVacuumScreen();
void LUIPumpStatusScreen();
void LUIValueScreen(int item);  // items 3 to 7
