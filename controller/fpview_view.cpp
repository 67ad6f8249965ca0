// The front-panel viewer's state, screen and keys (fpview_view.h).
#include "controller/fpview_view.h"

#include <cstring>
#include <sstream>

#include "platform/devices/front_panel/panel_protocol.h"

namespace {

struct KeyRow {
  FpviewKey key;
  const char* button;  // the panel's name
  const char* label;
  const char* keys;    // as the legend shows them
};
// The row order is the order on the screen. The button name serves both for the lines sent to the
// panel and for finding the button's bit.
constexpr KeyRow KEYS[] = {{FpviewKey::Menu, "menu", "Menu", "m"},
                           {FpviewKey::Item, "item", "Item", "i"},
                           {FpviewKey::Up, "up", "Up", "Up/k"},
                           {FpviewKey::Down, "down", "Down", "Down/j"},
                           {FpviewKey::Yes, "yes", "Yes", "y/Enter"},
                           {FpviewKey::No, "no", "No", "n/Esc"}};

// Null for the keys that are no button: None, Hold, Quit and Other.
const KeyRow* rowOf(FpviewKey key) {
  for (const KeyRow& r : KEYS)
    if (r.key == key) return &r;
  return nullptr;
}

constexpr char ESC = 0x1B;

}  // namespace

// cells has no initializer of its own; blanks give an empty box until the first display line
// arrives.
FpviewState::FpviewState() { std::memset(cells, ' ', sizeof cells); }

bool fpviewApply(FpviewState* state, const std::string& line) {
  if (panelproto::parseDisplay(line, &state->cursor, state->cells)) return true;
  std::istringstream in(line);
  std::string word, what;
  in >> word;
  if (word == "tone") {
    uint64_t count = 0;
    // Both fields are checked before either is stored, so a malformed line leaves the tone state
    // as it was. The count replaces the old one and is not added to it.
    if (!(in >> what >> count) || (what != "on" && what != "off")) return false;
    state->toneOn = what == "on";
    state->tones = count;
    return true;
  }
  if (word == "buttons") {
    std::string hex;
    in >> hex;
    if (hex.size() != 2 || panelproto::hexDigit(hex[0]) < 0 || panelproto::hexDigit(hex[1]) < 0)
      return false;
    // The first digit is the high half: "fb" gives 0xFB, in which only bit 0x04 is clear, so one
    // button is down.
    state->buttons = static_cast<uint8_t>(panelproto::hexDigit(hex[0]) << 4 |
                                          panelproto::hexDigit(hex[1]));
    return true;
  }
  if (word == "ok") {
    state->message.clear();
    return true;
  }
  if (word == "error") {
    // The whole line is kept, the word "error" included, until an "ok" or a new connection clears
    // it.
    state->message = line;
    return true;
  }
  return false;
}

std::string fpviewRender(const FpviewState& state) {
  std::string out = "\x1b[H\x1b[2J";
  out += "Front panel  ";
  out += state.connected ? "(" + state.socketPath + ")"
                         : "(waiting for the controller at " + state.socketPath + ")";
  out += "\n\n  +--------------------+\n";
  for (int line = 0; line < 2; ++line) {
    out += "  |";
    for (int i = 0; i < 20; ++i) {
      const uint8_t c = state.cells[line * 20 + i];
      // A control byte must not reach the terminal, where 0x1B, for one, would start an escape
      // sequence.
      out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    out += "|\n";
  }
  out += "  +--------------------+\n\n ";
  for (const KeyRow& r : KEYS) {
    const uint8_t bit = panelproto::buttonBit(r.button);
    // Active low: a clear bit is a pressed button, so 0xFF marks none.
    const bool down = !(state.buttons & bit);
    out += std::string(" ") + (down ? "*" : "") + r.label + (down ? "*" : "") + " [" + r.keys + "]";
  }
  out += "\n\n  tones: " + std::to_string(state.tones) + (state.toneOn ? "  (sounding)" : "") + "\n";
  // held and holdArmed are not set together, since fpviewKey disarms as it sets held. The last
  // branch prints an empty line so that the rows below do not move.
  if (!state.held.empty())
    out += "  HOLD: " + state.held + " held down; the next key releases it\n";
  else if (state.holdArmed)
    out += "  HOLD: the next button stays down until the key after it\n";
  else
    out += "\n";
  if (!state.message.empty()) out += "  panel: " + state.message + "\n";
  out += "\n  h hold the next button   q quit\n";
  return out;
}

FpviewKey fpviewDecodeKey(const std::string& bytes, size_t* used) {
  *used = 0;
  if (bytes.empty()) return FpviewKey::None;
  const char c = bytes[0];
  if (c == ESC) {
    if (bytes.size() == 1) return FpviewKey::None;  // the rest may still come
    // Only the ESC is taken and the next byte is decoded by the next call: ESC m gives No, then
    // Menu.
    if (bytes[1] != '[' && bytes[1] != 'O') {
      *used = 1;
      return FpviewKey::No;
    }
    // A control sequence: parameters, then one final byte (0x40-0x7E).
    for (size_t i = 2; i < bytes.size(); ++i) {
      const unsigned char b = static_cast<unsigned char>(bytes[i]);
      // ESC [ A takes 3 bytes and is Up. ESC [ 1 ; 5 A has parameters, so it takes all 6 bytes and
      // is Other; taking it whole keeps its bytes from being read as separate keys.
      if (b >= 0x40 && b <= 0x7E) {
        *used = i + 1;
        if (i == 2 && b == 'A') return FpviewKey::Up;
        if (i == 2 && b == 'B') return FpviewKey::Down;
        return FpviewKey::Other;
      }
    }
    return FpviewKey::None;
  }
  *used = 1;
  switch (c) {
    case 'm': return FpviewKey::Menu;
    case 'i': return FpviewKey::Item;
    case 'k': return FpviewKey::Up;
    case 'j': return FpviewKey::Down;
    case 'y': case '\r': case '\n': return FpviewKey::Yes;
    case 'n': return FpviewKey::No;
    case 'h': return FpviewKey::Hold;
    case 'q': case 0x03: case 0x04: return FpviewKey::Quit;  // q, Ctrl-C, Ctrl-D
    default: return FpviewKey::Other;
  }
}

// For example h, m, i: h arms and sends nothing, m sends "press menu", and i sends only "release
// menu". Without the h, m sends "tap menu".
std::vector<std::string> fpviewKey(FpviewState* state, FpviewKey key, bool* quit) {
  std::vector<std::string> lines;
  *quit = false;
  if (key == FpviewKey::None) return lines;
  if (!state->held.empty()) {  // any key releases the held button, and only that
    lines.push_back("release " + state->held + "\n");
    state->held.clear();
    // Quit goes on to the next test, so the release line is returned together with *quit set.
    if (key != FpviewKey::Quit) return lines;
  }
  if (key == FpviewKey::Quit) {
    *quit = true;
    return lines;
  }
  if (key == FpviewKey::Hold) {
    state->holdArmed = true;
    return lines;
  }
  const KeyRow* row = rowOf(key);
  // Other ends here with holdArmed untouched, so a mistyped key does not cancel the hold.
  if (!row) return lines;
  if (state->holdArmed) {
    state->holdArmed = false;
    state->held = row->button;
    lines.push_back(std::string("press ") + row->button + "\n");
  } else {
    lines.push_back(std::string("tap ") + row->button + "\n");
  }
  return lines;
}
