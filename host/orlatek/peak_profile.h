// The peak-profile block of the instrument types with per-zone heaters (LivePeakProfile): read
// from the instrument, sent to it, and measured anew.
#pragma once

// The header (1124: three fields separated by ';', 8015 without either separator) and lines 1 to
// 24 (1125) until the first empty line or failure; the lines after the last one read are cleared.
int PeakProfileRead();
// The header (1122), then lines 1 to 24 (1123) up to the first empty one.
int PeakProfileDownload();
// "Peak shape measurement." reported; the measurement (1126); then PeakProfileRead.
int PeakShapeMeasure();
