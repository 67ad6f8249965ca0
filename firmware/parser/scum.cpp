// Value conversion: casts between every data type and the common f64, the unit operations that
// read their factors and offsets from the instrument-state vector, and saturating arithmetic, so
// a conversion never overflows silently: it writes the nearest limit and says so.
#include "firmware/parser/scum.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "firmware/parser/decimal.h"
#include "firmware/parser/istate.h"

// Converts a number in two casts, source type to double and double to destination type, so a new
// type needs one row of casts rather than one per pair. scum_convert looks up both rows, casts in,
// applies the operations of the source and then of the destination descriptor, and casts out. The
// casts apply a descriptor's power of ten through the saturating arithmetic, which reports a limit
// by its return code. Unit operations read their operands through the registered istate handle, so
// that must be set before a descriptor with such an operation is used.
const char* const scum_ident = "@(#)Pyx Rev: 3.00 ; scum Rev 1.00";

namespace {

constexpr double kLargest = DBL_MAX;
// The smallest normal double. Quotients of smaller magnitude are replaced by 0 and still count as
// hap_OK.
constexpr double kSmallest = 2.2250738585072014e-308;

int16_t saturate(double* dst, bool negative) {
  *dst = negative ? -kLargest : kLargest;
  return hap_argOutOfRange;
}

// Copying the bytes lets the source sit at an unaligned address or inside a raw buffer, where
// dereferencing a cast pointer would be undefined.
template <typename T>
T load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

template <typename T>
int16_t intoCommon(double* c, const void* s, int16_t e) {
  const double x = static_cast<double>(load<T>(s));
  if (e == 0) {
    *c = x;
    return hap_OK;
  }
  // A stored number is the common value times 10^e, so reading it scales by -e: a stored 5000 with
  // e = 3 becomes 5.0.
  return scum_safeScaleF64(c, x, -e);
}

// Out of the common value into a signed integer: round half away from zero, nearest limit.
template <typename T>
int16_t outOfCommonSigned(void* d, const double* c, int16_t e, double low, double high) {
  double x = *c;
  // The exponent is applied before rounding, so decimals it brings above the point survive: 1.2345
  // with e = 3 becomes 1234.5 and is stored as 1235.
  int16_t r = e != 0 ? scum_safeScaleF64(&x, *c, e) : hap_OK;
  // NaN compares false with both limits and would reach the integer cast, which is undefined for
  // it; it is turned into 0 here.
  double rounded = std::isnan(x) ? 0.0 : std::trunc(x);
  const double fraction = std::isnan(x) ? 0.0 : x - rounded;
  // trunc cuts toward zero and the fraction keeps its sign, so 2.5 gives 2 and 0.5, hence 3, while
  // -2.5 gives -2 and -0.5, hence -3.
  if (fraction >= 0.5) rounded += 1.0;
  if (fraction <= -0.5) rounded -= 1.0;
  // The limits are tested after rounding. For int8_t, 127.4 rounds to 127 and passes, while 127.5
  // rounds to 128 and is stored as 127 with hap_argOutOfRange. The test must come before the cast,
  // because converting an out-of-range double to an integer is undefined.
  if (rounded < low) {
    store<T>(d, static_cast<T>(low));
    return hap_argOutOfRange;
  }
  if (rounded > high) {
    store<T>(d, static_cast<T>(high));
    return hap_argOutOfRange;
  }
  store<T>(d, static_cast<T>(rounded));
  return r;
}

// Out of the common value into an unsigned integer: negatives give 0 (an error from -0.5 on),
// otherwise round half up, nearest limit.
template <typename T>
int16_t outOfCommonUnsigned(void* d, const double* c, int16_t e, double high) {
  double x = *c;
  int16_t r = e != 0 ? scum_safeScaleF64(&x, *c, e) : hap_OK;
  if (std::isnan(x)) x = 0.0;
  if (x < 0) {
    store<T>(d, 0);
    return x <= -0.5 ? hap_argOutOfRange : r;
  }
  // For uint8_t, 254.5 gives 255, and 255.5 gives 256, which the next test turns into 255 with an
  // error.
  const double rounded = std::floor(x + 0.5);
  if (rounded > high) {
    store<T>(d, static_cast<T>(high));
    return hap_argOutOfRange;
  }
  store<T>(d, static_cast<T>(rounded));
  return r;
}

// Floating destinations ignore the descriptor's exponent, as do the f32 and f64 casts into the
// common value; the power of ten concerns integers and decimal records.
int16_t castF64Out(void* d, const double* c, int16_t) {
  store<double>(d, *c);
  return hap_OK;
}

constexpr uint8_t N = SCUM_NO_ROW;
// Maps a data type code to its row in kStdCasts. The order differs in places: code 8 uses row 11,
// the decimal record, and code 18 uses row 8. Codes 13 to 17 have no row, and codes 7, 11, 12 and
// 18 lead to rows without casts, so scum_convert refuses them all.
constexpr uint8_t kStdTypeMap[19] = {0, 1, 2, 3, 4, 5, 6, 7, 11, 9, 10, 12, 13, N, N, N, N, N, 8};
const ScumCastRow kStdCasts[14] = {
    {scum_castI8ToF64, scum_castF64ToI8},   {scum_castI16ToF64, scum_castF64ToI16},
    {scum_castI32ToF64, scum_castF64ToI32}, {scum_castI64ToF64, scum_castF64ToI64},
    {scum_castU8ToF64, scum_castF64ToU8},   {scum_castU16ToF64, scum_castF64ToU16},
    {scum_castU32ToF64, scum_castF64ToU32}, {nullptr, nullptr},
    {nullptr, nullptr},                     {scum_castF32ToF64, scum_castF64ToF32},
    {scum_castF64ToF64, castF64Out},        {scum_castBcdToF64, scum_castF64ToBcd},
    {nullptr, nullptr},                     {nullptr, nullptr}};

// Codes at or beyond mapCount are rejected before the map is indexed, so a descriptor may carry a
// map shorter than the list of types.
const ScumCastRow* castRow(const ScumDescriptor* descriptor, uint8_t type) {
  if (descriptor == nullptr || type >= descriptor->mapCount) return nullptr;
  const uint8_t row = descriptor->typeMap[type];
  if (row == SCUM_NO_ROW) return nullptr;
  return &descriptor->casts[row];
}

void* getHandle(PyxSCUMHandle* scum, const char* name) {
  if (scum == nullptr || name == nullptr) return nullptr;
  if (std::strcmp(name, scpiname::istate) == 0) return scum->istate;
  if (std::strcmp(name, scpiname::memmgr) == 0) return scum->memmgr;
  return nullptr;
}

int16_t registerHandle(PyxSCUMHandle* scum, const char* name, void* handle) {
  if (scum == nullptr || name == nullptr) return hap_SCUMInvalidHandle;
  if (std::strcmp(name, scpiname::istate) == 0) {
    scum->istate = static_cast<PyxIStateHandle*>(handle);
  } else if (std::strcmp(name, scpiname::memmgr) == 0) {
    // closeScum frees the object through whichever manager is registered at that time, so a
    // replacement must be able to free memory the first one allocated.
    scum->memmgr = static_cast<PyxMemMgr*>(handle);
  } else {
    return hap_systemError;
  }
  return hap_OK;
}

int16_t closeScum(PyxSCUMHandle* scum) {
  if (scum == nullptr || scum->memmgr == nullptr) return hap_fail;
  return static_cast<int16_t>(scum->memmgr->memFree(scum->memmgr, scum));
}

// Reads the unit operation's operand k; false when there is none to read.
bool operand(PyxSCUMHandle* scum, const ScumUnitOp* op, int k, uint8_t type, void* value) {
  // The count is compared before the list is indexed, so an operation that declares one operand
  // cannot have a second one read.
  if (scum == nullptr || scum->istate == nullptr || op == nullptr || op->operandCount <= k ||
      op->operands == nullptr || op->operands[k] == nullptr) {
    return false;
  }
  return scum->istate->safeRead(scum->istate, op->operands[k], value, 0, type) == hap_OK;
}

// Direction 0 is the way into the common value and divides; direction 1 is the way out and
// multiplies. With a factor of 1000 a source value 2500 becomes 2.5, and a common 2.5 goes out as
// 2500.
int16_t multiply(double* out, const double* in, int direction, double factor) {
  return direction == 0 ? scum_safeDivF64(out, *in, factor) : scum_safeMulF64(out, *in, factor);
}

}  // namespace

const ScumDescriptor sud_std_float64 = {19, kStdTypeMap, kStdCasts, nullptr, nullptr, 0, 0};

int16_t scum_safeMulF64(double* dst, double a, double b) {
  if (a == 0.0 || b == 0.0) {
    *dst = 0.0;
    return hap_OK;
  }
  // For |b| below 1 the bound kLargest / |b| would itself overflow, so the product is formed as a
  // quotient: 8 * 0.25 becomes 8 / 4. The reciprocal has a magnitude of at least 1, so
  // scum_safeDivF64 does not send it back here.
  if (b > -1.0 && b < 1.0) return scum_safeDivF64(dst, a, 1.0 / b);
  if (std::fabs(a) <= kLargest / std::fabs(b)) {
    *dst = a * b;
    return hap_OK;
  }
  // The true product is negative when exactly one operand is, which picks the sign of the limit.
  return saturate(dst, (a < 0) != (b < 0));
}

int16_t scum_safeDivF64(double* dst, double a, double b) {
  if (b == 0.0) {
    *dst = a;
    return hap_SCUMDivByZero;
  }
  if (a == 0.0) {
    *dst = 0.0;
    return hap_OK;
  }
  // Dividing by a small number can overflow, so it is handed to the multiplication, which checks
  // the bound. Past this line |b| is at least 1 and the quotient can only shrink.
  if (b > -1.0 && b < 1.0) return scum_safeMulF64(dst, a, 1.0 / b);
  const double q = a / b;
  *dst = std::fabs(q) < kSmallest ? 0.0 : q;
  return hap_OK;
}

int16_t scum_safeAddF64(double* dst, double a, double b) {
  if (a == 0.0) {
    *dst = b;
    return hap_OK;
  }
  if (b == 0.0) {
    *dst = a;
    return hap_OK;
  }
  // Only operands of equal sign can overflow a sum. The test subtracts from the limit instead of
  // adding first, so no infinity is produced.
  if ((a > 0) == (b > 0) && std::fabs(a) > kLargest - std::fabs(b)) return saturate(dst, a < 0);
  *dst = a + b;
  return hap_OK;
}

int16_t scum_safeSubF64(double* dst, double a, double b) {
  if (b == 0.0) {
    *dst = a;
    return hap_OK;
  }
  // Subtracting b is adding -b, so the overflow case needs a and -b of equal sign: 1e308 -
  // (-1e308) exceeds the largest double and is stored as the positive limit.
  if ((a > 0) == (-b > 0) && a != 0.0 && std::fabs(a) > kLargest - std::fabs(b)) {
    return saturate(dst, a < 0);
  }
  *dst = a - b;
  return hap_OK;
}

// Multiplies v by 10^n. A double cannot hold a power of ten above 10^308, so larger shifts take
// two steps: 1e-200 with n = 400 is first scaled to 1e108 and then by the remaining 92 to 1e200.
// For a nonzero v, an n above 616 saturates and one below -616 gives 0.
int16_t scum_safeScaleF64(double* dst, double v, int n) {
  if (n == 0 || v == 0.0) {
    *dst = v;
    return hap_OK;
  }
  if (n > 0) {
    if (n > 308) {
      const int16_t r = scum_safeScaleF64(&v, v, 308);
      if (r != hap_OK) return saturate(dst, v < 0);
      n -= 308;
      if (n > 308) return saturate(dst, v < 0);
    }
    const double power = getPower10(n);
    if (std::fabs(v) > kLargest / power) return saturate(dst, v < 0);
    *dst = v * power;
    return hap_OK;
  }
  // Scaling down divides by a positive power, which double represents more accurately than a
  // negative one. The result may underflow to 0 but cannot overflow.
  int k = -n;
  if (k > 308) {
    v /= getPower10(308);
    k -= 308;
    if (k > 308) {
      *dst = 0.0;
      return hap_OK;
    }
  }
  const double q = v / getPower10(k);
  *dst = std::fabs(q) < kSmallest ? 0.0 : q;
  return hap_OK;
}

int16_t scum_castI8ToF64(double* c, const void* s, int16_t e) { return intoCommon<int8_t>(c, s, e); }
int16_t scum_castI16ToF64(double* c, const void* s, int16_t e) { return intoCommon<int16_t>(c, s, e); }
int16_t scum_castI32ToF64(double* c, const void* s, int16_t e) { return intoCommon<int32_t>(c, s, e); }
int16_t scum_castU8ToF64(double* c, const void* s, int16_t e) { return intoCommon<uint8_t>(c, s, e); }
int16_t scum_castU16ToF64(double* c, const void* s, int16_t e) { return intoCommon<uint16_t>(c, s, e); }
int16_t scum_castU32ToF64(double* c, const void* s, int16_t e) { return intoCommon<uint32_t>(c, s, e); }

// A double has 53 significant bits, so integers beyond 2^53 in magnitude may be rounded on the way
// in.
int16_t scum_castI64ToF64(double* c, const void* s, int16_t e) {
  const double x = int64tod(load<int64_t>(s));
  if (e == 0) {
    *c = x;
    return hap_OK;
  }
  return scum_safeScaleF64(c, x, -e);
}

int16_t scum_castF32ToF64(double* c, const void* s, int16_t) {
  *c = load<float>(s);
  return hap_OK;
}

int16_t scum_castF64ToF64(double* c, const void* s, int16_t) {
  *c = load<double>(s);
  return hap_OK;
}

int16_t scum_castBcdToF64(double* c, const void* s, int16_t e) {
  ScpiDecimal record = load<ScpiDecimal>(s);
  double x = 0.0;
  int16_t r = hap_OK;
  // A unit's power of ten joins the decimal exponent, so the typed number is rounded to a
  // double once; scaling the rounded double again would round a second time.
  const int32_t joined = record.exponent - e;
  // The joined exponent is used only when it lies inside the range that the direct conversion is
  // given below as well. With a record exponent of 2 and e = -3 the joined exponent is 5.
  if (e != 0 && joined >= -308 && joined <= 292) {
    record.exponent = static_cast<int16_t>(joined);
    cvt_BCD2Float64(&record, &x, 0);
    *c = x;
    return hap_OK;
  }
  if (record.exponent >= -308 && record.exponent <= 292) {
    cvt_BCD2Float64(&record, &x, 0);
  } else {
    // An exponent outside the range is taken off the record, the digits are converted alone, and
    // the saturating scaling applies it. A huge exponent thus ends at the limit with
    // hap_argOutOfRange.
    const int exponent = record.exponent;
    record.exponent = 0;
    r = scum_safeScaleF64(&x, bcdtod(&record), exponent);
  }
  // Skipped after a saturation, so the limit is not scaled back to a number that looks ordinary.
  if (r == hap_OK && e != 0) r = scum_safeScaleF64(&x, x, -e);
  *c = x;
  return r;
}

int16_t scum_castF64ToI8(void* d, const double* c, int16_t e) {
  return outOfCommonSigned<int8_t>(d, c, e, -128.0, 127.0);
}
int16_t scum_castF64ToI16(void* d, const double* c, int16_t e) {
  return outOfCommonSigned<int16_t>(d, c, e, -32768.0, 32767.0);
}
int16_t scum_castF64ToI32(void* d, const double* c, int16_t e) {
  return outOfCommonSigned<int32_t>(d, c, e, -2147483648.0, 2147483647.0);
}
int16_t scum_castF64ToU8(void* d, const double* c, int16_t e) {
  return outOfCommonUnsigned<uint8_t>(d, c, e, 255.0);
}
int16_t scum_castF64ToU16(void* d, const double* c, int16_t e) {
  return outOfCommonUnsigned<uint16_t>(d, c, e, 65535.0);
}
int16_t scum_castF64ToU32(void* d, const double* c, int16_t e) {
  return outOfCommonUnsigned<uint32_t>(d, c, e, 4294967295.0);
}

// INT64_MAX has no exact double, so the comparison uses 2^63 itself. A value equal to 2^63 is
// stored as INT64_MAX without a range error, and a larger one reports hap_argOutOfRange. On the
// negative side -2^63 is exactly INT64_MIN and fits.
int16_t scum_castF64ToI64(void* d, const double* c, int16_t e) {
  double x = *c;
  const int16_t r = e != 0 ? scum_safeScaleF64(&x, *c, e) : hap_OK;
  constexpr double kTwo63 = 9223372036854775808.0;
  if (x <= -kTwo63) {
    store<int64_t>(d, INT64_MIN);
    return x < -kTwo63 ? hap_argOutOfRange : r;
  }
  if (x >= kTwo63) {
    store<int64_t>(d, INT64_MAX);
    return x > kTwo63 ? hap_argOutOfRange : r;
  }
  store<int64_t>(d, dtoint64(x));
  return r;
}

int16_t scum_castF64ToF32(void* d, const double* c, int16_t) {
  const double x = *c;
  constexpr double kLargestF32 = 3.40282347e+38;
  // The range is checked while the value is still a double, before narrowing. Magnitudes below the
  // smallest normal float become 0 without an error.
  if (std::fabs(x) > kLargestF32) {
    store<float>(d, x < 0 ? -FLT_MAX : FLT_MAX);
    return hap_argOutOfRange;
  }
  store<float>(d, std::fabs(x) < 1.17549435e-38 ? 0.0f : static_cast<float>(x));
  return hap_OK;
}

int16_t scum_castF64ToBcd(void* d, const double* c, int16_t e) {
  double x = *c;
  if (e != 0) scum_safeScaleF64(&x, *c, e);
  ScpiDecimal record;
  cvt_Float642BCD(x, &record);
  store<ScpiDecimal>(d, record);
  return hap_OK;
}

// Copies the raw bytes instead of passing through a double, which could not keep 64 bits exactly.
int16_t scum_castU64ToU64(void* d, const void* s) {
  std::memcpy(d, s, 8);
  return hap_OK;
}

int16_t scum_castU128ToU128(void* d, const void* s) {
  std::memcpy(d, s, 16);
  return hap_OK;
}

int16_t scum_convert(PyxSCUMHandle* scum, void* destination, const void* source,
                     uint8_t destinationType, const ScumDescriptor* dstDescriptor,
                     uint8_t sourceType, const ScumDescriptor* srcDescriptor) {
  const ScumCastRow* from = castRow(srcDescriptor, sourceType);
  const ScumCastRow* to = castRow(dstDescriptor, destinationType);
  // Both casts are checked before anything is written, so after hap_SCUMSystemError the
  // destination is untouched.
  if (from == nullptr || to == nullptr || from->toCommon == nullptr || to->fromCommon == nullptr) {
    return hap_SCUMSystemError;
  }
  const ScumFromCommon out = to->fromCommon;
  double common = 0.0;
  int16_t first = from->toCommon(&common, source, srcDescriptor->exponent);
  // Keeps the earliest code that is not hap_OK; later steps still run on the value they are given.
  auto note = [&first](int16_t r) {
    if (first == hap_OK) first = r;
  };
  // A source cast that failed skips the source's unit operation, but the steps after it still run.
  if (first == hap_OK && srcDescriptor->unitOp != nullptr) {
    // Input and output are the same variable, so a unit function must have finished with *in
    // before it writes *out.
    note(srcDescriptor->unitOp->function(scum, &common, &common, 0, srcDescriptor->unitOp,
                                         srcDescriptor->aux));
  }
  if (srcDescriptor->secondOp != nullptr && srcDescriptor->secondOp->source != nullptr) {
    note(srcDescriptor->secondOp->source(scum, &common, &common, srcDescriptor->secondOp,
                                         srcDescriptor->aux));
  }
  // The destination side mirrors the source side: a source applies its unit operation and then its
  // second operation, a destination its second operation and then its unit operation.
  if (dstDescriptor->secondOp != nullptr && dstDescriptor->secondOp->destination != nullptr) {
    note(dstDescriptor->secondOp->destination(scum, &common, &common, dstDescriptor->secondOp,
                                              dstDescriptor->aux));
  }
  if (dstDescriptor->unitOp != nullptr) {
    note(dstDescriptor->unitOp->function(scum, &common, &common, 1, dstDescriptor->unitOp,
                                         dstDescriptor->aux));
  }
  const int16_t written = out(destination, &common, dstDescriptor->exponent);
  // The destination has been written even if an earlier step failed. A failure of the final cast
  // takes precedence over the remembered code.
  return written != hap_OK ? written : first;
}

// The state vector handle starts as null, so unit operations report hap_SCUMISReadFail until
// istate is registered. The table pointer is only kept.
PyxSCUMHandle* scum_open(PyxMemMgr* mm, const void* table) {
  if (mm == nullptr) return nullptr;
  auto* scum = static_cast<PyxSCUMHandle*>(mm->memMalloc(mm, sizeof(PyxSCUMHandle)));
  if (scum == nullptr) return nullptr;
  *scum = PyxSCUMHandle{scum_convert, getHandle, registerHandle, closeScum, nullptr, mm, table};
  return scum;
}

int16_t scum_multF64WithF64(PyxSCUMHandle* scum, double* out, const double* in, int direction,
                            const ScumUnitOp* op, uint16_t) {
  double factor;
  // An unreadable factor leaves the value unscaled and reports it, so *out is defined in either
  // case.
  if (!operand(scum, op, 0, SCPI_DT_F64, &factor)) {
    *out = *in;
    return hap_SCUMISReadFail;
  }
  return multiply(out, in, direction, factor);
}

int16_t scum_multF64WithI16(PyxSCUMHandle* scum, double* out, const double* in, int direction,
                            const ScumUnitOp* op, uint16_t) {
  int16_t factor;
  if (!operand(scum, op, 0, SCPI_DT_I16, &factor)) {
    *out = *in;
    return hap_SCUMISReadFail;
  }
  return multiply(out, in, direction, factor);
}

int16_t scum_offsF64WithF64(PyxSCUMHandle* scum, double* out, const double* in, int direction,
                            const ScumUnitOp* op, uint16_t) {
  double offset;
  if (!operand(scum, op, 0, SCPI_DT_F64, &offset)) {
    *out = *in;
    return hap_SCUMISReadFail;
  }
  // With an offset of 10, a source value 35 becomes 25 in the common value, and 25 goes out as 35
  // again.
  return direction == 0 ? scum_safeSubF64(out, *in, offset) : scum_safeAddF64(out, *in, offset);
}

// Combines factor and offset as stored = common * factor + offset. With factor 2 and offset 10, a
// common 10 goes out as 30, and 30 comes in as (30 - 10) / 2 = 10. Both operands are read before
// any arithmetic, so a failed read cannot leave half the operation applied.
int16_t scum_moffF64WithF64(PyxSCUMHandle* scum, double* out, const double* in, int direction,
                            const ScumUnitOp* op, uint16_t) {
  double factor;
  double offset;
  if (!operand(scum, op, 0, SCPI_DT_F64, &factor) ||
      !operand(scum, op, 1, SCPI_DT_F64, &offset)) {
    *out = *in;
    return hap_SCUMISReadFail;
  }
  double step;
  if (direction == 0) {
    const int16_t r = scum_safeSubF64(&step, *in, offset);
    const int16_t s = scum_safeDivF64(out, step, factor);
    // The second step runs even after the first one saturated; the first step's code is the one
    // reported.
    return r != hap_OK ? r : s;
  }
  const int16_t r = scum_safeMulF64(&step, *in, factor);
  const int16_t s = scum_safeAddF64(out, step, offset);
  return r != hap_OK ? r : s;
}
