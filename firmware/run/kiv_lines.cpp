// The cable's line model: driving and pulsing the lines the instrument may drive, the arm types
// and their line sets, polarity, the line mask, fake events and the shutdown-reason set by which
// faults pull SHUTDOWN. Every operation holds "KivR" for its chip traffic.
#include <cstdio>
#include <cstring>

#include "firmware/control/control_hooks.h"
#include "firmware/core/ms_config.h"
#include "firmware/run/kiv_internal.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "firmware/services/trace.h"

namespace {

const char* const lineNames[8] = {"PREPARE", "START", "SHUTDOWN", "<reserved>",
                                  "STARTREQ", "READY", "STOP", "POWERON"};

constexpr uint8_t bit(int line) { return static_cast<uint8_t>(1u << line); }

// Each arm type has two armed/drive pairs; kivArmSets picks the Quill or the Other pair by the
// detected instrument. The sets are bit masks in lineNames order: 36 is 0x24, bits 2 and 5,
// SHUTDOWN and READY.
struct ArmRow {
  uint16_t type;
  uint8_t armedQuill, driveQuill;
  uint8_t armedOther, driveOther;
};
// Armed set (lines that raise interrupts) and drive set (lines the instrument may drive).
const ArmRow armTable[] = {
    {KIV_ARM_DISABLED, 0, 0, 0, 0},
    {KIV_ARM_OLD, 70, 36, 102, 36},
    {KIV_ARM_DET, 71, 164, 71, 164},
    {KIV_ARM_INJ, 180, 199, 180, 199},
    {KIV_ARM_SINGLE, 103, 38, 103, 38},
    {KIV_ARM_FLOW, 71, 164, 103, 38},
};

}  // namespace

const char* kivLineName(int line) { return line >= 0 && line < 8 ? lineNames[line] : "?"; }

// Bits 0x05 give "PREPARE,SHUTDOWN". A size of 0 leaves out untouched; otherwise out is terminated
// even when no bit is set.
void kivLineNames(uint8_t bits, char* out, unsigned size) {
  if (size == 0) return;
  out[0] = '\0';
  size_t used = 0;
  for (int line = 0; line < 8; ++line) {
    if (!(bits & bit(line))) continue;
    const int n = std::snprintf(out + used, size - used, "%s%s", used ? "," : "", lineNames[line]);
    // A name that does not fit has already been cut and terminated by snprintf, so the loop ends
    // here with the shortened text.
    if (n < 0 || used + static_cast<size_t>(n) >= size) break;
    used += static_cast<size_t>(n);
  }
}

// ---- driving ----

void kivDriveLines(uint8_t state) {
  KivVars& v = kivVars;
  const uint8_t driven = v.drive & v.mask;
  // Lines outside drive and mask take their level from undriven instead of state. With drive 0x24,
  // mask 0xFF, undriven 0xFF and state 0x7B, driven is 0x24 and out is 0x20 | 0xDB = 0xFB: only
  // SHUTDOWN is low.
  const uint8_t out =
      static_cast<uint8_t>((state & driven) | (v.undriven & static_cast<uint8_t>(~driven)));
  if (out != v.lastOut) {
    // All eight names with their commas take 61 characters, so 80 holds any set.
    char names[80];
    const uint8_t rising = out & static_cast<uint8_t>(~v.lastOut);
    const uint8_t falling = v.lastOut & static_cast<uint8_t>(~out);
    if (rising) {
      kivLineNames(rising, names, sizeof names);
      traceMsg("aSBS: Releasing KIV RCI %s . . .", names);
    }
    if (falling) {
      kivLineNames(falling, names, sizeof names);
      traceMsg("aSBS: Pulling   KIV RCI %s . . .", names);
    }
  }
  // The write happens even when out is unchanged; only the trace depends on a change.
  kivWriteReg(KIV_REG_OUTPUT, out);
  v.lastOut = out;
}

void kivPulseLines(uint8_t lines) {
  const uint8_t p = lines & kivVars.drive & kivVars.mask;
  if (p == 0) return;
  char names[80];
  kivLineNames(p, names, sizeof names);
  traceMsg("aSBS: Pulsing   KIV RCI %s . . .", names);
  kivWriteReg(KIV_REG_PULSE_NOW, p);
}

namespace {

// A pulse line keeps its level and is pulsed instead of being moved.
void moveLine(int line, uint8_t newState) {
  KivVars& v = kivVars;
  // lineState is left as it was for a pulse line, so asserting it again still counts as a change
  // and pulses again. A request for the level it already holds only drives the lines.
  if (newState != v.lineState && (v.pulseLines & bit(line))) {
    kivDriveLines(v.lineState);
    kivPulseLines(bit(line));
    return;
  }
  kivDriveLines(newState);
  v.lineState = newState;
}

}  // namespace

void kivSetBusLine(int line) { moveLine(line, kivVars.lineState | bit(line)); }
void kivClearBusLine(int line) {
  moveLine(line, kivVars.lineState & static_cast<uint8_t>(~bit(line)));
}

// Asserted means low, or high when the line's polarity bit is set, the same rule kivAsserted reads
// by.
void kivAssertLine(int line) {
  if (kivVars.polarity & bit(line)) kivSetBusLine(line);
  else kivClearBusLine(line);
}

void kivDeassertLine(int line) {
  if (kivVars.polarity & bit(line)) kivClearBusLine(line);
  else kivSetBusLine(line);
}

// For an unknown type the outputs are left unwritten.
bool kivArmSets(uint16_t type, uint8_t* armed, uint8_t* drive) {
  const bool quill = msIsQuill();
  for (const ArmRow& row : armTable) {
    if (row.type != type) continue;
    *armed = quill ? row.armedQuill : row.armedOther;
    *drive = quill ? row.driveQuill : row.driveOther;
    return true;
  }
  return false;
}

void kivArmLines(uint8_t armed, uint8_t drive) {
  kivVars.armed = armed;
  kivVars.drive = drive;
  // drive must be stored before this call, because kivDriveLines works out the driven lines from
  // it.
  kivDriveLines(kivVars.lineState);
  // Disarm first so that a half-written enable set never latches a cause.
  if (!kivWriteReg(KIV_REG_ARM, 0) || !kivWriteReg(KIV_REG_ENABLES, armed) ||
      !kivWriteReg(KIV_REG_ARM, armed))
    errorRaise(ERR_REMOTE_CABLE, "Error arming KIV controller for interrupts");
}

// With armed 0x46 and mask 0xFF, the bits of 0xB9 are forced to 1, so unarmed lines look
// deasserted under zero polarity.
bool kivReadLevels(uint8_t* levels) {
  uint8_t raw = 0;
  const bool read = kivReadReg(KIV_REG_LEVELS, &raw) != 0;
  *levels = raw | static_cast<uint8_t>(~(kivVars.armed & kivVars.mask));
  return read;
}

// ---- the operations ----

namespace {

void lockedAssert(int line, bool on) {
  KivLock lock(false);
  if (!lock.ok()) return;
  if (on) kivAssertLine(line);
  else kivDeassertLine(line);
}

}  // namespace

void kivSetPrepare() { lockedAssert(KIV_PREPARE, true); }
void kivSetStart() { lockedAssert(KIV_START, true); }
void kivSetStop() { lockedAssert(KIV_STOP, true); }
void kivSetRdy(uint8_t on) { lockedAssert(KIV_READY, on != 0); }

void kivSetArmType(uint16_t type) {
  uint8_t armed = 0, drive = 0;
  // The type is looked up before KivR is taken, so an unknown type raises without touching the
  // chip or the state.
  if (!kivArmSets(type, &armed, &drive)) {
    errorRaise(ERR_SYSTEM, "Unknown KIV arming type: %d", type);
  }
  KivLock lock(false);
  if (!lock.ok()) return;
  kivArmLines(armed, drive);
  kivVars.armType = type;
}

uint16_t kivGetArmType() { return kivVars.armType; }
void kivSetRemState(uint8_t on) { kivSetArmType(on ? KIV_ARM_OLD : KIV_ARM_DISABLED); }
uint8_t kivRemState() { return kivVars.armed != 0 ? 1 : 0; }

void kivSetLineMask(uint8_t mask) {
  KivLock lock(false);
  if (!lock.ok()) return;
  kivVars.mask = mask;
  // Drives again so that the new mask takes effect at once. lineState is not altered, so a line
  // masked out returns to its remembered level when the mask admits it again.
  kivDriveLines(kivVars.lineState);
}

uint8_t kivGetLineMask() { return kivVars.mask; }

uint8_t kivBusState() {
  KivLock lock(false);
  if (!lock.ok()) return 0;
  uint8_t levels = 0;
  kivReadLevels(&levels);
  return levels;
}

// Turns levels into a set of asserted lines: with polarity 0, levels 0xFB give 0x04, SHUTDOWN.
uint8_t kivState() {
  const uint8_t levels = kivBusState();
  return static_cast<uint8_t>(~(kivVars.polarity ^ levels));
}

// pattern has a 1 for each line to be asserted; level lines missing from it are deasserted. With
// polarity 0, lineState 0x7F, pulseLines 0x02 and pattern 0x06, target is 0xF9, pulsed is 0x02 and
// state is 0xFB: SHUTDOWN goes low, START keeps its level and is pulsed.
void kivFakeEvent(uint8_t pattern) {
  KivLock lock(false);
  if (!lock.ok()) return;
  KivVars& v = kivVars;
  const uint8_t target = static_cast<uint8_t>(~(v.polarity ^ pattern));
  const uint8_t pulsed = (target ^ v.lineState) & v.pulseLines;
  const uint8_t state = static_cast<uint8_t>((target & ~v.pulseLines) | (v.lineState & v.pulseLines));
  kivDriveLines(state);
  v.lineState = state;
  kivPulseLines(pulsed);
}

namespace kivimpl {

// SHUTDOWN stays asserted until the last reason is cleared. Reasons 2 and 5 make 0x24; clearing 2
// leaves 0x20 and the line held, clearing 5 leaves 0 and releases it.
void kivSetShutdown(uint16_t reason, uint8_t set) {
  if (reason >= 16) return;  // the set holds 16 reasons
  KivLock lock(false);
  if (!lock.ok()) return;
  KivVars& v = kivVars;
  const uint16_t b = static_cast<uint16_t>(1u << reason);
  if (set) {
    v.shutdownReasons |= b;
    kivAssertLine(KIV_SHUTDOWN);
  } else {
    v.shutdownReasons &= static_cast<uint16_t>(~b);
    if (v.shutdownReasons == 0) kivDeassertLine(KIV_SHUTDOWN);
  }
}

// Returns the stored flag without taking KivR or reading the chip.
uint8_t kivReadReady() { return kivVars.readySeen; }
uint8_t kivReadShutdown() { return kivVars.shutdownSeen; }

}  // namespace kivimpl

void kivInstallHooks() {
  ControlHooks hooks;
  // The kivimpl qualifier matters: the global functions of these names are the core's calls
  // through the hooks, so installing those would make them call themselves.
  hooks.kivSetShutdown = kivimpl::kivSetShutdown;
  hooks.kivReadReady = kivimpl::kivReadReady;
  hooks.kivReadShutdown = kivimpl::kivReadShutdown;
  hooks.kivUpdatePolledEvents = kivimpl::kivUpdatePolledEvents;
  ControlHooksInstall(hooks);
}
