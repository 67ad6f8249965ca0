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

// Puts the build's module images on the flash disk where they differ or where the board never
// carried them (the board carries the firmware it was built with; carried modules are left out),
// and the build's default start-up script as /flash/STARTUP where the board never carried one or
// where the script there is a default (controllerStartupIsDefault) that differs from this
// build's. The state folder's file flash-carried records what the board carried: a file removed
// since (an update clearing the flash disk) stays removed. `buildModules` is the build's modules
// folder. Prints what it changed.
void controllerFlashSetup(const std::string& buildModules);
// True for a start-up script that a build made as its default: its first line begins with
// SHELL_STARTUP_DEFAULT_MARK, or it is the unmarked four-line default of earlier builds. Any
// other script is the board's own.
bool controllerStartupIsDefault(const std::string& script);

// The FTP server over the flash disk (ftp_server.cpp): `script` is ftp_server.py, run by Debian's
// /usr/bin/python3 on address and port with the state folder's flash/ folder as its one folder
// /flash and the login's verifier as its login. Its output and log go to ftp.log in the state
// folder. It ends when this controller run ends or restarts. 0, or -1 after saying why it is off.
struct ControllerFtpConfig {
  std::string script;
  std::string state;
  std::string address;
  int port = 2121;
  ShellLogin login;
};
int controllerFtpStart(const ControllerFtpConfig& config);
// The server's process id (-1 when none was started): a restart hands it to the next run.
int controllerFtpPid();
// Reaps, once it ends, the server an earlier run of this process image started.
void controllerFtpReapEarlier(int pid);
