// Objects of the macro language: matrices, arrays and scalars. Every object is entered in a table
// of live objects, so a call handed a stale or foreign pointer answers with a status instead of
// touching freed memory. An object lives while its creator holds it (until cp_OpCall releases it
// or cp_SetObject hands it to a variable) or a variable or argument slot refers to it.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <unordered_set>

#include "platform/host/zarn/core/core_internal.h"

namespace {

// Never destroyed: variables may still release objects while the program's statics go away.
std::unordered_set<zc::Object *> &LiveObjects() {
  static auto *live = new std::unordered_set<zc::Object *>;
  return *live;
}

void ObjectDeleteIfUnused(zc::Object *object) {
  if (object->held || object->refs > 0) return;
  LiveObjects().erase(object);
  delete object;
}

int ObjectNew(void **out, int classId, int64_t rows, int64_t cols) {
  if (out == nullptr) return CP_ST_BAD_OBJECT;
  // Each bound first, so the product cannot overflow.
  if (rows < 1 || cols < 1 || rows > CP_OBJECT_ELEMS_MAX || cols > CP_OBJECT_ELEMS_MAX ||
      rows * cols > CP_OBJECT_ELEMS_MAX) {
    return CP_ST_TOO_LARGE;
  }
  auto *object = new (std::nothrow) zc::Object;
  if (object == nullptr) return CP_ST_NOMEM;
  try {
    object->data.assign(static_cast<size_t>(rows * cols), 0.0);
    LiveObjects().insert(object);
  } catch (const std::bad_alloc &) {
    delete object;
    return CP_ST_NOMEM;
  }
  object->classId = classId;
  object->rows = static_cast<int>(rows);
  object->cols = static_cast<int>(cols);
  *out = object;
  return 0;
}

// The element (row, col) of a matrix (or, with row 0, of an array), or null when outside it.
double *ElementAt(zc::Object *object, int row, int col) {
  if (row < 0 || col < 0 || row >= object->rows || col >= object->cols) return nullptr;
  return &object->data[static_cast<size_t>(row) * static_cast<size_t>(object->cols) +
                       static_cast<size_t>(col)];
}

}  // namespace

namespace zc {

Object *ObjectFind(void *p, int classId) {
  auto *object = static_cast<Object *>(p);
  if (p == nullptr || LiveObjects().count(object) == 0) return nullptr;
  if (classId != 0 && object->classId != classId) return nullptr;
  return object;
}

void ObjectRetain(Object *object) { ++object->refs; }

void ObjectRelease(Object *object) {
  --object->refs;
  ObjectDeleteIfUnused(object);
}

}  // namespace zc

int cp_GetObjectClassId(const char *className) {
  if (className == nullptr) return 0;
  const std::string name = zc::UpperName(className);
  if (name == "MATRX") return zc::CLASS_MATRX;
  if (name == "ARRAY") return zc::CLASS_ARRAY;
  if (name == "SCALR") return zc::CLASS_SCALR;
  return 0;
}

int obj_GetObjHandle(void *object, void **handle) {
  if (handle == nullptr || zc::ObjectFind(object, 0) == nullptr) return CP_ST_BAD_OBJECT;
  *handle = object;
  return 0;
}

int matrx_Create(void **object, int rows, int cols) {
  return ObjectNew(object, zc::CLASS_MATRX, rows, cols);
}

int matrx_GetDim(void *handle, int *rows, int *cols) {
  zc::Object *object = zc::ObjectFind(handle, zc::CLASS_MATRX);
  if (object == nullptr) return CP_ST_BAD_OBJECT;
  if (rows != nullptr) *rows = object->rows;
  if (cols != nullptr) *cols = object->cols;
  return 0;
}

int matrx_GetElem(void *handle, int row, int col, double *value) {
  zc::Object *object = zc::ObjectFind(handle, zc::CLASS_MATRX);
  if (object == nullptr || value == nullptr) return CP_ST_BAD_OBJECT;
  const double *element = ElementAt(object, row, col);
  if (element == nullptr) return CP_ST_INDEX;
  *value = *element;
  return 0;
}

int matrx_SetElem(void *handle, int row, int col, double value) {
  zc::Object *object = zc::ObjectFind(handle, zc::CLASS_MATRX);
  if (object == nullptr) return CP_ST_BAD_OBJECT;
  double *element = ElementAt(object, row, col);
  if (element == nullptr) return CP_ST_INDEX;
  *element = value;
  return 0;
}

int array_Create(void **object, int count, const double *values) {
  const int status = ObjectNew(object, zc::CLASS_ARRAY, 1, count);
  if (status != 0 || values == nullptr) return status;
  auto *array = static_cast<zc::Object *>(*object);
  std::memcpy(array->data.data(), values, array->data.size() * sizeof(double));
  return 0;
}

int scalr_Create(void **result, double value) {
  const int status = ObjectNew(result, zc::CLASS_SCALR, 1, 1);
  if (status == 0) static_cast<zc::Object *>(*result)->data[0] = value;
  return status;
}

int cp_OpCall(void *object, int operation, void *, void *) {
  zc::Object *found = zc::ObjectFind(object, 0);
  if (found == nullptr) return CP_ST_BAD_OBJECT;
  if (operation != 0) return CP_ST_SYNTAX;
  // Only the creator's hold is released here: an object a variable holds stays the variable's.
  if (!found->held) return CP_ST_BAD_OBJECT;
  found->held = false;
  ObjectDeleteIfUnused(found);
  return 0;
}

int cp_TestLiveObjects() { return static_cast<int>(LiveObjects().size()); }
