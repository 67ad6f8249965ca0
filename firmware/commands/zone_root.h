// The ZONE root: a session picks one of the instrument's heated or flow zones and then switches
// its control, sets and reads its setpoint and tolerance, keeps preset values in the flash store,
// defines and runs the zone's ramp table and reads its settling status. The zones, their ramp
// tables and readiness belong to the control core (zone.h, ramp_table.h); this root selects,
// checks and formats.
//
// Context: the handlers run in a session's parser task. The session's choice of zone is its own
// record "ZPRG"; the root has no shared record, lock or process of its own.
#pragma once

#include <cstdint>

// The per-session record "ZPRG": the index of the session's zone in the configuration's zone
// table (0, the first zone, in a new session).
struct ZoneUserInfo {
  uint16_t zoneIndex;
};
static_assert(sizeof(ZoneUserInfo) == 2);

// powerOn: registers the session record "ZPRG"; 0 or the registration's status. Otherwise 0.
int initZoneSubsys(uint8_t powerOn);
