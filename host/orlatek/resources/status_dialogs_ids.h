// Resource ids of the instrument status dialogs: the fault list (FAULTLIST) and the temperature
// equilibration dialogs (EQUIL, EQUILQ7): status_dialogs.rc.
#pragma once

#define IDC_FAULTLIST_TEXT 5
#define IDC_FAULTLIST_SELECT_ALL 3
#define IDC_FAULTLIST_COPY 4
#define IDC_FAULTLIST_HELP 151

// The override button is the dialog's OK (1). Zone row k shows its setpoint at 100 + k and its
// actual value at 109 + k.
#define IDC_EQUIL_OVERRIDE 1
#define IDC_EQUIL_SETPOINT_FIRST 100
#define IDC_EQUIL_ACTUAL_FIRST 109
