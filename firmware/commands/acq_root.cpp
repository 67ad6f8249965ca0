// The ACQ root's handlers (starts, stops, pauses, signals, edit signal, type, update hold-off and
// the engine log) and DAT:PEEK:TIC?, the summary of the last data package, which belongs to the
// acquisition code. The state machine they drive is acq_control.cpp's.
//
// Context: the parser task of a session, a repeat program's or a run-table entry's task.
#include "firmware/commands/acq_root.h"

#include <cstdio>
#include <cstring>

#include "firmware/access/instrument_hooks.h"
#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/acq_methods.h"
#include "firmware/commands/command_args.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/control/control_hooks.h"
#include "firmware/core/ms_config.h"
#include "firmware/engine/ae_diag.h"
#include "firmware/run/ms_data_bus.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/text_utils.h"

namespace {

constexpr int DSP_LOG_TEXT = 1000;
constexpr int SIG_DEF_WORDS_READ = 4;  // up to 8 are accepted; the rest are not looked at

// The session's response buffer, opened for a new answer.
PBufRecord* response(PyxUserInfo* list) {
  PBufRecord* record = list != nullptr ? PyxPBuf(list) : nullptr;
  if (record == nullptr) errorRaise(ERR_SYSTEM, "New Pyx userinfo defined for this process.");
  return record;
}

int16_t answer(PyxUserInfo* list, const char* text, const char** reply) {
  PBufRecord* record = response(list);
  PyxPBufSprintf(record, "%s", text);
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}

}  // namespace

int16_t ms_acq_strt(PyxUserInfo*, const char* word) {
  AcqStartSingle(AcqTypeOfWord(word, false));
  return hap_OK;
}

int16_t ms_acq_sig_strt(PyxUserInfo*) {
  AcqStartMulti();
  return hap_OK;
}

int16_t ms_acq_stop(PyxUserInfo*) {
  AcqStop();
  return hap_OK;
}

int16_t ms_acq_paus(PyxUserInfo*) {
  AcqPause();
  return hap_OK;
}

int16_t ms_acq_cont(PyxUserInfo*) {
  AcqContinue();
  return hap_OK;
}

int16_t ms_acq_sig_def(PyxUserInfo*, ScpiFop* fop) {
  const char* words[SIG_DEF_WORDS_READ] = {};
  for (int i = 0; i < SIG_DEF_WORDS_READ; ++i) words[i] = cmdText(cmdParm(fop, i));
  AcqDefineSignals(words);
  return hap_OK;
}

int16_t ms_acq_sig_def_q(PyxUserInfo* list, const char** reply) {
  PBufRecord* record = response(list);
  // Every signal's name is followed by a comma, the last one's too: hosts parse it so.
  for (uint16_t s = 1; s <= msConfig.maxSignals && s <= ACQ_MAX_SIGNAL; ++s)
    PyxPBufSprintf(record, "%s,", AcqTypeName(AcqControl.signalType[s]));
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}

int16_t ms_acq_sig_edt(PyxUserInfo*, int32_t signal) {
  CheckIntRange(signal, 0, msConfig.maxSignals, "signal number");
  SetCurrentEditSignal(static_cast<uint16_t>(signal));
  return hap_OK;
}

int16_t ms_acq_sig_edt_q(PyxUserInfo*, int32_t* signal) {
  *signal = CurrentEditSignal();
  return hap_OK;
}

int16_t ms_acq_type_q(PyxUserInfo* list, const char** reply) {
  const uint16_t type = AcqControl.signalType[0];
  return answer(list, type == ACQ_TYPE_OFF ? "<unknown>" : AcqTypeName(type), reply);
}

int16_t ms_acq_upd_hold(PyxUserInfo*, uint8_t begin) {
  const int32_t status = begin ? BeginAcqUpdateHoldoff(0) : EndAcqUpdateHoldoff();
  if (status != 0) errorRaise(0, "%s", "");
  return hap_OK;
}

int16_t ms_acq_upd_hold_q(PyxUserInfo*, int16_t* active) {
  *active = AcqControl.holdoffActive ? 1 : 0;
  return hap_OK;
}

int16_t ms_acq_buff_q(PyxUserInfo* list, const char** reply) {
  char text[DSP_LOG_TEXT] = {};
  getDSPLogElement(text, DSP_LOG_TEXT);
  return answer(list, text, reply);
}

int16_t ms_dat_peek_tic_q(PyxUserInfo* list, const char** reply) {
  uint32_t retentionMs = 0;
  uint8_t seen[ACQ_MAX_SIGNAL + 1] = {};
  uint32_t totalIon[ACQ_MAX_SIGNAL + 1] = {};
  MSDBPeekTIC(&retentionMs, seen, totalIon);
  int highest = -1;
  for (int s = 0; s <= ACQ_MAX_SIGNAL; ++s)
    if (seen[s]) highest = s;
  PBufRecord* record = response(list);
  PyxPBufSprintf(record, "%.3lf,", retentionMs / 1000.0);
  if (highest <= 0) {
    PyxPBufSprintf(record, "%ld", static_cast<long>(totalIon[0]));
  } else {
    for (int s = 1; s <= highest; ++s)
      PyxPBufSprintf(record, "%ld,", static_cast<long>(totalIon[s]));
    PyxPBufTrimTrailingComma(record);
  }
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}
