// Resource ids of the prompt dialogs' templates and texts (prompts.rc).
#pragma once
#define IDC_PROMPT_EDIT 155
#define IDC_PROMPT_TEXT 156
#define IDC_PROMPT_ON 187
#define IDC_PROMPT_OFF 188
#define IDS_INPUT_DIALOG 1070
#define IDS_ONOFF_DIALOG 1071
#define IDS_PROMPT_INTEGER 2102
#define IDS_PROMPT_DOUBLE 2103
#define IDS_PROMPT_ONOFF 2104
#define IDS_PARAMETER_RANGE 8031
#define IDS_WINDOWS_ERROR 8500
