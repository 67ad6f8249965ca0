// The macro language core of the command processor: lexer, parser, expressions, variables, objects
// (scalars, arrays, matrices), the command and function registry and the interpreter that runs a
// text or a macro file. It includes no Windows header: the Win32 shell (platform/host/zarn)
// installs the hook table below for everything that needs the window system (message line, string
// table, message dispatch between statements, the macro folder).
//
// Threads: the core is single-threaded. Every call comes from the thread that runs the shell (the
// interpreter, handlers, hooks). A handler may run a text again (cp_RunText) or read and set
// variables; the interpreter is re-entrant to the depth CP_RUN_DEPTH_MAX.
//
// Statuses: int, 0 for success, otherwise a number of a text (the program's string table, or the
// core's own numbers below, whose texts cp_CoreStatusText gives) or an error-stack handle. Every
// function here returns a status unless it says otherwise.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

// ---- The core's own statuses --------------------------------------------------------------------
constexpr int CP_ST_NOMEM = 5012;          // no memory for the parser (or another core object)
constexpr int CP_ST_COMMA_OR_END = 6002;   // a comma or the end of the line was expected
constexpr int CP_ST_VAR_UNKNOWN = 6003;    // no variable of that name (or not of the kind asked)
constexpr int CP_ST_TYPE = 6004;           // a text where a number belongs, or the other way round
constexpr int CP_ST_DIV_ZERO = 6005;       // division by zero
constexpr int CP_ST_MATH = 6006;           // out of a function's domain, or a result out of range
constexpr int CP_ST_FUNC_UNKNOWN = 6007;   // no function of that name
constexpr int CP_ST_TOO_MANY_ARGS = 6008;  // more arguments than the command or function takes
constexpr int CP_ST_TOO_DEEP = 6009;       // expression or IF/WHILE nesting deeper than allowed
constexpr int CP_ST_TOO_LONG = 6010;       // a line, text or name longer than allowed
constexpr int CP_ST_TOO_LARGE = 6011;      // a matrix or array larger than allowed
constexpr int CP_ST_MACRO_DEPTH = 6012;    // macro files (or runs) nested deeper than allowed
constexpr int CP_ST_CMD_UNKNOWN = 6013;    // neither a command nor a macro file of that name
constexpr int CP_ST_BLOCK = 6014;          // IF/ELSE/ENDIF or WHILE/ENDWHILE out of order
constexpr int CP_ST_INDEX = 6015;          // a matrix or array index out of range
constexpr int CP_ST_NOT_FOUND = 6016;      // no list element with that key
constexpr int CP_ST_REGISTRATION = 6017;   // a registration with a bad name, handler or type list
constexpr int CP_ST_NO_RESULT = 6018;      // a function handler that returned 0 without a result
constexpr int CP_ST_NO_TEXT = 6019;        // no string-table text for a variable's name
constexpr int CP_ST_BAD_OBJECT = 6020;     // not a live object of the class asked
constexpr int CP_ST_SYNTAX = 6030;         // syntax error
constexpr int CP_ST_WRONG_ARG = 6032;      // wrong argument (the handler names its position)
constexpr int CP_ST_STOPPED = 6054;        // stopped by the user
constexpr int CP_ST_MISSING_ARG = 6058;    // a required argument is missing
constexpr int CP_ST_OBJECT_STORE = 6074;   // an object or list element could not be stored

// The text of one of the core's own statuses above, or null for any other number.
const char *cp_CoreStatusText(int status);

// ---- Limits (outside input beyond them gives a status, never a crash) ---------------------------
constexpr int CP_LINE_MAX = 4096;          // characters of one macro line
constexpr int CP_STRING_MAX = 4096;        // characters of a text value
constexpr int CP_NAME_MAX = 199;           // characters of a name (variable, command, function)
constexpr int CP_ARGS_MAX = 31;            // declared arguments of a command or function
constexpr int CP_EXPR_DEPTH_MAX = 64;      // nesting of parentheses, operators and function calls
constexpr int CP_BLOCK_DEPTH_MAX = 64;     // nesting of IF and WHILE blocks in one text
constexpr int CP_RUN_DEPTH_MAX = 32;       // nesting of running texts (macro files calling others)
constexpr int CP_MACRO_SIZE_MAX = 1 << 20; // bytes of one macro file's text
constexpr long CP_OBJECT_ELEMS_MAX = 1000000;  // elements of one matrix or array

// ---- Argument types and argument records --------------------------------------------------------
// Type bytes of a declaration. A matrix argument's byte is the low 8 bits of the class id of
// "MATRX" (cp_GetObjectClassId).
constexpr unsigned char CP_TYPE_NUMBER = 0x00;  // a number expression
constexpr unsigned char CP_TYPE_TEXT = 0x01;    // a string expression, or bare text as written
constexpr unsigned char CP_TYPE_NAME = 0xFE;    // a bare word (a keyword or a variable's name)
constexpr unsigned char CP_TYPE_END = 0xFF;     // ends a packed type word early

// Kinds of filled slots.
constexpr int CP_ARG_NUMBER = 0;
constexpr int CP_ARG_TEXT = 1;
constexpr int CP_ARG_NAME = 2;
constexpr int CP_ARG_MATRIX = 3;

// One argument slot. `value` comes first, so a handler's record reads as `double **args`: entry
// n - 1 points at slot n's value, null when argument n was omitted. The slot and its text live for
// the length of the handler's call.
//  number: value = the expression's value, text = "".
//  text:   text = the string's value (or the bare text, blanks trimmed), value = 0.
//  name:   text = the word as written; value = the number it spells, or the value of the numeric
//          variable it names, else 0.
//  matrix: object = the matrix (a MATRX object, borrowed for the call), text = the variable's name.
// A whole-line command gets one text slot, args[0], holding its line (command word included).
struct CpArg {
  double value;
  int kind;
  const char *text;
  void *object;
};
static_assert(std::is_standard_layout_v<CpArg>, "CpArg is read through a pointer to its value");

// The rest of the slot whose value `arg` points at (args[n - 1]); -1, "" and null for a null arg.
int cp_ArgKind(const double *arg);
const char *cp_ArgText(const double *arg);
void *cp_ArgObject(const double *arg);

// ---- Registration -------------------------------------------------------------------------------
typedef int (*CpCommandHandler)(double **args);
typedef int (*CpFunctionHandler)(double **args, void **result);  // result: scalr_Create(result, v)

// Names are matched without regard to case. Registering a name again replaces its declaration and
// handler and succeeds. Statuses: CP_ST_REGISTRATION (null or empty name, a name longer than
// CP_NAME_MAX or not a valid identifier, null handler, more than CP_ARGS_MAX types, an unknown
// type byte), CP_ST_NOMEM, or the injected status (cp_TestRegistrationFault).

// One entry of cp_AddCommands: a packed type word holds up to four type bytes, the first
// argument's in the lowest byte; 0xFF ends the list early (0xFF alone: no arguments); a non-zero
// word without 0xFF declares four arguments; the word 0 registers a whole-line command.
struct CpCommandEntry {
  const char *name;
  CpCommandHandler handler;
  unsigned int typeWord;
};

// Registers `count` entries of the table, in order, stopping at the first failure (the entries
// before it stay registered). `available` is the number of entries in the table; count must not
// exceed it (CP_ST_REGISTRATION).
int cp_AddCommandTable(const CpCommandEntry *entries, int count, int available);

namespace cp_detail {
inline void FillEntries(CpCommandEntry *) {}
template <typename Word, typename... Rest>
inline void FillEntries(CpCommandEntry *entry, const char *name, CpCommandHandler handler,
                        Word typeWord, Rest... rest) {
  static_assert(std::is_integral_v<Word>, "a command's type word is an integer");
  entry->name = name;
  entry->handler = handler;
  entry->typeWord = static_cast<unsigned int>(typeWord);
  FillEntries(entry + 1, rest...);
}
}  // namespace cp_detail

// cp_AddCommands(count, name, handler, type word, name, handler, type word, ...): checked at
// compile time for (name, handler, integer) triples.
template <typename... Rest>
int cp_AddCommands(int count, Rest... rest) {
  static_assert(sizeof...(Rest) > 0 && sizeof...(Rest) % 3 == 0,
                "cp_AddCommands takes a name, a handler and a type word per command");
  CpCommandEntry entries[sizeof...(Rest) / 3];
  cp_detail::FillEntries(entries, rest...);
  return cp_AddCommandTable(entries, count, static_cast<int>(sizeof...(Rest) / 3));
}

// A command with a list of `count` type bytes (0 to CP_ARGS_MAX). reserved*: pass 0.
int cp_AddSpecialCmd(const char *name, CpCommandHandler handler, int reserved1, int count,
                     const unsigned char *types, int reserved2, int reserved3);

// A macro function with `count` typed arguments (0 to CP_ARGS_MAX), called in expressions as
// NAME(arg, ...) (or NAME alone when it takes no argument and no variable has that name).
// reserved: pass 0.
int cp_AddFunction(const char *name, CpFunctionHandler handler, int count,
                   const unsigned char *types, int reserved);

// The class id of an object class ("MATRX", "ARRAY", "SCALR"; case ignored), 0 for an unknown
// name. This is a value, not a status. A matrix argument's type byte is its low 8 bits.
int cp_GetObjectClassId(const char *className);

// Test control: after `successes` more successful single registrations (each command or function
// counts one), every registration fails with `status` until called again; status 0 ends it.
void cp_TestRegistrationFault(int successes, int status);

// ---- Variables ----------------------------------------------------------------------------------
// Names end with '$' for text variables; names are matched without regard to case. A macro file
// runs with variables of its own level; a name read there is looked up in that level, then at the
// top level (the command line's). Names that begin with '_' always live at the top level. Setting
// a name changes it where the lookup finds it, else creates it in the running level.
// Statuses: CP_ST_VAR_UNKNOWN (missing, or holding another kind), CP_ST_TYPE (a number into a '$'
// name or a text into another), CP_ST_TOO_LONG (name or text beyond its limit), CP_ST_SYNTAX (not
// a valid name).

int cp_GetScalar(const char *name, double *value);    // non-zero when missing; value untouched
int cp_SetScalar(const char *name, double value);
// Copies the text into buffer[0..size-1], always terminated (size > 0); CP_ST_TOO_LONG when it had
// to be cut (the cut text is still delivered).
int cp_GetString(const char *name, char *buffer, int size);
int cp_SetString(const char *name, const char *text);
// The variable whose name is string-table text `textId` (through the loadText hook; CP_ST_NO_TEXT
// when it gives none).
int cp_SetScalarById(int textId, double value);
int cp_GetStringById(int textId, char *buffer, int size);
// Makes the running level's variable `name` a top-level one (it moves there, replacing a top-level
// variable of that name), so the command line and other macros see it. A top-level variable: 0.
int cp_SetTopVariable(const char *name);
// Stores `object` under `name`: on success the variable owns it (a SCALR object becomes a plain
// number and is released); on failure the caller still owns it and releases it (cp_OpCall).
int cp_SetObject(const char *name, void *object);
// The object a variable holds, borrowed (valid until the variable changes).
int cp_GetObject(const char *name, void **object);

// ---- Objects ------------------------------------------------------------------------------------
// Objects are created by the calls below and released by cp_OpCall(object, 0, 0, 0) or by the
// variable that holds them. A pointer that is not a live object gives CP_ST_BAD_OBJECT, never a
// crash. An object's handle (obj_GetObjHandle) is the object itself: the matrx_* calls take either.
int obj_GetObjHandle(void *object, void **handle);
// A rows x cols matrix of zeros. CP_ST_TOO_LARGE unless 1 <= rows, cols and rows*cols <=
// CP_OBJECT_ELEMS_MAX.
int matrx_Create(void **object, int rows, int cols);
int matrx_GetDim(void *handle, int *rows, int *cols);
int matrx_GetElem(void *handle, int row, int col, double *value);  // 0-based; CP_ST_INDEX outside
int matrx_SetElem(void *handle, int row, int col, double value);
// An array (class ARRAY) of `count` reals copied from values (null: zeros); 1 to
// CP_OBJECT_ELEMS_MAX elements.
int array_Create(void **object, int count, const double *values);
// A scalar object (class SCALR) holding value, stored into *result (a function's result).
int scalr_Create(void **result, double value);
// Operation 0 releases the object. Other operations: CP_ST_SYNTAX.
int cp_OpCall(void *object, int operation, void *arg1, void *arg2);
// Test control: the number of live objects.
int cp_TestLiveObjects();

// ---- The list class -----------------------------------------------------------------------------
// A list of fixed-size elements kept in the order of `compare` (negative, 0, positive as strcmp),
// which also finds an element by its key fields. The list copies elements in and out.
typedef int (*CpListCompare)(const void *a, const void *b);
class CLList {
 public:
  CLList(int elementSize, CpListCompare compare);
  CLList(const CLList &) = delete;
  CLList &operator=(const CLList &) = delete;
  ~CLList();

 private:
  struct Impl;
  Impl *impl_;
  friend int CVList_GetElem(CLList *list, void *element);
  friend int CVList_SetElem(CLList *list, const void *element);
  friend int CVList_DelElem(CLList *list, const void *element);
  friend int CVList_Empty(CLList *list);
  friend int CVList_Count(const CLList *list);
};
// Finds the element that compares equal to `element` and copies it into `element`; CP_ST_NOT_FOUND.
int CVList_GetElem(CLList *list, void *element);
// Inserts the element in order, or replaces the one that compares equal; CP_ST_NOMEM, or
// CP_ST_OBJECT_STORE for a list in a bad state (size 0 or no comparison).
int CVList_SetElem(CLList *list, const void *element);
// Removes the element that compares equal; CP_ST_NOT_FOUND.
int CVList_DelElem(CLList *list, const void *element);
// Removes every element.
int CVList_Empty(CLList *list);
// The number of elements (a value, not a status).
int CVList_Count(const CLList *list);

// ---- Lexer and parser (for handlers of whole-line commands) -------------------------------------
constexpr int CP_TOKEN_IDENT = 20;     // a name: letters, digits, '_', optionally ending in '$'
constexpr int CP_TOKEN_NUMBER = 21;    // a number: TokenValue
constexpr int CP_TOKEN_STRING = 22;    // a quoted string ("" inside stands for "): TokenText
constexpr int CP_TOKEN_END = 23;       // nothing more: the end of the line or a '!' comment
constexpr int CP_TOKEN_COMMA = 24;
constexpr int CP_TOKEN_LPAREN = 25;
constexpr int CP_TOKEN_RPAREN = 26;
constexpr int CP_TOKEN_OPERATOR = 27;  // + - * / ^ = <> < > <= >= # : TokenText
constexpr int CP_TOKEN_BAD = 28;       // a character no token begins with, an open string, too long

// The lexer: stands on a current token of its input.
class CLex {
 public:
  CLex();
  // Copies the text (null: empty) and stands before its first token.
  void SetInput(const char *text);
  // The type of the current token (lexed at the current position when not yet).
  int GetToken();
  // Moves past the current token (lexing it first when needed).
  void Advance();
  // The current token's text: a name as written, a string's content, a number or an operator as
  // written; "" for the end.
  const char *TokenText();
  double TokenValue();  // a number token's value, else 0
  // The text from the current token on (blanks before it skipped), up to the end of the input;
  // it stays valid until the next SetInput.
  const char *GetRestOfLine();
  // Offsets into the input: where the current token begins, and where lexing continues.
  size_t TokenStart();
  size_t Position() const { return pos_; }
  void SetPosition(size_t position);  // stands before the token at `position`

 private:
  void Lex();
  std::string input_;
  size_t pos_ = 0;
  size_t start_ = 0;
  bool lexed_ = false;
  int type_ = CP_TOKEN_END;
  std::string text_;
  double value_ = 0.0;
};

// The parser: a lexer plus the evaluator of macro expressions over the current variables.
class CParse {
 public:
  CParse();
  ~CParse();
  CParse(const CParse &) = delete;
  CParse &operator=(const CParse &) = delete;
  CLex *Lex() { return &lex_; }
  void SetInput(const char *text) { lex_.SetInput(text); }
  int GetToken() { return lex_.GetToken(); }
  void Advance() { lex_.Advance(); }
  const char *TokenText() { return lex_.TokenText(); }
  double TokenValue() { return lex_.TokenValue(); }
  const char *GetRestOfLine() { return lex_.GetRestOfLine(); }
  // Evaluates a number expression from the current token on and leaves the parser on the token
  // after it. An empty expression (the current token is the end or a comma) succeeds and leaves
  // *value as it was, so *value can hold a starting value. Statuses: those of expressions.
  int ScalarExprAnalyze(double *value);
  // As ScalarExprAnalyze for a text expression; the text into buffer[0..size-1] (CP_ST_TOO_LONG
  // when it does not fit). An empty expression leaves the buffer as it was.
  int StringExprAnalyze(char *buffer, int size);

 private:
  CLex lex_;
};

// Splits `text` at its commas (not those inside quotes or parentheses; a '!' outside quotes ends
// it) into exactly `maxFields` fields (1 to 64), each with its blanks trimmed; a field that is
// empty or all blanks is "" (omitted), as are the fields after the last one written.
// CP_ST_TOO_MANY_ARGS when more fields were written, CP_ST_SYNTAX for an open quote or an
// unbalanced parenthesis, CP_ST_TOO_LONG for a text beyond CP_LINE_MAX.
int cp_SeparateInput(const char *text, int maxFields, std::vector<std::string> *fields);

// ---- Hooks the shell installs -------------------------------------------------------------------
// Any hook may be null: the core then does the least it needs (no message, no text, no stop, no
// macro files).
struct CpHooks {
  // Puts a text in the message line and the log (kind 0 a message, 1 an error, 9 an error with a
  // beep).
  void (*putMessage)(int kind, const char *text);
  // String-table text `id` into buffer[0..size-1] (terminated); its length, 0 when there is none.
  int (*loadText)(int id, char *buffer, int size);
  // Shows the status that stopped a macro or command line (once, where it stopped). `detail` is
  // the core's own explanation for errors it found itself (the offending name or token), else
  // null; file and line tell where (file "" for a command line). Without this hook the core puts
  // cp_CoreStatusText or the loadText text (or the number) with putMessage kind 1.
  void (*showStatus)(int status, const char *detail, const char *file, int line);
  // Called before every statement: dispatches waiting messages; non-zero when the user asked the
  // run to stop (the run then ends with CP_ST_STOPPED).
  int (*betweenStatements)();
  // Reads the macro file that an unregistered command word names: its text, and its path for
  // reports. 0, or a status (CP_ST_CMD_UNKNOWN when there is no such file).
  int (*readMacro)(const char *name, std::string *text, std::string *path);
};
// Installs a copy of the table (null: none).
void cp_SetHooks(const CpHooks *hooks);

// ---- Running ------------------------------------------------------------------------------------
// Runs a text of one or more lines (a command line, or a macro's text) in the running level (the
// top level when nothing runs). `source` names it in reports (null or "": a command line).
// Returns 0 when it ran to its end, or the status that stopped it (shown through showStatus).
int cp_RunText(const char *text, const char *source);
// Runs the macro file `name` (through readMacro) at a level of its own, as its command word would.
int cp_RunMacro(const char *name);
// Where the innermost running text stands: its source ("" for a command line, or when nothing
// runs) and its 1-based line (0 when nothing runs).
const char *cp_CurrentFile();
int cp_CurrentLine();
// The nesting of running texts (0: nothing runs). A value, not a status.
int cp_RunDepth();
// Clears every variable, registration, ONERROR setting and the registration fault; keeps the hooks.
// Only when nothing runs.
void cp_CoreReset();
