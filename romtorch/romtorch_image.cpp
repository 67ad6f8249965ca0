// The image file's two readings (romtorch.h): the pre-scan, which checks every record before the
// flash is touched, and the programming and verifying passes.
#include <cstdio>
#include <memory>

#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"
#include "romtorch/romtorch.h"
#include "romtorch/romtorch_bus.h"
#include "romtorch/romtorch_srec.h"

namespace {

// The part of the bank a burn may write: its first 2 MB.
constexpr uint32_t PROGRAMMABLE_END = ROMTORCH_FLASH_BASE + ROMTORCH_PROGRAMMABLE_BYTES;
// The addresses the passes take a record's data at, the whole chip-select window.
constexpr uint32_t WINDOW_LAST = 0x2FFFFFF;

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

File openImage(const char* path) {
  return File(path != nullptr ? osFopen(path, "r") : nullptr, &fclose);
}

// A line with room for SREC_LINE_MAX characters, a CR LF line end and the terminator. A longer
// line arrives in pieces, and a piece is never a record that can be burned.
struct Line {
  char text[SREC_LINE_MAX + 3];
};

bool readLine(FILE* file, Line* line) {
  return std::fgets(line->text, sizeof line->text, file) != nullptr;
}

// True when every byte of the record lands in the programmable part, word-aligned.
bool programmable(const SrecLine& record) {
  return record.address >= ROMTORCH_FLASH_BASE && record.address % 4 == 0 &&
         record.address < PROGRAMMABLE_END &&
         record.length <= PROGRAMMABLE_END - record.address;
}

// The record's word at data offset j, big-endian; bytes past the record's end read 0xFF (an
// erased cell, left unprogrammed). *mask has the record's own bytes.
uint32_t wordAt(const SrecLine& record, size_t j, uint32_t* mask) {
  uint32_t word = 0;
  *mask = 0;
  for (size_t k = 0; k < 4; ++k) {
    const bool own = j + k < record.length;
    word = word << 8 | (own ? record.data[j + k] : 0xFFu);
    *mask = *mask << 8 | (own ? 0xFFu : 0u);
  }
  return word;
}

}  // namespace

void fatalErrorMessage() {
  osPrintf("FATAL ERROR!!  YOU MUST RE-RUN THIS PROGRAM\n");
  osPrintf("  Flash boot sector has been erased but NOT reprogrammed!\n");
}

int scan_srec(const char* path, uint32_t* lowest, uint32_t* highest) {
  osPrintf(" Opening %s for read.\n", path != nullptr ? path : "");
  File file = openImage(path);
  if (!file) {
    osPrintf(" Pre-scan failure, scan_srec:  Can't open %s for read\n", path != nullptr ? path : "");
    return 0;
  }
  int records = 0;  // data records read: what a failure's line number counts
  Line line;
  for (;;) {
    if (!readLine(file.get(), &line)) {
      osPrintf(" Pre-scan failure:  premature end of file, termination record not detected...\n");
      return 0;
    }
    const SrecLine record = srecDecode(line.text);
    switch (record.kind) {
      case SrecKind::NotRecord:
        osPrintf(" Pre-scan failure:  line %d is not S record format.\n", records);
        return 0;
      case SrecKind::BadChecksum:
        osPrintf(" Pre-scan failure:  line %d checksum error.\n", records);
        return 0;
      case SrecKind::Other:
        osPrintf(" Pre-scan failure:  only S3/S9 records supported:\n   >>%s:%s\n", record.type,
                 line.text);
        return 0;
      case SrecKind::End:
        osPrintf("Pre-scan complete.\n");
        return 1;
      case SrecKind::Data:
        break;
    }
    if (!programmable(record)) {
      osPrintf(" Pre-scan failure:  line %d address 0x%x cannot be programmed.\n", records,
               record.address);
      return 0;
    }
    const uint32_t end = record.address + static_cast<uint32_t>(record.length);
    if (records == 0 || record.address < *lowest) *lowest = record.address;
    if (records == 0 || end > *highest) *highest = end;
    ++records;
  }
}

int sread(int pass, const char* path) {
  osPrintf("  Opening hex file.\n");
  File file = openImage(path);
  if (!file) {
    fatalErrorMessage();
    osPrintf("   sread:  Can't open %s for read", path != nullptr ? path : "");
    return 0;
  }
  osPrintf(pass == 0 ? "  Programming flash...\n" : "  Verifying...\n");
  const uint64_t start = osTickGet();
  int records = 0;
  Line line;
  for (;;) {
    if (!readLine(file.get(), &line)) {
      fatalErrorMessage();
      osPrintf("  sread:  premature end of file, termination record not detected...\n");
      return 0;
    }
    const SrecLine record = srecDecode(line.text);
    if (record.kind == SrecKind::End) {
      osPrintf("  Operation complete: %d seconds\n",
               static_cast<int>((osTickGet() - start) / static_cast<uint64_t>(osClkRateGet())));
      osPrintf("  Done.\n");
      return 1;
    }
    if (record.kind == SrecKind::Other) {
      fatalErrorMessage();
      osPrintf(" sread: only S3/S9 records supported:\n   >>%s:%s\n", record.type, line.text);
      return 0;
    }
    if (record.kind != SrecKind::Data) {
      fatalErrorMessage();
      osPrintf("  sread: line %d is not S record format\n", records);
      return 0;
    }
    if (record.address < ROMTORCH_FLASH_BASE || record.address > WINDOW_LAST) {
      osPrintf("invalid address found(%0x) aborting...\n", record.address);
      return 0;
    }
    for (size_t j = 0; j < record.length; j += 4) {
      uint32_t mask = 0;
      const uint32_t word = wordAt(record, j, &mask);
      const uint32_t address = record.address + static_cast<uint32_t>(j);
      if (pass == 0) {
        // A word that did not take shows in the verify pass.
        program_word(ROMTORCH_FLASH_BASE, address - ROMTORCH_FLASH_BASE, word);
        continue;
      }
      const uint32_t read = romtorchFlashRead(address);
      if ((read & mask) != (word & mask)) {
        fatalErrorMessage();
        osPrintf("  Verify error: flash(%0x)=%0x file(%0x)=%0x\n", address, read, address, word);
        return 0;
      }
    }
    ++records;
  }
}
