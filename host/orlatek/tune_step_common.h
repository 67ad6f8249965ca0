// What the tune steps share among themselves: the shared record buffer made ready, the test for
// the mass spectrometer status problem that lowers the multiplier, a tune mass loaded into the
// Tune Graph, and a string-table message shown and traced. Not for use outside the tune steps.
#pragma once

namespace tune_step {

constexpr int kStatusMsStatus = 8283;  // "There is a mass spectrometer status problem."

// The shared data-record buffer at the current record size.
int SharedBufferEnsure();
// 1 when `status` is 8283 (plain or an error object) and the last fault check found a fault of
// fault mask 1: the case in which the steps lower the electron multiplier.
bool MsStatusProblem(int status);
// With graphics on, the last record of tune mass k into its Tune Graph cell of row 1. A cell that
// cannot be loaded does not stop the step.
void GraphCellLoad(int k);

}  // namespace tune_step
