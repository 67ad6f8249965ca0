// Resource ids of the vacuum dialogs: DIFFVENT, TURBOVENT, DIFFPUMPDOWN and TURBOPUMPDOWN
// (instrument types 0 to 3) and VACUUMQ7 (type 4): vacuum_dialogs.rc.
#pragma once

#define IDC_VAC_HEADLINE 100
#define IDC_VAC_VENT_STARTED 101
#define IDC_VAC_COOLING 102
#define IDC_VAC_TIME_LEFT 106
#define IDC_VAC_FORELINE 107
#define IDC_VAC_SOURCE_TEMP 108
#define IDC_VAC_PRESSURE_STATE 112
#define IDC_VAC_PUMP_POWER 114
#define IDC_VAC_PUMP_READY 115
#define IDC_VAC_NOTICE 116
#define IDC_VAC_NOTICE_2 117
#define IDC_VAC_BUTTON 150
#define IDC_VAC_HELP 151

// VACUUMQ7 (with the headline, time left, foreline, button and help above).
#define IDC_VACQ7_HIVAC 1036
#define IDC_VACQ7_SOURCE_TEMP 1037
#define IDC_VACQ7_XFERLINE_TEMP 1038
#define IDC_VACQ7_PUMP 1039
#define IDC_VACQ7_PUMP_LABEL 1040
#define IDC_VACQ7_PUMP_UNIT 1041
#define IDC_VACQ7_FAULT 1042
#define IDC_VACQ7_TIME_LABEL 1043
