// The menus, the button task and the network facts as the start-up calls them, for a build of
// the module without its menu sources: the start-up runs and the button task ends at once.
#include "frontpanel/lui.h"
#include "frontpanel/lui_display.h"

char LUIvalid_text[41];

void LUIGetBootupInfo() {}
void LUISetup() {}
void LUIHandleButtons() {}
