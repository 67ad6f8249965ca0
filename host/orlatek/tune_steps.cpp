// Placeholder until the steps are built on their branch.
#include "host/orlatek/tune_steps.h"

// Returns fixed results without touching the tune record or the output arguments: the multiplier
// steps report 0, which means not moved, and the steps that return a status report 8470.
int EmVoltageStepDown() { return 0; }
int EmVoltageStepUp() { return 0; }
void ProfileWindowPeakSet() {}
int AbundanceStep(double, double, int*, int*, int*, double*, double*) { return 8470; }
int MassAxisPeakMeasure(ScanParams&, const PeakSettings*, double*, int*) { return 8470; }
int MassAxisCalibrate(int, int) { return 8470; }
int PeakWidthsAdjust(int, int) { return 8470; }
int PeakWidthsStep(int, int, double*, double*, int*, int*, int) { return 8470; }
int ThresholdStep(int, int, int, int, int*) { return 8470; }
