// The REP root's handlers and the session record "REP": the duration settings persist per session
// and apply to the next program; starting, pausing, continuing and stopping are the repeat
// task's (firmware/run/repeat.h).
#include "firmware/commands/rep_root.h"

#include <cstring>

#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/run/repeat.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"

namespace {

RepUserInfo* repSession(PyxUserInfo* userInfo) {
  auto* record = static_cast<RepUserInfo*>(pyxLookupUserInfo(userInfo, pyxUserInfoId("REP"), 1));
  // The failed lookup has posted its error already.
  if (record == nullptr) errorRaise(0, "%s", "");
  return record;
}

}  // namespace

int initRepSubsys(uint8_t powerOn) {
  if (!powerOn) return 0;
  RepUserInfo defaults{};
  defaults.mode = REP_MODE_FOR;
  defaults.iterations = 1;
  defaults.minutes = 0.0f;
  return pyxRegisterUserInfo(pyxUserInfoId("REP"), &defaults, sizeof defaults);
}

int16_t com_rep_dur_iter(PyxUserInfo* userInfo, int32_t count) {
  RepUserInfo* rep = repSession(userInfo);
  errorRaiseCheck(count < 0, ERR_DATA_OUT_OF_RANGE, "Repeat iteration count must be positive.");
  rep->mode = REP_MODE_ITER;
  rep->iterations = static_cast<uint32_t>(count);
  return hap_OK;
}

int16_t com_rep_dur_for(PyxUserInfo* userInfo) {
  repSession(userInfo)->mode = REP_MODE_FOR;
  return hap_OK;
}

int16_t com_rep_dur_time(PyxUserInfo* userInfo, float minutes) {
  RepUserInfo* rep = repSession(userInfo);
  // A NaN is no duration either: it would never end a timed program.
  errorRaiseCheck(!(minutes >= 0.0f), ERR_DATA_OUT_OF_RANGE, "Repeat duration must be positive.");
  rep->mode = REP_MODE_TIME;
  rep->minutes = minutes;
  return hap_OK;
}

int16_t com_rep_prog(PyxUserInfo* userInfo, CmdBlockArg program) {
  RepUserInfo* rep = repSession(userInfo);
  errorRaiseCheck(program.length > REP_PROG_MAX, ERR_DATA_OUT_OF_RANGE,
                  "Attempt to set repeat program > %d bytes.", static_cast<int>(REP_PROG_MAX));
  const auto length = static_cast<uint16_t>(program.length);
  if (length > 0) std::memcpy(rep->program, program.data, length);
  rep->length = length;
  int status = 0;
  switch (rep->mode) {
    case REP_MODE_ITER:
      status = StartRepeatIter(rep->iterations, rep->program, length);
      break;
    case REP_MODE_FOR:
      status = StartRepeatFor(rep->program, length);
      break;
    case REP_MODE_TIME:
      status = StartRepeatTime(rep->minutes, rep->program, length);
      break;
    default:
      errorRaise(ERR_SYSTEM, "Unknown repeat mode %d.", static_cast<int>(rep->mode));
  }
  errorRaiseCheck(status != 0, ERR_SYSTEM, "Error starting repeat program.");
  return hap_OK;
}

int16_t com_rep_paus(PyxUserInfo*) {
  errorRaiseCheck(PauseRepeating() != 0, ERR_SYSTEM, "Error pausing repeat program.");
  return hap_OK;
}

int16_t com_rep_cont(PyxUserInfo*) {
  errorRaiseCheck(ContRepeating() != 0, ERR_SYSTEM, "Error continuing repeat program.");
  return hap_OK;
}

int16_t com_rep_stop(PyxUserInfo*) {
  // The stop has posted why it failed; the command only ends with the class of that failure.
  if (AbortRepeating() != 0) LongJump(ERR_SYSTEM);
  return hap_OK;
}

int16_t com_rep_abt(PyxUserInfo*) {
  errorRaiseCheck(AbortRepeating() != 0, ERR_SYSTEM, "Error aborting repeat program.");
  return hap_OK;
}
