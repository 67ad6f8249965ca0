// The update tool's settings: the file pellix.conf in the current folder, or the file the
// environment variable PELLIX_CONF names, as `key = value` lines. The login secret is never in the
// settings file itself: login.secretFile names a file only its owner can read.
#pragma once

#include <string>

struct PellixSettings {
  std::string loginName = "target";  // login.name
  std::string secret;                // the first line of login.secretFile
  int telnetPort = 23;               // telnet.port
  int ftpPort = 21;                  // ftp.port
  std::string pingProgram = "ping";  // ping.program
  std::string ftpProgram = "ftp";    // ftp.program
  int idleSeconds = 900;             // shell.idleSeconds: the longest silence of a shell session
  int pauseSeconds = 10;             // exit.pauseSeconds: the pause before a failed exit
  int intervalSeconds = 2;           // wait.intervalSeconds: the step of the restart waits
};

// Reads the settings from `path` (relative secret-file names are taken from the settings file's
// folder). False with a one-line reason in *error (file and line where one applies).
bool pellixSettingsRead(const std::string& path, PellixSettings* settings, std::string* error);

// The settings file this run uses: $PELLIX_CONF, else "pellix.conf".
std::string pellixSettingsPath();

// Reads the login secret file: refused unless only its owner may read it (no group or other
// permission at all); the secret is its first line, non-empty and without blanks or control
// characters, since it goes into the ftp script and the boot line.
bool pellixSecretRead(const std::string& path, std::string* secret, std::string* error);

// The settings of this run, set once at start.
PellixSettings& pellixSettings();
