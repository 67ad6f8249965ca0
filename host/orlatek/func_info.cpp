// The instrument information functions (see func_info.h).
#include "host/orlatek/func_info.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "host/orlatek/config_load.h"
#include "host/orlatek/error_report.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/ms_download.h"
#include "host/orlatek/numeric.h"
#include "host/orlatek/param_model.h"
#include "host/orlatek/trace_file.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/zarn/zarn.h"

namespace {

// Counted before trimming, so leading blanks use up part of the 18 characters.
constexpr size_t kLimitNameKeep = 18;
constexpr int kMenuStepScan = 100;
constexpr int kMenuTracing = 102;

// The name cut to its first characters, upper-cased and trimmed.
std::string limitName(const char* text) {
  std::string name = text;
  if (name.size() > kLimitNameKeep) name.resize(kLimitNameKeep);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A name of blanks only becomes empty, which the caller has to tell apart from a real part.
  const size_t first = name.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return name.substr(first, name.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

// The given name is searched for inside the constant, not the reverse: "MIN" finds the minimum,
// "MASS" is part of both and gives the maximum because that is tested first, and "MAXMASS1" gives
// -1.0.
int FuncInstrParm(double** args, void** result) {
  const std::string name = limitName(args[0] != nullptr ? cp_ArgText(args[0]) : "MAXMASS");
  double value = -1.0;
  // An empty text is found in every string, so a blank name would otherwise give the maximum mass.
  if (!name.empty()) {
    if (std::strstr("MAXMASS", name.c_str()) != nullptr) {
      value = LiveTune.maximumMass;
    } else if (std::strstr("MINMASS", name.c_str()) != nullptr) {
      value = LiveTune.minimumMass;
    }
  }
  return StatusPass(scalr_Create(result, value));
}

int FuncMenuState(double** args, void** result) {
  // An omitted code counts as 0, which matches no menu and gives 0.0.
  const int32_t code = args[0] != nullptr ? DoubleToInt32Clamp(*args[0]) : 0;
  double value = 0.0;
  if (code == kMenuStepScan) {
    const int16_t type = LiveTune.tuneMassBlock.scanParams.scanType;
    value = type == 1 || type == 2 ? 1.0 : 0.0;
  } else if (code == kMenuTracing) {
    value = TraceOn != 0 ? 1.0 : 0.0;
  }
  return StatusPass(scalr_Create(result, value));
}

int FuncMaxScanRng(double**, void** result) {
  double width = 0.0;
  MassRangeWidthGet(&width);
  return StatusPass(scalr_Create(result, width));
}

int FuncMsHwConfig(double**, void** result) {
  const int status = scalr_Create(result, DiffusionPumpSystem == 1 ? 1.0 : 2.0);
  return StatusPass(InstrumentErrorReport(status));
}

int FuncAutoDip(double**, void** result) {
  double frequency = 0.0;
  int status = 0;
  if (InstrumentOnline() != 0) status = AutoDipRead(&frequency);
  // The result is created even after a failed read, so the macro still gets a number; the read's
  // status then takes precedence over that of the creation.
  const int created = scalr_Create(result, frequency);
  if (status != 0) return StatusPass(InstrumentErrorReport(status));
  return StatusPass(created);
}

int FuncGetMsFault(double**, void** result) {
  // A double holds integers exactly only up to 2 to the power 53; larger words are rounded.
  const double word = static_cast<double>(static_cast<int64_t>(FaultWordCurrent()));
  return StatusPass(scalr_Create(result, word));
}
