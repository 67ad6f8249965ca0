// The update tool's program entry.
#include "host/pellix/pellix_flows.h"

int main(int argc, char** argv) { pellixMain(argc, argv); }
