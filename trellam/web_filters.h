// The two file filters of the diagnostic pages: a streaming search-and-replace and an HTML
// escaper. Both rewrite a file of the I/O system in place: the result is written to the file's
// path followed by ".$$$" and renamed over the file, so a failure at any step leaves the file as
// it was (the temporary file is removed then).
//
// Contexts: tasks (the server task); they use the descriptor calls and hold no lock. Neither
// holds the whole file: the search works on chunks of 100 times the pattern, the escaper on
// pieces of WEB_FILE_PIECE bytes.
#pragma once

#include <cstddef>

constexpr size_t WEB_FILE_PIECE = 512;

// Replaces every occurrence of oldText in the file by newText. An occurrence that straddles two
// chunks is still found: the unmatched tail of a chunk is read again with the next one. An empty
// oldText copies the file unchanged. OS_OK, or OS_ERROR (a trace line) when a file cannot be
// opened or written.
int ReplaceTextInFile(const char* path, const char* oldText, const char* newText);

// Escapes the file for an HTML page: & < > " as entities, a line feed as "<br>", a run of zero
// bytes (the padding of fixed-length trace records) as one "<br>" even when the run crosses a
// piece, any other byte as it is. OS_OK or OS_ERROR as above.
int CleanUp4HTML(const char* path);
