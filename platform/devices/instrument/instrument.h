// The description of the instrument attached to the simulated controller: the file "instrument"
// of the board's state folder, "key = value" lines with '#' comments. One table holds every key
// with its allowed values and its value in each preset; a key the file leaves out takes its
// preset's value. The controller's set-up reads it after the board is configured and builds and
// attaches the device models it names. Firmware never reads it: it detects what is attached.
//
// Keys: preset; family (heron, quill); tarn.1 .. tarn.7, the serial command bus node at that
// address (none, generic, lon-converter); tarn.N.id, the node's identification (at most 32
// characters; empty for the kind's own); lon.hardware and lon.firmware, the LON converter's
// revision texts ("1.00.00", "1.01.00", "1.02.00"; hardware also "2.00.00"); lon.nodes, the LON
// nodes that answer (comma-separated, of cg, cg2, ig, ig2, tpc, pdb); lon.calibrant (board, open:
// vial A's calibrant valve as the board commands it, or held open by hand); engine and mse
// (present, absent), engine.memory (the engine's six memory report words), mse.logamp (calibrated,
// uncalibrated), mse.shutdown.clears (the output registers a tripping fault clears, as register
// numbers separated by commas; the Heron presets give the value registers of their parameters
// that a shutdown clears, the Quill presets none), mse.sideboard (the Quill side-board word, 0 to
// 0xFFF, decimal or 0x hexadecimal; 0x0B32), quill.pump (diff, turbo), heron.revision (1a to 1d),
// source.type (electrospray, apci), source.housing (closed, open) and source.needle (in, out),
// the Heron's ion source (closed electrospray with the needle in by default); the detector
// (platform/devices/engine/engine_detector.h gives the syntax): ions.calibrant (the strong PFTBA
// ions) and ions.background (air and water), quill.calibrant (yes, no: the Quill's cal bit lets
// calibrant in; the Heron's comes through the LON plant's valves), detector.axis (1, 0: exact),
// detector.seed (1), detector.resolution, detector.optics and detector.voltage (the registers
// acting as resolution, lenses and repeller, and detector voltages, optimal at the codes of
// their parameters' defaults in the preset's family and revision); remote_cable (present,
// absent), the remote-control interface chip and its cable (absent: an empty slot whose ports
// read 0); front_panel (present, absent), the display, buttons and beeper of the Quill
// instruments (absent: nothing on chip select 2 or the SPI channel).
// Presets: heron-1d (the default), heron-1c, heron-1b, heron-1a (the LON converter at address 3),
// quill, quill-turbo (no bus device).
//
// Context: the controller's start-up and tests; plain host code, no kernel calls.
#pragma once

#include <map>
#include <string>
#include <vector>

constexpr const char* INSTRUMENT_DEFAULT_PRESET = "heron-1d";
constexpr const char* INSTRUMENT_FILE = "instrument";

struct Instrument {
  std::map<std::string, std::string> values;  // every key of the table
  std::string value(const std::string& key) const;
};

const std::vector<std::string>& instrumentPresets();
bool instrumentPresetKnown(const std::string& preset);
// Every key with its value in the preset (which must be known).
Instrument instrumentForPreset(const std::string& preset);
// Reads the text of a file named `fileName` (for messages). 0, or -1 with *error
// "FILE:LINE: what is wrong" for an unknown key, a bad value or a line without '='.
int instrumentParse(const std::string& text, const std::string& fileName, Instrument* out,
                    std::string* error);
// The file text with every key, in table order.
std::string instrumentText(const Instrument& instrument);

// The controller's step: with no file, writes every key of `preset` (the default preset when it
// is empty); with a file and a different preset asked for, rewrites the file for that preset and
// says so on *note; else reads the file. 0, or -1 with *error.
int instrumentSetUp(const std::string& stateFolder, const std::string& preset, Instrument* out,
                    std::string* note, std::string* error);
struct EngineConfig;
// The acquisition engine and MS electronics the description names, on the board configured now.
EngineConfig instrumentEngineConfig(const Instrument& instrument);
// Builds the device models the description names and attaches them to the board (the serial
// command bus and its nodes to the SCC2 unit, the acquisition engine unless it is absent, the
// remote-control interface chip, or its empty slot when absent, and the front panel with its
// socket panel.sock in the kernel's state folder when present). 0, or -1 with *error.
int instrumentAttach(const Instrument& instrument, std::string* error);
