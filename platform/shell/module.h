// The controller's modules and their loader (`ld < /flash/NAME`).
//
// Every deliverable module is linked into the controller and described by a ShellModuleDesc: the
// file name of its image on the flash disk, the symbols it exports, the names it imports, and the
// digest of the module as built into this controller. Loading runs no code from the flash disk:
// the image file only has to be there and to name a built-in module with the same digest. The
// module's imports must then all be in the symbol table (so a module that binds to another one by
// name loads only after it), and its exports are added to the table, all of them or none.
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

struct ShellModuleDesc {
  std::string fileName;              // the image's name, e.g. "vexo.o"
  std::vector<ShellSymbol> exports;  // added to the symbol table by a load
  std::vector<std::string> imports;  // names that must be in the table before a load
  std::string digest;                // SHA-256 of the built module, lower-case hex
};

// Makes a module known to the loader (controller start-up). OS_ERROR for an empty or repeated
// file name.
int shellModuleRegister(const ShellModuleDesc& module);
// Forgets every module and every load (tests; the symbol table is left alone).
void shellModulesClear();
bool shellModuleLoaded(const char* fileName);
std::vector<ShellModuleDesc> shellModulesRegistered();

// The text of the image file of a module (what the build writes).
std::string shellModuleImageText(const ShellModuleDesc& module);

// Loads the module whose image is at `path` on the flash disk. OS_OK when it is loaded (also when
// it already was: a second load adds nothing), OS_ERROR with the reason printed otherwise.
int shellLoad(const char* path);

// The modules linked into this executable, in load order: defined by the build's generated table
// (modules.cmake) in each program that registers modules.
std::vector<ShellModuleDesc> shellBuiltModules();
