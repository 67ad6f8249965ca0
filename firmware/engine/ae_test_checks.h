// The self-test's record checkers: the records an engine self-test received are walked beside
// the target records built for the same recipe, pair by pair (length, signal, type), and each
// pair is compared field by field with fixed tolerances; the first difference is posted (-310)
// in words that name the test and the field. Also the trace dump of a record buffer.
//
// Record buffers hold the records as they lie in memory: revision 1 as big-endian 16-bit words,
// revision 2 little-endian; the pointers are read byte by byte. No read passes a record's end
// (its length word, limited to the words handed over): fields and point items past it read as
// 0 and end a point stream. Nothing is written to either buffer.
//
// The checkers need nothing above the engine, and the engine's own data-path test traces what it
// received with traceBuffer, so they stay here, below the self-test suite that uses them.
//
// Context: the task that runs an engine self-test; the walkers open their own error frame, so a
// failure never unwinds out of them.
#pragma once

#include <cstdint>

// Tolerances in the units of the masses compared: (massTolerance x 20 + 0.5) and
// (massTolerance x 100 + 0.5), truncated (the product in single precision).
int32_t aeMassToleranceR1(float massTolerance);
int32_t aeMassToleranceR2(float massTolerance);

// Walk both record sequences: 0 when every record matches, else -1 after posting the failure and
// "%s: Error verifying record #%d = %d.". A record is at least 5 words long in revision 1; in
// revision 2 at least 10, except a record without header, which needs only its 4-word head.
int32_t checkDataRecsAgainstTgtR1(const uint16_t* received, uint32_t receivedWords,
                                  const uint16_t* target, uint32_t targetWords,
                                  float massTolerance, const char* name);
int32_t checkDataRecsAgainstTgtR2(const uint16_t* received, uint32_t receivedWords,
                                  const uint16_t* target, uint32_t targetWords,
                                  float massTolerance, const char* name);

// One record pair each (the words handed over are those left on each side); 0 or -1 after
// posting the first difference.
int32_t checkNoHeaderRecAgainstTgtR1(const uint16_t* received, uint32_t receivedWords,
                                     const uint16_t* target, uint32_t targetWords,
                                     float massTolerance, const char* name);
int32_t checkScanRecAgainstTgtR1(const uint16_t* received, uint32_t receivedWords,
                                 const uint16_t* target, uint32_t targetWords,
                                 float massTolerance, const char* name);
int32_t checkProfileRecAgainstTgtR1(const uint16_t* received, uint32_t receivedWords,
                                    const uint16_t* target, uint32_t targetWords,
                                    float massTolerance, const char* name);
int32_t checkCaptureRecAgainstTgtR1(const uint16_t* received, uint32_t receivedWords,
                                    const uint16_t* target, uint32_t targetWords,
                                    const char* name);
int32_t checkNoHeaderRecAgainstTgtR2(const uint16_t* received, uint32_t receivedWords,
                                     const uint16_t* target, uint32_t targetWords,
                                     float massTolerance, const char* name);
int32_t checkScanRecAgainstTgtR2(const uint16_t* received, uint32_t receivedWords,
                                 const uint16_t* target, uint32_t targetWords,
                                 float massTolerance, const char* name);
int32_t checkRawScanRecAgainstTgtR2(const uint16_t* received, uint32_t receivedWords,
                                    const uint16_t* target, uint32_t targetWords,
                                    float massTolerance, const char* name);
int32_t checkProfileRecAgainstTgtR2(const uint16_t* received, uint32_t receivedWords,
                                    const uint16_t* target, uint32_t targetWords,
                                    float massTolerance, const char* name);
int32_t checkCaptureRecAgainstTgtR2(const uint16_t* received, uint32_t receivedWords,
                                    const uint16_t* target, uint32_t targetWords,
                                    float massTolerance, const char* name);

// Two 32-bit abundances (as numbers, read from their little-endian fields): a difference of at
// most 2, or one of at most 0.005 of the target, passes (0); otherwise -310 "%s: Error verifying
// %s. Got %lu instead of %lu." and -1.
int32_t chkLAI(uint32_t received, uint32_t target, const char* name, const char* field);

// Traces "traceBuffer: b=0x%08lx, len=%ld" and words 0 to 99 of the buffer, ten to a line, as
// the processor reads them (big-endian); words at or past length trace as 0. A null buffer is
// the destination of the last data transfer with its length in 32-bit words doubled.
void traceBuffer(const uint16_t* buffer, uint32_t length);
