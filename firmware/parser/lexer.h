// The lexer of program messages: turns the codes of a parser's input stream into tokens (header
// mnemonics, separators, decimal and non-decimal numbers, strings, block headers) and the
// stream's events into happenings. Token texts come from the parser's work area. Runs in the
// parser task that owns the stream.
#pragma once

#include <cstdint>

#include "firmware/parser/scpi_objects.h"

// Character classes, indexed by stream code 0 .. 0x106.
constexpr int SCPI_LEX_TABLE_SIZE = 0x107;
extern const int8_t (&scpi_lexTab)[SCPI_LEX_TABLE_SIZE];

enum ScpiCharClass : int8_t {
  SCPI_CC_LETTER = 0,
  SCPI_CC_DIGIT = 1,
  SCPI_CC_UNDERSCORE = 2,
  SCPI_CC_WHITE = 3,
  SCPI_CC_HASH = 4,
  SCPI_CC_QUOTE = 5,
  SCPI_CC_INVALID = 6,
  SCPI_CC_COLON = 7,
  SCPI_CC_SEMICOLON = 8,
  SCPI_CC_QUERY = 9,
  SCPI_CC_LPAREN = 10,
  SCPI_CC_RPAREN = 11,
  SCPI_CC_STAR = 15,
  SCPI_CC_PLUS = 16,
  SCPI_CC_MINUS = 17,
  SCPI_CC_POINT = 18,
  SCPI_CC_SLASH = 19,
  SCPI_CC_COMMA = 20,
  SCPI_CC_NEWLINE = 25,
  SCPI_CC_END = 26,
  SCPI_CC_EVENT = 27,
  SCPI_CC_TRIGGER = 28,
  SCPI_CC_DOLLAR = 30,
  SCPI_CC_AT = 31,
};

// The class of a stream code. Codes above the table are invalid characters; a negative code is a
// failed stream, which reads as an event (end of input).
int scpi_lexClass(int16_t code);

// Next token code (positive) or a happening (negative).
int16_t scpi_lex(ScpiStream* in, ScpiToken* token, ScpiMemHeader* work);
// Reads a decimal number whose first character is given (haveCharacter 1) or read first.
int16_t scpi_lexRestOfDecimal(ScpiToken* token, int haveCharacter, int16_t character,
                              ScpiStream* in);
// Discards data bytes and triggers up to and including the next newline; stops at (and pushes
// back) an end of message or another event.
void scpi_lexCleanup(ScpiStream* in);
int16_t scpi_lexToUpper(int16_t character);
// Reads block data into buffer: count bytes for a definite block, at most count for an
// indefinite one (ended by 0x101). hap_OK, hap_badBlock, hap_tooMuchData or a stream event.
int16_t scpi_lexBlock(ScpiStream* in, int indefinite, uint8_t* buffer, uint32_t count,
                      uint32_t* received);
// Reads and drops a block's data (the bytes of a block that cannot be kept), with the same
// end rules as scpi_lexBlock. hap_OK or a stream event.
int16_t scpi_lexDrainBlock(ScpiStream* in, int indefinite, uint32_t count);

extern const char* const lex_ident;
