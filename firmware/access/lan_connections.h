// The LAN session server's TCP connections: accepting them, reading each one's bytes without ever
// waiting for more, assembling its call records (lan_record.h), handing each whole record to the
// RPC library's dispatch through a transport of this file's own, and sending the replies as the
// host takes them. One host that sends part of a record and then nothing, or that does not read
// its replies, holds up only itself: a record must be whole within LAN_RECORD_WAIT_US of its first
// byte, or its connection is dropped. A connection that ends (closed by the host, dropped, or
// broken by bytes that are not records) has its links destroyed by the server
// (vornConnectionClosed).
//
// Context: the server task Vorn only, holding the processor; nothing here blocks. The library's
// dispatch runs the procedures from lanConnService.
#pragma once

#include <sys/select.h>

#include <cstdint>

// How long a record may take from its first byte to its last, in microseconds of the kernel
// clock. A host writes a record in one go; one that is still incomplete after this is not
// coming, and its connection only holds a descriptor and the bytes so far.
constexpr uint64_t LAN_RECORD_WAIT_US = 5000000;
// Connections served at once; one more is closed as soon as it is accepted. Idle connections
// never time out (a host may keep its links open for days), so without a bound a host could take
// every descriptor the process may wait on.
constexpr int LAN_CONN_MAX = 128;

// Takes over the listening socket (made non-blocking here); connections are accepted from it.
void lanConnStart(int listenFd);
// Adds the descriptors to wait on: the listening socket and every connection that can take input
// (none while its replies are still going out) or has replies to send. *maxFd grows to the
// largest.
void lanConnWaitSets(fd_set* readSet, fd_set* writeSet, int* maxFd);
// The kernel time (osMicrosecondsGet) at which the earliest incomplete record runs out;
// UINT64_MAX when none is incomplete.
uint64_t lanConnNextDeadline();
// After a wait: accepts, reads, serves whole records, sends replies and drops connections whose
// record ran out, as the sets and the clock say.
void lanConnService(const fd_set* readSet, const fd_set* writeSet);
// Closes every connection (their links destroyed) and gives up the listening socket.
void lanConnStop();
// The connection whose record is being served: its serial (never 0, never reused), or 0 outside
// a procedure.
uint32_t lanConnCurrent();
// Connections open (tests and diagnostics).
int lanConnCount();
