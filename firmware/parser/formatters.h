// Response formatters: write a query's answer values to the output stream as SCPI response data
// (NR1 integers, NR3 reals with the special values, booleans, strings, arbitrary ASCII and
// definite-length blocks, the texts and blocks sent straight from the handler's memory). Runs in
// the parser task after the query's handler has filled its response values.
#pragma once

#include <cstdint>

#include "firmware/parser/scpi_objects.h"

// Runs the formatters of the response list over the opInfo's response values, ',' between them.
int16_t scpi_respFormatter(ScpiStream* out, const ScpiResp* respList, ScpiOpInfo* opInfo);
// Writes the unsigned decimal digits of value backwards ending just before *position; sets
// *position to the first digit. hap_formatterError when the buffer start is reached first.
int16_t scpi_formIntToAscii(uint32_t value, char* buffer, char** position);
// Writes the special text of an f32 NaN or infinity; 1 when it wrote one, else 0.
int scpi_check754Specials(ScpiStream* out, uint32_t bits);
// The output unit's conversion, null when there is none.
int16_t scpi_findOutputSud(const ScpiSuffixEntry* unit, const ScumDescriptor** conversion);

#define SCPI_FORMATTER(name)                                                              \
  int16_t name(ScpiStream* out, void* value, const void* arg, ScpiOpInfo* opInfo, \
               const ScpiSuffixEntry* unit)
SCPI_FORMATTER(scpi_formPyxInt8);
SCPI_FORMATTER(scpi_formPyxInt8NR1);
SCPI_FORMATTER(scpi_formPyxInt8NR3);
SCPI_FORMATTER(scpi_formPyxUInt8);
SCPI_FORMATTER(scpi_formPyxUInt8NR1);
SCPI_FORMATTER(scpi_formPyxUInt8NR3);
SCPI_FORMATTER(scpi_formPyxInt16);
SCPI_FORMATTER(scpi_formPyxInt16NR1);
SCPI_FORMATTER(scpi_formPyxInt16NR3);
SCPI_FORMATTER(scpi_formPyxUInt16);
SCPI_FORMATTER(scpi_formPyxUInt16NR1);
SCPI_FORMATTER(scpi_formPyxUInt16NR3);
SCPI_FORMATTER(scpi_formPyxInt32);
SCPI_FORMATTER(scpi_formPyxInt32NR1);
SCPI_FORMATTER(scpi_formPyxInt32NR3);
SCPI_FORMATTER(scpi_formPyxUInt32);
SCPI_FORMATTER(scpi_formPyxUInt32NR1);
SCPI_FORMATTER(scpi_formPyxUInt32NR3);
SCPI_FORMATTER(scpi_formPyxFloat32NR3);
SCPI_FORMATTER(scpi_formPyxFloat64NR3);
SCPI_FORMATTER(scpi_formPyxBoolean);
SCPI_FORMATTER(scpi_formPyxAuto);
SCPI_FORMATTER(scpi_formPyxStringQuoted);
SCPI_FORMATTER(scpi_formPyxStringUnquoted);
SCPI_FORMATTER(scpi_formPyxArbAscii);
SCPI_FORMATTER(scpi_formDefUString);
SCPI_FORMATTER(scpi_formUnbuffDefUString);
SCPI_FORMATTER(scpi_formDefDBlock);
SCPI_FORMATTER(scpi_formUnbuffDefDBlock);
#undef SCPI_FORMATTER

extern const char* const form_ident;
