// The CONFIG settings a host changes at run time: how the acquisition engine samples and reports
// (sample periods, signal count, abundance conversion, record revision, mass range; handlers in
// config_acq.cpp) and the instrument model's adjustable parts (control time-outs, mass-axis
// settling, options, ion source, hardware parameters' DAC and sign settings, the flash parameter
// store; config_inst.cpp). The handlers' prototypes are the generated ones; this header holds what
// they share and what other roots may reuse.
//
// Context: the parser task of a session. Every rejected argument raises -222 before anything
// changes; failures of the engine, model and store layers, which post their own errors, end the
// command with them.
#pragma once

#include <cstdint>

// The highest mass a configured mass range may reach, AMU.
constexpr double CONFIG_MASS_LIMIT = 3200.0;

// A status that a lower layer returned after posting its error: nonzero ends the command with it
// (nothing more is posted).
void configEndOnFailure(int32_t status);

// Words of the DAC types (DAC_UWORD .. DAC_UWORD_TCDP2B) and of the sign links (SIGN_INDEP ..
// SIGN_OPP) as CONFIG:PARM:DAC and CONFIG:PARM:SIGN take and answer them; "<unknown>" beyond.
const char* configDacTypeName(uint16_t type);
const char* configSignLinkName(uint16_t kind);
