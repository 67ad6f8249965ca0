// The mass axis: attainable masses, moves under the mass-axis lock, the axis position and its two
// opcode watchers, settling, and the calibration change hook.
#include "firmware/control/mass_axis.h"

#include <cstdlib>

#include "firmware/control/ms_io.h"
#include "firmware/control/parm_change.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/parm_delay.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_activity.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/processes.h"
#include "firmware/services/tq_malloc.h"

namespace {

// Writes of the mass DAC's two registers: 0x24 (36) and 0xA4 (164).
constexpr uint32_t OPC_MASS_DAC_LOW = 36;
constexpr uint32_t OPC_MASS_DAC_HIGH = 164;

Parm* massdacParm = nullptr;
Parm* massParm = nullptr;

// The records, found at power-on; a call before that finds them now (or raises for an instrument
// without them) rather than following a null pointer.
Parm* massdac() {
  if (massdacParm == nullptr) massdacParm = parmGetPtr("massdac");
  return massdacParm;
}
Parm* mass() {
  if (massParm == nullptr) massParm = parmGetPtr("mass");
  return massParm;
}

// Holds the mass-axis lock for a move. An unwind out of the move releases it on the way, else the
// axis would count as in use for ever and its watchdog would never rest it.
class AxisLockHold {
 public:
  AxisLockHold() = default;
  AxisLockHold(const AxisLockHold&) = delete;
  AxisLockHold& operator=(const AxisLockHold&) = delete;
  ~AxisLockHold() {
    if (held_) UnlockMassAxis();
  }
  int32_t release() {
    held_ = false;
    return UnlockMassAxis();
  }

 private:
  bool held_ = true;
};

template <typename Move>
int32_t underAxisLock(Move move) {
  const int locked = LockMassAxis(0);
  if (locked != 0) return locked;
  AxisLockHold hold;
  move();
  return hold.release();
}

void onMassDacOpcode(uint32_t, void*) { axisPosUnknown(); }

}  // namespace

// ---- attainable masses --------------------------------------------------------------------------

float axisLowestMassAttainable() {
  return static_cast<float>((parmOnValueGet("masos") + 3.0) / 20.0);
}

float axisHighestMassAttainable() { return static_cast<float>(msConfig.maxMass); }

bool axisMassAttainable(float mass) {
  return axisLowestMassAttainable() <= mass && mass <= axisHighestMassAttainable();
}

bool axisRangeAttainable(float low, float high) {
  return axisMassAttainable(low) && axisMassAttainable(high);
}

// ---- moves --------------------------------------------------------------------------------------

int32_t axisPosSet(float mass) {
  return underAxisLock([&] { parmOnValueSet(::mass(), mass, 1); });
}

int32_t axisDacSet(uint16_t dac) {
  return underAxisLock([&] { parmOnValueSet(massdac(), dac, 1); });
}

int32_t axisOn() {
  return underAxisLock([&] { axisPosSet(static_cast<float>(msConfig.restMass)); });
}

int32_t axisOff() {
  return underAxisLock([&] {
    parmActValueSet(massdac(), static_cast<uint16_t>(msConfig.axisOffDac), 0);
  });
}

// ---- position ----------------------------------------------------------------------------------

float axisPosGet(uint8_t* unknown) {
  if (parmValueUnknown(massdac())) {
    *unknown = 1;
    return 0.0f;
  }
  *unknown = 0;
  return static_cast<float>(parmActValue(mass()));
}

void axisPosUnknown() {
  if (massdacParm != nullptr) parmNoteValueUnknown(massdacParm);
}

// ---- settling ----------------------------------------------------------------------------------

uint32_t axisDelay(float from, float to) {
  return parmDelay(0, mass(), static_cast<double>(to) - static_cast<double>(from));
}

uint32_t axisDelayToReach(float mass) { return parmStableDelay(::mass(), mass); }

void axisStableWait() {
  const double seconds = parmStableSecRemaining(0, mass());
  if (seconds > 0.0) YieldCPU(static_cast<uint32_t>(seconds * 1000000.0));
}

// ---- hooks -------------------------------------------------------------------------------------

void axisHandleChange(ParmChangeFn hook) {
  Parm* gain = parmGetPtr("masgs");
  Parm* offset = parmGetPtr("masos");
  auto* beads = static_cast<Bead*>(tqMalloc(2 * sizeof(Bead), "Mass Axis Handle Change Bead"));
  if (beads == nullptr) {
    postError(ERR_SYSTEM, "Error allocating mass axis handle change bead.");
    return;
  }
  parmNoteChange(gain, hook, &beads[0]);
  parmNoteChange(offset, hook, &beads[1]);
}

int initAxisCtlVars(uint8_t powerOn) {
  if (!powerOn) return 0;
  massdacParm = parmGetPtr("massdac");
  massParm = parmGetPtr("mass");
  // Fresh records: the chain was emptied at this power-on, and a record put into it twice would
  // close it into a loop.
  auto* axisWatches = static_cast<OpcodeWatch*>(
      tqMalloc(2 * sizeof(OpcodeWatch), "Mass Axis Opcode Link Blocks"));
  if (axisWatches == nullptr) {
    postError(ERR_SYSTEM, "Error allocating mass axis opcode link blocks.");
  } else {
    const OPCWord mask{0xFFFF, 0};
    const OPCWord low{OPC_MASS_DAC_LOW, 0};
    const OPCWord high{OPC_MASS_DAC_HIGH, 0};
    opcodeWatch(&axisWatches[0], onMassDacOpcode, &low, &mask);
    opcodeWatch(&axisWatches[1], onMassDacOpcode, &high, &mask);
  }
  LockMassAxis(0);
  UnlockMassAxis();
  return 0;
}
