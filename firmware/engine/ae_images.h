// The acquisition engine's carried images: the signal processor's program and the FPGA
// bitstreams for board version 1 and every other board. The firmware sends them as they are and
// never interprets their contents; the build makes them (gen_ae_images.py).
#pragma once

#include <cstdint>

// Big-endian 16-bit words (89168 bytes); the first AE_BOOT_WORDS are sent.
constexpr uint32_t AE_BOOT_WORDS = 44583;
extern const uint16_t AEBootImage[44584];
// Word 0 the bit count, then the bits 32 to a word, most significant first.
extern const uint32_t AEFPGAImage[5569];
extern const uint32_t AEFPGAImage2[8859];
