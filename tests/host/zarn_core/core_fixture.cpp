// The language core tests' fixture (see core_fixture.h).
#include "tests/host/zarn_core/core_fixture.h"

#include <cctype>
#include <cstring>

// Connects the core to the test that is running. SetUp resets the core, publishes the fixture
// through `active` and installs the hooks, which are plain functions and so find their test's
// records there. Capture copies a handler's arguments into static records, and TearDown checks
// that nothing is left over before it removes the hooks.
CoreTest *CoreTest::active = nullptr;
int CoreTest::arity = 0;
int CoreTest::calls = 0;
std::vector<CapturedArg> CoreTest::captured;
int CoreTest::returnStatus = 0;

namespace {

void PutMessage(int kind, const char *text) { CoreTest::active->messages.emplace_back(kind, text); }

int LoadText(int id, char *buffer, int size) {
  auto found = CoreTest::active->texts.find(id);
  if (found == CoreTest::active->texts.end()) return 0;
  // strncpy writes no terminator when the text fills the space, so the last byte is set
  // separately. With size 4, "abcdef" becomes "abc" and 3 is returned.
  std::strncpy(buffer, found->second.c_str(), static_cast<size_t>(size) - 1);
  buffer[size - 1] = '\0';
  return static_cast<int>(std::strlen(buffer));
}

void ShowStatus(int status, const char *detail, const char *file, int line) {
  CoreTest::active->shown.push_back({status, detail == nullptr ? "" : detail, file, line});
}

int Between() {
  CoreTest *test = CoreTest::active;
  ++test->statements;
  // With stopAt at 3, the third call and each later one ask for a stop.
  return test->stopAt >= 0 && test->statements >= test->stopAt ? 1 : 0;
}

int ReadMacro(const char *name, std::string *text, std::string *path) {
  std::string upper = name;
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto found = CoreTest::active->macros.find(upper);
  if (found == CoreTest::active->macros.end()) return CP_ST_CMD_UNKNOWN;
  *text = found->second;
  *path = "macros/" + upper + ".MAC";
  return 0;
}

}  // namespace

int CoreTest::Capture(double **args) {
  ++calls;
  captured.assign(static_cast<size_t>(arity), CapturedArg{});
  for (int i = 0; i < arity; ++i) {
    if (args[i] == nullptr) continue;
    captured[i] = {true, cp_ArgKind(args[i]), *args[i], cp_ArgText(args[i]),
                   cp_ArgObject(args[i])};
  }
  return returnStatus;
}

void CoreTest::SetUp() {
  cp_CoreReset();
  active = this;
  arity = 0;
  calls = 0;
  captured.clear();
  returnStatus = 0;
  CpHooks hooks{};
  hooks.putMessage = PutMessage;
  hooks.loadText = LoadText;
  hooks.showStatus = ShowStatus;
  hooks.betweenStatements = Between;
  hooks.readMacro = ReadMacro;
  cp_SetHooks(&hooks);
}

void CoreTest::TearDown() {
  EXPECT_EQ(cp_RunDepth(), 0);
  // Clearing the variables lets go of their objects, so they are counted only after this reset.
  cp_CoreReset();
  EXPECT_EQ(cp_TestLiveObjects(), 0) << "objects left over after the variables were cleared";
  cp_SetHooks(nullptr);
  active = nullptr;
}
