// IEEE 488.2 common commands: the handlers of *CLS, *ESE, *ESR?, *IDN?, *OPC, *RST, *SRE, *STB?
// and *TST? (with *ESE?, *OPC? and *SRE?), the identity texts *IDN? answers, and the self test
// *TST? runs. The generated stubs call the handlers with the session's reporter or user
// information; they run in the session's parser task.
#pragma once

#include <cstddef>
#include <cstdint>

#include "firmware/parser/scpi_objects.h"

struct PyxUserInfo;

// Identity texts; the model configuration and the configuration commands replace the defaults.
// The maker name is a buffer the Heron option builder writes (20 characters and the terminator).
constexpr size_t MANUFACTURER_NAME_SIZE = 21;
extern char ManufacturerName[MANUFACTURER_NAME_SIZE];
extern const char* ProductName;
extern const char* SerialNumber;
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
