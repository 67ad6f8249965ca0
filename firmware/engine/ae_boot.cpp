// Engine bring-up, FPGA configuration and program download, as ae_boot.h says.
#include "firmware/engine/ae_boot.h"

#include <cstdio>
#include <cstdlib>

#include "firmware/access/fpga_image_file.h"
#include "firmware/access/instrument_hooks.h"
#include "firmware/engine/ae_dma.h"
#include "firmware/engine/ae_images.h"
#include "firmware/engine/ae_port.h"
#include "firmware/services/board_ident.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"
#include "firmware/services/trace.h"
#include "platform/board/board.h"
#include "platform/board/board_units.h"
#include "platform/kernel/io.h"
#include "platform/kernel/kernel.h"

namespace {

// Brings the acquisition engine up: it maps the port, clocks a bitstream into the FPGA bit by bit
// over port A pins, then resets the engine and downloads its program byte by byte. Bitstream
// sources of different formats all end in clockBit, and the DONE pin alone decides whether the
// load worked. The order in initAcquisitionEngineIO matters: the port resource must exist and the
// port be mapped before the download, and aeOnline is set only after the download succeeded.
// aeRestart repeats the load and the download later without registering the resources again.
constexpr uint32_t PADIR = 0x950, PAPAR = 0x952, PAODR = 0x954, PADAT = 0x956;
constexpr uint16_t CCLK = 0x80, DIN = 0x40, PROGRAM = 0x20, DONE = 0x10;
constexpr uint32_t BR4 = BOARD_BR0 + 4 * 8, OR4 = BOARD_OR0 + 4 * 8;
constexpr uint32_t PIN_SETTLE_USEC = 10000;
constexpr uint32_t BOOT_BYTE_WAIT_USEC = 1000000;
constexpr uint32_t AFTER_BOOT_USEC = 1000000;
constexpr int BOOT_TRIES = 3;
constexpr int CLOCK_HOLD_LOOPS = 10;
constexpr int RESET_HOLD_LOOPS = 1000;
constexpr uint32_t BIT_HEADER = 0x41;
// A .BIT file says how many bitstream bytes follow; no board's bitstream is larger than the room
// of an FPGA image, so a larger count is a corrupt file, not hours of clocking.
constexpr uint32_t BIT_MAX_BYTES = 0x20000;

uint32_t bootByteCounter = 0;

void busyLoop(int loops) {
  volatile int spin = 0;
  for (int i = 0; i < loops; ++i) spin = spin + 1;
}

bool doneHigh() { return (immrRead16(PADAT) & DONE) != 0; }

// One bit: data stable before the rising clock edge. Called inside a guarded section.
void clockBit(bool bit) {
  // CCLK is low in this reading, because aeFPGAProgram clears it before the first bit and clockBit
  // ends by writing v back. The first write therefore changes DIN only, with no clock edge.
  uint16_t v = immrRead16(PADAT);
  v = bit ? static_cast<uint16_t>(v | DIN) : static_cast<uint16_t>(v & ~DIN);
  immrWrite16(PADAT, v);
  immrWrite16(PADAT, static_cast<uint16_t>(v | CCLK));
  busyLoop(CLOCK_HOLD_LOOPS);
  immrWrite16(PADAT, v);
}

// Bits of a word from bit 31 down, `count` of them, in one guarded section.
void clockWord(uint32_t word, int count) {
  beginMPURegUse();
  // A count of 8 sends bits 31 to 24, so short data must sit at the top of the word.
  for (int b = 31; b > 31 - count; --b) clockBit((word >> b) & 1u);
  endMPURegUse();
}

void sendImage(const uint32_t* image) {
  // Word 0 is the length in bits: 70 gives two whole words and then the top 6 bits of image[3].
  const uint32_t bits = image[0];
  const uint32_t whole = bits / 32;
  for (uint32_t i = 0; i < whole; ++i) clockWord(image[1 + i], 32);
  if (bits % 32 != 0) clockWord(image[1 + whole], static_cast<int>(bits % 32));
}

int32_t sendBitFile(FILE* file) {
  unsigned char header[BIT_HEADER];
  if (std::fread(header, 1, BIT_HEADER, file) != BIT_HEADER) {
    postError(ERR_SYSTEM, "Error reading FPGA BIT file 0x41-byte header.");
    return -1;
  }
  unsigned char c[4];
  if (std::fread(c, 1, 4, file) != 4) {
    postError(ERR_SYSTEM, "Error reading FPGA BIT file 4-byte numBytes.");
    return -2;
  }
  const uint32_t count = uint32_t{c[0]} << 24 | uint32_t{c[1]} << 16 | uint32_t{c[2]} << 8 | c[3];
  if (count > BIT_MAX_BYTES) {
    postError(ERR_SYSTEM, "Error reading FPGA BIT file 4-byte numBytes.");
    return -2;
  }
  // The first byte of the file goes out first, high bit first. A count of 6 sends 32 bits and then
  // 16, so the padding of the last word is not clocked.
  for (uint32_t i = 0; i < count; i += 4) {
    unsigned char g[4] = {0, 0, 0, 0};
    (void)std::fread(g, 1, 4, file);  // a short read leaves zero bits; DONE tells the outcome
    const uint32_t word = uint32_t{g[0]} << 24 | uint32_t{g[1]} << 16 | uint32_t{g[2]} << 8 | g[3];
    const uint32_t bytes = count - i >= 4 ? 4 : count - i;
    clockWord(word, static_cast<int>(bytes * 8));
  }
  return 0;
}

bool hexStart(int c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

void sendHexFile(FILE* file) {
  for (;;) {
    const int first = std::fgetc(file);
    if (first == EOF) return;
    if (!hexStart(first)) continue;
    int second = std::fgetc(file);
    // A lone last digit is the high half of its byte: a final 4 counts as 0x40.
    if (second == EOF) second = '0';
    const char pair[3] = {static_cast<char>(first), static_cast<char>(second), '\0'};
    const unsigned value = static_cast<unsigned>(std::strtoul(pair, nullptr, 16));
    beginMPURegUse();
    // Low bit first, unlike the .BIT file: 0x13 goes out as 1, 1, 0, 0, 1, 0, 0, 0.
    for (int b = 0; b < 8; ++b) clockBit((value >> b) & 1u);
    endMPURegUse();
  }
}

void sendRbtFile(FILE* file) {
  bool header = true;
  bool lineStart = true;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    if (header) {
      // The header ends at the first line that begins with 0 or 1, and that character falls
      // through to be clocked as the first data bit. Digits further inside a header line are
      // passed over because lineStart is false there.
      if (lineStart && (c == '0' || c == '1')) {
        header = false;
      } else {
        lineStart = c == '\n';
        continue;
      }
    }
    if (c != '0' && c != '1') continue;
    beginMPURegUse();
    clockBit(c == '1');
    endMPURegUse();
  }
}

// Sends the first available source; its own result is not consulted (DONE decides).
void sendBitstream() {
  if (TesselBoardVersion == 1) {
    sendImage(AEFPGAImage);
    return;
  }
  if (alternateAEFPGAImage2 != nullptr) {
    traceMsg("aeFPGAProgram: Using alternateAEFPGAImage2 . . .");
    sendImage(alternateAEFPGAImage2);
    return;
  }
  struct Source {
    const char* path;
    const char* trace;
    int kind;
  } sources[] = {
      {"/flash/FPGA.BIT", "aeFPGAProgram: Loading /flash/FPGA.BIT . . .", 0},
      {"/flash/FPGA.HEX", "aeFPGAProgram: Loading /flash/FPGA.HEX . . .", 1},
      {"/flash/FPGA.RBT", "aeFPGAProgram: Loading /flash/FPGA.RBT . . .", 2},
  };
  // The first file that opens is used and the rest are skipped, even when its content proves bad.
  // The built-in image serves only when none of them opens.
  for (const Source& s : sources) {
    FILE* file = osFopen(s.path, "rb");
    if (file == nullptr) continue;
    traceMsg("%s", s.trace);
    if (s.kind == 0) sendBitFile(file);
    else if (s.kind == 1) sendHexFile(file);
    else sendRbtFile(file);
    std::fclose(file);
    return;
  }
  traceMsg("aeFPGAProgram: Using hard-coded AEFPGAImage2 . . .");
  sendImage(AEFPGAImage2);
}

int32_t waitBootReady() {
  // The processor is given up while the engine's loader takes the byte; board time bounds it.
  if (osDeviceWaitFor([] { return (aePortStatus() & AE_STATUS_BOOT_READY) != 0; },
                      BOOT_BYTE_WAIT_USEC))
    return 0;
  postError(ERR_SYSTEM, "Timeout waiting %ld usec for AE boot flag on byte %ld.",
            static_cast<long>(BOOT_BYTE_WAIT_USEC), static_cast<long>(bootByteCounter));
  traceMsg("iAEWFBOBE: Status after OBE timeout = 0x%08lx",
           static_cast<unsigned long>(aePortStatus()));
  return -1;
}

// Up to three resets and downloads; true when one succeeded.
bool bootTries() {
  for (int attempt = 0; attempt < BOOT_TRIES; ++attempt) {
    // A failed try may stop in the middle of the program, so every try starts from a reset and
    // byte 0.
    aeReset();
    if (aeWriteBootWords(AEBootImage, AE_BOOT_WORDS) == 0) {
      delayUsec(AFTER_BOOT_USEC);
      (void)aePortReadData();
      return true;
    }
    traceMsg("aeBoot: Boot failed.  Retrying . . .");
  }
  return false;
}

void mapPort() {
  beginMPURegUse();
  // The option register is written first, so the bank's options stand before BR4 gets the base
  // address with its low bit set.
  immrWrite32(OR4, AE_OR4);
  immrWrite32(BR4, aePortBase | 1u);
  endMPURegUse();
}

}  // namespace

int32_t aeFPGAProgram() {
  aeRegModify16(PAODR, 0xF0, 0);
  // 0xE0 is CCLK, DIN and PROGRAM, which become outputs; DONE is not among them, as it is only
  // read.
  aeRegModify16(PADIR, 0, 0xE0);
  aeRegModify16(PAPAR, 0xF0, 0);
  aeRegModify16(PADAT, CCLK | DIN | DONE, 0);
  aeRegModify16(PADAT, 0, PROGRAM);
  delayUsec(PIN_SETTLE_USEC);
  aeRegModify16(PADAT, PROGRAM, 0);
  delayUsec(PIN_SETTLE_USEC);
  // With PROGRAM low, DONE must read low. If it were already high, the check after the load could
  // not tell success from failure.
  if (doneHigh()) {
    postError(ERR_SYSTEM, "Error programming FPGA: done bit set before start.");
    return -1;
  }
  delayUsec(PIN_SETTLE_USEC);
  aeRegModify16(PADAT, 0, PROGRAM);
  delayUsec(PIN_SETTLE_USEC);
  sendBitstream();
  delayUsec(PIN_SETTLE_USEC);
  aeRegModify16(PADIR, DIN, 0);
  delayUsec(PIN_SETTLE_USEC);
  if (doneHigh()) return 0;
  postError(ERR_SYSTEM, "Error programming FPGA: Done not set after program.");
  return -1;
}

int aeReset() {
  aeSetControlBits(AE_CONTROL_RESET);
  busyLoop(RESET_HOLD_LOOPS);
  aeClearControlBits(AE_CONTROL_RESET);
  return 0;
}

int32_t aeWriteBootWords(const uint16_t words[], uint32_t count) {
  const int lock = LockResource(aePortResource, 1, InstrumentRecommendedTimeout());
  if (lock != 0) return lock;
  int32_t result = 0;
  for (uint32_t i = 0; i < count && result == 0; ++i) {
    // Low byte first: 0x1234 goes out as 0x34 and then 0x12, each after its own boot-ready wait.
    // The counter only serves the time-out message.
    bootByteCounter = 2 * i;
    // Leaves the loop rather than the function, so that the port resource is given back.
    if ((result = waitBootReady()) != 0) break;
    aePortWriteData(words[i] & 0xFFu);
    bootByteCounter = 2 * i + 1;
    if ((result = waitBootReady()) != 0) break;
    aePortWriteData((words[i] >> 8) & 0xFFu);
  }
  UnlockResource(aePortResource);
  return result;
}

int32_t initAcquisitionEngineIO(uint8_t powerOn) {
  if (!powerOn) return 0;
  aePortInitState();
  aeDmaInitState();
  aePortResource = RegisterResource("APRT", 0, 1);
  if (aePortResource == nullptr) postError(ERR_SYSTEM, "Error registering AE Port resource.");
  aeDmaResource = RegisterResource("ADMA", 1, 0);
  if (aeDmaResource == nullptr)
    postError(ERR_SYSTEM, "Error registering AE DMA Done resource.");
  else LockResource(aeDmaResource, 1, 1000);
  mapPort();
  const int dma = TesselBoardVersion == 1 ? aeInitDMA_A() : aeInitDMA_B();
  if (dma != 0) return dma;
  if (aeFPGAProgram() != 0) return -1;
  aeReset();
  if (!bootTries()) return -1;
  aeOnline = 1;
  return 0;
}

// Returns 0 whatever happens: a failed load or download shows only in the posted errors and
// traces, and aeOnline keeps its value.
int aeRestart() {
  (void)aeFPGAProgram();
  aeReset();
  delayUsec(1000);
  (void)bootTries();
  return 0;
}

int aeHalt() {
  mapPort();
  aeReset();
  return 0;
}
