// The peak-profile block read from the instrument, sent to it and measured (peak_profile.h).
#include "host/orlatek/peak_profile.h"

#include <cstring>
#include <vector>

#include "host/orlatek/command_ids.h"
#include "host/orlatek/iface.h"
#include "host/orlatek/tune_state.h"
#include "platform/host/vexoil/vexoil.h"
#include "platform/host/zarn/zarn.h"

namespace {

// Exchanges the peak-profile block, three header fields and numbered text lines, between the
// instrument behind IoHandle and LivePeakProfile. Reading splits the header and then fetches line
// after line; sending encodes LivePeakProfile into a byte image and passes that image with each
// request. A measurement starts the run and ends in the same read, so the three entry points share
// the one block.
constexpr int kHeaderTextSize = 80;
constexpr int kStatusBadHeader = 8015;

// Copies `length` characters of `from` into a field of `size`, cut to fit and terminated.
void fieldSet(char* field, size_t size, const char* from, size_t length) {
  // One byte stays free for the terminator: with size 10, a text of 12 characters keeps 9. The
  // size must be at least 1, since size - 1 would wrap around at 0.
  const size_t kept = length < size - 1 ? length : size - 1;
  std::memset(field, 0, size);
  std::memcpy(field, from, kept);
}

void cutAtLineFeed(char* text) {
  if (char* end = std::strchr(text, '\n'); end != nullptr) *end = '\0';
}

}  // namespace

int PeakProfileRead() {
  char header[kHeaderTextSize] = "";
  int status = tqil_QueryFunctionString(IoHandle, nullptr, 0, nullptr, ReqPeakProfileHeader,
                                        header, sizeof header);
  if (status != 0) return status;
  char* first = std::strchr(header, ';');
  if (first == nullptr) return kStatusBadHeader;
  char* second = std::strchr(first + 1, ';');
  if (second == nullptr) return kStatusBadHeader;
  cutAtLineFeed(second + 1);
  // Both separators are found before any field is stored, so a bad header leaves the old block as
  // it was. For "ab;cd;ef" they lie at 2 and 5, which gives the middle field 5 - 2 - 1 = 2
  // characters.
  fieldSet(LivePeakProfile.headers[0], kPeakProfileHeaderLength, header,
           static_cast<size_t>(first - header));
  fieldSet(LivePeakProfile.headers[1], kPeakProfileHeaderLength, first + 1,
           static_cast<size_t>(second - first - 1));
  fieldSet(LivePeakProfile.headers[2], kPeakProfileHeaderLength, second + 1,
           std::strlen(second + 1));

  size_t read = 0;
  for (size_t line = 1; line <= kPeakProfileLines; ++line) {
    char* text = LivePeakProfile.lines[line - 1];
    status = tqil_QueryFormatString(IoHandle, nullptr, 0, nullptr, ReqPeakProfileLine,
                                    static_cast<INT_PTR>(line), 0, 0, 0, text,
                                    static_cast<int>(kPeakProfileLineLength));
    if (status != 0) break;
    // An empty line counts as read; a failed one does not, so the loop below also wipes what its
    // query left in the buffer.
    read = line;
    text[kPeakProfileLineLength - 1] = '\0';
    cutAtLineFeed(text);
    if (text[0] == '\0') break;
  }
  for (size_t line = read + 1; line <= kPeakProfileLines; ++line) {
    std::memset(LivePeakProfile.lines[line - 1], 0, kPeakProfileLineLength);
  }
  return status;
}

int PeakProfileDownload() {
  // The library reads the block in its stored layout.
  std::vector<uint8_t> image(kPeakProfileBlockSize);
  PeakProfileBlockEncode(LivePeakProfile, image.data());
  // The image's address travels as an integer argument, so the vector has to outlive the calls
  // below.
  const INT_PTR block = reinterpret_cast<INT_PTR>(image.data());
  int status =
      tqil_WriteFormat(IoHandle, nullptr, 0, nullptr, ReqPeakProfileHeaderSet, block, 0, 0, 0);
  for (size_t line = 1; status == 0 && line <= kPeakProfileLines; ++line) {
    if (LivePeakProfile.lines[line - 1][0] == '\0') break;
    status = tqil_WriteFormat(IoHandle, nullptr, 0, nullptr, ReqPeakProfileLineSet,
                              static_cast<INT_PTR>(line), block, 0, 0);
  }
  return status;
}

int PeakShapeMeasure() {
  char text[CP_MSG_SIZE] = "";
  cp_PrepPutMsg(CP_MSG_INFO, text, 2301);
  const int status =
      tqil_WriteFormat(IoHandle, nullptr, 0, nullptr, ReqPeakShapeStart, 0, 0, 0, 0);
  // A start that fails leaves LivePeakProfile untouched.
  if (status != 0) return status;
  return PeakProfileRead();
}
