// IEEE 488.2 common commands: the handlers of *CLS, *ESE, *ESR?, *IDN?, *OPC, *RST, *SRE, *STB?
// and *TST? (with *ESE?, *OPC? and *SRE?), the identity texts *IDN? answers, and the self test
// *TST? runs. The generated stubs call the handlers with the session's reporter or user
// information; they run in the session's parser task.
#pragma once

#include <cstddef>
#include <cstdint>

#include "firmware/core/ms_config.h"
#include "firmware/parser/scpi_objects.h"

struct PyxUserInfo;

// The firmware's revision text, the last field *IDN? answers. The other identity texts belong to
// the model configuration that writes them: firmware/core/ms_config.h.
extern const char* RevisionString;

int16_t ieee_cls(HrReporter* scpiHr, HrReporter* bkgdHr);
int16_t ieee_ese(HrReporter* scpiHr, int16_t mask);
int16_t ieee_ese_q(HrReporter* scpiHr, int16_t* result);
int16_t ieee_esr_q(HrReporter* scpiHr, int16_t* result);
int16_t ieee_idn_q(PyxUserInfo* userInfo, const char** text);
int16_t ieee_opc(HrReporter* scpiHr);
int16_t ieee_opc_q(HrReporter* scpiHr, int16_t* result);
int16_t ieee_rst(PyxIStateHandle* istate);
int16_t ieee_sre(HrReporter* scpiHr, int16_t mask);
int16_t ieee_sre_q(HrReporter* scpiHr, int16_t* result);
int16_t ieee_stb_q(HrReporter* scpiHr, int16_t* result);
int16_t ieee_tst_q(HrReporter* scpiHr, int16_t* result);

// 0 for a passed test, else the failing status or the last error the calling task posted.
int32_t SystemSelfTest();

// Installs the handlers into the generated command tree.
void ieeeInstallHandlers();

// What *RST runs: the module's reset (ResetInstrument), which sits above the command layer and
// installs itself with the handlers at start-up. Not installed, *RST resets nothing and answers
// as always. Null removes it.
using IeeeResetHook = int (*)(uint8_t powerOn);
void ieeeResetInstall(IeeeResetHook reset);
