// Objects: matrices and arrays made and filled by handlers, stored in variables, read in
// expressions, handed to matrix arguments, and released exactly once; stale pointers and sizes
// out of bounds answer with statuses.
#include <vector>

#include "tests/host/zarn_core/core_fixture.h"

namespace {

using CoreObjects = CoreTest;

TEST_F(CoreObjects, MatrixMadeStoredAndRead) {
  void *matrix = nullptr;
  ASSERT_EQ(matrx_Create(&matrix, 3, 2), 0);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 2; ++c) ASSERT_EQ(matrx_SetElem(matrix, r, c, r * 10 + c), 0);
  }
  ASSERT_EQ(cp_SetObject("rampdata", matrix), 0);
  ASSERT_EQ(Run("a = RAMPDATA(2, 1)\nb = rampdata(0, 0) + rampdata(1.0, 1)"), 0);
  EXPECT_EQ(Scalar("a"), 21.0);
  EXPECT_EQ(Scalar("b"), 11.0);

  void *held = nullptr;
  ASSERT_EQ(cp_GetObject("RampData", &held), 0);
  void *handle = nullptr;
  ASSERT_EQ(obj_GetObjHandle(held, &handle), 0);
  int rows = 0;
  int cols = 0;
  ASSERT_EQ(matrx_GetDim(handle, &rows, &cols), 0);
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(cols, 2);
  double value = 0.0;
  EXPECT_EQ(matrx_GetElem(handle, 1, 1, &value), 0);
  EXPECT_EQ(value, 11.0);

  const std::vector<std::pair<int, int>> outside = {{-1, 0}, {3, 0}, {0, 2}, {0, -1}};
  for (const auto &[r, c] : outside) {
    EXPECT_EQ(matrx_GetElem(handle, r, c, &value), CP_ST_INDEX) << r << "," << c;
    EXPECT_EQ(matrx_SetElem(handle, r, c, 1.0), CP_ST_INDEX) << r << "," << c;
  }
  for (const char *statement : {"a = rampdata(3, 0)", "a = rampdata(0, 2)", "a = rampdata(-1, 0)",
                                "a = rampdata(0)"}) {
    EXPECT_NE(Run(statement), 0) << statement;
  }
  EXPECT_EQ(Run("a = rampdata"), CP_ST_TYPE);
  // A variable that holds an object is released when it is set to something else.
  EXPECT_EQ(cp_TestLiveObjects(), 1);
  ASSERT_EQ(Run("rampdata = 0"), 0);
  EXPECT_EQ(cp_TestLiveObjects(), 0);
}

TEST_F(CoreObjects, SizesOutOfBoundsAreRefused) {
  void *object = nullptr;
  const std::vector<std::pair<int, int>> sizes = {
      {0, 1}, {1, 0}, {-5, 2}, {1000001, 1}, {2000, 2000}, {65536, 65536}};
  for (const auto &[rows, cols] : sizes) {
    EXPECT_EQ(matrx_Create(&object, rows, cols), CP_ST_TOO_LARGE) << rows << "x" << cols;
  }
  EXPECT_EQ(array_Create(&object, 0, nullptr), CP_ST_TOO_LARGE);
  EXPECT_EQ(array_Create(&object, CP_OBJECT_ELEMS_MAX + 1, nullptr), CP_ST_TOO_LARGE);
  EXPECT_EQ(cp_TestLiveObjects(), 0);
}

TEST_F(CoreObjects, ArraysAndScalars) {
  const double coefficients[] = {1.5, -2.0, 0.25};
  void *array = nullptr;
  ASSERT_EQ(array_Create(&array, 3, coefficients), 0);
  ASSERT_EQ(cp_SetObject("LSTCOEF", array), 0);
  ASSERT_EQ(Run("c = lstcoef(0) + lstcoef(2)"), 0);
  EXPECT_EQ(Scalar("c"), 1.75);
  EXPECT_EQ(Run("c = lstcoef(3)"), CP_ST_INDEX);
  EXPECT_EQ(Run("c = lstcoef(0, 0)"), CP_ST_TOO_MANY_ARGS);

  // A scalar object stored under a name becomes a plain number.
  void *scalar = nullptr;
  ASSERT_EQ(scalr_Create(&scalar, 2.5), 0);
  ASSERT_EQ(cp_SetObject("half", scalar), 0);
  EXPECT_EQ(Scalar("half"), 2.5);
  EXPECT_EQ(cp_TestLiveObjects(), 1);  // the array alone
}

TEST_F(CoreObjects, ReleasedOnceAndOnlyByItsCreator) {
  void *matrix = nullptr;
  ASSERT_EQ(matrx_Create(&matrix, 2, 2), 0);
  // A store the processor refuses leaves the object with its creator, who releases it.
  EXPECT_EQ(cp_SetObject("text$", matrix), CP_ST_TYPE);
  EXPECT_EQ(cp_SetObject("bad name", matrix), CP_ST_SYNTAX);
  EXPECT_EQ(cp_OpCall(matrix, 0, nullptr, nullptr), 0);
  EXPECT_EQ(cp_TestLiveObjects(), 0);
  // A stale pointer is refused everywhere, never touched.
  int rows = 0;
  double value = 0.0;
  void *handle = nullptr;
  EXPECT_EQ(cp_OpCall(matrix, 0, nullptr, nullptr), CP_ST_BAD_OBJECT);
  EXPECT_EQ(matrx_GetDim(matrix, &rows, &rows), CP_ST_BAD_OBJECT);
  EXPECT_EQ(matrx_GetElem(matrix, 0, 0, &value), CP_ST_BAD_OBJECT);
  EXPECT_EQ(matrx_SetElem(matrix, 0, 0, 1.0), CP_ST_BAD_OBJECT);
  EXPECT_EQ(obj_GetObjHandle(matrix, &handle), CP_ST_BAD_OBJECT);
  EXPECT_EQ(cp_SetObject("m", matrix), CP_ST_BAD_OBJECT);
  EXPECT_EQ(obj_GetObjHandle(nullptr, &handle), CP_ST_BAD_OBJECT);

  // An object a variable holds is the variable's: releasing it by hand is refused.
  ASSERT_EQ(matrx_Create(&matrix, 2, 2), 0);
  ASSERT_EQ(cp_SetObject("m", matrix), 0);
  EXPECT_EQ(cp_OpCall(matrix, 0, nullptr, nullptr), CP_ST_BAD_OBJECT);
  EXPECT_EQ(cp_OpCall(matrix, 5, nullptr, nullptr), CP_ST_SYNTAX);
  EXPECT_EQ(matrx_GetDim(matrix, &rows, &rows), 0);
  // An array is not a matrix.
  void *array = nullptr;
  ASSERT_EQ(array_Create(&array, 2, nullptr), 0);
  EXPECT_EQ(matrx_GetDim(array, &rows, &rows), CP_ST_BAD_OBJECT);
  EXPECT_EQ(cp_OpCall(array, 0, nullptr, nullptr), 0);
}

// A matrix command that replaces the very variable its argument came from while it runs.
int ReplaceWhileHeld(double **args) {
  void *held = cp_ArgObject(args[0]);
  if (const int status = cp_SetScalar(cp_ArgText(args[0]), 0.0); status != 0) return status;
  // The argument's matrix stays alive for the call.
  return matrx_SetElem(held, 1, 1, 9.0);
}

TEST_F(CoreObjects, AMatrixArgumentOutlivesItsVariableForTheCall) {
  const unsigned char types[] = {static_cast<unsigned char>(cp_GetObjectClassId("matrx"))};
  ASSERT_EQ(cp_AddSpecialCmd("REPLACE", ReplaceWhileHeld, 0, 1, types, 0, 0), 0);
  void *matrix = nullptr;
  ASSERT_EQ(matrx_Create(&matrix, 2, 2), 0);
  ASSERT_EQ(cp_SetObject("m", matrix), 0);
  EXPECT_EQ(Run("REPLACE m"), 0);
  EXPECT_EQ(Scalar("m"), 0.0);
  EXPECT_EQ(cp_TestLiveObjects(), 0);
}

TEST_F(CoreObjects, ClassIds) {
  const int matrix = cp_GetObjectClassId("MATRX");
  EXPECT_NE(matrix, 0);
  EXPECT_EQ(cp_GetObjectClassId("matrx"), matrix);
  // The low byte is a type byte of its own, apart from every other type.
  const unsigned char type = static_cast<unsigned char>(matrix & 0xFF);
  for (unsigned char other : {CP_TYPE_NUMBER, CP_TYPE_TEXT, CP_TYPE_NAME, CP_TYPE_END}) {
    EXPECT_NE(type, other);
  }
  EXPECT_EQ(cp_GetObjectClassId("NOPE"), 0);
  EXPECT_EQ(cp_GetObjectClassId(nullptr), 0);
}

}  // namespace
