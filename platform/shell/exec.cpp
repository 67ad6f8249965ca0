// The shell's executor: looks each name of a parsed line up in the typed symbol table, converts
// and checks every argument against the parameter it is passed to, calls through the entry's thunk
// and prints the result. Also the start-up script runner. All output goes through osPrintf, so
// it reaches the session of the task that runs the line.
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "platform/shell/module.h"
#include "platform/shell/parse.h"
#include "platform/shell/printf.h"
#include "platform/shell/shell.h"
#include "platform/shell/symbols.h"

namespace {

// A refusal: its text has already been printed.
struct Refused {};

[[noreturn]] void refuse(const std::string& text) {
  osPrintf("%s\n", text.c_str());
  throw Refused{};
}

const char* kindName(ShellKind kind) {
  switch (kind) {
    case ShellKind::Int:
      return "an int";
    case ShellKind::Unsigned:
      return "an unsigned";
    case ShellKind::Double:
      return "a number";
    case ShellKind::String:
      return "a text";
    case ShellKind::Void:
      break;
  }
  return "nothing";
}

ShellSymbol lookup(const std::string& name) {
  ShellSymbol sym;
  if (!shellSymGet(name.c_str(), &sym)) refuse("undefined symbol: " + name);
  return sym;
}

ShellValue readVariable(const ShellSymbol& sym) {
  ShellValue value;
  switch (sym.type) {
    case ShellSymType::IntVar:
      value.kind = ShellKind::Int;
      value.integer = *static_cast<int*>(sym.storage);
      break;
    case ShellSymType::DoubleVar:
      value.kind = ShellKind::Double;
      value.real = *static_cast<double*>(sym.storage);
      break;
    case ShellSymType::StringVar: {
      const char* buffer = static_cast<const char*>(sym.storage);
      value.kind = ShellKind::String;
      value.text.assign(buffer, strnlen(buffer, sym.capacity));
      break;
    }
    case ShellSymType::Function:
      break;
  }
  return value;
}

// Converts a value for a parameter (or variable) of the given kind; `what` names it in refusals.
ShellValue convert(const ShellValue& value, ShellKind kind, const std::string& what) {
  bool integral = value.kind == ShellKind::Int || value.kind == ShellKind::Unsigned;
  ShellValue out;
  out.kind = kind;
  switch (kind) {
    case ShellKind::Int: {
      if (!integral) refuse(what + " must be " + kindName(kind));
      int64_t v = value.integer;
      // A hex literal or an unsigned result stands for a 32-bit pattern, as a register value does.
      bool pattern = (value.hex || value.kind == ShellKind::Unsigned) && v >= 0 && v <= UINT_MAX;
      if (!pattern && (v < INT_MIN || v > INT_MAX)) refuse(what + " is out of range for an int");
      out.integer = pattern ? static_cast<int>(static_cast<unsigned>(v)) : v;
      return out;
    }
    case ShellKind::Unsigned:
      if (!integral) refuse(what + " must be " + kindName(kind));
      if (value.integer < 0 || value.integer > UINT_MAX) {
        refuse(what + " is out of range for an unsigned");
      }
      out.integer = value.integer;
      return out;
    case ShellKind::Double:
      if (integral) {
        out.real = static_cast<double>(value.integer);
      } else if (value.kind == ShellKind::Double) {
        out.real = value.real;
      } else {
        refuse(what + " must be " + kindName(kind));
      }
      return out;
    case ShellKind::String:
      if (value.kind == ShellKind::String) {
        out.text = value.text;
        out.null = value.null;
      } else if (integral && value.integer == 0) {
        out.null = true;
      } else {
        refuse(what + " must be " + kindName(kind));
      }
      return out;
    case ShellKind::Void:
      break;
  }
  refuse(what + " cannot be passed");
}

ShellValue call(const ShellSymbol& sym, const std::vector<ShellValue>& given);

ShellValue evaluate(const ShellExpr& expr) {
  ShellValue value;
  switch (expr.kind) {
    case ShellExpr::Kind::Integer:
      value.kind = ShellKind::Int;
      value.integer = expr.integer;
      value.hex = expr.hex;
      return value;
    case ShellExpr::Kind::Real:
      value.kind = ShellKind::Double;
      value.real = expr.real;
      return value;
    case ShellExpr::Kind::String:
      value.kind = ShellKind::String;
      value.text = expr.text;
      return value;
    case ShellExpr::Kind::Name: {
      ShellSymbol sym = lookup(expr.text);
      if (sym.type == ShellSymType::Function) {
        refuse("'" + expr.text + "' is a function: call it as " + expr.text + "()");
      }
      return readVariable(sym);
    }
    case ShellExpr::Kind::Call: {
      ShellSymbol sym = lookup(expr.text);
      if (sym.type != ShellSymType::Function) refuse("'" + expr.text + "' is not a function");
      std::vector<ShellValue> given;
      for (const ShellExpr& arg : expr.args) given.push_back(evaluate(arg));
      ShellValue result = call(sym, given);
      if (sym.result == ShellKind::Void) refuse("'" + expr.text + "' gives no value to pass on");
      return result;
    }
  }
  return value;
}

ShellValue call(const ShellSymbol& sym, const std::vector<ShellValue>& given) {
  // A binding has no thunk: its parameters may be pointers or variadic, which no shell argument
  // can be made into.
  if (!shellSymCallable(sym)) refuse(sym.name + " is not callable from the shell");
  if (given.size() > sym.params.size()) {
    refuse("'" + sym.name + "' takes " + std::to_string(sym.params.size()) + " argument" +
           (sym.params.size() == 1 ? "" : "s"));
  }
  std::vector<ShellValue> args;
  for (size_t i = 0; i < sym.params.size(); ++i) {
    if (i < given.size()) {
      args.push_back(convert(given[i], sym.params[i],
                             "argument " + std::to_string(i + 1) + " of '" + sym.name + "'"));
    } else {
      ShellValue omitted;  // trailing arguments left out are zero, as the target shell passes them
      omitted.kind = sym.params[i];
      omitted.null = sym.params[i] == ShellKind::String;
      args.push_back(omitted);
    }
  }
  try {
    return sym.thunk(sym.raw, args);
  } catch (...) {
    // The task is being deleted: let the kernel's unwind go on. Anything else stops at the shell,
    // as no firmware error frame lies between a shell command and this call.
    if (osTaskDeletePending()) throw;
    refuse("'" + sym.name + "' ended by an uncaught error");
  }
}

void printValue(const ShellValue& value) {
  switch (value.kind) {
    case ShellKind::Void:
      osPrintf("value = 0 = 0x0\n");
      break;
    case ShellKind::Int: {
      int v = static_cast<int>(value.integer);
      osPrintf("value = %d = 0x%x\n", v, static_cast<unsigned>(v));
      break;
    }
    case ShellKind::Unsigned: {
      unsigned v = static_cast<unsigned>(value.integer);
      osPrintf("value = %u = 0x%x\n", v, v);
      break;
    }
    case ShellKind::Double:
      osPrintf("value = %g\n", value.real);
      break;
    case ShellKind::String:
      if (value.null) {
        osPrintf("value = 0 = 0x0\n");
      } else {
        osPrintf("value = \"%s\"\n", value.text.c_str());
      }
      break;
  }
}

void assign(const ShellLine& line) {
  ShellSymbol sym = lookup(line.name);
  std::string what = "value for '" + line.name + "'";
  ShellValue value = evaluate(line.value);
  switch (sym.type) {
    case ShellSymType::Function:
      refuse("'" + line.name + "' is a function, not a variable");
    case ShellSymType::IntVar:
      *static_cast<int*>(sym.storage) =
          static_cast<int>(convert(value, ShellKind::Int, what).integer);
      break;
    case ShellSymType::DoubleVar:
      *static_cast<double*>(sym.storage) = convert(value, ShellKind::Double, what).real;
      break;
    case ShellSymType::StringVar: {
      ShellValue text = convert(value, ShellKind::String, what);
      if (text.null) refuse(what + " must be a text");
      if (text.text.size() >= sym.capacity) {
        refuse(what + " is longer than its " + std::to_string(sym.capacity - 1) + " characters");
      }
      char* buffer = static_cast<char*>(sym.storage);
      std::memcpy(buffer, text.text.c_str(), text.text.size() + 1);
      break;
    }
  }
  printValue(readVariable(sym));
}

// The built-in `printf`: every argument evaluated (calls included), the whole text formatted and
// checked before a byte is printed; its result is the count of bytes printed.
void printLine(const ShellLine& line) {
  std::vector<ShellValue> given;
  for (const ShellExpr& arg : line.args) given.push_back(evaluate(arg));
  std::string text;
  std::string error;
  if (!shellPrintfFormat(given, &text, &error)) refuse(error);
  osStdWrite(OS_STD_OUT, text.data(), text.size());
  ShellValue count;
  count.kind = ShellKind::Int;
  count.integer = static_cast<int64_t>(text.size());
  printValue(count);
}

}  // namespace

int shellExecute(const std::string& line) {
  ShellLine parsed;
  std::string error;
  if (!shellParse(line, &parsed, &error)) {
    osPrintf("syntax error: %s\n", error.c_str());
    return OS_ERROR;
  }
  try {
    switch (parsed.kind) {
      case ShellLine::Kind::Empty:
        return OS_OK;
      case ShellLine::Kind::Load:
        if (shellLoad(parsed.path.c_str()) != OS_OK) return OS_ERROR;
        printValue(ShellValue{});
        return OS_OK;
      case ShellLine::Kind::Assign:
        assign(parsed);
        return OS_OK;
      case ShellLine::Kind::Call: {
        if (parsed.name == "exit" || parsed.name == "logout") {
          if (!parsed.args.empty()) refuse("'" + parsed.name + "' takes no arguments");
          return SHELL_LEAVE;
        }
        if (parsed.name == "printf") {
          printLine(parsed);
          return OS_OK;
        }
        ShellSymbol sym = lookup(parsed.name);
        if (sym.type != ShellSymType::Function) {
          if (!parsed.args.empty() || parsed.parens)
            refuse("'" + parsed.name + "' is not a function");
          printValue(readVariable(sym));
          return OS_OK;
        }
        std::vector<ShellValue> given;
        for (const ShellExpr& arg : parsed.args) {
          // `sp NAME` names the function to spawn: the name is passed on, never called here.
          if (parsed.name == "sp" && arg.kind == ShellExpr::Kind::Name) {
            ShellValue text;
            text.kind = ShellKind::String;
            text.text = arg.text;
            given.push_back(text);
          } else {
            given.push_back(evaluate(arg));
          }
        }
        printValue(call(sym, given));
        return OS_OK;
      }
    }
  } catch (const Refused&) {
    return OS_ERROR;
  }
  return OS_OK;
}

int shellScriptRun(const char* path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(osFopen(path, "r"), &fclose);
  if (!file) {
    osPrintf("cannot open start-up script '%s'\n", path);
    return OS_ERROR;
  }
  std::string line;
  int c;
  bool more = true;
  while (more) {
    line.clear();
    while ((c = fgetc(file.get())) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    more = c != EOF;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    osPrintf("%s\n", line.c_str());
    if (shellExecute(line) == SHELL_LEAVE) break;
  }
  return OS_OK;
}
