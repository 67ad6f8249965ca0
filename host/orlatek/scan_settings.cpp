// Scan settings outside the tune record (see scan_settings.h).
#include "host/orlatek/scan_settings.h"

int32_t ScanPrintFlag = 0;
SpectrumScale SpectrumDisplayScale;
