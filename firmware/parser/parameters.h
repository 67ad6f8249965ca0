// Parameter matching and builders: assigns each parameter token of a message unit to one of the
// form's declared parameters (optional ones skipped by kind, missing ones defaulted) and turns
// it into a typed value record, with the library's rounding, range, suffix and special-value
// rules. Runs in the parser task; the values live in the work area.
#pragma once

#include <cstdint>

#include "firmware/parser/scpi_objects.h"

// Multiplier prefixes: upper-case characters packed in 16 bits (one-character ones in the low
// byte) and their power of ten; ends with a zero row.
struct ScpiEngPrefix {
  uint16_t characters;
  int8_t power;
};
extern const ScpiEngPrefix eng_table[];

// Assigns a token of the given kind: skips (defaults) optional parameters that do not accept it,
// writes the kind into the slot and the value reference into the operation record. On success
// *slot is the parameter's slot and *par its descriptor; the caller runs the builder and then
// advances the cursor by one and the offset by the slot size.
int16_t scpi_parseParameter(const ScpiPar* const** cursor, uint16_t kind, ScpiOpInfo* opInfo,
                            uint32_t* offset, ScpiParmSlot** slot);
// Defaults the parameters left after the last token; the first mandatory one is missing.
int16_t scpi_semCheckParm(const ScpiPar* const** cursor, ScpiOpInfo* opInfo, uint32_t* offset);
// Runs the builder of the descriptor for the token kind.
int16_t scpi_runBuilder(const ScpiPar* par, uint16_t kind, ScpiToken* token,
                        ScpiOpInfo* opInfo, ScpiValue* value);

// Suffix resolution of a decimal token: sets its suffix exponent and unit index.
int16_t scpi_resolveSuffix(ScpiToken* token, const ScpiSuffixEntry* descriptor);
// 1-based index (counting from the descriptor's first entry) of the unit that the suffix names,
// searching from entry `first`, or 0; *exponent takes the unit's or the prefix's power of ten.
int scpi_checkSuffix(int length, const char* suffix, const ScpiSuffixEntry* entries, int first,
                     int16_t* exponent);

// Decimal token to integer with an extra power of ten.
int16_t scpi_cvtAcdInt16(const ScpiToken* token, int16_t* value, int extraExponent);
int16_t scpi_cvtAcdUInt16(const ScpiToken* token, uint16_t* value, int extraExponent);
int16_t scpi_cvtAcdInt32(const ScpiToken* token, int32_t* value, int extraExponent);
int16_t scpi_cvtAcdUInt32(const ScpiToken* token, uint32_t* value, int extraExponent);
// Non-decimal token to integer of the data type (0, 1, 2, 4, 5, 6; others as 32 bits).
int16_t convertNonD(ScpiToken* token, uint32_t dataType, uint32_t* value);
// Converts a decimal token through the value converter into the parameter's data type, for a
// suffix descriptor whose first entry names a conversion. hap_systemError without a converter.
int16_t scpi_convertThroughScum(ScpiToken* token, ScpiOpInfo* opInfo, void* destination,
                                uint32_t dataType, const ScpiSuffixEntry* suffix);
// Decimal token to f64 with the SCPI special values.
int16_t buildFloat64(ScpiToken* token, ScpiOpInfo* opInfo, double* value,
                     const ScpiSuffixEntry* suffix);

// Builders (the funcList entries of the generated tables).
int16_t scpi_buildPyxInt8(ScpiToken*, ScpiOpInfo*, ScpiValue*, const ScpiSuffixEntry*);
int16_t scpi_buildPyxUInt8(ScpiToken*, ScpiOpInfo*, ScpiValue*, const ScpiSuffixEntry*);
int16_t scpi_buildPyxInt16(ScpiToken*, ScpiOpInfo*, ScpiValue*, const ScpiSuffixEntry*);
int16_t scpi_buildPyxUInt16(ScpiToken*, ScpiOpInfo*, ScpiValue*, const ScpiSuffixEntry*);
int16_t scpi_buildPyxInt32(ScpiToken*, ScpiOpInfo*, ScpiValue*, const ScpiSuffixEntry*);
int16_t scpi_buildPyxUInt32(ScpiToken*, ScpiOpInfo*, ScpiValue*, const ScpiSuffixEntry*);
int16_t scpi_buildPyxFloat32(ScpiToken*, ScpiOpInfo*, ScpiValue*, const ScpiSuffixEntry*);
int16_t scpi_buildPyxFloat64(ScpiToken*, ScpiOpInfo*, ScpiValue*, const ScpiSuffixEntry*);
int16_t scpi_buildPyxBoolNrf(ScpiToken*, ScpiOpInfo*, ScpiValue*, const ScpiSuffixEntry*);
int16_t scpi_buildPyxAutoNrf(ScpiToken*, ScpiOpInfo*, ScpiValue*, const ScpiSuffixEntry*);
int16_t scpi_buildPyxNonD2Int8(ScpiToken*, ScpiOpInfo*, ScpiValue*);
int16_t scpi_buildPyxNonD2UInt8(ScpiToken*, ScpiOpInfo*, ScpiValue*);
int16_t scpi_buildPyxNonD2Int16(ScpiToken*, ScpiOpInfo*, ScpiValue*);
int16_t scpi_buildPyxNonD2UInt16(ScpiToken*, ScpiOpInfo*, ScpiValue*);
int16_t scpi_buildPyxNonD2Int32(ScpiToken*, ScpiOpInfo*, ScpiValue*);
int16_t scpi_buildPyxNonD2UInt32(ScpiToken*, ScpiOpInfo*, ScpiValue*);
int16_t scpi_buildPyxNonD2Float32(ScpiToken*, ScpiOpInfo*, ScpiValue*);
int16_t scpi_buildPyxNonD2Float64(ScpiToken*, ScpiOpInfo*, ScpiValue*);
int16_t scpi_buildPyxString(ScpiToken*, ScpiOpInfo*, ScpiValue*);
int16_t scpi_buildPyxBoolChar(ScpiToken*, ScpiOpInfo*, ScpiValue*, ScpiMemHeader*,
                              const ScpiEnum*);
int16_t scpi_buildPyxChar(ScpiToken*, ScpiOpInfo*, ScpiValue*, ScpiMemHeader*, const ScpiEnum*);
int16_t scpi_buildPyxEnum(ScpiToken*, ScpiOpInfo*, ScpiValue*, ScpiMemHeader*, const ScpiEnum*);
int16_t scpi_buildPyxIntEnum(ScpiToken*, ScpiOpInfo*, ScpiValue*, ScpiMemHeader*,
                             const ScpiEnum*);
int16_t scpi_buildPyxFloat32Enum(ScpiToken*, ScpiOpInfo*, ScpiValue*, ScpiMemHeader*,
                                 const ScpiEnum*);
int16_t scpi_buildPyxFloat64Enum(ScpiToken*, ScpiOpInfo*, ScpiValue*, ScpiMemHeader*,
                                 const ScpiEnum*);
// Reads the block's data from the input; a block too large for the work area is refused and
// its bytes drained from the input.
int16_t scpi_buildPyxBlock(ScpiToken*, ScpiOpInfo*, ScpiValue*, ScpiStream*, ScpiMemHeader*);

// Special floating values written by the keyword builders.
extern const uint32_t scpi_nan32;
extern const uint32_t scpi_inf32;
extern const uint32_t scpi_ninf32;

extern const char* const parm_ident;
