// Parameter assignment, suffix resolution and the numeric conversions behind the builders:
// decimal tokens to integers (round half up on the first dropped digit, exact range limits),
// non-decimal tokens to bit patterns, and decimal tokens to floating values with the SCPI
// special values 9.9E37 (infinity) and 9.91E37 (not a number).
#include "firmware/parser/parameters.h"

#include <cmath>
#include <cstring>

#include "firmware/parser/command_tree.h"
#include "firmware/parser/decimal.h"
#include "firmware/parser/scum.h"

// Matches arriving data elements to a command's formal parameters and turns their tokens into
// stored values. scpi_parseParameter chooses the formal parameter and its slot, scpi_runBuilder
// calls the builder for the element's kind, and scpi_semCheckParm settles the parameters left over
// at the end. The first and last share the caller's cursor and offset and the parmCursor in
// opInfo, which must move in step. Decimal conversion passes through the token: scpi_resolveSuffix
// leaves unitIndex and suffixExponent there, and the conversion through scum reads them, so the
// suffix has to be resolved first.
const char* const parm_ident = "@(#)Pyx Rev: 3.00 ; parm Rev 1.00";

// Prefix letters are packed first letter high, so a lone M is -3 while MA is 6. The zero entry
// ends the search in scpi_checkSuffix.
const ScpiEngPrefix eng_table[] = {
    {'M', -3},  {'K', 3},  {'U', -6}, {('M' << 8) | 'A', 6}, {'N', -9}, {'G', 9},
    {'P', -12}, {'T', 12}, {'F', -15}, {'A', -18}, {('P' << 8) | 'E', 15},
    {('E' << 8) | 'X', 18}, {0, 0}};

namespace {

ScpiParmSlot* slotAt(ScpiOpInfo* opInfo, uint32_t offset) {
  return reinterpret_cast<ScpiParmSlot*>(opInfo->fop->values + offset);
}

// Gives an omitted parameter its slot and its pointer entry, so later parameters keep their
// positions. The offset moves on here, but the cursor is left to the caller.
void defaultParameter(const ScpiPar* par, ScpiOpInfo* opInfo, uint32_t* offset) {
  ScpiParmSlot* slot = slotAt(opInfo, *offset);
  slot->kind = SCPI_PK_DEFAULTED;
  opInfo->fop->parm[opInfo->parmCursor++] = &scpi_romDefaulted;
  *offset += scpi_parmSlotSize(par);
}

// A parameter takes a kind exactly when its function list has a builder for it; scpi_runBuilder
// relies on this and calls the pointer without a null test.
bool accepts(const ScpiFuncList* list, uint16_t kind) {
  if (list == nullptr) return false;
  switch (kind) {
    case SCPI_PK_DECIMAL: return list->decimal != nullptr;
    case SCPI_PK_STRING: return list->string != nullptr;
    case SCPI_PK_CHAR: return list->character != nullptr;
    case SCPI_PK_BLOCK: return list->block != nullptr;
    case SCPI_PK_NONDECIMAL: return list->nonDecimal != nullptr;
    case SCPI_PK_EXPRESSION: return list->expression != nullptr;
    default: return false;
  }
}

int16_t notAllowed(uint16_t kind) {
  switch (kind) {
    case SCPI_PK_STRING: return hap_stringNotAllowed;
    case SCPI_PK_CHAR: return hap_charDataNotAllowed;
    case SCPI_PK_BLOCK: return hap_blockNotAllowed;
    case SCPI_PK_EXPRESSION: return hap_exprNotAllowed;
    default: return hap_numericNotAllowed;
  }
}

// A descriptor may begin with a row that states the default suffix instead of a unit; the search
// for units then has to start at row 1.
bool isHeader(const ScpiSuffixEntry* descriptor) {
  return descriptor != nullptr && (descriptor[0].exponent == SCPI_SUFFIX_DEFAULT_TEXT ||
                                   descriptor[0].exponent == SCPI_SUFFIX_DEFAULT_FIRST);
}

// SCPI_SUFFIX_PREFIXES is a marker that the unit takes prefixes, not a power of ten, so it counts
// as exponent 0.
int16_t unitExponent(const ScpiSuffixEntry& entry) {
  return entry.exponent == SCPI_SUFFIX_PREFIXES ? 0 : entry.exponent;
}

struct AcdLimits {
  int maxDigits;     // integer digits that are already out of range
  int64_t partial;   // the largest value before the last multiplication
  int64_t positive;  // the largest positive value
  int64_t negative;  // the largest negative magnitude, -1 for unsigned types
};

// Converts through a 64-bit magnitude and applies the sign last. The digits are read as a whole
// number scaled by the exponent, with a nonzero first digit unless the value is zero.
int16_t cvtAcd(const ScpiToken* token, int extra, const AcdLimits& limits, int64_t* out) {
  const ScpiDecimal& d = token->number;
  // Zero leaves before the sign is looked at, so a negative zero is accepted for unsigned types
  // too.
  if (d.digits[0] == 0) {
    *out = 0;
    return hap_OK;
  }
  // n is the number of digits before the decimal point: 5 for 32767.5, 0 for 0.5, negative for
  // 0.05.
  const int n = d.exponent + extra + SCPI_DECIMAL_DIGITS;
  if (n >= limits.maxDigits) return hap_argOutOfRange;
  int64_t v = 0;
  if (n > 0) {
    for (int k = 0; k < n - 1; ++k) v = v * 10 + d.digits[k];
    // For int16, 32770 stops here because 3277 exceeds 3276, while 32769 passes with 3276 and is
    // refused by the final limit.
    if (v > limits.partial) return hap_argOutOfRange;
    v = v * 10 + d.digits[n - 1];
  }
  // Rounding precedes the range checks: 32767.5 becomes 32768 and is refused, but -32767.5 becomes
  // -32768 and fits. With n at 0 the first digit decides, so 0.5 gives 1; with n below 0 the
  // result stays 0.
  if (n >= 0 && n < SCPI_DECIMAL_DIGITS && d.digits[n] > 4) ++v;
  if (d.sign == 1) {
    // An unsigned type refuses any nonzero negative number, even -0.4, which would round to zero.
    if (limits.negative < 0 || v > limits.negative) return hap_argOutOfRange;
    *out = -v;
  } else {
    if (v > limits.positive) return hap_argOutOfRange;
    *out = v;
  }
  return hap_OK;
}

// The first number is one more than the digit count of the type's limit, the second is the
// positive limit divided by ten.
constexpr AcdLimits kInt16 = {6, 3276, 32767, 32768};
constexpr AcdLimits kUInt16 = {6, 6553, 65535, -1};
constexpr AcdLimits kInt32 = {11, 214748364, 2147483647LL, 2147483648LL};
constexpr AcdLimits kUInt32 = {11, 429496729, 4294967295LL, -1};

// The value is written only when it converts within the limits.
template <typename T>
int16_t cvtAcdTo(const ScpiToken* token, int extra, const AcdLimits& limits, T* value) {
  int64_t v;
  const int16_t r = cvtAcd(token, extra, limits, &v);
  if (r == hap_OK) *value = static_cast<T>(v);
  return r;
}

// Records a matched suffix on the token; index 0 is no match.
int16_t acceptSuffix(ScpiToken* token, int index, int16_t exponent) {
  if (index == 0) return hap_badSuffix;
  token->unitIndex = static_cast<int16_t>(index);
  token->suffixExponent = exponent;
  return hap_OK;
}

}  // namespace

// Walks forward from the current formal parameter until one accepts the kind, defaulting optional
// ones on the way; a string given where an optional number comes first thus lands on the next
// parameter that takes strings. On success, cursor and offset still point at the accepted
// parameter, so the caller must advance both before the next call. Defaults recorded before an
// error are not undone.
int16_t scpi_parseParameter(const ScpiPar* const** cursor, uint16_t kind, ScpiOpInfo* opInfo,
                            uint32_t* offset, ScpiParmSlot** slot) {
  for (;;) {
    const ScpiPar* par = *cursor != nullptr ? **cursor : nullptr;
    if (par == nullptr) return hap_tooManyParameters;
    if (accepts(par->funcList, kind)) {
      ScpiParmSlot* s = slotAt(opInfo, *offset);
      s->kind = kind;
      opInfo->fop->parm[opInfo->parmCursor++] = &s->value;
      *slot = s;
      return hap_OK;
    }
    if (!par->optional) return notAllowed(kind);
    defaultParameter(par, opInfo, offset);
    ++*cursor;
  }
}

// Called once no more data elements follow: remaining optional parameters are defaulted, and the
// first mandatory one ends the walk with an error.
int16_t scpi_semCheckParm(const ScpiPar* const** cursor, ScpiOpInfo* opInfo, uint32_t* offset) {
  for (; *cursor != nullptr && **cursor != nullptr; ++*cursor) {
    const ScpiPar* par = **cursor;
    if (!par->optional) return hap_tooFewParameters;
    defaultParameter(par, opInfo, offset);
  }
  return hap_OK;
}

int16_t scpi_runBuilder(const ScpiPar* par, uint16_t kind, ScpiToken* token,
                        ScpiOpInfo* opInfo, ScpiValue* value) {
  const ScpiFuncList* list = par->funcList;
  switch (kind) {
    case SCPI_PK_DECIMAL: return list->decimal(token, opInfo, value, par->suffix);
    case SCPI_PK_STRING: return list->string(token, opInfo, value);
    case SCPI_PK_CHAR:
      return list->character(token, opInfo, value, opInfo->work, par->enumTable);
    case SCPI_PK_BLOCK: return list->block(token, opInfo, value, opInfo->inStream, opInfo->work);
    case SCPI_PK_NONDECIMAL: return list->nonDecimal(token, opInfo, value);
    case SCPI_PK_EXPRESSION: return list->expression(token, opInfo, value);
    default: return hap_systemError;
  }
}

// Compares from the end of the suffix, which is why names are stored reversed. For MV, the name V
// matches the tail and the M left over is looked up as a prefix, giving -3. Earlier entries win,
// so table order matters. The result is the entry's index plus one, counting a header row, or 0
// with exponent untouched.
int scpi_checkSuffix(int length, const char* suffix, const ScpiSuffixEntry* entries, int first,
                     int16_t* exponent) {
  for (int i = first; entries[i].reversedName != nullptr; ++i) {
    const char* name = entries[i].reversedName;
    const int nameLength = static_cast<int>(std::strlen(name));
    if (nameLength > length || nameLength == 0) continue;
    bool tailMatches = true;
    for (int k = 0; k < nameLength; ++k) {
      if (suffix[length - 1 - k] != name[k]) {
        tailMatches = false;
        break;
      }
    }
    if (!tailMatches) continue;
    const int left = length - nameLength;
    if (left == 0) {
      *exponent = unitExponent(entries[i]);
      return i + 1;
    }
    // What is left can only be a prefix, which has one or two letters, and only marked units take
    // one.
    if (left > 2 || entries[i].exponent != SCPI_SUFFIX_PREFIXES) continue;
    const uint16_t packed =
        left == 1 ? static_cast<uint8_t>(suffix[0])
                  : static_cast<uint16_t>((static_cast<uint8_t>(suffix[0]) << 8) |
                                          static_cast<uint8_t>(suffix[1]));
    for (const ScpiEngPrefix* p = eng_table; p->characters != 0; ++p) {
      if (p->characters == packed) {
        *exponent = p->power;
        return i + 1;
      }
    }
  }
  return 0;
}

// Without a header row, a missing suffix is valid and leaves unitIndex at 0, meaning no unit. With
// one, the default is recorded as if it had been sent.
int16_t scpi_resolveSuffix(ScpiToken* token, const ScpiSuffixEntry* descriptor) {
  token->suffixExponent = 0;
  token->unitIndex = 0;
  const bool header = isHeader(descriptor);
  const int first = header ? 1 : 0;
  int16_t exponent = 0;
  if (token->suffixLength == 0) {
    if (!header) return hap_OK;
    if (descriptor[0].exponent == SCPI_SUFFIX_DEFAULT_FIRST) {
      if (descriptor[1].reversedName == nullptr) return hap_OK;
      // unitIndex counts from one and includes the header, so row 1 is 2.
      token->unitIndex = 2;
      token->suffixExponent = unitExponent(descriptor[1]);
      return hap_OK;
    }
    // The default suffix text, stored reversed like every name.
    const char* name = descriptor[0].reversedName;
    if (name == nullptr) return hap_OK;
    char text[SCPI_SUFFIX_MAX + 1];
    const int length = static_cast<int>(std::strlen(name));
    if (length > SCPI_SUFFIX_MAX) return hap_badSuffix;
    // Turned back into reading order, a stored VK becomes KV and goes through the same search as a
    // received suffix, prefix included. No terminator is needed because the length is passed
    // along.
    for (int k = 0; k < length; ++k) text[k] = name[length - 1 - k];
    const int index = scpi_checkSuffix(length, text, descriptor, first, &exponent);
    return acceptSuffix(token, index, exponent);
  }
  if (descriptor == nullptr) return hap_suffixNotAllowed;
  const int index = scpi_checkSuffix(token->suffixLength, token->suffix, descriptor, first,
                                     &exponent);
  return acceptSuffix(token, index, exponent);
}

int16_t scpi_cvtAcdInt16(const ScpiToken* token, int16_t* value, int extraExponent) {
  return cvtAcdTo(token, extraExponent, kInt16, value);
}

int16_t scpi_cvtAcdUInt16(const ScpiToken* token, uint16_t* value, int extraExponent) {
  return cvtAcdTo(token, extraExponent, kUInt16, value);
}

int16_t scpi_cvtAcdInt32(const ScpiToken* token, int32_t* value, int extraExponent) {
  return cvtAcdTo(token, extraExponent, kInt32, value);
}

int16_t scpi_cvtAcdUInt32(const ScpiToken* token, uint32_t* value, int extraExponent) {
  return cvtAcdTo(token, extraExponent, kUInt32, value);
}

// Builds the pattern digit by digit, bitsPerDigit bits at a time. Letters must be capitals: F
// gives 15, but f would give 47. An empty text gives 0.
int16_t convertNonD(ScpiToken* token, uint32_t dataType, uint32_t* value) {
  const uint32_t bits = static_cast<uint32_t>(token->bitsPerDigit);
  // The mask covers the bits that the next shift would push out: for radix 16 with 4 bits it is
  // 0xF0000000. FFFFFFFF fits, a ninth digit after it does not, and leading zeros never trip it.
  token->overflowMask = static_cast<uint32_t>(token->radix - 1) << (32 - bits);
  uint32_t v = 0;
  for (const char* p = token->digitText; *p != '\0'; ++p) {
    if (v & token->overflowMask) return hap_argOutOfRange;
    const uint32_t digit = *p <= '9' ? static_cast<uint32_t>(*p - '0')
                                     : static_cast<uint32_t>(*p - 'A' + 10);
    v = (v << bits) + digit;
  }
  // Signed types are checked by width, not by value, so FF is accepted for an 8-bit signed
  // parameter as a bit pattern.
  if ((dataType == SCPI_DT_I8 || dataType == SCPI_DT_U8) && v > 0xFF) return hap_argOutOfRange;
  if ((dataType == SCPI_DT_I16 || dataType == SCPI_DT_U16) && v > 0xFFFF) {
    return hap_argOutOfRange;
  }
  *value = v;
  return hap_OK;
}

// The conversion through the value converter for a parameter whose units name conversions.
int16_t scpi_convertThroughScum(ScpiToken* token, ScpiOpInfo* opInfo, void* destination,
                                uint32_t dataType, const ScpiSuffixEntry* suffix) {
  if (opInfo == nullptr || opInfo->scum == nullptr) return hap_systemError;
  // The sum is formed in 32 bits so that it can be tested before being narrowed to the number's
  // 16-bit exponent.
  const int32_t exponent = token->number.exponent + token->suffixExponent;
  if (exponent < INT16_MIN || exponent > INT16_MAX) return hap_argOutOfRange;
  // This changes the token itself, so a second call on the same token would apply the suffix
  // exponent twice.
  token->number.exponent = static_cast<int16_t>(exponent);
  // A null source tells the converter that no unit was recorded; the destination unit comes from
  // the descriptor's first row.
  const ScumDescriptor* source =
      token->unitIndex > 0 ? suffix[token->unitIndex - 1].conversion : nullptr;
  return opInfo->scum->convert(opInfo->scum, destination, &token->number,
                               static_cast<uint8_t>(dataType), suffix[0].conversion,
                               SCPI_DT_DECIMAL, source);
}

// Resolves the suffix, converts by one of two routes, then maps the special values. The
// destination is written only on success.
int16_t buildFloat64(ScpiToken* token, ScpiOpInfo* opInfo, double* value,
                     const ScpiSuffixEntry* suffix) {
  const int16_t r = scpi_resolveSuffix(token, suffix);
  if (r != hap_OK) return r;
  double x = 0.0;
  if (suffix != nullptr && suffix[0].conversion != nullptr) {
    const int16_t c = scpi_convertThroughScum(token, opInfo, &x, SCPI_DT_F64, suffix);
    if (c != hap_OK) return c;
  } else if (cvt_BCD2Float64(&token->number, &x, token->suffixExponent) != 0) {
    return hap_argOutOfRange;
  }
  const double magnitude = std::fabs(x);
  // The tests use narrow bands rather than equality, since a converted decimal need not be exact,
  // and they see the value after suffix scaling. Infinity is taken with either sign, not-a-number
  // only when positive, so -9.91E37 falls through to the range error, as does 9.95E37.
  if (magnitude >= 9.9e37 && magnitude <= 9.9001e37) {
    x = x > 0 ? HUGE_VAL : -HUGE_VAL;
  } else if (x >= 9.9099e37 && x <= 9.9101e37) {
    x = std::nan("");
  } else if (magnitude >= 9.9e37) {
    return hap_argOutOfRange;
  }
  *value = x;
  return hap_OK;
}
