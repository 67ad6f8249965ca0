// The test model's rows for the operating level and the watchdogs: table fields only, written at
// power-on and at every refill, as the fixture's own rows are.
#include "tests/firmware/control/fixture_level_rows.h"
#include "tests/firmware/control/fixture_model.h"

#include <cstdlib>
#include <initializer_list>

#include "firmware/core/ms_config.h"

namespace fixture_level {

namespace {

Parm& next(Parm* parms, uint16_t& n, uint16_t capacity) {
  if (n >= capacity) std::abort();  // the table outgrew the fixture's room
  return parms[n++];
}

void head(Parm& p, const char* name, uint8_t type, double max, double deflt) {
  fixture::fillHead(p, name, type, 0.0, max, 1.0, deflt, "%.0lf");
}

// An automatic group's row: one 8-bit DAC in its register.
void grouped(Parm& p, const char* name, uint16_t group, uint32_t reg, float standby) {
  head(p, name, PARM_HARD, 100.0, 50.0);
  ParmHard& h = fixture::fillHard(p, BUS_MSE);
  h.automatic = 1;
  h.group = group;
  h.standbyValue = standby;
  ParmMse& m = h.mse;
  m.modelFlag = 0;
  m.dacOpcIndex = 0;
  opcListInit(&m.opcTemplate);
  const OPCWord opc{reg, 0};
  opcListAppendOPC(&m.opcTemplate, &opc, 0, 0, 0, 0);
  m.opcHook = nullptr;
  m.dacType = DAC_UWORD;
  m.dacOffset = 0;
  m.dacBits = 8;
  m.enableBit = ENABLE_BIT_NONE;
  m.multi = 0;
  m.multiShift = 0;
  m.multiWord = nullptr;
}

}  // namespace

uint16_t rows(Parm* parms, uint16_t count, uint16_t capacity) {
  uint16_t n = count;
  grouped(next(parms, n, capacity), "grp2", 2, REG_GRP2, 3.0f);
  grouped(next(parms, n, capacity), "grp15", 15, REG_GRP15, 4.0f);
  for (const char* name : {"mato", "msto", "esto"})
    head(next(parms, n, capacity), name, PARM_SOFT, 100000.0, 0.0);
  return n;
}

void useGroups() {
  msConfig.autoGroupMask = AUTO_GROUP_MASK;
  // In msConfig's order: subsets 2, 4, 8, 16, 1.
  const uint16_t masks[5] = {0x0006, 0x8002, 0x8000, 0x0002, 0x0001};
  for (int i = 0; i < 5; ++i) msConfig.rsGroupMask[i] = masks[i];
  msConfig.axisGroupMask = 0x0001;
}

}  // namespace fixture_level
