// The macro commands of the tune file, the trace file and the file dialogs: GETCONFIG,
// SAVECONFIG, FRESHTUNE, TRACE, PICKTUNEFILE and EDITFILEINFO. Each takes the command processor's
// argument record (entry n - 1 points at argument n, null when it was omitted) and returns a
// status.
#pragma once

// GETCONFIG file, mode: reads a tune file (text; "?" or omitted: the file dialog) and, by mode,
// applies it and switches the MS off (0), applies it (1) or only checks it (2).
int CmdGetConfig(double** args);
// SAVECONFIG file: writes the live tune record into a tune file ("?" or omitted: the dialog).
int CmdSaveConfig(double** args);
// FRESHTUNE full: the tune parameters reset to the configuration's defaults (all of them when
// the number is above 0).
int CmdFreshTune(double** args);
// TRACE file, append: switches tracing off when it is on, else opens (or appends to) the trace
// file ("?" or omitted: the dialog) and switches it on.
int CmdTrace(double** args);
// PICKTUNEFILE: the "Select Tune File" dialog; `_BUTTON` tells whether OK closed it.
int CmdPickTuneFile(double** args);
// EDITFILEINFO kind: the data-file information dialog (0) or the acquisition's (1); `_BUTTON`
// receives how it was closed.
int CmdEditFileInfo(double** args);
