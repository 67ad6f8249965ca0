// Board identification: the board generation from the board support's version and model text,
// and the processor clock from the PLL's multiplication factor.
#include "firmware/services/board_ident.h"

#include <cstring>

#include "platform/board/board.h"

uint32_t TesselBoardVersion = 0;
uint32_t TesselBoardSpeed = 0;

int SetTesselBoardVersion(uint8_t /*powerOn*/) {
  if (tq3Version() == 1) {
    TesselBoardVersion = 3;
  } else {
    const char* model = sysModel();
    if (model == nullptr) model = "";
    if (std::strstr(model, "Motorola ADS") != nullptr) {
      TesselBoardVersion = 1;
    } else if (std::strstr(model, "Tessel III") != nullptr) {
      TesselBoardVersion = 2;
    } else {
      TesselBoardVersion = 0;
    }
  }
  uint32_t mf = immrRead32(BOARD_IMMR_PLPRCR) >> 20;
  // MF is 12 bits: the largest factors would not fit 32 bits, so the clock saturates.
  uint64_t hz = (uint64_t{mf} + 1) * 4000000u;
  TesselBoardSpeed = hz > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(hz);
  return 0;
}
