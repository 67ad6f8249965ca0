// Reading the leading bytes of a file whole: the stored records (tune files, optimisation files)
// are read this way, with every way the reading can go wrong told apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct FileBytes {
  bool opened = false;  // the file could be opened for reading
  bool failed = false;  // a read failed (then `count` is what came before it)
  bool closed = false;  // the file was closed without an error
  size_t count = 0;     // bytes read, at most the size asked for
};

// Reads up to `size` bytes of the file at `path` into `out`, as many reads as it takes; a file
// shorter than `size` gives what it holds.
FileBytes FileBytesRead(const std::string& path, uint8_t* out, size_t size);
