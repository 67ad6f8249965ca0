// TEMPORARY stand-ins for the remote cable's line calls, being built elsewhere; removed when they
// arrive.
#include "firmware/run/kiv.h"

namespace {
uint16_t armType = 0;
}

void kivSetPrepare() {}
void kivSetStart() {}
void kivSetStop() {}
void kivSetRdy(uint8_t) {}
void kivSetArmType(uint16_t type) { armType = type; }
uint16_t kivGetArmType() { return armType; }
