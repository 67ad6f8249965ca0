// The macro commands that run the tune editor from one of its dialogs: EDPARMS (the main dialog,
// with readbacks when the instrument can be reached), EDDISP, EDRAMP, EDZONE (with readbacks),
// EDDYN and EDCI. Each puts "Done." when the editor has closed; a failure is passed on.
#pragma once

int CmdEdParms(double** args);
int CmdEdDisp(double** args);
int CmdEdRamp(double** args);
int CmdEdZone(double** args);
int CmdEdDyn(double** args);
int CmdEdCi(double** args);
