// The data system's XDVQUOR.INI for the controller host_run started (INSTR_LAN), for runs where
// no installation made one: one KIV link, device ",7" of instrument 1.
#pragma once

void InstallIniWhenMissing();
