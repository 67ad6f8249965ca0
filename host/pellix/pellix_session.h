// Scripted sessions with the controller's target shell over telnet: log in, wait for each "->"
// prompt and send the next command line, echo what the caller asks for, capture the output and
// log every received byte to InstallD.txt. No telnet negotiation: the bytes are plain text.
// Also the clearing of a flash folder through `ls` and `rm` sessions.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Runs one session. `commands` are sent one per prompt, each ending in "\n" (the list should end
// in one or two "\n" so the last real command's output has come before the session ends);
// `echo[i]` prints the output that follows command i on the console. The output is captured into
// *capture (when not null) up to captureSize bytes. 1 when the list was used up, -1 on failure:
// no log, no connection, a busy shell, a banner not of this controller, a refused login, a closed
// connection or a silence longer than the settings' shell.idleSeconds.
int ShellSessionRun(const std::string& address, const std::vector<std::string>& commands,
                    const std::vector<int>& echo, std::string* capture, size_t captureSize);

// What a captured `ls "DIR"` session says should go: the names to remove, the names skipped as
// unsafe, or why the listing cannot be used.
struct PellixListing {
  enum class Outcome { Names, Overflow, NameTooLong } outcome = Outcome::Names;
  std::vector<std::string> remove;
  std::vector<std::string> unsafe;  // names that would change the rm command
  std::string tooLong;              // the name longer than 99 characters
};
PellixListing pellixListingParse(const std::string& captured, const std::string& directory,
                                 bool keepOs);

// Removes the files of a controller folder through the shell, keeping BOOT.ASC and, with
// keepOs, the VXWORKS files; at most 48 in one call. 1; 0 when the listing could not be parsed.
// A name longer than 99 characters ends the program with exit code 3.
int FlashDirClear(const std::string& address, const std::string& directory, bool keepOs);
