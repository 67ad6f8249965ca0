// The alternative FPGA image: the text file is read character by character into the packed
// image that the engine's FPGA loader takes in place of its own.
#include "firmware/access/fpga_image_file.h"

#include <cstdio>
#include <new>

#include "platform/kernel/io.h"

uint32_t* alternateAEFPGAImage2 = nullptr;

namespace {

void releaseImage() {
  delete[] alternateAEFPGAImage2;
  alternateAEFPGAImage2 = nullptr;
}

// Skips lines up to the first one that begins with a bit; true when one was found (its first
// character is left unread).
bool skipToBits(FILE* file) {
  for (;;) {
    const int first = std::fgetc(file);
    if (first == EOF) return false;
    if (first == '0' || first == '1') {
      std::ungetc(first, file);
      return true;
    }
    int c = first;
    while (c != '\n' && c != EOF) c = std::fgetc(file);
    if (c == EOF) return false;
  }
}

}  // namespace

int vexo_getfpga(const char* path) {
  // A buffer made by this call holds no image until bits arrive: a file without any must not
  // leave a blank image behind for the loader to take.
  const bool fresh = alternateAEFPGAImage2 == nullptr;
  if (fresh) {
    alternateAEFPGAImage2 = new (std::nothrow) uint32_t[1 + FPGA_IMAGE_WORDS]();
    if (alternateAEFPGAImage2 == nullptr) {
      osPrintf("Error allocating space for FPGA image.\n");
      return -1;
    }
  }
  FILE* file = path != nullptr ? osFopen(path, "r") : nullptr;
  if (file == nullptr) {
    osPrintf("Error opening '%s' FPGA file for reading.\n", path != nullptr ? path : "");
    if (fresh) releaseImage();
    return -2;
  }
  if (!skipToBits(file)) {
    std::fclose(file);
    if (fresh) releaseImage();
    return 0;
  }
  uint32_t* image = alternateAEFPGAImage2;
  uint32_t bits = 0;
  uint32_t word = 0;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    if (c != '0' && c != '1') continue;
    if (bits == FPGA_IMAGE_MAX_BITS) {
      osPrintf("ERROR: FPGA image overflowed %d bytes.\n", static_cast<int>(FPGA_IMAGE_BYTES));
      releaseImage();
      std::fclose(file);
      return -3;
    }
    word = word << 1 | static_cast<uint32_t>(c - '0');
    ++bits;
    if (bits % 32 == 0) {
      image[bits / 32] = word;
      word = 0;
    }
  }
  const uint32_t rest = bits % 32;
  if (rest != 0) image[1 + bits / 32] = word << (32 - rest);
  image[0] = bits;
  std::fclose(file);
  return 0;
}
