// What the front-panel viewer fpview shows and what its keys do, kept apart from the terminal and
// the socket so that both can be checked without either: the state taken from the panel's lines
// (panel_protocol.h), the screen drawn with ANSI escapes, the decoding of key bytes and the lines a
// key sends to the panel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FpviewState {
  std::string socketPath;
  bool connected = false;
  int cursor = 1;
  uint8_t cells[40];
  bool toneOn = false;
  uint64_t tones = 0;
  uint8_t buttons = 0xFF;  // the register as read: active low
  bool holdArmed = false;  // h pressed: the next button is held
  std::string held;        // the button held down until the next key
  std::string message;     // the panel's last error answer
  FpviewState();
};

// Takes one line from the panel (without '\n'). False for a line it does not know.
bool fpviewApply(FpviewState* state, const std::string& line);

// The whole screen: home and clear, the 20-by-2 box of the cells (unprintable cells '?'), the
// buttons with their keys (pressed ones marked), the tone count, the hold marker and the
// connection.
std::string fpviewRender(const FpviewState& state);

enum class FpviewKey { None, Menu, Item, Up, Down, Yes, No, Hold, Quit, Other };

// Decodes the next key of the bytes read from the terminal; *used gets how many bytes it took
// (0 when the bytes are only the beginning of an escape sequence, ESC [ or ESC O: the caller
// waits briefly for the rest, and takes a lone ESC as the Esc key when nothing more comes).
FpviewKey fpviewDecodeKey(const std::string& bytes, size_t* used);

// What a key does: the lines to send to the panel (with '\n'), and the state's hold marker
// updated. A button key taps its button; after h it presses it, and the next key of any kind
// releases it (and does nothing else, except q). q quits: *quit is set, and a held button is
// released first.
std::vector<std::string> fpviewKey(FpviewState* state, FpviewKey key, bool* quit);
