// The test model's rows for the calibrant delivery and the mass calibration: table fields only,
// written at power-on and again at every refill, as the fixture's own rows are.
#include "tests/firmware/control/fixture_cal.h"
#include "tests/firmware/control/fixture_model.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace fixture_cal {

namespace {

const ParmValueMnemonic calValveNames[] = {{"off", 0.0}, {"cala", 1.0}, {"calb", 2.0}, {nullptr, 0.0}};
const ParmValueMnemonic streamNames[] = {{"same", 0.0}, {"cds", 1.0}, {"lc", 2.0}, {nullptr, 0.0}};

constexpr double BIG = 2147483647.0;

class Builder {
 public:
  Builder(Parm* parms, uint16_t count, uint16_t capacity)
      : parms_(parms), n_(count), capacity_(capacity) {}
  uint16_t count() const { return n_; }

  Parm* find(const char* name) {
    for (uint16_t i = 0; i < n_; ++i)
      if (std::strcmp(parms_[i].mnemonic, name) == 0) return &parms_[i];
    return nullptr;
  }

  Parm& row(const char* name, uint8_t type, double min, double max, double resolution,
            double deflt, const char* format) {
    if (n_ >= capacity_) std::abort();  // the table outgrew the fixture's room
    Parm& p = parms_[n_++];
    fixture::fillHead(p, name, type, min, max, resolution, deflt, format);
    return p;
  }

  Parm& soft(const char* name, double min, double max, double resolution, double deflt,
             const char* format = "%.6lg") {
    return row(name, PARM_SOFT, min, max, resolution, deflt, format);
  }

  static ParmHard& hard(Parm& p, uint16_t bus) { return fixture::fillHard(p, bus); }

  // A row that only the core's hooks act on: on the LON bus, but naming no node or variable.
  Parm& hookOnly(const char* name, double deflt, const ParmValueMnemonic* names) {
    Parm& p = row(name, PARM_HARD, 0.0, 2.0, 1.0, deflt, "%.0lf");
    p.valueMnemonics = names;
    ParmHard& h = hard(p, BUS_LON);
    h.sentAtPon = 1;
    h.lon = ParmLon{nullptr, nullptr, 1.0, 0.0, nullptr};
    return p;
  }

  Parm& mse(const char* name, double max, double resolution, double deflt, uint16_t bits,
            uint32_t reg) {
    Parm& p = row(name, PARM_HARD, 0.0, max, resolution, deflt, "%.3lf");
    ParmMse& m = hard(p, BUS_MSE).mse;
    m.modelFlag = 0;
    m.dacOpcIndex = 0;
    opcListInit(&m.opcTemplate);
    const OPCWord opcode{reg, 0};
    opcListAppendOPC(&m.opcTemplate, &opcode, 0, 0, 0, 0);
    m.opcHook = nullptr;
    m.dacType = DAC_UWORD;
    m.dacOffset = 0;
    m.dacBits = bits;
    m.enableBit = ENABLE_BIT_NONE;
    m.multi = 0;
    m.multiShift = 0;
    m.multiWord = nullptr;
    return p;
  }

 private:
  Parm* parms_;
  uint16_t n_;
  uint16_t capacity_;
};

}  // namespace

uint16_t cdsRows(Parm* parms, uint16_t count, uint16_t capacity) {
  Builder b(parms, count, capacity);
  Parm& cds = b.hookOnly("cds", 0.0, calValveNames);
  cds.hard.automatic = 1;
  cds.hard.immediate = 1;
  cds.hard.group = 1;
  b.hookOnly("msstream", 1.0, streamNames);
  b.soft("cdslos", 0.0, 2.0, 1.0, 0.0, "%.0lf").valueMnemonics = calValveNames;
  b.soft("mssdae", 0.0, BIG, 0.0, 2.0);
  b.soft("mssdau", 0.0, BIG, 0.0, 2.0);
  b.soft("cdsdofrs", 0.0, BIG, 0.0, 10.0);
  b.soft("cdsdofp1", 0.0, BIG, 0.0, 75.0);
  b.soft("cdsdofp2", 0.0, BIG, 0.0, 60.0);
  b.soft("cdsdonps", 0.0, BIG, 0.0, 30.0);
  b.soft("cdsdoncd", 0.0, BIG, 0.0, 30.0);
  b.soft("csto", 0.0, BIG, 0.0, 120.0, "%.1lf");
  return b.count();
}

uint16_t calRows(Parm* parms, uint16_t count, uint16_t capacity) {
  Builder b(parms, count, capacity);
  // The mass calibration: the code finds a coefficient by its place after the first of its
  // group, so each group's rows stand together.
  if (Parm* lone = b.find("mald0")) lone->mnemonic = "xmald0";
  for (const char* name : {"malu0", "malu1", "malu2", "mald0", "mald1", "mald2", "base0", "base1",
                           "base2", "base3"})
    b.soft(name, -BIG - 1.0, BIG, 0.0, 0.0);
  Parm& emul = b.mse("emul", 3000.0, 3000.0 / 4095.0, 1200.0, 12, REG_EMUL);
  emul.hard.mse.enableBit = 12;
  b.mse("masscal", 1.0, 1.0, 0.0, 1, REG_MASSCAL).format = "%.0lf";
  b.soft("abung", 0.0, BIG, 0.0, 1.0);
  for (const char* name : {"burst", "tburst"})
    if (b.find(name) == nullptr) b.soft(name, 0.0, 32.0, 1.0, 31.0, "%.0lf");
  return b.count();
}

uint16_t rows(Parm* parms, uint16_t count, uint16_t capacity) {
  return calRows(parms, cdsRows(parms, count, capacity), capacity);
}

}  // namespace fixture_cal
