// The parser's work area: a stack allocator over one fixed block. Everything built for a program
// message (token texts, operation records, parameter and response values) is taken from it and
// released wholesale by moving one pointer back to a mark. Used by one parser task at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "firmware/parser/scpi_objects.h"

// Allocations are rounded up to this, so every record in the area is aligned for the host's
// pointers and doubles.
constexpr size_t SCPI_MEM_ALIGN = 8;

// Sets the header up for an area of size bytes (the area itself must be 8-byte aligned).
void scpi_memInit(uint8_t* area, uint32_t size, ScpiMemHeader* header);
// n bytes (rounded up), or null when the area is exhausted.
void* scpi_memAlloc(uint32_t n, ScpiMemHeader* header);
// The next free byte, with the bytes left stored in room.
void* scpi_memAllocMax(uint32_t* room, ScpiMemHeader* header);
// Shrinks the most recent allocation to n bytes; returns it.
void* scpi_memReAlloc(void* block, uint32_t n, ScpiMemHeader* header);
uint8_t* scpi_memMark(ScpiMemHeader* header);
void scpi_memRelease(uint8_t* mark, ScpiMemHeader* header);
