// The packet log's frames written as a pcap capture file: file header, then one record header
// (seconds, microseconds, saved and original length) and the frame per logged frame, every field
// little-endian.
#include "firmware/access/enet_log_pcap.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/access/enet_log.h"
#include "firmware/services/tq_timer.h"
#include "platform/kernel/io.h"

namespace {

constexpr uint32_t PCAP_MAGIC = 0xa1b2c3d4;  // microsecond time stamps
constexpr uint16_t PCAP_VERSION_MAJOR = 2;
constexpr uint16_t PCAP_VERSION_MINOR = 4;
constexpr uint32_t PCAP_SNAPLEN = 65535;
constexpr uint32_t PCAP_LINKTYPE_ETHERNET = 1;

void putLe32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void putLe16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xff));
  out->push_back(static_cast<char>(v >> 8));
}

// A message record carries an all-0xff Ethernet header; marks carry no data.
bool isFrame(const EnetRecord& r) {
  if (r.length < 14) return false;
  return !(std::memcmp(r.data, bdEnetID, 6) == 0 && r.data[12] == 0xff && r.data[13] == 0xff);
}

}  // namespace

int enetLogPcap(const char* path) {
  if (enetLogLockForReading() != EnetReadLock::Held) return -1;
  if (!enetLogConsistent()) {
    osSemGive(enetBufSem);
    osPrintf("Ethernet packet log inconsistant.\n");
    return -2;
  }
  std::string file;
  putLe32(&file, PCAP_MAGIC);
  putLe16(&file, PCAP_VERSION_MAJOR);
  putLe16(&file, PCAP_VERSION_MINOR);
  putLe32(&file, 0);  // time zone offset
  putLe32(&file, 0);  // time stamp accuracy
  putLe32(&file, PCAP_SNAPLEN);
  putLe32(&file, PCAP_LINKTYPE_ETHERNET);
  int frames = 0;
  enetLogWalkLocked(
      [&](const EnetRecord& r) {
        if (!isFrame(r)) return true;
        const uint64_t micros = static_cast<uint64_t>(convertTime(&r.time) * 1e6 + 0.5);
        const uint32_t saved = r.length < PCAP_SNAPLEN ? r.length : PCAP_SNAPLEN;
        putLe32(&file, static_cast<uint32_t>(micros / 1000000));
        putLe32(&file, static_cast<uint32_t>(micros % 1000000));
        putLe32(&file, saved);
        putLe32(&file, r.length);
        file.append(reinterpret_cast<const char*>(r.data), saved);
        ++frames;
        return true;
      },
      nullptr);
  osSemGive(enetBufSem);

  FILE* out = path != nullptr ? osFopen(path, "wb") : nullptr;
  bool written = out != nullptr && std::fwrite(file.data(), 1, file.size(), out) == file.size();
  if (out != nullptr && std::fclose(out) != 0) written = false;
  if (!written) {
    osPrintf("Error writing packet log capture file %s\n", path != nullptr ? path : "(none)");
    return -1;
  }
  osPrintf("Ethernet packet log: %d frames written to %s\n", frames, path);
  return frames;
}
