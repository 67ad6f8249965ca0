// CONFIG acquisition, abundance and data settings: the engine's base and fixed sample periods
// (ACQ:BPPS, BUPP, PPS, UPP), the number of signals (ACQ:MSIG), the log amplifier's abundance
// conversion (ABUND:AMP, ABUND:UNLOG) and the electron-multiplier gain curve (ABUND:GAIN), the
// record revision (DATA:FMT) and the configured mass range (MASS:RANG), after which every
// acquisition type's stored settings are re-fitted.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/acq_methods.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/config_settings.h"
#include "firmware/control/acq_rtns.h"
#include "firmware/control/ms_cal.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/parm_utils.h"
#include "firmware/engine/ae_config.h"
#include "firmware/models/zq_heron.h"
#include "firmware/run/ms_data_bus.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/trace.h"

namespace {

constexpr double USEC_PER_SECOND = 1000000.0;

// The engine's sample-period limits, µs per sample.
double leastUsec() { return static_cast<double>(AEMinimumUsecPerTic()); }
double mostUsec() { return static_cast<double>(AEMaximumUsecPerTic()); }

const char* closeReply(PyxUserInfo* list, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The text built in the session's response buffer, closed for the reply.
const char* closeReply(PyxUserInfo* list, const char* format, ...) {
  char text[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  PBufRecord* response = PyxPBuf(list != nullptr ? list : MyUserInfoPtr());
  if (response == nullptr) errorRaise(ERR_SYSTEM, "No response buffer for the reply.");
  PyxPBufSprintf(response, "%s", text);
  return PyxPBufClosedResponse(response);
}

// A rate in points per second within the engine's limits; the message names the setting.
void checkRate(float rate, const char* what) {
  const double lo = USEC_PER_SECOND / mostUsec();
  const double hi = USEC_PER_SECOND / leastUsec();
  const double r = rate;
  if (!(r >= lo && r <= hi)) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Acquisition Engine %s must be between %.0f and %.0f.", what,
               lo, hi);
  }
}

// A period in µs per point within the engine's limits.
void checkPeriod(float usec, const char* what) {
  const double u = usec;
  if (!(u >= leastUsec() && u <= mostUsec())) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Acquisition Engine %s must be between %.0f and %.0f.", what,
               leastUsec(), mostUsec());
  }
}

// The engine's shortest sample period (0: its default). The engine answers a refusal without
// posting it, so the refusal is posted here rather than passing for success.
void setMinimumPeriod(double usec) {
  if (AESetMinimumUsecPerTic(static_cast<float>(usec)) != 0) {
    errorRaise(ERR_SYSTEM, "Acquisition Engine refused a minimum of %.2f usec per pt.", usec);
  }
}

void updateConfiguration() { configEndOnFailure(AEUpdateConfiguration()); }

// The log amplifiers by their ids: version, and the unlog constants K1 and K2.
struct LogAmp {
  const char* id;
  uint16_t version;
  float k1;
  float k2;
};
const LogAmp LOG_AMPS[] = {
    {"LOG", 0, 100.0f, 0.00390625f},
    {"LOG00", 0, 100.0f, 0.00390625f},
    {"LOG01", 1, 370.0f, static_cast<float>(1.0 / 265.0)},
};

// The alias whose units conversion the gain style selects.
Parm* gainParm() {
  Parm* parm = parmGetPtr("emulg");
  // The conversions live in the alias part of the record; any other type keeps other fields there.
  if (parm->type != PARM_ALIAS) {
    errorRaise(ERR_SYSTEM, "Parameter '%s' is not an alias parameter.", parm->mnemonic);
  }
  return parm;
}

}  // namespace

// ---- shared ------------------------------------------------------------------------------------

void configEndOnFailure(int32_t status) {
  if (status != 0) errorRaise(0, "%s", "");
}

// ---- sample periods ----------------------------------------------------------------------------

int16_t ms_config_acq_bpps(PyxUserInfo*, float rate) {
  if (rate == 0.0f) {
    setMinimumPeriod(0.0);
    return hap_OK;
  }
  checkRate(rate, "base pts per sec");
  setMinimumPeriod(USEC_PER_SECOND / rate);
  return hap_OK;
}

int16_t ms_config_acq_bpps_q(PyxUserInfo* list, const char** reply) {
  const double usec = AEMinimumUsecPerSample();
  *reply = closeReply(list, "%.2f", usec != 0.0 ? USEC_PER_SECOND / usec : 0.0);
  return hap_OK;
}

int16_t ms_config_acq_bupp(PyxUserInfo*, float usec) {
  if (usec == 0.0f) {
    setMinimumPeriod(0.0);
    return hap_OK;
  }
  checkPeriod(usec, "base usec per pt");
  setMinimumPeriod(usec);
  return hap_OK;
}

int16_t ms_config_acq_bupp_q(PyxUserInfo* list, const char** reply) {
  *reply = closeReply(list, "%.2f", static_cast<double>(AEMinimumUsecPerSample()));
  return hap_OK;
}

int16_t ms_config_acq_pps(PyxUserInfo*, float rate) {
  if (rate != 0.0f) checkRate(rate, "pts per sec");
  configEndOnFailure(
      SetFixedUsecPerTic(rate == 0.0f ? 0.0f : static_cast<float>(USEC_PER_SECOND / rate)));
  return hap_OK;
}

int16_t ms_config_acq_pps_q(PyxUserInfo* list, const char** reply) {
  const double usec = CurFixedUsecPerTic();
  *reply = closeReply(list, "%.2f", usec != 0.0 ? USEC_PER_SECOND / usec : 0.0);
  return hap_OK;
}

int16_t ms_config_acq_upp(PyxUserInfo*, float usec) {
  if (usec != 0.0f) checkPeriod(usec, "usec per pt");
  configEndOnFailure(SetFixedUsecPerTic(usec));
  return hap_OK;
}

int16_t ms_config_acq_upp_q(PyxUserInfo* list, const char** reply) {
  *reply = closeReply(list, "%.2f", static_cast<double>(CurFixedUsecPerTic()));
  return hap_OK;
}

int16_t ms_config_acq_msig(PyxUserInfo*, int32_t signals) {
  CheckIntRange(signals, 1, 4, "max # of signals");
  if (static_cast<uint16_t>(signals) == msConfig.maxSignals) return hap_OK;
  msConfig.maxSignals = static_cast<uint16_t>(signals);
  updateConfiguration();
  return hap_OK;
}

int16_t ms_config_acq_msig_q(PyxUserInfo*, int32_t* reply) {
  *reply = msConfig.maxSignals;
  return hap_OK;
}

// ---- abundance conversion ----------------------------------------------------------------------

int16_t ms_config_abund_amp(PyxUserInfo*, const char* id) {
  const LogAmp* found = nullptr;
  for (const LogAmp& amp : LOG_AMPS) {
    if (id != nullptr && std::strcmp(id, amp.id) == 0) found = &amp;
  }
  if (found == nullptr) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized abundance amplified ID: '%s'.",
               id != nullptr ? id : "");
  }
  msConfig.logAmpVersion = found->version;
  msConfig.abunK1 = found->k1;
  msConfig.abunK2 = found->k2;
  std::memcpy(&msConfig.logAmpEEPROM[3], "CAL", 3);
  updateConfiguration();
  return hap_OK;
}

int16_t ms_config_abund_amp_q(PyxUserInfo* list, const char** reply) {
  const uint8_t* e = msConfig.logAmpEEPROM;
  const char* id = msConfig.logAmpVersion == 0   ? "LOG00"
                   : msConfig.logAmpVersion == 1 ? "LOG01"
                                                 : "<unknown>";
  // The image's bytes as text where they are printable: every byte is its own character or a
  // backslash with its decimal value, so no byte can end or garble the reply.
  char text[128];
  int n = std::snprintf(text, sizeof text, "%s,%d,%d,%d,", id, e[0], e[1], e[2]);
  for (int i = 3; i < 16; ++i) {
    if (i == 6) n += std::snprintf(text + n, sizeof text - n, ",");
    if (e[i] >= 32 && e[i] <= 126) {
      n += std::snprintf(text + n, sizeof text - n, "%c", e[i]);
    } else {
      n += std::snprintf(text + n, sizeof text - n, "\\%d", e[i]);
    }
  }
  *reply = closeReply(list, "%s", text);
  return hap_OK;
}

int16_t ms_config_abund_unlog(PyxUserInfo*, uint32_t k1Kind, float k1, uint32_t k2Kind, float k2) {
  if (k1Kind != SCPI_VK_DEFAULT) msConfig.abunK1 = k1;
  if (k2Kind != SCPI_VK_DEFAULT) msConfig.abunK2 = k2;
  updateConfiguration();
  return hap_OK;
}

int16_t ms_config_abund_unlog_q(PyxUserInfo* list, const char** reply) {
  *reply = closeReply(list, "%f,%f", static_cast<double>(msConfig.abunK1),
                      static_cast<double>(msConfig.abunK2));
  return hap_OK;
}

int16_t ms_config_gain_style(PyxUserInfo*, const char* style) {
  const bool isNew = style != nullptr && std::strcmp(style, "NEW") == 0;
  if (!isNew && (style == nullptr || std::strcmp(style, "OLD") != 0)) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized gain type: '%s'",
               style != nullptr ? style : "");
  }
  Parm* parm = gainParm();
  // The pair as a whole: a gain and its voltage always convert by the same curve.
  const ParmValueHook toVolts = isNew ? zqHeron::emGainToVoltsNew : zqHeron::emGainToVolts;
  const ParmValueHook toGain = isNew ? zqHeron::emVoltsToGainNew : zqHeron::emVoltsToGain;
  parm->alias.unitsConvert = toVolts;
  parm->alias.fromBase = toGain;
  return hap_OK;
}

int16_t ms_config_gain_style_q(PyxUserInfo*, const char** reply) {
  *reply = gainParm()->alias.unitsConvert != zqHeron::emGainToVolts ? "NEW" : "OLD";
  return hap_OK;
}

// ---- data records ------------------------------------------------------------------------------

int16_t ms_config_data_fmt(PyxUserInfo*, const char* format) {
  uint16_t revision = 0;
  if (format != nullptr && std::strcmp(format, "REV1") == 0) revision = 1;
  if (format != nullptr && std::strcmp(format, "REV2") == 0) revision = 2;
  if (revision == 0) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized data record format: '%s'.",
               format != nullptr ? format : "");
  }
  if (revision == msConfig.dataFormat) return hap_OK;
  msConfig.dataFormat = revision;
  traceMsg("ms_config_data_fmt: Calling NoteNew(%d) . . .", revision);
  NoteNewMSDataRecFormat();
  return hap_OK;
}

int16_t ms_config_data_fmt_q(PyxUserInfo* list, const char** reply) {
  switch (msConfig.dataFormat) {
    case 1: *reply = "REV1"; break;
    case 2: *reply = "REV2"; break;
    default: *reply = closeReply(list, "<unknown=%d>", msConfig.dataFormat); break;
  }
  return hap_OK;
}

// ---- mass range --------------------------------------------------------------------------------

int16_t ms_config_mass_rang(PyxUserInfo*, uint32_t lowKind, float low, uint32_t highKind,
                            float high) {
  const double lo = lowKind != SCPI_VK_DEFAULT ? static_cast<double>(low) : msConfig.minMass;
  const double hi = highKind != SCPI_VK_DEFAULT ? static_cast<double>(high) : msConfig.maxMass;
  if (lo == msConfig.minMass && hi == msConfig.maxMass) return hap_OK;
  if (!(lo >= 0.0 && lo <= CONFIG_MASS_LIMIT)) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "Low mass must be between 0 and %.0f AMU.",
               CONFIG_MASS_LIMIT);
  }
  if (!(hi >= 0.0 && hi <= CONFIG_MASS_LIMIT)) {
    errorRaise(ERR_DATA_OUT_OF_RANGE, "High mass must be between 0 and %.0f AMU.",
               CONFIG_MASS_LIMIT);
  }
  if (!(lo < hi)) errorRaise(ERR_DATA_OUT_OF_RANGE, "Low mass must be less than hi mass.");
  msConfig.minMass = lo;
  msConfig.maxMass = hi;
  configEndOnFailure(initParmCtlVars(0));
  updateConfiguration();
  // The stored settings are re-fitted even when the calibration could not be reset: settings
  // outside the new range must not stay behind. The calibration's error ends the command after.
  const int calibration = resetMsCal(1);
  PcapRcfg();
  PpscnRcfg();
  PscnRcfg();
  PsimRcfg();
  configEndOnFailure(calibration);
  return hap_OK;
}

int16_t ms_config_mass_rang_q(PyxUserInfo* list, const char** reply) {
  *reply = closeReply(list, "%.2f,%.2f", static_cast<double>(static_cast<float>(msConfig.minMass)),
                      static_cast<double>(static_cast<float>(msConfig.maxMass)));
  return hap_OK;
}
