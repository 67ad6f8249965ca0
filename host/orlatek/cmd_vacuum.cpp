// The macro command VACUUM (cmd_vacuum.h).
#include "host/orlatek/cmd_vacuum.h"

#include <cmath>
#include <cstring>
#include <string>

#include "host/orlatek/arg_fetch.h"
#include "host/orlatek/error_report.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/text_util.h"
#include "host/orlatek/tune_state.h"
#include "host/orlatek/vacuum_dialogs.h"
#include "platform/host/zarn/zarn.h"

namespace {

// PUMPDOWN, the longest keyword compared, has 8 characters and fits within this limit.
constexpr size_t kKeywordKeep = 11;
constexpr int kTextDone = 2253;         // "Done."
constexpr int kButtonVariable = 2290;   // "_BUTTON"

// Argument n truncated toward zero; `fallback` when omitted or not a number.
int truncatedArg(double* const* args, int n, int fallback) {
  if (args[n - 1] == nullptr) return fallback;
  const double value = std::trunc(*args[n - 1]);
  // Tested before the cast, which is undefined for values outside int. NaN fails both comparisons
  // and gives the fallback.
  if (!(value > -2147483648.0 && value < 2147483648.0)) return fallback;
  return static_cast<int>(value);
}

}  // namespace

int VacuumOperationOf(const char* keyword) {
  std::string word = keyword != nullptr ? keyword : "";
  for (char& c : word) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // An empty word must be caught first, because strstr finds it in any text and would select the
  // pump-down.
  if (word.empty()) return kVacuumStatus;
  // Any run of letters from the keyword matches, such as PUMP or DOWN. N occurs in both keywords
  // and gives pump-down, which is tested first; VENTING is contained in neither and gives status.
  if (std::strstr("PUMPDOWN", word.c_str()) != nullptr) return kVacuumPumpDown;
  if (std::strstr("VENT", word.c_str()) != nullptr) return kVacuumVent;
  return kVacuumStatus;
}

int CmdVacuum(double** args) {
  const std::string keyword = ArgKeywordGet(args, 1, kKeywordKeep);
  const int operation = VacuumOperationOf(keyword.c_str());
  const int autoClose = truncatedArg(args, 2, 0);
  int result = kVacuumError;
  const int status = InstrumentType == 4 ? VacuumQ7DialogRun(operation, autoClose, &result)
                                         : VacuumDialogRun(operation, &result);
  // Stored before the dialog's status is tested, so the macro can read _BUTTON after a failure
  // too.
  const int stored = cp_SetScalarById(kButtonVariable, static_cast<double>(result));
  if (status != 0) return StatusPass(InstrumentErrorReport(status));
  if (stored != 0) return StatusPass(stored);
  const std::string line = "VACUUM " + StringTableText(kTextDone);
  cp_PutMsg(CP_MSG_INFO, line.c_str());
  return 0;
}
