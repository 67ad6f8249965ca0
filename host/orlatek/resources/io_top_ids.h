// Resource ids of the I/O-system top shell: its menu (KIV_TOP), the Start dialog (1) and the About
// box (2): io_top.rc.
#pragma once

#define IDD_IOTOP_START 1
#define IDD_IOTOP_ABOUT 2

#define IDM_IOTOP_ABOUT 1
#define IDM_IOTOP_EXIT 2
#define IDM_IOTOP_START 12

#define IDC_IOTOP_INSTRUMENTS 10
#define IDC_IOTOP_VERSION 100
