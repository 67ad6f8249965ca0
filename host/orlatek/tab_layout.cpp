/*
 * Splits a line at its TABs and draws or measures the fields through one shared walk. The walk
 * adds up the stops and hands each field to a callback, which either draws it and erases the gap
 * before it, or keeps the furthest right edge. The table is a movable block, so a call that reads
 * or changes it locks it first and uses the header pointer only until it returns. Widths come from
 * the measuring DC when one is set.
 */
#include "host/orlatek/tab_layout.h"

#include <algorithm>
#include <cstring>

namespace {

struct TabEntry {
  int32_t position;
  int16_t alignment;
};

// The block: this header, then the entries 0 to n.
struct TabHeader {
  int32_t n;
  HDC dc;
};

// One entry more than n, for entry 0: a table of 3 stops holds 4 entries.
size_t tableBytes(int n) { return sizeof(TabHeader) + sizeof(TabEntry) * (n + 1); }

TabEntry* entriesOf(TabHeader* header) {
  return reinterpret_cast<TabEntry*>(reinterpret_cast<char*>(header) + sizeof(TabHeader));
}
const TabEntry* entriesOf(const TabHeader* header) {
  return reinterpret_cast<const TabEntry*>(reinterpret_cast<const char*>(header) +
                                           sizeof(TabHeader));
}

// Locks the table for the length of one call.
class TableLock {
 public:
  explicit TableLock(TabTable table)
      : table_(table),
        header_(table != nullptr ? static_cast<TabHeader*>(LocalLock(table)) : nullptr) {}
  ~TableLock() {
    // A failed or null lock has nothing to undo, so the lock count stays balanced.
    if (header_ != nullptr) LocalUnlock(table_);
  }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
  TabHeader* get() const { return header_; }

 private:
  TabTable table_;
  TabHeader* header_;
};

int extent(HDC dc, const char* text, int length) {
  if (length <= 0) return 0;
  SIZE size{};
  GetTextExtentPoint32A(dc, text, length, &size);
  return size.cx;
}

// The distance of an entry's stop from the previous stop.
int stopOffset(const TabEntry& entry, int digitWidth) {
  // With digits 8 units wide, position 5 gives 40 units and position -12 gives 12.
  return entry.position >= 0 ? entry.position * digitWidth : -entry.position;
}

int dotAt(const char* text, int length) {
  const void* dot = std::memchr(text, '.', static_cast<size_t>(length));
  return dot != nullptr ? static_cast<int>(static_cast<const char*>(dot) - text) : -1;
}

// How far a field reaches right of its stop.
int fieldReach(HDC measuring, const char* text, int length, int alignment) {
  switch (alignment) {
    case kTabRight:
      return 0;
    case kTabCentre:
      return extent(measuring, text, length) / 2;
    case kTabDecimal: {
      const int dot = dotAt(text, length);
      // For "12.50" only ".50" counts, since "12" ends at the stop.
      return dot >= 0 ? extent(measuring, text + dot, length - dot)
                      : extent(measuring, text, length);
    }
    default:
      return extent(measuring, text, length);
  }
}

// Calls field(text, length, stop, entry) for every field of the line, stops as the table lays
// them out.
template <typename Field>
void fieldsWalk(const TabHeader& table, const char* text, int length, int x, int digitWidth,
                Field field) {
  const TabEntry* entries = entriesOf(&table);
  int base = x;
  int k = 0;
  int start = 0;
  for (int i = 0; i < length; ++i) {
    if (text[i] != '\t') continue;
    base += stopOffset(entries[k], digitWidth);
    field(text + start, i - start, base, entries[k]);
    // k stays at n once there, so with n = 1 the text "a\tb\tc" uses entries 0, 1 and 1, and c's
    // stop lies one more offset right of b's.
    if (k < table.n) ++k;
    start = i + 1;
  }
  // A line ending in a TAB gets no last field, while an empty field between two TABs is still
  // passed on with length 0.
  if (start < length) {
    base += stopOffset(entries[k], digitWidth);
    field(text + start, length - start, base, entries[k]);
  }
}

}  // namespace

TabTable TabTableCreate(int n) {
  if (n < 0) return nullptr;
  // The zero fill makes each entry {0, left} and leaves the measuring DC null.
  TabTable table = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, tableBytes(n));
  if (table == nullptr) return nullptr;
  {
    // The scope ends the lock before the handle goes out; after a failed lock the destructor finds
    // a null header and leaves the freed handle alone.
    TableLock lock(table);
    if (lock.get() == nullptr) {
      LocalFree(table);
      return nullptr;
    }
    lock.get()->n = n;
  }
  return table;
}

void TabTableFree(TabTable table) {
  if (table != nullptr) LocalFree(table);
}

int TabStopSet(TabTable table, int k, int alignment, int32_t position) {
  TableLock lock(table);
  TabHeader* header = lock.get();
  // k = 0 is refused, which keeps entry 0 at the line's start.
  if (header == nullptr || k < 1 || k > header->n) return -1;
  entriesOf(header)[k].position = position;
  entriesOf(header)[k].alignment = static_cast<int16_t>(alignment);
  return k;
}

HDC TabTableDcSet(TabTable table, HDC dc) {
  TableLock lock(table);
  if (lock.get() == nullptr) return nullptr;
  HDC previous = lock.get()->dc;
  lock.get()->dc = dc;
  return previous;
}

int DigitWidthGet(HDC dc) { return extent(dc, "0123456789", 10) / 10; }

int TextOutAligned(HDC dc, HDC measuring, int x, int y, const char* text, int length,
                   int alignment) {
  if (length <= 0) return x;
  switch (alignment) {
    case kTabRight:
      x -= extent(measuring, text, length);
      break;
    case kTabCentre:
      x -= extent(measuring, text, length) / 2;
      break;
    case kTabDecimal: {
      const int dot = dotAt(text, length);
      // Without a '.' the whole text ends at x, as if right-aligned.
      if (dot < 0) {
        TextOutA(dc, x - extent(measuring, text, length), y, text, length);
        return x;
      }
      if (dot > 0) TextOutA(dc, x - extent(measuring, text, dot), y, text, dot);
      text += dot;
      length -= dot;
      break;
    }
    default:
      break;
  }
  TextOutA(dc, x, y, text, length);
  return x + extent(measuring, text, length);
}

int TabTextOut(TabTable table, HDC dc, int x, int y, const char* text, int length) {
  TableLock lock(table);
  const TabHeader* header = lock.get();
  if (header == nullptr) return -1;
  const bool screen = header->dc == nullptr;
  HDC measuring = screen ? dc : header->dc;
  TEXTMETRICA metrics{};
  GetTextMetricsA(measuring, &metrics);
  const int height = metrics.tmHeight;
  HBRUSH erase = CreateSolidBrush(GetBkColor(measuring));
  const int w = DigitWidthGet(measuring);
  int end = x;
  fieldsWalk(*header, text, length, x, w,
             [&](const char* field, int n, int stop, const TabEntry& entry) {
               // On the screen the gap since the previous field is erased.
               if (screen && stop > end) {
                 // The gap runs up to the stop, so a right-aligned or centred field is drawn over
                 // ground already erased.
                 const RECT gap{end, y, stop, y + height};
                 FillRect(dc, &gap, erase);
               }
               end = TextOutAligned(dc, measuring, stop, y, field, n, entry.alignment);
             });
  DeleteObject(erase);
  return 0;
}

uint32_t TabTextMeasure(TabTable table, HDC dc, const char* text, int length) {
  TableLock lock(table);
  const TabHeader* header = lock.get();
  if (header == nullptr) return 0x10000;
  HDC measuring = header->dc != nullptr ? header->dc : dc;
  // At least 1, because the result divides by w.
  const int w = std::max(DigitWidthGet(measuring), 1);
  int right = 0;
  fieldsWalk(*header, text, length, 0, w,
             [&](const char* field, int n, int stop, const TabEntry& entry) {
               right = std::max(right, stop + fieldReach(measuring, field, n, entry.alignment));
             });
  // With w = 8 and right = 100 the result is 0x0008000C: 12 digit widths, 96 units, the remainder
  // of 4 dropped.
  return (static_cast<uint32_t>(w & 0xFFFF) << 16) | static_cast<uint32_t>((right / w) & 0xFFFF);
}
