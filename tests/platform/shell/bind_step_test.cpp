// Typed imports and the bind step of a load, with modules described by the test itself: an import
// present with another type refuses the load, the bind step runs once after the exports are in
// the table and fills the module's table of calls, a failed bind step takes the exports out
// again, and a binding is found by typed lookup but never called by the shell.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "tests/platform/shell/shell_fixture.h"

namespace {

// The provider's names: a shell-callable function, a variadic binding, a binding with
// pointers, and a variable.
int calc(int value) { return value + 100; }
// Gathers the output of say over several calls, so a test can see whether the binding was reached
// at all.
std::string said;
void say(const char* format, ...) {
  char text[64];
  va_list args;
  va_start(args, format);
  // Text longer than 63 characters is cut, which leaves room for the terminator.
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  said += text;
}
// Returns 6, the full length of the text, even if the buffer was too small to hold it.
int fill(char* buffer, int size) { return snprintf(buffer, static_cast<size_t>(size), "filled"); }
int level = 5;

// The user's table of calls, as a module keeps it, and its bind step.
struct UserCalls {
  // The pointers stay null until the bind step fills them. userRun calls through them unchecked,
  // so it relies on a bind step that succeeded.
  int (*calc)(int) = nullptr;
  void (*say)(const char*, ...) = nullptr;
  int (*fill)(char*, int) = nullptr;
};
UserCalls userCalls;
int bindRuns = 0;
bool bindFails = false;
bool exportsSeenByBind = false;

int userBind() {
  ++bindRuns;
  // Looks for the module's own export, which shows whether the exports were entered before the
  // bind step ran.
  exportsSeenByBind = shellSymExists("userRun");
  // Fails after the run has been counted but before any lookup, so the table of calls stays as it
  // was.
  if (bindFails) return OS_ERROR;
  userCalls.calc = shellSymFind<int(int)>("calc");
  userCalls.say = shellSymFind<void(const char*, ...)>("say");
  userCalls.fill = shellSymFind<int(char*, int)>("fill");
  // A lookup gives null for a missing name or another type. A single null fails the bind step and
  // with it the load, so a loaded module has all three calls.
  return userCalls.calc && userCalls.say && userCalls.fill ? OS_OK : OS_ERROR;
}

int userRun(int value) {
  char buffer[16];
  // For the value 7 this puts "filled" in the buffer, say then appends "filled 7" to said, and
  // calc returns 107.
  userCalls.fill(buffer, sizeof buffer);
  userCalls.say("%s %d", buffer, value);
  return userCalls.calc(value);
}

ShellModuleDesc provider() {
  ShellModuleDesc module;
  module.fileName = "provider.o";
  // shellFunc makes an entry the shell can call; shellBinding makes one that is only found by
  // typed lookup.
  module.exports = {shellFunc("calc", &calc), shellBinding("say", &say),
                    shellBinding("fill", &fill), shellIntVar("level", &level)};
  module.digest = std::string(64, 'a');
  return module;
}

std::vector<ShellImport> rightImports() {
  // These types match the provider's exports exactly. Tests start from this list and change one
  // entry, so a refusal can have only one cause.
  return {shellImport<int(int)>("calc"), shellImport<void(const char*, ...)>("say"),
          shellImport<int(char*, int)>("fill"),
          shellImportVariable("level", ShellSymType::IntVar)};
}

ShellModuleDesc user(std::vector<ShellImport> imports) {
  ShellModuleDesc module;
  module.fileName = "user.o";
  module.exports = {shellFunc("userRun", &userRun)};
  module.imports = std::move(imports);
  module.bind = &userBind;
  module.digest = std::string(64, 'b');
  return module;
}

class ShellBindStep : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // Pointers left from an earlier test would otherwise hide a bind step that filled in nothing.
    userCalls = UserCalls{};
    bindRuns = 0;
    bindFails = false;
    exportsSeenByBind = false;
    said.clear();
  }

  // Registers and images both modules (the user with these imports) and loads the provider.
  void setUp(std::vector<ShellImport> imports) {
    // Tests call this helper themselves, unlike the capitalised SetUp run by the framework,
    // because each chooses its imports. It may run many times in one test, so the earlier
    // registrations of the same file names go first.
    shellModulesClear();
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(shellModuleRegister(provider()), OS_OK);
    ASSERT_EQ(shellModuleRegister(user(std::move(imports))), OS_OK);
    writeFlash("provider.o", shellModuleImageText(provider()));
    // Written from a description without imports, yet loads are still refused for import types, so
    // the imports checked are those of the registered description.
    writeFlash("user.o", shellModuleImageText(user({})));
    // The provider goes in first, because the user's imports are resolved against names already in
    // the symbol table.
    ASSERT_EQ(run("ld < /flash/provider.o"), "value = 0 = 0x0\n");
  }
};

TEST_F(ShellBindStep, ImportOfAnotherTypeRefusesTheLoad) {
  const struct {
    ShellImport wrong;  // replaces the import of that name
    const char* reason;
  } cases[] = {
      {shellImport<int(unsigned)>("calc"), "import calc has another type"},
      {shellImport<unsigned(int)>("calc"), "import calc has another type"},
      {shellImport<void(const char*)>("say"), "import say has another type"},  // not variadic
      {shellImport<int(const char*, int)>("fill"), "import fill has another type"},
      {shellImport<int()>("level"), "import level has another type"},  // a variable
      {shellImportVariable("level", ShellSymType::DoubleVar), "import level has another type"},
      {shellImportVariable("calc", ShellSymType::IntVar), "import calc has another type"},
      {shellImport<int(int)>("absent"), "unresolved import(s) absent"},
  };
  for (const auto& c : cases) {
    std::vector<ShellImport> imports = rightImports();
    bool replaced = false;
    // Swaps the one import of the same name. "absent" matches none of them and is appended below,
    // so that case ends as unresolved and not as another type.
    for (ShellImport& import : imports) {
      if (import.name == c.wrong.name) {
        import = c.wrong;
        replaced = true;
      }
    }
    if (!replaced) imports.push_back(c.wrong);
    // Takes out the names that the previous round's provider put in the table before setUp loads
    // it again.
    shellSymClear();
    setUp(imports);
    int status = OS_OK;
    EXPECT_EQ(run("ld < /flash/user.o", &status),
              std::string("ld: 'user.o' not loaded: ") + c.reason + "\n")
        << c.reason;
    EXPECT_EQ(status, OS_ERROR);
    EXPECT_FALSE(shellModuleLoaded("user.o"));
    EXPECT_FALSE(shellSymExists("userRun"));
    EXPECT_EQ(bindRuns, 0) << "no bind step for a refused load";
  }
}

TEST_F(ShellBindStep, MissingImportsAreNamedBeforeAnyOfAnotherType) {
  // calc is present with the wrong type and the other two names don't exist. The message lists
  // just those two, so missing names are collected before types are compared.
  std::vector<ShellImport> imports = {shellImport<int(unsigned)>("calc"),
                                      shellImport<int()>("gone"), shellImport<int()>("lost")};
  setUp(imports);
  EXPECT_EQ(run("ld < /flash/user.o"), "ld: 'user.o' not loaded: unresolved import(s) gone, lost\n");
}

TEST_F(ShellBindStep, BindStepRunsOnceAfterTheExportsAndFillsTheTableOfCalls) {
  setUp(rightImports());
  EXPECT_EQ(run("ld < /flash/user.o"), "value = 0 = 0x0\n");
  EXPECT_TRUE(shellModuleLoaded("user.o"));
  EXPECT_EQ(bindRuns, 1);
  EXPECT_TRUE(exportsSeenByBind);
  // 7 + 100 = 107, which is 0x6b.
  EXPECT_EQ(run("userRun 7"), "value = 107 = 0x6b\n");
  EXPECT_EQ(said, "filled 7");

  EXPECT_EQ(run("ld < /flash/user.o"), "value = 0 = 0x0\n");
  EXPECT_EQ(bindRuns, 1) << "a second load binds nothing again";
}

TEST_F(ShellBindStep, FailedBindStepLeavesNothingLoadedAndALaterLoadWorks) {
  setUp(rightImports());
  bindFails = true;
  int status = OS_OK;
  EXPECT_EQ(run("ld < /flash/user.o", &status), "ld: 'user.o' not loaded: its bind step failed\n");
  EXPECT_EQ(status, OS_ERROR);
  EXPECT_FALSE(shellModuleLoaded("user.o"));
  EXPECT_FALSE(shellSymExists("userRun"));
  EXPECT_TRUE(shellSymExists("calc")) << "the provider's names stay";

  bindFails = false;
  EXPECT_EQ(run("ld < /flash/user.o"), "value = 0 = 0x0\n");
  // The failed run counts as well: one bind step for each of the two loads.
  EXPECT_EQ(bindRuns, 2);
  EXPECT_EQ(run("userRun 1"), "value = 101 = 0x65\n");
}

TEST_F(ShellBindStep, BindingsAreFoundByTypeButNeverCalledByTheShell) {
  setUp(rightImports());
  EXPECT_NE(shellSymFind<void(const char*, ...)>("say"), nullptr);
  EXPECT_EQ(shellSymFind<void(const char*)>("say"), nullptr) << "variadic is part of the type";
  EXPECT_NE(shellSymFind<int(char*, int)>("fill"), nullptr);
  // Covers a bare name, a call with an argument, the form with parentheses and a call nested in
  // another call's argument. The assignment is refused for a different reason, that the name is no
  // variable.
  const struct {
    const char* line;
    const char* output;
  } cases[] = {
      {"say", "say is not callable from the shell\n"},
      {"say \"x\"", "say is not callable from the shell\n"},
      {"fill(0, 4)", "fill is not callable from the shell\n"},
      {"calc fill()", "fill is not callable from the shell\n"},
      {"say = 3", "'say' is a function, not a variable\n"},
  };
  for (const auto& c : cases) {
    int status = OS_OK;
    EXPECT_EQ(run(c.line, &status), c.output) << c.line;
    EXPECT_EQ(status, OS_ERROR) << c.line;
  }
  EXPECT_EQ(said, "") << "nothing reached the binding";
  EXPECT_EQ(run("calc 1"), "value = 101 = 0x65\n");
}

TEST_F(ShellBindStep, BindingEntriesCarryNoKindsAndAThunklessFunctionWithKindsIsRefused) {
  ShellSymbol binding = shellBinding("sayAgain", &say);
  EXPECT_EQ(binding.thunk, nullptr);
  EXPECT_TRUE(binding.params.empty());
  EXPECT_FALSE(shellSymCallable(binding));
  EXPECT_TRUE(shellSymCallable(shellFunc("calcAgain", &calc)));
  // Starts as a valid entry, so its parameter kinds are filled in. Without its thunk it is
  // refused, while the binding, which has neither kinds nor thunk, is accepted.
  ShellSymbol forged = shellFunc("forged", &calc);
  forged.thunk = nullptr;  // kinds without a thunk: the shell could never call it safely
  EXPECT_EQ(shellSymAdd(forged), OS_ERROR);
  EXPECT_EQ(shellSymAdd(binding), OS_OK);
}

}  // namespace
