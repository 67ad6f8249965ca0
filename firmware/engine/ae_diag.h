// The engine's port and data-path tests, its memory test, its text log, and the small diagnostic
// commands that switch its built-in fake abundance and the monitor's slope detection.
//
// Context: the calling task (start-up, shell, parser, self-test); each exchange holds the port.
// With the engine offline the tests pass at once without traffic. The data-path test polls the
// data bus every 100 ms for up to 3 s.
#pragma once

#include <cstdint>

// 20 words, word i = 'A' + i, 'B' + i, 'C' + i, 'D' + i from the most significant byte.
constexpr int AE_TEST_PATTERN_WORDS = 20;
uint32_t AETestPatternWord(int i);

// FXD_PATTERN_IO_TEST {20} (reply word i must be i mod 3), then REP_PATTERN_IO_TEST with the
// pattern (echoed). 0, -1 (an exchange failed) or -2 (a word differs or did not arrive); posted.
int32_t AE_IOTest();
// REP_PATTERN_DIO_TEST: the pattern comes back as a record through the data bus. 0, -1 (the
// command failed), -2 (a word differs, or nothing came within 3 s; the buffer is traced). Without
// a receive buffer (the data bus could not reserve one and has posted) -2 with nothing sent.
int32_t AE_DIOTest();
// MEMORY_TEST {argument}: 0, or -1 (-310 "Error issuing AE Memory Test Command = %d", or "Error
// performing AE memory tests: a=0x%08lx, v=0x%08lx, r=0x%08lx").
int32_t AETestMemory(uint32_t argument);
// One line of the engine log (GET_DSP_LOG) into text, at most room - 1 characters and a NUL
// (nothing for room <= 0). The exchange's status; an offline engine gives an empty line.
int32_t getDSPLogElement(char* text, int32_t room);
// Shell command: prints the whole log between its two rules. Ends at "EMPTY LOG", and also at an
// empty line or a failed query (an offline engine answers nothing, never "EMPTY LOG"). 0.
int readDSPLog();
// FAKE_ABUN_ON, FAKE_ABUN_OFF, FAKE_ABUN_CLEAR, SET_FAKE_ABUN {a, b}: the send's status. Shell
// commands.
int32_t enableFakeAbundance();
int32_t disableFakeAbundance();
int32_t clearFakeAbundance();
int32_t setFakeAbundance(uint32_t a, uint32_t b);
// ACQ_MON_SLOPE_ON / ACQ_MON_SLOPE_OFF: the send's status.
int32_t acqMonSlopeEnable();
int32_t acqMonSlopeDisable();
