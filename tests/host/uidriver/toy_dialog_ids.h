// Resource ids of the driver's toy program (toy_dialog.rc).
#pragma once
#define IDD_TOY 100
#define IDR_TOY_MENU 101
#define IDC_NAME 1001
#define IDC_FILES 1002
#define IDC_STATUS 1003
#define IDM_CLEAR 2001
