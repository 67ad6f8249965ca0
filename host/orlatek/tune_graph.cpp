// Placeholder until the display is built on its branch.
#include "host/orlatek/tune_graph.h"

int TuneGraphOpen(int, int, int, int, int) { return 8470; }
int TuneGraphClose() { return 0; }
int TuneGraphCellLoad(int, int) { return 8470; }
void TuneGraphStopPost() {}
int TuneGraphStopRequested() { return 0; }
void TuneGraphLayout(int, int, int, int, int, int) {}
