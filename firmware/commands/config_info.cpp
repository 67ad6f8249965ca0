// The configuration dumps a host builds its tables from: CONFIG:INFO:OPTS:*, CONFIG:INFO:PARM:*
// and CONFIG:INFO:SENS:* give the counts of the model's options, parameters and sensors and,
// by 1-based number, each one's description as fixed comma-separated fields. The parameter
// texts are the control core's; the option and sensor texts are built here.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "firmware/access/pyx_user_info.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/ms_records.h"
#include "firmware/core/parm_utils.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/text_utils.h"

namespace {

constexpr size_t INFO_TEXT_SIZE = 512;
constexpr uint16_t OPTION_TEXT_MAX = 79;

const char* replyText(PyxUserInfo* userInfo, const std::string& text) {
  PBufRecord* record = PyxPBuf(userInfo);
  if (record == nullptr) errorRaise(ERR_SYSTEM, "%s", "No response buffer.");
  PyxPBufSprintf(record, "%s", text.c_str());
  return PyxPBufClosedResponse(record);
}

// A value in the sensor's own display format (the model's table data, never outside input).
std::string formatted(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format != nullptr ? format : "%g", value);
  return text;
}

const Sensor& numberedSensor(int32_t number) {
  CheckIntRange(number, 1, msConfig.nSensors, "sensor number");
  return msConfig.sensors[number - 1];
}

std::string sensorDescription(const Sensor& s) {
  std::string t = std::string(s.name != nullptr ? s.name : "") + ",";
  t += s.kind == SENSOR_ADC ? "MSE," : s.kind == SENSOR_LON ? "LON," : "<unknown>,";
  t += s.readOnDemand == 0 ? "BG," : s.readOnDemand == 1 ? "FG," : "<unknown>,";
  t += textPrintf("%.6lf,%.6lf,", s.scale, s.offset);
  t += s.unitsHook != nullptr ? "<hook>," : "<null>,";
  t += textPrintf("\"%s\"", s.format != nullptr ? s.format : "");
  return t;
}

const char* adcTypeName(uint16_t type) {
  static const char* const names[] = {"UWORD", "SWORD_SIGN_MAG", "UWORD_TCDP2B", "ULONG_IOBWB"};
  return type < 4 ? names[type] : "<unknown>";
}

std::string sensorLowLevel(const Sensor& s) {
  if (s.kind == SENSOR_LON) {
    return std::string(s.lon.lonNode != nullptr ? s.lon.lonNode : "") + "," +
           (s.lon.lonVariable != nullptr ? s.lon.lonVariable : "");
  }
  if (s.kind != SENSOR_ADC) return "<unknown>";
  const SensorAdc& a = s.adc;
  uint32_t word = 0;  // an index past the read list names no opcode
  if (a.replyIndex < OPC_LIST_MAX) {
    const OPCWord& o = a.readList.opc[a.replyIndex];
    word = ((o.opcode & 0xFFFFu) << 16) | (o.data & 0xFFFFu);
  }
  return formatted(s.format, a.adcMin) + "," + formatted(s.format, a.adcMax) + "," +
         textPrintf("%d,#H%08lx,", static_cast<int>(a.replyIndex), static_cast<unsigned long>(word)) +
         adcTypeName(a.adcType) +
         textPrintf(",%d,%d", static_cast<int>(a.adcBits), static_cast<int>(a.adcShift));
}

// The control core's text of a parameter checked by number first, so that a bad number is the
// host's range error and not an internal one.
std::string parmText(int32_t number, void (*text)(uint16_t, char*, size_t)) {
  CheckIntRange(number, 1, msConfig.nParms, "parameter number");
  char buffer[INFO_TEXT_SIZE];
  text(static_cast<uint16_t>(number), buffer, sizeof buffer);
  return buffer;
}

}  // namespace

int16_t ms_config_info_opts_num_q(int16_t* reply) {
  *reply = static_cast<int16_t>(msConfig.nOptions);
  return hap_OK;
}

int16_t ms_config_info_opts_desc_q(PyxUserInfo* userInfo, int32_t number, const char** reply) {
  if (msConfig.nOptions == 0) {
    *reply = "<no options>";
    return hap_OK;
  }
  CheckIntRange(number, 1, msConfig.nOptions, "option number");
  const auto option = static_cast<uint16_t>(number - 1);
  char word[OPTION_TEXT_MAX + 1];
  uc(optionValueMnemonic(option, optionValue(option)), word, sizeof word);
  *reply = word[0] != '\0'
               ? replyText(userInfo, word)
               : replyText(userInfo, textPrintf("<unknown %s option %d>", msConfig.productName,
                                             static_cast<int>(number)));
  return hap_OK;
}

int16_t ms_config_info_parm_num_q(int16_t* reply) {
  *reply = static_cast<int16_t>(msConfig.nParms);
  return hap_OK;
}

int16_t ms_config_info_parm_desc_q(PyxUserInfo* userInfo, int32_t number, const char** reply) {
  *reply = replyText(userInfo, parmText(number, parmDescriptionText));
  return hap_OK;
}

int16_t ms_config_info_parm_lowl_q(PyxUserInfo* userInfo, int32_t number, const char** reply) {
  *reply = replyText(userInfo, parmText(number, parmLowLevelText));
  return hap_OK;
}

int16_t ms_config_info_sens_num_q(int16_t* reply) {
  *reply = static_cast<int16_t>(msConfig.nSensors);
  return hap_OK;
}

int16_t ms_config_info_sens_desc_q(PyxUserInfo* userInfo, int32_t number, const char** reply) {
  *reply = replyText(userInfo, sensorDescription(numberedSensor(number)));
  return hap_OK;
}

int16_t ms_config_info_sens_lowl_q(PyxUserInfo* userInfo, int32_t number, const char** reply) {
  *reply = replyText(userInfo, sensorLowLevel(numberedSensor(number)));
  return hap_OK;
}
