// ICMP echo to one IPv4 host, as the controller's shell and the front panel use it.
//
// ping sends `packets` echo requests to the dotted address `host`, one after the other, and waits
// up to a second of the kernel clock for each answer. It needs a raw socket (root or
// CAP_NET_RAW, as the packet capture); without one every ping fails and the console says so
// once. An address that is not a dotted IPv4 address fails at once, sending nothing. The first
// request left unanswered ends the call. `options` is kept for the callers' sake; no option
// changes anything here. On the virtual clock the answer is first awaited for a short real time
// with the clock held (the host's network keeps no kernel time), then in kernel time.
//
// Test control: a responder takes the network's place for in-process tests; each request goes to
// it (with the address in host order) and it answers whether the host replied; a request it
// leaves unanswered costs its second of kernel time, as a real one does.
#pragma once

#include <cstdint>
#include <functional>

// OS_OK when every packet was answered, OS_ERROR otherwise. Context: task.
int ping(const char* host, int packets, int options);

// nullptr puts the network back. Context: tests, while no task pings.
void pingResponderSet(std::function<bool(uint32_t address)> responder);
