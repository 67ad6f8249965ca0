// LON variable access: reads and writes of the network variables by name, their number and text
// forms, stored and wire layouts, groups, aliases, range checks, queued group sends, output mates,
// the network's simulation without a converter, and the date texts.
#include "firmware/buses/lon_access.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/buses/bus_hooks.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "firmware/services/rtc_dates.h"
#include "firmware/services/services_hooks.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"
#include "firmware/services/tq_timer.h"
#include "platform/kernel/io.h"

namespace {

// Longest text LONSetVarDesc accepts. A longer one is refused before any parsing starts.
constexpr size_t DESC_MAX = 1024;
// Fits an unsigned 32-bit value but not a signed one, so arithmetic with it must stay in uint32_t.
constexpr uint32_t HOUR_USEC = 3600000000u;
constexpr uint32_t MINUTE_USEC = 60000000u;

// Both the wire and the stored layouts keep numbers high byte first, whatever the processor's own
// order: bytes 0x12 0x34 read as 0x1234. Multi-byte fields in LonVar values go through these
// helpers, not through a cast pointer, so alignment does not matter either.
uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t getU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void putU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void putU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// The four bytes are put in order as an integer first and then copied bit for bit into the float;
// a numeric conversion would change the value.
float getFloat(const uint8_t* p) {
  const uint32_t bits = getU32(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// The node name alone decides whether an operation also takes the PDB resource.
bool isPdb(const LonVar* v) { return std::strcmp(v->node->name, "pdb") == 0; }

// A resource held for one operation; not taken (and posted) when the wait fails.
class Hold {
 public:
  // With wanted false nothing is locked and failed() stays false, so callers can declare the lock
  // unconditionally and test it the same way. A null id counts as a failed lock.
  Hold(OsSemId id, const char* failure, bool wanted = true) {
    if (!wanted) return;
    if (id == nullptr || LockResource(id, 1, ServicesRecommendedTimeout()) != 0) {
      postError(ERR_SYSTEM, "%s", failure);
      failed_ = true;
      return;
    }
    id_ = id;
  }
  // id_ is set only after a successful lock, so a failed or unwanted Hold releases nothing. Where
  // two are held in one scope, C++ destroys them in reverse order, so the IO resource goes back
  // before the PDB one.
  ~Hold() {
    if (id_ != nullptr) UnlockResource(id_);
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  bool failed() const { return failed_; }

 private:
  OsSemId id_ = nullptr;
  bool failed_ = false;
};

void now(TqTimerValue* t) { readTqTimer(t); }

// Waits out the variable's own pause after a transfer. Callers do this while still holding the IO
// resource, so the next transfer cannot start before the pause is over.
void settle(const LonVar* v) {
  if (v->postTransferDelay != 0) delayUsec(v->postTransferDelay);
}

// Wire layout of a status or event value at `from` into the stored layout at `to` (to >= from,
// so it works in place from the back).
void wireToStored(uint16_t format, uint8_t* to, const uint8_t* from, uint16_t stored) {
  uint8_t w[LON_VALUE_BYTES];
  // The source is copied aside first, so `to` and `from` may be the same buffer.
  std::memcpy(w, from, stored);
  // An event is a status followed by a seven-byte date. Its date moves up by one, from wire offset
  // 5 to stored offset 6, and the status part is then handled by the block below.
  if (format == LON_NODE_EVENT) {
    for (int i = 12; i >= 8; --i) to[i] = w[i - 1];
    to[7] = w[6];
    to[6] = w[5];
  }
  // Wire bytes 02 00 05 00 07 become 02 00 00 05 00 07: the state stays first, the zero is put in
  // and the two words follow.
  if (format == LON_NODE_STATUS || format == LON_NODE_EVENT) {
    for (int i = 5; i >= 2; --i) to[i] = w[i - 1];
    to[1] = 0;
    to[0] = w[0];
    return;
  }
  std::memmove(to, w, stored);
}

// The reverse of wireToStored: byte 1 of the stored status or event is dropped and everything
// after it moves down by one. Other formats have the same bytes in both layouts.
void storedToWire(uint16_t format, const uint8_t* s, uint8_t* w, uint16_t wire) {
  if (format == LON_NODE_STATUS || format == LON_NODE_EVENT) {
    w[0] = s[0];
    for (int i = 1; i < wire; ++i) w[i] = s[i + 1];
    return;
  }
  std::memcpy(w, s, wire);
}

// Spreads a group's value over its members from the back; `wire` says whether the value is still
// in the wire layout.
void distribute(LonVar* g, bool wire) {
  int sp = g->storedSize;
  int wp = wire ? g->wireSize : g->storedSize;
  // The stored form is never shorter than the wire form, so a front-to-back pass would overwrite
  // wire bytes of later members before they were read. Going backwards, each write lands at or
  // above the bytes still waiting.
  for (int m = g->memberCount - 1; m >= 0; --m) {
    LonVar* member = g->members[m].var;
    if (member == nullptr) continue;
    sp -= member->storedSize;
    wp -= wire ? member->wireSize : member->storedSize;
    if (wire) {
      // The member's wire bytes are taken out into a zeroed buffer, because wireToStored reads the
      // longer stored size and would otherwise pick up the neighbouring member's bytes.
      uint8_t part[LON_VALUE_BYTES] = {};
      std::memcpy(part, g->value + wp, member->wireSize);
      wireToStored(member->format, g->value + sp, part, member->storedSize);
    }
    std::memcpy(member->value, g->value + sp, member->storedSize);
    member->lastTransfer = g->lastTransfer;
  }
}

// Carries an advanced date and time up through its fields.
void advanceDate(uint8_t* d, uint32_t t) {
  uint32_t year = getU16(d), month = d[2], day = d[3], hour = d[4], minute = d[5], second = d[6];
  // A 32-bit microsecond count stays below 4295 seconds, so it holds at most one whole hour and a
  // single subtraction is enough.
  if (t >= HOUR_USEC) {
    hour += 1;
    t -= HOUR_USEC;
  }
  minute += t / MINUTE_USEC;
  second += (t % MINUTE_USEC) / 1000000;
  while (second > 59) {
    second -= 60;
    ++minute;
  }
  while (minute > 59) {
    minute -= 60;
    ++hour;
  }
  while (hour > 23) {
    hour -= 24;
    ++day;
  }
  // The month is tested before each DateMonthDays call, so a stored month outside 1 to 12 is never
  // looked up. The year goes in as well because February depends on it.
  while (month >= 1 && month <= 12 && day > DateMonthDays(static_cast<uint8_t>(month),
                                                            static_cast<uint16_t>(year))) {
    day -= DateMonthDays(static_cast<uint8_t>(month), static_cast<uint16_t>(year));
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
  // Reached with a month above 12 only if the stored month was already out of range, since the
  // loop above wraps its own: month 14 becomes month 2 of the next year.
  while (month > 12) {
    month -= 12;
    ++year;
  }
  putU16(d, static_cast<uint16_t>(year));
  d[2] = static_cast<uint8_t>(month);
  d[3] = static_cast<uint8_t>(day);
  d[4] = static_cast<uint8_t>(hour);
  d[5] = static_cast<uint8_t>(minute);
  d[6] = static_cast<uint8_t>(second);
}

// Without a converter an input echoes its output mate; the pdb clock runs on from when it was set.
void defaultLastValue(LonVar* v) {
  lonWaitForPdb();
  LonVar* mate = LONVarMate(v);
  if (mate == nullptr || mate->storedSize != v->storedSize) return;
  std::memcpy(v->value, mate->value, v->storedSize);
  // The elapsed time is added to the fresh copy of the mate's value, not to the mate, so each read
  // counts from the time that was set and nothing is added twice. checkLONVarRange stamps
  // pdbDateTimeSetAt when a datetime is written.
  if (isPdb(v) && std::strcmp(v->name, "datetime") == 0 && v->direction == LON_INPUT)
    advanceDate(v->value, timeSince(&lonState.pdbDateTimeSetAt));
}

// The field an alias names in its source's stored value, with the alias's own format.
int32_t aliasField(const LonVar* v, uint32_t* field) {
  const uint8_t* at = v->aliasSource->value + v->aliasOffset;
  uint32_t raw;
  switch (v->format) {
    case LON_U8: raw = at[0]; break;
    // The sign is extended to 32 bits before the shift, so the upper bits of a negative number are
    // ones when the mask is applied.
    case LON_I16: raw = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(getU16(at)))); break;
    case LON_U16: raw = getU16(at); break;
    case LON_I32:
    case LON_U32: raw = getU32(at); break;
    default:
      postError(ERR_SYSTEM, "Alias defined for illegal format type = %d.", v->format);
      return -1;
  }
  const int shift = v->aliasShift;
  // C++ leaves a shift by the full width of 32 bits or more undefined, so such shifts are given
  // the result 0 explicitly.
  if (shift >= 32 || shift <= -32) raw = 0;
  else if (shift >= 0) raw >>= shift;
  else raw <<= -shift;
  *field = raw & v->aliasMask;
  return 0;
}

// Keeps the low bits that the format has room for. 0x12345 stored in a 16-bit format becomes
// 0x2345.
void storeNumber(LonVar* v, uint32_t n) {
  switch (v->format) {
    case LON_U8: v->value[0] = static_cast<uint8_t>(n); break;
    case LON_I16:
    case LON_U16: putU16(v->value, static_cast<uint16_t>(n)); break;
    default: putU32(v->value, n); break;
  }
}

// Reads from s, not from v->value, so that checkLONVarRange can judge a value before it is stored.
// Formats with no single number, such as texts, statuses and events, give 0.0.
double numberOf(const LonVar* v, const uint8_t* s) {
  switch (v->format) {
    case LON_U8: return s[0];
    case LON_I16: return static_cast<int16_t>(getU16(s));
    case LON_U16: return getU16(s);
    case LON_I32: return static_cast<int32_t>(getU32(s));
    case LON_U32: return getU32(s);
    case LON_FLOAT: return getFloat(s);
    case LON_DATETIME: {
      RTCDateTime dt{getU16(s), s[2], s[3], s[4], s[5], s[6]};
      return RTCStructToValue(&dt);
    }
    default: return 0.0;
  }
}

// Drops the fraction and keeps the low 32 bits. Going through int64_t makes negative numbers wrap
// in two's complement: -1.7 becomes -1 and then 0xFFFFFFFF, which a 16-bit field stores as 0xFFFF.
uint32_t truncated(double value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  // Converting a double that does not fit int64_t is undefined in C++. The bound lies just inside
  // that type's limit of about 9.22e18, and infinities are caught here too.
  if (t >= 9.2e18 || t <= -9.2e18) return 0;
  return static_cast<uint32_t>(static_cast<int64_t>(t));
}

// The state name of formats 10 and 13.
const char* stateName(uint8_t state) {
  // Looks at five entries at most and stops earlier at a null name. A table that is not set also
  // ends in "<unknown>".
  for (int i = 0; onoffMnemonics != nullptr && i < 5 && onoffMnemonics[i].name != nullptr; ++i)
    if (onoffMnemonics[i].value == state) return onoffMnemonics[i].name;
  return "<unknown>";
}

// Builds one text from several pieces. pos is where the next piece goes; once it reaches max,
// further pieces are dropped.
struct Text {
  char* buf;
  size_t max;
  size_t pos = 0;
  template <typename... A>
  void add(const char* format, A... args) {
    if (pos >= max) return;
    pos += static_cast<size_t>(execSprintf(buf + pos, max - pos, format, args...));
  }
};

void dateArgsText(Text& t, const char* print, const uint8_t* d) {
  t.add(print, d[3], DateMonthName(d[2]), getU16(d), d[4], d[5], d[6]);
}

// The variable's own printFormat does the printing, so the arguments passed for each format must
// match its conversions in number, type and order. Changing a printFormat means checking its case
// here, and checkLONVarRange as well for numeric formats.
void describe(const LonVar* v, const uint8_t* s, Text& t) {
  const char* pf = v->printFormat;
  switch (v->format) {
    case LON_U8:
    case LON_U16:
    case LON_U32: t.add(pf, static_cast<unsigned>(numberOf(v, s))); break;
    case LON_I16:
    case LON_I32: t.add(pf, static_cast<int>(numberOf(v, s))); break;
    case LON_FLOAT: t.add(pf, numberOf(v, s)); break;
    case LON_TEXT: {
      // The stored text need not end in a zero byte, so the string is bounded by storedSize.
      // Printing then stops at the first zero byte, if there is one.
      std::string text(reinterpret_cast<const char*>(s), v->storedSize);
      t.add("%s", text.c_str());
      break;
    }
    case LON_BYTES:
    case LON_WORDS: {
      const bool words = v->format == LON_WORDS;
      // printFormat is applied once per element and brings its own separator. With "%d," the bytes
      // 1, 2, 3 first give "1,2,3," and the step after the loop takes the last comma away.
      for (uint16_t i = 0; i < v->storedSize; i += words ? 2 : 1) {
        if (words) t.add(pf, static_cast<int>(getU16(s + i)));
        else t.add(pf, static_cast<int>(s[i]));
      }
      const size_t n = std::strlen(pf);
      if (n > 0 && pf[n - 1] == ',' && t.pos > 0) t.buf[--t.pos] = 0;
      break;
    }
    case LON_DATETIME: dateArgsText(t, pf, s); break;
    case LON_NODE_STATUS:
      t.add(pf, stateName(s[0]), static_cast<int>(getU16(s + 2)), static_cast<int>(getU16(s + 4)));
      break;
    case LON_PDB_STATUS:
      t.add(pf, static_cast<int>(getU16(s)), static_cast<int>(getU16(s + 2)),
            static_cast<long>(getU32(s + 4)));
      break;
    case LON_NODE_ID: {
      // Six fields of ten bytes each, which may be full and so without a terminator. The zeroed
      // eleventh byte ends each copy.
      char f[6][11] = {};
      for (int i = 0; i < 6; ++i) std::memcpy(f[i], s + 10 * i, 10);
      t.add(pf, f[0], f[1], f[2], f[3], f[4], f[5]);
      break;
    }
    case LON_NODE_EVENT: {
      const uint8_t* d = s + 6;
      t.add(pf, d[3], DateMonthName(d[2]), getU16(d), d[4], d[5], d[6], stateName(s[0]),
            static_cast<int>(getU16(s + 2)), static_cast<int>(getU16(s + 4)));
      break;
    }
    case LON_TPC_EVENT: {
      const uint8_t* d = s + 12;
      // Bytes 2 and 3 count in halves and the words at 4 and 6 in tenths: a byte of 45 prints as
      // 22.5 and a word of 235 as 23.5. The date begins at offset 12, after the float at offset 8.
      t.add(pf, d[3], DateMonthName(d[2]), getU16(d), d[4], d[5], d[6],
            static_cast<int>(getU16(s)), s[2] / 2.0, static_cast<double>(getU16(s + 4) / 10.0f),
            s[3] / 2.0, static_cast<double>(getU16(s + 6) / 10.0f),
            static_cast<double>(getFloat(s + 8)));
      break;
    }
    case LON_PDB_EVENT: {
      const uint8_t* d = s + 8;
      t.add(pf, d[3], DateMonthName(d[2]), getU16(d), d[4], d[5], d[6],
            static_cast<int>(getU16(s)), static_cast<int>(getU16(s + 2)),
            static_cast<long>(getU32(s + 4)));
      break;
    }
    default:
      postError(ERR_SYSTEM, "Unknown LON format type %d.", v->format);
      break;
  }
}

// ---- text parsing -------------------------------------------------------------------------------

[[noreturn]] void fail(int32_t status, const char* format, const char* text) {
  postError(ERR_DATA_OUT_OF_RANGE, format, text);
  LongJump(status);
}

// Splits at the separators in order; each must be found after the previous one.
bool splitAt(const std::string& text, const char* separators, std::vector<std::string>* fields) {
  size_t from = 0;
  for (const char* sep = separators; *sep != 0; ++sep) {
    const size_t at = text.find(*sep, from);
    if (at == std::string::npos) return false;
    fields->push_back(text.substr(from, at - from));
    from = at + 1;
  }
  fields->push_back(text.substr(from));
  return true;
}

// Gives one field more than there are separators, so an empty text yields one empty field and
// "1,,2" yields three. Callers check the count before they index.
std::vector<std::string> splitAll(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(sep, from);
    out.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return out;
    from = at + 1;
  }
}

long number(const std::string& field) { return std::strtol(field.c_str(), nullptr, 10); }
// Goes through a signed 64-bit parse, so "-1" wraps as well; callers narrow the result to the
// field's width.
unsigned long unumber(const std::string& field) {
  return static_cast<unsigned long>(std::strtoll(field.c_str(), nullptr, 10));
}

// Looks a state name up and returns the value from its table entry, not its position. An unknown
// name leaves with status -2, unlike the -1 of malformed texts.
uint8_t stateIndex(const std::string& name, const char* message, const std::string& text) {
  int16_t i = mnemonicIndex(name.c_str(), onoffMnemonics, sizeof(LonMnemonic), 5);
  if (i < 0) fail(-2, message, name.c_str());
  (void)text;
  return static_cast<uint8_t>(onoffMnemonics[i].value);
}

// The text order is day, month, year, while the stored order is year, month, day. Fields beyond
// the first six are ignored, so event texts can pass their whole field list.
void parseDate(const std::vector<std::string>& f, uint8_t* d, bool checked) {
  const long year = number(f[2]);
  const uint8_t month = DateMonthVal(f[1].c_str());
  const long day = number(f[0]), hour = number(f[3]), minute = number(f[4]), second = number(f[5]);
  // The month has to be settled before the day, whose upper limit comes from that month and year:
  // 29 is accepted for February 2024 but not for February 2023. Events pass checked as false and
  // store their fields merely narrowed.
  if (checked) {
    CheckIntRange(static_cast<int32_t>(year), 0, 9999, "year");
    if (month == 0) fail(-1, "Unrecognized month name: '%s'.", f[1].c_str());
    CheckIntRange(static_cast<int32_t>(day), 1, DateMonthDays(month, static_cast<uint16_t>(year)),
                  "day");
    CheckIntRange(static_cast<int32_t>(hour), 0, 23, "hour");
    CheckIntRange(static_cast<int32_t>(minute), 0, 59, "minute");
    CheckIntRange(static_cast<int32_t>(second), 0, 59, "second");
  }
  putU16(d, static_cast<uint16_t>(year));
  d[2] = month;
  d[3] = static_cast<uint8_t>(day);
  d[4] = static_cast<uint8_t>(hour);
  d[5] = static_cast<uint8_t>(minute);
  d[6] = static_cast<uint8_t>(second);
}

// The stored value of a text; throws its failure.
void parseText(const LonVar* v, const std::string& text, int16_t listIndex, uint8_t* s) {
  switch (v->format) {
    case LON_U8:
    case LON_I16:
    case LON_U16:
    case LON_I32:
    case LON_U32: {
      // A 64-bit parse followed by narrowing takes both "-1" and "4294967295" where long has only
      // 32 bits.
      const uint32_t n = listIndex >= 0 ? v->mnemonics[listIndex].value
                                        : static_cast<uint32_t>(std::strtoll(text.c_str(), nullptr, 10));
      // These comparisons depend on the order of the format numbers: the 8-bit and 16-bit integer
      // formats come before the 32-bit ones.
      if (v->format == LON_U8) s[0] = static_cast<uint8_t>(n);
      else if (v->format <= LON_U16) putU16(s, static_cast<uint16_t>(n));
      else putU32(s, n);
      break;
    }
    case LON_FLOAT: {
      const float f = listIndex >= 0 ? static_cast<float>(static_cast<uint16_t>(v->mnemonics[listIndex].value))
                                     : static_cast<float>(std::strtod(text.c_str(), nullptr));
      uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      putU32(s, bits);
      break;
    }
    case LON_TEXT:
    case LON_BYTES:
      // A byte array printed with "%c" is taken as characters, not as comma-separated numbers.
      // Short input is padded with spaces to storedSize.
      if (v->format == LON_TEXT || std::strcmp(v->printFormat, "%c") == 0) {
        if (text.size() > v->storedSize) fail(-1, "Input string too long '%s'.", text.c_str());
        std::memset(s, ' ', v->storedSize);
        std::memcpy(s, text.data(), text.size());
      } else {
        const std::vector<std::string> f = splitAll(text, ',');
        // Too few numbers are refused, while surplus ones are ignored. Each number keeps only its
        // low eight bits.
        if (f.size() < v->storedSize) fail(-1, "Illegal byte data format '%s'.", text.c_str());
        for (uint16_t i = 0; i < v->storedSize; ++i) s[i] = static_cast<uint8_t>(number(f[i]));
      }
      break;
    case LON_WORDS: {
      const std::vector<std::string> f = splitAll(text, ',');
      const uint16_t words = v->storedSize / 2;
      if (f.size() < words) fail(-1, "Illegal word data format '%s'.", text.c_str());
      for (uint16_t i = 0; i < words; ++i) putU16(s + 2 * i, static_cast<uint16_t>(number(f[i])));
      break;
    }
    case LON_DATETIME: {
      std::vector<std::string> f;
      if (!splitAt(text, "-- ::", &f)) fail(-1, "Illegal date/time format '%s'.", text.c_str());
      parseDate(f, s, true);
      break;
    }
    case LON_NODE_STATUS:
    case LON_PDB_STATUS: {
      std::vector<std::string> f;
      if (!splitAt(text, "//", &f)) fail(-1, "Illegal state format '%s'.", text.c_str());
      if (v->format == LON_NODE_STATUS) {
        s[0] = stateIndex(f[0], "Unknown LON node state '%s'.", text);
        putU16(s + 2, static_cast<uint16_t>(unumber(f[1])));
        putU16(s + 4, static_cast<uint16_t>(unumber(f[2])));
      } else {
        putU16(s, static_cast<uint16_t>(unumber(f[0])));
        putU16(s + 2, static_cast<uint16_t>(unumber(f[1])));
        putU32(s + 4, static_cast<uint32_t>(unumber(f[2])));
      }
      break;
    }
    case LON_NODE_ID: {
      const std::vector<std::string> f = splitAll(text, ',');
      if (f.size() < 6) fail(-1, "Illegal id format '%s'.", text.c_str());
      for (int i = 0; i < 6; ++i) {
        // Each field is zero-filled and cut at ten bytes; describe prints the same 60-byte layout.
        std::memset(s + 10 * i, 0, 10);
        std::memcpy(s + 10 * i, f[static_cast<size_t>(i)].data(),
                    std::min<size_t>(10, f[static_cast<size_t>(i)].size()));
      }
      break;
    }
    case LON_NODE_EVENT:
    case LON_PDB_EVENT: {
      std::vector<std::string> f;
      // Eight separators make nine fields: 0 to 5 are the date and time, 6 to 8 the status part.
      // The date is stored after the status, at offset 6 for a node event and at offset 8 for a
      // PDB event.
      if (!splitAt(text, "-- :: //", &f)) fail(-1, "Illegal event format '%s'.", text.c_str());
      if (v->format == LON_NODE_EVENT) {
        s[0] = stateIndex(f[6], "Unknown LON node event state '%s'.", text);
        putU16(s + 2, static_cast<uint16_t>(unumber(f[7])));
        putU16(s + 4, static_cast<uint16_t>(unumber(f[8])));
        parseDate(f, s + 6, false);
      } else {
        putU16(s, static_cast<uint16_t>(unumber(f[6])));
        putU16(s + 2, static_cast<uint16_t>(unumber(f[7])));
        putU32(s + 4, static_cast<uint32_t>(unumber(f[8])));
        parseDate(f, s + 8, false);
      }
      break;
    }
    case LON_TPC_EVENT:
      postError(ERR_DATA_OUT_OF_RANGE, "Event type %d not supported as output variable.",
                v->format);
      LongJump(-1);
    default:
      postError(ERR_SYSTEM, "Unknown LON format type %d.", v->format);
      LongJump(-1);
  }
}

}  // namespace

// Returns a pointer into the shared node table, or null. An unknown node is posted only when a
// table exists, so without one the lookup fails silently.
LonVar* lonLookup(const char* node, const char* var, uint16_t direction) {
  const int16_t n = LONNodeIndex(node);
  if (n < 0) {
    if (lonNodes != nullptr) postError(ERR_DATA_OUT_OF_RANGE, "Unrecognized LON node '%s'.", node);
    return nullptr;
  }
  const int16_t i = LONVarIndex(n, var, direction);
  if (i < 0) {
    postError(ERR_DATA_OUT_OF_RANGE, "Unrecognized LON %s variable '%s' for node '%s'.",
              direction == LON_INPUT ? "input" : "output", var, node);
    return nullptr;
  }
  return &lonNodes[n].variables[i];
}

// Brings a value up to date, or with fresh 0 only reports its age. Aliases and group members are
// redirected to the variable that is really transferred. On success v->value is in the stored
// layout.
int32_t updateLONVarBitsAndAge(LonVar* v, const uint8_t* param, uint16_t paramLength,
                               uint8_t fresh, uint32_t* ageUsec) {
  if (v == nullptr) return -1;
  uint32_t scratchAge = 0;
  uint32_t* age = ageUsec != nullptr ? ageUsec : &scratchAge;
  // The PDB resource is taken before the IO resource, here and in lonWriteBits. Keep that order,
  // since two tasks taking them in opposite orders could wait for each other.
  Hold pdb(lonState.lonPdbResource, "Error locking PDB resource.", isPdb(v));
  if (pdb.failed()) return -1;
  if (v->kind == LON_INDIVIDUAL && v->aliasSource != nullptr) {
    // The source is refreshed first, and the alias's bits are then cut from its new value. With
    // fresh 0 the field is still taken again from what the source holds. The age reported is the
    // source's.
    const int32_t status = updateLONVarBitsAndAge(v->aliasSource, nullptr, 0, fresh, age);
    if (status != 0) return status;
    uint32_t field = 0;
    if (aliasField(v, &field) != 0) return -1;
    storeNumber(v, field);
    return 0;
  }
  // Selector 0 marks a member with no transfer of its own. Its whole group is read, and distribute
  // then fills in this member's value.
  if (v->kind == LON_INDIVIDUAL && v->selector == 0 && v->groupParent != nullptr)
    return updateLONVarBitsAndAge(v->groupParent, param, paramLength, fresh, age);
  if (!fresh) {
    *age = timeSince(&v->lastTransfer);
    return 0;
  }
  Hold io(lonState.lonIoResource, "Error locking LON IOPack resource.");
  if (io.failed()) return -1;
  bool simulated = false;
  if (lonState.lonConverterAddress != 0 && BusMsControlLevel() == 0) {
    // The electronics are not touched at control level 0: nothing arrives, and the value, kept
    // in its stored layout, must not be taken for wire bytes again (each read would shift a
    // status word's warnings and shutdowns by a byte and raise faults that are not there).
    *age = timeSince(&v->lastTransfer);
    return 0;
  }
  if (lonState.lonConverterAddress != 0) {
    uint8_t reply[LON_VALUE_BYTES];
    // The transfer works on a copy, so a failed read leaves the last value and its time as they
    // were.
    std::memcpy(reply, v->value, sizeof reply);
    const int32_t status = getLONValue(static_cast<uint8_t>(v->selector), param, paramLength,
                                       static_cast<uint8_t>(v->wireSize), reply);
    if (status != 0) return status;
    std::memcpy(v->value, reply, sizeof reply);
    now(&v->lastTransfer);
    settle(v);
  } else {
    // The mate's value is already in the stored layout. The simulated flag therefore keeps both
    // branches below from converting it a second time.
    defaultLastValue(v);
    simulated = true;
    now(&v->lastTransfer);
  }
  *age = timeSince(&v->lastTransfer);
  if (v->kind == LON_GROUP) {
    distribute(v, !simulated);
  } else if (!simulated) {
    wireToStored(v->format, v->value, v->value, v->storedSize);
  }
  return 0;
}

// The outputs are cleared before any check, so a caller that ignores the status sees 0 and not
// leftovers. Both pointers may be null.
int32_t LONGetVarValueSub(LonVar* v, uint8_t fresh, double* out, uint32_t* ageUsec) {
  if (out != nullptr) *out = 0.0;
  if (ageUsec != nullptr) *ageUsec = 0;
  if (v == nullptr) return -1;
  const int32_t status = updateLONVarBitsAndAge(v, nullptr, 0, fresh, ageUsec);
  if (status != 0) return status;
  if (v->format > LON_PDB_EVENT) {
    postError(ERR_SYSTEM, "Unknown LON format type %d.", v->format);
    return 0;
  }
  if (out != nullptr) *out = numberOf(v, v->value);
  return 0;
}

int32_t LONReadVarValue(const char* node, const char* var) {
  // A failed lookup passes null on, which updateLONVarBitsAndAge answers with -1. The value itself
  // is only stored, for later calls with fresh 0.
  return updateLONVarBitsAndAge(lonLookup(node, var, LON_INPUT), nullptr, 0, 1, nullptr);
}

int32_t LONGetVarValue(const char* node, const char* var, uint8_t fresh, double* out) {
  if (out != nullptr) *out = 0.0;
  LonVar* v = lonLookup(node, var, LON_INPUT);
  if (v == nullptr) return -1;
  return LONGetVarValueSub(v, fresh, out, nullptr);
}

int32_t LONGetVarValueAndAge(const char* node, const char* var, uint8_t fresh, double* out,
                             uint32_t* ageUsec) {
  if (out != nullptr) *out = 0.0;
  if (ageUsec != nullptr) *ageUsec = 0;
  LonVar* v = lonLookup(node, var, LON_INPUT);
  if (v == nullptr) return -1;
  return LONGetVarValueSub(v, fresh, out, ageUsec);
}

int LONGetVarValueAndAgeCmd(const char* node, const char* var, int fresh) {
  double value = 0.0;
  uint32_t age = 0;
  const int32_t status = LONGetVarValueAndAge(node, var, fresh != 0 ? 1 : 0, &value, &age);
  if (status == 0) osPrintf("%s:%s = %g, age = %lu usec\n", node, var, value,
                            static_cast<unsigned long>(age));
  return status;
}

// param is handed to the converter along with the read request; it is used only for a fresh read
// and is not passed on for an alias. With text null the read still takes place and its status is
// returned. length must be the size of text.
int32_t LONGetVarDescSub(const char* node, const char* var, const uint8_t* param,
                         uint16_t paramLength, uint8_t fresh, uint16_t length, char* text) {
  LonVar* v = lonLookup(node, var, LON_INPUT);
  if (text != nullptr) text[0] = 0;
  if (v == nullptr) return -1;
  const int32_t status = updateLONVarBitsAndAge(v, param, paramLength, fresh, nullptr);
  if (status != 0 || text == nullptr) return status;
  uint8_t copy[LON_VALUE_BYTES];
  std::memcpy(copy, v->value, sizeof copy);
  Text t{text, length};
  describe(v, copy, t);
  return 0;
}

int32_t LONGetVarDesc(const char* node, const char* var, uint8_t fresh, uint16_t length,
                      char* text) {
  return LONGetVarDescSub(node, var, nullptr, 0, fresh, length, text);
}

// Numeric formats are compared with minimum and maximum, both inclusive; the others pass without a
// range test.
int32_t checkLONVarRange(LonVar* v, const uint8_t* stored) {
  if (v->format > LON_PDB_EVENT) {
    postError(ERR_SYSTEM, "Unknown LON format type %d.", v->format);
    return -1;
  }
  char message[81];
  // The message is formatted twice. Here each %%s becomes %s and the printFormat is inserted three
  // times, so with "%d" the result ends in "value '%d' out of range [%d,%d]." postError then fills
  // in the numbers.
  std::snprintf(message, sizeof message, "LON node '%%s' variable '%%s' value '%s' out of range [%s,%s].",
                v->printFormat, v->printFormat, v->printFormat);
  if (v->format <= LON_FLOAT) {
    const double value = numberOf(v, stored);
    // Written as a test for being inside the range, so that a NaN, for which both comparisons are
    // false, is refused.
    if (value >= v->minimum && value <= v->maximum) return 0;
    if (v->format == LON_FLOAT) {
      // The three posts differ only in argument type, because the inserted printFormat expects a
      // double, an int or an unsigned, as in describe.
      postError(ERR_SYSTEM, message, v->node->name, v->name, value, v->minimum, v->maximum);
    } else if (v->format == LON_I16 || v->format == LON_I32) {
      postError(ERR_SYSTEM, message, v->node->name, v->name, static_cast<int>(value),
                static_cast<int>(v->minimum), static_cast<int>(v->maximum));
    } else {
      postError(ERR_SYSTEM, message, v->node->name, v->name, static_cast<unsigned>(value),
                static_cast<unsigned>(v->minimum), static_cast<unsigned>(v->maximum));
    }
    return -1;
  }
  // The check also starts the simulated clock: defaultLastValue adds the time passed since this
  // stamp to the datetime that was written.
  if (v->format == LON_DATETIME && std::strcmp(v->name, "datetime") == 0)
    now(&lonState.pdbDateTimeSetAt);
  return 0;
}

// Works in the order check, convert, send, store, so a value that is out of range or fails to send
// never replaces the stored one. With send 0 the value is only stored, yet the transfer time is
// still renewed.
int32_t lonWriteBits(LonVar* v, const uint8_t* stored, uint8_t send, bool takePdb) {
  if (v == nullptr) return -1;
  Hold pdb(lonState.lonPdbResource, "Error locking PDB resource.", takePdb && isPdb(v));
  if (pdb.failed()) return -1;
  if (v->kind == LON_INDIVIDUAL && v->aliasSource != nullptr) {
    // An alias is a view of another variable's bits: writing it would change only the view.
    postError(ERR_SYSTEM, "LON variable '%s:%s' is an alias and cannot be written.", v->node->name,
              v->name);
    return -1;
  }
  // A member cannot travel alone, so the group's value is put together from the other members'
  // stored values and the new one. With member sizes 1, 2 and 6, writing the second replaces bytes
  // 1 and 2. The other members' stored values must therefore be current; LONUpdateOutputVal can
  // bring them in line with the inputs.
  if (v->kind == LON_INDIVIDUAL && v->selector == 0 && v->groupParent != nullptr) {
    LonVar* g = v->groupParent;
    uint8_t value[LON_VALUE_BYTES] = {};
    uint16_t at = 0;
    for (uint16_t m = 0; m < g->memberCount; ++m) {
      const LonVar* member = g->members[m].var;
      std::memcpy(value + at, member == v ? stored : member->value, member->storedSize);
      at = static_cast<uint16_t>(at + member->storedSize);
    }
    // takePdb is false because this call already holds the PDB resource if the variable needs it.
    return lonWriteBits(g, value, send, false);
  }
  uint8_t wire[LON_VALUE_BYTES] = {};
  if (v->kind == LON_INDIVIDUAL) {
    const int32_t status = checkLONVarRange(v, stored);
    if (status != 0) return status;
    storedToWire(v->format, stored, wire, v->wireSize);
    Hold io(lonState.lonIoResource, "Error locking LON IOPack resource.");
    if (io.failed()) return -1;
    // The queue flag is not consulted here: individual variables go out at once, even between
    // LONQueueGroupSends and LONFlushGroupSends.
    if (send) {
      const int32_t sent = setLONValue(static_cast<uint8_t>(v->selector),
                                       static_cast<uint8_t>(v->wireSize), wire);
      if (sent != 0) return sent;
    }
    now(&v->lastTransfer);
    settle(v);
    std::memcpy(v->value, stored, v->storedSize);
    return 0;
  }
  // Two offsets run side by side because the layouts differ in length: a status member advances sp
  // by 6 and wp by 5. All members are checked before anything is sent, so one bad value refuses
  // the whole group.
  uint16_t sp = 0, wp = 0;
  for (uint16_t m = 0; m < v->memberCount; ++m) {
    LonVar* member = v->members[m].var;
    const int32_t status = checkLONVarRange(member, stored + sp);
    if (status != 0) return status;
    storedToWire(member->format, stored + sp, wire + wp, member->wireSize);
    sp = static_cast<uint16_t>(sp + member->storedSize);
    wp = static_cast<uint16_t>(wp + member->wireSize);
  }
  // While sends are queued the group is stored and stamped as usual, but the transfer is left to
  // LONFlushGroupSends, which finds it by the sendPending mark set at the end.
  const bool due = send && !lonState.lonGroupSendsQueued;
  Hold io(lonState.lonIoResource, "Error locking LON IOPack resource.");
  if (io.failed()) return -1;
  if (due) {
    const int32_t sent = setLONValue(static_cast<uint8_t>(v->selector),
                                     static_cast<uint8_t>(v->wireSize), wire);
    if (sent != 0) return sent;
  }
  now(&v->lastTransfer);
  settle(v);
  sp = 0;
  for (uint16_t m = 0; m < v->memberCount; ++m) {
    LonVar* member = v->members[m].var;
    std::memcpy(member->value, stored + sp, member->storedSize);
    member->lastTransfer = v->lastTransfer;
    sp = static_cast<uint16_t>(sp + member->storedSize);
  }
  std::memcpy(v->value, stored, v->storedSize);
  if (send && lonState.lonGroupSendsQueued) v->sendPending = 1;
  return 0;
}

int32_t setLONVarBits(LonVar* v, const uint8_t* stored, uint8_t send) {
  return lonWriteBits(v, stored, send, true);
}

// Numbers are cut or rounded to the variable's format before the range check in lonWriteBits, so
// the check sees what would really be stored: 256.0 for an 8-bit variable is checked as 0.
int32_t LONSetVarValue(const char* node, const char* var, double value, uint8_t send) {
  LonVar* v = lonLookup(node, var, LON_OUTPUT);
  if (v == nullptr) return -1;
  uint8_t stored[LON_VALUE_BYTES] = {};
  switch (v->format) {
    case LON_U8:
    case LON_I16:
    case LON_U16:
    case LON_I32:
    case LON_U32: {
      const uint32_t n = truncated(value);
      if (v->format == LON_U8) stored[0] = static_cast<uint8_t>(n);
      else if (v->format <= LON_U16) putU16(stored, static_cast<uint16_t>(n));
      else putU32(stored, n);
      break;
    }
    case LON_FLOAT: {
      const float f = static_cast<float>(value);
      uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      putU32(stored, bits);
      break;
    }
    case LON_DATETIME: {
      RTCDateTime dt{};
      RTCValueToStruct(truncated(value), &dt);
      putU16(stored, dt.year);
      stored[2] = dt.month;
      stored[3] = dt.day;
      stored[4] = dt.hour;
      stored[5] = dt.minute;
      stored[6] = dt.second;
      break;
    }
    case LON_TEXT:
    // A number has no meaning for these formats, so the value is ignored and the field filled with
    // spaces. The formats that fall to the default branch are written as all zeros.
    case LON_NODE_ID: std::memset(stored, ' ', v->storedSize); break;
    default:
      if (v->format > LON_PDB_EVENT) {
        postError(ERR_SYSTEM, "Unknown LON format type %d.", v->format);
        return -1;
      }
      break;
  }
  return lonWriteBits(v, stored, send, true);
}

// Statuses tell the failures apart: -3 for an unknown mnemonic, -2 for an unknown state name, -1
// for most malformed texts. On success the result of lonWriteBits is returned.
int32_t LONSetVarDesc(const char* node, const char* var, const char* text, uint8_t send) {
  LonVar* v = lonLookup(node, var, LON_OUTPUT);
  if (v == nullptr) return -1;
  const std::string copy = text != nullptr ? text : "";
  int16_t listIndex = -1;
  // A variable with a mnemonic list accepts only names from that list; a plain number is refused
  // unless it is itself an entry.
  if (v->kind == LON_INDIVIDUAL && v->mnemonics != nullptr) {
    listIndex = mnemonicIndex(copy.c_str(), v->mnemonics, sizeof(LonMnemonic), -1);
    if (listIndex < 0) {
      postError(ERR_DATA_OUT_OF_RANGE,
                "Unrecognized mnemonic '%s' for LON node '%s' variable '%s'.", copy.c_str(), node,
                var);
      return -3;
    }
  }
  // This stands outside the CatchLongJump below, so a jump raised here goes on to the caller.
  if (copy.size() > DESC_MAX)
    errorRaise(ERR_DATA_OUT_OF_RANGE, "LON var desc > %d bytes.", static_cast<int>(DESC_MAX));
  uint8_t stored[LON_VALUE_BYTES] = {};
  const int32_t caught = CatchLongJump([&] { parseText(v, copy, listIndex, stored); });
  if (caught != 0) {
    // fail has already posted its own message for -1 and -2, and ERR_DATA_OUT_OF_RANGE is treated
    // the same way. Only other codes get a general message here.
    if (caught != ERR_DATA_OUT_OF_RANGE && caught != -1 && caught != -2)
      postError(ERR_DATA_OUT_OF_RANGE, "Invalid format '%s' for %s variable %s.", copy.c_str(),
                node, var);
    return caught;
  }
  return lonWriteBits(v, stored, send, true);
}

// Lets several member writes share one transfer: after this call, three writes to members of one
// group only update its value, and the flush sends the group once. Each batch must end with
// LONFlushGroupSends, which clears the flag.
int32_t LONQueueGroupSends() {
  lonState.lonGroupSendsQueued = 1;
  return 0;
}

int32_t LONFlushGroupSends() {
  int32_t status = 0;
  if (lonState.lonNodeCount == 0) {
    // A model without a LON network (no nodes, and no LIOP to take): nothing can be pending.
    // Taking the absent lock would fail every batch of zone writes on such a model.
    lonState.lonGroupSendsQueued = 0;
    return 0;
  }
  {
    Hold io(lonState.lonIoResource, "Error locking LON IOPack resource.");
    if (io.failed()) {
      status = -1;
    } else {
      // A jump out of a transfer is caught inside the lock's scope, so the Hold still releases the
      // IO resource and the queue flag below is still cleared.
      const int32_t caught = CatchLongJump([&] {
        // The first failure ends both loops. sendPending is cleared only after a successful send,
        // so the groups not reached keep their mark and the next flush tries them again.
        for (uint16_t n = 0; n < lonState.lonNodeCount && status == 0; ++n) {
          LonNode& node = lonNodes[n];
          for (uint16_t i = 0; i < node.variableCount && status == 0; ++i) {
            LonVar* v = &node.variables[i];
            if (v->kind != LON_GROUP || !v->sendPending) continue;
            status = setLONValue(static_cast<uint8_t>(v->selector),
                                 static_cast<uint8_t>(v->wireSize), v->value);
            if (status != 0) break;
            now(&v->lastTransfer);
            settle(v);
            v->sendPending = 0;
          }
        }
      });
      if (status == 0) status = caught;
    }
  }
  // Cleared on failure as well, so later group writes go out directly again.
  lonState.lonGroupSendsQueued = 0;
  return status;
}

// Copies an input's stored value into the output variable that mirrors it, without sending
// anything. A later write to one member then starts from what was last read for the others.
// Aliases and group members are followed to the variable that holds the transfer.
int32_t LONUpdateOutputVal(const char* node, const char* var) {
  LonVar* v = lonLookup(node, var, LON_INPUT);
  if (v == nullptr) return -1;
  if (v->kind == LON_INDIVIDUAL && v->aliasSource != nullptr)
    return LONUpdateOutputVal(v->aliasSource->node->name, v->aliasSource->name);
  if (v->kind == LON_INDIVIDUAL && v->selector == 0 && v->groupParent != nullptr)
    return LONUpdateOutputVal(v->groupParent->node->name, v->groupParent->name);
  LonVar* mate = LONVarMate(v);
  if (mate == nullptr || mate->kind != v->kind || mate->storedSize != v->storedSize) {
    postError(ERR_SYSTEM, "LON variable '%s:%s' does not have an equivalent output mate.", node,
              var);
    return -1;
  }
  if (v->kind == LON_GROUP) {
    // Equal total sizes are not enough: sizes 2 and 4 would match 4 and 2, and the bytes would
    // land in the wrong members. Count and sizes are therefore compared one by one before anything
    // is copied.
    bool equal = mate->memberCount == v->memberCount;
    for (uint16_t m = 0; equal && m < v->memberCount; ++m)
      equal = v->members[m].var->storedSize == mate->members[m].var->storedSize;
    if (!equal) {
      postError(ERR_SYSTEM, "LON variable '%s:%s' does not have output mate with equiv members.",
                node, var);
      return -1;
    }
    // Both the members' values and the group's own value are copied, since lonWriteBits builds a
    // group from the members while a flush sends from the group.
    for (uint16_t m = 0; m < v->memberCount; ++m)
      std::memcpy(mate->members[m].var->value, v->members[m].var->value,
                  v->members[m].var->storedSize);
  }
  std::memcpy(mate->value, v->value, v->storedSize);
  return 0;
}

// The two date helpers go straight to the clock service and need neither a LON network nor its
// locks.
uint32_t DateValue(const char* text) { return RTCDMYTToUNIX(text); }

char* DateString(uint32_t seconds, uint16_t length, char* text) {
  return RTCUNIXToDMYT(seconds, length, text);
}
