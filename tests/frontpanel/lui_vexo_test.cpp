// The bind step of the front panel's vexo table: it binds only when every import is present with
// its exact signature, and a refused bind leaves the table as it was.
#include "frontpanel/lui_vexo.h"

#include <gtest/gtest.h>

#include "platform/kernel/kernel.h"
#include "platform/shell/symbols.h"
#include "tests/frontpanel/fake_vexo.h"

namespace {

int32_t wrongParse(VexoHandle*, const char*, char*, int, char*, long) { return 0; }

class LuiVexoBindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shellSymClear();
    fakeVexoReset();
  }
  void TearDown() override {
    fakeVexoUninstall();
    shellSymClear();
  }
};

TEST_F(LuiVexoBindTest, TheFakeBindsEveryImport) {
  ASSERT_EQ(fakeVexoInstall(), OS_OK);
  EXPECT_TRUE(LUIVexoBound());
  EXPECT_EQ(LUIVexoImports().size(), 10u);
  for (const ShellImport& import : LUIVexoImports()) {
    EXPECT_NE(shellSymRawFind(import.name.c_str(), *import.signature), nullptr) << import.name;
  }
}

TEST_F(LuiVexoBindTest, AMissingImportRefusesAndKeepsTheTable) {
  ASSERT_EQ(fakeVexoInstall(), OS_OK);
  auto bound = LUIvexo.VexoParse;
  ASSERT_EQ(shellSymRemove("tracePrintf"), OS_OK);
  EXPECT_EQ(LUIVexoBind(), OS_ERROR);
  EXPECT_EQ(LUIvexo.VexoParse, bound);
  EXPECT_TRUE(LUIVexoBound());
}

TEST_F(LuiVexoBindTest, AnImportOfAnotherTypeIsNotBound) {
  fakeVexoUninstall();
  ASSERT_EQ(fakeVexoInstall(), OS_OK);
  LUIVexoUnbind();
  ASSERT_EQ(shellSymRemove("VexoParse"), OS_OK);
  // Same name, one parameter of another width: a call through the table would pass garbage.
  ShellSymbol other;
  other.name = "VexoParse";
  other.signature = &typeid(decltype(wrongParse));
  other.raw = reinterpret_cast<ShellRawFn>(&wrongParse);
  other.thunk = [](ShellRawFn, const std::vector<ShellValue>&) { return ShellValue{}; };
  ASSERT_EQ(shellSymAdd(other), OS_OK);
  EXPECT_EQ(LUIVexoBind(), OS_ERROR);
  EXPECT_FALSE(LUIVexoBound());
  EXPECT_EQ(LUIvexo.VexoParse, nullptr);
}

}  // namespace
