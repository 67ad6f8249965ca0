// The Heron family's fault table (fault set 3): 109 rows over sixteen fault words, each naming its
// bit, its text, where its state comes from (the engine's MS status, a LON node's status words or
// a test of this family) and what the fault control does while it is present. Built in two
// halves (words 0-7, words 8-15); while building, the vapor-temperature faults are gathered into
// the mask the source latch applies and the remote-shutdown row's id is stored. On the
// electronics revision "s1d1" three rows of word 2 name the lens 2 and octopole drives instead.
//
// Context: built in the boot task and refilled in the task that applies a configuration change.
#include <array>

#include "firmware/core/ms_config.h"
#include "firmware/control/ms_fault.h"
#include "firmware/models/model_build.h"
#include "firmware/models/zq_heron.h"
#include "firmware/models/zq_heron_internal.h"

msFault apciFaultMask = {};

namespace {

using namespace zqHeron;

constexpr uint8_t R = FAULT_DISPLAY_RED;
constexpr uint8_t BY = FAULT_DISPLAY_BLINKING_YELLOW;
constexpr uint8_t Y = FAULT_DISPLAY_YELLOW;
constexpr uint16_t S1 = FG_S1;
constexpr uint16_t S1_S16 = FG_S1 | FG_S16;

constexpr FaultRow head(uint16_t word, uint16_t bit, const char* name, uint8_t source,
                        uint8_t light, uint8_t trips, uint16_t groups, uint8_t xmit,
                        uint8_t stby, uint8_t recov) {
  FaultRow f{};
  f.name = name;
  f.source = source;
  f.word = word;
  f.bit = bit;
  f.displayType = light;
  f.tripsShutdown = trips;
  f.groupSubsets = groups;
  f.xmitShutdown = xmit;
  f.gotoStandby = stby;
  f.recoverable = recov;
  return f;
}

// A bit of the engine's MS status word (the argument is the bit number).
constexpr FaultRow ae(uint16_t word, uint16_t bit, const char* name, uint16_t aeBit,
                      uint8_t light, uint8_t trips, uint16_t groups, uint8_t recov) {
  FaultRow f = head(word, bit, name, FAULT_SOURCE_ENGINE, light, trips, groups, 0, 0, recov);
  f.aeMask = uint32_t{1} << aeBit;
  return f;
}

// Bits of a LON node's status (s), warning (w) or shutdown (d) word.
enum LonWord { ST, WA, SH };
constexpr FaultRow lon(uint16_t word, uint16_t bit, const char* name, const char* node,
                       LonWord which, uint32_t mask, uint8_t light = R, uint16_t groups = S1,
                       uint8_t xmit = 0, uint8_t stby = 0) {
  FaultRow f = head(word, bit, name, FAULT_SOURCE_LON, light, 0, groups, xmit, stby, 0);
  f.lonNode = node;
  (which == ST ? f.statusMask : which == WA ? f.warningMask : f.shutdownMask) = mask;
  return f;
}
constexpr uint32_t b(uint16_t n) { return uint32_t{1} << n; }

// A test of this family (null: present only while simulated).
constexpr FaultRow test(uint16_t word, uint16_t bit, const char* name, FaultTestFn fn,
                        uint8_t light, uint8_t trips = 0, uint8_t xmit = 0,
                        uint8_t general = 0) {
  FaultRow f = head(word, bit, name, FAULT_SOURCE_TEST, light, trips, S1, xmit, 0, 0);
  f.test = fn;
  f.alsoGeneral = general;
  return f;
}

constexpr FaultRow withHooks(FaultRow f, FaultActionFn on, FaultClearFn clear) {
  f.onFault = on;
  f.onClear = clear;
  return f;
}

// Rows 7 to 9: the second skimmer, the octopole and lens 2; on "s1d1" the lens 2 and octopole
// drives on bits 12 to 14, from the same engine bits.
struct Word2Rows {
  FaultRow skimmer2, octopole, lens2;
};
constexpr Word2Rows word2First{
    ae(2, 4, "Skimmer 2 Fault", 17, R, 1, S1, 1),
    ae(2, 5, "Octopole RF Drive Fault", 7, R, 1, S1, 1),
    ae(2, 7, "Lens 2 Fault", 19, R, 1, S1, 1),
};
constexpr Word2Rows word2S1D1{
    ae(2, 12, "Lens 2 RF Drive Fault", 17, R, 1, S1, 1),
    ae(2, 13, "Octopole/L2 RF  Fault", 7, R, 1, S1, 1),
    ae(2, 14, "Lens 2 DC Offset Fault", 19, R, 1, S1, 1),
};

constexpr uint16_t ROWS_0_7 = 55;

constexpr std::array<FaultRow, HERON_FAULTS> faultRows(Word2Rows w2) {
  return {{
      // ---- words 0 to 7 ----
      ae(0, 0, "MS Fault", 31, Y, 1, S1, 1),
      ae(1, 0, "APCI Corona Curr Fault", 1, R, 1, S1, 1),
      ae(1, 1, "Capil/Chamb Volt Fault", 0, R, 1, S1, 1),
      ae(2, 0, "Low Volt Lens Sup Fault", 2, R, 1, S1, 1),
      ae(2, 1, "Ion Energy Fault", 22, R, 1, S1, 1),
      ae(2, 2, "Fragmenter Fault", 20, R, 1, S1, 1),
      ae(2, 3, "Skimmer 1 Fault", 16, R, 1, S1, 1),
      w2.skimmer2,
      w2.octopole,
      w2.lens2,
      ae(2, 6, "Lens 1 Fault", 18, R, 1, S1, 1),
      ae(2, 8, "Quad DC Fault", 23, R, 1, S1, 1),
      ae(2, 10, "Iris Fault", 21, R, 1, S1, 1),
      withHooks(ae(2, 11, "Mass axis elec. uncal.", 3, Y, 1, FG_NONE, 1), MSF_H_MDCal,
                MSF_C_MDCal),
      ae(3, 0, "HED Fault", 14, R, 1, S1, 1),
      ae(3, 1, "CDEM Drive Fault", 13, R, 1, S1, 1),
      lon(4, 0, "DGas press. ctrl t.o.", "pdb", SH, b(25), R, S1, 1),
      lon(4, 1, "DGas press. ctrl high", "pdb", WA, b(6), R, S1, 1),
      lon(4, 2, "DGas press. ctrl low", "pdb", WA, b(7), R, S1, 1),
      lon(4, 3, "DGas press. sens open", "pdb", SH, b(26), R, S1, 1),
      lon(4, 4, "DGas press. sens short", "pdb", SH, b(27), R, S1, 1),
      lon(4, 5, "NGas press. ctrl t.o.", "pdb", SH, b(28)),
      lon(4, 6, "NGas press. ctrl high", "pdb", WA, b(8)),
      lon(4, 7, "NGas press. ctrl low", "pdb", WA, b(9)),
      lon(4, 8, "NGas press. sens open", "pdb", SH, b(29)),
      lon(4, 9, "NGas press. sens short", "pdb", SH, b(30)),
      lon(5, 0, "CDS leak occurred", "pdb", SH, b(31), R, S1_S16, 1, 1),
      test(5, 1, "SSV switch timeout", MSF_SSVStuck, R, 0, 1),
      test(5, 2, "CDS valve 1 switch t.o.", MSF_CDSV1Stuck, R, 0, 1),
      test(5, 3, "CDS valve 2 switch t.o.", MSF_CDSV2Stuck, R, 0, 1),
      test(5, 4, "CDS valve 3 switch t.o.", MSF_CDSV3Stuck, R, 0, 1),
      test(5, 5, "CDS valve 4 switch t.o.", MSF_CDSV4Stuck, R, 0, 1),
      test(5, 6, "CDS valve 5 switch t.o.", MSF_CDSV5Stuck, R, 0, 1),
      lon(6, 0, "S1 press. < calib range", "cg", WA, b(15)),
      lon(6, 1, "S1 press. > calib range", "cg", WA, b(14)),
      lon(6, 2, "S1 press. convert t.o.", "cg", WA, b(13)),
      lon(6, 3, "S1 ADC reading too low", "cg", SH, b(15)),
      lon(6, 4, "S1 ADC reading too high", "cg", SH, b(14)),
      lon(6, 5, "S4 press. < calib range", "ig", WA, b(15)),
      lon(6, 6, "S4 press. > calib range", "ig", WA, b(14)),
      lon(6, 7, "S4 press. convert t.o.", "ig", WA, b(13)),
      lon(6, 8, "S4 cal ADC rd too high", "ig", WA, b(9)),
      lon(6, 9, "S4 cal press. too high", "ig", WA, b(8)),
      lon(6, 10, "S4 ADC reading too low", "ig", SH, b(15)),
      lon(6, 11, "S4 ADC reading too high", "ig", SH, b(14)),
      lon(6, 12, "S4 HW under volt fault", "ig", SH, b(12)),
      lon(6, 13, "S4 HW emiss. ctrl fault", "ig", SH, b(11)),
      lon(7, 0, "TP1 no pwr/sp after on", "tpc", WA, b(3)),
      lon(7, 1, "TP2 no pwr/sp after on", "tpc", WA, b(2)),
      lon(7, 2, "TP1 power but no speed", "tpc", SH, b(5)),
      lon(7, 3, "TP2 power but no speed", "tpc", SH, b(4)),
      lon(7, 4, "TP1 50% speed timeout", "tpc", SH, b(7)),
      lon(7, 5, "TP2 50% speed timeout", "tpc", SH, b(6)),
      lon(7, 6, "TPump voltage supply", "tpc", WA, b(5)),
      lon(7, 7, "TPump no slow aftr off", "tpc", SH, b(3)),
      // ---- words 8 to 15 ----
      lon(8, 0, "S4 off (high press)", "ig", SH, b(13)),
      lon(8, 1, "S4 press high for on", "ig", SH, b(9), Y),
      test(8, 2, "S4 gauge is off", MSF_LON_IGOff, Y, 1, 1, 1),
      test(8, 3, "S4 gauge in degas mode", MSF_LON_IGDegas, BY),
      test(8, 4, "Rough pump is off", MSF_LON_RPumpOff, BY),
      test(8, 5, "TPumps are disabled", MSF_LON_TPumpsOff, BY),
      lon(8, 6, "TPump press high for on", "tpc", SH, b(0), Y),
      lon(8, 7, "TP1 not at full speed", "tpc", WA, 0xF000, Y),
      lon(8, 8, "TP2 not at full speed", "tpc", WA, 0x0780, Y),
      lon(9, 0, "Quadtemp ctrl t.o.", "pdb", SH, b(16)),
      lon(9, 1, "Quadtemp therm runaway", "pdb", SH, b(8)),
      lon(9, 3, "Quadtemp sens open", "pdb", SH, b(17)),
      lon(9, 4, "Quadtemp sens shorted", "pdb", SH, b(18)),
      lon(9, 5, "DGastemp ctrl timeout", "pdb", SH, b(19)),
      lon(9, 6, "DGastemp therm runaway", "pdb", SH, b(7)),
      lon(9, 8, "DGastemp sens open", "pdb", SH, b(20)),
      lon(9, 9, "DGastemp sens shorted", "pdb", SH, b(21)),
      lon(9, 10, "Vaportemp ctrl t.o.", "pdb", SH, b(22)),
      lon(9, 11, "Vaportemp therm runaway", "pdb", SH, b(9)),
      lon(9, 13, "Vaportemp sens open", "pdb", SH, b(23)),
      lon(9, 14, "Vaportemp sens shorted", "pdb", SH, b(24)),
      test(10, 0, "Mass axis elec not cal", MSF_MassDacUncal, R),
      test(10, 1, "Log amp not calib", MSF_LogAmpUncal, R),
      test(10, 2, "EMUL gain not calib", nullptr, BY),
      test(10, 3, "Mass assign. not calib", nullptr, BY),
      test(10, 4, "Mass pk wdth not calib", nullptr, BY),
      lon(11, 0, "PDB 110VAC relay is off", "pdb", SH, b(0)),
      lon(11, 1, "PDB 28V sup is off", "pdb", SH, b(1)),
      lon(11, 2, "PDB 28V sup is too high", "pdb", SH, b(2)),
      lon(11, 3, "PDB 28V sup is too low", "pdb", SH, b(3)),
      lon(11, 4, "PDB 24V sup is too high", "pdb", SH, b(4)),
      lon(11, 5, "PDB 24V sup is too low", "pdb", SH, b(5)),
      lon(11, 6, "PDB 60Hz 0 cross miss.", "pdb", SH, b(6)),
      lon(11, 13, "Elec. cool fan failed", "pdb", SH, b(10)),
      lon(11, 14, "Turbo cool fan failed", "pdb", SH, b(11)),
      lon(11, 15, "Pwr sup cool fan failed", "pdb", SH, b(12)),
      ae(12, 0, "Quad RF Drive Fault", 10, R, 1, S1, 1),
      lon(13, 0, "S1 upd intv > 1 min req", "cg", WA, b(12)),
      lon(13, 1, "S1 upd dely > 1 min req", "cg", WA, b(11)),
      lon(13, 2, "S1 event > queuelen req", "cg", WA, b(10)),
      lon(13, 3, "S1 invalid mode req", "cg", WA, b(6)),
      lon(13, 4, "S4 upd intv > 1 min req", "ig", WA, b(12)),
      lon(13, 5, "S4 upd dely > 1 min req", "ig", WA, b(11)),
      lon(13, 6, "S4 event > queuelen req", "ig", WA, b(10)),
      lon(13, 7, "S4 invalid mode req", "ig", WA, b(6)),
      lon(13, 8, "S4 invalid mode chg req", "ig", WA, b(5)),
      lon(13, 9, "S4 foreline press t.o.", "ig", SH, b(10)),
      lon(13, 10, "TPC foreline press t.o.", "tpc", SH, b(1)),
      lon(13, 11, "PDB internal comm. err.", "pdb", SH, b(14)),
      test(14, 0, "Kiv Remote Shutdown", MSF_KivRCIShut, Y),
      test(15, 0, "Spray chamber is open", MSF_SourceOpen, BY, 1, 0, 1),
      test(15, 1, "APCI needle with ESI", MSF_APCINeedleESI, BY, 1, 0, 1),
      test(15, 2, "APCI needle out of pos", MSF_APCINeedlePos, BY, 1, 0, 1),
      ae(15, 15, "Spray chamb config err", 12, BY, 1, S1, 0),
  }};
}

constexpr auto faultsFs3 = faultRows(word2First);
constexpr auto faultsS1D1 = faultRows(word2S1D1);

static_assert(modelFaultRowsSound(faultsFs3));
static_assert(modelFaultRowsSound(faultsS1D1));

// The halves split where word 8 begins.
constexpr bool splitAtWord8(const std::array<FaultRow, HERON_FAULTS>& rows) {
  for (uint16_t i = 0; i < HERON_FAULTS; ++i)
    if ((rows[i].word < 8) != (i < ROWS_0_7)) return false;
  return true;
}
static_assert(splitAtWord8(faultsFs3) && splitAtWord8(faultsS1D1));

// The tests' own ids (the fallback to the simulated status) are their rows' ids. The row is found
// by its id: addresses of two different functions do not compare as constants in every build.
constexpr bool testAt(const std::array<FaultRow, HERON_FAULTS>& rows, FaultTestFn fn, uint32_t id) {
  for (const FaultRow& f : rows)
    if (msFaultIdOf(f.word, f.bit) == id) return f.source == FAULT_SOURCE_TEST && f.test == fn;
  return false;
}
static_assert(testAt(faultsFs3, MSF_SSVStuck, heronFault::SSV_STUCK) &&
              testAt(faultsFs3, MSF_CDSV1Stuck, heronFault::cdsvStuck(0)) &&
              testAt(faultsFs3, MSF_CDSV5Stuck, heronFault::cdsvStuck(4)) &&
              testAt(faultsFs3, MSF_MassDacUncal, heronFault::MASS_DAC_UNCAL) &&
              testAt(faultsFs3, MSF_LogAmpUncal, heronFault::LOG_AMP_UNCAL) &&
              testAt(faultsFs3, MSF_KivRCIShut, heronFault::REMOTE_SHUTDOWN) &&
              testAt(faultsFs3, MSF_SourceOpen, heronFault::SOURCE_OPEN) &&
              testAt(faultsFs3, MSF_APCINeedleESI, heronFault::APCI_NEEDLE_ESI) &&
              testAt(faultsFs3, MSF_APCINeedlePos, heronFault::APCI_NEEDLE_POS));

// The faults the source latch hides while the source is open or electrospray: the
// vapor-temperature rows of word 9.
constexpr bool vaporRow(const FaultRow& f) {
  return f.word == 9 && (f.bit == 10 || f.bit == 11 || f.bit == 13 || f.bit == 14);
}
constexpr uint32_t vaporWord9(const std::array<FaultRow, HERON_FAULTS>& rows) {
  uint32_t w = 0;
  for (const FaultRow& f : rows)
    if (vaporRow(f)) w |= uint32_t{1} << f.bit;
  return w;
}
static_assert(vaporWord9(faultsFs3) == 0x6C00 && vaporWord9(faultsS1D1) == 0x6C00);

constexpr ModelTableText faultText{"Configuration Fault List", "Error allocating config fault structure.",
                                   "Problem with MS fault config tables (%d inited, %d allocated)!",
                                   -1};

// Where the halves may write: set by initHeronFaults for the table being built.
FaultDesc* faultsEnd = nullptr;

uint16_t writeRows(FaultDesc** cursor, std::span<const FaultRow> rows) {
  uint16_t n = 0;
  for (const FaultRow& row : rows) {
    if (*cursor == nullptr || *cursor >= faultsEnd) break;  // never past the allocation
    FaultDesc& f = **cursor;
    modelFillFault(f, row);
    if (vaporRow(row)) {
      msFault one;
      msFaultUnion(&apciFaultMask, &apciFaultMask, msFaultFromSingleBit(&one, f.faultId));
    }
    if (f.faultId == heronFault::REMOTE_SHUTDOWN) msConfig.remoteShutdownFaultId = f.faultId;
    ++*cursor;
    ++n;
  }
  return n;
}

}  // namespace

std::span<const FaultRow> heronFaultRows() {
  if (heronOptionIs("erev", "s1d1")) return faultsS1D1;
  return faultsFs3;
}

int32_t initHeronFaultsRev3_0_7(FaultDesc** cursor) {
  const uint16_t n = writeRows(cursor, heronFaultRows().first(ROWS_0_7));
  return n == ROWS_0_7 ? 0 : -1;
}

int32_t initHeronFaultsRev3_8_15(FaultDesc** cursor) {
  const uint16_t n = writeRows(cursor, heronFaultRows().subspan(ROWS_0_7));
  return n == HERON_FAULTS - ROWS_0_7 ? 0 : -1;
}

int32_t initHeronFaults(uint8_t create, uint16_t* count, FaultDesc** rows) {
  void* raw = *rows;
  if (modelAllocTable(create, count, &raw, HERON_FAULTS, sizeof(FaultDesc), faultText) != 0)
    return -1;
  *rows = static_cast<FaultDesc*>(raw);
  // A refill keeps the count the table was allocated with; the halves stop at its end.
  faultsEnd = *rows + *count;
  msFaultZero(&apciFaultMask);
  FaultDesc* cursor = *rows;
  if (initHeronFaultsRev3_0_7(&cursor) == 0) initHeronFaultsRev3_8_15(&cursor);
  // Rows cut off at the end of a smaller table count as written, so the check reports them.
  auto written = static_cast<uint16_t>(cursor - *rows);
  if (written < HERON_FAULTS && cursor == faultsEnd) written = HERON_FAULTS;
  faultsEnd = nullptr;
  return modelCountCheck(written, *count, faultText);
}

int32_t initHeronConfigF(uint8_t) { return 0; }
int32_t resetHeronConfigF() { return 0; }
