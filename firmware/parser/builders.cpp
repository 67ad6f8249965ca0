// The parameter builders: each turns one token into the value record its descriptor asks for
// (numbers of every data type, booleans, keywords, character data, strings and blocks).
#include <cmath>
#include <cstring>

#include "firmware/parser/decimal.h"
#include "firmware/parser/command_tree.h"
#include "firmware/parser/lexer.h"
#include "firmware/parser/parameters.h"
#include "firmware/parser/work_area.h"

// Fills one ScpiValue from a token and reports a hap_ code, with hap_OK meaning that the record is
// complete. The integer entry points share buildInteger, the non-decimal ones buildNonD, and the
// numeric keyword ones go through keywordValue to numericKeyword, which turns a table number into
// a limit, a step, a default or a special float. Character data and blocks are copied into the
// caller's work area, while a string record points at the token's own text. The block builder also
// reads the input stream, so it has to consume the data even when it has no room for it.
const uint32_t scpi_nan32 = 0x7FC00000u;
const uint32_t scpi_inf32 = 0x7F800000u;
const uint32_t scpi_ninf32 = 0xFF800000u;

namespace {

void writeNumber(ScpiValue* value, uint32_t type, uint16_t unit) {
  value->number.kind = SCPI_VK_NUMBER;
  value->number.type = type;
  value->number.unit = unit;
}

// The first entry decides for the whole table: if it has a conversion, every value goes through
// scpi_convertThroughScum, whichever entry the token's suffix matched.
bool usesScum(const ScpiSuffixEntry* suffix) {
  return suffix != nullptr && suffix[0].conversion != nullptr;
}

// Integer builders: suffix, then the converter or the decimal conversion, then the extra range.
template <typename T, typename Convert>
int16_t buildInteger(ScpiToken* token, ScpiOpInfo* opInfo, ScpiValue* value,
                     const ScpiSuffixEntry* suffix, uint32_t type, Convert convert, int64_t low,
                     int64_t high) {
  int16_t r = scpi_resolveSuffix(token, suffix);
  if (r != hap_OK) return r;
  T converted{};
  if (usesScum(suffix)) {
    // The 8-bit types are converted into a 16-bit variable, so the converter is told the matching
    // 16-bit type; naming the 8-bit type would not describe the storage it writes to. The 8-bit
    // limits are applied below.
    r = scpi_convertThroughScum(token, opInfo, &converted, type == SCPI_DT_I8 ? SCPI_DT_I16
                                                            : type == SCPI_DT_U8 ? SCPI_DT_U16
                                                                                 : type,
                                suffix);
  } else {
    r = convert(token, &converted, token->suffixExponent);
  }
  if (r != hap_OK) return r;
  // int64_t holds the full range of both int32_t and uint32_t, so one signed comparison serves all
  // six types. For SCPI_DT_I8 the number 200 fits the 16-bit variable but exceeds the high limit
  // of 127 and is refused; for the 16-bit and 32-bit types the limits equal the variable's own
  // range.
  const int64_t v = converted;
  if (v < low || v > high) return hap_argOutOfRange;
  // Nothing is stored before the range is accepted, so a refused number leaves the record as it
  // was.
  writeNumber(value, type, static_cast<uint16_t>(token->unitIndex));
  switch (type) {
    case SCPI_DT_I8: value->number.value.i8 = static_cast<int8_t>(v); break;
    case SCPI_DT_U8: value->number.value.u8 = static_cast<uint8_t>(v); break;
    case SCPI_DT_I16: value->number.value.i16 = static_cast<int16_t>(v); break;
    case SCPI_DT_U16: value->number.value.u16 = static_cast<uint16_t>(v); break;
    case SCPI_DT_I32: value->number.value.i32 = static_cast<int32_t>(v); break;
    default: value->number.value.u32 = static_cast<uint32_t>(v); break;
  }
  return hap_OK;
}

// The integer types take the low bits as a pattern, so bits of 0xFF would be stored as -1 in an
// SCPI_DT_I8 record; the floating types take the numeric value, so 0x10 becomes 16.0. There is no
// range check here: convertNonD receives the type and its verdict is passed on. The unit is set to
// 0, since no suffix is resolved on this path.
int16_t buildNonD(ScpiToken* token, ScpiValue* value, uint32_t type) {
  uint32_t bits;
  const int16_t r = convertNonD(token, type, &bits);
  if (r != hap_OK) return r;
  writeNumber(value, type, 0);
  switch (type) {
    case SCPI_DT_I8: value->number.value.i8 = static_cast<int8_t>(bits); break;
    case SCPI_DT_U8: value->number.value.u8 = static_cast<uint8_t>(bits); break;
    case SCPI_DT_I16: value->number.value.i16 = static_cast<int16_t>(bits); break;
    case SCPI_DT_U16: value->number.value.u16 = static_cast<uint16_t>(bits); break;
    case SCPI_DT_I32: value->number.value.i32 = static_cast<int32_t>(bits); break;
    case SCPI_DT_U32: value->number.value.u32 = bits; break;
    case SCPI_DT_F32: value->number.value.f32 = static_cast<float>(bits); break;
    default: value->number.value.f64 = static_cast<double>(bits); break;
  }
  return hap_OK;
}

// 1 for magnitudes of 0.5 and more, 0 below; the sign does not count.
int16_t boolFromNumber(const ScpiToken* token, uint32_t* result) {
  if (token->suffixLength != 0) return hap_suffixNotAllowed;
  const ScpiDecimal& d = token->number;
  // The exponent belongs to the digits read as one integer, so -SCPI_DECIMAL_DIGITS puts the first
  // digit in the tenths place. Hence 0.5 gives 1, 0.49 gives 0 on its first digit 4, 0.05 has a
  // smaller exponent and gives 0, and 3 has a larger one and gives 1. This needs digits without
  // leading zeros, as a first digit of 0 is taken to mean zero.
  if (d.digits[0] == 0) {
    *result = 0;
  } else if (d.exponent == -SCPI_DECIMAL_DIGITS) {
    *result = d.digits[0] > 4 ? 1 : 0;
  } else {
    *result = d.exponent > -SCPI_DECIMAL_DIGITS ? 1 : 0;
  }
  return hap_OK;
}

// enumStr and enumVal run in parallel, and a null pointer in enumStr ends the search, so a table
// needs that closing entry. scpi_compare accepts the short or the long form of an entry, and the
// first match wins. A missing table gets its own code, apart from an unknown word.
int16_t keywordValue(const ScpiToken* token, const ScpiEnum* keywords, int16_t* result) {
  if (keywords == nullptr || keywords->enumStr == nullptr) return hap_noCharTable;
  for (int i = 0; keywords->enumStr[i] != nullptr; ++i) {
    if (scpi_compare(token->mnemonic, token->mnemonicLength, keywords->enumStr[i]) == 0) {
      *result = keywords->enumVal[i];
      return hap_OK;
    }
  }
  return hap_enumNotFound;
}

// The numeric keywords shared by the integer and floating keyword builders.
int16_t numericKeyword(int16_t keyword, ScpiValue* value, uint32_t floatType) {
  // The numbers are a fixed code that the keyword tables of the integer and floating builders must
  // follow: 1 minimum, 2 maximum, 3 step up, 4 step down, 5 default. These set a kind of their own
  // instead of SCPI_VK_NUMBER, so a reader must test the kind before it takes a number from the
  // record.
  switch (keyword) {
    case 1: value->kind = SCPI_VK_MIN; return hap_OK;
    case 2: value->kind = SCPI_VK_MAX; return hap_OK;
    case 3:
    case 4:
      value->step.kind = SCPI_VK_STEP;
      value->step.step = keyword == 3 ? 1 : -1;
      value->step.reserved = 0;
      value->step.zero = 0;
      return hap_OK;
    case 5: value->kind = SCPI_VK_DEFAULT; return hap_OK;
    default: break;
  }
  // floatType is 0 for integer parameters, which cannot express NaN or infinity, so 6 to 8 are
  // refused there just like a number outside the code.
  if (floatType == 0 || keyword < 6 || keyword > 8) return hap_enumNotFound;
  // The constants are IEEE 754 single-precision patterns, so they are copied as bits; converting
  // 0x7F800000 by value would give 2139095040 instead of infinity. Widening to double keeps NaN
  // and the infinities.
  const uint32_t bits = keyword == 6 ? scpi_nan32 : (keyword == 7 ? scpi_inf32 : scpi_ninf32);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  writeNumber(value, floatType, 0);
  if (floatType == SCPI_DT_F32) {
    value->number.value.f32 = f;
  } else {
    value->number.value.f64 = static_cast<double>(f);
  }
  return hap_OK;
}

int16_t buildKeyword(ScpiToken* token, ScpiValue* value, const ScpiEnum* keywords,
                     uint32_t floatType) {
  int16_t keyword;
  const int16_t r = keywordValue(token, keywords, &keyword);
  if (r != hap_OK) return r;
  return numericKeyword(keyword, value, floatType);
}

}  // namespace

int16_t scpi_buildPyxInt8(ScpiToken* t, ScpiOpInfo* o, ScpiValue* v, const ScpiSuffixEntry* s) {
  return buildInteger<int16_t>(t, o, v, s, SCPI_DT_I8, scpi_cvtAcdInt16, -128, 127);
}
int16_t scpi_buildPyxUInt8(ScpiToken* t, ScpiOpInfo* o, ScpiValue* v, const ScpiSuffixEntry* s) {
  return buildInteger<uint16_t>(t, o, v, s, SCPI_DT_U8, scpi_cvtAcdUInt16, 0, 255);
}
int16_t scpi_buildPyxInt16(ScpiToken* t, ScpiOpInfo* o, ScpiValue* v, const ScpiSuffixEntry* s) {
  return buildInteger<int16_t>(t, o, v, s, SCPI_DT_I16, scpi_cvtAcdInt16, INT16_MIN, INT16_MAX);
}
int16_t scpi_buildPyxUInt16(ScpiToken* t, ScpiOpInfo* o, ScpiValue* v,
                            const ScpiSuffixEntry* s) {
  return buildInteger<uint16_t>(t, o, v, s, SCPI_DT_U16, scpi_cvtAcdUInt16, 0, UINT16_MAX);
}
int16_t scpi_buildPyxInt32(ScpiToken* t, ScpiOpInfo* o, ScpiValue* v, const ScpiSuffixEntry* s) {
  return buildInteger<int32_t>(t, o, v, s, SCPI_DT_I32, scpi_cvtAcdInt32, INT32_MIN, INT32_MAX);
}
int16_t scpi_buildPyxUInt32(ScpiToken* t, ScpiOpInfo* o, ScpiValue* v,
                            const ScpiSuffixEntry* s) {
  return buildInteger<uint32_t>(t, o, v, s, SCPI_DT_U32, scpi_cvtAcdUInt32, 0, UINT32_MAX);
}

int16_t scpi_buildPyxFloat64(ScpiToken* t, ScpiOpInfo* o, ScpiValue* v,
                             const ScpiSuffixEntry* s) {
  double x;
  const int16_t r = buildFloat64(t, o, &x, s);
  if (r != hap_OK) return r;
  writeNumber(v, SCPI_DT_F64, static_cast<uint16_t>(t->unitIndex));
  v->number.value.f64 = x;
  return hap_OK;
}

int16_t scpi_buildPyxFloat32(ScpiToken* t, ScpiOpInfo* o, ScpiValue* v,
                             const ScpiSuffixEntry* s) {
  double x;
  const int16_t r = buildFloat64(t, o, &x, s);
  if (r != hap_OK) return r;
  // Magnitudes below the smallest normal float become +0.0 instead of a subnormal: 1e-40 and
  // -1e-40 both end as 0. NaN and the infinities pass through unchanged.
  if (std::isfinite(x) && std::fabs(x) < 1.17549435e-38) x = 0.0;
  writeNumber(v, SCPI_DT_F32, static_cast<uint16_t>(t->unitIndex));
  v->number.value.f32 = static_cast<float>(x);
  return hap_OK;
}

int16_t scpi_buildPyxBoolNrf(ScpiToken* t, ScpiOpInfo*, ScpiValue* v, const ScpiSuffixEntry*) {
  uint32_t b;
  const int16_t r = boolFromNumber(t, &b);
  if (r != hap_OK) return r;
  v->boolean.kind = SCPI_VK_BOOLEAN;
  v->boolean.value = static_cast<uint8_t>(b);
  return hap_OK;
}

int16_t scpi_buildPyxAutoNrf(ScpiToken* t, ScpiOpInfo*, ScpiValue* v, const ScpiSuffixEntry*) {
  uint32_t b;
  const int16_t r = boolFromNumber(t, &b);
  if (r != hap_OK) return r;
  v->keyword.kind = SCPI_VK_KEYWORD;
  v->keyword.value = b;
  return hap_OK;
}

int16_t scpi_buildPyxNonD2Int8(ScpiToken* t, ScpiOpInfo*, ScpiValue* v) {
  return buildNonD(t, v, SCPI_DT_I8);
}
int16_t scpi_buildPyxNonD2UInt8(ScpiToken* t, ScpiOpInfo*, ScpiValue* v) {
  return buildNonD(t, v, SCPI_DT_U8);
}
int16_t scpi_buildPyxNonD2Int16(ScpiToken* t, ScpiOpInfo*, ScpiValue* v) {
  return buildNonD(t, v, SCPI_DT_I16);
}
int16_t scpi_buildPyxNonD2UInt16(ScpiToken* t, ScpiOpInfo*, ScpiValue* v) {
  return buildNonD(t, v, SCPI_DT_U16);
}
int16_t scpi_buildPyxNonD2Int32(ScpiToken* t, ScpiOpInfo*, ScpiValue* v) {
  return buildNonD(t, v, SCPI_DT_I32);
}
int16_t scpi_buildPyxNonD2UInt32(ScpiToken* t, ScpiOpInfo*, ScpiValue* v) {
  return buildNonD(t, v, SCPI_DT_U32);
}
int16_t scpi_buildPyxNonD2Float32(ScpiToken* t, ScpiOpInfo*, ScpiValue* v) {
  return buildNonD(t, v, SCPI_DT_F32);
}
int16_t scpi_buildPyxNonD2Float64(ScpiToken* t, ScpiOpInfo*, ScpiValue* v) {
  return buildNonD(t, v, SCPI_DT_F64);
}

int16_t scpi_buildPyxString(ScpiToken* t, ScpiOpInfo*, ScpiValue* v) {
  // Readers of the record may treat the text as a C string. An embedded zero byte would cut it
  // short, so a string whose strlen differs from the counted length is refused.
  if (std::strlen(t->stringText) != static_cast<size_t>(t->stringLength)) {
    return hap_stringInvalid;
  }
  v->string.kind = SCPI_VK_STRING;
  v->string.length = static_cast<uint16_t>(t->stringLength);
  v->string.reserved = 0;
  // The text is not copied: the record is valid only as long as the token's text stays in place
  // and unchanged.
  v->string.text = t->stringText;
  return hap_OK;
}

int16_t scpi_buildPyxBoolChar(ScpiToken* t, ScpiOpInfo*, ScpiValue* v, ScpiMemHeader*,
                              const ScpiEnum*) {
  uint8_t b;
  // The comparison is exact and in upper case, with the length tested first, so OF or ONE does not
  // match. The keyword table passed in is not consulted.
  if (t->mnemonicLength == 2 && std::memcmp(t->mnemonic, "ON", 2) == 0) {
    b = 1;
  } else if (t->mnemonicLength == 3 && std::memcmp(t->mnemonic, "OFF", 3) == 0) {
    b = 0;
  } else {
    return hap_enumNotFound;
  }
  v->boolean.kind = SCPI_VK_BOOLEAN;
  v->boolean.value = b;
  return hap_OK;
}

int16_t scpi_buildPyxChar(ScpiToken* t, ScpiOpInfo*, ScpiValue* v, ScpiMemHeader* work,
                          const ScpiEnum*) {
  // The mnemonic is copied so that the record does not depend on the token, which a string record
  // does. The fixed size leaves room for the longest text kept and its terminator.
  char* text = static_cast<char*>(scpi_memAlloc(SCPI_MNEMONIC_MAX + 2, work));
  if (text == nullptr) return hap_tooMuchData;
  // A longer mnemonic is cut to SCPI_MNEMONIC_MAX characters without an error, and the recorded
  // length is that of the cut text.
  const int length = t->mnemonicLength > SCPI_MNEMONIC_MAX ? SCPI_MNEMONIC_MAX
                                                           : t->mnemonicLength;
  std::memcpy(text, t->mnemonic, static_cast<size_t>(length));
  text[length] = '\0';
  v->string.kind = SCPI_VK_CHAR;
  v->string.length = static_cast<uint16_t>(length);
  v->string.reserved = 0;
  v->string.text = text;
  return hap_OK;
}

int16_t scpi_buildPyxEnum(ScpiToken* t, ScpiOpInfo*, ScpiValue* v, ScpiMemHeader*,
                          const ScpiEnum* keywords) {
  int16_t keyword;
  const int16_t r = keywordValue(t, keywords, &keyword);
  if (r != hap_OK) return r;
  v->keyword.kind = SCPI_VK_KEYWORD;
  // Widened through int32_t so that a negative table value keeps its sign: -1 is stored as
  // 0xFFFFFFFF and reads back as -1 when cast to int32_t.
  v->keyword.value = static_cast<uint32_t>(static_cast<int32_t>(keyword));
  return hap_OK;
}

int16_t scpi_buildPyxIntEnum(ScpiToken* t, ScpiOpInfo*, ScpiValue* v, ScpiMemHeader*,
                             const ScpiEnum* keywords) {
  // The 0 stands for no floating type, which leaves only keywords 1 to 5 usable for integers.
  return buildKeyword(t, v, keywords, 0);
}

int16_t scpi_buildPyxFloat32Enum(ScpiToken* t, ScpiOpInfo*, ScpiValue* v, ScpiMemHeader*,
                                 const ScpiEnum* keywords) {
  return buildKeyword(t, v, keywords, SCPI_DT_F32);
}

int16_t scpi_buildPyxFloat64Enum(ScpiToken* t, ScpiOpInfo*, ScpiValue* v, ScpiMemHeader*,
                                 const ScpiEnum* keywords) {
  return buildKeyword(t, v, keywords, SCPI_DT_F64);
}

int16_t scpi_buildPyxBlock(ScpiToken* t, ScpiOpInfo*, ScpiValue* v, ScpiStream* in,
                           ScpiMemHeader* work) {
  constexpr uint32_t kIndefiniteBuffer = 511;
  const int indefinite = t->indefinite ? 1 : 0;
  // An indefinite block does not announce its length, so it gets a fixed buffer of 511 bytes, and
  // longer data is refused. A definite block gets exactly the count from its header.
  const uint32_t capacity = indefinite ? kIndefiniteBuffer : t->blockCount;
  uint8_t* buffer = static_cast<uint8_t*>(scpi_memAlloc(capacity, work));
  if (buffer == nullptr) {
    // The data must not stay in the input, where it would be read as program messages.
    const int16_t drained = scpi_lexDrainBlock(in, indefinite, t->blockCount);
    return drained != hap_OK ? drained : hap_tooMuchData;
  }
  uint32_t received = 0;
  const int16_t r = scpi_lexBlock(in, indefinite, buffer, capacity, &received);
  // The buffer is full but the block goes on, so the rest is read and dropped up to its end before
  // the error is reported. A failure while draining takes precedence over hap_tooMuchData, as it
  // does above.
  if (r == hap_tooMuchData && indefinite) {
    const int16_t drained = scpi_lexDrainBlock(in, 1, 0);
    return drained != hap_OK ? drained : hap_tooMuchData;
  }
  if (r != hap_OK) return r;
  // Cuts the fixed buffer down to the bytes received: after a block of 20 bytes, 20 of the 511 are
  // kept. A definite block was allocated to size and needs no such step.
  if (indefinite) scpi_memReAlloc(buffer, received, work);
  v->block.kind = SCPI_VK_BLOCK;
  v->block.count = received;
  v->block.data = buffer;
  return hap_OK;
}
