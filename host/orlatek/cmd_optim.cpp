// The macro command OPTIM (see cmd_optim.h).
#include "host/orlatek/cmd_optim.h"

#include <string>

#include "host/orlatek/arg_fetch.h"
#include "host/orlatek/error_report.h"
#include "host/orlatek/iface_errors.h"
#include "host/orlatek/optim_file.h"
#include "host/orlatek/optim_run.h"
#include "host/orlatek/text_util.h"
#include "platform/host/zarn/zarn.h"

namespace {

// Turns the arguments of OPTIM into one OptimRun call, passing the file name through the global
// OptimFileName and the three switches as parameters.
constexpr int kDone = 2253;

}  // namespace

int CmdOptim(double** args) {
  std::string name;
  if (args != nullptr && args[0] != nullptr) {
    name = BlanksTrim(cp_ArgText(args[0]));
    // Cut after trimming, so leading blanks do not use up the permitted length.
    if (name.size() > kOptimFileNameMaximum) name.resize(kOptimFileNameMaximum);
  }
  int targetsFromVariables = 0;
  int startFromCurrent = 0;
  int writeDefaults = 0;
  int status = ArgOnOffGet(args, 2, 0, &targetsFromVariables, 0, nullptr);
  if (status == 0) status = ArgOnOffGet(args, 3, 0, &startFromCurrent, 0, nullptr);
  if (status == 0 && name.empty()) status = ArgOnOffGet(args, 4, 0, &writeDefaults, 0, nullptr);
  if (status != 0) return StatusPass(status);

  // Set only once the switches are accepted, so a refused one keeps the earlier name, and before
  // OptimRun, which is not handed the name.
  OptimFileName = name;
  status = OptimRun(targetsFromVariables, startFromCurrent, writeDefaults);
  if (status != 0) return StatusPass(InstrumentErrorReport(status));
  char text[CP_MSG_SIZE] = "";
  cp_PrepPutMsg(CP_MSG_INFO, text, kDone);
  return 0;
}
