// The controller's typed symbol table: every name that the shell may call or set, and every name
// that firmware looks up at run time (`sysBspRev`, `LUIgetVersion`, a module's imports), kept with
// the C++ type it was registered with.
//
// A function entry records its parameter and result kinds and a call thunk made for exactly that
// signature, so the shell calls only registered functions with arguments converted and checked
// kind by kind, and never an address typed at it. A typed lookup (shellSymFind) hands a function
// pointer back only when the caller asks for the very signature that was registered.
//
// Kinds: parameters int, unsigned, double and const char* (up to SHELL_MAX_ARGS of them); results
// void, int, unsigned, double and const char*. Variables: int, double, and strings kept in a char
// buffer of fixed capacity.
//
// A binding is a function entry without a call thunk: a name that another module binds to by
// typed lookup (pointers, buffers and variadic calls allowed), which the shell refuses to call
// ("NAME is not callable from the shell"), since it cannot make such arguments.
//
// Contract for registered functions: a const char* parameter receives nullptr when the shell
// argument was the number 0 or was left out, so every such function must accept nullptr. A text
// argument lives only until the call returns.
//
// All calls: context task or device; the table has a lock of its own, never held while a
// registered function runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

constexpr size_t SHELL_MAX_ARGS = 10;

enum class ShellKind { Void, Int, Unsigned, Double, String };

// A value passing between the shell and a registered function or variable.
struct ShellValue {
  ShellKind kind = ShellKind::Void;
  int64_t integer = 0;  // Int and Unsigned
  bool hex = false;     // an integer literal written in hex (its bit pattern is what counts)
  double real = 0.0;    // Double
  std::string text;     // String
  bool null = false;    // String: a null pointer
};

enum class ShellSymType { Function, IntVar, DoubleVar, StringVar };

using ShellRawFn = void (*)();
using ShellThunk = ShellValue (*)(ShellRawFn fn, const std::vector<ShellValue>& args);

struct ShellSymbol {
  std::string name;
  ShellSymType type = ShellSymType::Function;
  // Functions.
  ShellKind result = ShellKind::Void;
  std::vector<ShellKind> params;
  const std::type_info* signature = nullptr;  // typeid of the registered R(A...)
  ShellRawFn raw = nullptr;                   // cast back only to that signature
  ShellThunk thunk = nullptr;                 // args: exactly params.size(), kinds as params;
                                              // null for a binding (params empty, result Void)
  // Variables: int*, double* or a char buffer of `capacity` bytes (terminator included).
  void* storage = nullptr;
  size_t capacity = 0;
};

// ---- making entries -------------------------------------------------------------------------

template <typename T>
struct ShellKindOf;
template <>
struct ShellKindOf<int> {
  static constexpr ShellKind kind = ShellKind::Int;
};
template <>
struct ShellKindOf<unsigned> {
  static constexpr ShellKind kind = ShellKind::Unsigned;
};
template <>
struct ShellKindOf<double> {
  static constexpr ShellKind kind = ShellKind::Double;
};
template <>
struct ShellKindOf<const char*> {
  static constexpr ShellKind kind = ShellKind::String;
};
template <>
struct ShellKindOf<void> {
  static constexpr ShellKind kind = ShellKind::Void;
};

template <typename T>
T shellValueAs(const ShellValue& value) {
  if constexpr (std::is_same_v<T, const char*>) {
    return value.null ? nullptr : value.text.c_str();
  } else if constexpr (std::is_same_v<T, double>) {
    return value.real;
  } else {
    return static_cast<T>(value.integer);
  }
}

template <typename T>
ShellValue shellValueOf(T result) {
  ShellValue value;
  value.kind = ShellKindOf<T>::kind;
  if constexpr (std::is_same_v<T, const char*>) {
    value.null = result == nullptr;
    if (result != nullptr) value.text = result;
  } else if constexpr (std::is_same_v<T, double>) {
    value.real = result;
  } else {
    value.integer = result;
  }
  return value;
}

template <typename R, typename... A, size_t... I>
ShellValue shellThunkCall(ShellRawFn raw, const std::vector<ShellValue>& args,
                          std::index_sequence<I...>) {
  auto fn = reinterpret_cast<R (*)(A...)>(raw);
  if constexpr (std::is_void_v<R>) {
    fn(shellValueAs<A>(args[I])...);
    return ShellValue{};
  } else {
    return shellValueOf<R>(fn(shellValueAs<A>(args[I])...));
  }
}

template <typename R, typename... A>
ShellValue shellThunk(ShellRawFn raw, const std::vector<ShellValue>& args) {
  return shellThunkCall<R, A...>(raw, args, std::index_sequence_for<A...>{});
}

// A function entry. Only the kinds above compile; more than SHELL_MAX_ARGS parameters do not.
template <typename R, typename... A>
ShellSymbol shellFunc(const char* name, R (*fn)(A...)) {
  static_assert(sizeof...(A) <= SHELL_MAX_ARGS, "the shell passes at most SHELL_MAX_ARGS");
  ShellSymbol sym;
  sym.name = name;
  sym.type = ShellSymType::Function;
  sym.result = ShellKindOf<R>::kind;
  sym.params = {ShellKindOf<A>::kind...};
  sym.signature = &typeid(R(A...));
  sym.raw = reinterpret_cast<ShellRawFn>(fn);
  sym.thunk = &shellThunk<R, A...>;
  return sym;
}

// A binding: a function of any signature, variadic ones too, kept with its exact type for typed
// lookup and never called by the shell.
template <typename R, typename... A>
ShellSymbol shellBinding(const char* name, R (*fn)(A...)) {
  ShellSymbol sym;
  sym.name = name;
  sym.type = ShellSymType::Function;
  sym.signature = &typeid(R(A...));
  sym.raw = reinterpret_cast<ShellRawFn>(fn);
  return sym;
}
template <typename R, typename... A>
ShellSymbol shellBinding(const char* name, R (*fn)(A..., ...)) {
  ShellSymbol sym;
  sym.name = name;
  sym.type = ShellSymType::Function;
  sym.signature = &typeid(R(A..., ...));
  sym.raw = reinterpret_cast<ShellRawFn>(fn);
  return sym;
}

// True for an entry the shell can call (a function made by shellFunc), false for a binding.
inline bool shellSymCallable(const ShellSymbol& sym) {
  return sym.type == ShellSymType::Function && sym.thunk != nullptr;
}

ShellSymbol shellIntVar(const char* name, int* variable);
ShellSymbol shellDoubleVar(const char* name, double* variable);
// A text variable in a buffer of `capacity` bytes; the shell never writes past it.
ShellSymbol shellStringVar(const char* name, char* buffer, size_t capacity);

// ---- what a module imports -------------------------------------------------------------------

// A name a module needs in the table before it loads, with the type it must have there: a
// function of exactly `signature` (shell-callable or a binding alike), or a variable of `type`.
struct ShellImport {
  std::string name;
  ShellSymType type = ShellSymType::Function;
  const std::type_info* signature = nullptr;  // functions: typeid of R(A...)
};

// shellImport<int(int)>("alphaTwice"), shellImport<void(const char*, ...)>("traceMsg").
template <typename F>
ShellImport shellImport(const char* name) {
  static_assert(std::is_function_v<F>, "shellImport takes a function type such as int(int)");
  return ShellImport{name, ShellSymType::Function, &typeid(F)};
}
// A variable import: type IntVar, DoubleVar or StringVar.
inline ShellImport shellImportVariable(const char* name, ShellSymType type) {
  return ShellImport{name, type, nullptr};
}
// True when the entry is what the import asks for.
bool shellSymMatches(const ShellSymbol& symbol, const ShellImport& import);

// ---- the table ------------------------------------------------------------------------------

// True for a name the shell can type: a letter or '_' and then letters, digits and '_'.
bool shellSymNameValid(const std::string& name);
// Adds one entry. OS_OK, or OS_ERROR when the name is invalid or already present (nothing added).
int shellSymAdd(const ShellSymbol& symbol);
// Adds every entry or none. OS_OK, or OS_ERROR with the first offending name in *clash.
int shellSymAddAll(const std::vector<ShellSymbol>& symbols, std::string* clash);
int shellSymRemove(const char* name);  // OS_OK, or OS_ERROR when absent
void shellSymClear();                  // empties the table (start-up and tests)
bool shellSymExists(const char* name);
// Copies the entry out. False when the name is not in the table.
bool shellSymGet(const char* name, ShellSymbol* out);
// Copies of every entry, in name order.
std::vector<ShellSymbol> shellSymList();
// The raw function of a name registered with exactly that signature, else nullptr.
ShellRawFn shellSymRawFind(const char* name, const std::type_info& signature);

// Typed lookup for firmware: shellSymFind<const char*()>("sysBspRev") gives the function, or
// nullptr when the name is absent or was registered with another signature.
template <typename F>
F* shellSymFind(const char* name) {
  static_assert(std::is_function_v<F>, "shellSymFind takes a function type such as int(int)");
  return reinterpret_cast<F*>(shellSymRawFind(name, typeid(F)));
}
