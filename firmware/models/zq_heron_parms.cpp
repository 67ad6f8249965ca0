// The Heron family's parameter table: the 112 design rows of each electronics revision variant
// (1A and 1C share the base rows; 1B changes a few lens, spray and dynode rows; 1D also moves
// opcodes 0x85 and 0x87 to the rows that drive them there), made and checked at compile time, and
// initHeronParms, which fills msConfig's table from the variant `erev` names, writes the values
// only known at start-up and links the rows to each other.
//
// Context: the boot task at start-up (create 1) and the task that applies a configuration change
// (create 0, a refill in place that keeps the core's run-time fields).
#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "firmware/buses/lon_access.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_filters.h"
#include "firmware/models/model_build.h"
#include "firmware/models/model_rows.h"
#include "firmware/models/zq_heron.h"

namespace {

constexpr uint16_t HERON_PARMS = 112;
using HeronParmRows = std::array<ParmRow, HERON_PARMS>;

// The three tables the revisions need.
enum class HeronParmVariant : uint8_t { rev1A1C, rev1B, rev1D };

// Aggregate members: filled by the builder, one store per aggregate (every variant shares them,
// since only one variant is built at a time). osgn gathers nine rows on 1A to 1C, eight on 1D.
ParmMember esv1Members[1];
ParmMember osgnMembers[9];
ParmMember quadpolMembers[1];
ParmMember quadpolaMembers[1];

constexpr uint8_t SDRA = PF_S | PF_D | PF_R | PF_A;
constexpr uint8_t SRA = PF_S | PF_R | PF_A;

// The lens link group: capex, ess1, capexl, fs1gain and ess2l, each in the role of its place.
constexpr LinkNames LENS_LINK{"capex", "ess1", "capexl", "fs1gain", "ess2l"};

// A HARD row on the MS electronics: every one carries the electronics flag.
constexpr ParmRow mse(const char* m, uint16_t kind, double min, double max, double res,
                      double deflt, const char* fmt) {
  return hard(m, kind, min, max, res, deflt, fmt).mseFlag(1);
}

// A SOFT row whose values are any whole number from 0 up (the placeholder of a row that only some
// revisions drive).
constexpr ParmRow counter(const char* m) { return soft(m, 0, 2147483647, 1, 0, "%.0lf"); }
// A free signed number.
constexpr ParmRow signedNumber(const char* m) {
  return soft(m, -2147483648.0, 2147483647, 0, 0, "%.6lg");
}

// The mass-axis correction tables' points, identical but for their names.
constexpr const char* MALD_NAMES[] = {"mald0", "mald1", "mald2"};
constexpr const char* MALU_NAMES[] = {"malu0", "malu1", "malu2"};
constexpr const char* BASE_NAMES[] = {"base0", "base1", "base2", "base3"};

// hedv (absolute dynode voltage) over hedr (relative to the 2500 V the dynode supply adds on 1A
// and 1C): the default is hedr's, moved away from 0 by the offset as hedrToHedv does.
constexpr double hedvOfHedr(double r) { return r > 0 ? r + 2500 : r < 0 ? r - 2500 : 0; }

// Heron 1A and 1C, in table order.
consteval HeronParmRows heronBaseRows() {
  HeronParmRows rows{};
  uint16_t n = 0;
  auto add = [&](const ParmRow& r) {
    if (n == HERON_PARMS) throw "more Heron parameter rows than the table holds";
    rows[n++] = r;
  };
  using namespace zqHeron;
  // ---- mass axis and quadrupole
  add(mse("massdac", HARD_SIMPLE, 0, 65535, 1, 0, "%.0lf")
          .pon()
          .delay(0.002, 0)
          .opc({{0xA4}, {0x24, 0, 0, 1}}, 1)
          .opcHookSet(massdacOListFormHook)
          .dac(DAC_UWORD, 16));
  add(alias("mass", 0, 3276.7, 0.05, 0, "%.2lf", "massdac", 1, 0, massAmuToDac, massDacToAmu));
  add(mse("amug", HARD_SIMPLE, -2047, 2047, 1, 0, "%.0lf").flags(SDRA).pon().opc({{0x25}})
          .dac(DAC_SWORD_NOFFSET, 11));
  add(mse("amuo", HARD_SIMPLE, -2047, 2047, 1, 0, "%.0lf").flags(SDRA).pon().opc({{0x15}})
          .dac(DAC_SWORD_NOFFSET, 11));
  add(mse("masg", HARD_SIMPLE, -102.4, 102.35, 0.05, 0, "%.2lf").flags(SDRA).pon()
          .opc({{0x26}}).dac(DAC_SWORD_OFFSET, 11));
  add(mse("maso", HARD_SIMPLE, -4.096, 4.095, 0.002, 4.095, "%.3lf").flags(SDRA).pon()
          .opc({{0x1D}}).dac(DAC_SWORD_OFFSET, 11));
  add(mse("quaddc", HARD_SIMPLE, -40.96, 40.94, 0.02, 0, "%.2lf").flags(SDRA).pon()
          .delay(0, 9.765625e-05).autoGroup(1, 0, 0).opc({{0x1E}}).dac(DAC_SWORD_NOFFSET, 11));
  add(mse("quadfreq", HARD_SIMPLE, 0, 20000000, 0, 1000000, "%.4lf").pon()
          .opc({{0x90}, {0x91, 8, 0, 1}}, 0)
          .dac(DAC_ULONG, 32));
  add(alias("quadf", 0, 20000, 0, 1000, "%.3lf", "quadfreq", 1000, 0, nullptr, nullptr));
  add(mse("sgtst", HARD_SIMPLE, 0, 1, 1, 0, "%.0lf").values(heronSwitchMnemonics)
          .opc({{0x27}}).dac(DAC_UWORD, 1).shared(&heronBits27, 5));
  // ---- ion optics and the spray
  add(mse("octpk", HARD_ELECTROSPRAY, 0, 511.875, 0.125, 0, "%.3lf").flags(SDRA).pon()
          .opc({{0x42}}).dac(DAC_UWORD, 12));
  add(mse("octkn", HARD_ELECTROSPRAY, 0, 4095, 1, 0, "%.1lf").flags(SDRA).pon()
          .opc({{0x43}}).dac(DAC_UWORD, 12));
  add(mse("octo", HARD_ELECTROSPRAY, -51.2, 51.175, 0.025, 8.4, "%.3lf").flags(SDRA).pon()
          .delay(0, 0.00048828125).sign(SIGN_SAME, "osgn").autoGroup(1, 0, 0).opc({{0x88}})
          .dac(DAC_SWORD_OFFSET, 11));
  add(mse("capex", HARD_ELECTROSPRAY, -512, 511.75, 0.25, 100, "%.2lf").flags(SDRA)
          .link(LINK_SAME, LENS_LINK).pon().delay(0, 0.00048828125).sign(SIGN_SAME, "osgn")
          .autoGroup(1, 0, 0).opc({{0x83}}).dac(DAC_SWORD_OFFSET, 11));
  add(mse("iris", HARD_SIMPLE, -512, 511.75, 0.25, 200, "%.2lf").flags(SDRA).pon()
          .delay(0, 0.00146484375).sign2(SIGN_SAME, "osgn").autoGroup(1, 0, 0).opc({{0x1C}})
          .dac(DAC_SWORD_OFFSET, 11));
  add(mse("ess1", HARD_ELECTROSPRAY, -512, 511.75, 0.25, 40, "%.2lf").flags(SDRA)
          .link(LINK_PASSIVE, LENS_LINK).pon().delay(0, 0.00048828125).sign(SIGN_SAME, "osgn")
          .autoGroup(1, 0, 0).opc({{0x86}}).dac(DAC_SWORD_OFFSET, 11));
  add(mse("ess2", HARD_ELECTROSPRAY, -51.2, 51.175, 0.025, 10, "%.3lf").flags(SDRA).pon()
          .delay(0, 0.00048828125).sign(SIGN_SAME, "osgn").autoGroup(1, 0, 0).opc({{0x87}})
          .dac(DAC_SWORD_OFFSET, 11));
  add(mse("esl1", HARD_ELECTROSPRAY, -51.2, 51.175, 0.025, 3, "%.3lf").flags(SDRA).pon()
          .delay(0, 0.00048828125).sign2(SIGN_SAME, "osgn").autoGroup(1, 0, 0).opc({{0x84}})
          .dac(DAC_SWORD_OFFSET, 11));
  add(mse("esl2", HARD_ELECTROSPRAY, -512, 511.75, 0.25, -60, "%.2lf").flags(SDRA).pon()
          .delay(0, 0.00048828125).sign(SIGN_OPP, "osgn").autoGroup(1, 0, 0).opc({{0x85}})
          .dac(DAC_SWORD_OFFSET, 11));
  // ---- high voltages and the detector
  add(mse("esv1_", HARD_ELECTROSPRAY, -10000, 10000, 0, 0, "%.3lf").flags(SRA).hv().clr().pon()
          .delay(0, 0.000732421875).sign(SIGN_OPP, "osgn").autoGroup(2, 0, 0).opc({{0x80}})
          .dac(DAC_SWORD_SIGN_MAG, 12).enable(14));
  add(aggregate("esv1", -10000, 10000, 0, 0, "%.3lf", esv1ParmListAppendHook, esv1Members, 1,
                {"esv1_"})
          .flags(SRA));
  add(mse("esi3", HARD_ELECTROSPRAY, 0, 0, 0, 0, "%.3lf").minHook(esi3MinValue)
          .maxHook(esi3MaxValue).resolutionHook(esi3Resolution).flags(SRA).hv().clr().pon()
          .delay(0, 0.000732421875).sign(SIGN_SAME, "osgn").autoGroup(2, 0, 0).opc({{0x82}})
          .dac(DAC_SWORD_SIGN_MAG, 12).enable(14));
  add(mse("hedr", HARD_SIMPLE, -9375, 9375, 0, 7500, "%.1lf").values(heronSwitchMnemonics)
          .flags(SDRA).clr().pon().delay(0, 0.001220703125).sign(SIGN_OPP, "osgn")
          .autoGroup(2, 0, 0).opc({{0x40}}).dac(DAC_SWORD_SIGN_MAG, 12).enable(14));
  add(alias("hedv", -11875, 11875, 0, hedvOfHedr(7500), "%.1lf", "hedr", 1, 0, hedvToHedr,
            hedrToHedv)
          .flags(SDRA));
  add(mse("emul", HARD_SIMPLE, 0, 3000, 0, 1200, "%.3lf").flags(SDRA).clr().pon()
          .delay(0, 0.000732421875).autoGroup(2, 0, 0).opc({{0x16}}).dac(DAC_UWORD, 12)
          .enable(12));
  // The default is the "NEW" curve's gain at emul's default, written when the table is built.
  add(alias("emulg", 0, 1.7e308, 0, 0, "%.8lg", "emul", 1, 0, emGainToVoltsNew, emVoltsToGainNew)
          .flags(PF_S));
  add(aggregate("osgn", 0, 1, 1, 0, "%.0lf", osgnParmListAppendHook, osgnMembers, 9)
          .values(heronPolarityMnemonics)
          .flags(PF_S));
  // ---- control bits of register 0x89 and the quadrupole polarity
  add(mse("octen", HARD_SIMPLE, 0, 1, 1, 1, "%.0lf").values(heronSwitchMnemonics).clr().pon()
          .delay(0, 1).autoGroup(3, 0, 0).opc({{0x89}}).dac(DAC_UWORD, 1)
          .shared(&heronBits89, 0));
  add(mse("quadpol_", HARD_QUAD_POL, 0, 1, 1, 1, "%.0lf").values(heronPolarityMnemonics)
          .delay(0, 0.01)
          .opc({{0xA4}, {0x24, 0, 10000, 1}, {0x89, 0, 0, 1}}, 2)
          .dac(DAC_UWORD, 1)
          .shared(&heronBits89, 1));
  add(aggregate("quadpol", 0, 1, 1, 1, "%.0lf", quadpolParmListAppendHook, quadpolMembers, 1,
                {"quadpol_"})
          .values(heronPolarityMnemonics)
          .flags(PF_S));
  add(mse("quadpola_", HARD_QUAD_POL, 0, 1, 1, 1, "%.0lf").values(heronPolarityMnemonics)
          .flags(PF_S).clr().pon().delay(0, 0.01).sign(SIGN_BY_HOOK, "osgn", quadpolDepSignHook)
          .opc({{0xA4}, {0x24, 0, 10000, 1}, {0x89, 0, 0, 1}}, 2)
          .dac(DAC_UWORD, 1)
          .shared(&heronBits89, 1));
  add(aggregate("quadpola", 0, 1, 1, 1, "%.0lf", quadpolParmListAppendHook, quadpolaMembers, 1,
                {"quadpola_"})
          .values(heronPolarityMnemonics)
          .flags(PF_S));
  add(mse("masscal", HARD_SIMPLE, 0, 1, 1, 0, "%.0lf").values(heronSwitchMnemonics).clr().pon()
          .delay(0, 1).opc({{0x89}}).dac(DAC_UWORD, 1).shared(&heronBits89, 2));
  // The default follows the electronics' identification word, written when the table is built.
  add(mse("esfmdly", HARD_SIMPLE, 0, 1, 1, 0, "%.0lf").values(heronSwitchMnemonics).clr().pon()
          .opc({{0x89}}).dac(DAC_UWORD, 1).shared(&heronBits89, 3));
  // ---- the I/O board
  add(mse("iobao", HARD_SIMPLE, 0, 1.1, 0, 0, "%.6lf").pon()
          .opc({{0xA5, 0, 50}, {0xA6, 1, 250, 1}}, 0)
          .dac(DAC_UWORD, 16));
  add(mse("iobaod", HARD_SIMPLE, 0, 65535, 0, 0, "%.0lf").opc({{0xAC}}).dac(DAC_UWORD, 16));
  add(mse("iobfcr", HARD_SIMPLE, 0, 1, 1, 0, "%.0lf").values(heronSwitchMnemonics).pon()
          .opc({{0xA7, 0, 50}, {0xA8, 1, 250, 1}}, 0)
          .dac(DAC_UWORD, 1));
  add(mse("iobfcrd", HARD_SIMPLE, 0, 65535, 0, 0, "%.0lf").opc({{0xAE}}).dac(DAC_UWORD, 16));
  add(mse("iobflowg", HARD_SIMPLE, 0, 7, 1, 0, "%.lf").pon().opc({{0xA9}}).dac(DAC_UWORD, 3));
  add(mse("iobauxg", HARD_SIMPLE, 0, 7, 1, 0, "%.lf").pon().opc({{0xAB}}).dac(DAC_UWORD, 3));
  add(mse("iobdadg", HARD_SIMPLE, 0, 7, 1, 0, "%.lf").pon().opc({{0xAD}}).dac(DAC_UWORD, 3));
  add(mse("iobcfcr", HARD_SIMPLE, 0, 1, 1, 0, "%.0lf").values(heronSwitchMnemonics)
          .opc({{0xAF}}).dac(DAC_UWORD, 1).shared(&heronBitsAF, 0));
  add(mse("iobcaux", HARD_SIMPLE, 0, 1, 1, 0, "%.0lf").values(heronSwitchMnemonics)
          .opc({{0xAF}}).dac(DAC_UWORD, 1).shared(&heronBitsAF, 1));
  add(mse("iobcd2a", HARD_SIMPLE, 0, 1, 1, 0, "%.0lf").values(heronSwitchMnemonics).pon()
          .opc({{0xAF}}).dac(DAC_UWORD, 1).shared(&heronBitsAF, 2));
  add(mse("iobcflow", HARD_SIMPLE, 0, 1, 1, 0, "%.0lf").values(heronSwitchMnemonics)
          .opc({{0xAF}}).dac(DAC_UWORD, 1).shared(&heronBitsAF, 3));
  // ---- the LON network; cds and msstream write nothing there, their change hooks act
  add(hard("s3gauge", HARD_SIMPLE, 0, 4, 1, 4, "%.0lf").values(heronGaugeMnemonics).pon()
          .lon("ig2", "state"));
  add(counter("realtime"));
  add(hard("cds", HARD_SIMPLE, 0, 2, 1, 0, "%.0lf").values(heronCalValveMnemonics).pon()
          .autoGroup(4, 0, 0).imm().lon(nullptr, nullptr).notesLevel());
  add(hard("msstream", HARD_SIMPLE, 0, 2, 1, 1, "%.0lf").values(heronStreamMnemonics).pon()
          .lon(nullptr, nullptr));
  // ---- the rest are SOFT, read by the core and the command handlers; rows 49 to 52 are driven
  // by Heron 1D's electronics only
  add(counter("esl2dc"));
  add(counter("esrfphrxx"));
  add(counter("esrfph"));
  add(counter("esrfv"));
  add(soft("esrfen", 0, 1, 1, 0, "%.0lf"));
  add(soft("capexl", -512, 511.75, 0.25, 100, "%.2lf").flags(PF_S).link(LINK_X, LENS_LINK));
  add(alias("ess2l", -51.2, 51.175, 0.025, 10, "%.3lf", "ess2", 1, 0, nullptr, nullptr)
          .flags(PF_S)
          .link(LINK_OFFSET, LENS_LINK));
  add(soft("fs1gain", 0, 10, 0, 0.225, "%lg").flags(PF_S).link(LINK_SLOPE, LENS_LINK));
  add(soft("msvalvep", 0, 1, 0, 1, "%.0lf").values(heronYesNoMnemonics));
  add(soft("mssdae", 0, 2147483647, 0, 2, "%.6lg"));
  add(soft("mssdau", 0, 2147483647, 0, 2, "%.6lg"));
  add(soft("cdslos", 0, 2, 1, 0, "%.0lf").values(heronCalValveMnemonics));
  add(soft("cdsdofrs", 0, 2147483647, 0, 10, "%.6lg"));
  add(soft("cdsdofp1", 0, 2147483647, 0, 75, "%.6lg"));
  add(soft("cdsdofp2", 0, 2147483647, 0, 60, "%.6lg"));
  add(soft("cdsdonps", 0, 2147483647, 0, 30, "%.6lg"));
  add(soft("cdsdoncd", 0, 2147483647, 0, 30, "%.6lg"));
  // The two dates' defaults are written when the table is built.
  add(soft("qmt_ceba", 0, 4294967295.0, 1, 0, "%.0lg"));
  add(soft("qmt_cexa", 0, 4294967295.0, 1, 0, "%.0lg"));
  add(soft("qmt_cebb", 0, 4294967295.0, 1, 0, "%.0lg"));
  add(soft("qmt_cexb", 0, 4294967295.0, 1, 0, "%.0lg"));
  add(soft("qmt_poil", 0, 2147483647, 0, 0, "%lg"));
  add(soft("qmt_gasc", 0, 2147483647, 0, 0, "%lg"));
  add(soft("qmt_iono", 0, 2147483647, 0, 0, "%lg"));
  add(soft("qmt_ssv", 0, 2147483647, 1, 0, "%.0lg"));
  add(soft("qmt_emul", 0, 1.7e308, 0, 0, "%lg"));
  add(soft("emvgain0", -1.7e308, 1.7e308, 0, 8.9, "%.9lg"));
  add(soft("emvgain1", -1.7e308, 1.7e308, 0, -65, "%.9lg"));
  add(soft("emvgain2", -1.7e308, 1.7e308, 0, 0, "%.9lg"));
  add(soft("quadpolp", 0, 1, 1, 1, "%.0lf").values(heronPolarityMnemonics));
  add(soft("quadpoln", 0, 1, 1, 1, "%.0lf").values(heronPolarityMnemonics));
  // The maxima are the engine's largest filter widths, read when the table is built.
  add(soft("maxcmfw", 0, 0, 1, 11, "%.0lf"));
  add(soft("maxctfw", 0, 0, 1, 9, "%.0lf"));
  add(soft("masgs", -2147483648.0, 2147483647, 1, 0, "%.0lf"));
  add(soft("amuowso", -2147483648.0, 2147483647, 1, -10, "%.0lf"));
  add(soft("masos", -2147483648.0, 2147483647, 1, 0, "%.0lf"));
  add(soft("iobtps", 0, 2147483647, 0, 100, "%.6lg"));
  add(soft("iobaop", 0, 1, 1, 0, "%.0lf").values(heronActiveLevelMnemonics));
  add(soft("iobaomax", 0, 1.1, 0, 0.1, "%.6lf"));
  add(soft("iobfcrp", 0, 1, 1, 0, "%.0lf").values(heronActiveLevelMnemonics));
  add(soft("iobauxrp", 0, 1, 1, 0, "%.0lf").values(heronActiveLevelMnemonics));
  add(soft("abung", 0, 2147483647, 0, 1, "%.6lg"));
  add(soft("burst", 0, 32, 1, 31, "%.0lf"));
  add(soft("tburst", 0, 32, 1, 31, "%.0lf"));
  add(soft("mist", 0, 2147483647, 0, 0, "%.6lg"));
  add(soft("msst", 0, 2147483647, 0, 0, "%.6lg"));
  add(soft("mpst", 0, 2147483647, 0, 300, "%.6lg"));
  add(soft("msto", 0, 2147483647, 0, 120, "%.1lf"));
  add(soft("esto", 0, 2147483647, 0, 0, "%.1lf"));
  add(soft("csto", 0, 2147483647, 0, 120, "%.1lf"));
  add(soft("mato", 0, 2147483647, 0, 60, "%.1lf"));
  add(soft("ampda", 0, 2147483647, 1, 0, "%.0lg"));
  add(soft("ltfro", 0, 2147483647, 1, 1, "%.0lg"));
  for (const char* name : MALD_NAMES) add(signedNumber(name));
  for (const char* name : MALU_NAMES) add(signedNumber(name));
  for (const char* name : BASE_NAMES) add(signedNumber(name));
  if (n != HERON_PARMS) throw "fewer Heron parameter rows than the table holds";
  return rows;
}

constexpr ParmRow& rowNamed(HeronParmRows& rows, const char* name) {
  for (ParmRow& r : rows)
    if (modelSameName(r.mnemonic, name)) return r;
  throw "no Heron parameter row of that name";
}

// The base rows with the changes of the revision.
consteval HeronParmRows heronParmRows(HeronParmVariant variant) {
  HeronParmRows rows = heronBaseRows();
  auto row = [&](const char* name) -> ParmRow& { return rowNamed(rows, name); };
  if (variant == HeronParmVariant::rev1A1C) return rows;

  // Heron 1B and 1D: faster lens supplies, a 6 kV spray supply that ramps, a fixed-range
  // ion-current supply, and a dynode supply without the 2500 V offset.
  for (const char* lens : {"octo", "capex", "ess1", "ess2", "esl1", "esl2", "iris"})
    row(lens).stepDelay = 4.8828125e-07;
  for (const char* spray : {"esv1_", "esv1"}) {
    ParmRow& r = row(spray);
    r.min = ParmLimit{-6000, nullptr};
    r.max = ParmLimit{6000, nullptr};
    r.flagBits |= PF_D;
  }
  row("esv1_").stepDelay = 6.103515625e-06;
  ParmRow& esi3 = row("esi3");
  esi3.min = ParmLimit{-40, nullptr};
  esi3.max = ParmLimit{40, nullptr};
  esi3.resolution = ParmLimit{0, nullptr};  // from the DAC coding
  esi3.stepDelay = 7.32421875e-06;
  ParmRow& hedr = row("hedr");
  hedr.min = ParmLimit{-10000, nullptr};
  hedr.max = ParmLimit{10000, nullptr};
  hedr.defaultValue = 10000;
  hedr.stepDelay = 6.103515625e-06;
  ParmRow& hedv = row("hedv");
  hedv.min = ParmLimit{-10000, nullptr};
  hedv.max = ParmLimit{10000, nullptr};
  hedv.defaultValue = hedr.defaultValue;  // no conversion: hedv is hedr
  hedv.toBase = nullptr;
  hedv.fromBase = nullptr;
  if (variant == HeronParmVariant::rev1B) return rows;

  // Heron 1D: opcode 0x85 moves from esl2 to esl2dc and 0x87 from ess2 to esrfv; esrfph gets
  // 0x8A. ess2 and esl2 stay as SOFT rows (ess2l still names ess2).
  row("ess2") = counter("ess2");
  row("esl2") = counter("esl2");
  row("esl2dc") = mse("esl2dc", HARD_SIMPLE, -102.4, 102.4, 0.05, 0, "%.2lf").flags(SDRA).pon()
                      .delay(0, 9.765625e-05).sign(SIGN_SAME, "osgn").autoGroup(1, 0, 0)
                      .opc({{0x85}}).dac(DAC_SWORD_NOFFSET, 11);
  row("esrfph") = mse("esrfph", HARD_SIMPLE, 0, 360, 0.0879, 0, "%.2lf").flags(SDRA).pon()
                      .delay(0, 9.765625e-05).autoGroup(1, 0, 0).opc({{0x8A}})
                      .dac(DAC_UWORD, 12);
  row("esrfv") = mse("esrfv", HARD_SIMPLE, -1024, 1024, 0.5, 0, "%.2lf").flags(SDRA).pon()
                     .delay(0, 9.765625e-05).autoGroup(1, 0, 0).opc({{0x87}})
                     .dac(DAC_UWORD, 12);
  return rows;
}

// The names of the rows osgn gathers (every HARD row whose first sign link names it), in order.
template <size_t N>
consteval bool osgnGathers(const HeronParmRows& rows, const std::array<const char*, N>& names) {
  size_t k = 0;
  for (const ParmRow& r : rows) {
    if (r.type != PARM_HARD || r.signKind == SIGN_INDEP || !modelSameName(r.signName, "osgn"))
      continue;
    if (k == N || !modelSameName(r.mnemonic, names[k])) return false;
    ++k;
  }
  return k == N;
}

// Every MS-electronics row carries the electronics flag.
consteval bool mseRowsFlagged(const HeronParmRows& rows) {
  for (const ParmRow& r : rows)
    if (r.type == PARM_HARD && r.bus == BUS_MSE && r.modelFlag != 1) return false;
  return true;
}

constexpr HeronParmRows HERON_1A1C_PARMS = heronParmRows(HeronParmVariant::rev1A1C);
constexpr HeronParmRows HERON_1B_PARMS = heronParmRows(HeronParmVariant::rev1B);
constexpr HeronParmRows HERON_1D_PARMS = heronParmRows(HeronParmVariant::rev1D);

constexpr std::array<const char*, 9> OSGN_1A1B1C{"octo",  "capex", "ess1", "ess2",     "esl2",
                                                 "esv1_", "esi3",  "hedr", "quadpola_"};
constexpr std::array<const char*, 8> OSGN_1D{"octo", "capex", "ess1",      "esv1_",
                                             "esi3", "hedr",  "quadpola_", "esl2dc"};

static_assert(HERON_1A1C_PARMS.size() == 112 && modelParmRowsSound(HERON_1A1C_PARMS) &&
              mseRowsFlagged(HERON_1A1C_PARMS) && osgnGathers(HERON_1A1C_PARMS, OSGN_1A1B1C));
static_assert(HERON_1B_PARMS.size() == 112 && modelParmRowsSound(HERON_1B_PARMS) &&
              mseRowsFlagged(HERON_1B_PARMS) && osgnGathers(HERON_1B_PARMS, OSGN_1A1B1C));
static_assert(HERON_1D_PARMS.size() == 112 && modelParmRowsSound(HERON_1D_PARMS) &&
              mseRowsFlagged(HERON_1D_PARMS) && osgnGathers(HERON_1D_PARMS, OSGN_1D));

// The design fields of a row, then the values only known when the table is built.
void fillHeronParm(Parm& p, const ParmRow& r) {
  modelFillParm(p, r);
  const std::string_view name = r.mnemonic;
  if (name == "emulg") {
    // The "NEW" gain curve, exp(emvgain0 x ln V + emvgain1), at emul's default voltage.
    p.defaultValue = std::exp(8.9 * std::log(1200.0) - 65.0);
  } else if (name == "esfmdly") {
    p.defaultValue = (MSEIDWord & 0xFFu) > 7 ? 1.0 : 0.0;
  } else if (name == "maxcmfw") {
    p.max.value = static_cast<uint16_t>(AEMaxMassFilterWidth());
  } else if (name == "maxctfw") {
    p.max.value = static_cast<uint16_t>(AEMaxTimeFilterWidth());
    // The engine's filter depth can be below the table's default of 9 (8 scans as the engine
    // reports its memory), and a default out of its own range is refused when stored values are
    // put back at the next start: the default is held to the maximum.
    p.defaultValue = std::min(p.defaultValue, p.max.value);
  } else if (name == "qmt_ceba" || name == "qmt_cebb") {
    p.defaultValue = DateValue("01-oct-1996 00:00:00");
  }
}

constexpr ModelTableText HERON_PARM_TEXT{
    "Configuration Parameter List", "Error allocating config parm structure.",
    "Problem with MS parm config tables (%d inited, %d allocated)!", -2};

}  // namespace

int32_t initHeronParms(uint8_t create, uint16_t* count, Parm** rows) {
  const bool rev1D = compareOptionValue("erev", "s1d1") == 0;
  const bool rev1B = rev1D || compareOptionValue("erev", "s1b1") == 0;
  const HeronParmRows& design = rev1D ? HERON_1D_PARMS : rev1B ? HERON_1B_PARMS : HERON_1A1C_PARMS;
  const int32_t built = modelBuildTable<Parm, ParmRow>(create, count, rows, design,
                                                       HERON_PARM_TEXT, fillHeronParm);
  if (built != 0) return built;
  return modelLinkParms(*rows, *count);
}
