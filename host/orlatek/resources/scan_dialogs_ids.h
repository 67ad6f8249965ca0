// Resource ids of the data filter dialog (DATAFILTER) and the ramp cursor dialog (RAMPCURSOR):
// scan_dialogs.rc.
#pragma once

#define IDC_FILTER_GROUP 152
#define IDC_FILTER_STANDARD 187
#define IDC_FILTER_ENHANCED 190
#define IDC_FILTER_HELP 151

// The ramp shown in the dialog is a window of the display class "TuneDisp".
#define IDC_RAMPCURSOR_PLOT 153
#define IDC_RAMPCURSOR_HELP 151
