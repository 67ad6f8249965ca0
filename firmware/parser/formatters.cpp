// Response formatters. Numbers are checked for NaN and infinity before anything else, so a
// special value is always written as its SCPI text (9.91E37, 9.9E37, -9.9E37), never formatted
// as digits.
#include "firmware/parser/formatters.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "firmware/parser/decimal.h"
#include "firmware/parser/parameters.h"
#include "firmware/parser/scum.h"

// Turns response records into SCPI response text on an output stream. scpi_respFormatter walks a
// response list and hands each record to the formatter listed for it; the formatters build their
// output from the shared helpers in the unnamed namespace. Numeric values go through
// outputConversion, which asks scpi_findOutputSud whether the descriptor wants another unit, and
// are then written as integer (NR1) or exponent (NR3) text. Results are happenings: anything other
// than hap_OK ends the walk and is returned to the caller.
const char* const form_ident = "@(#)Pyx Rev: 3.00 ; form Rev 1.00";

namespace {

// Zero-length output succeeds without reaching the stream, so callers need not test for empty
// text. The owner travels with the data to putBlock; it stays null for text built in local buffers
// and for literals.
int16_t put(ScpiStream* out, const void* data, size_t length, ResponseOwner* owner = nullptr) {
  if (length == 0) return hap_OK;
  return out->ops->putBlock(out, data, static_cast<uint32_t>(length), owner);
}

int16_t putText(ScpiStream* out, const char* text) { return put(out, text, std::strlen(text)); }

// Digits are built right to left at the end of the buffer, then the sign is put in front: -42
// fills the last three bytes and position points at the '-'. The text has no terminating NUL, so
// its length comes from the pointer difference.
int16_t writeNR1(ScpiStream* out, int64_t v) {
  char buffer[21];
  char* position = buffer + sizeof buffer;
  // Negating in unsigned arithmetic keeps the most negative value defined, where negating the
  // signed value would overflow.
  const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  // scpi_formIntToAscii takes 32 bits, so a larger magnitude is refused rather than cut off. The
  // full int32_t and uint32_t ranges pass, including -2147483648.
  if (magnitude > UINT32_MAX) return hap_formatterError;
  const int16_t r = scpi_formIntToAscii(static_cast<uint32_t>(magnitude), buffer, &position);
  if (r != hap_OK) return r;
  if (v < 0) {
    if (position == buffer) return hap_formatterError;
    *--position = '-';
  }
  return put(out, position, static_cast<size_t>(buffer + sizeof buffer - position));
}

int16_t writeNR3(ScpiStream* out, double x, int keptDigits) {
  char text[CVT_FLOAT_BUFFER];
  if (cvt_Float642String(x, text, sizeof text, 9, 3, -308, keptDigits) != 0) {
    return hap_formatterError;
  }
  return putText(out, text);
}

// Converts the value into the output unit when the descriptor asks for it.
int16_t outputConversion(ScpiOpInfo* opInfo, const ScpiSuffixEntry* unit, const void* source,
                         uint32_t sourceType, void* destination, uint32_t destinationType,
                         bool* converted) {
  *converted = false;
  // A null conversion means no output unit is wanted. The destination is then left untouched, so
  // callers must preset it with the unconverted value.
  const ScumDescriptor* conversion = nullptr;
  const int16_t r = scpi_findOutputSud(unit, &conversion);
  if (r != hap_OK || conversion == nullptr) return r;
  // A conversion that is called for but has no converter available is an error; writing the
  // unconverted number would give a value in the wrong unit.
  if (opInfo == nullptr || opInfo->scum == nullptr) return hap_systemError;
  *converted = true;
  return opInfo->scum->convert(opInfo->scum, destination, source,
                               static_cast<uint8_t>(destinationType), conversion,
                               static_cast<uint8_t>(sourceType), unit[0].conversion);
}

// Plain writes NR1 unless a unit conversion took place, and NR3 after one, since the converted
// value may have a fraction. NR1 and NR3 force their form either way.
enum class IntForm { Plain, NR1, NR3 };

// The primary template has no definition, so a type without a specialization below fails to link
// instead of reading the wrong union member.
template <typename T>
T& numberField(ScpiNumberValue& n);
template <> int8_t& numberField<int8_t>(ScpiNumberValue& n) { return n.value.i8; }
template <> uint8_t& numberField<uint8_t>(ScpiNumberValue& n) { return n.value.u8; }
template <> int16_t& numberField<int16_t>(ScpiNumberValue& n) { return n.value.i16; }
template <> uint16_t& numberField<uint16_t>(ScpiNumberValue& n) { return n.value.u16; }
template <> int32_t& numberField<int32_t>(ScpiNumberValue& n) { return n.value.i32; }
template <> uint32_t& numberField<uint32_t>(ScpiNumberValue& n) { return n.value.u32; }

// T and the type code must describe the same type, because the converter is given the address of a
// T along with that code.
template <typename T>
int16_t formatInteger(ScpiStream* out, void* value, ScpiOpInfo* opInfo,
                      const ScpiSuffixEntry* unit, uint32_t type, IntForm form) {
  const T v = numberField<T>(static_cast<ScpiValue*>(value)->number);
  bool converted = false;
  int16_t r;
  if (form == IntForm::NR1) {
    // For NR1 the conversion result goes back into the same integer type, so the output stays an
    // integer. Presetting c covers the case without a conversion.
    T c = v;
    r = outputConversion(opInfo, unit, &v, type, &c, type, &converted);
    if (r != hap_OK) return r;
    return writeNR1(out, c);
  }
  // Every 32-bit or smaller integer fits a double exactly, so widening loses nothing before the
  // conversion or the NR3 output.
  double x = static_cast<double>(v);
  r = outputConversion(opInfo, unit, &v, type, &x, SCPI_DT_F64, &converted);
  if (r != hap_OK) return r;
  if (form == IntForm::Plain && !converted) return writeNR1(out, v);
  return writeNR3(out, x, 15);
}

// Expects a value already found to be special: whatever is not NaN is written as an infinity by
// its sign. A finite 1e39 from the f64 formatter therefore comes out as 9.9E37.
int16_t writeSpecialDouble(ScpiStream* out, double x) {
  if (std::isnan(x)) return putText(out, "9.91E37");
  return putText(out, x > 0 ? "9.9E37" : "-9.9E37");
}

// Writes '#', the number of length digits, then the length: 1234 bytes give "#41234" and an empty
// block gives "#10".
int16_t writeBlockHeader(ScpiStream* out, uint64_t total) {
  // The digit count is a single character, so a length may have at most nine digits.
  if (total > 999999999u) return hap_formatterError;
  char digits[12];
  const int length = std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(total));
  char header[16];
  const int n = std::snprintf(header, sizeof header, "#%d%s", length, digits);
  return put(out, header, static_cast<size_t>(n));
}

// The header announces the sum of both segments, so it has to go out before either of them. It
// always goes through putBlock; the unbuffered flag affects only the segment data.
int16_t formatDefBlock(ScpiStream* out, void* value, bool unbuffered) {
  const ScpiBlockResponse& block = static_cast<ScpiValue*>(value)->blockResponse;
  // Widening the first length makes the sum 64 bits wide, so two large segments cannot wrap to a
  // small total and slip past the header's limit.
  const uint64_t total = uint64_t{block.segment[0].length} + block.segment[1].length;
  int16_t r = writeBlockHeader(out, total);
  for (int i = 0; i < 2 && r == hap_OK; ++i) {
    const ScpiBlockSegment& segment = block.segment[i];
    if (segment.length == 0 || segment.data == nullptr) continue;
    r = unbuffered ? out->ops->putBlockUnbuff(out, segment.data, segment.length, segment.owner)
                   : out->ops->putBlock(out, segment.data, segment.length, segment.owner);
  }
  return r;
}

}  // namespace

// Writes backwards from *position and leaves it on the first digit: 305 stores '5', '0', '3' in
// turn. The do-while makes zero come out as "0". Running out of room returns hap_formatterError
// with *position already moved down to the buffer's start.
int16_t scpi_formIntToAscii(uint32_t value, char* buffer, char** position) {
  do {
    if (*position == buffer) return hap_formatterError;
    *--*position = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return hap_OK;
}

// Works on the raw bits of an f32. Returns 0 for an ordinary number with nothing written, and 1
// for a special value, telling the caller not to format it.
int scpi_check754Specials(ScpiStream* out, uint32_t bits) {
  // An exponent field of all ones marks infinity or NaN. A nonzero mantissa then means NaN;
  // otherwise the top bit gives the infinity's sign, so 0xFF800000 is written as -9.9E37.
  if ((bits & 0x7F800000u) != 0x7F800000u) return 0;
  if (bits & 0x007FFFFFu) {
    putText(out, "9.91E37");
  } else {
    putText(out, (bits & 0x80000000u) ? "-9.9E37" : "9.9E37");
  }
  return 1;
}

// Entry 0 of the unit table is a header whose exponent field selects how the output unit is found:
// by the first real entry, or by a suffix name. Other markers leave the conversion null with
// hap_OK, meaning no conversion.
int16_t scpi_findOutputSud(const ScpiSuffixEntry* unit, const ScumDescriptor** conversion) {
  *conversion = nullptr;
  if (unit == nullptr || unit[0].conversion == nullptr) return hap_OK;
  if (unit[0].exponent == SCPI_SUFFIX_DEFAULT_FIRST) {
    if (unit[1].reversedName != nullptr) *conversion = unit[1].conversion;
    return hap_OK;
  }
  if (unit[0].exponent != SCPI_SUFFIX_DEFAULT_TEXT || unit[0].reversedName == nullptr) {
    return hap_OK;
  }
  const char* name = unit[0].reversedName;
  const int length = static_cast<int>(std::strlen(name));
  // Checked before the copy, since the local buffer holds at most SCPI_SUFFIX_MAX characters plus
  // one.
  if (length > SCPI_SUFFIX_MAX) return hap_badSuffix;
  char text[SCPI_SUFFIX_MAX + 1];
  // The table stores names back to front, so "ZH" becomes "HZ" before the lookup. The copy is not
  // terminated; its length is passed instead.
  for (int k = 0; k < length; ++k) text[k] = name[length - 1 - k];
  int16_t exponent;
  // The returned index counts from 1, with 0 meaning no match, hence the index - 1 below.
  const int index = scpi_checkSuffix(length, text, unit, 1, &exponent);
  if (index == 0) return hap_badSuffix;
  *conversion = unit[index - 1].conversion;
  return hap_OK;
}

// The list ends at the first entry with a null formatter, and entry i formats opInfo->response[i],
// so both arrays must run in the same order. A null list is a command without a response and
// succeeds.
int16_t scpi_respFormatter(ScpiStream* out, const ScpiResp* respList, ScpiOpInfo* opInfo) {
  if (respList == nullptr) return hap_OK;
  for (int i = 0; respList[i].formatter != nullptr; ++i) {
    if (i > 0) {
      const int16_t r = out->ops->putChar(out, ',');
      if (r != hap_OK) return r;
    }
    void* record = opInfo->response != nullptr ? opInfo->response[i] : nullptr;
    // A missing record fails the response, but output written so far, including the comma before
    // this item, has already gone to the stream.
    if (record == nullptr) return hap_formatterError;
    const int16_t r =
        respList[i].formatter(out, record, respList[i].arg, opInfo, respList[i].unit);
    // This also stops on hap_impliedRMT, which scpi_formPyxArbAscii returns on success, so entries
    // placed after such a formatter are not written.
    if (r != hap_OK) return r;
  }
  return hap_OK;
}

// Generates the integer formatters as thin wrappers with the signature the response list calls. T
// and the type code are given separately and must agree.
#define INT_FORMATTER(name, T, type, form)                                                  \
  int16_t name(ScpiStream* out, void* value, const void*, ScpiOpInfo* opInfo,              \
               const ScpiSuffixEntry* unit) {                                               \
    return formatInteger<T>(out, value, opInfo, unit, type, form);                         \
  }
INT_FORMATTER(scpi_formPyxInt8, int8_t, SCPI_DT_I8, IntForm::Plain)
INT_FORMATTER(scpi_formPyxInt8NR1, int8_t, SCPI_DT_I8, IntForm::NR1)
INT_FORMATTER(scpi_formPyxInt8NR3, int8_t, SCPI_DT_I8, IntForm::NR3)
INT_FORMATTER(scpi_formPyxUInt8, uint8_t, SCPI_DT_U8, IntForm::Plain)
INT_FORMATTER(scpi_formPyxUInt8NR1, uint8_t, SCPI_DT_U8, IntForm::NR1)
INT_FORMATTER(scpi_formPyxUInt8NR3, uint8_t, SCPI_DT_U8, IntForm::NR3)
INT_FORMATTER(scpi_formPyxInt16, int16_t, SCPI_DT_I16, IntForm::Plain)
INT_FORMATTER(scpi_formPyxInt16NR1, int16_t, SCPI_DT_I16, IntForm::NR1)
INT_FORMATTER(scpi_formPyxInt16NR3, int16_t, SCPI_DT_I16, IntForm::NR3)
INT_FORMATTER(scpi_formPyxUInt16, uint16_t, SCPI_DT_U16, IntForm::Plain)
INT_FORMATTER(scpi_formPyxUInt16NR1, uint16_t, SCPI_DT_U16, IntForm::NR1)
INT_FORMATTER(scpi_formPyxUInt16NR3, uint16_t, SCPI_DT_U16, IntForm::NR3)
INT_FORMATTER(scpi_formPyxInt32, int32_t, SCPI_DT_I32, IntForm::Plain)
INT_FORMATTER(scpi_formPyxInt32NR1, int32_t, SCPI_DT_I32, IntForm::NR1)
INT_FORMATTER(scpi_formPyxInt32NR3, int32_t, SCPI_DT_I32, IntForm::NR3)
INT_FORMATTER(scpi_formPyxUInt32, uint32_t, SCPI_DT_U32, IntForm::Plain)
INT_FORMATTER(scpi_formPyxUInt32NR1, uint32_t, SCPI_DT_U32, IntForm::NR1)
INT_FORMATTER(scpi_formPyxUInt32NR3, uint32_t, SCPI_DT_U32, IntForm::NR3)
#undef INT_FORMATTER

int16_t scpi_formPyxFloat32NR3(ScpiStream* out, void* value, const void*, ScpiOpInfo* opInfo,
                               const ScpiSuffixEntry* unit) {
  const float f = static_cast<ScpiValue*>(value)->number.value.f32;
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  // Tested on the stored bits before any conversion, so the converter does not see NaN or
  // infinity.
  if (scpi_check754Specials(out, bits)) return hap_OK;
  double x = f;
  bool converted;
  const int16_t r = outputConversion(opInfo, unit, &f, SCPI_DT_F32, &x, SCPI_DT_F64, &converted);
  if (r != hap_OK) return r;
  // The conversion itself can overflow to infinity, so the result is tested again.
  if (!std::isfinite(x)) return writeSpecialDouble(out, x);
  // Seven digits match the precision of an f32. Widened to double, 0.1f is 0.100000001490116...,
  // and more digits would show that tail.
  return writeNR3(out, x, 7);
}

int16_t scpi_formPyxFloat64NR3(ScpiStream* out, void* value, const void*, ScpiOpInfo* opInfo,
                               const ScpiSuffixEntry* unit) {
  double x = static_cast<ScpiValue*>(value)->number.value.f64;
  // Beyond the f32 range (infinities included) and NaN are the special values.
  if (std::isnan(x) || std::fabs(x) > FLT_MAX) return writeSpecialDouble(out, x);
  // The converter reads from this copy while writing to x, so source and destination do not
  // overlap.
  const double v = x;
  bool converted;
  const int16_t r = outputConversion(opInfo, unit, &v, SCPI_DT_F64, &x, SCPI_DT_F64, &converted);
  if (r != hap_OK) return r;
  if (!std::isfinite(x)) return writeSpecialDouble(out, x);
  return writeNR3(out, x, 15);
}

int16_t scpi_formPyxBoolean(ScpiStream* out, void* value, const void*, ScpiOpInfo*,
                            const ScpiSuffixEntry*) {
  return out->ops->putChar(out, static_cast<ScpiValue*>(value)->boolean.value ? '1' : '0');
}

// Only 0 and 1 can be answered here; any other keyword value is refused, unlike the boolean
// formatter, which writes '1' for every nonzero value.
int16_t scpi_formPyxAuto(ScpiStream* out, void* value, const void*, ScpiOpInfo*,
                         const ScpiSuffixEntry*) {
  const uint32_t v = static_cast<ScpiValue*>(value)->keyword.value;
  if (v > 1) return hap_formatterError;
  return out->ops->putChar(out, v ? '1' : '0');
}

// Embedded quotes are doubled by sending the text in pieces: a"b goes out as the opening quote,
// a", an extra quote, b and the closing quote. Null or empty text gives a pair of quotes. After a
// stream error nothing further is written, not even the closing quote.
int16_t scpi_formPyxStringQuoted(ScpiStream* out, void* value, const void*, ScpiOpInfo*,
                                 const ScpiSuffixEntry*) {
  const char* text = static_cast<ScpiValue*>(value)->string.text;
  ResponseOwner* owner = static_cast<ScpiValue*>(value)->string.owner;
  int16_t r = out->ops->putChar(out, '"');
  for (const char* p = text; r == hap_OK && p != nullptr && *p != '\0';) {
    const char* quote = std::strchr(p, '"');
    if (quote == nullptr) {
      r = put(out, p, std::strlen(p), owner);
      break;
    }
    r = put(out, p, static_cast<size_t>(quote - p + 1), owner);  // the quote itself ...
    if (r == hap_OK) r = out->ops->putChar(out, '"');     // ... doubled
    p = quote + 1;
  }
  if (r == hap_OK) r = out->ops->putChar(out, '"');
  return r;
}

// Null or empty text writes nothing and still counts as success.
int16_t scpi_formPyxStringUnquoted(ScpiStream* out, void* value, const void*, ScpiOpInfo*,
                                   const ScpiSuffixEntry*) {
  const ScpiStringValue& string = static_cast<ScpiValue*>(value)->string;
  return string.text != nullptr ? put(out, string.text, std::strlen(string.text), string.owner)
                                : hap_OK;
}

int16_t scpi_formPyxArbAscii(ScpiStream* out, void* value, const void*, ScpiOpInfo*,
                             const ScpiSuffixEntry*) {
  const ScpiBlockValue& block = static_cast<ScpiValue*>(value)->block;
  // A handler that answers with a text sets only the data reference: the text up to its NUL.
  size_t length = block.count;
  if (length == 0 && block.data != nullptr) {
    length = std::strlen(reinterpret_cast<const char*>(block.data));
  }
  const int16_t r = block.data != nullptr ? put(out, block.data, length, block.owner) : hap_OK;
  // Success is reported as hap_impliedRMT even when there was no data to write; a stream error
  // takes precedence over it.
  return r == hap_OK ? hap_impliedRMT : r;
}

int16_t scpi_formDefUString(ScpiStream* out, void* value, const void*, ScpiOpInfo*,
                            const ScpiSuffixEntry*) {
  const ScpiTextResponse& reply = static_cast<ScpiValue*>(value)->text;
  return reply.text != nullptr ? put(out, reply.text, std::strlen(reply.text), reply.owner)
                               : hap_OK;
}

int16_t scpi_formUnbuffDefUString(ScpiStream* out, void* value, const void*, ScpiOpInfo*,
                                  const ScpiSuffixEntry*) {
  const char* text = static_cast<ScpiValue*>(value)->text.text;
  // This path bypasses put and its zero-length check, so empty text must be caught here to keep it
  // from the stream.
  if (text == nullptr || *text == '\0') return hap_OK;
  return out->ops->putBlockUnbuff(out, text, static_cast<uint32_t>(std::strlen(text)),
                                  static_cast<ScpiValue*>(value)->text.owner);
}

int16_t scpi_formDefDBlock(ScpiStream* out, void* value, const void*, ScpiOpInfo*,
                           const ScpiSuffixEntry*) {
  return formatDefBlock(out, value, false);
}

int16_t scpi_formUnbuffDefDBlock(ScpiStream* out, void* value, const void*, ScpiOpInfo*,
                                 const ScpiSuffixEntry*) {
  return formatDefBlock(out, value, true);
}
