// The list class: fixed-size elements copied in and out, kept in the order of the owner's
// comparison, which also finds an element by its key fields (the way the program keeps its open
// data-file channels by number).
#include <cstring>
#include <new>

#include "platform/host/zarn/core/core_internal.h"

namespace {
constexpr int ELEMENT_SIZE_MAX = 1 << 20;
}

struct CLList::Impl {
  size_t size = 0;
  CpListCompare compare = nullptr;
  std::vector<std::vector<unsigned char>> elements;

  // The index of the first element not below `key`, and whether it compares equal.
  size_t Find(const void *key, bool *equal) const {
    size_t low = 0;
    size_t high = elements.size();
    while (low < high) {
      const size_t mid = low + (high - low) / 2;
      if (compare(elements[mid].data(), key) < 0) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    *equal = low < elements.size() && compare(elements[low].data(), key) == 0;
    return low;
  }
};

CLList::CLList(int elementSize, CpListCompare compare) : impl_(new (std::nothrow) Impl) {
  if (impl_ == nullptr) return;
  // A list without a usable size or comparison refuses every element rather than misbehaving.
  if (elementSize > 0 && elementSize <= ELEMENT_SIZE_MAX && compare != nullptr) {
    impl_->size = static_cast<size_t>(elementSize);
    impl_->compare = compare;
  }
}

CLList::~CLList() { delete impl_; }

int CVList_GetElem(CLList *list, void *element) {
  const CLList::Impl *impl = list == nullptr ? nullptr : list->impl_;
  if (impl == nullptr || impl->compare == nullptr || element == nullptr) return CP_ST_NOT_FOUND;
  bool equal = false;
  const size_t at = list->impl_->Find(element, &equal);
  if (!equal) return CP_ST_NOT_FOUND;
  std::memcpy(element, list->impl_->elements[at].data(), list->impl_->size);
  return 0;
}

int CVList_SetElem(CLList *list, const void *element) {
  CLList::Impl *usable = list == nullptr ? nullptr : list->impl_;
  if (usable == nullptr || usable->compare == nullptr || element == nullptr) {
    return CP_ST_OBJECT_STORE;
  }
  CLList::Impl &impl = *usable;
  bool equal = false;
  const size_t at = impl.Find(element, &equal);
  const auto *bytes = static_cast<const unsigned char *>(element);
  try {
    if (equal) {
      impl.elements[at].assign(bytes, bytes + impl.size);
    } else {
      impl.elements.emplace(impl.elements.begin() + static_cast<std::ptrdiff_t>(at), bytes,
                            bytes + impl.size);
    }
  } catch (const std::bad_alloc &) {
    return CP_ST_NOMEM;
  }
  return 0;
}

int CVList_DelElem(CLList *list, const void *element) {
  const CLList::Impl *impl = list == nullptr ? nullptr : list->impl_;
  if (impl == nullptr || impl->compare == nullptr || element == nullptr) return CP_ST_NOT_FOUND;
  bool equal = false;
  const size_t at = list->impl_->Find(element, &equal);
  if (!equal) return CP_ST_NOT_FOUND;
  list->impl_->elements.erase(list->impl_->elements.begin() + static_cast<std::ptrdiff_t>(at));
  return 0;
}

int CVList_Empty(CLList *list) {
  if (list == nullptr || list->impl_ == nullptr) return CP_ST_OBJECT_STORE;
  list->impl_->elements.clear();
  return 0;
}

int CVList_Count(const CLList *list) {
  if (list == nullptr || list->impl_ == nullptr) return 0;
  return static_cast<int>(list->impl_->elements.size());
}
