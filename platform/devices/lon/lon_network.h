// The LON network behind the serial bus's converter node: the converter's selector map (its own,
// per firmware revision), the six LON nodes (two Pirani gauges, two ion gauges, the turbo pump
// controllers, the power distribution board) and the plant behind them. There is no thread: each
// value is computed when it is read from the time since its last change on the kernel clock.
//
// The bus model's converter node calls lonConverterRead, lonConverterWrite and lonConverterReset
// for its commands 12, 10 and 9. Answer codes: 0 done; 7 a write to a selector not served or to a
// node that does not answer; 8 the same for a read; 10 a length other than the variable's.
//
// Context: the thread that drives the bus line (a firmware task) and set-up or test control from
// any thread; one host lock inside, nothing blocks on kernel objects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LonNetworkConfig {
  std::string hardware = "2.00.00";  // the converter's hardware revision text
  std::string firmware = "1.02.00";  // its firmware revision text: 1.00.00, 1.01.00, 1.02.00
  // The nodes that answer, of cg, cg2, ig, ig2, tpc, pdb.
  std::vector<std::string> nodes = {"cg", "cg2", "ig", "ig2", "tpc", "pdb"};
};

// Revision texts the converter knows, and its selector map's level for one (1, 2 or 3; 0 unknown).
int lonFirmwareLevel(const std::string& firmware);
bool lonRevisionKnown(const std::string& revision);

// A healthy, pumped-down instrument at the current kernel time; knobs and logs are cleared.
void lonNetworkConfigure(const LonNetworkConfig& config);

struct LonAnswer {
  uint8_t code = 0;
  std::vector<uint8_t> data;
};
// Command 12: exactly `length` bytes of the selector (parameter bytes are accepted and ignored).
LonAnswer lonConverterRead(uint8_t selector, uint16_t length, const std::vector<uint8_t>& params);
// Command 10: the variable's wire bytes.
uint8_t lonConverterWrite(uint8_t selector, const std::vector<uint8_t>& bytes);
// Command 9: the converter restarts; the network keeps running.
void lonConverterReset();

// Whether a calibrant vial's flow valve on the power distribution board is open now, as the
// valves sit (not as last commanded: a switch takes its time, a frozen valve stays): what lets
// calibrant reach the source. For the controller's set-up, which hands it to the MS model; any
// thread, it takes only the network's own lock.
bool lonCalibrantFlowing();
