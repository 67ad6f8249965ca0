// The instrument's six identity items (name, serial number, quadrupole and product numbers, the
// manufacturing date as stored and as a date) in the storage the model family keeps them in:
// the flash parameter store, a network variable of the Heron's LON node "sb", or the battery RAM
// (which holds no identity items yet: every access is refused). CONFIG:ID:*, CONFIG:NAME and
// CONFIG:SNUM read and write them; every read or write of the serial number also becomes what
// *IDN? reports. A LON read below control level 2 reaches no node (it comes back empty): it
// answers the text last read from or written to the node and never changes what *IDN? reports;
// a failed read raises and changes nothing. Also the two date readers of the manufacturing date.
//
// Context: the parser task of a session, and the start-up task (initConfigIdent). Reads and
// writes go through the stores' and the LON network's own locks.
#pragma once

#include <cstdint>

constexpr int CONFIG_ID_ITEMS = 6;
constexpr uint16_t CONFIG_ID_VALUE_MAX = 40;  // characters the readers take from a store

constexpr uint16_t CONFIG_ID_FLASH = 0;
constexpr uint16_t CONFIG_ID_LON = 1;
constexpr uint16_t CONFIG_ID_BBRAM = 2;

constexpr int CONFIG_ID_INSTNAME = 0;
constexpr int CONFIG_ID_SERIALNUM = 1;
constexpr int CONFIG_ID_MFGDATE4 = 5;

struct ConfigIdItem {
  const char* name;  // first, for the name lookup
  uint16_t storage;  // CONFIG_ID_FLASH, CONFIG_ID_LON or CONFIG_ID_BBRAM
  const char* lonNode;  // "" unless a LON variable
  const char* entry;    // flash entry or LON variable
  uint16_t maxLength;
  void (*hook)(const char* value);  // called with the value after every read and write; may be null
};

// The list built at power-on for the model family (null before).
extern ConfigIdItem* configIdList;

// The serial number *IDN? reports: the text (at most 43 characters) copied into the module's
// buffer, at which SerialNumber then points.
void updateReportedSerialNumber(const char* text);

// A date typed by a user, "month/day/year" with a year from 1995: 0, or after posting -222 the
// failing step (-2 no slash, -1 no second slash, -3 month, -4 year, -5 day).
int getDateValuesFromUser(const char* text, int* month, int* day, int* year);
// A date as stored: the same with slashes, else exactly eight digits MMDDYYYY; a year below 100
// is 2000 + year below 95, else 1900 + year. 0, or after posting -222 the failing step (-2 not
// eight characters, -3 a non-digit; then the checks above). The fields start as 1970-01-01.
int getDateValuesFromNVRAM(const char* text, int* month, int* day, int* year);

// The item's number for an argument given as a number or as a name (any case); raises -222.
int configIdItemNumber(uint32_t kind, double number, const char* word);
// Writes an item (a changed value only; the item's hook is called in any case). Raises.
void setIDValue(int item, const char* text);
// Reads an item into destination (room characters and a NUL). Raises.
void getIDValue(int item, int room, char* destination);

// Power-on: builds the item list for the family and, on the Heron, reads the serial number
// once. 0; -1 after posting -310 when the list cannot be built or the serial number not read.
// Otherwise nothing: 0.
int initConfigIdent(uint8_t powerOn);
