// The export list of module vexo as the loader adds it: the command-connection API and the trace
// calls are bindings found by their exact types (what a module's bind step asks for) and refused
// by the shell; the shell commands stay callable.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "firmware/access/vexo_api.h"
#include "firmware/module/vexo_exports.h"
#include "firmware/services/trace.h"
#include "platform/kernel/kernel.h"
#include "platform/shell/module.h"
#include "platform/shell/shell.h"
#include "platform/shell/symbols.h"
#include "tests/platform/shell/shell_fixture.h"

namespace {

// Each test starts with the complete export list added on top of the base fixture's shell, so the
// lookups by type and the typed command lines work on the same entries.
class VexoExports : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    std::string clash;
    // A failed add is fatal here, so gtest skips the test body instead of reporting each lookup as
    // a separate failure.
    ASSERT_EQ(shellSymAddAll(vexoExports(), &clash), OS_OK) << clash;
  }
};

TEST_F(VexoExports, BindingsAreFoundByTheirExactTypes) {
  using Hook = void (*)(void*);
  EXPECT_EQ(shellSymFind<int32_t(const char*, VexoHandle**)>("VexoCreateNamedConnection"),
            &VexoCreateNamedConnection);
  EXPECT_EQ(shellSymFind<int32_t(VexoHandle**)>("VexoCreateConnection"), &VexoCreateConnection);
  EXPECT_EQ(
      (shellSymFind<int32_t(VexoHandle*, const char*, char*, int32_t, char*, int32_t)>(
          "VexoParse")),
      &VexoParse);
  EXPECT_EQ((shellSymFind<int32_t(VexoHandle*, uint16_t*, uint16_t*, uint16_t*, uint16_t*,
                                  uint16_t*)>("VexoGetStatus")),
            &VexoGetStatus);
  EXPECT_EQ((shellSymFind<int32_t(VexoHandle*, uint16_t, uint16_t, uint16_t, uint16_t, uint16_t,
                                  Hook, void*)>("VexoSetupEventHook")),
            &VexoSetupEventHook);
  EXPECT_EQ(shellSymFind<int32_t(VexoHandle*)>("VexoCloseConnection"), &VexoCloseConnection);
  EXPECT_EQ(shellSymFind<void(const char*, ...)>("traceMsg"), &traceMsg);
  EXPECT_EQ(shellSymFind<void(const char*, ...)>("tracePrintf"), &tracePrintf);

  // Dropping only the ellipsis makes a different function type, so the name alone must not be
  // enough to get a pointer.
  EXPECT_EQ(shellSymFind<void(const char*)>("traceMsg"), nullptr) << "variadic is the type";
  // The first two of the six parameters are no match either: a caller with the wrong signature
  // gets null, not a pointer it would call wrongly.
  EXPECT_EQ(shellSymFind<int32_t(VexoHandle*, const char*)>("VexoParse"), nullptr);
}

TEST_F(VexoExports, ShellRefusesTheBindingsAndStillCallsItsCommands) {
  for (const char* name : {"VexoCreateNamedConnection", "VexoCreateConnection", "VexoParse",
                           "VexoGetStatus", "VexoSetupEventHook", "VexoCloseConnection",
                           "traceMsg", "tracePrintf"}) {
    // Starts as OS_OK so that the OS_ERROR expected below can only have come from the call.
    int status = OS_OK;
    EXPECT_EQ(run(name, &status), std::string(name) + " is not callable from the shell\n");
    EXPECT_EQ(status, OS_ERROR) << name;
  }
  // A full argument list changes nothing: the refusal does not depend on the bare names used
  // above.
  EXPECT_EQ(run("VexoParse 0, \"*IDN?\", 0, 100, 0, 100"),
            "VexoParse is not callable from the shell\n");
  // Searching back from position 0 can match only at the start, so this checks the prefix and
  // leaves the number open.
  EXPECT_EQ(run("VexoMinStackSize").rfind("value = ", 0), 0u) << "a command stays callable";
}

}  // namespace
