// An alternative FPGA image for the acquisition engine, read by a shell command from a text file
// of '0' and '1' characters. The engine's FPGA loader prefers it to the built-in image and to the
// FPGA files of the flash disk. Context: the shell task.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t FPGA_IMAGE_BYTES = 0x20000;  // room for bits
constexpr size_t FPGA_IMAGE_WORDS = FPGA_IMAGE_BYTES / 4;
constexpr uint32_t FPGA_IMAGE_MAX_BITS = FPGA_IMAGE_BYTES * 8;

// The image, or null: word 0 is the bit count, then the bits packed 32 to a word, the first bit
// in the most significant position and the last word padded with zeros. 1 + FPGA_IMAGE_WORDS
// words once allocated.
extern uint32_t* alternateAEFPGAImage2;

// Loads the image from a text file: 0; -1 no memory; -2 the file cannot be opened; -3 more bits
// than fit (the image is then released). A file without a line beginning with a bit changes
// nothing.
int vexo_getfpga(const char* path);
