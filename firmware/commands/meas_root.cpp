// The MEAS root's session record and commands, as meas_root.h says. The profiles' records are
// copied out of the data buffer under its lock right after the acquisition and evaluated from
// the copies: the buffer holds them exactly as the host will read them, and nothing here ever
// writes the ring (converting records in place would corrupt what another session has not read).
#include "firmware/commands/meas_root.h"

#include <cstdio>
#include <vector>

#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/command_args.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/meas_peak.h"
#include "firmware/commands/pscn_root.h"
#include "firmware/control/acq_rtns.h"
#include "firmware/core/ms_config.h"
#include "firmware/run/data_buf.h"
#include "firmware/run/ms_data_bus.h"
#include "firmware/run/ms_data_rec.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"

namespace {

PeakMeasSettings& sessionSettings(PyxUserInfo* list) {
  if (list == nullptr) list = MyUserInfoPtr();
  if (list == nullptr) errorRaise(ERR_SYSTEM, "New Pyx userinfo defined for this process.");
  auto* record = static_cast<PeakMeasSettings*>(pyxLookupUserInfo(list, pyxUserInfoId("MEAS"), 1));
  if (record == nullptr) errorRaise(0, "%s", "");  // the failed lookup has posted its error
  return *record;
}

// The masses or widths given, in order up to the first omitted position.
uint16_t givenReals(ScpiFop* fop, double values[MEAS_MAX_MASSES]) {
  uint16_t count = 0;
  while (count < MEAS_MAX_MASSES) {
    const ScpiValue* v = cmdParm(fop, count);
    if (v->kind == SCPI_VK_DEFAULT) break;
    values[count++] = cmdFloat64(v);
  }
  return count;
}

}  // namespace

int initMeasSubsys(uint8_t powerOn) {
  if (!powerOn) return 0;
  PeakMeasSettings initial{};
  initial.lastMassCount = 1;
  for (double& w : initial.peakWindow) w = 5.0;
  return pyxRegisterUserInfo(pyxUserInfoId("MEAS"), &initial, sizeof initial);
}

int16_t ms_meas_peak_mass_q(PyxUserInfo* list, ScpiFop* fop, const char** reply) {
  PeakMeasSettings& settings = sessionSettings(list);
  double masses[MEAS_MAX_MASSES] = {};
  const uint16_t n = givenReals(fop, masses);
  if (n == 0) errorRaise(ERR_DATA_OUT_OF_RANGE, "Must specify at least one mass value.");
  settings.lastMassCount = n;
  double widths[MEAS_MAX_MASSES] = {};
  double span = 0.0;
  for (uint16_t i = 0; i < n; ++i) {
    widths[i] = settings.peakWindow[i];
    span += widths[i];
  }
  // The space check of the whole measurement; the acquisition's own set-up reserves again for
  // its recipe, with the records committed as usual.
  const auto points = static_cast<uint16_t>(static_cast<int32_t>(span / msConfig.massStep));
  if (SetExpectedDataWords(MSDT_PROFILE, n, points, 0) == nullptr) {
    errorRaise(ERR_SYSTEM, "Insuficient buffer space for peak measurement.");
  }
  // An acquisition that reserves nothing (one is already running and only takes the recipe)
  // leaves an earlier area behind: it must read as missing, never as these profiles.
  LastAcquireBufferAdr = nullptr;
  PpscnExecSpec(n, masses, widths);
  std::vector<std::vector<uint8_t>> records;
  copyRecsFrom(reinterpret_cast<const uint16_t*>(LastAcquireBufferAdr), n, &records);

  MeasPeak peaks[MEAS_MAX_MASSES] = {};
  measEvaluateRecords(records, n, msConfig.dataFormat, peaks);
  PBufRecord* response = PyxPBuf(list);
  if (response == nullptr) return hap_queryGenError;
  for (uint16_t i = 0; i < n; ++i) {
    PyxPBufSprintf(response, "%.2lf,%ld,%ld,%.2lf,", peaks[i].mass,
                   static_cast<long>(peaks[i].maxAbund), static_cast<long>(peaks[i].minAbund),
                   peaks[i].width);
  }
  PyxPBufTrimTrailingComma(response);
  *reply = PyxPBufClosedResponse(response);
  return hap_OK;
}

int16_t ms_meas_peak_wndw(PyxUserInfo* list, ScpiFop* fop) {
  PeakMeasSettings& settings = sessionSettings(list);
  double widths[MEAS_MAX_MASSES] = {};
  const uint16_t k = givenReals(fop, widths);
  const double least = 5.0 * msConfig.massStep;
  // Every width is checked before any is stored: a refused command changes nothing.
  for (uint16_t i = 0; i < k; ++i) {
    if (!(widths[i] >= least && widths[i] <= MEAS_MAX_WINDOW)) {
      errorRaise(ERR_DATA_OUT_OF_RANGE,
                 "Peak measurement width of %.2lf outside range of %.2lf < w <= %.2lf.", widths[i],
                 least, MEAS_MAX_WINDOW);
    }
  }
  for (uint16_t i = 0; i < k; ++i) settings.peakWindow[i] = widths[i];
  return hap_OK;
}

int16_t ms_meas_peak_wndw_q(PyxUserInfo* list, const char** reply) {
  const PeakMeasSettings& settings = sessionSettings(list);
  int32_t count = settings.lastMassCount;
  if (count < 0) count = 0;
  if (count > MEAS_MAX_MASSES) count = MEAS_MAX_MASSES;
  PBufRecord* response = PyxPBuf(list);
  if (response == nullptr) return hap_queryGenError;
  for (int32_t i = 0; i < count; ++i) {
    const auto width = static_cast<float>(settings.peakWindow[i]);
    PyxPBufSprintf(response, "%.2f,", static_cast<double>(width));
  }
  PyxPBufTrimTrailingComma(response);
  *reply = PyxPBufClosedResponse(response);
  return hap_OK;
}
