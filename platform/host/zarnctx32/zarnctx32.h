// The instrument context: what the data system's settings say about the instrument of an
// instance, by item number. Every answer is read when asked (nothing is kept between calls), from
// section [QVS,<n>] of the settings file xdvquor.ini and from the instance's configuration file
// (platform/host/kelcfg), so a changed setting counts from the next call on.
#pragma once

constexpr int IC_NO_INSTRUMENT = 99;  // item 4 of an instance without a device
constexpr int IC_FAILED = -1;         // an unknown item, or a settings value that cannot be read

// ic_GetInstrConfig(n, item) -> the item's value for instance n (the command processor's
// cpv_hInstr); any number names its section [QVS,<n>]:
//   item 4: IC_NO_INSTRUMENT (99) when the section's `Devices` is missing, empty or blank, else
//           the number of its first device (1 to 65535; a device numbered 99 reads as none).
//           `Devices` is a comma-separated list of entries, each a device number optionally
//           followed by a partition letter a to z (either case), blanks allowed around both;
//           a list with any other entry (0, no number, two numbers, an empty entry) gives
//           IC_FAILED, so the instance goes on as one with an instrument and its I/O reports
//           the broken settings.
//   item 15: 1 when the section's `Offline` is 1 (the instance works without its instrument),
//            else 0 (missing, 0 or another number).
//   item 17: 1 when the instance has a CI source: its configuration file (kelcfg: the
//            section's `Config`, default C:\ZQQUOR\MSCONF<n>.INI) allows CI, as
//            kelcfg_GetMSInfo item 2 index 1 answers for it; else 0, also when that file
//            cannot be read or parsed (no configuration, no CI source). Nothing is pushed on
//            the error stack.
//   item 31: 1 when the section's `PeakProfile` is 1 (the instrument has a peak-profile
//            block), else 0 (missing, 0 or another number).
//   any other item: IC_FAILED.
int ic_GetInstrConfig(int hInstr, int item);
