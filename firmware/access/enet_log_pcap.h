// Export of the packet log's frames as a capture file in the common pcap format (Ethernet link
// type, microsecond time stamps), so that a protocol analyser can decode the very frames the log
// printer decoded. Messages, lost-records marks and broadcast counts are not frames and are left
// out.
//
// Context: any task. The ring's semaphore is held only while the frames are copied out; the file
// is written after it is given back, so the network paths never wait on the disk.
#pragma once

// Shell command: writes the log's frames, oldest first, to the device path (e.g.
// "/flash/enet.pcap"). The number of frames written; -1 never started, the semaphore not had
// within 60 ticks or the file not written; -2 ring inconsistent.
int enetLogPcap(const char* path);
