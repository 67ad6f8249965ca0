// The controller's boot line: the operating system's boot parameters as one line of text, the
// record of its fields with the parser and the formatter of that line, and the line kept in
// memory across restarts (a file of the state folder, out of reach of every device path).
//
// Line: the head "dev(unit,proc)host:file" (for example "flash(0,0)host:/flash/VXWORKS"; the host
// may be empty), then key=value fields separated by blanks. The parser takes the fields in any
// order; the formatter writes the known ones that are set as e= h= g= u= pw= s= o= and then the
// other keys in the order they were read. At most BOOT_LINE_MAX characters.
//
// The line may carry a password (pw=): the stored file is readable by its owner only, and no
// routine here prints, traces or logs a line or a field. Callers must not either.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

constexpr size_t BOOT_LINE_MAX = 255;  // characters, without the terminator

struct BootParams {
  std::string bootDev;        // head: device, e.g. "flash"
  int unitNum = 0;            // head: unit number
  int procNum = 0;            // head: processor number
  std::string hostName;       // head: boot host (may be empty)
  std::string bootFile;       // head: boot image, e.g. "/flash/VXWORKS"
  std::string ead;            // e=  target address ":" mask in hex, e.g. "10.0.0.5:fffff800"
  std::string had;            // h=  host address
  std::string gad;            // g=  gateway address
  std::string usr;            // u=  login name
  std::string passwd;         // pw= login secret
  std::string startupScript;  // s=  start-up script
  std::string other;          // o=  other (the network interface)
  std::vector<std::pair<std::string, std::string>> extra;  // other keys, in the line's order

  bool operator==(const BootParams&) const = default;
};

// Parses a boot line (a trailing line end and trailing blanks are ignored) into *params, which is
// reset first. OS_OK, or OS_ERROR for a line over BOOT_LINE_MAX, a malformed head, a field
// without "=" or with an empty or non-alphanumeric key, a key given twice, or a control
// character. Context: any; never blocks.
int bootStringToStruct(const char* bootString, BootParams* params);

// Formats the record as a boot line into paramString (size bytes, terminator included); empty
// known fields are left out. OS_OK, or OS_ERROR (paramString then holds "") when the line would be
// over BOOT_LINE_MAX or not fit in size, when the head's device is empty, a unit or processor
// number is negative, a text holds a blank or a control character (or the head's parts the
// characters that delimit them), or an extra key is invalid, known or repeated.
// Context: any; never blocks.
int bootStructToString(char* paramString, size_t size, const BootParams* params);

// The boot line in memory: copies it into buffer (size bytes, terminator included). OS_OK, or
// OS_ERROR when there is none yet, it cannot be read, or it does not fit. Context: task.
int bootLineGet(char* buffer, size_t size);
// Replaces the boot line in memory, committed whole (a kill leaves the old line or the new one),
// owner-only. OS_OK, or OS_ERROR when the line does not parse or the file cannot be written (the
// old line is then kept). Context: task.
int bootLineSet(const char* line);
// First start: when the board has no boot line yet, makes
// "flash(0,0)host:/flash/VXWORKS e=<bindAddress>:ff000000 h=127.0.0.1 u=<loginName>
// s=/flash/STARTUP o=cpm" (one line; no pw=: the controller keeps only a verifier of its login
// secret). A line already there is kept as it is. OS_OK, or OS_ERROR when a line was needed and
// could not be made. *made (unless null) tells whether it was made now. Context: task or the
// controller's start.
int bootLineSetUp(const char* bindAddress, const char* loginName, bool* made);
// At start, as the boot ROM does: the boot-parameter file `path` on the flash disk
// ("/flash/BOOT.ASC"), when there is one, gives the boot line. The file holds the line and a line
// end; blanks before the end and a CR LF end (as a PC writes it) are allowed, and are not kept.
// Nothing is printed (the line may hold the login secret); the caller says what happened.
enum class BootFileResult {
  None,   // no such file: the stored line stands
  Same,   // the file holds the stored line already
  Taken,  // the file's line replaced the stored one
  Bad,    // unreadable, or not one line that parses: the stored line is kept
};
// Context: task or the controller's start.
BootFileResult bootLineFromFile(const char* path);
// The host path of the stored line (tests).
std::string bootLinePath();
