// The operating system's show routines: listings of tasks, devices, files, network interfaces,
// the host stack's ARP, TCP and routing tables and the host table. Each prints, with osPrintf, on
// the calling task's standard output (so a caller that redirects it, into a file with
// osIoTaskStdSet or into a telnet session, gets the listing), in plain columns under a heading
// line. Context: task.
#pragma once

#include "platform/kernel/kernel.h"

// One line per task (id 0: every live task, oldest first): name, id, priority, state, errno; level
// 2 adds the stack size each task asked for (the only stack figure the kernel keeps). OS_OK, or
// OS_ERROR after saying so for an id that is no live task.
int taskShow(OsTaskId id, int level);
// The devices: the file devices ("/flash/", RAM disks) and the pipes, one a line.
void devs();
// A folder's entries (null or empty path: the current directory; "/" lists the devices), one name
// a line; longFormat non-zero: size, date and time of the last change, name, and "<DIR>" after a
// folder. A path naming a file lists that file. OS_OK, or OS_ERROR after saying so for a path that
// is refused or does not exist.
int ls(const char* path, int longFormat);
// The attached interfaces whose name begins with `name` (null or empty: all): addresses, MTU and
// frame counts. OS_OK, or OS_ERROR after saying so when none matches.
int ifShow(const char* name);
// The host stack's tables that the controller's sockets use, as the host holds them
// (/proc/net/arp, the Tcp lines of /proc/net/snmp, /proc/net/route); a table that cannot be read
// prints one line saying so.
void arpShow();
void tcpstatShow();
void routeShow();
// The host table (hosts.h): name and address, one entry a line.
void hostShow();

// Shell commands `mkdir "path"` (osMkdir) and `hostAdd "name", "address"`: OS_OK, or OS_ERROR with
// the kernel's errno after printing the reason. Context: task.
int shellMkdir(const char* path);
int shellHostAdd(const char* name, const char* address);
