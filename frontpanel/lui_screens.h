// The live screens and actions of the status screen, the host menu, the maintenance menu and the
// MS parameters menu's refusal while the host holds the instrument. All run in the button task.
#pragma once

void LUIStatusScreen();
void LUIMessageViewer();
void LUIReleaseLock();
void LUILocalRemoteScreen();
void LUIInstrumentNameScreen();
void LUIVentScreen();
void LUIPumpDownItem();
void LUIMSParametersRefused();
