// The shell's own commands: `help`, what a line can do, `lkup`, the registered names that
// contain a text, `cd`/`pwd` on the controller's current directory and the file commands `copy`
// and `rm`. They print through osPrintf, so a telnet session sees them on its connection.
#include <string>

#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "platform/shell/shell.h"
#include "platform/shell/symbols.h"

namespace {

// Fixed text, not built from the symbol table, so a command added or changed elsewhere has to be
// edited here too. Some rows, such as printf, exit and logout, are words the executor handles by
// name before any symbol lookup.
const char HELP[] =
    "Shell commands:\n"
    "  help                  this list\n"
    "  lkup \"text\"           the registered names that contain text, with their kinds\n"
    "  name                  calls a function without arguments, or shows a variable\n"
    "  name a, b             calls a function with arguments, also written name(a, b);\n"
    "                        an argument is an integer (12, -3, 0x1f), a number (2.5), a text\n"
    "                        (\"...\"), a variable or a call such as name(1)\n"
    "  name = value          sets a variable\n"
    "  ld < /flash/NAME      loads the module whose image is /flash/NAME\n"
    "  printf \"format\", a   prints its arguments as the format says (%d %x %s %f %c ...)\n"
    "  cd \"path\"             makes a device folder the current directory (\"/flash\")\n"
    "  pwd                   shows the current directory\n"
    "  copy \"from\", \"to\"    copies a file over another (the target stays whole on failure)\n"
    "  rm \"path\"             removes a file\n"
    "  mkdir \"path\"          makes a folder\n"
    "  ls \"path\", 1          lists a folder (1: with sizes and dates); devs lists the devices\n"
    "  taskShow 0, 2         lists the tasks\n"
    "  sp name               runs a registered function without parameters as a task\n"
    "  exit, logout          leaves this shell\n"
    "Every call prints its result as \"value = ...\"; a name that is not registered prints\n"
    "\"undefined symbol: NAME\".\n";

const char* kindText(ShellKind kind) {
  switch (kind) {
    case ShellKind::Void:
      return "void";
    case ShellKind::Int:
      return "int";
    case ShellKind::Unsigned:
      return "unsigned";
    case ShellKind::Double:
      return "double";
    case ShellKind::String:
      return "const char*";
  }
  // Reached only by a value outside the kinds above; with no default case, a compiler can warn
  // when a new kind lacks its text.
  return "?";
}

// Builds the right-hand column of shellLkup. A function with an Int result and the parameters Int
// and String reads "function int (int, const char*)"; one without parameters ends in "()".
std::string describe(const ShellSymbol& sym) {
  switch (sym.type) {
    case ShellSymType::Function: {
      // Tested before the signature is built, because the executor refuses to call such an entry.
      if (!shellSymCallable(sym)) return "binding (not callable from the shell)";
      std::string text = "function ";
      text += kindText(sym.result);
      text += " (";
      for (size_t i = 0; i < sym.params.size(); ++i) {
        if (i > 0) text += ", ";
        text += kindText(sym.params[i]);
      }
      text += ')';
      return text;
    }
    case ShellSymType::IntVar:
      return "variable int";
    case ShellSymType::DoubleVar:
      return "variable double";
    case ShellSymType::StringVar:
      // The capacity includes the closing zero: the executor refuses a text of that length or
      // more, so char[16] takes at most 15 characters.
      return "variable char[" + std::to_string(sym.capacity) + "]";
  }
  return "";
}

}  // namespace

// HELP goes through "%s" because its printf row contains percent signs that would be read as
// conversions if it were the format itself.
void shellHelp() { osPrintf("%s", HELP); }

void shellLkup(const char* text) {
  // A null text becomes the empty one, which find() matches in every name, so the whole table is
  // listed.
  const std::string wanted = text != nullptr ? text : "";
  for (const ShellSymbol& sym : shellSymList()) {
    if (sym.name.find(wanted) == std::string::npos) continue;
    // The name is padded to 30 columns but never cut; a longer one just pushes its description to
    // the right.
    osPrintf("%-30s %s\n", sym.name.c_str(), describe(sym).c_str());
  }
}

int shellCd(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    osPrintf("cd: which directory? (cd \"/flash\")\n");
    return OS_ERROR;
  }
  if (osChdir(path) != OS_OK) {
    osPrintf("cd: '%s' is not a directory of a device\n", path);
    return OS_ERROR;
  }
  return OS_OK;
}

void shellPwd() { osPrintf("%s\n", osCwdGet().c_str()); }

int shellCopy(const char* from, const char* to) {
  // The executor fills omitted trailing arguments instead of refusing the call, with texts marked
  // null, so a missing file name has to be caught here.
  if (from == nullptr || from[0] == '\0' || to == nullptr || to[0] == '\0') {
    osPrintf("copy: which files? (copy \"from\", \"to\")\n");
    return OS_ERROR;
  }
  if (osCopy(from, to) != OS_OK) {
    // Read before osPrintf, which may change the error number, and set again afterwards so the
    // caller still finds the reason the copy failed.
    const int err = osErrnoGet();
    osPrintf("copy: cannot copy '%s' to '%s': %s\n", from, to, osStrError(err).c_str());
    osErrnoSet(err);
    return OS_ERROR;
  }
  return OS_OK;
}

int shellRm(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    osPrintf("rm: which file? (rm \"path\")\n");
    return OS_ERROR;
  }
  if (osRemove(path) != OS_OK) {
    // Saved and restored around the message for the same reason as in shellCopy.
    const int err = osErrnoGet();
    osPrintf("rm: cannot remove '%s': %s\n", path, osStrError(err).c_str());
    osErrnoSet(err);
    return OS_ERROR;
  }
  return OS_OK;
}
