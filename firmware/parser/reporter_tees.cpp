// Reporter tees: forwarding of writes to every occupied slot. Each slot formats its own copy of a
// formatted write from a fresh copy of the caller's argument list, since a reporter consumes the
// list it is given.
#include "firmware/parser/reporter_tees.h"

#include <cstdarg>

// Presents a row of reporters as if it were one reporter. hr_openTee allocates the object and its
// slot array and returns a pointer to the leading operation table; the write functions turn that
// pointer back into the object, walk the slots and merge the answers into one 0 or 1. The variadic
// writes wrap their arguments in a va_list and go through the va_list versions, which share one
// loop. The slot array is the shared state: hrTee_regHapRep stores into it and the writes read it.
const char* const hrTee_ident = "@(#)Pyx Rev: 3.00 ; hrTee Rev 1.00";

namespace {

// The cast works because ops is the first member of HrTeeObject, so both have the same address;
// ops must stay first.
HrTeeObject* self(HrReporter* r) { return reinterpret_cast<HrTeeObject*>(r); }

// Looks at the low byte alone: 0x102 gives 1, 0x100 gives 0.
int anyNonzero(int result) { return (result & 0xff) != 0 ? 1 : 0; }

// Hands one formatted write to every occupied slot, each from its own copy of the list.
template <typename Write>
int forEachSlotWithArgs(HrReporter* r, va_list args, Write write) {
  HrTeeObject* tee = self(r);
  if (tee == nullptr) return 0;
  int result = 0;
  for (int32_t i = 0; i < tee->count; ++i) {
    // The slot is read into a local, so the null test and the call use the same pointer even if
    // hrTee_regHapRep changes the slot in between.
    HrReporter* slot = tee->slots[i];
    if (slot == nullptr) continue;
    va_list copy;
    va_copy(copy, args);
    result |= anyNonzero(write(slot, copy));
    va_end(copy);
  }
  return result;
}

}  // namespace

HrTee* hr_openTee(PyxMemMgr* mm, int32_t n) {
  if (mm == nullptr || n < 0) return nullptr;
  auto* tee = static_cast<HrTeeObject*>(mm->memCalloc(mm, 1, sizeof(HrTeeObject)));
  if (tee == nullptr) return nullptr;
  tee->ops = HrTee{hrTee_write,           hrTee_writeString, hrTee_vWriteString,
                   hrTee_writeMcatString, hrTee_vWriteMcatString, hrTee_close,
                   hrTee_regHapRep};
  tee->memmgr = mm;
  tee->count = n;
  // With n of 0 slots stays null; count is 0 as well, so the loops and the index check never reach
  // it.
  if (n > 0) {
    tee->slots = static_cast<HrReporter**>(mm->memCalloc(mm, static_cast<size_t>(n),
                                                         sizeof(HrReporter*)));
    if (tee->slots == nullptr) {
      mm->memFree(mm, tee);
      return nullptr;
    }
  }
  return &tee->ops;
}

int hrTee_write(HrReporter* r, int16_t hap) {
  HrTeeObject* tee = self(r);
  if (tee == nullptr) return 0;
  int result = 0;
  for (int32_t i = 0; i < tee->count; ++i) {
    HrReporter* slot = tee->slots[i];
    if (slot != nullptr) result |= anyNonzero(slot->write(slot, hap));
  }
  return result;
}

int hrTee_writeString(HrReporter* r, int16_t hap, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = hrTee_vWriteString(r, hap, format, args);
  va_end(args);
  return result;
}

int hrTee_vWriteString(HrReporter* r, int16_t hap, const char* format, va_list args) {
  return forEachSlotWithArgs(r, args, [&](HrReporter* slot, va_list copy) {
    return slot->vWriteString(slot, hap, format, copy);
  });
}

int hrTee_writeMcatString(HrReporter* r, int16_t hap, const CatalogueMessage* message, ...) {
  va_list args;
  va_start(args, message);
  const int result = hrTee_vWriteMcatString(r, hap, message, args);
  va_end(args);
  return result;
}

int hrTee_vWriteMcatString(HrReporter* r, int16_t hap, const CatalogueMessage* message,
                           va_list args) {
  return forEachSlotWithArgs(r, args, [&](HrReporter* slot, va_list copy) {
    return slot->vWriteMcatString(slot, hap, message, copy);
  });
}

int16_t hrTee_close(HrReporter* r) {
  HrTeeObject* tee = self(r);
  if (tee == nullptr) return hap_fail;
  PyxMemMgr* mm = tee->memmgr;
  if (tee->slots != nullptr) mm->memFree(mm, tee->slots);
  mm->memFree(mm, tee);
  return hap_OK;
}

int hrTee_regHapRep(HrTee* t, int32_t index, HrReporter* reporter) {
  HrTeeObject* tee = reinterpret_cast<HrTeeObject*>(t);
  if (tee == nullptr || index < 0 || index >= tee->count) return 1;
  tee->slots[index] = reporter;
  return 0;
}
