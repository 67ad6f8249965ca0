// The ZONE root's handlers and its initialiser, as zone_root.h says. Every value a zone reports
// is printed with the zone's own format from the model table; host words reach a format only as
// a %s argument.
#include "firmware/commands/zone_root.h"

#include <cstdio>
#include <string>
#include <vector>

#include "firmware/access/pyx_user_info.h"
#include "firmware/buses/flash_store.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/control/parm_ctl.h"
#include "firmware/control/ramp_table.h"
#include "firmware/control/zone.h"
#include "firmware/core/ms_config.h"
#include "firmware/core/ms_records.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"

namespace {

// Room for any double in a zone's fixed-point format (309 digits before the point at most).
constexpr size_t VALUE_TEXT_SIZE = 400;
// Flash entry names are at most 9 characters.
constexpr size_t FLASH_NAME_SIZE = 10;

ZoneUserInfo* zoneSession(PyxUserInfo* list) {
  if (list == nullptr) list = MyUserInfoPtr();
  auto* record = static_cast<ZoneUserInfo*>(pyxLookupUserInfo(list, pyxUserInfoId("ZPRG"), 1));
  // The failed lookup has posted its error already.
  if (record == nullptr) errorRaise(0, "%s", "");
  return record;
}

void requireZones() {
  errorRaiseCheck(zoneCount() == 0, ERR_DATA_OUT_OF_RANGE, "No zones configured.");
}

// The session's zone, checked against the zones there are now: a session can hold an index from
// a configuration with more zones.
uint16_t currentZone(PyxUserInfo* list) {
  const ZoneUserInfo* session = zoneSession(list);
  requireZones();
  const uint16_t index = session->zoneIndex;
  errorRaiseCheck(index >= zoneCount(), ERR_SYSTEM, "Zone index %d out of range %d:%d",
                  static_cast<int>(index), 0, static_cast<int>(zoneCount()));
  return index;
}

const Zone& zoneRow(uint16_t index) { return msConfig.zones[index]; }
const char* zoneName(uint16_t index) { return zoneRow(index).parm.mnemonic; }

// The zone's ramp table; a zone that cannot ramp (or whose table could not be made) raises.
RampTable* rampableTable(uint16_t index) {
  RampTable* table = zoneRampTable(index);
  errorRaiseCheck(zoneRow(index).rampCapacity == 0 || table == nullptr, ERR_DATA_OUT_OF_RANGE,
                  "%s is not a rampable zone", zoneName(index));
  return table;
}

std::string valueText(uint16_t index, double value) {
  const char* format = zoneRow(index).parm.format;
  char text[VALUE_TEXT_SIZE];
  std::snprintf(text, sizeof text, format != nullptr ? format : "%g", value);
  return text;
}

// The preset tolerance's flash entry: "t" and the zone's name, cut to the entry names' length.
std::string toleranceEntry(uint16_t index) {
  char name[FLASH_NAME_SIZE];
  std::snprintf(name, sizeof name, "t%s", zoneName(index));
  return name;
}

// Builds the reply in the session's response buffer.
template <typename Fill>
int16_t replyText(PyxUserInfo* list, const char** reply, Fill&& fill) {
  PBufRecord* response = PyxPBuf(list);
  if (response == nullptr) return hap_queryGenError;
  fill(response);
  *reply = PyxPBufClosedResponse(response);
  return hap_OK;
}

int16_t replyValue(PyxUserInfo* list, const char** reply, uint16_t index, double value) {
  const std::string text = valueText(index, value);
  return replyText(list, reply, [&](PBufRecord* r) { PyxPBufSprintf(r, "%s", text.c_str()); });
}

void checkZoneValue(uint16_t index, double value, const char* what) {
  Zone& z = msConfig.zones[index];
  errorRaiseCheck(!validParmValueSS(0, &z.parm, value), ERR_DATA_OUT_OF_RANGE,
                  "%lf is an invalid value for %s %s", value, z.parm.mnemonic, what);
}

// Stores a double into a flash entry and writes the store (which burns only on a change). The
// flash services post their own failures; the command then ends without posting again.
void storePreset(const std::string& entry, double value) {
  if (updateFlashValue(entry.c_str(), sizeof value, &value) != 0) errorRaise(0, "%s", "");
  if (reburnFlashMemory() != 0) errorRaise(0, "%s", "");
}

double readPreset(const std::string& entry) {
  double value = 0.0;
  if (getFlashValue(entry.c_str(), sizeof value, &value) != 0) errorRaise(0, "%s", "");
  return value;
}

}  // namespace

int initZoneSubsys(uint8_t powerOn) {
  if (!powerOn) return 0;
  const ZoneUserInfo first{0};
  return pyxRegisterUserInfo(pyxUserInfoId("ZPRG"), &first, sizeof first);
}

// ---- selection ----------------------------------------------------------------------------------

int16_t ms_zone_name(PyxUserInfo* list, const char* word) {
  ZoneUserInfo* session = zoneSession(list);
  requireZones();
  const int16_t index = zoneMnemonicIndex(word);
  errorRaiseCheck(index < 0, ERR_DATA_OUT_OF_RANGE, "Unrecognized mass spec zone '%s'",
                  word != nullptr ? word : "");
  session->zoneIndex = static_cast<uint16_t>(index);
  return hap_OK;
}

int16_t ms_zone_name_q(PyxUserInfo* list, const char** reply) {
  zoneSession(list);
  // Without zones the answer is an empty text, not an error.
  if (zoneCount() == 0) return replyText(list, reply, [](PBufRecord*) {});
  const uint16_t index = currentZone(list);
  return replyText(list, reply, [&](PBufRecord* r) { PyxPBufSprintf(r, "%s", zoneName(index)); });
}

// ---- control, setpoint, tolerance ------------------------------------------------------------

int16_t ms_zone_ctl(PyxUserInfo* list, uint8_t on) {
  const uint16_t index = currentZone(list);
  zoneSetControl(index, on);
  zoneUpdateSystemStatus();
  return hap_OK;
}

int16_t ms_zone_ctl_q(PyxUserInfo* list, uint8_t* reply) {
  *reply = zoneCurrentControl(currentZone(list)) ? 1 : 0;
  return hap_OK;
}

int16_t ms_zone_set(PyxUserInfo* list, float value) {
  const uint16_t index = currentZone(list);
  zoneSetSetpoint(index, value);
  zoneUpdateSystemStatus();
  return hap_OK;
}

int16_t ms_zone_set_q(PyxUserInfo* list, const char** reply) {
  const uint16_t index = currentZone(list);
  return replyValue(list, reply, index, zoneCurrentSetpoint(index));
}

int16_t ms_zone_tol(PyxUserInfo* list, float value) {
  const uint16_t index = currentZone(list);
  errorRaiseCheck(value < 0.0f, ERR_DATA_OUT_OF_RANGE, "Negative tolerance: %f",
                  static_cast<double>(value));
  zoneSetTolerance(index, value);
  return hap_OK;
}

int16_t ms_zone_tol_q(PyxUserInfo* list, const char** reply) {
  const double tolerance = zoneCurrentTolerance(currentZone(list));
  return replyText(list, reply, [&](PBufRecord* r) { PyxPBufSprintf(r, "%15lf", tolerance); });
}

// ---- presets in the flash store ------------------------------------------------------------------

int16_t ms_zone_pset(PyxUserInfo* list, float value) {
  const uint16_t index = currentZone(list);
  checkZoneValue(index, value, "zone");
  storePreset(zoneName(index), value);
  return hap_OK;
}

int16_t ms_zone_pset_q(PyxUserInfo* list, const char** reply) {
  const uint16_t index = currentZone(list);
  return replyValue(list, reply, index, readPreset(zoneName(index)));
}

int16_t ms_zone_ptol(PyxUserInfo* list, float value) {
  const uint16_t index = currentZone(list);
  // A preset tolerance is held to the zone's setpoint range.
  checkZoneValue(index, value, "tolerance");
  storePreset(toleranceEntry(index), value);
  return hap_OK;
}

int16_t ms_zone_ptol_q(PyxUserInfo* list, const char** reply) {
  const double tolerance = readPreset(toleranceEntry(currentZone(list)));
  return replyText(list, reply, [&](PBufRecord* r) { PyxPBufSprintf(r, "%lf", tolerance); });
}

// ---- settling status -------------------------------------------------------------------------------

int16_t ms_zone_stat_q(PyxUserInfo* list, const char** reply) {
  const uint16_t index = currentZone(list);
  double current = 0.0;
  double measured = 0.0;
  double remaining = 0.0;
  int16_t state = 0;
  zoneGetCurrentStatus(index, &current, &measured, &state, &remaining);
  const std::string currentText = valueText(index, current);
  const std::string measuredText = valueText(index, measured);
  // "stablizing" is the word hosts parse; it keeps its spelling.
  const char* word = state != 0 ? "equilibrating" : "stablizing";
  return replyText(list, reply, [&](PBufRecord* r) {
    PyxPBufSprintf(r, "%s,%s,%s,%.0lf", currentText.c_str(), measuredText.c_str(), word,
                   remaining);
  });
}

// ---- ramp table ------------------------------------------------------------------------------------

int16_t ms_zone_ramp_tbl_def(PyxUserInfo* list, float time, float value) {
  const uint16_t index = currentZone(list);
  RampTable* table = rampableTable(index);
  checkZoneValue(index, value, "zone");
  errorRaiseCheck(time < 0.0f, ERR_DATA_OUT_OF_RANGE, "Negative time: %f",
                  static_cast<double>(time));
  errorRaiseCheck(rampTableEntryAdd(index, table, time, value) != 0, ERR_ZONE_RAMP_FULL,
                  "Ramp table for %s zone is full", zoneName(index));
  rampTableUpdate(index, table);
  return hap_OK;
}

int16_t ms_zone_ramp_tbl_def_q(PyxUserInfo* list, const char** reply) {
  const uint16_t index = currentZone(list);
  const RampTable* table = rampableTable(index);
  // A copy: the response buffer may wait for its lock while RAMP or another session changes
  // the table.
  const std::vector<RampPoint> points(table->points, table->points + table->pointCount);
  if (points.empty()) {
    return replyText(list, reply,
                     [](PBufRecord* r) { PyxPBufSprintf(r, "%s", "(Empty ramp table)"); });
  }
  std::vector<std::string> values;
  values.reserve(points.size());
  for (const RampPoint& p : points) values.push_back(valueText(index, p.value));
  return replyText(list, reply, [&](PBufRecord* r) {
    for (size_t i = 0; i < points.size(); ++i) {
      PyxPBufSprintf(r, "%.1g,%s,", points[i].time, values[i].c_str());
    }
    PyxPBufTrimTrailingComma(r);
  });
}

int16_t ms_zone_ramp_tbl_clr(PyxUserInfo* list) {
  const uint16_t index = currentZone(list);
  rampTableClear(index, rampableTable(index));
  return hap_OK;
}

// The offset is added to every point's value; a running table applies its present value with it.
int16_t ms_zone_ramp_ofs(PyxUserInfo* list, float offset) {
  const uint16_t index = currentZone(list);
  rampTableOfsSet(index, rampableTable(index), offset);
  return hap_OK;
}

int16_t ms_zone_ramp_ofs_q(PyxUserInfo* list, const char** reply) {
  const uint16_t index = currentZone(list);
  // Asked of any zone: one that cannot ramp has no table, and so no offset but 0.
  const RampTable* table = zoneRampTable(index);
  return replyValue(list, reply, index, table != nullptr ? table->offset : 0.0);
}

int16_t ms_zone_ramp_strt(PyxUserInfo* list) {
  const uint16_t index = currentZone(list);
  RampTable* table = rampableTable(index);
  errorRaiseCheck(!zoneCurrentControl(index), ERR_ZONE_RAMP,
                  "Can't start ramp for %s zone because control is off", zoneName(index));
  rampTableStop(index, table);
  zoneUpdateState(index, zoneCurrentControl(index));
  rampTableStart(index, table);
  return hap_OK;
}

int16_t ms_zone_ramp_stop(PyxUserInfo* list) {
  const uint16_t index = currentZone(list);
  rampTableStop(index, rampableTable(index));
  if (zoneRow(index).restoreAfterStop) zoneUpdateState(index, zoneCurrentControl(index));
  return hap_OK;
}
