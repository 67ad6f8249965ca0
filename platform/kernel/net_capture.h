// Capture of the host's TCP frames of given ports for an attached interface: the simulated
// controller has no Ethernet device, so the frames its services exchange on the host interface
// they listen on (for 127.0.0.1, the loopback) are taken from a packet socket and handed to the
// interface's input and output hooks (net_hooks.h), as the board's driver would hand them on.
//
// A frame to the interface's address and one of the board's ports is input, a frame from them is
// output (the reverse for the host-side ports of connections the board opens itself,
// osNetCapturePeerPortsSet; any host address when the interface's is 0.0.0.0); frames reach the
// hooks in the order they were sent, so an answer never comes before what it answers. The board
// side's Ethernet address becomes the attached interface's own, and an all-zero address on the
// other side (the loopback has none) becomes OS_NET_CAPTURE_HOST_MAC, so that address filters see
// the board's traffic with a host. Frames of other ports, other protocols and other hosts' traffic are never
// passed on. A packet socket needs root or CAP_NET_RAW; where it cannot be had, capture is simply
// unavailable and the console says so once per process.
//
// The capture runs in a device thread of its own and hands the frames on as interrupts on
// OS_NET_CAPTURE_VECTOR (osIntDeliver): one interrupt delivers, in order, every frame that was
// waiting when it was raised, and the hooks run holding the processor, never in a task. A capture
// costs the host a thread wake-up per burst of frames: start it only while something logs them.
#pragma once

#include <cstdint>
#include <vector>

// The host's Ethernet address in captured loopback frames: locally administered, never a real
// card's.
constexpr uint8_t OS_NET_CAPTURE_HOST_MAC[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

// The interrupt vector on which captured frames arrive.
constexpr int OS_NET_CAPTURE_VECTOR = 0x30;

// Starts capturing for the attached interface ifName on the host interface that carries its IPv4
// address (every host interface when that is 0.0.0.0), for the TCP ports given (1 to 65535). A
// capture already running is stopped first. OS_OK; OS_ERROR when the interface is not attached,
// no port is given, no host interface carries the address or the packet socket cannot be opened.
// Context: task or device; it does not block.
int osNetCaptureStart(const char* ifName, const std::vector<uint16_t>& ports);
// Sets the TCP ports on the host's side of connections the board opens itself (its callback
// clients): a frame to one of them is the board's output, a frame from one its input. Replaces
// the ports set before ({} ends their capture); a start forgets them. 0 is ignored. OS_OK;
// OS_ERROR when no capture runs, or when one is being started or stopped at that moment.
// Context: task or device; it does not block.
int osNetCapturePeerPortsSet(const std::vector<uint16_t>& ports);
// Stops the capture and waits for its thread to end (a task gives up the processor meanwhile, so a
// frame the thread is delivering can still be handed on). OS_OK, or OS_ERROR when none was running. Context: task or device.
int osNetCaptureStop();
bool osNetCaptureRunning();
