// Scan settings outside the tune record (see scan_settings.h).
#include "host/orlatek/scan_settings.h"

#include "host/orlatek/scan_stats.h"

int32_t ScanPrintFlag = 0;
int32_t DataLoggingFlag = 0;
int32_t SpectrumGapLimit = 0;
SpectrumScale SpectrumDisplayScale;

ScanStatistics ScanStats;
