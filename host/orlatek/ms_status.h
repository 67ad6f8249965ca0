// The MS status page: the mass spectrometer's state as a text display (its faults by the
// configuration's texts, or that all is well), each line also in the trace file, and on request
// the modal list of the faults to copy.
#pragma once

#include <cstdint>

// Where the page takes the current fault word: the parameter download's last read of it
// (FaultWordCurrent); tests point it at words of their own. Null: the page cannot be shown (8470).
extern uint64_t (*MsStatusFaultWordHook)();

// The fault-list text's size.
constexpr int kFaultListSize = 3600;

// Shows the MS status page (display type 4); with `faultList` set and faults present, closes it
// again and shows the FAULTLIST dialog with the faults' texts, owned by the frame. 0 or a status:
// 8502 when the fault-list text cannot be had, the text display's failures, a trace failure.
int MsStatusShow(int faultList);
