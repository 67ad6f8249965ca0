// The simulated controller executable's own parts: its settings file and the set-up of the flash
// disk from the build's output. Not used by firmware.
#pragma once

#include <string>

#include "platform/shell/login.h"

// The settings file "settings" in the state folder (outside every firmware device path):
// "key = value" lines, '#' comments. Keys: login.name, login.salt, login.hash, login.iterations.
struct ControllerSettings {
  ShellLogin login;
};

// Reads the settings; a missing file gives *exists false and OS_OK. OS_ERROR with *error set for
// a file that cannot be read or has a malformed or unknown line.
int controllerSettingsRead(const std::string& path, ControllerSettings* settings, bool* exists,
                           std::string* error);
// Reads a login secret: the first line of the file at `path` (without its line end). OS_ERROR with
// *error set when the file cannot be read or its first line is empty.
int controllerSecretRead(const std::string& path, std::string* secret, std::string* error);

// Writes the settings (owner read and write only), replacing the file whole.
int controllerSettingsWrite(const std::string& path, const ControllerSettings& settings,
                            std::string* error);

// Puts the build's module images on the flash disk where they are missing or differ (the board
// carries the firmware it was built with), and the default start-up script /flash/STARTUP where
// there is none. `buildModules` is the build's modules folder. Prints what it changed.
void controllerFlashSetup(const std::string& buildModules);

// Adds the models' log commands to the shell (mseWriteLogShow OPCODE: the MS electronics' write
// log, every opcode for a negative one). Test control: the commands only print.
int controllerModelSymbolsAdd();
