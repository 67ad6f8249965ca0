// The plot and scan windows of the tune masses, recomputed whenever the configuration is applied
// or a tune mass or window setting changes. No Windows header: this also builds natively.
#pragma once

// Recomputes window k (1 to the tune-mass count) of the live record around tune mass k; `buffer`
// becomes the window's run-time reference (the data-record buffer its profile scans fill). A k
// outside 1 to 3 changes nothing.
void TuneMassWindowSet(int k, void* buffer);

// TuneMassWindowSet for every tune mass, with the shared data-record buffer that
// TuneWindowsBufferHook names (none while it is unset).
void TuneMassWindowsUpdate();

// Set by the program: the shared data-record buffer's reference.
extern void* (*TuneWindowsBufferHook)();
