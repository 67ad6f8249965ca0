// The status happening reporter: happening lookup, the action chains, register conditions,
// events and their summaries up to the status byte, the error queue with its circular text area,
// and the register reads and settings. Everything is sized at open from the table; the text area
// is shared by every queued error, so storing and consuming a text must never touch the bytes of
// another queued text.
#include "firmware/parser/status_reporter.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "firmware/parser/message_catalogue.h"
#include "firmware/parser/pyx_os.h"
#include "platform/kernel/kernel.h"

// Turns happening codes into register events, conditions, queued errors and status byte bits. A
// write looks up the happening's record and runs its chain of actions under the reporter's lock; a
// changed register then passes its summary to its parent, up to the status byte, which is kept by
// the registered stream. Error entries and their explanatory texts lie in two separate rings,
// filled in the same order, so a reader must take an entry and its text together, as
// statusReadString does. The table given at open is referenced throughout and must outlive the
// reporter.
const char* const HR_TEXT_NO_ERROR = "No error";
const char* const HR_TEXT_QUEUE_OVERFLOW = "Queue overflow";
const char* const HR_TEXT_NO_ROOM = "(Not enough room for explanatory text)";
const char* const shr_ident = "@(#)Pyx Rev: 3.00 ; shr Rev 1.00";

namespace {

// Explanatory texts of queued errors are wrapped and bounded to this many characters.
constexpr int kWrappedMax = 127;

// Fills the last queue slot in place of the error that would have taken it. It has static storage
// because queue entries keep only a pointer to their action.
constexpr HappeningAction kOverflowAction = {nullptr, HR_ACT_QUEUE_TEXT, -350, nullptr,
                                             "Queue overflow"};

// Tells the reader what an entry owns in the text area. kOnePiece and kWrapped own bytes there;
// kNoText and kNoRoom own none, and consuming bytes for them would take the text of a later entry.
enum TextState : int16_t { kNoText = 0, kOnePiece = 1, kWrapped = 2, kNoRoom = 3 };

// The number and standard text are not copied: they are read through action when the entry is
// taken out.
struct QueueEntry {
  const HappeningAction* action;
  int16_t textState;
};

struct RegisterState {
  uint16_t condition;
  // Chooses which changes of a condition bit latch an event: positiveFilter those from 0 to 1,
  // negativeFilter those from 1 to 0.
  uint16_t positiveFilter;
  uint16_t negativeFilter;
  uint16_t enable;
  uint16_t event;
  // A 1 marks a bit that happenings drive directly, and its event stays latched until read. A 0
  // marks a bit that carries the summary of a child register, and its event follows that child.
  uint16_t directMask;
  const RegisterDescriptor* descriptor;
};

struct Reporter {
  // Must stay the first member: callers hold a pointer to it, and self() casts that pointer back
  // to the whole object.
  HrReporter ops;
  PyxMemMgr* memmgr;
  PyxMCatalogHandle* mcat;
  ScpiStream* stream;
  void* notifyArg;
  HrErrorNotify notify;
  // Both indexes name the slot used last, so they are advanced before use. Equal indexes mean an
  // empty queue.
  int16_t writeIndex;
  int16_t readIndex;
  int16_t slotCount;
  char* textBuffer;  // formatting buffer (maxMessageLength + 1), then the text area
  char* readPos;
  char* writePos;
  char* first;
  char* last;  // last usable byte; the byte after it is the end mark of a wrapped first piece
  // readPos equals writePos both when the area is empty and when it is completely full; this flag
  // tells the two apart.
  bool empty;
  QueueEntry* slots;
  const ReporterTable* table;
  RegisterState* registers;
  PyxSemaphore* lock;
};

Reporter* self(HrReporter* r) { return reinterpret_cast<Reporter*>(r); }

// Holds the reporter's lock for a scope, so early returns release it too. The error callback is
// called inside such a scope and therefore runs with the lock held.
class Locked {
 public:
  explicit Locked(Reporter* r) : lock_(r->lock) { os_lockSemaphore(lock_); }
  ~Locked() { os_unlockSemaphore(lock_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  PyxSemaphore* lock_;
};

// A binary search, so the table must list its happenings in ascending order of code; an unsorted
// table would make some codes unfindable.
const HappeningRecord* findHappening(const ReporterTable* table, int16_t code) {
  int lo = 0;
  int hi = table->happeningCount - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const HappeningRecord* h = table->happenings[mid];
    if (h->code == code) return h;
    if (h->code < code) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return nullptr;
}

// The state of a register of this reporter, or null for a register of another table.
RegisterState* stateOf(Reporter* r, const RegisterDescriptor* reg) {
  if (reg == nullptr) return nullptr;
  if (reg->index < 0 || reg->index >= r->table->registerCount) return nullptr;
  RegisterState* s = &r->registers[reg->index];
  // The index alone is not proof: a register of another table can have the same index, so the
  // descriptor's address is compared too.
  return s->descriptor == reg ? s : nullptr;
}

bool isStatusByte(Reporter* r, const RegisterDescriptor* reg) {
  return reg != nullptr && reg == r->table->statusByte;
}

// Declared ahead because ripple calls them and they call ripple. The recursion climbs one parent
// at a time and ends at the status byte or at a register without a parent.
void setCondition(Reporter* r, const RegisterDescriptor* reg, int bit);
void clearCondition(Reporter* r, const RegisterDescriptor* reg, int bit);

// Re-evaluates the register's summary bit in its parent, up to the status byte.
void ripple(Reporter* r, RegisterState* s) {
  const RegisterDescriptor* d = s->descriptor;
  if (d->parent == nullptr || d->summaryBit < 0) return;
  // With event 0x0010 and enable 0x0030 the summary is true and the parent's bit is set. With
  // enable 0x0020 it is false and the bit is cleared.
  if ((s->event & s->enable) != 0) {
    setCondition(r, d->parent, d->summaryBit);
  } else {
    clearCondition(r, d->parent, d->summaryBit);
  }
}

void setCondition(Reporter* r, const RegisterDescriptor* reg, int bit) {
  const uint16_t m = static_cast<uint16_t>(1u << bit);
  if (isStatusByte(r, reg)) {
    // The status byte has its bits in the stream's serial poll byte. Without a registered stream
    // the change is dropped.
    if (r->stream != nullptr) r->stream->ops->spollSet(r->stream, static_cast<uint8_t>(m));
    return;
  }
  RegisterState* s = stateOf(r, reg);
  if (s == nullptr) return;
  // A bit rises only if it was clear before and its positive filter is on. For bit 3, m is 0x0008:
  // the first call finds it clear and gives 0x0008, a repeated call finds it set and gives 0.
  const uint16_t rising = m & s->positiveFilter & static_cast<uint16_t>(~s->condition);
  if (rising != 0) {
    s->event |= rising;
    ripple(r, s);
  }
  // Updated after rising has been worked out, because that needs the old condition.
  s->condition |= m;
  // A direct bit that did not rise leaves the event register alone, so setting it repeatedly does
  // not latch a new event after the old one was read.
  if (rising == 0 && (m & s->directMask) == 0) {
    // A summary bit is re-asserted every time its source summarises true.
    s->event |= m;
    ripple(r, s);
  }
}

void clearCondition(Reporter* r, const RegisterDescriptor* reg, int bit) {
  const uint16_t m = static_cast<uint16_t>(1u << bit);
  if (isStatusByte(r, reg)) {
    if (r->stream != nullptr) r->stream->ops->spollClear(r->stream, static_cast<uint8_t>(m));
    return;
  }
  RegisterState* s = stateOf(r, reg);
  if (s == nullptr) return;
  // The counterpart of the rising test: the bit must have been set before and have its negative
  // filter on. Leaving a condition can thus latch an event too.
  const uint16_t falling = m & s->condition & s->negativeFilter;
  if (falling != 0) {
    s->event |= falling;
    ripple(r, s);
  }
  s->condition &= static_cast<uint16_t>(~m);
  // A direct bit keeps a latched event when its condition ends, and only a read removes it.
  // Clearing a summary bit instead ripples on, so a parent's summary can drop as well.
  if (falling == 0 && (m & s->directMask) == 0) {
    // A summary bit's event follows its source.
    s->event &= static_cast<uint16_t>(~m);
    ripple(r, s);
  }
}

// Latches the event without touching the condition or consulting the filters, for happenings that
// have no lasting state.
void raiseEvent(Reporter* r, const RegisterDescriptor* reg, int bit) {
  RegisterState* s = stateOf(r, reg);
  if (s == nullptr) return;
  s->event |= static_cast<uint16_t>(1u << bit);
  ripple(r, s);
}

bool keepsTexts(const Reporter* r) { return r->textBuffer != nullptr; }

void emptyTextArea(Reporter* r) {
  r->readPos = r->first;
  r->writePos = r->first;
  r->empty = true;
}

// Stores a text in the circular area; returns its text state.
int16_t storeText(Reporter* r, const char* text) {
  // Texts lie one after another, each with its terminator. The free space is either one gap before
  // readPos or two parts, from writePos to the end and from the start to readPos. If the text does
  // not fit, nothing is written and the entry is marked kNoRoom.
  const size_t length = std::strlen(text);
  // Equal positions without the empty flag mean that unread text fills the whole area.
  if (r->readPos == r->writePos && !r->empty) return kNoRoom;
  if (r->writePos < r->readPos) {
    // The terminator needs a byte as well: a gap of 6 bytes takes a text of at most 5 characters.
    if (static_cast<size_t>(r->readPos - r->writePos - 1) < length) return kNoRoom;
    std::memcpy(r->writePos, text, length + 1);
    r->writePos += length + 1;
    r->empty = false;
    return kOnePiece;
  }
  // Counts the usable bytes from writePos up to and including last. If last is first + 8 and
  // writePos is first + 6, that is 3: a text of 3 fits in one piece with its terminator on the end
  // mark, while a text of 5 is split into 3 and 2.
  const size_t toEnd = static_cast<size_t>(r->last - r->writePos + 1);
  if (toEnd >= length) {
    // The terminator may land on the end mark just past the last usable byte.
    std::memcpy(r->writePos, text, length + 1);
    r->writePos += length + 1;
    // Both positions return to the start by the same rule, here and in consumeText, so the reader
    // finds each text where the writer began it.
    if (r->writePos > r->last) r->writePos = r->first;
    r->empty = false;
    return kOnePiece;
  }
  // The rest and its terminator must end before the oldest unread text begins.
  const size_t rest = length - toEnd;
  // In the split of 5 into 3 and 2, the front part needs 3 bytes with its terminator, so readPos
  // must be at least first + 3.
  if (static_cast<size_t>(r->readPos - r->first) < rest + 1) return kNoRoom;
  std::memcpy(r->writePos, text, toEnd);
  // Ends the first piece, so that strlen in consumeText stops at the end of the area.
  r->last[1] = '\0';
  std::memcpy(r->first, text + toEnd, rest);
  r->first[rest] = '\0';
  r->writePos = r->first + rest + 1;
  r->empty = false;
  return kWrapped;
}

// Reads the oldest text into out (may be null) and consumes it whole.
void consumeText(Reporter* r, int16_t state, std::string* out) {
  if (state != kOnePiece && state != kWrapped) return;
  if (r->empty) return;
  if (state == kOnePiece) {
    const size_t length = std::strlen(r->readPos);
    if (out != nullptr) out->append(r->readPos, length);
    r->readPos += length + 1;
  } else {
    const size_t head = std::strlen(r->readPos);  // up to the end mark
    if (out != nullptr) out->append(r->readPos, head);
    const size_t rest = std::strlen(r->first);
    if (out != nullptr) out->append(r->first, rest);
    // The second piece began at the start of the area, so the next text follows its terminator
    // there.
    r->readPos = r->first + rest + 1;
  }
  if (r->readPos > r->last) r->readPos = r->first;
  // Catching up with the writer means that the area is now empty, not full.
  if (r->readPos == r->writePos) r->empty = true;
}

// Works from the distance the writer may still go. With 4 slots, writeIndex 1 and readIndex 3, d
// is 2 and 2 entries are in use, in slots 0 and 1. Equal indexes give d = 0, raised to 4, hence 0
// in use. The correction is needed because % keeps the sign of a negative difference.
int16_t usedEntries(const Reporter* r) {
  int d = (r->readIndex - r->writeIndex) % r->slotCount;
  if (d <= 0) d += r->slotCount;
  return static_cast<int16_t>(r->slotCount - d);
}

// Queues the error if there is room, then updates registers and calls the callback in either case.
// An error that found the queue full is lost as an entry but still shows in the event registers.
void queueError(Reporter* r, const HappeningAction* action, const char* text) {
  const int16_t number = action->number;
  const int16_t used = usedEntries(r);
  const int16_t capacity = r->table->queueCapacity;
  if (used < capacity) {
    r->writeIndex = static_cast<int16_t>((r->writeIndex + 1) % r->slotCount);
    QueueEntry& entry = r->slots[r->writeIndex];
    // The last free slot holds the overflow entry. With a capacity of 3, the first two errors are
    // kept, the third is replaced by -350, and further ones are not queued until an entry is read.
    if (used == capacity - 1) {
      entry = {&kOverflowAction, kNoText};
    } else {
      entry = {action, kNoText};
      // Stored only for an entry that is really queued, which keeps texts and entries in the same
      // order.
      if (text != nullptr && keepsTexts(r)) entry.textState = storeText(r, text);
    }
  }
  const bool hasRegisters = r->table->registerCount > 0;
  if (hasRegisters) {
    // The class comes from the error that was reported, even when the queue holds the overflow
    // entry in its place.
    const int bit = statusErrorClassBit(number);
    if (bit >= 0) {
      raiseEvent(r, r->table->errorClassRegister, bit);
      if (r->table->errorClassRegister2 != nullptr) {
        raiseEvent(r, r->table->errorClassRegister2, bit);
      }
    }
    // Bit 2 of the status byte shows that the queue holds an error; statusReadString clears it
    // when the last entry is taken.
    if (r->table->queueSummary != 0) setCondition(r, r->table->statusByte, 2);
  }
  if (r->notify != nullptr) r->notify(&r->ops, hasRegisters ? number : 0, r->notifyArg);
}

// Runs the happening's chain; text is the formatted explanatory text or null.
void runHappening(Reporter* r, int16_t hap, const char* text) {
  // Expects the caller to hold the lock. A code that the table does not list has no effect.
  const HappeningRecord* h = findHappening(r->table, hap);
  if (h == nullptr) return;
  for (const HappeningAction* a = h->first; a != nullptr; a = a->next) {
    switch (a->kind) {
      case HR_ACT_EVENT:
        if (a->bit != nullptr) raiseEvent(r, a->bit->reg, a->bit->bit);
        break;
      case HR_ACT_SET_COND:
        if (a->bit != nullptr) setCondition(r, a->bit->reg, a->bit->bit);
        break;
      case HR_ACT_CLEAR_COND:
        if (a->bit != nullptr) clearCondition(r, a->bit->reg, a->bit->bit);
        break;
      case HR_ACT_QUEUE_TEXT: {
        // A text is queued as it stands when the action has no standard text to precede it.
        // Otherwise it is wrapped with the task's name: task "scpi" and text "bad value" give
        // "({scpi} bad value)".
        if (text == nullptr || a->text == nullptr || a->text[0] == '\0') {
          queueError(r, a, text);
          break;
        }
        // A longer result is cut to 127 characters, which can remove the closing bracket.
        char wrapped[kWrappedMax + 1];
        const std::string task = osTaskName(0);
        std::snprintf(wrapped, sizeof wrapped, "({%s} %s)", task.c_str(), text);
        queueError(r, a, wrapped);
        break;
      }
      case HR_ACT_QUEUE:
        queueError(r, a, nullptr);
        break;
      default:
        break;
    }
  }
}

// Direct bits are read from the latched events, summary bits from the present condition. If bit 1
// is a summary bit, directMask is 0xfffd; event 0x0012 with condition 0x0002 reads as 0x0012 and
// leaves event 0x0002, because a summary bit goes only when its child clears.
void readRegisterEvent(Reporter* r, RegisterState* s, uint16_t* value) {
  const uint16_t v = static_cast<uint16_t>((s->event & s->directMask) |
                                           (s->condition & static_cast<uint16_t>(~s->directMask)));
  s->event &= static_cast<uint16_t>(~s->directMask);
  // The events just cleared may have been the cause of the parent's summary, so it is evaluated
  // again.
  ripple(r, s);
  if (value != nullptr) *value = v;
}

// Also serves shr_open when it fails half-way, hence the null tests. The reporter goes last
// because it holds the other pointers. The stream and the catalogue are not freed here.
void freeAll(Reporter* r) {
  PyxMemMgr* mm = r->memmgr;
  if (r->lock != nullptr) os_deleteSemaphore(mm, r->lock);
  if (r->slots != nullptr) mm->memFree(mm, r->slots);
  if (r->textBuffer != nullptr) mm->memFree(mm, r->textBuffer);
  if (r->registers != nullptr) mm->memFree(mm, r->registers);
  mm->memFree(mm, r);
}

}  // namespace

// Maps an error number to its bit in the standard event status register of IEEE 488.2: -113 gives
// bit 5, command error, and -222 gives bit 4, execution error. Numbers from 0 to -99 have no class
// and return -1. Each test relies on the ones above it having taken the larger numbers.
int statusErrorClassBit(int16_t number) {
  if (number > 0) return 3;
  if (number >= -99) return -1;
  if (number >= -199) return 5;
  if (number >= -299) return 4;
  if (number >= -399) return 3;
  if (number >= -499) return 2;
  if (number >= -599) return 7;
  if (number >= -699) return 6;
  if (number >= -799) return 1;
  if (number >= -899) return 0;
  return 1;
}

HrReporter* shr_open(PyxMemMgr* mm, const ReporterTable* table) {
  if (mm == nullptr || table == nullptr || table->queueCapacity < 1) return nullptr;
  // Zeroed memory is required: freeAll decides by null pointers what has to be released if a later
  // step fails.
  auto* r = static_cast<Reporter*>(mm->memCalloc(mm, 1, sizeof(Reporter)));
  if (r == nullptr) return nullptr;
  // Filled by position, so the order must match the members of HrReporter.
  r->ops = HrReporter{statusWrite,       statusWriteString,      statusvWriteString,
                      statusWriteMcatString, statusvWriteMcatString, statusClose,
                      statusHapString,   statusConvertHap,       statusCmdErrCheck,
                      statusSpecialAction, statusReadString,     statusRead,
                      statusEnable,      statusEnableRead,       statusCls,
                      statusCondRead,    statusEventRead,        statusRise,
                      statusRiseRead,    statusFall,             statusFallRead,
                      statusRegisterHandle, statusGetHandle,     statusRegisterFunction,
                      statusGetFunction};
  r->memmgr = mm;
  r->table = table;
  // One slot more than the capacity stays unused, so that a full queue and an empty one have
  // different indexes.
  r->slotCount = static_cast<int16_t>(table->queueCapacity + 1);
  // Both start on the last slot, so the first entry goes to slot 0.
  r->writeIndex = table->queueCapacity;
  r->readIndex = table->queueCapacity;
  r->empty = true;
  bool ok = true;
  r->slots = static_cast<QueueEntry*>(mm->memCalloc(mm, r->slotCount, sizeof(QueueEntry)));
  ok = ok && r->slots != nullptr;
  // Texts are optional. An area needs at least 2 bytes, because one is set aside for the end mark.
  if (ok && table->maxMessageLength > 0 && table->textAreaSize > 1) {
    const size_t size =
        static_cast<size_t>(table->maxMessageLength) + 1 + static_cast<size_t>(table->textAreaSize);
    r->textBuffer = static_cast<char*>(mm->memCalloc(mm, 1, size));
    ok = r->textBuffer != nullptr;
    if (ok) {
      r->first = r->textBuffer + table->maxMessageLength + 1;
      // For an area of 10 bytes the usable ones are 0 to 8 and byte 9 is the end mark.
      r->last = r->first + table->textAreaSize - 2;
      emptyTextArea(r);
    }
  }
  if (ok && table->registerCount > 0) {
    r->registers =
        static_cast<RegisterState*>(mm->memCalloc(mm, table->registerCount, sizeof(RegisterState)));
    ok = r->registers != nullptr;
    if (ok) {
      for (int i = 0; i < table->registerCount; ++i) {
        const RegisterDescriptor* d = table->registers[i];
        // Conditions and events start clear, the filters and enable mask come from the table, and
        // every bit counts as direct until the next loop.
        r->registers[i] = {0, d->positiveFilter, d->negativeFilter, d->enable, 0, 0xffff, d};
      }
      // A bit through which another register summarises is not a direct bit of its parent.
      for (int i = 0; i < table->registerCount; ++i) {
        const RegisterDescriptor* d = table->registers[i];
        // Needs a loop of its own: stateOf compares the descriptor stored in the parent's state,
        // which is not there yet for a parent listed after its child.
        RegisterState* parent = stateOf(r, d->parent);
        if (parent != nullptr && d->summaryBit >= 0) {
          parent->directMask &= static_cast<uint16_t>(~(1u << d->summaryBit));
        }
      }
    }
  }
  if (ok) {
    r->lock = os_createLockingSemaphore(mm, "shr");
    ok = r->lock != nullptr;
  }
  if (!ok) {
    freeAll(r);
    return nullptr;
  }
  return &r->ops;
}

int statusWrite(HrReporter* hr, int16_t hap) {
  if (hr == nullptr) return 0;
  Reporter* r = self(hr);
  Locked hold(r);
  runHappening(r, hap, nullptr);
  return 0;
}

int statusWriteString(HrReporter* hr, int16_t hap, const char* format, ...) {
  if (hr == nullptr) return 0;
  va_list args;
  va_start(args, format);
  // Goes through the method pointer, so a reporter with a replaced vWriteString gets the formatted
  // form as well.
  const int result = hr->vWriteString(hr, hap, format, args);
  va_end(args);
  return result;
}

int statusvWriteString(HrReporter* hr, int16_t hap, const char* format, va_list args) {
  if (hr == nullptr) return 0;
  Reporter* r = self(hr);
  // The formatting buffer is shared by all writers, so the lock must be held from before the
  // formatting until the text has been queued.
  Locked hold(r);
  // Without a text area or a format the happening still takes full effect, just with no
  // explanatory text.
  if (!keepsTexts(r) || format == nullptr) {
    runHappening(r, hap, nullptr);
    return 0;
  }
  // An over-long text is cut to the longest message the table allows; the texts already queued
  // are kept.
  const int max = r->table->maxMessageLength;
  const int length = std::vsnprintf(r->textBuffer, static_cast<size_t>(max) + 1, format, args);
  if (length < 0) {
    runHappening(r, hap, nullptr);
    return 0;
  }
  runHappening(r, hap, r->textBuffer);
  // Returns 1 if the text was cut. With a maximum of 40, a text of 50 characters is kept up to its
  // 40th and gives 1.
  return length > max ? 1 : 0;
}

int statusWriteMcatString(HrReporter* hr, int16_t hap, const CatalogueMessage* message, ...) {
  if (hr == nullptr) return 0;
  va_list args;
  va_start(args, message);
  const int result = hr->vWriteMcatString(hr, hap, message, args);
  va_end(args);
  return result;
}

int statusvWriteMcatString(HrReporter* hr, int16_t hap, const CatalogueMessage* message,
                           va_list args) {
  if (hr == nullptr) return 0;
  Reporter* r = self(hr);
  // Without a catalogue the happening is written without text rather than lost. The lock is not
  // taken here, since the functions called take it themselves.
  if (r->mcat == nullptr) return hr->write(hr, hap);
  const char* format = r->mcat->getMessage(r->mcat, message);
  return hr->vWriteString(hr, hap, format, args);
}

int16_t statusClose(HrReporter* hr) {
  if (hr == nullptr) return hap_fail;
  // Runs without the lock, which is destroyed here; the caller must make sure that no other task
  // still uses the reporter.
  freeAll(self(hr));
  return hap_OK;
}

// Returns the standard text of the first action that queues with text. The pointer leads into the
// table, so the caller must not free it. Null means an unknown happening or one without such an
// action.
const char* statusHapString(HrReporter* hr, int16_t hap) {
  if (hr == nullptr) return nullptr;
  if (hap == hap_OK) return HR_TEXT_NO_ERROR;
  const HappeningRecord* h = findHappening(self(hr)->table, hap);
  if (h == nullptr) return nullptr;
  for (const HappeningAction* a = h->first; a != nullptr; a = a->next) {
    if (a->kind == HR_ACT_QUEUE_TEXT) return a->text;
  }
  return nullptr;
}

// Translates a happening into the error number of its first text-queuing action. Here 0 stands for
// "none found".
int16_t statusConvertHap(HrReporter* hr, int16_t hap) {
  if (hr == nullptr) return 0;
  const HappeningRecord* h = findHappening(self(hr)->table, hap);
  if (h == nullptr) return 0;
  for (const HappeningAction* a = h->first; a != nullptr; a = a->next) {
    if (a->kind == HR_ACT_QUEUE_TEXT) return a->number;
  }
  return 0;
}

int statusCmdErrCheck(HrReporter* hr, int16_t hap) {
  if (hr == nullptr || hap >= 0) return 0;
  const HappeningRecord* h = findHappening(self(hr)->table, hap);
  if (h == nullptr || h->first == nullptr) return 0;
  const HappeningAction* a = h->first;
  // Only the first action of the chain is examined, so an error queued by a later one does not
  // count as a command error.
  if (a->kind != HR_ACT_QUEUE_TEXT && a->kind != HR_ACT_QUEUE) return 0;
  return a->number >= -199 && a->number <= -100 ? 1 : 0;
}

// The range is tested on the happening code itself, not on the error number it queues.
int statusSpecialAction(HrReporter*, int16_t hap) { return hap >= -105 && hap <= -96 ? 1 : 0; }

// Removes the oldest entry and returns its number and text; an empty queue gives 0 and "No error".
// Reading is destructive even if the caller passes null for both outputs.
int16_t statusReadString(HrReporter* hr, int16_t size, int16_t* number, char* text) {
  if (hr == nullptr) return hap_fail;
  Reporter* r = self(hr);
  Locked hold(r);
  std::string out;
  int16_t n = 0;
  if (usedEntries(r) == 0) {
    out = HR_TEXT_NO_ERROR;
  } else {
    r->readIndex = static_cast<int16_t>((r->readIndex + 1) % r->slotCount);
    const QueueEntry entry = r->slots[r->readIndex];
    n = entry.action->number;
    const char* standard = entry.action->text != nullptr ? entry.action->text : "";
    std::string explanatory;
    // Done for each entry, whether or not the caller wants the text, because skipping one would
    // give its text to the next error.
    consumeText(r, entry.textState, &explanatory);
    out = standard;
    if (entry.textState != kNoText) {
      // Standard and explanatory text are joined as "standard;explanation"; the separator is left
      // out when there is no standard text.
      if (standard[0] != '\0') out += ';';
      out += entry.textState == kNoRoom ? std::string(HR_TEXT_NO_ROOM) : explanatory;
    }
    // Taking the last entry tells the callback with number 0 and withdraws the queue's bit from
    // the status byte.
    if (usedEntries(r) == 0) {
      if (r->notify != nullptr) r->notify(&r->ops, 0, r->notifyArg);
      if (r->table->queueSummary != 0 && r->table->registerCount > 0) {
        clearCondition(r, r->table->statusByte, 2);
      }
    }
  }
  if (number != nullptr) *number = n;
  if (text != nullptr && size > 0) {
    // The size includes the terminator: a size of 10 returns at most 9 characters. What is cut off
    // is gone, since the entry has already been consumed.
    const size_t room = static_cast<size_t>(size) - 1;
    const size_t count = out.size() < room ? out.size() : room;
    std::memcpy(text, out.data(), count);
    text[count] = '\0';
  }
  return hap_OK;
}

// Tells whether the state that the happening's first action would establish already holds.
int statusRead(HrReporter* hr, int16_t hap, uint16_t* value) {
  uint16_t result = 0;
  if (hr != nullptr) {
    Reporter* r = self(hr);
    const HappeningRecord* h = findHappening(r->table, hap);
    const HappeningAction* a = h != nullptr ? h->first : nullptr;
    if (a != nullptr && a->bit != nullptr &&
        (a->kind == HR_ACT_SET_COND || a->kind == HR_ACT_CLEAR_COND)) {
      const RegisterState* s = stateOf(r, a->bit->reg);
      // The status byte's conditions live in the stream; they read as clear here.
      const bool set = s != nullptr && (s->condition & (1u << a->bit->bit)) != 0;
      // A setting action gives 1 while its bit is set, a clearing action gives 1 while its bit is
      // clear.
      result = (a->kind == HR_ACT_SET_COND) == set ? 1 : 0;
    }
  }
  if (value != nullptr) *value = result;
  return result;
}

int16_t statusEnable(HrReporter* hr, const RegisterDescriptor* reg, int16_t mask) {
  if (hr == nullptr || reg == nullptr) return hap_fail;
  Reporter* r = self(hr);
  Locked hold(r);
  if (isStatusByte(r, reg)) {
    // Bit 6 (request for service) summarises the others and cannot be enabled.
    if (r->stream != nullptr) {
      r->stream->ops->spollEnSet(r->stream, static_cast<uint8_t>(mask & 0xbf));
    }
    return hap_OK;
  }
  RegisterState* s = stateOf(r, reg);
  if (s == nullptr) return hap_fail;
  s->enable = static_cast<uint16_t>(mask);
  // A new mask can turn the summary on or off without a new event, so the parent is brought up to
  // date at once.
  ripple(r, s);
  return hap_OK;
}

int16_t statusEnableRead(HrReporter* hr, const RegisterDescriptor* reg, uint16_t* value) {
  if (hr == nullptr || reg == nullptr) return hap_fail;
  Reporter* r = self(hr);
  if (isStatusByte(r, reg)) {
    // The status byte's mask is kept by the stream; without one it reads as 0.
    const uint8_t v = r->stream != nullptr ? r->stream->ops->spollEnRead(r->stream) : 0;
    if (value != nullptr) *value = v;
    return hap_OK;
  }
  RegisterState* s = stateOf(r, reg);
  if (s == nullptr) return hap_fail;
  if (value != nullptr) *value = s->enable;
  return hap_OK;
}

int16_t statusCls(HrReporter* hr) {
  if (hr == nullptr) return hap_fail;
  Reporter* r = self(hr);
  // Children before their parents, so that each summary is final when its parent is read.
  for (int i = r->table->registerCount - 1; i >= 1; --i) {
    // Clears by reading and discarding the value. The order relies on a table that lists parents
    // before their children. The register at index 0 is not visited, and the lock is taken anew
    // for each register, so other tasks may write in between.
    statusEventRead(hr, r->table->registers[i], nullptr);
  }
  return hap_OK;
}

// Unlike an event read, this changes nothing, so it can be repeated.
int16_t statusCondRead(HrReporter* hr, const RegisterDescriptor* reg, uint16_t* value) {
  if (hr == nullptr || reg == nullptr) return hap_fail;
  Reporter* r = self(hr);
  if (isStatusByte(r, reg)) {
    if (value != nullptr) *value = 0;
    return hap_OK;
  }
  RegisterState* s = stateOf(r, reg);
  if (s == nullptr) return hap_fail;
  if (value != nullptr) *value = s->condition;
  return hap_OK;
}

int16_t statusEventRead(HrReporter* hr, const RegisterDescriptor* reg, uint16_t* value) {
  if (hr == nullptr || reg == nullptr) return hap_fail;
  Reporter* r = self(hr);
  if (isStatusByte(r, reg)) {
    // Read from the stream's serial poll byte, before the lock is taken, as no register state of
    // the reporter is involved.
    const uint8_t v = r->stream != nullptr ? r->stream->ops->spollRead(r->stream) : 0;
    if (value != nullptr) *value = v;
    return hap_OK;
  }
  Locked hold(r);
  RegisterState* s = stateOf(r, reg);
  if (s == nullptr) return hap_fail;
  // A destructive read: the direct events are cleared, so a second read without a new event shows
  // them as 0.
  readRegisterEvent(r, s, value);
  return hap_OK;
}

// The filter settings of a register outside this reporter's table are refused rather than
// written beyond the register states.
int16_t statusRise(HrReporter* hr, const RegisterDescriptor* reg, uint16_t value) {
  if (hr == nullptr || reg == nullptr) return hap_fail;
  RegisterState* s = stateOf(self(hr), reg);
  if (s == nullptr) return hap_fail;
  // Applies from the next change on. Events already latched stay, so no summary needs to be
  // evaluated again.
  s->positiveFilter = value;
  return hap_OK;
}

int16_t statusRiseRead(HrReporter* hr, const RegisterDescriptor* reg, uint16_t* value) {
  if (hr == nullptr || reg == nullptr) return hap_fail;
  RegisterState* s = stateOf(self(hr), reg);
  if (s == nullptr) return hap_fail;
  if (value != nullptr) *value = s->positiveFilter;
  return hap_OK;
}

int16_t statusFall(HrReporter* hr, const RegisterDescriptor* reg, uint16_t value) {
  if (hr == nullptr || reg == nullptr) return hap_fail;
  RegisterState* s = stateOf(self(hr), reg);
  if (s == nullptr) return hap_fail;
  // With 0 here, the end of a condition latches no event; a bit set to 1 latches one when that
  // condition goes from 1 to 0.
  s->negativeFilter = value;
  return hap_OK;
}

int16_t statusFallRead(HrReporter* hr, const RegisterDescriptor* reg, uint16_t* value) {
  if (hr == nullptr || reg == nullptr) return hap_fail;
  RegisterState* s = stateOf(self(hr), reg);
  if (s == nullptr) return hap_fail;
  if (value != nullptr) *value = s->negativeFilter;
  return hap_OK;
}

// The reporter borrows the object, so it must stay alive while it is registered. Passing null
// detaches it, and the code that uses the stream or the catalogue tests for that.
int16_t statusRegisterHandle(HrReporter* hr, const char* name, void* object) {
  if (hr == nullptr || name == nullptr) return hap_fail;
  Reporter* r = self(hr);
  Locked hold(r);
  if (std::strcmp(name, scpiname::stream) == 0) {
    r->stream = static_cast<ScpiStream*>(object);
    return hap_OK;
  }
  if (std::strcmp(name, scpiname::mcat) == 0) {
    r->mcat = static_cast<PyxMCatalogHandle*>(object);
    return hap_OK;
  }
  return hap_fail;
}

void* statusGetHandle(HrReporter* hr, const char* name) {
  if (hr == nullptr || name == nullptr) return nullptr;
  Reporter* r = self(hr);
  if (std::strcmp(name, scpiname::stream) == 0) return r->stream;
  if (std::strcmp(name, scpiname::mcat) == 0) return r->mcat;
  return nullptr;
}

int16_t statusRegisterFunction(HrReporter* hr, const char* name, HrErrorNotify function,
                               void* arg) {
  if (hr == nullptr || name == nullptr) return hap_fail;
  Reporter* r = self(hr);
  Locked hold(r);
  if (std::strcmp(name, scpiname::errorNotify) != 0) return hap_fail;
  // A null function switches the notification off. The function is called with the lock held, so
  // it should be brief.
  r->notify = function;
  r->notifyArg = arg;
  return hap_OK;
}

HrErrorNotify statusGetFunction(HrReporter* hr, const char* name, void** arg) {
  if (hr == nullptr || name == nullptr || std::strcmp(name, scpiname::errorNotify) != 0) {
    return nullptr;
  }
  Reporter* r = self(hr);
  // Handed back with the function so that a caller can save the pair and register it again later.
  if (arg != nullptr) *arg = r->notifyArg;
  return r->notify;
}
