// The table-building scheme both model families follow. A builder takes a create flag, the
// address of a table's count and of its row pointer. With create it sets the count and allocates
// zero-filled rows under the table's label (an allocation failure posts -310 with the table's
// message, leaves the count 0 and the pointer null, and answers -1); without it the existing rows
// are refilled where they are. The rows are then written from the design rows in order, every
// design field explicitly, so a refill keeps the run-time fields (a parameter's values, hook
// chains and status flags); the rows written are checked against the count; and the
// cross-references between rows are resolved. Each family has its own labels and messages.
//
// Context: the boot task at start-up, and the task that applies a configuration change (the core
// keeps other tasks off the tables meanwhile).
#pragma once

#include <cstdint>
#include <span>

#include "firmware/core/ms_records.h"
#include "firmware/models/model_rows.h"

// A table's texts: allocation label and failure message, the count-check message (two %d: rows
// written, count) and the result of a failed count check.
struct ModelTableText {
  const char* label;
  const char* allocFailure;
  const char* countFailure;
  int32_t countResult;
};

// Step 1 of a table: with create sets *count = rows and allocates them under the label. -1 after
// posting the allocation message (count 0, pointer null); without create, -1 (nothing posted)
// when the table was never allocated; else 0.
int32_t modelAllocTable(uint8_t create, uint16_t* count, void** table, uint16_t rows,
                        size_t rowSize, const ModelTableText& text);

// The design fields of one record, written from its row; the rest is left as it is.
void modelFillParm(Parm& p, const ParmRow& r);
void modelFillZone(Zone& z, const ZoneRow& r);
void modelFillSensor(Sensor& s, const SensorRow& r);
// groupsOff from the configuration's ready-subset masks; a LON row's node index by name.
void modelFillFault(FaultDesc& f, const FaultRow& r);

// The count check: rows written against the count; the table's countResult after posting its
// message, else 0.
int32_t modelCountCheck(uint16_t written, uint16_t count, const ModelTableText& text);

// Allocation (with create), the rows filled in order (at most count of them) and the count check.
template <typename Record, typename Row>
int32_t modelBuildTable(uint8_t create, uint16_t* count, Record** table, std::span<const Row> rows,
                        const ModelTableText& text, void (*fill)(Record&, const Row&)) {
  void* raw = *table;
  if (modelAllocTable(create, count, &raw, static_cast<uint16_t>(rows.size()), sizeof(Record),
                      text) != 0)
    return -1;
  *table = static_cast<Record*>(raw);
  uint16_t written = 0;
  for (const Row& row : rows) {
    if (written == *count) break;  // never past the allocation
    fill((*table)[written++], row);
  }
  if (written < rows.size()) written = static_cast<uint16_t>(rows.size());
  return modelCountCheck(written, *count, text);
}

// The parameter table's cross-references, in order: alias bases (-3, "Parameter '%s' alias of
// '%s' is illegal."), sign links (-3, "Parameter '%s' sign of '%s' is illegal."), resolutions
// derived from the DAC coding of MS-electronics rows and aggregates' resolutions from their
// "<name>_" row, owners cleared, aggregate members named (-4, "Aggregate parm '%s' points to
// non-existant child '%s'.") or gathered, a single HARD member owned by its aggregate. The first
// failure is posted (-310) and returned at once. The table must be msConfig's.
int32_t modelLinkParms(Parm* parms, uint16_t count);
// Alias zones' bases among the zones (-3, "Zone '%s' alias of '%s' is illegal.").
int32_t modelLinkZones(Zone* zones, uint16_t count);
// Alias sensors' targets by name among the sensors (-3, "Sensor '%s' alias of '%s' is
// illegal."); the design rows give the names.
int32_t modelLinkSensors(Sensor* sensors, uint16_t count, std::span<const SensorRow> rows);

// An option row: with create its name array is allocated under the label (-1 after posting the
// message); the name, value count and names are written; the value is left to the family.
int32_t modelFillOption(uint8_t create, Option& option, const char* name,
                        std::span<const char* const> names, const char* label,
                        const char* allocFailure);

// A family build step: its result is the task's last call status, and the first failure of a
// sequence is kept.
int32_t modelStep(int32_t result, int32_t* first);
