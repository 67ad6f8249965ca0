// The controller's I/O system as the firmware sees it: the flash disk and the RAM disk as
// confined folders of the board's state folder, message pipes that can join a select with
// sockets, and each task's standard output and error.
//
// Device paths: "/flash/..." and "/log/..." (and any other RAM disk made with osRamDiskCreate) map
// onto folders of the state folder. A path that does not begin with "/" is relative: it is taken
// from the controller's current directory (one for the whole controller, kept here and never the
// process's). A path that names no device, contains a ".." element, or would leave its device's
// folder (also through a symbolic link) is refused with OS_E_NO_SUCH_FILE; no firmware path ever
// reaches an arbitrary host file.
#pragma once

#include <sys/select.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"

// ---- devices and files ----------------------------------------------------------------------

// Sets the state folder that backs the devices and makes the flash disk "/flash/" in it (folder
// flash/, kept across restarts). RAM disks are made by osRamDiskCreate. Context: any, at start-up.
int osFsConfigure(const std::string& stateFolder);
std::string osFsStateFolder();
// A RAM disk is made in two steps, as on the target: a block device, then an MS-DOS file system
// (a volume) on it. The device alone holds no files and has no name.
// Makes a RAM block device of `blocks` blocks of bytesPerBlock bytes, the first blockOffset of
// which are kept out of use (blocksPerTrack is geometry only). Returns the device (above 0), or
// OS_ERROR with errno OS_E_INVALID_OPTION when a size is below 1 or the offset is outside
// 0..blocks-1. Context: task or device.
int osRamDevCreate(int bytesPerBlock, int blocksPerTrack, int blocks, int blockOffset);
// Makes the volume named like "/log/" on a device of osRamDevCreate, holding at most its usable
// bytes of files; the volume's folder (ramdisk/<name>/ in the state folder) is emptied, as a RAM
// disk is at power-on. OS_ERROR with errno OS_E_INVALID_OPTION for a bad or taken name or a device
// that is unknown or holds a volume already, OS_E_IO when the folder cannot be made (the device
// is then still free). Context: task or device.
int osDosFsMkfs(const char* volumeName, int device);
// Both steps: a RAM disk named like "/log/" holding at most blocks x blockSize bytes of files. A
// second create of the same name gives OS_ERROR. Context: task or device.
int osRamDiskCreate(const char* deviceName, int blockSize, int blocks);
bool osDeviceExists(const char* deviceName);
// The controller's current directory: "/" (no device: every relative path is refused) until it
// is set, and after osFsConfigure. osChdir takes an absolute or relative path naming a device or
// a directory of one ("." elements dropped, ".." going up within the device only), and keeps it
// as "/flash/" or "/flash/sub". OS_OK, or OS_ERROR with errno OS_E_NO_SUCH_FILE and the current
// directory unchanged. Context: task or device.
int osChdir(const char* path);
std::string osCwdGet();
// The absolute device path of `path`: itself when it begins with "/", else joined to the current
// directory ("" for a relative path while "/" is current). Nothing is checked. Context: any.
std::string osPathAbsolute(const char* path);
// Maps a device path onto its host path. OS_OK, or OS_ERROR with errno OS_E_NO_SUCH_FILE.
int osPathResolve(const char* path, std::string* hostPath);
// File calls on device paths; they behave as the C library's on the mapped host path, with errno
// OS_E_NO_SUCH_FILE for a refused or missing path and otherwise the host's number. Writes that
// would make a RAM disk's files exceed its size fail (errno OS_E_IO): the bytes that fit are
// written, the stream's error flag is set and fflush/fclose fail. A RAM disk's stream has no
// host descriptor (fileno gives -1). A device's own folder is neither removed nor renamed, and a
// rename across devices fails (EXDEV). None blocks. Context: task or device.
FILE* osFopen(const char* path, const char* mode);
// As osFopen, for a file that holds a secret: a file it creates is readable and writable by the
// owner only, and an existing one is made so before the stream is handed back.
FILE* osFopenPrivate(const char* path, const char* mode);
int osRemove(const char* path);
int osRename(const char* from, const char* to);
// Copies the file `from` over `to` (a device path each): the copy is written beside `to` and
// renamed over it, so a failure at any point leaves `to` as it was. OS_OK, or OS_ERROR with errno
// set (the source missing, a refused path, a full RAM disk, a failed write).
int osCopy(const char* from, const char* to);
bool osFileExists(const char* path);
long osFileSize(const char* path);  // -1 when missing
// Names in a device folder ("" or "/" lists the devices). Empty when it does not exist.
std::vector<std::string> osDirList(const char* path);

// Makes a folder on a device (its parent must exist). OS_OK, or OS_ERROR: OS_E_NO_SUCH_FILE for
// a refused path (as osPathResolve refuses it) or a missing parent, EEXIST when the name is
// taken (a device's own folder included), else the host's number. Context: task or device.
int osMkdir(const char* path);

// ---- descriptors over device files ------------------------------------------------------------
// Numbered descriptors over the streams of osFopen, for callers written against open/read/write:
// a RAM disk's size is enforced through them as through its streams. The flags are the host's
// O_* access flags with O_CREAT, O_EXCL, O_TRUNC and O_APPEND; a file that osOpen creates gets
// `mode` (permission bits, 0644 say) as given. Numbers start at 3, so 0, 1 and 2 stay the
// standard ones, and they are the controller's: no host call takes them (nor are they pipe
// descriptors). Descriptors belong to no task: one task may open and another write.
// Every call: OS_ERROR with errno set on failure (EBADF for a number that is not open or does not
// allow the operation, EINVAL for bad flags or whence, the osFopen numbers otherwise). None
// blocks. Context: task or device.
int osOpen(const char* path, int flags, int mode);
int osCreat(const char* path, int mode);  // osOpen(path, O_WRONLY | O_CREAT | O_TRUNC, mode)
// Bytes read (0 at the end of the file) or OS_ERROR.
int osRead(int fd, void* buffer, size_t length);
// Writes straight through to the file (nothing stays buffered). Bytes written: fewer than length
// when a RAM disk filled up (the bytes that fit are in the file); OS_ERROR with errno OS_E_IO when
// not one byte fitted.
int osWrite(int fd, const void* data, size_t length);
// The new offset from the start of the file, or OS_ERROR. whence: SEEK_SET, SEEK_CUR, SEEK_END.
long osLseek(int fd, long offset, int whence);
// OS_OK, or OS_ERROR when the number was not open or the file could not be completed (the number
// is free again either way).
int osClose(int fd);
// A task's standard output or error (stdFd OS_STD_OUT or OS_STD_ERR; id 0: the caller) into a
// descriptor of osOpen, through osTaskStdSet: what the task prints lands in the file. fd 1 or 2
// sends it back to the console. Closing the descriptor ends the capture (later output is dropped
// until the task is set back), and never sends it into a file opened later under the same
// number. OS_OK, or OS_ERROR (EBADF for an fd that is not open for writing, else as osTaskStdSet).
// Context: task or device.
int osIoTaskStdSet(OsTaskId id, int stdFd, int fd);

// ---- pipes ----------------------------------------------------------------------------------
// A pipe carries whole messages of at most maxBytes, at most maxMessages of them at once; a read
// returns one message. Writers and readers wait by the kernel's rules (a kernel message queue
// underneath). Its descriptors are host descriptors, readable while messages wait, so they can
// join osSelect with sockets; read and write them only with the calls below.

// OS_OK, or OS_ERROR (errno OS_E_INVALID_OPTION for a taken name or sizes below 1). Any context.
int osPipeDevCreate(const char* name, int maxMessages, int maxBytes);
// Removes the pipe. Tasks waiting in a read or write wake with OS_ERROR and errno OS_E_DELETED;
// descriptors still open read as ready in a select and fail every later call until closed.
// Context: task or device.
int osPipeDevDelete(const char* name);
// The names of the pipes that exist, in name order. Any context.
std::vector<std::string> osPipeDevList();
// Opens a pipe by name; returns a descriptor or OS_ERROR. Context: task or device.
int osPipeOpen(const char* name);
int osPipeClose(int fd);
// Writes one message; blocks (releasing the token) while the pipe is full. Returns the bytes
// written or OS_ERROR (errno OS_E_INVALID_LENGTH for a message over maxBytes, OS_E_DELETED).
// Context: task; device threads and interrupt handlers never block: a full pipe gives OS_ERROR
// with errno OS_E_UNAVAILABLE.
int osPipeWrite(int fd, const void* data, size_t length);
// Reads one message (cut to length); blocks while empty. Bytes or OS_ERROR. Context: task.
int osPipeRead(int fd, void* buffer, size_t length);

// select() over pipe descriptors and sockets; the run token is released while it waits.
// timeoutTicks OS_WAIT_FOREVER waits without limit, OS_NO_WAIT only polls. A finite wait runs on
// the kernel clock: on the virtual clock it runs out when virtual time reaches it (time jumps
// there once every task waits, unless a device model holds the clock), and a pipe written by a
// task ends it at once. Returns as select() (0 with the sets emptied when the time ran out).
// Context: task.
int osSelect(int nfds, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet, int timeoutTicks);
// Virtual clock only (tests): the virtual clock does not know that a socket's peer outside the
// kernel (another process) is still working, so a timed select on a socket would run out as soon
// as every task waits. With a grace set, such a select holds the clock for up to that much real
// time, then lets its wait run out on the virtual clock as before. A peer that answers within
// the grace costs no board time; one that never answers costs the grace in real time. 0 (the
// default) holds nothing. Context: any.
void osSelectPeerGrace(uint64_t realMicroseconds);

// ---- standard output and error of tasks -----------------------------------------------------

constexpr int OS_STD_OUT = 1;
constexpr int OS_STD_ERR = 2;
using OsOutputSink = std::function<void(const char* data, size_t length)>;

// Where the console writes (host standard output unless set). Context: any.
void osConsoleSinkSet(OsOutputSink sink);
// Redirects a task's standard output or error (id 0 = caller). An empty sink sends it back to the
// console; the redirection ends with the task (a delete hook drops its sinks). OS_OK, or OS_ERROR
// (errno OS_E_ID_ERROR for no such task or id 0 from a thread that is not a task, EINVAL for a
// stdFd other than OS_STD_OUT or OS_STD_ERR). Sinks run in the writing thread, outside any lock.
// Context: task or device.
int osTaskStdSet(OsTaskId id, int stdFd, OsOutputSink sink);
// Writes to the calling task's standard output or error (the console for non-tasks).
void osStdWrite(int stdFd, const char* data, size_t length);
int osPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int osVprintf(const char* format, va_list args);
int osPrintErr(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes straight to the console whatever the calling task's redirection (the kernel's own
// messages, interrupt-level prints). Context: any.
void osConsoleWrite(const char* data, size_t length);
