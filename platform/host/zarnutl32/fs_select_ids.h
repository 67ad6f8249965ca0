// Resource ids of the file-selection dialog's template (fs_select.rc).
#pragma once
#define IDC_FS_NAME 1101
#define IDC_FS_DIRECTORY 1102
#define IDC_FS_FILES 1103
#define IDC_FS_DIRS 1104
