// Resource ids of the program, by concern. Dialog templates and menus are named resources (by the
// names in their .rc files); texts are string-table numbers (strings.rc).
#pragma once

#include "host/orlatek/resources/editor_dialogs_ids.h"
#include "host/orlatek/resources/editor_ids.h"
#include "host/orlatek/resources/file_dialogs_ids.h"
#include "host/orlatek/resources/io_top_ids.h"
#include "host/orlatek/resources/scan_dialogs_ids.h"
#include "host/orlatek/resources/status_dialogs_ids.h"
#include "host/orlatek/resources/vacuum_dialogs_ids.h"
