// The typed symbol table: lookups by name hand out a function only for the signature it was
// registered with; adding is all-or-nothing and refuses bad or repeated names.
#include "platform/shell/symbols.h"

#include <gtest/gtest.h>

#include "platform/kernel/kernel.h"

namespace {

// Exercises one shared symbol table with two small functions and a counter, and clears it around
// each test so that names left by one test cannot clash in the next. The first test goes through
// the typed lookup, the second through the untyped entry and its thunk, and the third through
// single and batch adds and removal.
const char* version() { return "1.2/3"; }
int twice(int x) { return 2 * x; }
int counter = 0;

class ShellSymbols : public ::testing::Test {
 protected:
  void SetUp() override { shellSymClear(); }
  void TearDown() override { shellSymClear(); }
};

TEST_F(ShellSymbols, TypedLookupMatchesOnlyTheRegisteredSignature) {
  ASSERT_EQ(shellSymAdd(shellFunc("LUIgetVersion", &version)), OS_OK);
  ASSERT_EQ(shellSymAdd(shellFunc("twice", &twice)), OS_OK);
  ASSERT_EQ(shellSymAdd(shellIntVar("counter", &counter)), OS_OK);

  auto getVersion = shellSymFind<const char*()>("LUIgetVersion");
  ASSERT_NE(getVersion, nullptr);
  EXPECT_STREQ(getVersion(), "1.2/3");
  auto doubler = shellSymFind<int(int)>("twice");
  ASSERT_NE(doubler, nullptr);
  EXPECT_EQ(doubler(21), 42);

  EXPECT_EQ(shellSymFind<int()>("LUIgetVersion"), nullptr) << "other result type";
  EXPECT_EQ(shellSymFind<const char*(int)>("LUIgetVersion"), nullptr) << "other parameters";
  EXPECT_EQ(shellSymFind<int(unsigned)>("twice"), nullptr) << "int and unsigned differ";
  EXPECT_EQ(shellSymFind<int()>("counter"), nullptr) << "a variable is not a function";
  EXPECT_EQ(shellSymFind<int()>("absent"), nullptr);
}

TEST_F(ShellSymbols, EntriesRecordTheirKinds) {
  ASSERT_EQ(shellSymAdd(shellFunc("twice", &twice)), OS_OK);
  ShellSymbol sym;
  ASSERT_TRUE(shellSymGet("twice", &sym));
  EXPECT_EQ(sym.type, ShellSymType::Function);
  EXPECT_EQ(sym.result, ShellKind::Int);
  EXPECT_EQ(sym.params, std::vector<ShellKind>{ShellKind::Int});
  // A call through the thunk carries its argument as a tagged value, so kind must agree with the
  // member that is filled. The thunk is handed the raw pointer of the same entry, and the result
  // comes back tagged too: 2 * 4 = 8.
  ShellValue arg;
  arg.kind = ShellKind::Int;
  arg.integer = 4;
  ShellValue result = sym.thunk(sym.raw, {arg});
  EXPECT_EQ(result.kind, ShellKind::Int);
  EXPECT_EQ(result.integer, 8);
  EXPECT_FALSE(shellSymGet("absent", &sym));
}

TEST_F(ShellSymbols, AddingIsAllOrNothing) {
  ASSERT_EQ(shellSymAdd(shellFunc("twice", &twice)), OS_OK);
  EXPECT_EQ(shellSymAdd(shellFunc("twice", &twice)), OS_ERROR) << "repeated name";

  struct Batch {
    std::vector<ShellSymbol> symbols;
    const char* clash;
  };
  char buffer[4];
  // A valid "fresh" comes first in the two-entry rows, so adding entries while still checking
  // would leave it behind. The second row repeats a name within the batch itself, while the first
  // clashes with the table.
  const Batch refused[] = {
      {{shellFunc("fresh", &version), shellFunc("twice", &twice)}, "twice"},
      {{shellFunc("fresh", &version), shellFunc("fresh", &twice)}, "fresh"},
      {{shellFunc("fresh", &version), shellFunc("9lives", &twice)}, "9lives"},
      {{shellFunc("fresh", &version), shellFunc("has space", &twice)}, "has space"},
      {{shellFunc("fresh", &version), shellFunc("", &twice)}, ""},
      {{shellIntVar("fresh", nullptr)}, "fresh"},
      {{shellStringVar("fresh", buffer, 0)}, "fresh"},
  };
  for (const Batch& batch : refused) {
    // Preset to a text no row expects, so a refusal that leaves clash unwritten is caught.
    std::string clash = "unset";
    EXPECT_EQ(shellSymAddAll(batch.symbols, &clash), OS_ERROR) << batch.clash;
    EXPECT_EQ(clash, batch.clash);
    EXPECT_FALSE(shellSymExists("fresh")) << "nothing of a refused batch is added";
  }

  std::string clash;
  // The name "fresh" is still free here because the refused batches left nothing behind.
  EXPECT_EQ(
      shellSymAddAll({shellFunc("fresh", &version), shellStringVar("_text2", buffer, 4)}, &clash),
      OS_OK);
  EXPECT_TRUE(shellSymExists("fresh"));
  EXPECT_TRUE(shellSymExists("_text2"));
  EXPECT_EQ(shellSymRemove("fresh"), OS_OK);
  EXPECT_EQ(shellSymRemove("fresh"), OS_ERROR);
  EXPECT_FALSE(shellSymExists("fresh"));
}

}  // namespace
