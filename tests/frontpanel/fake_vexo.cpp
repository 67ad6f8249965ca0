// The scripted stand-in of vexo: its calls, its scripts and its logs.
#include "tests/frontpanel/fake_vexo.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "frontpanel/lui_vexo.h"
#include "platform/kernel/kernel.h"
#include "platform/shell/symbols.h"

namespace {

// Puts functions under vexo's entry names into the shell's symbol table, where LUIVexoBind picks
// them up, and answers them from scripts the test sets. A handle is the address of one of these
// connection objects. Calls check the handle, write to the log of the connection's name and take
// their answer from the one FakeState, under its lock. Answer functions, delays and event hooks
// run with the lock released, since they may come back into the fake.
struct FakeConnection {
  std::string name;
  bool open = true;
  LUIVexoEventHookFn hook = nullptr;
  void* hookArgument = nullptr;
};

// stb is a plain level that reading leaves alone; the other four gather event bits until a status
// read clears them.
struct Registers {
  uint16_t stb = 0, std = 0, alt = 0, run = 0, run2 = 0;
};

// Scripts are keyed by the command in upper case. Registers, logs and refusals are keyed by
// connection name exactly as given, so two connections of the same name share registers and a log.
struct FakeState {
  std::mutex lock;
  std::map<std::string, FakeVexoReply> standing;
  std::map<std::string, FakeVexoAnswerFn> computed;
  std::map<std::string, std::deque<FakeVexoReply>> once;
  std::map<std::string, int32_t> createFails;
  std::map<std::string, Registers> registers;
  std::map<std::string, std::vector<std::string>> logs;
  std::vector<std::unique_ptr<FakeConnection>> connections;  // kept until reset: handles stay valid
  std::vector<std::string> opened;
  std::vector<std::string> traces;
  int taskInits = 0;
  int taskTerms = 0;
};

FakeState& fake() {
  static FakeState state;
  return state;
}

std::string upper(std::string text) {
  // toupper is undefined for negative values other than EOF, so the character goes through
  // unsigned char first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The connection behind a handle, or nullptr for one the fake never made. Lock held.
FakeConnection* connectionOf(VexoHandle* handle) {
  // The handle is only compared and never followed, so an unknown pointer does no harm here.
  auto* wanted = reinterpret_cast<FakeConnection*>(handle);
  for (auto& c : fake().connections) {
    if (c.get() == wanted) return c.get();
  }
  return nullptr;
}

// The connection if usable; logs a use after close. Lock held.
FakeConnection* usable(VexoHandle* handle) {
  FakeConnection* c = connectionOf(handle);
  // Only a handle that was closed leaves this mark; an unknown one has no name to log under.
  if (c != nullptr && !c->open) fake().logs[c->name].push_back("closed handle used");
  return c != nullptr && c->open ? c : nullptr;
}

// Cuts to fit and always ends with a NUL: ABCDE into 4 bytes gives ABC. With no buffer or no room,
// nothing is written.
void copyOut(char* buffer, int32_t size, const std::string& text) {
  if (buffer == nullptr || size <= 0) return;
  size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

int32_t fakeTaskInit() {
  std::lock_guard<std::mutex> guard(fake().lock);
  ++fake().taskInits;
  return 0;
}

int32_t fakeTaskTerm() {
  std::lock_guard<std::mutex> guard(fake().lock);
  ++fake().taskTerms;
  return 0;
}

// The attempt goes into opened even when it is refused, while the connection's own log gets its
// open line only on success. On a refusal the caller's handle stays null.
int32_t fakeCreateNamed(const char* name, VexoHandle** handle) {
  if (handle == nullptr) return -1;
  *handle = nullptr;
  std::string text = name == nullptr ? "" : name;
  std::lock_guard<std::mutex> guard(fake().lock);
  fake().opened.push_back(text);
  auto refused = fake().createFails.find(text);
  if (refused != fake().createFails.end() && refused->second != 0) return refused->second;
  auto c = std::make_unique<FakeConnection>();
  c->name = text;
  *handle = reinterpret_cast<VexoHandle*>(c.get());
  // The handle stays valid as the vector grows: only the unique_ptr moves, not the object it owns.
  fake().connections.push_back(std::move(c));
  fake().logs[text].push_back("open");
  return 0;
}

int32_t fakeCreate(VexoHandle** handle) { return fakeCreateNamed("vexo", handle); }

// Looks for an answer in a fixed order: the next queued one-time reply, then a computed answer,
// then the standing one. A command with no script succeeds with empty texts. Scripted error text
// still returns 0; -1 means only that the handle can't be used.
int32_t fakeParse(VexoHandle* handle, const char* command, char* reply, int32_t replySize,
                  char* error, int32_t errorSize) {
  // Emptied before the handle is checked, so a failed call leaves no old text behind.
  if (reply != nullptr && replySize > 0) reply[0] = '\0';
  if (error != nullptr && errorSize > 0) error[0] = '\0';
  FakeVexoReply answer;
  FakeVexoAnswerFn compute;
  std::string text = command == nullptr ? "" : command;
  {
    std::lock_guard<std::mutex> guard(fake().lock);
    FakeConnection* c = usable(handle);
    if (c == nullptr) return -1;
    // Logged as sent, then looked up in upper case, so *idn? and *IDN? share a script but stay
    // distinct in the log.
    fake().logs[c->name].push_back("parse " + text);
    std::string key = upper(text);
    auto queued = fake().once.find(key);
    if (queued != fake().once.end() && !queued->second.empty()) {
      answer = queued->second.front();
      queued->second.pop_front();
    } else if (auto found = fake().computed.find(key); found != fake().computed.end()) {
      compute = found->second;
    } else if (auto standing = fake().standing.find(key); standing != fake().standing.end()) {
      answer = standing->second;
    }
  }
  // The lock is released by now: the mutex is not recursive, so an answer function that sets a
  // script would otherwise block itself, and a delay would hold up the other connections.
  if (compute) answer = compute(text);
  if (answer.delayTicks > 0) osTaskDelay(answer.delayTicks);
  copyOut(reply, replySize, answer.reply);
  copyOut(error, errorSize, answer.error);
  return 0;
}

// Outputs are zeroed first, so a failed call still reports zeros; null outputs are skipped.
int32_t fakeGetStatus(VexoHandle* handle, uint16_t* stb, uint16_t* std, uint16_t* alt,
                      uint16_t* run, uint16_t* run2) {
  for (uint16_t* out : {stb, std, alt, run, run2}) {
    if (out != nullptr) *out = 0;
  }
  std::lock_guard<std::mutex> guard(fake().lock);
  FakeConnection* c = usable(handle);
  if (c == nullptr) return -1;
  fake().logs[c->name].push_back("status");
  Registers& r = fake().registers[c->name];
  if (stb) *stb = r.stb;
  if (std) *std = r.std;
  if (alt) *alt = r.alt;
  if (run) *run = r.run;
  if (run2) *run2 = r.run2;
  // Reading consumes the events, including those whose output pointer was null. stb keeps its
  // value until fakeVexoStatus sets it again.
  r.std = r.alt = r.run = r.run2 = 0;
  return 0;
}

int32_t fakeSetupEventHook(VexoHandle* handle, uint16_t stbMask, uint16_t stdMask,
                           uint16_t altMask, uint16_t runMask, uint16_t run2Mask,
                           LUIVexoEventHookFn function, void* argument) {
  std::lock_guard<std::mutex> guard(fake().lock);
  FakeConnection* c = usable(handle);
  if (c == nullptr) return -1;
  char line[64];
  // Masks are logged in hex without a 0x: a first mask of 0x20 and no others gives hook 20 0 0 0
  // 0.
  std::snprintf(line, sizeof line, "hook %x %x %x %x %x", stbMask, stdMask, altMask, runMask,
                run2Mask);
  fake().logs[c->name].push_back(line);
  // One hook per connection: a later call replaces it, and a null function switches it off.
  c->hook = function;
  c->hookArgument = argument;
  return 0;
}

// The object is kept and only marked closed, which is how a later use, a second close included,
// can be recognised and logged.
int32_t fakeClose(VexoHandle* handle) {
  std::lock_guard<std::mutex> guard(fake().lock);
  FakeConnection* c = usable(handle);
  if (c == nullptr) return -1;
  fake().logs[c->name].push_back("close");
  c->open = false;
  c->hook = nullptr;
  return 0;
}

// Formats before taking the lock. Text past 1023 characters is cut, and a null format gives an
// empty line.
void record(const char* prefix, const char* format, va_list args) {
  char text[1024];
  std::vsnprintf(text, sizeof text, format == nullptr ? "" : format, args);
  std::lock_guard<std::mutex> guard(fake().lock);
  fake().traces.push_back(std::string(prefix) + text);
}

void fakeTraceMsg(const char* format, ...) {
  va_list args;
  va_start(args, format);
  record("", format, args);
  va_end(args);
}

void fakeTracePrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The mark lets tests tell console lines from trace lines in the shared list.
  record("P: ", format, args);
  va_end(args);
}

ShellValue refuseCall(ShellRawFn, const std::vector<ShellValue>&) { return ShellValue{}; }

// An entry of the exact signature F that the shell cannot call with arguments (no parameter
// kinds are given, so the shell's checks refuse any argument list but the empty one).
template <typename F>
ShellSymbol binding(const char* name, F* function) {
  ShellSymbol sym;
  sym.name = name;
  sym.type = ShellSymType::Function;
  // A function pointer must be called through its own type, so the signature is stored beside the
  // untyped pointer.
  sym.signature = &typeid(F);
  sym.raw = reinterpret_cast<ShellRawFn>(function);
  sym.thunk = &refuseCall;
  return sym;
}

std::vector<ShellSymbol> fakeEntries() {
  return {
      binding<LUIVexoTaskInitFn>("VexoTaskInit", &fakeTaskInit),
      binding<LUIVexoTaskTermFn>("VexoTaskTerm", &fakeTaskTerm),
      binding<LUIVexoCreateNamedConnectionFn>("VexoCreateNamedConnection", &fakeCreateNamed),
      binding<LUIVexoCreateConnectionFn>("VexoCreateConnection", &fakeCreate),
      binding<LUIVexoParseFn>("VexoParse", &fakeParse),
      binding<LUIVexoGetStatusFn>("VexoGetStatus", &fakeGetStatus),
      binding<LUIVexoSetupEventHookFn>("VexoSetupEventHook", &fakeSetupEventHook),
      binding<LUIVexoCloseConnectionFn>("VexoCloseConnection", &fakeClose),
      binding<LUITraceFn>("traceMsg", &fakeTraceMsg),
      binding<LUITraceFn>("tracePrintf", &fakeTracePrintf),
  };
}

}  // namespace

// Removing each name first lets the fakes replace entries already there, so installing twice
// works. Binding comes last, once the fakes are in the table; its result is returned for the test
// to check.
int fakeVexoInstall() {
  for (const ShellSymbol& sym : fakeEntries()) {
    shellSymRemove(sym.name.c_str());
    shellSymAdd(sym);
  }
  return LUIVexoBind();
}

void fakeVexoUninstall() {
  for (const ShellSymbol& sym : fakeEntries()) shellSymRemove(sym.name.c_str());
  LUIVexoUnbind();
}

// Frees the connections, so handles made earlier must not be used afterwards. The installed
// symbols stay.
void fakeVexoReset() {
  std::lock_guard<std::mutex> guard(fake().lock);
  FakeState& f = fake();
  f.standing.clear();
  f.computed.clear();
  f.once.clear();
  f.createFails.clear();
  f.registers.clear();
  f.logs.clear();
  f.connections.clear();
  f.opened.clear();
  f.traces.clear();
  f.taskInits = 0;
  f.taskTerms = 0;
}

void fakeVexoReply(const std::string& command, const std::string& reply,
                   const std::string& error) {
  fakeVexoScript(command, FakeVexoReply{reply, error, 0});
}

void fakeVexoScript(const std::string& command, const FakeVexoReply& answer) {
  std::lock_guard<std::mutex> guard(fake().lock);
  // A later script for the same command replaces the earlier one, unlike fakeVexoReplyOnce, which
  // queues.
  fake().standing[upper(command)] = answer;
}

void fakeVexoAnswer(const std::string& command, FakeVexoAnswerFn answer) {
  std::lock_guard<std::mutex> guard(fake().lock);
  // An empty function takes the computed answer away, and the standing one applies again.
  if (answer) {
    fake().computed[upper(command)] = std::move(answer);
  } else {
    fake().computed.erase(upper(command));
  }
}

void fakeVexoReplyOnce(const std::string& command, const FakeVexoReply& answer) {
  std::lock_guard<std::mutex> guard(fake().lock);
  fake().once[upper(command)].push_back(answer);
}

void fakeVexoCreateFails(const std::string& name, int32_t code) {
  std::lock_guard<std::mutex> guard(fake().lock);
  // A code of 0 lets the name open normally again.
  fake().createFails[name] = code;
}

// The status byte is replaced but events are added up: std of 0x01 and then 0x20 before a read
// gives 0x21. No hook runs until fakeVexoFireEvent is called.
void fakeVexoStatus(const std::string& connection, uint16_t statusByte, uint16_t std,
                    uint16_t alt, uint16_t run, uint16_t run2) {
  std::lock_guard<std::mutex> guard(fake().lock);
  Registers& r = fake().registers[connection];
  r.stb = statusByte;
  r.std |= std;
  r.alt |= alt;
  r.run |= run;
  r.run2 |= run2;
}

// Hooks are copied out and called with the lock released, because a hook may read the status,
// which takes the same lock. The masks given at set-up are not consulted; the result is the number
// of hooks called.
int fakeVexoFireEvent(const std::string& connection) {
  std::vector<std::pair<LUIVexoEventHookFn, void*>> hooks;
  {
    std::lock_guard<std::mutex> guard(fake().lock);
    for (auto& c : fake().connections) {
      if (c->open && c->name == connection && c->hook != nullptr) {
        hooks.emplace_back(c->hook, c->hookArgument);
      }
    }
  }
  for (auto& [hook, argument] : hooks) hook(argument);
  return static_cast<int>(hooks.size());
}

std::vector<std::string> fakeVexoLog(const std::string& connection) {
  std::lock_guard<std::mutex> guard(fake().lock);
  // find rather than [], so asking about an unknown name does not create a log for it.
  auto found = fake().logs.find(connection);
  return found == fake().logs.end() ? std::vector<std::string>{} : found->second;
}

std::vector<std::string> fakeVexoOpened() {
  std::lock_guard<std::mutex> guard(fake().lock);
  return fake().opened;
}

int fakeVexoOpenCount() {
  std::lock_guard<std::mutex> guard(fake().lock);
  int n = 0;
  // Closed connections stay in the list, so its size would count too many.
  for (auto& c : fake().connections) n += c->open ? 1 : 0;
  return n;
}

std::vector<std::string> fakeVexoTraces() {
  std::lock_guard<std::mutex> guard(fake().lock);
  return fake().traces;
}

// Matches any part of a line, the P: mark included.
bool fakeVexoTraced(const std::string& text) {
  std::lock_guard<std::mutex> guard(fake().lock);
  for (const std::string& line : fake().traces) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

int fakeVexoTaskInits() {
  std::lock_guard<std::mutex> guard(fake().lock);
  return fake().taskInits;
}

int fakeVexoTaskTerms() {
  std::lock_guard<std::mutex> guard(fake().lock);
  return fake().taskTerms;
}
