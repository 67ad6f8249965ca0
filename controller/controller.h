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
// carries the firmware it was built with), and the build's default start-up script as
// /flash/STARTUP where there is none or where the script there is a default
// (controllerStartupIsDefault) that differs from this build's. `buildModules` is the build's
// modules folder. Prints what it changed.
void controllerFlashSetup(const std::string& buildModules);
// True for a start-up script that a build made as its default: its first line begins with
// SHELL_STARTUP_DEFAULT_MARK, or it is the unmarked four-line default of earlier builds. Any
// other script is the board's own.
bool controllerStartupIsDefault(const std::string& script);
