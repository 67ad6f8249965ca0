// The poll word from the status byte, with the second run events latched until 1041 reads them.
#include <cstdlib>

#include "platform/host/vexoil/core/vx_session.h"

namespace {

constexpr int16_t WORD_DATA = 0x08;   // run events: data or state news
constexpr int16_t WORD_PANEL = 0x02;  // a front-panel text waits

}  // namespace

int vx_Poll(VxSession* s, int16_t* word) {
  *word = 0;
  int st = vx_EnsureLink(s);
  if (st != 0) return st;
  uint8_t stb = 0;
  st = vxl_ReadStb(&s->link, &stb, s->wireMs);
  if (st != 0) {
    if (st == TQIL_NO_ANSWER || st == TQIL_LINK_BROKEN) vx_DropLink(s);
    return st;
  }
  if ((stb & VX_STB_RUN) != 0) *word |= WORD_DATA;
  if ((stb & VX_STB_ALARM) != 0) {
    std::string events;
    st = vx_Query(s, "AER?;:RUN:STAT?;:RUN:STAT2?", &events);
    if (st != 0) return st;
    // The third answer: the second run events.
    const size_t second = events.find(';');
    const size_t third = second == std::string::npos ? second : events.find(';', second + 1);
    if (third != std::string::npos) {
      s->latch |= static_cast<uint32_t>(std::strtoul(events.c_str() + third + 1, nullptr, 10));
    }
  }
  if ((s->latch & VX_LATCH_PANEL) != 0) *word |= WORD_PANEL;
  return 0;
}
