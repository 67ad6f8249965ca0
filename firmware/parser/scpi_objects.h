// The parser library's shared layouts: happening codes, the operation tables of every library
// object in slot order, the handle names, the generated command-table records (trees, nodes,
// parameter and response descriptors), the value records that builders write and stubs read, the
// operation record `fop` and the evaluation state `opInfo`.
//
// The library, the start-up and command-access layer and the generated command tables all read
// these definitions, so a slot order or a record field is fixed here once. Fields are named; the
// host is 64-bit, so no code may rely on the 32-bit byte offsets of the original target. Limits on
// content (work-area size, string and block lengths, mnemonic lengths) are those of the target.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "firmware/services/response_owner.h"

// ---- happening codes -----------------------------------------------------------------------
// Every result of the library is an i16 happening; hap_OK is success. Codes that steer the parse
// loop (hap_resourceNotLocked .. hap_languageSwitch) are never filed as errors.

constexpr int16_t hap_OK = 0;
constexpr int16_t hap_esrOperationComplete = 4;
constexpr int16_t hap_stbSetDataAvailable = 5;
constexpr int16_t hap_stbClearDataAvailable = 6;
constexpr int16_t hap_rnsSetStartRepeat = 10;
constexpr int16_t hap_rnsClearStopRepeat = 11;
constexpr int16_t hap_rnsClearStartRepeat = 12;
constexpr int16_t hap_rnsSetStopRepeat = 13;
constexpr int16_t hap_rnsSetStart = 14;
constexpr int16_t hap_rnsClearStop = 15;
constexpr int16_t hap_rnsClearStart = 16;
constexpr int16_t hap_rnsSetStop = 17;
constexpr int16_t hap_rnsSetNotReady = 18;
constexpr int16_t hap_rnsClearReady = 19;
constexpr int16_t hap_rnsClearNotReady = 20;
constexpr int16_t hap_rnsSetReady = 21;
constexpr int16_t hap_rnsClearRunReady = 22;
constexpr int16_t hap_rnsSetRunNotReady = 23;
constexpr int16_t hap_rnsSetRunReady = 24;
constexpr int16_t hap_rnsClearRunNotReady = 25;
constexpr int16_t hap_rnsSetBufferOverflow = 26;
constexpr int16_t hap_rnsClearBufferOverflow = 27;
constexpr int16_t hap_rnsSetPrepareForRun = 28;
constexpr int16_t hap_rnsClearPrepareForRun = 29;
constexpr int16_t hap_rnsQMTEventSet = 30;
constexpr int16_t hap_rnsAllQMTEventsClr = 31;
constexpr int16_t hap_rnsOpLevelChanged = 32;
constexpr int16_t hap_rnsFaultStatChanged = 33;
constexpr int16_t hap_rnsZoneChanged = 34;
constexpr int16_t hap_rnsQMTEventCleared = 41;
constexpr int16_t hap_rnsRCIReadyChanged = 42;
constexpr int16_t hap_rnsDataRecCompleted = 43;
constexpr int16_t hap_rnsLUIRecvMsgPosted = 44;
constexpr int16_t hap_rnsLUIXmitMsgPosted = 45;
constexpr int16_t hap_rnsConnectChanged = 46;
constexpr int16_t hap_rnsInstReadyChanged = 47;
constexpr int16_t hap_rnsInstAcqChanged = 48;
constexpr int16_t hap_rnsInstParmChanged = 49;

constexpr int16_t hap_outOfMemory = -5;
constexpr int16_t hap_syntax = -6;
constexpr int16_t hap_execGenError = -8;
constexpr int16_t hap_suffixNotAllowed = -9;
constexpr int16_t hap_queryGenError = -10;
constexpr int16_t hap_argOutOfRange = -11;
constexpr int16_t hap_unterminated = -12;
constexpr int16_t hap_interrupted = -13;
constexpr int16_t hap_deadlocked = -14;
constexpr int16_t hap_responseNotAllowed = -15;
constexpr int16_t hap_IDTooLong = -16;
constexpr int16_t hap_badNonDDigit = -17;
constexpr int16_t hap_badBlock = -18;
constexpr int16_t hap_badNonDType = -19;
constexpr int16_t hap_badDecimal = -20;
constexpr int16_t hap_stringInvalid = -21;
constexpr int16_t hap_stringTooLong = -22;
constexpr int16_t hap_decimalTooLong = -23;
constexpr int16_t hap_exprTooLong = -24;
constexpr int16_t hap_exprInvalid = -25;
constexpr int16_t hap_exprCharInvalid = -26;
constexpr int16_t hap_enumNotFound = -27;
constexpr int16_t hap_keyIgnored = -28;
constexpr int16_t hap_validOnlyInsideMacro = -30;
constexpr int16_t hap_badSuffix = -31;
constexpr int16_t hap_headerNotFound = -32;
constexpr int16_t hap_treePathInvalid = -33;
constexpr int16_t hap_cantRedefineMacro = -34;
constexpr int16_t hap_badMacroName = -35;
constexpr int16_t hap_macroNotFound = -36;
constexpr int16_t hap_tooFewParameters = -37;
constexpr int16_t hap_tooManyParameters = -38;
constexpr int16_t hap_invalidChar = -39;
constexpr int16_t hap_noCharTable = -40;
constexpr int16_t hap_invalidWithinMacro = -41;
constexpr int16_t hap_macroRecursion = -42;
constexpr int16_t hap_badMessageSep = -43;
constexpr int16_t hap_numericOverflow = -45;
constexpr int16_t hap_numericNotAllowed = -46;
constexpr int16_t hap_charDataNotAllowed = -47;
constexpr int16_t hap_stringNotAllowed = -48;
constexpr int16_t hap_blockNotAllowed = -49;
constexpr int16_t hap_exprNotAllowed = -50;
constexpr int16_t hap_tooMuchData = -52;
constexpr int16_t hap_suffixTooLong = -53;
constexpr int16_t hap_GETNotAllowed = -54;
constexpr int16_t hap_systemError = -56;
constexpr int16_t hap_illegalParmValue = -57;
constexpr int16_t hap_exponentTooLarge = -58;
constexpr int16_t hap_subopOutOfRange = -59;
constexpr int16_t hap_formatterError = -60;
constexpr int16_t hap_cmdGenError = -64;
constexpr int16_t hap_wrongParamType = -65;
constexpr int16_t hap_macroExecError = -66;
constexpr int16_t hap_numericDataError = -67;
constexpr int16_t hap_fail = -78;
constexpr int16_t hap_SCUMSystemError = -80;
constexpr int16_t hap_SCUMISReadFail = -81;
constexpr int16_t hap_SCUMDivByZero = -82;
constexpr int16_t hap_SCUMInvalidHandle = -83;
constexpr int16_t hap_MCATBadLanguage = -84;
// The thirteen failure codes of the floating-point support; all filed as -310.
constexpr int16_t hap_FP[13] = {-79, -85, -86, -87, -88, -89, -90, -91, -92, -93, -94, -95, -63};
// Parse-loop steering codes.
constexpr int16_t hap_languageSwitch = -96;
constexpr int16_t hap_rootChange = -97;
constexpr int16_t hap_TRG = -98;
constexpr int16_t hap_impliedRMT = -99;
constexpr int16_t hap_emptyPME = -100;
constexpr int16_t hap_groupExecuteTrigger = -101;
constexpr int16_t hap_DCAS = -102;
constexpr int16_t hap_EOF = -103;
constexpr int16_t hap_hapReported = -104;
constexpr int16_t hap_resourceNotLocked = -105;
// Error-class happenings.
constexpr int16_t hap_std_cmdNoTextError = -199;
constexpr int16_t hap_alt_cmdNoTextError = -198;
constexpr int16_t hap_std_execNoTextError = -299;
constexpr int16_t hap_alt_execNoTextError = -298;
constexpr int16_t hap_std_deviceNoTextError = -399;
constexpr int16_t hap_alt_deviceNoTextError = -398;
constexpr int16_t hap_std_queryNoTextError = -499;
constexpr int16_t hap_alt_queryNoTextError = -498;

// ---- stream codes ----------------------------------------------------------------------------
// A stream delivers data bytes 0..255 and these events above them.
constexpr int16_t SCPI_CH_END = 0x100;       // end of message
constexpr int16_t SCPI_CH_END_BLOCK = 0x101; // end of message that also ends an indefinite block
constexpr int16_t SCPI_CH_TRIGGER = 0x102;
constexpr int16_t SCPI_CH_DCAS = 0x103;
constexpr int16_t SCPI_CH_UNTERMINATED = 0x104;
constexpr int16_t SCPI_CH_INTERRUPTED = 0x105;
constexpr int16_t SCPI_CH_EOF = 0x106;
constexpr int16_t SCPI_CH_END_RESPONSE = 0x10A;  // output only: newline carrying the end

// Stream control codes (passed by reference to the stream's control operation).
extern const uint32_t ioc_release_error;  // 6
extern const uint32_t ioc_eom_parsed;     // 7
extern const uint32_t ioc_valid_query;    // 8

// ---- handle and function names ---------------------------------------------------------------
namespace scpiname {
constexpr const char* semeval = "semeval";
constexpr const char* hapreporter = "hapreporter";
constexpr const char* scpiHapreporter = "scpiHapreporter";
constexpr const char* scum = "scum";
constexpr const char* inStream = "inStream";
constexpr const char* outStream = "outStream";
constexpr const char* scpiDebug = "scpiDebug";
constexpr const char* languageHandle = "languageHandle";
constexpr const char* opInfo = "opInfo";
constexpr const char* PMTNotify = "PMTNotify";
constexpr const char* DCASNotify = "DCASNotify";
constexpr const char* istate = "istate";
constexpr const char* memmgr = "memmgr";
constexpr const char* cargo = "cargo";
constexpr const char* ramHandle = "ramHandle";
constexpr const char* istateSignal = "istateSignal";
constexpr const char* stream = "stream";
constexpr const char* mcat = "mcat";
constexpr const char* errorNotify = "errorNotify";
}  // namespace scpiname

// ---- objects ---------------------------------------------------------------------------------
// An object is one block from a memory manager that begins with its operations in slot order;
// every operation takes the object itself first.

struct PyxMemMgr;
struct ScpiStream;
struct ScpiHandle;
struct ScpiOpInfo;
struct ScpiFop;
struct ScpiToken;
struct ScpiMemHeader;
struct SeHandle;
struct HrReporter;
struct SdbgRecord;
struct PyxIStateHandle;
struct PyxSCUMHandle;
struct ScumDescriptor;
struct RegisterDescriptor;
struct CatalogueMessage;
struct RlLockList;

// Memory manager: nine operations and nothing else.
struct PyxMemMgr {
  int (*memInitialize)(PyxMemMgr* mm);
  void (*memClose)(PyxMemMgr* mm);
  void* (*memMalloc)(PyxMemMgr* mm, size_t size);
  void* (*memCalloc)(PyxMemMgr* mm, size_t count, size_t size);
  void* (*memRealloc)(PyxMemMgr* mm, void* block, size_t size);
  int (*memFree)(PyxMemMgr* mm, void* block);
  void (*memFreeAll)(PyxMemMgr* mm);
  int (*memVerifyMemory)(PyxMemMgr* mm);
  int (*memMemoryInfo)(PyxMemMgr* mm);
};

// A resolver maps a table reference or descriptor onto the one to use (fifth operation); used by
// trees, evaluator tables, state vectors, locks and catalogues that carry one.
struct PyxResolver {
  void* reserved[4];
  int16_t (*resolve)(PyxResolver* resolver, const void* stored, uint32_t index,
                     const void** usable);
};

// Stream operations, slot order of every scpiStream (the debugger stream has the same slots).
struct ScpiStreamOps {
  ScpiStream* (*open)(PyxMemMgr* mm);
  int16_t (*close)(ScpiStream* s);
  int16_t (*getChar)(ScpiStream* s);
  void (*ungetChar)(ScpiStream* s);
  int32_t (*getBlock)(ScpiStream* s, uint8_t* buffer, uint32_t n);
  int16_t (*putChar)(ScpiStream* s, int16_t code);
  // owner (null for bytes nobody frees) hears from the stream when the piece's bytes went out:
  // at once for a copied block, as the client reads them for one sent where it lies.
  int16_t (*putBlock)(ScpiStream* s, const void* data, uint32_t length, ResponseOwner* owner);
  int16_t (*putBlockUnbuff)(ScpiStream* s, const void* data, uint32_t length,
                            ResponseOwner* owner);
  int16_t (*putCall)(ScpiStream* s);
  int16_t (*putWait)(ScpiStream* s);
  int16_t (*control)(ScpiStream* s, const uint32_t* code);
  int16_t (*status)(ScpiStream* s);
  int16_t (*spollSet)(ScpiStream* s, uint8_t bits);
  int16_t (*spollClear)(ScpiStream* s, uint8_t mask);
  uint8_t (*spollRead)(ScpiStream* s);
  int16_t (*spollEnSet)(ScpiStream* s, uint8_t mask);
  uint8_t (*spollEnRead)(ScpiStream* s);
};

// Every stream begins with these three fields; the lexer calls the first one directly.
struct ScpiStream {
  int16_t (*getCharFast)(ScpiStream* s);
  const ScpiStreamOps* ops;
  union {
    PyxMemMgr* memmgr;     // a stream of the message-queue driver
    SdbgRecord* debugger;  // a debugger stream: its debugger record
  };
};

// Text record filled by the debugger's getCurrentCommand.
constexpr int SDBG_TEXT_SIZE = 254;
struct SdbgCommandText {
  char text[SDBG_TEXT_SIZE];
};

// Debugger record: its nine operations, each called with the debugger stream first.
struct SdbgRecord {
  int16_t (*errorFound)(ScpiStream* dbg, int16_t hap);
  int (*getCurrentCommand)(ScpiStream* dbg, SdbgCommandText* record);
  int16_t (*commandComplete)(ScpiStream* dbg, uint8_t endOfMessage);
  int16_t (*switchOnOff)(ScpiStream* dbg, int state);
  int16_t (*close)(ScpiStream* dbg);
  void* (*getFunction)(ScpiStream* dbg, const char* name, void** arg);
  void* (*getHandle)(ScpiStream* dbg, const char* name);
  int16_t (*registerFunction)(ScpiStream* dbg, const char* name, void* function, void* arg);
  int16_t (*registerHandle)(ScpiStream* dbg, const char* name, void* handle);
};

// Status reporter operations (the session wrapper and the tees share the first slots).
using HrErrorNotify = void (*)(HrReporter* reporter, int16_t number, void* arg);
struct HrReporter {
  int (*write)(HrReporter* r, int16_t hap);
  int (*writeString)(HrReporter* r, int16_t hap, const char* format, ...);
  int (*vWriteString)(HrReporter* r, int16_t hap, const char* format, va_list args);
  int (*writeMcatString)(HrReporter* r, int16_t hap, const CatalogueMessage* message, ...);
  int (*vWriteMcatString)(HrReporter* r, int16_t hap, const CatalogueMessage* message,
                          va_list args);
  int16_t (*close)(HrReporter* r);
  const char* (*getHapErrorText)(HrReporter* r, int16_t hap);
  int16_t (*convertHap)(HrReporter* r, int16_t hap);
  int (*cmdErrorChk)(HrReporter* r, int16_t hap);
  int (*specialAction)(HrReporter* r, int16_t hap);
  int16_t (*readString)(HrReporter* r, int16_t size, int16_t* number, char* text);
  int (*readHapCond)(HrReporter* r, int16_t hap, uint16_t* value);
  int16_t (*enable)(HrReporter* r, const RegisterDescriptor* reg, int16_t mask);
  int16_t (*readEnable)(HrReporter* r, const RegisterDescriptor* reg, uint16_t* value);
  int16_t (*cls)(HrReporter* r);
  int16_t (*readCond)(HrReporter* r, const RegisterDescriptor* reg, uint16_t* value);
  int16_t (*readEvent)(HrReporter* r, const RegisterDescriptor* reg, uint16_t* value);
  int16_t (*rise)(HrReporter* r, const RegisterDescriptor* reg, uint16_t value);
  int16_t (*readRise)(HrReporter* r, const RegisterDescriptor* reg, uint16_t* value);
  int16_t (*fall)(HrReporter* r, const RegisterDescriptor* reg, uint16_t value);
  int16_t (*readFall)(HrReporter* r, const RegisterDescriptor* reg, uint16_t* value);
  int16_t (*registerHandle)(HrReporter* r, const char* name, void* object);
  void* (*getHandle)(HrReporter* r, const char* name);
  int16_t (*registerFunction)(HrReporter* r, const char* name, HrErrorNotify function,
                              void* arg);
  HrErrorNotify (*getFunction)(HrReporter* r, const char* name, void** arg);
};

// A tee: the reporter's first six slots, then regHapRep.
struct HrTee {
  int (*write)(HrReporter* r, int16_t hap);
  int (*writeString)(HrReporter* r, int16_t hap, const char* format, ...);
  int (*vWriteString)(HrReporter* r, int16_t hap, const char* format, va_list args);
  int (*writeMcatString)(HrReporter* r, int16_t hap, const CatalogueMessage* message, ...);
  int (*vWriteMcatString)(HrReporter* r, int16_t hap, const CatalogueMessage* message,
                          va_list args);
  int16_t (*close)(HrReporter* r);
  int (*regHapRep)(HrTee* tee, int32_t index, HrReporter* reporter);
};

// ---- command tables --------------------------------------------------------------------------

struct ScpiHead;

// One entry of a node table: the node and its mnemonic text "SHORT\0rest\0".
struct ScpiTreeEntry {
  const ScpiHead* head;
  const char* mnemonic;
};

// Node table of one level, entries sorted for binary search.
struct ScpiTree {
  uint16_t number;
  uint16_t count;
  int16_t defaultChild;  // index of the entry that may be omitted, -1 for none
  int16_t reserved;      // -1
  const ScpiTreeEntry* entries;
};

struct SeFcodRecord;

// Parameter builders, one signature per lexical kind.
union ScpiValue;
struct ScpiSuffixEntry;
struct ScpiEnum;
using ScpiDecimalBuilder = int16_t (*)(ScpiToken* token, ScpiOpInfo* opInfo, ScpiValue* value,
                                       const ScpiSuffixEntry* suffix);
using ScpiStringBuilder = int16_t (*)(ScpiToken* token, ScpiOpInfo* opInfo, ScpiValue* value);
using ScpiCharBuilder = int16_t (*)(ScpiToken* token, ScpiOpInfo* opInfo, ScpiValue* value,
                                    ScpiMemHeader* work, const ScpiEnum* keywords);
using ScpiBlockBuilder = int16_t (*)(ScpiToken* token, ScpiOpInfo* opInfo, ScpiValue* value,
                                     ScpiStream* in, ScpiMemHeader* work);

// Parameter kinds (the token kinds a parameter position may accept).
enum ScpiParmKind : uint16_t {
  SCPI_PK_DECIMAL = 0,
  SCPI_PK_STRING = 1,
  SCPI_PK_CHAR = 2,
  SCPI_PK_BLOCK = 3,
  SCPI_PK_NONDECIMAL = 4,
  SCPI_PK_EXPRESSION = 5,
  SCPI_PK_DEFAULTED = 0xFFFF,
};

// The builders of one parameter position, one per kind; null = the kind is not accepted.
struct ScpiFuncList {
  ScpiDecimalBuilder decimal;
  ScpiStringBuilder string;
  ScpiCharBuilder character;
  ScpiBlockBuilder block;
  ScpiStringBuilder nonDecimal;
  ScpiStringBuilder expression;
};

// Keyword table: texts "SHORT\0rest\0" (null-terminated array) and the parallel values.
struct ScpiEnum {
  const char* const* enumStr;
  const int16_t* enumVal;
};

// Suffix descriptor entry; an array ends with a null name. A first entry whose exponent is
// SCPI_SUFFIX_DEFAULT_TEXT or SCPI_SUFFIX_DEFAULT_FIRST is a header, not a unit.
struct ScpiSuffixEntry {
  const char* reversedName;
  const ScumDescriptor* conversion;
  int16_t exponent;  // SCPI_SUFFIX_PREFIXES when multiplier prefixes are allowed
  int16_t reserved;
};
constexpr int16_t SCPI_SUFFIX_PREFIXES = -128;
constexpr int16_t SCPI_SUFFIX_DEFAULT_TEXT = 126;
constexpr int16_t SCPI_SUFFIX_DEFAULT_FIRST = 127;

// Parameter descriptor.
struct ScpiPar {
  uint16_t size;      // bytes reserved for the value record
  uint16_t optional;  // 1 when the parameter may be omitted
  const ScpiSuffixEntry* suffix;
  const ScpiEnum* enumTable;
  const ScpiFuncList* funcList;
};

// Response formatter and response list entry; a list ends with a null formatter.
using ScpiFormatter = int16_t (*)(ScpiStream* out, void* value, const void* arg,
                                  ScpiOpInfo* opInfo, const ScpiSuffixEntry* unit);
struct ScpiResp {
  ScpiFormatter formatter;
  uint16_t size;  // bytes reserved for the element's value record
  uint16_t reserved;
  const void* arg;
  const ScpiSuffixEntry* unit;
};

// One form (command or query) of a node.
struct ScpiForm {
  uint16_t allowed;
  uint16_t reserved;
  const ScpiPar* const* parList;  // null-terminated, or null for no parameters
};

struct ScpiInfo {
  ScpiForm command;
  ScpiForm query;
  const ScpiResp* respList;
};

// A node of the command tree.
struct ScpiHead {
  const ScpiTree* children;  // null for a leaf
  const ScpiInfo* info;
  int16_t impliedSuffix;     // -1 for none
  int16_t reserved;
  const SeFcodRecord* const* fcod;  // the node's FCOD_<name> cell, null for a branch
};

// Language record: the command tree, its configuration and an optional tree resolver.
struct ScpiLang {
  const ScpiTree* tree;
  const void* conf;
  PyxResolver* resolver;
};

// ---- function codes (evaluator tables) -----------------------------------------------------

using SeStub = int16_t (*)(void* istate, void** handles, ScpiFop* fop, void** response);
using SeBackCompFn = int16_t (*)(void* values, void* response, ScpiOpInfo* opInfo,
                                 void** responseArea);
struct SeSetDescriptor;

constexpr uint32_t SE_ENGINE_SET = 0;
constexpr uint32_t SE_ENGINE_DIRECT = 1;
constexpr uint32_t SE_ENGINE_QUERY = 3;
constexpr uint32_t SE_ENGINE_BACKCOMP = 4;

struct SeForm {
  uint32_t engine;
  union {
    SeStub stub;
    const SeSetDescriptor* set;
    SeBackCompFn function;
  };
  const RlLockList* locks;
};

struct SeFcodRecord {
  const SeForm* command;
  const SeForm* query;
  uint32_t code;
};

// Semantic evaluator operations, slot order.
struct SeHandle {
  int16_t (*evaluate)(SeHandle* se, ScpiFop* fop, void** response, int16_t* status,
                      uint8_t endOfMessage);
  int16_t (*evaluateBumpedValues)(SeHandle* se, ScpiFop* fop, void** response, int16_t* status,
                                  uint8_t endOfMessage);
  int16_t (*registerHandle)(SeHandle* se, const char* name, void* handle);
  int16_t (*close)(SeHandle* se);
  int16_t (*lockFunction)(SeHandle* se, const SeFcodRecord* fcod, uint32_t query);
  int16_t (*unlockFunction)(SeHandle* se, const SeFcodRecord* fcod, uint32_t query);
  int32_t (*calcFlatSubopIndex)(SeHandle* se, const void* a, const int16_t* b);
  int16_t (*getHandle)(SeHandle* se, const char* name, void** handle);
  int16_t (*bumpFlagSet)(SeHandle* se, const SeFcodRecord* fcod);
  int16_t (*bumpFlagClear)(SeHandle* se, const SeFcodRecord* fcod);
  int (*bumpFlagQuery)(SeHandle* se, const SeFcodRecord* fcod, int16_t* code);
  int16_t (*enableIstateLocking)(SeHandle* se, uint8_t flag);
  uint32_t (*getFcodeIndex)(SeHandle* se, const SeFcodRecord* fcod);
  uint32_t (*getFcodeID)(SeHandle* se, const SeFcodRecord* fcod);
  int16_t (*recall)(SeHandle* se, const SeFcodRecord* const* list);
};

// ---- decimal record and tokens -------------------------------------------------------------

constexpr int SCPI_DECIMAL_DIGITS = 16;

// A decimal number: the 16 digits read as an integer times ten to the exponent, negated when
// sign is 1. Zero is all digits 0 with exponent -16.
struct ScpiDecimal {
  int16_t sign;
  uint8_t digits[SCPI_DECIMAL_DIGITS];
  int16_t exponent;
};

constexpr int SCPI_MNEMONIC_MAX = 12;
constexpr int SCPI_SUFFIX_MAX = 13;
constexpr int SCPI_STRING_MAX = 254;
constexpr int SCPI_NONDECIMAL_DIGITS_MAX = 255;

// Token codes of the lexer.
enum ScpiTokenCode : int16_t {
  SCPI_TK_SEMICOLON = 1,
  SCPI_TK_END = 2,
  SCPI_TK_TRIGGER = 3,
  SCPI_TK_WHITE = 4,
  SCPI_TK_RPAREN = 5,
  SCPI_TK_AT = 6,
  SCPI_TK_COMMA = 9,
  SCPI_TK_STAR = 10,
  SCPI_TK_QUERY = 11,
  SCPI_TK_COLON = 12,
  SCPI_TK_NONDECIMAL = 13,
  SCPI_TK_DECIMAL = 14,
  SCPI_TK_STRING = 15,
  SCPI_TK_EXPRESSION = 16,
  SCPI_TK_DOLLAR = 17,
  SCPI_TK_BLOCK = 18,
  SCPI_TK_MNEMONIC = 19,
  SCPI_TK_MNEMONIC_QUERY = 20,
  SCPI_TK_MNEMONIC_COLON = 21,
};

// What the lexer fills for one token; the fields of the token's kind are meaningful.
struct ScpiToken {
  // mnemonic (19 to 21): upper case, not terminated (one spare byte for the suffix search)
  int16_t mnemonicLength;
  char mnemonic[SCPI_MNEMONIC_MAX + 2];
  // decimal number (14)
  ScpiDecimal number;
  int16_t suffixLength;
  char suffix[SCPI_SUFFIX_MAX + 1];
  int16_t suffixExponent;  // written by the suffix resolver
  int16_t unitIndex;       // written by the suffix resolver
  // non-decimal number (13)
  int16_t radix;
  char* digitText;  // upper-case digits without leading zeros, NUL-terminated (work area)
  uint32_t overflowMask;
  int16_t bitsPerDigit;
  // string (15)
  int16_t stringLength;
  char* stringText;  // quotes removed, NUL-terminated (work area)
  // block header (18)
  uint32_t blockCount;
  uint8_t indefinite;
  // dollar token (17)
  int16_t dollar;
};

// ---- value records ---------------------------------------------------------------------------
// Every built parameter and every query answer is one of these, selected by its first word.

enum ScpiValueKindCode : uint32_t {
  SCPI_VK_BLOCK = 0,
  SCPI_VK_STRING = 1,
  SCPI_VK_CHAR = 5,
  SCPI_VK_MIN = 6,
  SCPI_VK_MAX = 7,
  SCPI_VK_STEP = 8,
  SCPI_VK_DEFAULT = 9,
  SCPI_VK_NUMBER = 11,
  SCPI_VK_KEYWORD = 12,
  SCPI_VK_BOOLEAN = 13,
};

// Data types of number records (shared with value conversion and the state vector).
enum ScpiDataType : uint32_t {
  SCPI_DT_I8 = 0,
  SCPI_DT_I16 = 1,
  SCPI_DT_I32 = 2,
  SCPI_DT_I64 = 3,
  SCPI_DT_U8 = 4,
  SCPI_DT_U16 = 5,
  SCPI_DT_U32 = 6,
  SCPI_DT_DECIMAL = 8,
  SCPI_DT_F32 = 9,
  SCPI_DT_F64 = 10,
};

struct ScpiBlockValue {
  uint32_t kind;
  uint32_t count;
  uint8_t* data;
  ResponseOwner* owner;  // as a reply: who keeps the bytes until they are sent, or null
};
struct ScpiStringValue {  // strings (1) and character data (5)
  uint32_t kind;
  uint16_t length;
  uint16_t reserved;
  char* text;
  ResponseOwner* owner;  // as a reply: who keeps the text until it is sent, or null
};
struct ScpiStepValue {
  uint32_t kind;
  int16_t step;  // +1 UP, -1 DOWN
  uint16_t reserved;
  uint32_t zero;
};
struct ScpiNumberValue {
  uint32_t kind;
  uint32_t type;
  uint16_t unit;
  union {
    int8_t i8;
    uint8_t u8;
    int16_t i16;
    uint16_t u16;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    float f32;
    double f64;
  } value;
};
struct ScpiKeywordValue {  // keyword value and automatic boolean
  uint32_t kind;
  uint32_t value;
};
struct ScpiBoolValue {
  uint32_t kind;
  uint8_t value;
};
// Response records of the text and block formatters.
// A reply's piece is its bytes and their owner (null: nobody waits to hear they were sent).
struct ScpiTextResponse {
  uint32_t reserved;
  const char* text;
  ResponseOwner* owner;
};
struct ScpiBlockSegment {
  uint32_t length;
  const void* data;
  ResponseOwner* owner;
};
struct ScpiBlockResponse {
  uint32_t reserved;
  ScpiBlockSegment segment[2];
};

union ScpiValue {
  uint32_t kind;
  ScpiBlockValue block;
  ScpiStringValue string;
  ScpiStepValue step;
  ScpiNumberValue number;
  ScpiKeywordValue keyword;
  ScpiBoolValue boolean;
  ScpiTextResponse text;
  ScpiBlockResponse blockResponse;
};

// Every value record place is at least this large, whatever a table declares, so that a builder
// or a handler never writes past its slot.
constexpr size_t SCPI_VALUE_RECORD_MIN = sizeof(ScpiValue);

// The value of every defaulted parameter: kind 9.
extern const ScpiValue scpi_romDefaulted;

// ---- work area ------------------------------------------------------------------------------

struct ScpiMemHeader {
  uint8_t* next;  // next free byte
  uint8_t* last;  // last usable byte
};

// ---- operation record and evaluation state ---------------------------------------------------

// Numeric-suffix values a header may collect.
constexpr int SCPI_SUFFIX_VALUES_MAX = 9;

// Operation record of one message unit, followed in the work area by its parameter references
// (parm), the numeric-suffix values and the parameter slots (values).
struct ScpiFop {
  const SeFcodRecord* fcod;
  uint32_t query;
  uint8_t* values;  // numeric-suffix values (u16 each), then the parameter slots
  uint16_t parmCount;
  uint16_t reserved;
  ScpiOpInfo* opInfo;
  const ScpiValue** parm;  // one reference per declared parameter, in declaration order
};

// The all-zero operation record of the end-of-message evaluation.
extern ScpiFop null_fop;

// A parameter slot in the values area: the kind that filled it, then the value record.
struct ScpiParmSlot {
  uint16_t kind;  // ScpiParmKind, SCPI_PK_DEFAULTED for a defaulted parameter
  ScpiValue value;
};

struct ScpiOpInfo {
  const ScpiHead* node;
  ScpiMemHeader* work;
  ScpiFop* fop;
  void** response;  // response value area of a query, null for commands
  ScpiStream* inStream;
  ScpiStream* outStream;
  HrReporter* scpiHapreporter;
  HrReporter* hapreporter;
  SeHandle* semeval;
  PyxSCUMHandle* scum;
  ScpiHandle* scpi;
  int32_t parseResult;
  const ScpiTree* tree;
  const ScpiTree* commonTree;
  const void* conf;
  uint32_t reserved[2];
  int32_t parmCursor;  // index of the next parameter reference to write in fop->parm
  uint32_t callerFlag;
  uint8_t query;
  uint8_t responseState;  // 0 none yet, 1 written, 2 a response that ends the message
  uint16_t reserved16[2];
  int16_t unitCounter;
};

// ---- parser and language objects -------------------------------------------------------------

using ScpiNotifyFn = int16_t (*)(ScpiOpInfo* opInfo, int16_t hap, void* context);

struct PyxScpiLanguageHandle {
  int16_t (*close)(PyxScpiLanguageHandle* lang);
  const ScpiLang* recordA;  // the instrument language
  const ScpiLang* recordB;  // the common-command language, or null
  uint32_t ownsExtra;       // always 0
  void* extra;
  PyxMemMgr* memmgr;
};

struct ScpiHandle {
  int16_t (*registerHandle)(ScpiHandle* scpi, const char* name, void* handle);
  void* (*getHandle)(ScpiHandle* scpi, const char* name);
  int16_t (*registerFunction)(ScpiHandle* scpi, const char* name, ScpiNotifyFn function,
                              void* context);
  ScpiNotifyFn (*getFunction)(ScpiHandle* scpi, const char* name, void** context);
  int16_t (*callParse)(ScpiHandle* scpi, int32_t* result);
  int16_t (*setWorkArea)(ScpiHandle* scpi, uint32_t size);
  uint32_t (*queryWorkAreaSize)(ScpiHandle* scpi);
  void* (*heapAlloc)(ScpiHandle* scpi, uint32_t size);
  int16_t (*close)(ScpiHandle* scpi);
  ScpiNotifyFn PMTNotify;
  ScpiNotifyFn DCASNotify;
  PyxMemMgr* memmgr;
  SeHandle* semeval;
  HrReporter* hapreporter;
  HrReporter* scpiHapreporter;
  PyxSCUMHandle* scum;
  ScpiStream* inStream;
  ScpiStream* outStream;
  ScpiStream* scpiDebug;  // a debugger stream
  PyxScpiLanguageHandle* languageHandle;
  ScpiOpInfo* opInfo;
  void* PMTContext;
  void* DCASContext;
  uint8_t* workArea;
  uint32_t workAreaSize;
};
