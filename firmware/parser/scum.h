// Value conversion: converts a number between the library's data types through a common f64,
// optionally through unit operations (scale factors and offsets kept in the instrument-state
// vector), with saturating arithmetic and decimal scaling. Object handle name "scum". Runs in the
// calling task; the object keeps no state between calls.
#pragma once

#include <cstdint>

#include "firmware/parser/scpi_objects.h"

struct IsvElement;

// A cast into the common value (source, exponent) and one out of it (destination, exponent).
using ScumToCommon = int16_t (*)(double* common, const void* source, int16_t exponent);
using ScumFromCommon = int16_t (*)(void* destination, const double* common, int16_t exponent);
struct ScumCastRow {
  ScumToCommon toCommon;
  ScumFromCommon fromCommon;
};

struct ScumUnitOp;
using ScumUnitFn = int16_t (*)(PyxSCUMHandle* scum, double* out, const double* in, int direction,
                               const ScumUnitOp* op, uint16_t aux);
// A unit operation: its function and the state-vector elements it reads its operands from.
struct ScumUnitOp {
  ScumUnitFn function;
  const IsvElement* const* operands;
  int16_t operandCount;
};

struct ScumSecondOp;
using ScumSecondFn = int16_t (*)(PyxSCUMHandle* scum, double* out, const double* in,
                                 const ScumSecondOp* op, uint16_t aux);
struct ScumSecondOp {
  ScumSecondFn source;
  ScumSecondFn destination;
};

constexpr uint8_t SCUM_NO_ROW = 255;

// Conversion descriptor: the rows of the data types it can hold, its casts and its operations.
struct ScumDescriptor {
  uint8_t mapCount;
  const uint8_t* typeMap;  // row per data type code, SCUM_NO_ROW for none
  const ScumCastRow* casts;
  const ScumUnitOp* unitOp;
  const ScumSecondOp* secondOp;
  uint16_t aux;
  int16_t exponent;  // a stored number is the common value times 10^exponent
};

struct PyxSCUMHandle {
  int16_t (*convert)(PyxSCUMHandle* scum, void* destination, const void* source,
                     uint8_t destinationType, const ScumDescriptor* destinationDescriptor,
                     uint8_t sourceType, const ScumDescriptor* sourceDescriptor);
  void* (*getHandle)(PyxSCUMHandle* scum, const char* name);
  int16_t (*registerHandle)(PyxSCUMHandle* scum, const char* name, void* handle);
  int16_t (*close)(PyxSCUMHandle* scum);
  PyxIStateHandle* istate;
  PyxMemMgr* memmgr;
  const void* table;  // kept, not read
};

// The standard descriptor: every data type with its cast, no operations, exponent 0.
extern const ScumDescriptor sud_std_float64;

PyxSCUMHandle* scum_open(PyxMemMgr* mm, const void* table);
int16_t scum_convert(PyxSCUMHandle* scum, void* destination, const void* source,
                     uint8_t destinationType, const ScumDescriptor* destinationDescriptor,
                     uint8_t sourceType, const ScumDescriptor* sourceDescriptor);

// Saturating arithmetic: hap_OK, or hap_argOutOfRange with the destination at the largest
// magnitude of the true result's sign (division by zero: hap_SCUMDivByZero, dst = a).
int16_t scum_safeMulF64(double* dst, double a, double b);
int16_t scum_safeDivF64(double* dst, double a, double b);
int16_t scum_safeAddF64(double* dst, double a, double b);
int16_t scum_safeSubF64(double* dst, double a, double b);
int16_t scum_safeScaleF64(double* dst, double v, int n);

// Casts of the standard descriptor.
int16_t scum_castI8ToF64(double* c, const void* s, int16_t e);
int16_t scum_castI16ToF64(double* c, const void* s, int16_t e);
int16_t scum_castI32ToF64(double* c, const void* s, int16_t e);
int16_t scum_castI64ToF64(double* c, const void* s, int16_t e);
int16_t scum_castU8ToF64(double* c, const void* s, int16_t e);
int16_t scum_castU16ToF64(double* c, const void* s, int16_t e);
int16_t scum_castU32ToF64(double* c, const void* s, int16_t e);
int16_t scum_castF32ToF64(double* c, const void* s, int16_t e);
int16_t scum_castF64ToF64(double* c, const void* s, int16_t e);
int16_t scum_castBcdToF64(double* c, const void* s, int16_t e);
int16_t scum_castF64ToI8(void* d, const double* c, int16_t e);
int16_t scum_castF64ToI16(void* d, const double* c, int16_t e);
int16_t scum_castF64ToI32(void* d, const double* c, int16_t e);
int16_t scum_castF64ToI64(void* d, const double* c, int16_t e);
int16_t scum_castF64ToU8(void* d, const double* c, int16_t e);
int16_t scum_castF64ToU16(void* d, const double* c, int16_t e);
int16_t scum_castF64ToU32(void* d, const double* c, int16_t e);
int16_t scum_castF64ToF32(void* d, const double* c, int16_t e);
int16_t scum_castF64ToBcd(void* d, const double* c, int16_t e);
int16_t scum_castU64ToU64(void* d, const void* s);
int16_t scum_castU128ToU128(void* d, const void* s);

// Unit operations for the unit-operation slot.
int16_t scum_multF64WithF64(PyxSCUMHandle* scum, double* out, const double* in, int direction,
                            const ScumUnitOp* op, uint16_t aux);
int16_t scum_multF64WithI16(PyxSCUMHandle* scum, double* out, const double* in, int direction,
                            const ScumUnitOp* op, uint16_t aux);
int16_t scum_offsF64WithF64(PyxSCUMHandle* scum, double* out, const double* in, int direction,
                            const ScumUnitOp* op, uint16_t aux);
int16_t scum_moffF64WithF64(PyxSCUMHandle* scum, double* out, const double* in, int direction,
                            const ScumUnitOp* op, uint16_t aux);

extern const char* const scum_ident;
