// The status light's cause sets and its one write per change, and the status panel's bits.
#include "firmware/control/status_light.h"

#include "firmware/core/ms_config.h"
#include "firmware/control/ms_io.h"
#include "firmware/services/trace.h"

// Turns machine states into an indicator code and writes it to one register. The SLupdate
// functions set or clear cause bits, and updateLight shows the first class in priority order that
// has a cause, writing on the Heron family when the code changes. The SPupdate functions keep a
// byte of panel bits instead and write it on Quill at each call. Both ways end in writeIndicator.
// The Vars initialisers should run before initStatusLight and initStatusPanel at power-on, since
// they reset the state those two set.
uint16_t statusLightCode = STATUS_LIGHT_UNWRITTEN;
uint8_t statusPanelByte = 0;

namespace {

constexpr OPCWord INDICATOR_OPC{0x03, 0};  // a write of register 3
constexpr size_t CAUSE_TEXT_MAX = 80;

// The classes in priority order, the code each shows and the names of its cause bits.
enum LightClass { RED, BLINKING_YELLOW, STEADY_YELLOW, GREEN, CLASSES };
struct ClassRow {
  uint16_t code;
  const char* causes[3];  // bits 0x1, 0x2, 0x4
};
// Rows are indexed by LightClass, so both must keep the same order. Bit 0x80 of a code means
// blinking and the rest is the colour index of lightDesc: 128 is blinking colour 0.
constexpr ClassRow CLASS_ROWS[CLASSES] = {
    {5, {"FAULT", nullptr, nullptr}},
    {128, {"FAULT", "OLVL", nullptr}},
    {0, {"ZONE", "FAULT", "OLVL"}},
    {2, {"RUN", nullptr, nullptr}},
};
constexpr uint16_t CODE_OFF = 7;

uint16_t causes[CLASSES] = {};
uint16_t shown[CLASSES] = {};  // the cause bits each class last showed

void setBit(LightClass c, uint16_t bit, uint8_t on) {
  causes[c] = static_cast<uint16_t>(on ? causes[c] | bit : causes[c] & ~bit);
}

void writeIndicator(uint16_t value) { msXfr(&INDICATOR_OPC, value); }

void updateLight() {
  int winner = -1;
  for (int c = 0; c < CLASSES && winner < 0; ++c)
    if (causes[c] != 0) winner = c;
  const uint16_t code = winner < 0 ? CODE_OFF : CLASS_ROWS[winner].code;
  // The trace follows the causes, not the code: a second cause in the same class is traced
  // although nothing new is written.
  if (winner >= 0 && causes[winner] != shown[winner]) {
    // Clearing the other classes lets a later return to one of them be traced again.
    for (int c = 0; c < CLASSES; ++c) shown[c] = c == winner ? causes[c] : 0;
    if (msIsHeron()) {
      std::string text;
      for (int b = 0; b < 3; ++b) {
        const char* name = CLASS_ROWS[winner].causes[b];
        // Steady yellow with cause bits 0x5 gives "ZONE,OLVL".
        if (name == nullptr || !(causes[winner] & (1u << b))) continue;
        if (!text.empty()) text += ",";
        text += name;
      }
      if (text.size() > CAUSE_TEXT_MAX) text.resize(CAUSE_TEXT_MAX);
      traceMsg("setStatusLight: %s (%s)", lightDesc(code & 0x7F, (code & 0x80) != 0).c_str(),
               text.c_str());
    }
  }
  if (code != statusLightCode) {
    if (msIsHeron()) writeIndicator(code);
    // The code is remembered on other models too, where nothing is written.
    statusLightCode = code;
  }
}

void writePanel(uint8_t bits) {
  statusPanelByte = bits;
  if (msIsQuill()) writeIndicator(bits);
}

}  // namespace

std::string lightDesc(uint16_t colour, bool blinking) {
  static const char* const names[] = {"YELLOW", "ORANGE",    "GREEN", "DIM GREEN",
                                      "ORANGE", "RED",       "DIM GREEN", "OFF"};
  return std::string(blinking ? "BLINKING " : "STEADY ") + (colour < 8 ? names[colour] : "<unknown>");
}

int SLupdateFaultState(uint8_t red, uint8_t blinkingYellow, uint8_t steadyYellow) {
  setBit(RED, 0x1, red);
  setBit(BLINKING_YELLOW, 0x1, blinkingYellow);
  // Bit 0x1 of this class belongs to the zone wait, so the fault uses 0x2. All three bits are set
  // before the single update, which avoids showing a state in between.
  setBit(STEADY_YELLOW, 0x2, steadyYellow);
  updateLight();
  return 0;
}

int SLupdateRunState(uint8_t running) {
  setBit(GREEN, 0x1, running);
  updateLight();
  return 0;
}

int SLupdateZoneWaitState(uint8_t waiting) {
  setBit(STEADY_YELLOW, 0x1, waiting);
  updateLight();
  return 0;
}

int SLupdateOperatingLevelState(uint8_t first, uint8_t second) {
  setBit(BLINKING_YELLOW, 0x2, first);
  setBit(STEADY_YELLOW, 0x4, second);
  updateLight();
  return 0;
}

int initStatusLightVars(uint8_t powerOn) {
  if (powerOn) {
    statusLightCode = STATUS_LIGHT_UNWRITTEN;
    for (int c = 0; c < CLASSES; ++c) causes[c] = shown[c] = 0;
  }
  return 0;
}

int initStatusLight(uint8_t powerOn) {
  if (powerOn && statusLightCode != CLASS_ROWS[STEADY_YELLOW].code) {
    // Written without any cause bit, so the next update that finds no causes changes the light to
    // off.
    if (msIsHeron()) writeIndicator(CLASS_ROWS[STEADY_YELLOW].code);
    statusLightCode = CLASS_ROWS[STEADY_YELLOW].code;
  }
  return 0;
}

int setupStatusLight() { return 0; }
int testStatusLight() { return 0; }
bool statusLightPresent() { return msIsHeron(); }

void SPupdateMSState(uint8_t on) {
  // Switching on sets 0x02, while switching off clears 0x20 along with it: 0x33 becomes 0x11.
  writePanel(static_cast<uint8_t>(on ? statusPanelByte | 0x02 : statusPanelByte & ~0x22));
}

void SPupdateCalValveStatus(uint8_t open) {
  writePanel(static_cast<uint8_t>(open ? statusPanelByte | 0x04 : statusPanelByte & ~0x44));
}

void SPupdateAcquireState(uint8_t) {}
void SPupdateVacuumStatus(uint8_t) {}

int initStatusPanelVars(uint8_t powerOn) {
  if (powerOn) statusPanelByte = 0;
  return 0;
}

int initStatusPanel(uint8_t powerOn) {
  if (powerOn) writePanel(0x11);
  return 0;
}

int setupStatusPanel(uint8_t powerOn) {
  // Replaces the whole byte, so bits set earlier, such as 0x10 from initStatusPanel, are dropped.
  if (powerOn) writePanel(0x01);
  return 0;
}

int testStatusPanel() { return 0; }
bool statusPanelPresent() { return msIsQuill(); }
