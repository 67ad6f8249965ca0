// Resource ids of the processor's toy program and its in-process test (zarn_toy.rc).
#pragma once
#define IDD_TOY_PANEL 100
#define IDC_PANEL_EDIT 1001
#define IDC_PANEL_APPLY 1002
#define IDC_PANEL_ROUTED 1003
#define IDC_PANEL_LIST 1004
#define IDC_PANEL_SCROLL 1005
#define IDC_PANEL_PAD 1006
#define IDS_DONE 2253
#define IDS_BUTTON 2290
#define IDS_RANGE 8031
#define IDS_VALID_RANGE 8270
#define IDS_LIMIT 8272
#define IDS_MASS_DONE 8273
#define IDS_WINDOWS 8500
