// A stand-in for run control's MS data bus in the engine tests, installed through the engine's
// data-bus hooks: arms the record DMA into DMA memory with AEArmDMA, and a task "MSDB" waits for
// each package, stops the DMA, rewrites the revision-1 heads as the data bus delivers them to
// the buffer (words 3-5, trailer status), counts the records (the INFO record is not one, its
// next-package size is the size armed next) and re-arms. The packages received are kept.
//
// Context: the test's main task starts and stops it; the task runs at the data bus's priority.
#pragma once

#include <cstdint>
#include <vector>

struct DataBusPackage {
  std::vector<uint8_t> bytes;  // the records as rewritten, the INFO record not included
  uint32_t records = 0;
  bool hadInfo = false;
};

// Reserves a receive buffer of capacityBytes, installs the hooks (and runInProgress answering
// the flag of dataBusSetRunInProgress) and starts the task. The revision is read from
// msConfig.dataFormat for each package.
void dataBusStart(uint32_t capacityBytes = 64 * 1024);
// Ends the task, stops the DMA, removes the hooks and frees the buffers.
void dataBusStop();
void dataBusSetRunInProgress(bool running);
// What arrived since the start (or the last clear).
std::vector<DataBusPackage> dataBusPackages();
void dataBusClearPackages();
// Bytes the record size rules give to records of one type (0 after posting for a type that has
// no rule in the revision).
uint32_t dataBusExpectedDataBytes(uint16_t type, uint32_t records, uint32_t points,
                                  uint16_t revision);
// Packages that overflowed the armed space (their surplus went to the spare sink).
uint32_t dataBusOverflows();
