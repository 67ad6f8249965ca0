// The lexer of program messages. One code of look-ahead: at most one code is pushed back to the
// stream, and a stream event met inside a token is never pushed back but returned as its
// happening, so that the parse loop sees every device clear and end of input.
#include "firmware/parser/lexer.h"

#include "firmware/parser/work_area.h"

// Turns the codes of an input stream into tokens. A class table picks the branch in scpi_lex,
// which passes mnemonics, decimals, strings and '#' forms to their own readers; these fill the
// ScpiToken and keep string text and nondecimal digits in the work area. One return value carries
// either the token type or a happening. For a block only the header is read, so the caller has to
// take the data with scpi_lexBlock or discard it with scpi_lexDrainBlock before the next token.
// scpi_lexCleanup skips the remainder of a message.
const char* const lex_ident = "@(#)Pyx Rev: 3.00 ; lex Rev 1.00";

namespace {

struct LexTable {
  int8_t cls[SCPI_LEX_TABLE_SIZE];
};

// Later assignments override earlier ones, so the order counts: newline is first marked as white
// with the other control codes and then gets its own class. A code that is not named stays
// invalid.
constexpr LexTable buildLexTable() {
  LexTable t{};
  for (int c = 0; c < SCPI_LEX_TABLE_SIZE; ++c) t.cls[c] = SCPI_CC_INVALID;
  for (int c = 0; c < 0x20; ++c) t.cls[c] = SCPI_CC_WHITE;
  t.cls[static_cast<int>(' ')] = SCPI_CC_WHITE;
  t.cls[static_cast<int>('\n')] = SCPI_CC_NEWLINE;
  for (int c = 'A'; c <= 'Z'; ++c) t.cls[c] = SCPI_CC_LETTER;
  for (int c = 'a'; c <= 'z'; ++c) t.cls[c] = SCPI_CC_LETTER;
  for (int c = '0'; c <= '9'; ++c) t.cls[c] = SCPI_CC_DIGIT;
  t.cls[static_cast<int>('_')] = SCPI_CC_UNDERSCORE;
  t.cls[static_cast<int>('#')] = SCPI_CC_HASH;
  t.cls[static_cast<int>('"')] = SCPI_CC_QUOTE;
  t.cls[static_cast<int>('\'')] = SCPI_CC_QUOTE;
  t.cls[static_cast<int>(':')] = SCPI_CC_COLON;
  t.cls[static_cast<int>(';')] = SCPI_CC_SEMICOLON;
  t.cls[static_cast<int>('?')] = SCPI_CC_QUERY;
  t.cls[static_cast<int>('(')] = SCPI_CC_LPAREN;
  t.cls[static_cast<int>(')')] = SCPI_CC_RPAREN;
  t.cls[static_cast<int>('*')] = SCPI_CC_STAR;
  t.cls[static_cast<int>('+')] = SCPI_CC_PLUS;
  t.cls[static_cast<int>('-')] = SCPI_CC_MINUS;
  t.cls[static_cast<int>('.')] = SCPI_CC_POINT;
  t.cls[static_cast<int>('/')] = SCPI_CC_SLASH;
  t.cls[static_cast<int>(',')] = SCPI_CC_COMMA;
  t.cls[static_cast<int>('$')] = SCPI_CC_DOLLAR;
  t.cls[static_cast<int>('@')] = SCPI_CC_AT;
  t.cls[SCPI_CH_END] = SCPI_CC_END;
  t.cls[SCPI_CH_END_BLOCK] = SCPI_CC_END;
  t.cls[SCPI_CH_TRIGGER] = SCPI_CC_TRIGGER;
  // Relies on the event codes being numbered without a gap from SCPI_CH_DCAS to SCPI_CH_EOF.
  for (int c = SCPI_CH_DCAS; c <= SCPI_CH_EOF; ++c) t.cls[c] = SCPI_CC_EVENT;
  return t;
}

constexpr LexTable kLexTable = buildLexTable();

int16_t next(ScpiStream* in) { return in->getCharFast(in); }
void pushBack(ScpiStream* in) { in->ops->ungetChar(in); }

// Puts the offending code back so that the next reader, such as scpi_lexCleanup, still meets it.
// Use it only when the last code read is not an event.
int16_t fail(ScpiStream* in, int16_t hap) {
  pushBack(in);
  return hap;
}

int16_t eventHap(int16_t code) {
  switch (code) {
    case SCPI_CH_DCAS: return hap_DCAS;
    case SCPI_CH_UNTERMINATED: return hap_unterminated;
    case SCPI_CH_INTERRUPTED: return hap_interrupted;
    default: return hap_EOF;  // end of input, or a stream that failed
  }
}

bool isDigit(int16_t c) { return c >= '0' && c <= '9'; }
bool isEvent(int16_t c) { return scpi_lexClass(c) == SCPI_CC_EVENT; }
bool isWhite(int16_t c) { return scpi_lexClass(c) == SCPI_CC_WHITE; }
bool isLetter(int16_t c) { return scpi_lexClass(c) == SCPI_CC_LETTER; }

// The characters are stored in upper case without a terminator, so mnemonicLength alone marks the
// end.
int16_t lexMnemonic(ScpiStream* in, ScpiToken* token, int16_t c) {
  token->mnemonicLength = 0;
  for (;;) {
    const int cls = scpi_lexClass(c);
    if (cls == SCPI_CC_LETTER || cls == SCPI_CC_DIGIT || cls == SCPI_CC_UNDERSCORE) {
      if (token->mnemonicLength == SCPI_MNEMONIC_MAX) return fail(in, hap_IDTooLong);
      token->mnemonic[token->mnemonicLength++] = static_cast<char>(scpi_lexToUpper(c));
      c = next(in);
      continue;
    }
    // A directly following '?' or ':' is consumed and reported in the token type. Any other code,
    // except an event, goes back to the stream for the next token.
    if (c == '?') return SCPI_TK_MNEMONIC_QUERY;
    if (c == ':') return SCPI_TK_MNEMONIC_COLON;
    if (cls == SCPI_CC_EVENT) return eventHap(c);
    pushBack(in);
    return SCPI_TK_MNEMONIC;
  }
}

// Reads an optional exponent starting at *c; leaves the code after it in *c. *suffixE is set
// when an 'E' turned out to be the first suffix character (the code after it is pushed back).
int16_t lex_exponent(int16_t* c, ScpiStream* in, int32_t* exponent, bool* suffixE) {
  *exponent = 0;
  *suffixE = false;
  if (*c != 'e' && *c != 'E') return hap_OK;
  int16_t d = next(in);
  if (isEvent(d)) return eventHap(d);
  // After the 'E' only a digit, a sign or white space can continue an exponent. In "2EV" the 'V'
  // is pushed back, and since only one code can be, the 'E' is reported through suffixE instead.
  if (!isDigit(d) && d != '+' && d != '-' && !isWhite(d)) {
    pushBack(in);
    *suffixE = true;
    return hap_OK;
  }
  while (isWhite(d)) {
    d = next(in);
    if (isEvent(d)) return eventHap(d);
  }
  bool negative = false;
  if (d == '+' || d == '-') {
    negative = d == '-';
    d = next(in);
    if (isEvent(d)) return eventHap(d);
  }
  if (!isDigit(d)) return fail(in, hap_badDecimal);
  int32_t value = 0;
  while (isDigit(d)) {
    // Tested before the multiplication, so the value stays within 16 bits: 3275 followed by 9
    // gives 32759, while 3276 followed by any further digit is refused.
    if (value > 3275) return fail(in, hap_exponentTooLarge);
    value = value * 10 + (d - '0');
    d = next(in);
    if (isEvent(d)) return eventHap(d);
  }
  *exponent = negative ? -value : value;
  *c = d;
  return hap_OK;
}

// The rest of a string after its buffer is full: read and dropped up to the closing quote.
int16_t drainString(ScpiStream* in, int16_t quote) {
  for (;;) {
    const int16_t c = next(in);
    const int cls = scpi_lexClass(c);
    if (cls == SCPI_CC_EVENT) return eventHap(c);
    if (cls == SCPI_CC_END || cls == SCPI_CC_TRIGGER) return fail(in, hap_stringInvalid);
    if (c != quote) continue;
    // A doubled quote stands for one quote inside the text, so only a quote followed by something
    // else closes the string.
    const int16_t after = next(in);
    if (after == quote) continue;
    if (isEvent(after)) return eventHap(after);
    pushBack(in);
    return hap_tooMuchData;
  }
}

int16_t lexString(ScpiStream* in, ScpiToken* token, ScpiMemHeader* work, int16_t quote) {
  // The length is unknown until the closing quote, so the maximum is allocated first and cut down
  // to the text and its terminator afterwards.
  char* text = static_cast<char*>(scpi_memAlloc(SCPI_STRING_MAX + 1, work));
  if (text == nullptr) {
    // The string's text must not be left in the input, where it would be read as commands.
    return drainString(in, quote);
  }
  int length = 0;
  for (;;) {
    const int16_t c = next(in);
    const int cls = scpi_lexClass(c);
    if (cls == SCPI_CC_EVENT) return eventHap(c);
    // Newline has a class of its own and is therefore kept as text; an end code or a trigger
    // before the closing quote makes the string invalid.
    if (cls == SCPI_CC_END || cls == SCPI_CC_TRIGGER) return fail(in, hap_stringInvalid);
    if (c > 0xFF) return hap_invalidChar;
    char ch = static_cast<char>(c);
    if (c == quote) {
      const int16_t after = next(in);
      // When the second code is also a quote, both have been consumed and ch is stored once, so
      // a""b becomes a"b.
      if (after != quote) {
        if (isEvent(after)) return eventHap(after);
        pushBack(in);
        break;
      }
    }
    // Checked before storing, which keeps the last byte free for the terminator. The character
    // just read is dropped along with the rest.
    if (length == SCPI_STRING_MAX) {
      return drainString(in, quote);
    }
    text[length++] = ch;
  }
  text[length] = '\0';
  scpi_memReAlloc(text, static_cast<uint32_t>(length + 1), work);
  token->stringLength = static_cast<int16_t>(length);
  token->stringText = text;
  return SCPI_TK_STRING;
}

// Expects upper case. The 99 is above every radix in use, so a letter such as 'G' fails the
// caller's range test.
int digitValue(int16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

int16_t lexHash(ScpiStream* in, ScpiToken* token, ScpiMemHeader* work) {
  int16_t c = next(in);
  if (isEvent(c)) return eventHap(c);
  if (isDigit(c)) {
    // The first digit tells how many length digits follow: "#215" has n = 2 and a count of 15.
    // With "#0" no length follows and the block is indefinite. Nine digits at most keep the count
    // within 32 bits.
    const int n = c - '0';
    token->blockCount = 0;
    token->indefinite = n == 0 ? 1 : 0;
    for (int i = 0; i < n; ++i) {
      c = next(in);
      if (isEvent(c)) return eventHap(c);
      if (!isDigit(c)) return fail(in, hap_badBlock);
      token->blockCount = token->blockCount * 10 + static_cast<uint32_t>(c - '0');
    }
    return SCPI_TK_BLOCK;
  }
  const int16_t letter = scpi_lexToUpper(c);
  int radix;
  int bits;
  switch (letter) {
    case 'H': radix = 16; bits = 4; break;
    case 'Q': radix = 8; bits = 3; break;
    case 'B': radix = 2; bits = 1; break;
    default: return fail(in, hap_badNonDType);
  }
  // 255 significant digits and their terminator.
  char* digits = static_cast<char*>(scpi_memAlloc(SCPI_NONDECIMAL_DIGITS_MAX + 1, work));
  if (digits == nullptr) return hap_tooMuchData;
  c = next(in);
  if (isEvent(c)) return eventHap(c);
  if (!isLetter(c) && !isDigit(c)) return fail(in, hap_badNonDDigit);
  int length = 0;
  while (isLetter(c) || isDigit(c)) {
    const int16_t upper = scpi_lexToUpper(c);
    const int value = digitValue(upper);
    if (value >= radix) return hap_badNonDDigit;
    // Leading zeros are not stored and do not use up the digit limit, so "#H00FF" yields "FF".
    if (length > 0 || value != 0) {
      if (length == SCPI_NONDECIMAL_DIGITS_MAX) return fail(in, hap_argOutOfRange);
      digits[length++] = static_cast<char>(upper);
    }
    c = next(in);
    if (isEvent(c)) return eventHap(c);
  }
  pushBack(in);
  // Only zeros were read, so one is put back to keep the digit text from being empty.
  if (length == 0) digits[length++] = '0';
  digits[length] = '\0';
  scpi_memReAlloc(digits, static_cast<uint32_t>(length + 1), work);
  token->radix = static_cast<int16_t>(radix);
  token->digitText = digits;
  token->overflowMask = 0;
  token->bitsPerDigit = static_cast<int16_t>(bits);
  return SCPI_TK_NONDECIMAL;
}

}  // namespace

const int8_t (&scpi_lexTab)[SCPI_LEX_TABLE_SIZE] = kLexTable.cls;

// Negative codes come from a failed stream and count as events, which makes each reader stop on
// them. Both range tests must precede the table access.
int scpi_lexClass(int16_t code) {
  if (code < 0) return SCPI_CC_EVENT;
  if (code >= SCPI_LEX_TABLE_SIZE) return SCPI_CC_INVALID;
  return scpi_lexTab[code];
}

int16_t scpi_lexToUpper(int16_t character) {
  // Clearing bit 0x20 maps 'a' (0x61) to 'A' (0x41).
  return (character >= 'a' && character <= 'z') ? static_cast<int16_t>(character & ~0x20)
                                                : character;
}

// Builds the number as a fixed array of digits, filled from the left, and a power of ten. The sign
// is not touched, so the caller must set it beforehand. White space is allowed before the exponent
// and before the suffix.
int16_t scpi_lexRestOfDecimal(ScpiToken* token, int haveCharacter, int16_t c, ScpiStream* in) {
  ScpiDecimal& number = token->number;
  for (uint8_t& d : number.digits) d = 0;
  token->suffixLength = 0;
  token->suffixExponent = 0;
  token->unitIndex = 0;
  if (!haveCharacter) c = next(in);
  int stored = 0;
  bool point = false;
  bool zeroSeen = false;
  int32_t scale = 0;
  bool significant = false;
  for (;;) {
    if (c == '0') {
      zeroSeen = true;
      // Zeros between the point and the first significant digit only move the scale: in "0.05" the
      // zero gives -1 and the 5 then makes it -2.
      if (point) --scale;
    } else if (c == '.') {
      if (point) return fail(in, hap_badDecimal);
      point = true;
    } else if (c >= '1' && c <= '9') {
      significant = true;
      break;
    } else if (isEvent(c)) {
      // With at least one zero seen, any other code ends a valid number; a point with no digit at
      // all is an error.
      return eventHap(c);
    } else if (zeroSeen) {
      break;
    } else {
      return fail(in, hap_badDecimal);
    }
    c = next(in);
  }
  if (significant) {
    for (;;) {
      if (isDigit(c)) {
        // Digits beyond the array are dropped without rounding. Before the point each dropped
        // digit raises the scale by one to keep the magnitude; after the point it has no effect.
        if (stored < SCPI_DECIMAL_DIGITS) {
          number.digits[stored++] = static_cast<uint8_t>(c - '0');
          if (point) --scale;
        } else if (!point) {
          ++scale;
        }
      } else if (c == '.') {
        if (point) return fail(in, hap_badDecimal);
        point = true;
      } else if (isEvent(c)) {
        return eventHap(c);
      } else {
        break;
      }
      c = next(in);
    }
  }
  // The array counts as one integer of full width, so its unused positions on the right act as
  // trailing zeros and are taken off the scale. For "0.05" one digit is stored, and the scale
  // falls by the remaining width.
  scale -= SCPI_DECIMAL_DIGITS - stored;
  if (scale <= -32768 || scale > 32766) return fail(in, hap_decimalTooLong);
  while (isWhite(c)) {
    c = next(in);
    if (isEvent(c)) return eventHap(c);
  }
  int32_t exponent;
  bool suffixE;
  const int16_t expResult = lex_exponent(&c, in, &exponent, &suffixE);
  if (expResult != hap_OK) return expResult;
  // The limit applies to the sum, so the written exponent and the scale can offset each other
  // before the result is narrowed to 16 bits.
  const int32_t total = exponent + scale;
  if (total < -32768 || total > 32767) return fail(in, hap_exponentTooLarge);
  number.exponent = static_cast<int16_t>(total);
  bool inSuffix = false;
  if (suffixE) {
    // Restores the 'E' that lex_exponent took for an exponent; the next read returns the code it
    // pushed back, so "2EV" ends with the suffix "EV".
    token->suffix[token->suffixLength++] = 'E';
    c = next(in);
    inSuffix = true;
  } else {
    while (isWhite(c)) {
      c = next(in);
      if (isEvent(c)) return eventHap(c);
    }
    inSuffix = isLetter(c) || c == '/';
  }
  if (inSuffix) {
    for (;;) {
      if (isEvent(c)) return eventHap(c);
      // Digits, '-' and '.' are accepted only inside a suffix, since it has to begin with a letter
      // or '/'.
      if (!(isLetter(c) || isDigit(c) || c == '-' || c == '/' || c == '.')) break;
      if (token->suffixLength == SCPI_SUFFIX_MAX) return fail(in, hap_suffixTooLong);
      token->suffix[token->suffixLength++] = static_cast<char>(scpi_lexToUpper(c));
      c = next(in);
    }
  } else if (isEvent(c)) {
    return eventHap(c);
  }
  token->suffix[token->suffixLength] = '\0';
  pushBack(in);
  return SCPI_TK_DECIMAL;
}

int16_t scpi_lex(ScpiStream* in, ScpiToken* token, ScpiMemHeader* work) {
  int16_t c = next(in);
  switch (scpi_lexClass(c)) {
    case SCPI_CC_WHITE:
      // A whole run of white space becomes one token. An event met at its end is returned in place
      // of that token.
      for (;;) {
        c = next(in);
        if (isWhite(c)) continue;
        if (isEvent(c)) return eventHap(c);
        pushBack(in);
        return SCPI_TK_WHITE;
      }
    case SCPI_CC_LETTER:
      return lexMnemonic(in, token, c);
    case SCPI_CC_PLUS:
    case SCPI_CC_MINUS: {
      token->number.sign = c == '-' ? 1 : 0;
      c = next(in);
      if (isEvent(c)) return eventHap(c);
      // The number must follow its sign directly; white space between them is an error.
      if (!isDigit(c) && c != '.') return fail(in, hap_badDecimal);
      return scpi_lexRestOfDecimal(token, 1, c, in);
    }
    case SCPI_CC_DIGIT:
    case SCPI_CC_POINT:
      token->number.sign = 0;
      return scpi_lexRestOfDecimal(token, 1, c, in);
    case SCPI_CC_HASH:
      return lexHash(in, token, work);
    case SCPI_CC_QUOTE:
      return lexString(in, token, work, c);
    case SCPI_CC_SEMICOLON: return SCPI_TK_SEMICOLON;
    case SCPI_CC_COMMA: return SCPI_TK_COMMA;
    case SCPI_CC_STAR: return SCPI_TK_STAR;
    case SCPI_CC_QUERY: return SCPI_TK_QUERY;
    case SCPI_CC_COLON: return SCPI_TK_COLON;
    case SCPI_CC_LPAREN: return SCPI_TK_EXPRESSION;
    case SCPI_CC_RPAREN: return SCPI_TK_RPAREN;
    case SCPI_CC_AT: return SCPI_TK_AT;
    case SCPI_CC_NEWLINE:
    case SCPI_CC_END: return SCPI_TK_END;
    case SCPI_CC_TRIGGER: return SCPI_TK_TRIGGER;
    case SCPI_CC_EVENT: return eventHap(c);
    case SCPI_CC_DOLLAR:
      c = next(in);
      // Only '1' to '9' may follow, and just one digit is taken.
      if (c >= '1' && c <= '9') {
        token->dollar = static_cast<int16_t>(c - '0');
        return SCPI_TK_DOLLAR;
      }
      if (isEvent(c)) return eventHap(c);
      return fail(in, hap_invalidChar);
    default:
      return hap_invalidChar;
  }
}

// A newline is consumed as the end of the message. End codes and events are pushed back instead,
// so that the parse loop still sees them; triggers are discarded like ordinary characters.
void scpi_lexCleanup(ScpiStream* in) {
  for (;;) {
    const int16_t c = next(in);
    if (c < 0) return;  // a failed stream: nothing more to discard
    if (c == '\n') return;
    if (c <= 0xFF || c == SCPI_CH_TRIGGER || c >= SCPI_LEX_TABLE_SIZE) continue;
    pushBack(in);
    return;
  }
}

int16_t scpi_lexBlock(ScpiStream* in, int indefinite, uint8_t* buffer, uint32_t count,
                      uint32_t* received) {
  uint32_t got = 0;
  // getBlock can deliver less than asked for, so it is called until the buffer is full or it has
  // nothing more to give.
  while (got < count) {
    const int32_t n = in->ops->getBlock(in, buffer + got, count - got);
    if (n <= 0) break;
    got += static_cast<uint32_t>(n);
  }
  *received = got;
  // The code after the data decides the outcome, and an event takes precedence over the length
  // checks.
  const int16_t c = next(in);
  if (isEvent(c)) return eventHap(c);
  pushBack(in);
  if (got < count) {
    // For an indefinite block count is merely the buffer's capacity, so fewer bytes are normal if
    // the end code follows.
    if (indefinite && c == SCPI_CH_END_BLOCK) return hap_OK;
    // One byte short with the end code next means that the last data byte was a newline taken as
    // the terminator. With count 5 and 4 bytes received, the newline is stored as the fifth.
    if (!indefinite && got + 1 == count && c == SCPI_CH_END_BLOCK) {
      buffer[got] = '\n';
      *received = count;
      return hap_OK;
    }
    return hap_badBlock;
  }
  // The buffer is full but the indefinite block goes on; for a definite block the following code
  // simply belongs to the next token.
  if (indefinite && c != SCPI_CH_END_BLOCK) return hap_tooMuchData;
  return hap_OK;
}

int16_t scpi_lexDrainBlock(ScpiStream* in, int indefinite, uint32_t count) {
  uint8_t scratch[256];
  uint32_t remaining = count;
  // An indefinite block has no count to run down, so its loop ends only when getBlock returns
  // nothing. The data passes through a small local buffer and needs no work area.
  while (indefinite || remaining > 0) {
    const uint32_t ask = indefinite || remaining > sizeof scratch ? sizeof scratch : remaining;
    const int32_t n = in->ops->getBlock(in, scratch, ask);
    if (n <= 0) break;
    if (!indefinite) remaining -= static_cast<uint32_t>(n);
  }
  const int16_t c = next(in);
  if (isEvent(c)) return eventHap(c);
  pushBack(in);
  return hap_OK;
}
