// The data reader: each call hands out the whole records of the held block that fit, reading the
// next block (DAT:READ?) when none is held.
#include <cstring>

#include "platform/host/vexoil/core/vx_session.h"

namespace {

// The length in bytes of the record at the front of the held data (0 when it cannot be read).
size_t recordBytes(const std::string& held, int revision) {
  const auto* b = reinterpret_cast<const uint8_t*>(held.data());
  if (revision == 1) {
    if (held.size() < 2) return 0;
    return 2 * static_cast<size_t>((b[0] << 8) | b[1]);
  }
  if (held.size() < 4) return 0;
  const uint32_t words = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return 2 * static_cast<size_t>(words);
}

// The body of a definite-length block "#<n><length><body>"; false when it is not one.
bool blockBody(const std::string& reply, std::string* body) {
  if (reply.size() < 2 || reply[0] != '#' || reply[1] < '1' || reply[1] > '9') return false;
  const size_t digits = static_cast<size_t>(reply[1] - '0');
  if (reply.size() < 2 + digits) return false;
  const size_t length = std::stoul(reply.substr(2, digits));
  if (reply.size() < 2 + digits + length) return false;
  *body = reply.substr(2 + digits, length);
  return true;
}

}  // namespace

int vx_DataP(VxSession* s, void* buffer, long size, long* count) {
  *count = 0;
  int st = vx_EnsureLink(s);
  if (st != 0) return st;
  if (s->held.empty()) {
    st = vxl_Write(&s->link, "DAT:READ?\n", s->wireMs);
    std::string reply;
    if (st == 0) st = vxl_Read(&s->link, &reply, s->wireMs);
    if (st != 0) {
      if (st == TQIL_NO_ANSWER || st == TQIL_LINK_BROKEN) vx_DropLink(s);
      return st;
    }
    if (!blockBody(reply, &s->held)) return TQIL_CMD_ERROR;
  }
  size_t given = 0;
  while (given < s->held.size()) {
    const size_t bytes = recordBytes(s->held.substr(given), s->revision);
    if (bytes == 0 || given + bytes > s->held.size()) {
      // Not records: what fits goes out as it stands.
      if (given == 0) given = std::min(s->held.size(), static_cast<size_t>(size < 0 ? 0 : size));
      break;
    }
    if (given + bytes > static_cast<size_t>(size < 0 ? 0 : size)) break;
    given += bytes;
  }
  std::memcpy(buffer, s->held.data(), given);
  s->held.erase(0, given);
  *count = static_cast<long>(given);
  return 0;
}
