// What the Tune Graph and panel tests share: the command processor, the I/O library and the
// configuration of a host type installed (config_world), the stand-in shell with the cells'
// class registered as the program's start-up does, tune masses with records built by the
// data-record library in buffers of their own, and the snapshots left for people.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/host/orlatek_config/config_world.h"
#include "tests/host/orlatek_plot/metafile_record.h"

// Made once: the world, the shell, the "Tune Graph" class. The configuration's world.
const ConfigWorld& GraphWorldGet();

// Installs host type `type`, loads it into the live record (tune parameters at their defaults)
// and resets the interface: 0 or the first failing status.
int GraphConfigure(int type);

// A tune mass's window from low to high amu (profiled, 1000 points at most, 0.1 amu step).
struct MassSpec {
  double mass;
  double low;
  double high;
};
// The live record's tune masses and windows; every entry autoscaled (mode 2, factor 1) and its
// window's buffer the test's own block for that mass.
void TuneMassesSet(const std::vector<MassSpec>& masses);

// A profile record of `abundances` from low to high (hundredths of an amu).
std::vector<uint8_t> ProfileRecordBuild(uint32_t low, uint32_t high,
                                        const std::vector<uint32_t>& abundances);
// A peak of `points` points over the window of tune mass k: a bell of `height` over `base`.
std::vector<uint32_t> PeakShape(int points, uint32_t height, uint32_t base);
// Puts the record into tune mass k's buffer and measures it into PeakStatsOf[k].
void MassRecordPut(int k, const std::vector<uint8_t>& record);

// The texts drawn on line y, joined in the order drawn.
std::string TextsAt(const Recording& r, LONG y);
// Every text drawn, in order.
std::vector<std::string> TextsOf(const Recording& r);

// Leaves a snapshot of the shell's frame in $UIDRIVER_SNAPSHOTS (when set).
void SnapshotTake(const char* name);
