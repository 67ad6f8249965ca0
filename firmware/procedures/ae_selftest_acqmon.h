// The acquisition-monitor family of the engine self-test: a monitor group against fourteen scans
// with fake analog readings, each scan's reported inputs, triggers and group output checked.
//
// Context: the self-test's task, inside the suite (ae_selftest.h). The group and the fake analog
// readings stay as the test left them; the time filter and the run state are put back.
// Statuses: 1 input kind not determinable, 2 a listed mass not in the scan, 6 unknown input kind,
// 7 input value outside its tolerance, 8 unknown trigger rule, 9 input trigger differs, 10 group
// output differs; a harness or engine failure gives its own status.
#pragma once

#include <cstdint>

#include "firmware/core/acq_recipe.h"
#include "firmware/engine/ae_monitor.h"

constexpr uint32_t AE_ACQ_MON_SCANS = 14;

// One scan of the test: its time (s), the three analog readings (sensor units) and the baseline
// written into every signal before it.
struct AcqMonScan {
  double time, flow, aux, dad, base0;
};
const AcqMonScan* aeAcqMonScanTable();

// The engine's input order: 0-2 analog, 3-18 ion, 19-22 total ion; kind 0 beyond. The index
// within the kind, -1 beyond.
uint16_t aeAcqMonInputKind(uint16_t input);
int16_t aeAcqMonInputKindIndex(uint16_t input);
// "TIM" for input 31, else "AIN", "ION", "TIC" by kind, "UNK" for anything else.
const char* acqMonInputName(uint16_t input);

// The test's starting group: one OR subset, one ion source from the common template, one
// destination; returns group.
AcqMonParams* defAcqMonParams(AcqMonParams* group);

// 0 when every variant passed (on the Quill family: the first two), else the first failing
// variant's status.
int32_t testAEDPAcqMonitoring();
// The test recipe (signal 0, code 0, one range per low/high pair: equal masses a fixed mass,
// else a downward scan) run through testAEDPAcqMonitorSub.
int32_t testAEDPAcqMonRngs(const AcqMonParams* group, uint16_t nCoefs, const float* coefs,
                           uint16_t nRanges, const float* lowMasses, const float* highMasses,
                           const AcqMonScan* table);
int32_t testAEDPAcqMonitorSub(const AcqRecipe* recipe, const AcqMonParams* group, uint16_t nCoefs,
                              const float* coefs, const AcqMonScan* table);
