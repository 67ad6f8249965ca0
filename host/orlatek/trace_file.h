// The tune trace file: the lines macro commands append while tracing is on.
#pragma once

#include <string>

// Set by the TRACE command; tracing goes off by itself when a write fails.
extern int TraceOn;
extern std::string TraceFilePath;

// Lines longer than this are cut to one character more.
constexpr size_t kTraceLineKeep = 129;

// Appends the text (cut to 130 characters when longer than 129) and CR LF to the trace file,
// which must exist, while tracing is on; 0 or a status. A failure is pushed with the text of 8271
// naming the trace file and switches tracing off.
int TraceLineWrite(const char* text);

// The same; a failure's error is closed at once and its number returned.
int TraceLineWriteQuiet(const char* text);
