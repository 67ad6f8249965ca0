// A fixture for the language core's tests: a clean core per case, with hooks that record what the
// core shows, serve macro files from a table and can ask a run to stop. At the end of each case
// every object must be gone again once the variables are cleared.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/host/zarn/core/zarn_core.h"

struct ShownStatus {
  int status;
  std::string detail;
  std::string file;
  int line;
};

// What a capturing command handler received: one entry per declared argument.
struct CapturedArg {
  bool present = false;
  int kind = -1;
  double value = 0.0;
  std::string text;
  void *object = nullptr;
};

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs a text as a command line or a macro file would be.
  int Run(const std::string &text, const char *source = "test.mac") {
    return cp_RunText(text.c_str(), source);
  }
  double Scalar(const char *name) {
    double value = -12345.0;
    EXPECT_EQ(cp_GetScalar(name, &value), 0) << name;
    return value;
  }
  std::string String(const char *name) {
    char buffer[CP_STRING_MAX + 1] = {};
    EXPECT_EQ(cp_GetString(name, buffer, sizeof buffer), 0) << name;
    return buffer;
  }

 public:
  // Hook state, reached from the hooks (plain functions) through `active`.
  static CoreTest *active;
  std::vector<ShownStatus> shown;
  std::vector<std::pair<int, std::string>> messages;
  std::map<std::string, std::string> macros;  // upper-case name -> text
  std::map<int, std::string> texts;           // string table
  int statements = 0;                         // betweenStatements calls
  int stopAt = -1;                            // the call that asks for a stop (-1: never)

  // The capturing handler's record.
  static int arity;
  static int calls;
  static std::vector<CapturedArg> captured;
  static int returnStatus;
  static int Capture(double **args);
};
