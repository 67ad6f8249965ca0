// The instrument's status, happening, lock and catalogue tables. Registers 5 to 8 are a parallel
// copy of registers 1 to 4: every happening that acts on a bit of the first set acts on the same
// bit of its twin, so two clients of one session can enable and read events independently. The
// happening lists are checked at compile time for their counts and their sort order, which the
// reporter's binary search relies on.
#include "firmware/parser/status_tables.h"

#include <iterator>

#include "firmware/services/error_numbers.h"

namespace {

// ---- registers ----------------------------------------------------------------------------
constexpr RegisterDescriptor reg_statusByte = {0xffff, 0, nullptr, -1, 0, 0};
// The filters follow SCPI transition rules: the positive filter 0xffff lets a condition bit going
// from 0 to 1 latch an event, while the negative filter 0 ignores one going from 1 to 0. Enable
// starts at 0, so nothing is summarised upwards until a client sets a mask. The summary position
// is a bit number and not a mask: 5 here means 0x20 in the status byte.
constexpr RegisterDescriptor reg_stdEventStatus = {0xffff, 0, &reg_statusByte, 5, 1, 0};
// Summarises into status byte bit 2 (0x04). Its own bit 6 is taken by the summary of
// reg_runEventStatus, so a happening should not use that bit for anything else.
constexpr RegisterDescriptor reg_altEventStatus = {0xffff, 0, &reg_statusByte, 2, 2, 0};
// Must follow its parent, since the initializer takes the parent's address. It reaches the status
// byte only through reg_altEventStatus.
constexpr RegisterDescriptor reg_runEventStatus = {0xffff, 0, &reg_altEventStatus, 6, 3, 0};
// The deepest register of the first set. An event here climbs three steps: bit 15 of
// reg_runEventStatus, then bit 6 of reg_altEventStatus, then bit 2 of the status byte. For it to
// arrive, this register's enable mask needs the event's own bit, the next one needs 0x8000 and the
// one above needs 0x40.
constexpr RegisterDescriptor reg_runEvent2Status = {0xffff, 0, &reg_runEventStatus, 15, 4, 0};
// Start of the second set. It has its own status byte bit, 1 instead of 2, so a client can tell
// from the status byte which set has something to report.
constexpr RegisterDescriptor reg_altEventStatus2 = {0xffff, 0, &reg_statusByte, 1, 5, 0};
// Hangs below the twin parent and not below reg_altEventStatus. Crossing the two sets here would
// let one client's enable masks decide what the other client sees.
constexpr RegisterDescriptor reg_runEventStatus2 = {0xffff, 0, &reg_altEventStatus2, 6, 6, 0};
constexpr RegisterDescriptor reg_runEvent2Status2 = {0xffff, 0, &reg_runEventStatus2, 15, 7, 0};
// The twins do not sit at a fixed distance: registers 2, 3 and 4 pair with 5, 6 and 7, but
// register 1 pairs with 8. Adding a constant to an index therefore does not find the twin.
constexpr RegisterDescriptor reg_stdEventStatus2 = {0xffff, 0, &reg_statusByte, 0, 8, 0};

// The position in this list must equal the descriptor's own index field, because the reporter
// table promises its registers in index order. A new register goes at the end with the next free
// index.
constexpr const RegisterDescriptor* kRegisters[] = {
    &reg_statusByte,      &reg_stdEventStatus,  &reg_altEventStatus,
    &reg_runEventStatus,  &reg_runEvent2Status, &reg_altEventStatus2,
    &reg_runEventStatus2, &reg_runEvent2Status2, &reg_stdEventStatus2};

// Compares each descriptor's index with its position during compilation. If entries 1 and 8 were
// swapped, position 1 would hold index 8 and the result would be false.
constexpr bool registersInIndexOrder() {
  for (size_t i = 0; i < std::size(kRegisters); ++i) {
    if (kRegisters[i]->index != static_cast<int16_t>(i)) return false;
  }
  return true;
}
// Nine is the status byte plus two sets of four. The number is written by hand, so adding a
// register has to be confirmed here, while the session table takes its count from the array
// itself.
static_assert(std::size(kRegisters) == 9 && registersInIndexOrder());

// ---- bits ---------------------------------------------------------------------------------
#define HR_DEFINE_BIT(name, number, reg) constexpr BitDescriptor bit_##name = {number, &reg_##reg};
// Each row becomes a bit_ constant that points at its register, so the expansion has to come after
// the registers. The action macros below build these names by pasting, which means a bit missing
// from the list stops the build instead of leaving a dead row.
HR_ALL_BITS(HR_DEFINE_BIT)
#undef HR_DEFINE_BIT

// ---- happening rows -----------------------------------------------------------------------
// A standard class code: event on its bit of both standard event registers, then queue its own
// number with an empty standard text (the posted entry reads back as it is).
#define STD_CLASS(tag, code, bitname)                                                      \
  constexpr HappeningAction tag##_q = {nullptr, HR_ACT_QUEUE_TEXT, code, nullptr, ""};     \
  constexpr HappeningAction tag##_e2 = {&tag##_q, HR_ACT_EVENT, 0, &bit_std2##bitname, nullptr}; \
  constexpr HappeningAction tag##_e1 = {&tag##_e2, HR_ACT_EVENT, 0, &bit_std##bitname, nullptr}; \
  constexpr HappeningRecord rec_##tag = {code, &tag##_e1};
// An alternate class code: event on both alternate event registers, nothing queued.
#define ALT_CLASS(tag, code, bitname)                                                      \
  constexpr HappeningAction tag##_e2 = {nullptr, HR_ACT_EVENT, 0, &bit_alt2##bitname, nullptr}; \
  constexpr HappeningAction tag##_e1 = {&tag##_e2, HR_ACT_EVENT, 0, &bit_alt1##bitname, nullptr}; \
  constexpr HappeningRecord rec_##tag = {code, &tag##_e1};
// A class code of the background reporter: queue its own number with an empty standard text.
#define BKGD_CLASS(tag, code)                                                              \
  constexpr HappeningAction tag##_q = {nullptr, HR_ACT_QUEUE_TEXT, code, nullptr, ""};     \
  constexpr HappeningRecord rec_##tag = {code, &tag##_q};
// An action of the same kind on a bit and on its twin.
#define TWIN(tag, code, kind, first, second)                                               \
  constexpr HappeningAction tag##_2 = {nullptr, kind, 0, &bit_##second, nullptr};          \
  constexpr HappeningAction tag##_1 = {&tag##_2, kind, 0, &bit_##first, nullptr};          \
  constexpr HappeningRecord rec_##tag = {code, &tag##_1};
#define RUN_COND(tag, kind, name) TWIN(tag, hap_##tag, kind, run1##name, run2##name)
#define RUN_EVENT(tag, name) TWIN(tag, hap_##tag, HR_ACT_EVENT, run1##name, run2##name)
#define RUN2_EVENT(tag, name) TWIN(tag, hap_##tag, HR_ACT_EVENT, run21##name, run22##name)

STD_CLASS(std_queryNoTextError, hap_std_queryNoTextError, QueryError)
STD_CLASS(std_deviceNoTextError, hap_std_deviceNoTextError, InternalError)
STD_CLASS(std_execNoTextError, hap_std_execNoTextError, ExecError)
STD_CLASS(std_cmdNoTextError, hap_std_cmdNoTextError, CommandError)
ALT_CLASS(alt_queryNoTextError, hap_alt_queryNoTextError, QueryError)
ALT_CLASS(alt_deviceNoTextError, hap_alt_deviceNoTextError, InternalError)
ALT_CLASS(alt_execNoTextError, hap_alt_execNoTextError, ExecError)
ALT_CLASS(alt_cmdNoTextError, hap_alt_cmdNoTextError, CommandError)
BKGD_CLASS(bkgd_query, hap_std_queryNoTextError)
BKGD_CLASS(bkgd_device, hap_std_deviceNoTextError)
BKGD_CLASS(bkgd_exec, hap_std_execNoTextError)
BKGD_CLASS(bkgd_cmd, hap_std_cmdNoTextError)

TWIN(esrOperationComplete, hap_esrOperationComplete, HR_ACT_EVENT, stdOperationComplete,
     std2OperationComplete)
// Data available lives in the status byte, which has no twin.
constexpr HappeningAction stbSet_1 = {nullptr, HR_ACT_SET_COND, 0, &bit_stbDataAvailable, nullptr};
// The chain is one action long, its next pointer being null. With no queue action in it, this
// happening changes the status byte and files nothing in the error queue.
constexpr HappeningRecord rec_stbSetDataAvailable = {hap_stbSetDataAvailable, &stbSet_1};
// Acts on the same bit as the set action, only with the opposite kind. The two must keep naming
// one bit, or a condition that was set could not be taken back by its clearing code.
constexpr HappeningAction stbClear_1 = {nullptr, HR_ACT_CLEAR_COND, 0, &bit_stbDataAvailable,
                                        nullptr};
constexpr HappeningRecord rec_stbClearDataAvailable = {hap_stbClearDataAvailable, &stbClear_1};

// The tag is pasted twice: this row takes its code from hap_rnsSetStartRepeat and defines
// rec_rnsSetStartRepeat, whose chain acts on bit_run1RepeatStarted and then on
// bit_run2RepeatStarted. Each condition has separate set and clear codes. Opposites such as
// RepeatStarted and RepeatStopped are independent bits, so moving from one state to the other
// takes two happenings. The order of these rows is free; the order in kSessionHappenings is not.
RUN_COND(rnsSetStartRepeat, HR_ACT_SET_COND, RepeatStarted)
RUN_COND(rnsClearStopRepeat, HR_ACT_CLEAR_COND, RepeatStopped)
RUN_COND(rnsClearStartRepeat, HR_ACT_CLEAR_COND, RepeatStarted)
RUN_COND(rnsSetStopRepeat, HR_ACT_SET_COND, RepeatStopped)
RUN_COND(rnsSetStart, HR_ACT_SET_COND, RunStarted)
RUN_COND(rnsClearStop, HR_ACT_CLEAR_COND, RunStopped)
RUN_COND(rnsClearStart, HR_ACT_CLEAR_COND, RunStarted)
RUN_COND(rnsSetStop, HR_ACT_SET_COND, RunStopped)
RUN_COND(rnsSetNotReady, HR_ACT_SET_COND, NotReadyForRun)
RUN_COND(rnsClearReady, HR_ACT_CLEAR_COND, ReadyForRun)
RUN_COND(rnsClearNotReady, HR_ACT_CLEAR_COND, NotReadyForRun)
RUN_COND(rnsSetReady, HR_ACT_SET_COND, ReadyForRun)
RUN_COND(rnsClearRunReady, HR_ACT_CLEAR_COND, RunReady)
RUN_COND(rnsSetRunNotReady, HR_ACT_SET_COND, RunNotReady)
RUN_COND(rnsSetRunReady, HR_ACT_SET_COND, RunReady)
RUN_COND(rnsClearRunNotReady, HR_ACT_CLEAR_COND, RunNotReady)
RUN_COND(rnsSetBufferOverflow, HR_ACT_SET_COND, DataBufOverflow)
RUN_COND(rnsClearBufferOverflow, HR_ACT_CLEAR_COND, DataBufOverflow)
RUN_COND(rnsSetPrepareForRun, HR_ACT_SET_COND, PrepareForRun)
RUN_COND(rnsClearPrepareForRun, HR_ACT_CLEAR_COND, PrepareForRun)
RUN_EVENT(rnsQMTEventSet, QMTEventSet)
RUN_EVENT(rnsAllQMTEventsClr, AllQMTEventsClr)
RUN_EVENT(rnsOpLevelChanged, OpLevelChanged)
RUN_EVENT(rnsFaultStatChanged, FaultStatChanged)
RUN_EVENT(rnsZoneChanged, ZoneChanged)
RUN2_EVENT(rnsQMTEventCleared, QMTEventCleared)
RUN2_EVENT(rnsRCIReadyChanged, RCIReadyChanged)
RUN2_EVENT(rnsDataRecCompleted, DataRecCompleted)
RUN2_EVENT(rnsLUIRecvMsgPosted, LUIRecvMsgPosted)
RUN2_EVENT(rnsLUIXmitMsgPosted, LUIXmitMsgPosted)
RUN2_EVENT(rnsConnectChanged, ConnectChanged)
RUN2_EVENT(rnsInstReadyChanged, InstReadyChanged)
RUN2_EVENT(rnsInstAcqChanged, InstAcqChanged)
RUN2_EVENT(rnsInstParmChanged, InstParmChanged)

// Error rows shared by both reporters, in ascending code order: X(tag, code, number); each is
// filed with its number's standard text.
#define HR_ERROR_ROWS(X)                                                           \
  X(fp95, -95, ERR_SYSTEM)                                                         \
  X(fp94, -94, ERR_SYSTEM)                                                         \
  X(fp93, -93, ERR_SYSTEM)                                                         \
  X(fp92, -92, ERR_SYSTEM)                                                         \
  X(fp91, -91, ERR_SYSTEM)                                                         \
  X(fp90, -90, ERR_SYSTEM)                                                         \
  X(fp89, -89, ERR_SYSTEM)                                                         \
  X(fp88, -88, ERR_SYSTEM)                                                         \
  X(fp87, -87, ERR_SYSTEM)                                                         \
  X(fp86, -86, ERR_SYSTEM)                                                         \
  X(fp85, -85, ERR_SYSTEM)                                                         \
  X(MCATBadLanguage, hap_MCATBadLanguage, ERR_SYSTEM)                              \
  X(SCUMInvalidHandle, hap_SCUMInvalidHandle, ERR_SYSTEM)                          \
  X(SCUMDivByZero, hap_SCUMDivByZero, ERR_SYSTEM)                                  \
  X(SCUMISReadFail, hap_SCUMISReadFail, ERR_SYSTEM)                                \
  X(SCUMSystemError, hap_SCUMSystemError, ERR_SYSTEM)                              \
  X(fp79, -79, ERR_SYSTEM)                                                         \
  X(fail, hap_fail, ERR_SYSTEM)                                                    \
  X(numericDataError, hap_numericDataError, ERR_NUMERIC_DATA)                      \
  X(macroExecError, hap_macroExecError, ERR_MACRO_EXECUTION)                       \
  X(wrongParamType, hap_wrongParamType, ERR_DATA_TYPE)                             \
  X(cmdGenError, hap_cmdGenError, ERR_COMMAND)                                     \
  X(fp63, -63, ERR_SYSTEM)                                                         \
  X(formatterError, hap_formatterError, ERR_SYSTEM)                                \
  X(subopOutOfRange, hap_subopOutOfRange, ERR_UNDEFINED_HEADER)                    \
  X(exponentTooLarge, hap_exponentTooLarge, ERR_EXPONENT_TOO_LARGE)                \
  X(illegalParmValue, hap_illegalParmValue, ERR_ILLEGAL_PARAMETER_VALUE)           \
  X(systemError, hap_systemError, ERR_SYSTEM)                                      \
  X(GETNotAllowed, hap_GETNotAllowed, ERR_GET_NOT_ALLOWED)                         \
  X(suffixTooLong, hap_suffixTooLong, ERR_SUFFIX_TOO_LONG)                         \
  X(tooMuchData, hap_tooMuchData, ERR_TOO_MUCH_DATA)                               \
  X(exprNotAllowed, hap_exprNotAllowed, ERR_EXPRESSION_DATA_NOT_ALLOWED)           \
  X(blockNotAllowed, hap_blockNotAllowed, ERR_BLOCK_DATA_NOT_ALLOWED)              \
  X(stringNotAllowed, hap_stringNotAllowed, ERR_STRING_DATA_NOT_ALLOWED)           \
  X(charDataNotAllowed, hap_charDataNotAllowed, ERR_CHARACTER_DATA_NOT_ALLOWED)    \
  X(numericNotAllowed, hap_numericNotAllowed, ERR_NUMERIC_DATA_NOT_ALLOWED)        \
  X(numericOverflow, hap_numericOverflow, ERR_DATA_OUT_OF_RANGE)                   \
  X(badMessageSep, hap_badMessageSep, ERR_INVALID_SEPARATOR)                       \
  X(macroRecursion, hap_macroRecursion, ERR_MACRO_RECURSION)                       \
  X(invalidWithinMacro, hap_invalidWithinMacro, ERR_INVALID_INSIDE_MACRO)          \
  X(noCharTable, hap_noCharTable, ERR_SYSTEM)                                      \
  X(invalidChar, hap_invalidChar, ERR_INVALID_CHARACTER)                           \
  X(tooManyParameters, hap_tooManyParameters, ERR_PARAMETER_NOT_ALLOWED)           \
  X(tooFewParameters, hap_tooFewParameters, ERR_MISSING_PARAMETER)                 \
  X(macroNotFound, hap_macroNotFound, ERR_MACRO_HEADER_NOT_FOUND)                  \
  X(badMacroName, hap_badMacroName, ERR_ILLEGAL_MACRO_LABEL)                       \
  X(cantRedefineMacro, hap_cantRedefineMacro, ERR_MACRO_REDEFINITION)              \
  X(treePathInvalid, hap_treePathInvalid, ERR_UNDEFINED_HEADER)                    \
  X(headerNotFound, hap_headerNotFound, ERR_UNDEFINED_HEADER)                      \
  X(badSuffix, hap_badSuffix, ERR_INVALID_SUFFIX)                                  \
  X(validOnlyInsideMacro, hap_validOnlyInsideMacro, ERR_INVALID_OUTSIDE_MACRO)     \
  X(keyIgnored, hap_keyIgnored, ERR_SYSTEM)                                        \
  X(enumNotFound, hap_enumNotFound, ERR_ILLEGAL_PARAMETER_VALUE)                   \
  X(exprCharInvalid, hap_exprCharInvalid, ERR_INVALID_EXPRESSION)                  \
  X(exprInvalid, hap_exprInvalid, ERR_INVALID_EXPRESSION)                          \
  X(exprTooLong, hap_exprTooLong, ERR_EXPRESSION)                                  \
  X(decimalTooLong, hap_decimalTooLong, ERR_TOO_MANY_DIGITS)                       \
  X(stringTooLong, hap_stringTooLong, ERR_STRING_DATA)                             \
  X(stringInvalid, hap_stringInvalid, ERR_INVALID_STRING_DATA)                     \
  X(badDecimal, hap_badDecimal, ERR_INVALID_CHARACTER_IN_NUMBER)                   \
  X(badNonDType, hap_badNonDType, ERR_INVALID_CHARACTER)                           \
  X(badBlock, hap_badBlock, ERR_INVALID_BLOCK_DATA)                                \
  X(badNonDDigit, hap_badNonDDigit, ERR_INVALID_CHARACTER_IN_NUMBER)               \
  X(IDTooLong, hap_IDTooLong, ERR_PROGRAM_MNEMONIC_TOO_LONG)                       \
  X(responseNotAllowed, hap_responseNotAllowed, ERR_QUERY_UNTERMINATED_INDEFINITE) \
  X(deadlocked, hap_deadlocked, ERR_QUERY_DEADLOCKED)                              \
  X(interrupted, hap_interrupted, ERR_QUERY_INTERRUPTED)                           \
  X(unterminated, hap_unterminated, ERR_QUERY_UNTERMINATED)                        \
  X(argOutOfRange, hap_argOutOfRange, ERR_DATA_OUT_OF_RANGE)                       \
  X(queryGenError, hap_queryGenError, ERR_QUERY)                                   \
  X(suffixNotAllowed, hap_suffixNotAllowed, ERR_SUFFIX_NOT_ALLOWED)                \
  X(execGenError, hap_execGenError, ERR_EXECUTION)                                 \
  X(syntax, hap_syntax, ERR_SYNTAX)                                                \
  X(outOfMemory, hap_outOfMemory, ERR_OUT_OF_MEMORY)

#define DEFINE_ERROR(tag, code, number)                                               \
  constexpr HappeningAction err_##tag = {nullptr, HR_ACT_QUEUE_TEXT, number, nullptr, \
                                         errorNumberText(number)};                    \
  constexpr HappeningRecord rec_err_##tag = {code, &err_##tag};                       \
  static_assert(err_##tag.text != nullptr, "an error row needs a standard number");
HR_ERROR_ROWS(DEFINE_ERROR)
#undef DEFINE_ERROR

#define LIST_ERROR(tag, code, number) &rec_err_##tag,

constexpr const HappeningRecord* kSessionHappenings[] = {
    &rec_std_queryNoTextError, &rec_alt_queryNoTextError, &rec_std_deviceNoTextError,
    &rec_alt_deviceNoTextError, &rec_std_execNoTextError, &rec_alt_execNoTextError,
    &rec_std_cmdNoTextError, &rec_alt_cmdNoTextError,
    HR_ERROR_ROWS(LIST_ERROR)
    &rec_esrOperationComplete, &rec_stbSetDataAvailable, &rec_stbClearDataAvailable,
    &rec_rnsSetStartRepeat, &rec_rnsClearStopRepeat, &rec_rnsClearStartRepeat,
    &rec_rnsSetStopRepeat, &rec_rnsSetStart, &rec_rnsClearStop, &rec_rnsClearStart,
    &rec_rnsSetStop, &rec_rnsSetNotReady, &rec_rnsClearReady, &rec_rnsClearNotReady,
    &rec_rnsSetReady, &rec_rnsClearRunReady, &rec_rnsSetRunNotReady, &rec_rnsSetRunReady,
    &rec_rnsClearRunNotReady, &rec_rnsSetBufferOverflow, &rec_rnsClearBufferOverflow,
    &rec_rnsSetPrepareForRun, &rec_rnsClearPrepareForRun, &rec_rnsQMTEventSet,
    &rec_rnsAllQMTEventsClr, &rec_rnsOpLevelChanged, &rec_rnsFaultStatChanged,
    &rec_rnsZoneChanged, &rec_rnsQMTEventCleared, &rec_rnsRCIReadyChanged,
    &rec_rnsDataRecCompleted, &rec_rnsLUIRecvMsgPosted, &rec_rnsLUIXmitMsgPosted,
    &rec_rnsConnectChanged, &rec_rnsInstReadyChanged, &rec_rnsInstAcqChanged,
    &rec_rnsInstParmChanged};

// The class codes are the session's standard ones, but their records here only queue, so one code
// has different effects in the two reporters. No chain in this list touches a register bit, which
// fits a table with no registers. The four class codes must sort below -95, the first of the
// shared error rows.
constexpr const HappeningRecord* kBkgdHappenings[] = {
    &rec_bkgd_query, &rec_bkgd_device, &rec_bkgd_exec, &rec_bkgd_cmd,
    HR_ERROR_ROWS(LIST_ERROR)};
#undef LIST_ERROR

// Taking the array by reference lets N be deduced from the list itself, so the check cannot run
// with a wrong length.
template <size_t N>
constexpr bool strictlyAscending(const HappeningRecord* const (&list)[N]) {
  // Starts at 1 because each entry is compared with the one before it. A list of one entry passes
  // without a comparison.
  for (size_t i = 1; i < N; ++i) {
    // Equality fails as well as descent: of two records with the same code, a binary search would
    // reach one and leave the other without effect. The codes are signed, so -95 comes before -94,
    // and negative codes come before positive ones.
    if (list[i - 1]->code >= list[i]->code) return false;
  }
  return true;
}
// The reporter table is given the header's constant and not the array size. Were the constant
// larger than the list, a search would read past its end; were it smaller, the last happenings
// would not be found.
static_assert(std::size(kSessionHappenings) == S_INST_HAPPENING_COUNT);
static_assert(std::size(kBkgdHappenings) == S_BKGD_HAPPENING_COUNT);
// Besides the order inside each group, this covers the seams: the last alternate class code
// against -95, and the out-of-memory row against the operation complete code.
static_assert(strictlyAscending(kSessionHappenings));
// The error rows are shared, so a row inserted out of order in HR_ERROR_ROWS fails both checks.
static_assert(strictlyAscending(kBkgdHappenings));

// ---- locks and catalogue ------------------------------------------------------------------
constexpr LockDescriptor lock_ieee_demoLocks = {0, 0};
// Both numbers equal the lock's position in kLocks, as they do for the lock before it.
constexpr LockDescriptor lock_common_demoLocks = {1, 1};
// The length is repeated by hand in inst_rlocks, so a lock added here also needs the count there
// changed.
constexpr const LockDescriptor* kLocks[] = {&lock_ieee_demoLocks, &lock_common_demoLocks};

// Sizes the language map and is also the count handed out in inst_mcatalog, so the two agree.
// Valid map positions are 0 to 51. A value of mcat_english outside that range would not compile,
// since the map is filled in a constant expression.
constexpr int kLanguageCount = 52;
// Built by a lambda called on the spot, because filling the array takes a loop. The struct is
// there because a plain array cannot be returned by value. The result has static storage, so the
// message below can keep a pointer to its bytes.
constexpr auto kEmptyMessageMap = [] {
  struct Map {
    // Position 0 holds a language number, the fallback. The other positions hold an index into the
    // message's text list, or MCAT_NO_TEXT.
    uint8_t bytes[kLanguageCount];
  } map{};
  // Has to run before the two assignments below, which it would otherwise overwrite. Without it
  // the untouched positions would stay 0, which reads as text 0 and not as a missing translation.
  for (uint8_t& b : map.bytes) b = MCAT_NO_TEXT;
  // For a language without a text, the map leads from MCAT_NO_TEXT to this position, from here to
  // mcat_english, and from there to text index 0.
  map.bytes[0] = mcat_english;       // fallback
  map.bytes[mcat_english] = 0;       // the only text
  return map;
}();
// The map names index 0 and no other, so the closing null is not selected through it.
constexpr const char* kEmptyMessageTexts[] = {"", nullptr};
constexpr CatalogueMessage mess_ieee_empty = {kEmptyMessageMap.bytes, 0, kEmptyMessageTexts};
// One entry, matching the message count of 1 in inst_mcatalog, which has to grow with this list.
constexpr const CatalogueMessage* kMessages[] = {&mess_ieee_empty};

}  // namespace

// The descriptors above are private to this unit, so other code names a register through these
// pointers. A const object at namespace scope has internal linkage unless an extern declaration
// comes first, so a new pointer also needs one in the header.
const RegisterDescriptor* const REG_statusByte = &reg_statusByte;
const RegisterDescriptor* const REG_stdEventStatus = &reg_stdEventStatus;
const RegisterDescriptor* const REG_altEventStatus = &reg_altEventStatus;
const RegisterDescriptor* const REG_runEventStatus = &reg_runEventStatus;
// Still part of the first set: the 2 inside the name belongs to the register, and only a 2 at the
// very end marks the twin set.
const RegisterDescriptor* const REG_runEvent2Status = &reg_runEvent2Status;
const RegisterDescriptor* const REG_altEventStatus2 = &reg_altEventStatus2;
const RegisterDescriptor* const REG_runEventStatus2 = &reg_runEventStatus2;
const RegisterDescriptor* const REG_runEvent2Status2 = &reg_runEvent2Status2;
// The session table also uses this register as its second error-class register, so the class bits
// of an error reach both standard event registers.
const RegisterDescriptor* const REG_stdEventStatus2 = &reg_stdEventStatus2;

// The number and register arguments go unused, but the macro must accept them because the shared
// list passes three values in each row.
#define HR_BIT_CELL(name, number, reg) const BitDescriptor* const BIT_##name = &bit_##name;
// Second expansion of the list that defined the bit_ constants, so one new row there yields both
// the descriptor and its public pointer.
HR_ALL_BITS(HR_BIT_CELL)
#undef HR_BIT_CELL

const ReporterTable S_inst_shreporter = {
    S_INST_HAPPENING_COUNT, kSessionHappenings, 128, 512, 30,
    static_cast<int16_t>(std::size(kRegisters)), kRegisters, &reg_statusByte,
    &reg_stdEventStatus, 0, &reg_stdEventStatus2};
// Same limits as the session table: messages up to 128 characters, a text area of 512 and 30 queue
// entries. At full length no more than four messages fit the text area (4 x 128 = 512), so text
// room can run out long before the queue is full. The register count is 0 and the list null, so
// code walking the registers must go by the count. The final null means there is no twin for the
// error-class bits.
const ReporterTable S_bkgd_shreporter = {
    S_BKGD_HAPPENING_COUNT, kBkgdHappenings, 128, 512, 30, 0, nullptr, &reg_statusByte,
    &reg_altEventStatus, 0, nullptr};

const LockDescriptor* const LOCK_ieee_demoLocks = &lock_ieee_demoLocks;
const LockDescriptor* const LOCK_common_demoLocks = &lock_common_demoLocks;
// The 2 is the length of kLocks and bounds any walk over it.
const RlLockTable inst_rlocks = {nullptr, 2, kLocks};

const CatalogueMessage* const MESS_ieee_empty = &mess_ieee_empty;
// Carries the language count next to the message count: the first bounds an index into a message's
// map, the second an index into kMessages.
const CatalogueTable inst_mcatalog = {nullptr, kLanguageCount, 1, kMessages};
