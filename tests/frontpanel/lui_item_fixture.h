// The button task on one item of the menus, over the module's display code, the scripted vexo
// and the panel model's buttons: start it where a person would have stepped, mark the log, and
// read back the texts queued, the tones and the commands sent since.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "frontpanel/lui.h"
#include "frontpanel/lui_buttons.h"
#include "frontpanel/lui_display.h"
#include "frontpanel/lui_menus.h"
#include "tests/frontpanel/fp_fixture.h"

class LuiItemTest : public FrontPanelUiTest {
 protected:
  using Texts = std::vector<std::string>;
  size_t mark = 0;
  int tonesAtMark = 0;
  size_t logMark = 0;

  void SetUp() override {
    FrontPanelUiTest::SetUp();
    std::strcpy(LUISysStatInst, "ready");
    std::strcpy(LUISysStatCnct, "connected");
    std::strcpy(LUIPump, "TURBO_PUMP");
    LUISetup();
  }

  // The button task on item `item` of `menu`; direct: the item's screen runs at once.
  void startAt(int menu, int item, bool direct) {
    LUImenu_counter = menu;
    LUIitem_counter = item;
    LUIDirectAccess = direct ? 1 : 0;
    std::strcpy(LUIvalid_text, LUIMenuItem(menu, item));
    spawn("LUIhndlB", [] { LUIHandleButtons(); });
    wait(1);
  }
  void setMark() {
    mark = fpbench::events().size();
    tonesAtMark = fpbench::tones();
    logMark = fakeVexoLog("LUIb").size();
  }
  Texts shown() { return fpbench::queued(mark); }
  int newTones() { return fpbench::tones() - tonesAtMark; }
  // A short press, then a tick for the button task to act.
  void press(int buttons) {
    tap(buttons);
    wait(1);
  }
  // A button held for `ticks` and let go.
  void hold(int buttons, int ticks) {
    fpbench::press(buttons);
    wait(ticks);
    fpbench::release(buttons);
    wait(1);
  }
  // Commands sent on the button task's connection since the mark.
  Texts commands() {
    Texts parses;
    const std::vector<std::string> log = fakeVexoLog("LUIb");
    for (size_t i = logMark; i < log.size(); ++i)
      if (log[i].rfind("parse ", 0) == 0) parses.push_back(log[i].substr(6));
    return parses;
  }
  // The panel's bottom line (cells 21 to 40) once everything queued has reached it.
  static std::string bottomLine() { return fpbench::screen().substr(20); }
};
