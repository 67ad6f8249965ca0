// Reading the identification session's captured text.
#include "host/pellix/pellix_identify.h"

const char PELLIX_BSP_COMMAND[] = "printf(\"%s\\n\",sysBspRev())";

namespace {

// The text from `at` to the end of its line (CR or LF), at most 100 characters.
std::string lineFrom(const std::string& text, size_t at, const char* stops) {
  const size_t end = text.find_first_of(stops, at);
  std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  if (line.size() > 100) line.resize(100);
  return line;
}

}  // namespace

PellixIdentity pellixIdentify(const std::string& captured) {
  PellixIdentity identity;
  // The board-support revision is read even when the firmware is not loaded: the flash command
  // depends on it, and sysBspRev belongs to the operating system.
  identity.notActive = captured.find("undefined symbol") != std::string::npos;
  std::string copied;  // the text the maker search left, which the revision keeps without echo
  size_t maker = identity.notActive ? std::string::npos : captured.find("BRISSOM-QUENNEL");
  if (maker == std::string::npos && !identity.notActive)
    maker = captured.find("TORVANE TECHNOLOGIES");
  if (maker != std::string::npos) {
    identity.makerFound = true;
    copied = lineFrom(captured, maker, "\r\n");
    size_t at = 0;
    int commas = 0;
    while (commas < 3 && (at = copied.find(',', at)) != std::string::npos) {
      ++commas;
      ++at;
    }
    identity.vexoVersion = commas == 3 ? copied.substr(at) : copied;
  }
  identity.bspRevision = copied;
  const size_t echoed = captured.find(PELLIX_BSP_COMMAND);
  if (echoed != std::string::npos) {
    const size_t lineEnd = captured.find('\n', echoed);
    identity.bspRevision =
        lineEnd == std::string::npos ? "" : lineFrom(captured, lineEnd + 1, "\r\nv");
  }
  return identity;
}

std::string pellixFlashCommand(const std::string& bspRevision) {
  return bspRevision.find('T') != std::string::npos ? "diskFlash\n" : "flashDisk\n";
}
