// Test control of the board's nonvolatile regions: failures of the next erases, burns and commits,
// and a kill of the whole process at a chosen nonvolatile step, so that tests can show what a
// store leaves behind when the power goes at any point of its write-back.
//
// A nonvolatile step is each region write (bspBBRamWrite16, bspBBRamWrite, bspFlashRegionWrite),
// each erase, each burn, and each of the four stages of a commit (temporary file written, flushed,
// renamed, folder flushed). Counting starts at 0 with boardConfigure, which also clears the
// faults. Context: tests and the controller's set-up; any thread.
#pragma once

#include <cstdint>

struct BoardNvFaults {
  int eraseFailures = 0;         // the next n flash erases fail (-1), leaving the sector alone
  int burnFailures = 0;          // the next n burns fail (-1), leaving the bytes alone
  bool burnTrailerOnly = false;  // only burns that reach the region's last 8 bytes count
  int commitFailures = 0;        // the next n commits fail: the file stays, the window reverts
};

void boardNvSetFaults(const BoardNvFaults& faults);
// SIGKILL to the own process just before the n-th step acts (0: never).
void boardNvKillAtStep(uint64_t step);
// Steps taken since boardConfigure.
uint64_t boardNvSteps();

// The flash disk's saves: how many times diskFlash and flashDisk were called since boardConfigure
// (or the last reset). Any thread.
struct BoardFlashSaves {
  int diskFlash = 0;
  int flashDisk = 0;
};
BoardFlashSaves boardFlashSaves();
void boardFlashSavesReset();
// Sets the counts (the controller carries them across its own restart). Any thread.
void boardFlashSavesSet(const BoardFlashSaves& saves);
