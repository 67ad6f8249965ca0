// Diagnostics of the communication processor's dual-port RAM (the 8 KB at the internal register
// base + 0x2000): a snapshot with a map of the bytes that change in normal use, a comparison
// against it, and the buffer-descriptor usage report of the parameter areas. They read the
// internal registers only. Context: the shell task.
#pragma once

#include <cstdint>

constexpr uint32_t DPRAM_OFFSET = 0x2000;  // from the internal register base
constexpr uint32_t DPRAM_SIZE = 0x2000;
constexpr uint32_t CPM_RCCR = 0x9c4;       // RISC controller configuration register (16 bits)

// Marks the bytes in use (upper 4 KB, the in-range base words and 512 bytes from each in-range
// base) and copies the whole dual-port RAM as the snapshot.
void map_dp();
// Prints the first unmarked byte that differs from the snapshot (nothing when none does).
void chk_dp();
// Prints the buffer-descriptor usage report.
void printBDs();
void find_bds();
// Forgets the map and the snapshot (tests, and a board whose registers were reset).
void dpramDiagReset();
