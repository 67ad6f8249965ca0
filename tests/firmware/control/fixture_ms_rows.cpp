// The test model's rows for the mass axis, the detection and the core's parameter hooks: table
// fields only, written at power-on and again at every refill, as the fixture's own rows are.
#include "tests/firmware/control/fixture_ms_rows.h"
#include "tests/firmware/control/fixture_model.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "firmware/control/mass_axis.h"
#include "firmware/control/parm_ctl.h"

namespace fixture_ms {

namespace {

// The calibration as the families' alias hooks read it: each on value truncated to 16 bits.
int16_t onValueI16(const char* name) {
  return static_cast<int16_t>(static_cast<int32_t>(std::trunc(parmOnValueGet(name))));
}

double massAmuToDac(double amu) {
  const uint16_t dac =
      amuToDac(static_cast<float>(amu), onValueI16("masgs"), onValueI16("masos"));
  return dac;
}

double massDacToAmu(double dac) {
  const auto d = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(dac)));
  return dacToAmu(d, onValueI16("masgs"), onValueI16("masos"));
}

class Builder {
 public:
  Builder(Parm* parms, uint16_t count, uint16_t capacity)
      : parms_(parms), n_(count), capacity_(capacity) {}
  uint16_t count() const { return n_; }

  Parm* existing(const char* name) {
    for (uint16_t i = 0; i < n_; ++i)
      if (std::strcmp(parms_[i].mnemonic, name) == 0) return &parms_[i];
    std::abort();  // the fixture's own rows changed under these
  }

  Parm& head(Parm& p, const char* name, uint8_t type, double min, double max, double resolution,
             double deflt, const char* format) {
    fixture::fillHead(p, name, type, min, max, resolution, deflt, format);
    return p;
  }

  Parm& next() {
    if (n_ >= capacity_) std::abort();  // the table outgrew the fixture's room
    return parms_[n_++];
  }

  Parm& soft(const char* name, double min, double max, double resolution, double deflt,
             const char* format = "%.0lf") {
    return head(next(), name, PARM_SOFT, min, max, resolution, deflt, format);
  }

  // A simple HARD row on the MS electronics: the template's opcodes in order, the DAC value in
  // opcode dacIndex.
  Parm& mse(const char* name, double min, double max, double resolution, double deflt,
            uint16_t dacType, uint16_t bits, std::initializer_list<OPCWord> opcodes,
            uint16_t dacIndex = 0) {
    Parm& p = head(next(), name, PARM_HARD, min, max, resolution, deflt, "%.3lf");
    ParmHard& h = fixture::fillHard(p, BUS_MSE);
    ParmMse& m = h.mse;
    m.modelFlag = 0;
    m.dacOpcIndex = dacIndex;
    opcListInit(&m.opcTemplate);
    for (const OPCWord& o : opcodes) opcListAppendOPC(&m.opcTemplate, &o, 0, 0, 0, 0);
    m.opcHook = nullptr;
    m.dacType = dacType;
    m.dacOffset = 0;
    m.dacBits = bits;
    m.enableBit = ENABLE_BIT_NONE;
    m.multi = 0;
    m.multiShift = 0;
    m.multiWord = nullptr;
    return p;
  }

  // An alias row (in place of an existing row, or a new one).
  static Parm& alias(Parm& p, const char* base, ParmValueHook toBase, ParmValueHook fromBase) {
    p.type = PARM_ALIAS;
    p.alias.baseName = base;
    p.alias.base = nullptr;  // resolved by the fixture once the table is complete
    p.alias.scale = 1.0;
    p.alias.offset = 0.0;
    p.alias.unitsConvert = toBase;
    p.alias.fromBase = fromBase;
    return p;
  }

  static void lensLink(Parm& p, uint16_t kind) {
    p.link = ParmLink{kind, "capx", "ess1", "capxl", "fsg", "ess2l"};
  }

 private:
  Parm* parms_;
  uint16_t n_;
  uint16_t capacity_;
};

}  // namespace

uint16_t rows(Parm* parms, uint16_t count, uint16_t capacity) {
  Builder b(parms, count, capacity);

  Parm& massdac = b.mse("massdac", 0.0, 65535.0, 1.0, 0.0, DAC_UWORD, 16,
                        {{REG_MASS_HIGH, 0}, {REG_MASS_LOW, 0}}, 1);
  massdac.format = "%.0lf";
  massdac.hard.sentAtPon = 1;
  massdac.hard.fixedDelay = 0.014;
  massdac.hard.stepDelay = 0.0000001;
  Parm& mass = *b.existing("mass");
  b.head(mass, "mass", PARM_ALIAS, 0.0, 3276.75, 0.05, 0.0, "%.2lf");
  Builder::alias(mass, "massdac", massAmuToDac, massDacToAmu);
  b.soft("masgs", -2147483648.0, 2147483647.0, 1.0, 0.0);
  b.soft("masos", -2147483648.0, 2147483647.0, 1.0, 0.0);

  b.mse("cal", 0.0, 1.0, 1.0, 0.0, DAC_UWORD, 1, {{REG_CAL, 0}}).format = "%.0lf";
  b.soft("mist", 0.0, 1000.0, 0.1, 20.0, "%.1lf");

  Parm& capx = b.mse("capx", 0.0, 25.5, 0.1, 3.0, DAC_UWORD, 8, {{REG_CAPX, 0}});
  capx.hard.sentAtPon = 1;
  Builder::lensLink(capx, LINK_SAME);
  Parm& ess1 = b.mse("ess1", 0.0, 25.5, 0.1, 4.0, DAC_UWORD, 8, {{REG_ESS1, 0}});
  ess1.hard.sentAtPon = 1;
  Builder::lensLink(ess1, LINK_PASSIVE);
  Builder::lensLink(b.soft("capxl", 0.0, 25.5, 0.1, 0.0, "%.1lf"), LINK_X);
  Builder::lensLink(b.soft("fsg", -10.0, 10.0, 0.001, 1.0, "%.3lf"), LINK_SLOPE);
  Parm& ess2l = b.head(b.next(), "ess2l", PARM_ALIAS, -50.0, 50.0, 0.1, 0.0, "%.1lf");
  Builder::alias(ess2l, "ess2", nullptr, nullptr);
  Builder::lensLink(ess2l, LINK_OFFSET);
  b.mse("ess2", -50.0, 50.0, 0.1, 0.0, DAC_SWORD_2SCOMP, 11, {{REG_ESS2, 0}});

  for (const char* name : {"quadpola", "quadpolp", "quadpoln", "osgn"}) b.soft(name, 0.0, 1.0, 1.0, 0.0);
  b.soft("burst", 0.0, 100.0, 1.0, 0.0);
  b.soft("tburst", 0.0, 100.0, 1.0, 0.0);
  b.soft("maxcmfw", 0.0, 100.0, 1.0, 0.0);
  b.soft("maxctfw", 0.0, 100.0, 1.0, 0.0);
  b.soft("realtime", 0.0, 4294967295.0, 1.0, 0.0);
  b.soft("iobao", -10.0, 90.0, 1.0, 0.0);
  b.soft("iobaomax", 0.0, 90.0, 1.0, 60.0);
  b.soft("iobaop", 0.0, 1.0, 1.0, 0.0);
  b.soft("iobfcr", -5.0, 95.0, 1.0, 0.0);
  b.soft("iobfcrp", 0.0, 1.0, 1.0, 0.0);
  b.soft("iobauxrp", 0.0, 1.0, 1.0, 0.0);
  b.soft("quadfreq", 0.0, 2000.0, 1.0, 1000.0);
  return b.count();
}

}  // namespace fixture_ms
