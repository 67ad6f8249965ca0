// Fuzz target: the text file of an alternative FPGA image, read by the engineer's shell command
// into the packed image the engine's FPGA loader takes. The input's first byte says whether an
// earlier image is still loaded (bit 0) and how often the rest is repeated into the file (bits
// 1-4, so that files beyond the image's room are made from short inputs); the file is the rest.
//
// The reader's result is compared with an independent reading of the same text: lines before the
// first one that begins with a bit are skipped, then every '0' and '1' is a bit, packed 32 to a
// word from the most significant end; more bits than the image holds are refused and release it;
// a file without bits leaves an earlier image alone and makes none.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_board.h"
#include "firmware/access/fpga_image_file.h"

namespace {

constexpr const char* FILE_PATH = "/flash/fpga_fuzz.txt";

// The bits of the text as the file format defines them; false when no line begins with a bit.
bool expectedBits(const std::string& text, std::vector<uint8_t>* bits) {
  size_t line = 0;
  while (line < text.size() && text[line] != '0' && text[line] != '1') {
    const size_t end = text.find('\n', line);
    if (end == std::string::npos) return false;
    line = end + 1;
  }
  if (line >= text.size()) return false;
  for (size_t i = line; i < text.size(); ++i) {
    if (text[i] == '0' || text[i] == '1') bits->push_back(static_cast<uint8_t>(text[i] - '0'));
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!benchBoardStart().empty()) __builtin_trap();
  osTaskStdSet(0, OS_STD_OUT, [](const char*, size_t) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool earlier = (data[0] & 1) != 0;
  const int copies = 1 + ((data[0] >> 1) & 0x0F) * 64;
  std::string text;
  for (int i = 0; i < copies; ++i) text.append(reinterpret_cast<const char*>(data + 1), size - 1);

  delete[] alternateAEFPGAImage2;
  alternateAEFPGAImage2 = nullptr;
  std::vector<uint32_t> before;
  if (earlier) {
    alternateAEFPGAImage2 = new uint32_t[1 + FPGA_IMAGE_WORDS]();
    alternateAEFPGAImage2[0] = 3;
    alternateAEFPGAImage2[1] = 0xA0000000u;
    before.assign(alternateAEFPGAImage2, alternateAEFPGAImage2 + 1 + FPGA_IMAGE_WORDS);
  }
  FILE* file = osFopen(FILE_PATH, "wb");
  if (file == nullptr) __builtin_trap();
  if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) __builtin_trap();
  std::fclose(file);

  const int status = vexo_getfpga(FILE_PATH);
  std::vector<uint8_t> bits;
  const bool any = expectedBits(text, &bits);
  if (!any) {
    if (status != 0) __builtin_trap();
    if (earlier != (alternateAEFPGAImage2 != nullptr)) __builtin_trap();
    if (earlier && !std::equal(before.begin(), before.end(), alternateAEFPGAImage2))
      __builtin_trap();
  } else if (bits.size() > FPGA_IMAGE_MAX_BITS) {
    if (status != -3 || alternateAEFPGAImage2 != nullptr) __builtin_trap();
  } else {
    if (status != 0 || alternateAEFPGAImage2 == nullptr) __builtin_trap();
    const uint32_t* image = alternateAEFPGAImage2;
    if (image[0] != bits.size()) __builtin_trap();
    for (size_t word = 0; word < (bits.size() + 31) / 32; ++word) {
      uint32_t expected = 0;
      for (size_t b = 0; b < 32; ++b) {
        const size_t k = word * 32 + b;
        expected = expected << 1 | (k < bits.size() ? bits[k] : 0u);
      }
      if (image[1 + word] != expected) __builtin_trap();
    }
  }
  delete[] alternateAEFPGAImage2;
  alternateAEFPGAImage2 = nullptr;
  return 0;
}
