// The test model's rows for the acquisition recipes: table fields only, written at power-on and
// at every refill, as the fixture's own rows are.
#include "tests/firmware/control/fixture_acq_rows.h"

#include <cstdlib>
#include <initializer_list>

namespace fixture_acq {

namespace {

Parm& soft(Parm* parms, uint16_t& n, uint16_t capacity, const char* name, double min, double max,
           double resolution, double deflt) {
  if (n >= capacity) std::abort();  // the table outgrew the fixture's room
  Parm& p = parms[n++];
  p.mnemonic = name;
  p.type = PARM_SOFT;
  p.min = ParmLimit{min, nullptr};
  p.max = ParmLimit{max, nullptr};
  p.resolution = ParmLimit{resolution, nullptr};
  p.defaultValue = deflt;
  p.format = "%.6lf";
  p.valueMnemonics = nullptr;
  p.signalSpecific = 0;
  p.fragile = 0;
  p.dynRamp = 0;
  p.simRamp = 0;
  p.acqToggle = 0;
  p.link = ParmLink{LINK_NONE, nullptr, nullptr, nullptr, nullptr, nullptr};
  return p;
}

}  // namespace

uint16_t rows(Parm* parms, uint16_t count, uint16_t capacity) {
  uint16_t n = count;
  soft(parms, n, capacity, "abung", 0.0, 1000.0, 0.001, 1.0).signalSpecific = 1;
  for (const char* name : {"base0", "base1", "base2", "base3"})
    soft(parms, n, capacity, name, -1000.0, 1000.0, 0.001, 0.0);
  for (const char* name : {"malu0", "malu1", "malu2", "mald1", "mald2"})
    soft(parms, n, capacity, name, -10.0, 10.0, 0.000001, 0.0);
  return n;
}

}  // namespace fixture_acq
