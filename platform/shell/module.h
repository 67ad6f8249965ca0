// The controller's modules and their loader (`ld < /flash/NAME`).
//
// Every deliverable module is linked into the controller and described by a ShellModuleDesc: the
// file name of its image on the flash disk, the symbols it exports, the names it imports with the
// types it needs them to have, its bind step, and the digest of the module as built into this
// controller. Loading runs no code from the flash disk: the image file only has to be there and to
// name a built-in module with the same digest. The module's imports must then all be in the
// symbol table with their types (so a module that binds to another one by name loads only after
// it, and never calls a name through the wrong type); its exports are added to the table, all of
// them or none; and then its bind step fills the module's own table of calls by typed lookup. A
// bind step that fails takes the exports out again: the module is not loaded.
//
// Image file (text, at most SHELL_IMAGE_MAX bytes), written by the build (modules.cmake):
//   instrument module image
//   name <file name>
//   digest <64 lower-case hex digits of SHA-256>
//
// Every refusal prints its reason on the caller's standard output and changes nothing.
// Context: task (the shell's); the registry has a lock of its own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/shell/symbols.h"

constexpr size_t SHELL_IMAGE_MAX = 4096;
constexpr const char* SHELL_IMAGE_MAGIC = "instrument module image";

// A module's bind step: runs once per load, in the loading task, after the exports are in the
// table, and fills the module's table of calls with shellSymFind<F>(name) for each name it uses.
// OS_OK when every call was found; OS_ERROR undoes the load. Loads are serialised around it, so it
// must neither load modules nor block (no print, delay or wait: only lookups and stores).
using ShellBindStep = int (*)();

struct ShellModuleDesc {
  std::string fileName;              // the image's name, e.g. "vexo.o"
  std::vector<ShellSymbol> exports;  // added to the symbol table by a load
  std::vector<ShellImport> imports;  // must be in the table, of these types, before a load
  ShellBindStep bind = nullptr;      // none: the module looks nothing up at load
  std::string digest;                // SHA-256 of the built module, lower-case hex
  // Built in and loadable, but not part of the board's firmware: its image is not put on the
  // flash disk at start-up and the default script does not load it (it is sent when needed).
  bool carried = false;
};

// The first line of the build's default start-up script begins with this text. A board's script
// whose first line begins so is the build's default, and a later build replaces it with its own.
constexpr const char* SHELL_STARTUP_DEFAULT_MARK = "# default start-up script";

// Makes a module known to the loader (controller start-up). OS_ERROR for an empty or repeated
// file name.
int shellModuleRegister(const ShellModuleDesc& module);
// Forgets every module and every load (tests; the symbol table is left alone).
void shellModulesClear();
bool shellModuleLoaded(const char* fileName);
std::vector<ShellModuleDesc> shellModulesRegistered();

// The text of the image file of a module (what the build writes).
std::string shellModuleImageText(const ShellModuleDesc& module);

// Loads the module whose image is at `path` on the flash disk (a relative path is taken from the
// current directory). OS_OK when it is loaded (also when it already was: a second load adds
// nothing), OS_ERROR with the reason printed otherwise: an import that is missing ("unresolved
// import(s) NAME, ..."), an import present with another type ("import NAME has another type"),
// an export already defined, or a failed bind step. Loads are serialised.
int shellLoad(const char* path);

// The modules linked into this executable, in load order: defined by the build's generated table
// (modules.cmake) in each program that registers modules.
std::vector<ShellModuleDesc> shellBuiltModules();
