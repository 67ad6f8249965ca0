// The platform calls the network facts use: the operating system's boot line (its record, the
// parser, and the read of the line from the board's non-volatile store) and the probe address
// from which the controller's own address is discovered.
#pragma once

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
// An IPv4 address outside the controller's own network (dotted), used only to make the stack
// choose the outgoing interface.
const char* hostIdProbeAddress();
