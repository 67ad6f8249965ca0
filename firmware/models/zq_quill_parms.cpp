// The Quill family's parameter table: 76 rows of plain values kept in the firmware (SOFT),
// settings of the MS electronics (HARD, all on its bus: single opcodes, the addressed register
// pair 0x20/0x21 of the temperature controller, and eight bits of the control register 0x27),
// the mass alias of the mass DAC and four single-member aggregates whose hooks order the related
// changes. The builder also reads the side board's identification, which the firmware checks but
// does not depend on.
#include <span>

#include "firmware/control/sensor.h"
#include "firmware/core/ms_config.h"
#include "firmware/models/model_build.h"
#include "firmware/models/zq_quill.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/trace.h"

namespace {

constexpr double INT_MIN_D = -2147483648.0;
constexpr double INT_MAX_D = 2147483647.0;

constexpr uint8_t DRA = PF_D | PF_R | PF_A;

// A setting of the MS electronics sent at power-on; a resolution of 0 is derived from its DAC
// coding once the table is built.
constexpr ParmRow mse(const char* m, uint16_t kind, double min, double max, double deflt,
                      const char* fmt) {
  return hard(m, kind, min, max, 0.0, deflt, fmt).pon();
}
// A DAC written by a single opcode that carries the value.
constexpr ParmRow dacOpc(const char* m, double min, double max, double deflt, const char* fmt,
                         uint32_t opcode, uint16_t type, uint16_t bits) {
  return mse(m, HARD_SIMPLE, min, max, deflt, fmt).opc({{opcode}}).dac(type, bits);
}
// One bit of the control register (opcode 0x27) image; a negative bit is stored inverted.
constexpr ParmRow controlBit(const char* m, uint16_t kind, double min, double max, double deflt,
                             const ParmValueMnemonic* names, int16_t bit) {
  return mse(m, kind, min, max, deflt, "%.0lf")
      .values(names)
      .opc({{0x27}})
      .dac(DAC_UWORD, 1)
      .shared(&quillControlBits, bit);
}
// A register of the temperature controller's register file: 0x20 selects it, 0x21 writes it.
constexpr ParmRow tcRegister(const char* m, uint32_t reg) {
  return mse(m, HARD_SIMPLE, 0, 255, 255, "%.0lf")
      .opc({{0x20, reg, 25, 0}, {0x21, 0, 0, 1}}, 1)
      .dac(DAC_UWORD, 8);
}
constexpr ParmRow wide(const char* m, double res, double deflt, const char* fmt) {
  return soft(m, INT_MIN_D, INT_MAX_D, res, deflt, fmt);
}

// The mass axis's gain and offset link groups, in the order x, s, o, g, b.
constexpr LinkNames GAIN{"masgx", "masgs", "masgo", "masgg", "masgb"};
constexpr LinkNames OFFSET{"masox", "masos", "masoo", "masog", "maso"};

// The aggregates' members (their records are filled in when the table is linked).
ParmMember ecurMembers[1];
ParmMember fselMembers[1];
ParmMember dcpMembers[1];
ParmMember ipolMembers[1];

constexpr ParmRow quillParmRows[] = {
    // The mass axis: its DAC (sent by the model's own hook) and the mass in u.
    hard("massdac", HARD_SIMPLE, 0, 16383, 1, 0, "%.0lf")
        .pon()
        .opc({{0xA4, 0, 0, 0}, {0x24, 0, 0, 1}}, 1)
        .opcHookSet(zqQuill::massdacOListFormHook)
        .dac(DAC_UWORD, 16)
        .delay(0.014, 0.0000001),
    alias("mass", 0, 819.2, 0.05, 0, "%.2lf", "massdac", 1.0, 0.0, zqQuill::massAmuToDac,
          zqQuill::massDacToAmu),
    dacOpc("amug", 0, 4095, 4095, "%.0lf", 0x25, DAC_UWORD, 12).flags(DRA),
    dacOpc("amuo", 0, 255, 255, "%.0lf", 0x15, DAC_UWORD, 8).flags(DRA),
    // The source.
    mse("ecur_", HARD_EMISSION, 0, 315.2, 50, "%.3lf")
        .opc({{0x1A}})
        .dac(DAC_UWORD, 8)
        .delay(0.0, 0.00390625)
        .autoGroup(1, 0.0f, 0.0f)
        .flags(PF_D | PF_R),
    aggregate("ecur", 0, 315.2, 0, 50, "%.3lf", zqQuill::ecurParmListAppendHook, ecurMembers, 1,
              {"ecur_"})
        .flags(PF_D | PF_R),
    dacOpc("eegy", 0, 241.5, 70, "%.3lf", 0x1B, DAC_UWORD, 8).autoGroup(1, 0.0f, 0.0f).flags(DRA),
    dacOpc("rep", -0.2, 42.7, -0.2, "%.3lf", 0x11, DAC_UWORD, 8)
        .autoGroup(1, -0.2f, -0.2f)
        .flags(DRA),
    dacOpc("ifoc", 0, 242, 0, "%.3lf", 0x10, DAC_UWORD, 8).autoGroup(1, 0.0f, 0.0f).flags(DRA),
    dacOpc("ent", 0, 127.5, 0, "%.1lf", 0x12, DAC_UWORD, 8).autoGroup(1, 0.0f, 0.0f).flags(DRA),
    dacOpc("ento", 0, 64, 0, "%.3lf", 0x13, DAC_UWORD, 8).autoGroup(1, 0.0f, 0.0f).flags(DRA),
    // The detector: the only high voltage.
    dacOpc("emul", 0, 3000, 1200, "%.3lf", 0x16, DAC_UWORD, 8)
        .delay(0.0, 0.01171875)
        .autoGroup(1, 0.0f, 0.0f)
        .hv(),
    // The control register's bits.
    controlBit("fen", HARD_SIMPLE, 0, 1, 0, quillSwitchMnemonics, 0).autoGroup(1, 0.0f, 0.0f),
    controlBit("fsel_", HARD_FILAMENT, 1, 2, 1, nullptr, 1).delay(0.0, 1.0),
    aggregate("fsel", 1, 2, 0, 1, "%.0lf", zqQuill::fselParmListAppendHook, fselMembers, 1,
              {"fsel_"})
        .flags(PF_F),
    controlBit("cal", HARD_SIMPLE, 0, 1, 0, quillValveMnemonics, 2)
        .delay(0.0, 3.0)
        .autoGroup(0, 0.0f, 0.0f),
    controlBit("dcp_", HARD_DC_RELAY, 0, 1, 0, quillPolarityMnemonics, 3).sign(SIGN_SAME, "ipol"),
    aggregate("dcp", 0, 1, 0, 0, "%.0lf", zqQuill::dcpParmListAppendHook, dcpMembers, 1,
              {"dcp_"})
        .values(quillPolarityMnemonics),
    // Inverted: the register bit is 0 while the fan interlock is on (1, the default).
    controlBit("dif", HARD_SIMPLE, 0, 1, 1, quillSwitchMnemonics, -4),
    controlBit("sgtst", HARD_SIMPLE, 0, 1, 0, quillSwitchMnemonics, 5),
    controlBit("ipol_", HARD_ION_POL, 0, 1, 0, quillPolarityMnemonics, 6),
    aggregate("ipol", 0, 1, 0, 0, "%.0lf", zqQuill::ipolParmListAppendHook, ipolMembers, 1,
              {"ipol_"})
        .values(quillPolarityMnemonics),
    controlBit("heden", HARD_SIMPLE, 0, 1, 0, quillSwitchMnemonics, 7)
        .delay(0.0, 5.0)
        .autoGroup(1, 0.0f, 0.0f),
    // The quadrupole's mass-width and gain trims.
    dacOpc("mmw", -0.15, 0.15, 0, "%.4lf", 0x14, DAC_SWORD_OFFSET, 7).flags(DRA),
    dacOpc("masg", -2048, 2048, 0, "%.0lf", 0x26, DAC_SWORD_OFFSET, 11),
    // The temperature controller's registers 2 to 15.
    tcRegister("tcsto", 13),
    tcRegister("tcspc", 2),
    tcRegister("tcsic", 4),
    tcRegister("tcsdc", 6),
    tcRegister("tcqto", 14),
    tcRegister("tcqpc", 3),
    tcRegister("tcqic", 5),
    tcRegister("tcqdc", 7),
    tcRegister("tcpcsv", 10),
    tcRegister("tcdcsv", 11),
    tcRegister("tcdsv", 12),
    tcRegister("tcvio", 15),
    dacOpc("lens1", 0, 255, 0, "%.0lf", 0x17, DAC_UWORD, 8),
    dacOpc("lens2", 0, 255, 0, "%.0lf", 0x18, DAC_UWORD, 8),
    dacOpc("lens3", 0, 255, 0, "%.0lf", 0x19, DAC_UWORD, 8),
    // Values kept in the firmware.
    soft("realtime", 0, INT_MAX_D, 1, 0, "%.0lf"),
    wide("amuowso", 1, -10, "%.0lf"),
    wide("masgb", 1, 0, "%.0lf").link(LINK_OFFSET, GAIN),
    wide("masgo", 1, 0, "%.0lf").link(LINK_X, GAIN),
    wide("masgx", 1, 0, "%.0lf").link(LINK_SAME, GAIN),
    wide("masgs", 1, 0, "%.0lf").link(LINK_PASSIVE, GAIN),
    wide("maso", 1, 0, "%.0lf").link(LINK_OFFSET, OFFSET),
    wide("masoo", 1, 0, "%.0lf").link(LINK_X, OFFSET),
    wide("masox", 1, 0, "%.0lf").link(LINK_SAME, OFFSET),
    wide("masos", 1, 0, "%.0lf").link(LINK_PASSIVE, OFFSET),
    soft("masgg", 0, 10, 0, 1, "%lg").link(LINK_SLOPE, GAIN),
    soft("masog", 0, 10, 0, 1, "%lg").link(LINK_SLOPE, OFFSET),
    soft("abung", 0, INT_MAX_D, 0, 1, "%.6lg"),
    soft("mist", 0, INT_MAX_D, 0, 0, "%.6lg"),
    soft("msto", 0, INT_MAX_D, 0, 300, "%.1lf"),
    soft("mato", 0, INT_MAX_D, 0, 10, "%.1lf"),
    soft("turbogain", 0, INT_MAX_D, 0, 1.05, "%.6lf"),
    soft("turboclip", 0, INT_MAX_D, 0, 100, "%.2lf"),
    wide("mado1", 1, 13, "%.0lf"),
    wide("mado2", 1, 7, "%.0lf"),
    wide("mado4", 1, 7, "%.0lf"),
    wide("mado8", 1, 6, "%.0lf"),
    wide("mado16", 1, 5, "%.0lf"),
    wide("mado32", 1, 5, "%.0lf"),
    wide("mado64", 1, 5, "%.0lf"),
    wide("mado128", 1, 5, "%.0lf"),
    // The mass calibration's coefficients and the baselines.
    wide("mald0", 0, 0, "%.6lg"),
    wide("mald1", 0, 0, "%.6lg"),
    wide("mald2", 0, 0, "%.6lg"),
    wide("malu0", 0, 0, "%.6lg"),
    wide("malu1", 0, 0, "%.6lg"),
    wide("malu2", 0, 0, "%.6lg"),
    wide("base0", 0, 0, "%.6lg"),
    wide("base1", 0, 0, "%.6lg"),
    wide("base2", 0, 0, "%.6lg"),
    wide("base3", 0, 0, "%.6lg"),
};
static_assert(std::size(quillParmRows) == 76);
static_assert(modelParmRowsSound(quillParmRows));

constexpr ModelTableText parmText{"Configuration Parameter List",
                                  "Error allocating config parm structure.",
                                  "Problem with MS parm config tables (%d inited, %d allocated)!",
                                  -2};

constexpr const char* REVISION_LINE = "zqQuill parameter table, revision 1.0";

// Side boards before 'REV D' identify as 0xB31 or below; boards above 0xE64 report their vacuum
// faults in a way this table does not describe.
constexpr uint16_t SIDEBOARD_SIMULATED = 0xB32;
constexpr uint16_t SIDEBOARD_LAST_PRE_REVD = 0xB31;
constexpr uint16_t SIDEBOARD_LAST_VACUUM_OK = 0xE64;

// The side board's identification: the simulated board's without real electronics, else the
// "sideboard" sensor read now (0 when the table has none). At start-up the sensors' status table
// is made only after the configuration, so the row is found and read by itself: the index-based
// lookup and reading would see no sensors yet.
uint16_t sideboardId() {
  if (msControlLevel <= MS_CONTROL_IGNORE) return SIDEBOARD_SIMULATED;
  if (msConfig.sensors == nullptr) return 0;
  const int16_t i = mnemonicIndex("sideboard", msConfig.sensors, sizeof(Sensor),
                                  static_cast<int16_t>(msConfig.nSensors));
  if (i < 0) return 0;
  const double v = readMSESensorRowValue(msConfig.sensors[i]);
  // Taken as the 16-bit word it is, clamped: a value outside the word has no defined conversion.
  if (!(v > 0.0)) return 0;
  if (v >= 65535.0) return 0xFFFF;
  return static_cast<uint16_t>(v);
}

void checkSideboard() {
  const uint16_t id = sideboardId();
  traceMsg("   Mass Spectrometer Sideboard ID Word = 0x%04x", id);
  if (id > SIDEBOARD_LAST_VACUUM_OK)
    traceMsg("   WARNING: Vacuum faults mishandled for pre-REVD sideboards.");
  else if (id <= SIDEBOARD_LAST_PRE_REVD)
    postError(ERR_SYSTEM, "Only 'REV D' sideboards are supported.");
}

}  // namespace

int32_t initQuillParms(uint8_t create, uint16_t* count, Parm** rows) {
  traceMsg("%s\n", REVISION_LINE);
  tracePrintf("%s\n", REVISION_LINE);
  void* table = *rows;
  if (modelAllocTable(create, count, &table, static_cast<uint16_t>(std::size(quillParmRows)),
                      sizeof(Parm), parmText) != 0)
    return -1;
  *rows = static_cast<Parm*>(table);
  checkSideboard();
  // The rows are allocated now: the build below refills them.
  const int32_t built =
      modelBuildTable<Parm, ParmRow>(0, count, rows, quillParmRows, parmText, modelFillParm);
  if (built != 0) return built;
  return modelLinkParms(*rows, *count);
}
