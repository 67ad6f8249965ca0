/*
 * Makes, identifies and drops the link to one instrument, and carries single queries over it. Work
 * on the main link starts with vx_EnsureLink, which opens it, reads the family from *IDN?, enables
 * the error events and learns the data revision. A lost link is dropped together with its family,
 * so the next call identifies the instrument again. The raw calls use a second link that skips all
 * of this.
 */
#include <cstdlib>
#include <cstring>

#include "platform/host/vexoil/core/vx_session.h"

namespace {

std::string trimEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The family a product name belongs to.
VxFamily familyOf(const std::string& idn) {
  // The name may stand anywhere in the *IDN? answer, in capitals. None makes vx_EnsureLink refuse
  // the instrument.
  if (idn.find("Q500N") != std::string::npos) return VxFamily::Quill;
  for (const char* heron : {"Q800A", "Q800B", "Q800C", "Q800D"}) {
    if (idn.find(heron) != std::string::npos) return VxFamily::Heron;
  }
  return VxFamily::None;
}

}  // namespace

// Takes "host:port" with an optional ",version=1"; without it the version is 2. On failure *out is
// untouched.
bool vx_ParseLink(const std::string& text, VxAddress* out) {
  std::string rest = text;
  int version = 2;
  const size_t comma = rest.find(',');
  if (comma != std::string::npos) {
    if (rest.substr(comma + 1) != "version=1") return false;
    version = 1;
    rest.resize(comma);
  }
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= rest.size()) return false;
  const std::string port = rest.substr(colon + 1);
  // Five digits at most keep strtol within range, and digits alone rule out a sign.
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  const long number = std::strtol(port.c_str(), nullptr, 10);
  if (number <= 0 || number > 65535) return false;
  out->host = rest.substr(0, colon);
  out->port = static_cast<int>(number);
  out->version = version;
  return true;
}

VxSession* vx_Create(const VxAddress& address, const VxNames& names) {
  auto* s = new VxSession;
  s->address = address;
  s->names = names;
  return s;
}

void vx_Destroy(VxSession* s) {
  if (s == nullptr) return;
  // The lock can only be given back while its link is open.
  if (s->lockHeld) vxl_Lock(&s->link, false, s->wireMs);
  vxl_Close(&s->link);
  vxl_Close(&s->raw);
  delete s;
}

void vx_DropLink(VxSession* s) {
  vxl_Close(&s->link);
  // Without a family vx_EnsureLink starts afresh. The latch, lastId and the raw link survive.
  s->family = VxFamily::None;
  s->held.clear();
  s->lockHeld = false;
}

int vx_Query(VxSession* s, const std::string& text, std::string* reply) {
  reply->clear();
  int st = vxl_Write(&s->link, text + "\n", s->wireMs);
  if (st == 0) st = vxl_Read(&s->link, reply, s->wireMs);
  *reply = trimEnd(*reply);
  if (st == TQIL_NO_ANSWER || st == TQIL_LINK_BROKEN) vx_DropLink(s);
  return st;
}

int vx_EnsureLink(VxSession* s) {
  if (vxl_Up(&s->link) && s->family != VxFamily::None) return 0;
  vx_DropLink(s);
  int st = vxl_Open(&s->link, s->address.host, s->address.port, s->address.device, s->wireMs);
  if (st != 0) return st;
  std::string idn;
  st = vx_Query(s, "*IDN?", &idn);
  if (st != 0) {
    vx_DropLink(s);
    // Except for a refused lock, a failed identification counts as no answer.
    return st == TQIL_NO_LOCK ? st : TQIL_NO_ANSWER;
  }
  const VxFamily family = familyOf(idn);
  if (family == VxFamily::None) {
    vx_DropLink(s);
    return TQIL_LINK_REFUSED;
  }
  // Every kind of error reaches the status byte's event summary.
  std::string format;
  // 60 is 4 + 8 + 16 + 32, the bits checkErrors tests with 0x3C.
  if (vxl_Write(&s->link, "*ESE 60\n", s->wireMs) != 0 ||
      vx_Query(s, "CONFIG:DATA:FMT?", &format) != 0) {
    vx_DropLink(s);
    return TQIL_NO_ANSWER;
  }
  s->revision = format.find("REV2") != std::string::npos ? 2 : 1;
  // Set last, as a family marks the link as fully set up.
  s->family = family;
  return 0;
}

int vx_Connect(VxSession* s) {
  vx_DropLink(s);
  return vx_EnsureLink(s);
}

VxFamily vx_Family(const VxSession* s) { return s->family; }
int vx_Version(const VxSession* s) { return s->address.version; }

void vx_SetWireTimeout(VxSession* s, int ms) { s->wireMs = ms <= 0 ? VX_DEFAULT_WIRE_MS : ms; }

int vx_SetLock(VxSession* s, bool hold) {
  const int st = vx_EnsureLink(s);
  if (st != 0) return st;
  const int locked = vxl_Lock(&s->link, hold, s->wireMs);
  if (locked == TQIL_NO_ANSWER || locked == TQIL_LINK_BROKEN) {
    vx_DropLink(s);
    return locked;
  }
  // Changes only on success, so vx_Destroy releases only a lock that was granted.
  if (locked == 0) s->lockHeld = hold;
  return locked;
}

void vx_SetLog(VxSession* s, std::function<void(const VxLogEntry&)> log) { s->log = std::move(log); }

void vx_FailNext(VxSession* s, int id, int status, int detail, const std::string& text) {
  // A second call for the same id replaces the first.
  s->failNext[id] = VxFailure{status, detail, text};
}

int vx_RawCommand(VxSession* s, const std::string& text) {
  // Opened at first use and kept for later calls.
  if (!vxl_Up(&s->raw)) {
    const int st = vxl_Open(&s->raw, s->address.host, s->address.port, "inst0", s->wireMs);
    if (st != 0) return st;
  }
  return vxl_Write(&s->raw, text + "\n", s->wireMs);
}

int vx_RawQuery(VxSession* s, const std::string& text, std::string* reply) {
  reply->clear();
  int st = vx_RawCommand(s, text);
  if (st == 0) st = vxl_Read(&s->raw, reply, s->wireMs);
  *reply = trimEnd(*reply);
  return st;
}
