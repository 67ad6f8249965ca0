// What the menus, the button task and the network editor use of the rest of the module: the
// display and message-stack calls, the driver's tone and button interrupt, the start-up's shared
// globals and semaphores, the module's table of vexo calls, and the operating system's boot-line
// record. Declared here once so the interface files of the user interface need no more than this;
// each name is defined by the file that owns it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/sem.h"

struct VexoHandle;

// ---- the module's table of vexo calls (filled by the module's bind step) ------------------------
struct LUIVexoCalls {
  int32_t (*VexoTaskInit)();
  int32_t (*VexoTaskTerm)();
  int32_t (*VexoCreateNamedConnection)(const char* name, VexoHandle** handle);
  int32_t (*VexoParse)(VexoHandle* handle, const char* command, char* reply, int32_t replySize,
                       char* error, int32_t errorSize);
  int32_t (*VexoCloseConnection)(VexoHandle* handle);
  void (*traceMsg)(const char* format, ...);
};
extern LUIVexoCalls LUIvexo;

// ---- start-up globals and semaphores ------------------------------------------------------------
extern int LUIDebug;
extern char LUIversion[41];
extern char LUIversionVexo[21];
extern char LUISysStatInst[41];
extern char LUISysStatCnct[21];
extern int LUIQuorvistLock;
extern char LUIInstrumentName[21];
extern int LUILongProcessLock;
extern int LUIVentInProgress;
extern OsSemId LUIMsgStack_sem;
extern OsSemId LUISysStatInst_sem;
extern OsSemId LUIInstrName_sem;
char* cpystrn(char* dst, const char* src, int n);

// ---- display task and message stack -----------------------------------------------------------
extern int LUIMessageStackTos;
extern int LUIStackFull;
extern int LUIMessageNewIncoming;
int LUIwrite_string(const char* text, int level);
// The text of entry index (0 to 19), nullptr for any other index.
const char* LUIMessageStackScreen(int index);
void LUIDefaultMessage();

// ---- driver -----------------------------------------------------------------------------------
extern OsSemId LUIirq_sem;
void LUIwriteSTR(const char* text, int whole);
void LUIclear_display();
void LUIset_cursor_position(int position);
void LUItone();

// ---- the operating system's boot line -----------------------------------------------------------
// The operating system's boot-parameter record: one text field per key of the boot line.
struct BOOT_PARAMS {
  char bootDev[20];        // head: device
  char hostName[20];       // head: host before ":"
  char targetName[20];     // tn=
  char ead[30];            // e=  address[:mask in hexadecimal]
  char bad[30];            // b=
  char had[30];            // h=
  char gad[30];            // g=
  char bootFile[160];      // head: file after ":"
  char startupScript[160]; // s=
  char usr[20];            // u=
  char passwd[20];         // pw=
  char other[80];          // o=
  int procNum;
  int unitNum;
  int flags;
};
// Parses a boot line into its record; the end of the parsed text.
const char* bootStringToStruct(const char* bootString, BOOT_PARAMS* params);
// Reads the boot line (at most strLen - 1 characters and a terminator) from the board's
// non-volatile store; 0, or -1 when it cannot be read.
int sysNvRamGet(char* string, int strLen, int offset);
