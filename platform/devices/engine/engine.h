// The acquisition engine's device model: a signal processor with an FPGA on the controller board,
// reached by the firmware only through the board: its host port is a chip-select window (data at
// +0, status/control at +4, the record FIFO at +8), its FPGA is configured through port A's pins
// (CCLK 0x80, DIN 0x40, PROGRAM 0x20, DONE 0x10 of PADAT), its records leave the FIFO by the IDMA
// unit on the external request line, and its data interrupt is an SIU line (IRQ4, or IRQ7 on
// board version 1). Behind it, a model of the MS electronics answers the opcodes it executes.
//
// The engine boots, answers the port protocol and the commands of the host port, keeps the
// configuration and correction blocks, runs opcode sets, reports memory and status, delivers the
// pattern record, and runs acquisitions (engine_acquire.h): its blocks act on arrival, or at
// LOCK_ACTIVE_PTRS {0} while {1} holds; each set's package (its records and the INFO record)
// leaves through the FIFO and ends with the data interrupt; the next package waits for two
// acknowledgements of it (the handler's, then the host's as it arms the DMA again). Other
// commands are taken, kept and answered 0.
//
// Contexts: engineAttach/engineDetach from the controller's set-up or a test's, with the board
// configured; the model's registers are served in the accessing thread; its own work runs on its
// thread (the signal processor) with device timers on the kernel clock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/devices/engine/engine_control.h"
#include "platform/devices/engine/engine_detector.h"
#include "platform/devices/engine/engine_lag.h"

struct MseConfig {
  bool present = true;
  bool heron = true;           // else the Quill family
  bool diffPump = true;        // Quill: the diffusion pump (ID bit 0x4000); else a turbo pump
  char heronRevision = 'd';    // 'a' to 'd'
  bool logAmpCalibrated = true;
  uint16_t sideboard = 0x0B32;  // Quill: the side-board identification (twelve bits)
  // Heron: the ion source attached (electrospray or APCI), its housing and the APCI needle.
  bool sourceApci = false;
  bool sourceClosed = true;
  bool needleIn = true;
  // The detector and its ion source (engine_detector.h).
  DetectorConfig detector;
  // Quill: a calibrant vial is attached, so the cal bit lets calibrant in.
  bool quillCalibrant = true;
  // Heron: whether the calibrant delivery's valves let calibrant flow now, as the plant behind
  // the LON network has them; the controller's set-up installs it. Not installed: closed.
  // Called on the engine's thread under the model's lock; it must not call into the engine.
  std::function<bool()> calibrantValveOpen;
  // Output registers (low 8 bits) the electronics clear by themselves when a latched status bit
  // that is both watched and tripping shuts the MS down.
  std::vector<uint32_t> shutdownClears;
  // Heron: the quadrupole's RF frequency (Hz) at which the RF drive is lowest; the drive read on
  // ADC channel 10 ("rfdrive") rises in a V on both sides of it.
  double rfMinimumHz = 1000000.0;
};

struct EngineConfig {
  bool boardVersion1 = false;  // base 0x03300000, IRQ7, IDMA2; else 0x04300000, IRQ4, IDMA1
  MseConfig mse;
  // The memory report (GET_EXT_RAM_INFO), in 32-bit words.
  uint32_t memory[6] = {0x20000, 0x10000, 0x100000, 0x100000, 0x100000, 9};
  // Mutations in force from the attach (engine_control.h; the description key
  // "engine.mutation" names one): none by default.
  std::vector<EngineMutation> mutations;
  // The mass axis's lag while sweeping (engine_lag.h; the description keys "engine.lag.up" and
  // "engine.lag.down"): none by default.
  EngineLag lag;
};

// Builds the model and attaches it to the board (window, port A watcher, its thread). A second
// attach replaces the first. 0, or -1 when the window cannot be attached.
int engineAttach(const EngineConfig& config);
// Takes the model off the board (tests). Its thread ends.
void engineDetach();
