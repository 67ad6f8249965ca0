// A small instrument model for the control core's tests, built the way the model families build
// theirs: zero-filled tracked allocations filled field by field in the exact row layouts, refilled
// in place without power-on. Installed by the tests as the family of model 3 (Quill-like
// constants, one signal) and of model 6 (Heron-like, four signals).
//
// Options "pump" {diff_pump, turbo_pump} and "cds" {cds1, cds2}, both at their second value, and
// "lrev" {lr1, lr2} at lr2, which the LON network's start-up reads. Parameters (register of the DAC
// opcode in brackets):
//   mald0   SOFT  -10..10 /0.001, default 1.5 (also an entry of the flash store)
//   mode    SOFT  0..1 /1, value names off 0, on 1
//   lim     SOFT  0..1000 /1, max = its queued (else applied) value + 10 (a limit hook)
//   mass    HARD  UWORD 0..3276.75 /0.05, 16 bits [0x24, the mass axis]
//   lens1   HARD  UWORD 0..50 /0.1, 8 bits [0x25]
//   ulong   HARD  ULONG 0..4294967295 /1, 32 bits [0x26, template data 0x100]
//   s2c     HARD  SWORD_2SCOMP -100..100 /1, 11 bits [0x27]
//   ssm     HARD  SWORD_SIGN_MAG -100..100 /1, 11 bits [0x28]
//   soff    HARD  SWORD_OFFSET -100..100 /1, 11 bits [0x29]
//   snoff   HARD  SWORD_NOFFSET -100..100 /1, 11 bits [0x2a]
//   tcdp    HARD  UWORD_TCDP2B 0..6553.5 /0.1, 16 bits [0x40 0x41 0x40 0x41]
//   tri     HARD  UWORD 0..255 /1, 8 bits, three opcodes [0x50/1 wait 10, 0x51 (DAC), 0x50/0]
//   multa   HARD  UWORD MULTI 0..15 /1, 4 bits, shift 0, enable bit 12 [0x60, image shared]
//   multb   HARD  UWORD MULTI 0..15 /1, 4 bits, shift -4 (inverted), enable bit -13 [0x60]
//   pol     SOFT  0..1 /1, value names pos 0, neg 1 (the polarity of opp and hook)
//   opp     HARD  SWORD_2SCOMP 0..100 /1, 11 bits, SIGN_OPP on pol [0x70]
//   hook    HARD  SWORD_2SCOMP 0..100 /1, 11 bits, SIGN_BY_HOOK on pol: sign x value / 2 [0x71]
//   dly     HARD  UWORD 0..100 /1, 8 bits, settles 0.01 s + 0.001 s per step [0x72]
//   al1     ALIAS of dly, scale 2, offset 5
//   al2     ALIAS of al1, scale 0.5, offset 1 (an alias of an alias)
//   alc     ALIAS of dly, scale 1, offset 0, unitsConvert x3, fromBase /3
//   grp0    HARD  automatic group 0, off 0, standby 5, shutdown clears [0x73]
//   grp1    HARD  automatic group 1, off 1, standby 2, sent at PON [0x74]
//   imm     HARD  automatic group 1, immediate [0x75]
//   ign     HARD  automatic group 1, ignore at start [0x76]
//   agg     AGGREGATE of grp0 and lens1, expand queues each member with the value
//   bpth    HARD  LON tpc.bpthresh 0..1000 /0.1, sent value x 10 + 5
//   lkx lks lko lkg lkb  a link group (x LINK_SAME, s LINK_PASSIVE HARD [0x78] 0..1000 /0.5,
//                        o LINK_X, g LINK_SLOPE default 2, b LINK_OFFSET default 1)
//   sig     HARD  UWORD 0..100 /1, 8 bits, signal-specific [0x79]
//   frag    HARD  UWORD 0..100 /1, 8 bits, fragile [0x7a]
// The zone and sensor tables are empty unless a suite adds them (addExtraTables); the fault table
// is fixture_faults.h's.
#pragma once

#include <cstdint>

#include "firmware/core/ms_records.h"

namespace fixture {

// Registers of the DAC opcodes.
constexpr uint32_t REG_MASS = 0x24;
constexpr uint32_t REG_LENS1 = 0x25;
constexpr uint32_t REG_ULONG = 0x26;
constexpr uint32_t REG_S2C = 0x27;
constexpr uint32_t REG_SSM = 0x28;
constexpr uint32_t REG_SOFF = 0x29;
constexpr uint32_t REG_SNOFF = 0x2A;
constexpr uint32_t REG_TCDP_SELECT = 0x40;
constexpr uint32_t REG_TCDP_DATA = 0x41;
constexpr uint32_t REG_TRI_CONTROL = 0x50;
constexpr uint32_t REG_TRI_DATA = 0x51;
constexpr uint32_t REG_MULTI = 0x60;
constexpr uint32_t REG_OPP = 0x70;
constexpr uint32_t REG_HOOK = 0x71;
constexpr uint32_t REG_DLY = 0x72;
constexpr uint32_t REG_GRP0 = 0x73;
constexpr uint32_t REG_GRP1 = 0x74;
constexpr uint32_t REG_IMM = 0x75;
constexpr uint32_t REG_IGN = 0x76;
constexpr uint32_t REG_LKS = 0x78;
constexpr uint32_t REG_SIG = 0x79;
constexpr uint32_t REG_FRAG = 0x7A;

// Groups and ready subsets: subset 1 holds group 0; subsets 2, 4 and 16 hold group 1; subset 8
// none.
constexpr uint16_t AUTO_GROUP_MASK = 0x0003;

// Row builders the suites' own tables share: the head fields of a row (no value names, no flags,
// no link), and a HARD row's fields for the bus (simple, not automatic, group 256, no delays, no
// sign links), returned for the bus part to be filled.
void fillHead(Parm& p, const char* name, uint8_t type, double min, double max, double resolution,
              double deflt, const char* format);
ParmHard& fillHard(Parm& p, uint16_t bus);

// Installs the builders as the families of model codes 3 and 6, without extra rows.
void install();
// Rows a test suite adds to (or changes in) the table: called by the builder after the rows above
// and before names are resolved, at power-on and at every refill, with the table, the count so
// far and the room there is; returns the new count. Kept until the next install().
using ExtraRows = uint16_t (*)(Parm* parms, uint16_t count, uint16_t capacity);
void addExtraRows(ExtraRows rows);
// Zone and sensor tables a test suite gives the model: called by the builder after the parameter
// rows, at power-on (allocating them) and at every refill (in place), to fill msConfig's zone and
// sensor tables. Kept until the next install().
using ExtraTables = void (*)(uint8_t powerOn);
void addExtraTables(ExtraTables tables);
// The builder itself: the constants of model 3 or 6 into msConfig, then the tables (allocated at
// power-on, refilled in place otherwise). 0.
int32_t initConfig(uint16_t model, uint8_t powerOn, const uint8_t eeprom[16]);

// The image of the register multa and multb share.
extern uint32_t multiImage;
// Calls of the builders and of the aggregate's expand hook since install().
extern int initCalls;
extern int resetCalls;
extern int expandCalls;

}  // namespace fixture
