// The registry of macro commands and functions: names (without regard to case) to handlers and
// argument declarations. Registering a name again replaces it, since the program registers its
// commands again at every activation.
#include <new>

#include "platform/host/zarn/core/core_internal.h"

namespace {

// Never destroyed, like the variables: a handler may still be looked up while statics go away.
std::map<std::string, zc::Command> &Commands() {
  // A map keeps its entries in place while others are added, so a pointer from CommandFind stays
  // valid until RegistryClear; registering the same name again changes the contents behind it.
  static auto *commands = new std::map<std::string, zc::Command>;
  return *commands;
}

std::map<std::string, zc::Function> &Functions() {
  static auto *functions = new std::map<std::string, zc::Function>;
  return *functions;
}

// The injected registration fault: after `successes` more registrations, fail with `status`.
struct Fault {
  int successes = 0;
  // Zero means that no fault is set, whatever `successes` holds.
  int status = 0;
};
Fault &InjectedFault() {
  static Fault fault;
  return fault;
}

// Counts commands and functions together. With successes 2 and a status of 7, two calls return 0
// and count down to 0; the third and later ones return 7, until the fault is replaced or the
// registry cleared.
int FaultCheck() {
  Fault &fault = InjectedFault();
  if (fault.status == 0) return 0;
  if (fault.successes > 0) {
    --fault.successes;
    return 0;
  }
  return fault.status;
}

bool TypeKnown(unsigned char type) {
  // Declarations hold one byte per argument, so a matrix argument is declared by the low byte of
  // its class id.
  return type == CP_TYPE_NUMBER || type == CP_TYPE_TEXT || type == CP_TYPE_NAME ||
         type == (zc::CLASS_MATRX & 0xFF);
}

int DeclarationCheck(const char *name, bool hasHandler, int count,
                     const unsigned char *types) {
  // `types` may be null only when `count` is 0. The count is checked before the loop below reads
  // that many bytes.
  if (zc::NameCheck(name) != 0 || !hasHandler || count < 0 || count > CP_ARGS_MAX ||
      (count > 0 && types == nullptr)) {
    return CP_ST_REGISTRATION;
  }
  for (int i = 0; i < count; ++i) {
    if (!TypeKnown(types[i])) return CP_ST_REGISTRATION;
  }
  return 0;
}

int CommandRegister(const char *name, zc::Command command) {
  // Asked before the map is touched, so an injected failure leaves an earlier entry of that name
  // as it was.
  if (const int status = FaultCheck(); status != 0) return status;
  try {
    Commands()[zc::UpperName(name)] = std::move(command);
  } catch (const std::bad_alloc &) {
    return CP_ST_NOMEM;
  }
  return 0;
}

}  // namespace

namespace zc {

const Command *CommandFind(const std::string &name) {
  auto found = Commands().find(UpperName(name));
  return found == Commands().end() ? nullptr : &found->second;
}

const Function *FunctionFind(const std::string &name) {
  auto found = Functions().find(UpperName(name));
  return found == Functions().end() ? nullptr : &found->second;
}

void RegistryClear() {
  Commands().clear();
  Functions().clear();
  InjectedFault() = Fault{};
}

}  // namespace zc

int cp_AddCommandTable(const CpCommandEntry *entries, int count, int available) {
  if (entries == nullptr || count < 1 || count > available) return CP_ST_REGISTRATION;
  for (int i = 0; i < count; ++i) {
    const CpCommandEntry &entry = entries[i];
    zc::Command command;
    command.handler = entry.handler;
    command.wholeLine = entry.typeWord == 0;
    // The word packs up to four type bytes, lowest first: 0x00002211 gives 0x11, then 0x22.
    // CP_TYPE_END stops the reading early, and four full bytes need no end mark.
    for (int b = 0; b < 4 && !command.wholeLine; ++b) {
      const auto type = static_cast<unsigned char>(entry.typeWord >> (8 * b));
      if (type == CP_TYPE_END) break;
      command.types.push_back(type);
    }
    const int status =
        DeclarationCheck(entry.name, entry.handler != nullptr,
                         static_cast<int>(command.types.size()), command.types.data());
    // Stops at the first refused entry; the entries before it stay registered.
    if (status != 0) return status;
    if (const int added = CommandRegister(entry.name, std::move(command)); added != 0) {
      return added;
    }
  }
  return 0;
}

int cp_AddSpecialCmd(const char *name, CpCommandHandler handler, int, int count,
                     const unsigned char *types, int, int) {
  const int status =
      DeclarationCheck(name, handler != nullptr, count, types);
  if (status != 0) return status;
  zc::Command command;
  command.handler = handler;
  // Relies on the check above: a negative count or a missing array would make this range invalid.
  command.types.assign(types, types + count);
  return CommandRegister(name, std::move(command));
}

int cp_AddFunction(const char *name, CpFunctionHandler handler, int count,
                   const unsigned char *types, int) {
  const int status =
      DeclarationCheck(name, handler != nullptr, count, types);
  if (status != 0) return status;
  // Comes after the declaration check, so a refused declaration does not use up one of the fault's
  // successes.
  if (const int fault = FaultCheck(); fault != 0) return fault;
  try {
    zc::Function &function = Functions()[zc::UpperName(name)];
    function.handler = handler;
    function.types.assign(types, types + count);
  } catch (const std::bad_alloc &) {
    return CP_ST_NOMEM;
  }
  return 0;
}

void cp_TestRegistrationFault(int successes, int status) {
  // A negative count is taken as 0, so the next registration fails; status 0 switches the fault
  // off.
  InjectedFault() = Fault{successes < 0 ? 0 : successes, status};
}
