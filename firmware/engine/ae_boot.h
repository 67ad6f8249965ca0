// Engine bring-up: the port's one-time initialisation, the FPGA's serial configuration over four
// port A pins from the first available image source, the reset pulse, the byte-wise program
// download with its boot-ready handshake and retries, and the shell commands that reload
// (aeRestart) or reset (aeHalt) the engine later.
//
// Context: the boot task (bring-up) and the shell task (aeRestart, aeHalt). The FPGA load and the
// reset take no lock; the download holds "APRT". None of them yields the processor except the
// one-second wait after a download.
#pragma once

#include <cstdint>

int32_t initAcquisitionEngineIO(uint8_t powerOn);
int32_t aeFPGAProgram();
int aeReset();
int32_t aeWriteBootWords(const uint16_t words[], uint32_t count);
int aeRestart();
int aeHalt();
