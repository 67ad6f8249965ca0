// The export list of module frontpanel, read by the controller's module descriptor and the tests.
#include "frontpanel/lui_exports.h"

#include "frontpanel/lui.h"
#include "frontpanel/lui_display.h"
#include "frontpanel/lui_driver.h"
#include "frontpanel/lui_http.h"
#include "frontpanel/lui_sequences.h"

std::vector<ShellSymbol> frontpanelExports() {
  return {
      shellFunc("LUImain", &LUImain),
      shellFunc("LUIgetVersion", &LUIgetVersion),
      shellFunc("LUISetDebug", &LUISetDebug),
      shellFunc("LUIClearDebug", &LUIClearDebug),
      shellFunc("LUIInfoDebug", &LUIInfoDebug),
      shellFunc("LUIread", &LUIread),
      shellFunc("LUItone", &LUItone),
      shellFunc("LUIwrite_string", &LUIwrite_string),
      // A person starts the full self-test as a task of its own from the shell.
      shellFunc("LUIFullDiagnostics", &LUIFullDiagnostics),
      shellIntVar("hostWebPort", &hostWebPort),
      shellIntVar("hostWebTimeout", &hostWebTimeout),
  };
}
