// Value conversion: casts with their limits, saturating arithmetic and unit operations that
// read their operands from the instrument-state vector.
#include "firmware/parser/scum.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "firmware/parser/decimal.h"
#include "firmware/parser/istate.h"
#include "firmware/parser/pyx_os.h"

namespace {

// Checks conversions between stored types and the common double value, first through the single
// cast and arithmetic functions, then through a converter handle that picks the casts by type.
// Out-of-range results are clamped to the nearest limit and reported, not left undefined. The last
// test builds a small state vector, because unit operations fetch their factor and offset from it
// at each call.
PyxMemMgr* memmgr() {
  static PyxMemMgr* mm = os_memMgrOpen(nullptr);
  return mm;
}

// The expected value is 64 bits wide, so one type serves the signed and unsigned tables.
struct OutCase {
  double x;
  int16_t result;
  int64_t value;
};

TEST(Scum, CastsOutOfTheCommonValueKeepTheirLimits) {
  // Halves round away from zero before the range check: 32767.5 becomes 32768 and is clamped,
  // 32767.4 becomes 32767 and fits, and -2.5 gives -3.
  const OutCase i16Cases[] = {{32767.4, hap_OK, 32767},
                              {32767.5, hap_argOutOfRange, 32767},
                              {-32768.5, hap_argOutOfRange, -32768},
                              {-2.5, hap_OK, -3}};
  for (const OutCase& c : i16Cases) {
    int16_t v = 0;
    EXPECT_EQ(scum_castF64ToI16(&v, &c.x, 0), c.result) << c.x;
    EXPECT_EQ(v, c.value) << c.x;
  }
  // -0.5 rounds to -1 and is out of range, while -0.4 rounds to 0 and is accepted.
  const OutCase u8Cases[] = {{-0.4, hap_OK, 0},
                             {-0.5, hap_argOutOfRange, 0},
                             {254.5, hap_OK, 255},
                             {255.5, hap_argOutOfRange, 255}};
  for (const OutCase& c : u8Cases) {
    // Starts at 9 so that an expected 0 proves the cast wrote something.
    uint8_t v = 9;
    EXPECT_EQ(scum_castF64ToU8(&v, &c.x, 0), c.result) << c.x;
    EXPECT_EQ(v, c.value) << c.x;
  }
  int64_t big = 0;
  // This is exactly -2^63, which a double can hold, so the limit itself must be accepted.
  const double atLimit = -9223372036854775808.0;
  EXPECT_EQ(scum_castF64ToI64(&big, &atLimit, 0), hap_OK);
  EXPECT_EQ(big, INT64_MIN);
  const double beyond = 1e19;
  EXPECT_EQ(scum_castF64ToI64(&big, &beyond, 0), hap_argOutOfRange);
  EXPECT_EQ(big, INT64_MAX);
  float f = 0;
  const double huge = -1e39;
  EXPECT_EQ(scum_castF64ToF32(&f, &huge, 0), hap_argOutOfRange);
  EXPECT_EQ(f, -FLT_MAX);
  // Below the smallest normal float, about 1.18e-38: the result is 0 and no error is reported,
  // unlike an overflow.
  const double tiny = 1e-39;
  EXPECT_EQ(scum_castF64ToF32(&f, &tiny, 0), hap_OK);
  EXPECT_EQ(f, 0.0f);
  // a stored number is the common value times 10^exponent
  int32_t milli = 0;
  // With exponent 3, 1.2346 becomes 1234.6 and rounds to 1235. Converting back gives 1.235, so the
  // rounding is not undone.
  const double volts = 1.2346;
  EXPECT_EQ(scum_castF64ToI32(&milli, &volts, 3), hap_OK);
  EXPECT_EQ(milli, 1235);
  double common = 0;
  EXPECT_EQ(scum_castI32ToF64(&common, &milli, 3), hap_OK);
  EXPECT_DOUBLE_EQ(common, 1.235);
}

TEST(Scum, DecimalRecordOutsideTheDirectRangeIsScaled) {
  ScpiDecimal r = bcdzero;
  // The exponent applies to the digits read as a 16-digit whole number, so a leading 5 stands for
  // 5e15, and 5e15 times 1e-320 is 5e-305. 1e-320 alone is below the normal double range and would
  // lose precision as a single factor.
  r.digits[0] = 5;
  r.exponent = -320;  // 5e-305
  double x = 0;
  EXPECT_EQ(scum_castBcdToF64(&x, &r, 0), hap_OK);
  EXPECT_DOUBLE_EQ(x, 5e-305);
}

TEST(Scum, SaturatingArithmetic) {
  double d = 0;
  // Division by zero stores the dividend unchanged.
  EXPECT_EQ(scum_safeDivF64(&d, 5, 0), hap_SCUMDivByZero);
  EXPECT_EQ(d, 5);
  EXPECT_EQ(scum_safeScaleF64(&d, 1e300, 10), hap_argOutOfRange);
  EXPECT_EQ(d, DBL_MAX);
  // 10^400 does not fit a double at all, and the limit must still take the sign of the value.
  EXPECT_EQ(scum_safeScaleF64(&d, -1e300, 400), hap_argOutOfRange);
  EXPECT_EQ(d, -DBL_MAX);
  // 1e-330 is too small for a double and becomes 0, which counts as success.
  EXPECT_EQ(scum_safeScaleF64(&d, 1e-300, -30), hap_OK);
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(scum_safeScaleF64(&d, 1.5, 2), hap_OK);
  EXPECT_EQ(d, 150.0);
  EXPECT_EQ(scum_safeMulF64(&d, 1e200, -1e200), hap_argOutOfRange);
  EXPECT_EQ(d, -DBL_MAX);
  EXPECT_EQ(scum_safeMulF64(&d, 6, 0.5), hap_OK);
  EXPECT_EQ(d, 3);
  EXPECT_EQ(scum_safeAddF64(&d, DBL_MAX, DBL_MAX), hap_argOutOfRange);
  EXPECT_EQ(d, DBL_MAX);
  EXPECT_EQ(scum_safeSubF64(&d, -DBL_MAX, DBL_MAX), hap_argOutOfRange);
  EXPECT_EQ(d, -DBL_MAX);
  EXPECT_EQ(scum_safeSubF64(&d, 3, 5), hap_OK);
  EXPECT_EQ(d, -2);
}

TEST(Scum, ConvertThroughTheStandardDescriptor) {
  PyxSCUMHandle* scum = scum_open(memmgr(), nullptr);
  ASSERT_NE(scum, nullptr);
  ScpiDecimal r = bcdzero;
  r.digits[0] = 1;
  r.digits[1] = 5;
  r.exponent = -14;  // 15
  int16_t out = 0;
  EXPECT_EQ(scum->convert(scum, &out, &r, SCPI_DT_I16, &sud_std_float64, SCPI_DT_DECIMAL,
                          &sud_std_float64),
            hap_OK);
  EXPECT_EQ(out, 15);
  // a type without a row: nothing written
  out = 77;
  EXPECT_EQ(scum->convert(scum, &out, &r, SCPI_DT_I16, &sud_std_float64, 13, &sud_std_float64),
            hap_SCUMSystemError);
  EXPECT_EQ(out, 77);
  EXPECT_EQ(scum->convert(scum, &out, &r, SCPI_DT_I16, nullptr, SCPI_DT_DECIMAL,
                          &sud_std_float64),
            hap_SCUMSystemError);
  // A null name and an unknown name give different error codes.
  EXPECT_EQ(scum->registerHandle(scum, nullptr, nullptr), hap_SCUMInvalidHandle);
  EXPECT_EQ(scum->registerHandle(scum, "other", nullptr), hap_systemError);
  EXPECT_EQ(scum->getHandle(scum, scpiname::memmgr), memmgr());
  scum->close(scum);
}

TEST(Scum, UnitOperationsReadTheirOperandsFromTheStateVector) {
  const double initial[2] = {4.0, 1.0};  // factor, offset
  const IsvGroup group = {0, 0, sizeof initial, initial, nullptr};
  // The factor takes bytes 0 to 7 of the group and the offset bytes 8 to 15, matching the order of
  // the initial values.
  const IsvElement factor = {0, SCPI_DT_F64, 0, 0, 8, &group, nullptr, nullptr, nullptr};
  const IsvElement offset = {0, SCPI_DT_F64, 1, 8, 8, &group, nullptr, nullptr, nullptr};
  const IsvElement* const elements[] = {&factor, &offset};
  const IsvGroup* const groups[] = {&group, nullptr};
  const IsvRegion region = {groups, nullptr};
  const char* const names[] = {"ramHandle"};
  const IsvTable table = {nullptr, nullptr, nullptr, nullptr, 1, 1, 2, elements, names, &region};
  PyxIStateHandle* vector = is_open(memmgr(), &table);
  ASSERT_NE(vector, nullptr);
  ASSERT_EQ(vector->registerHandle(vector, "ramHandle", memmgr()), hap_OK);
  ASSERT_EQ(vector->start(vector), hap_OK);
  ASSERT_EQ(vector->init(vector, nullptr, ISV_BY_GROUP), hap_OK);

  PyxSCUMHandle* scum = scum_open(memmgr(), nullptr);
  const IsvElement* const operands[] = {&factor, &offset};
  const ScumUnitOp op = {scum_moffF64WithF64, operands, 2};
  double out = 0;
  const double in = 3.0;
  // Without a state vector the operands cannot be read, so the input is passed through along with
  // the error.
  EXPECT_EQ(scum_moffF64WithF64(scum, &out, &in, 1, &op, 0), hap_SCUMISReadFail);
  EXPECT_EQ(out, 3.0);  // no state vector registered yet: unchanged
  scum->registerHandle(scum, scpiname::istate, vector);
  // With direction 1 the operation multiplies and then adds: 3 * 4 + 1 = 13.
  EXPECT_EQ(scum_moffF64WithF64(scum, &out, &in, 1, &op, 0), hap_OK);
  EXPECT_EQ(out, 13.0);
  // Direction 0 undoes it: (13 - 1) / 4 = 3. Input and output are the same variable here, which
  // must work.
  EXPECT_EQ(scum_moffF64WithF64(scum, &out, &out, 0, &op, 0), hap_OK);
  EXPECT_EQ(out, 3.0);
  const ScumUnitOp scale = {scum_multF64WithF64, operands, 1};
  // Only the factor is used, and direction 0 divides: 3 / 4 = 0.75.
  EXPECT_EQ(scum_multF64WithF64(scum, &out, &in, 0, &scale, 0), hap_OK);
  EXPECT_EQ(out, 0.75);
  // Closed before the vector it has registered, so it never holds a handle to a closed one.
  scum->close(scum);
  vector->is_close(vector);
}

}  // namespace
