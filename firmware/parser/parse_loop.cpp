// The parse loop and the message-unit parser. Every per-message structure lives in the parser's
// work area and is released by moving one pointer; the tree walk survives between the units of a
// message (compound headers). A command error discards the rest of its program message, any
// other error only the rest of its message unit.
#include <cstring>

#include "firmware/parser/lexer.h"
#include "firmware/parser/parameters.h"
#include "firmware/parser/formatters.h"
#include "firmware/parser/scpi_parser.h"
#include "firmware/parser/work_area.h"
#include "firmware/services/task_info.h"

// Reads program messages from the input stream unit by unit, evaluates them and writes query
// answers to the output stream. scpi_parse sets up a Loop on its own stack, and Loop::run makes
// one pass per message unit: scpi_parseMessageElement turns tokens into an operation in opInfo,
// scpi_evalOpInfo hands it to the evaluator, and respond formats the result before the work area
// is released. These steps share opInfo, the work area and the tree walk. An error that reaches
// the loop waits in Loop::pending, and the next pass posts it after any cleanup of the input.
const uint32_t ioc_release_error = 6;
const uint32_t ioc_eom_parsed = 7;
const uint32_t ioc_valid_query = 8;

// Stands in for a unit's operation when the evaluator is called just to learn that the message has
// ended.
ScpiFop null_fop = {};

namespace {

bool isParameterToken(int16_t tk) {
  return tk == SCPI_TK_DECIMAL || tk == SCPI_TK_STRING || tk == SCPI_TK_MNEMONIC ||
         tk == SCPI_TK_BLOCK || tk == SCPI_TK_NONDECIMAL || tk == SCPI_TK_EXPRESSION;
}

// The default covers SCPI_TK_EXPRESSION, so call this after isParameterToken has accepted the
// token; any other token would pass as an expression.
uint16_t parameterKind(int16_t tk) {
  switch (tk) {
    case SCPI_TK_DECIMAL: return SCPI_PK_DECIMAL;
    case SCPI_TK_STRING: return SCPI_PK_STRING;
    case SCPI_TK_MNEMONIC: return SCPI_PK_CHAR;
    case SCPI_TK_BLOCK: return SCPI_PK_BLOCK;
    case SCPI_TK_NONDECIMAL: return SCPI_PK_NONDECIMAL;
    default: return SCPI_PK_EXPRESSION;
  }
}

bool endsUnit(int16_t tk) { return tk == SCPI_TK_SEMICOLON || tk == SCPI_TK_END; }

// A lexer happening is the failure itself; otherwise the given parser error.
int16_t failure(int16_t tk, int16_t error) { return tk < 0 ? tk : error; }

// Codes for which Unit::fail returns at once, without telling the debugger or reading more input.
// The two codes named here count as special whatever specialAction answers.
bool isSpecial(ScpiOpInfo* o, int16_t code) {
  return o->scpiHapreporter->specialAction(o->scpiHapreporter, code) != 0 ||
         code == hap_unterminated || code == hap_interrupted;
}

bool isCommandError(ScpiOpInfo* o, int16_t code) {
  return o->scpiHapreporter->cmdErrorChk(o->scpiHapreporter, code) != 0;
}

void debuggerErrorFound(ScpiHandle* scpi, int16_t hap) {
  ScpiStream* dbg = scpi->scpiDebug;
  if (dbg != nullptr && dbg->debugger != nullptr) dbg->debugger->errorFound(dbg, hap);
}

struct Unit {
  ScpiUnitParser* p;
  // The last token read, or a negative lexer happening. fail and failure both judge by it, so it
  // must still describe the place where parsing stopped.
  int16_t tk = 0;

  int16_t lex() {
    tk = scpi_lex(p->in, &p->token, p->work);
    return tk;
  }
  // Skips at most one white-space token and leaves the token after it in tk.
  int16_t lexSkippingWhite() {
    if (lex() == SCPI_TK_WHITE) lex();
    return tk;
  }

  // Failure handling of a unit: command errors return at once (the loop discards the rest of
  // the message), other errors first drop the rest of the unit.
  int16_t fail(int16_t code, uint8_t* endOfMessage) {
    ScpiOpInfo* o = p->opInfo;
    if (isSpecial(o, code)) return code;
    debuggerErrorFound(o->scpi, code);
    if (isCommandError(o, code)) {
      // The end or trigger token is put back so that the discard run makes through scpi_lexCleanup
      // still meets it, instead of running on into the next message.
      if (tk == SCPI_TK_END || tk == SCPI_TK_TRIGGER) p->in->ops->ungetChar(p->in);
      return code;
    }
    debuggerErrorFound(o->scpi, code);
    // If the failure came on the unit's last token, as when scpi_semCheckParm fails, the loop body
    // does not run. Further lexer errors in the dropped text are passed over unless they are
    // special.
    while (tk != SCPI_TK_SEMICOLON && tk != SCPI_TK_END && tk != SCPI_TK_TRIGGER) {
      const int16_t t = lex();
      if (t < 0 && isSpecial(o, t)) return t;
    }
    if (tk == SCPI_TK_SEMICOLON) {
      *endOfMessage = 0;
    } else {
      // With the end put back, the next pass reads an empty unit and gets hap_emptyPME with the
      // end flag set, which closes the message in the normal way. A trigger put back is likewise
      // handled by the next pass.
      p->in->ops->ungetChar(p->in);
      *endOfMessage = 1;
    }
    return code;
  }
};

}  // namespace

// Parses one unit up to and including its semicolon or end token. hap_OK leaves a complete
// operation in opInfo, hap_emptyPME means a unit without a header, and other codes go to
// Loop::unitFailed. The walk in p->walk must be at the root for the first unit of a message; later
// units go on from where the previous header left it.
int16_t scpi_parseMessageElement(ScpiUnitParser* p, uint8_t* endOfMessage) {
  ScpiOpInfo* o = p->opInfo;
  o->fop = nullptr;
  o->response = nullptr;
  *endOfMessage = 0;
  Unit u{p};
  uint32_t offset = 0;
  const ScpiPar* const* cursor = nullptr;
  bool matched = false;
  int16_t r;

  // A trigger is accepted as the very first token, in the switch below; after white space it is an
  // error.
  if (u.lex() == SCPI_TK_WHITE && u.lex() == SCPI_TK_TRIGGER) {
    return u.fail(hap_GETNotAllowed, endOfMessage);
  }
  switch (u.tk) {
    // A leading colon restarts the header at the root, whatever subtree the previous unit left the
    // walk in.
    case SCPI_TK_COLON:
      scpi_semRootHead(&p->walk, p->tree, p->lang);
      o->unitCounter = 0;
      u.lex();
      if (u.tk != SCPI_TK_MNEMONIC && u.tk != SCPI_TK_MNEMONIC_QUERY &&
          u.tk != SCPI_TK_MNEMONIC_COLON) {
        return u.fail(failure(u.tk, hap_syntax), endOfMessage);
      }
      break;
    case SCPI_TK_STAR:
      u.lex();
      if (u.tk != SCPI_TK_MNEMONIC && u.tk != SCPI_TK_MNEMONIC_QUERY) {
        return u.fail(failure(u.tk, hap_syntax), endOfMessage);
      }
      if (p->commonTree == nullptr) return u.fail(hap_headerNotFound, endOfMessage);
      // The walk is not passed here, so a common command between two units leaves the subtree of
      // the next one as it was.
      r = scpi_semCommon(&p->token, o, &offset, &cursor, u.tk == SCPI_TK_MNEMONIC_QUERY, p->work,
                         p->commonTree, p->commonLang);
      if (r != hap_OK) return u.fail(r, endOfMessage);
      matched = true;
      break;
    case SCPI_TK_TRIGGER:
      return hap_groupExecuteTrigger;
    case SCPI_TK_SEMICOLON:
    case SCPI_TK_END:
      break;
    case SCPI_TK_MNEMONIC:
    case SCPI_TK_MNEMONIC_QUERY:
    case SCPI_TK_MNEMONIC_COLON:
      break;
    default:
      return u.fail(failure(u.tk, hap_badMessageSep), endOfMessage);
  }

  if (!matched && !endsUnit(u.tk)) {
    // In a header such as A:B:C the tokens "A:" and "B:" each move the walk down one level here;
    // the final "C" is resolved by scpi_semHeadComp, which also sets the cursor and offset for the
    // parameters.
    while (u.tk == SCPI_TK_MNEMONIC_COLON) {
      r = scpi_semHeadEle(&p->token, &p->walk, p->lang);
      if (r != hap_OK) return u.fail(r, endOfMessage);
      u.lex();
    }
    if (u.tk != SCPI_TK_MNEMONIC && u.tk != SCPI_TK_MNEMONIC_QUERY) {
      return u.fail(failure(u.tk, hap_syntax), endOfMessage);
    }
    r = scpi_semHeadComp(&p->token, o, &offset, &cursor, &p->walk,
                         u.tk == SCPI_TK_MNEMONIC_QUERY, p->work, p->lang);
    if (r != hap_OK) return u.fail(r, endOfMessage);
    matched = true;
  }

  if (matched) {
    u.lex();
    if (!endsUnit(u.tk)) {
      // White space must separate the header from its parameters; white space followed by the
      // unit's end is accepted too.
      if (u.tk != SCPI_TK_WHITE) return u.fail(failure(u.tk, hap_badMessageSep), endOfMessage);
      u.lex();
      if (u.tk == SCPI_TK_DOLLAR) return u.fail(hap_validOnlyInsideMacro, endOfMessage);
      if (!endsUnit(u.tk) && !isParameterToken(u.tk)) {
        return u.fail(failure(u.tk, hap_syntax), endOfMessage);
      }
      while (isParameterToken(u.tk)) {
        const uint16_t kind = parameterKind(u.tk);
        ScpiParmSlot* slot = nullptr;
        r = scpi_parseParameter(&cursor, kind, o, &offset, &slot);
        if (r != hap_OK) return u.fail(r, endOfMessage);
        // The descriptor is read after scpi_parseParameter, which may have moved the cursor past
        // optional parameters that do not take this kind of token.
        const ScpiPar* par = *cursor;
        r = scpi_runBuilder(par, kind, &p->token, o, &slot->value);
        if (r != hap_OK) return u.fail(r, endOfMessage);
        // Offset and cursor must advance together, because the next slot is found from both.
        offset += scpi_parmSlotSize(par);
        ++cursor;
        u.lexSkippingWhite();
        if (u.tk == SCPI_TK_COMMA) {
          u.lexSkippingWhite();
          if (endsUnit(u.tk)) break;
          if (!isParameterToken(u.tk)) {
            return u.fail(failure(u.tk, hap_badMessageSep), endOfMessage);
          }
        } else if (!endsUnit(u.tk)) {
          return u.fail(failure(u.tk, hap_badMessageSep), endOfMessage);
        }
      }
    }
  }

  *endOfMessage = u.tk == SCPI_TK_END ? 1 : 0;
  if (!matched) return hap_emptyPME;
  // This runs for units without parameters too, so their optional ones get defaults and a missing
  // mandatory one is reported.
  r = scpi_semCheckParm(&cursor, o, &offset);
  if (r != hap_OK) return u.fail(r, endOfMessage);
  return hap_OK;
}

namespace {

// Runs the evaluator inside an error frame: a handler that unwound has posted its error.
int16_t evaluateInFrame(ScpiOpInfo* o, ScpiFop* fop, void** response, uint8_t endOfMessage) {
  int16_t status = hap_OK;
  int16_t result = hap_OK;
  const int32_t caught = CatchLongJump(
      [&] { result = o->semeval->evaluate(o->semeval, fop, response, &status, endOfMessage); });
  if (caught != 0) return hap_OK;
  if (result == hap_hapReported || result == hap_resourceNotLocked) return hap_OK;
  return result;
}

// State that lasts across the units of a message, and the handling of whatever each unit produced.
// newMessage is the link between the steps: a method that has already closed the message sets it,
// and the callers test it so that endOfMessage does not close the message twice.
struct Loop {
  ScpiHandle* scpi;
  ScpiOpInfo opInfo{};
  ScpiMemHeader work{};
  // Mark taken right after the work area is initialised; releasing to it frees everything
  // allocated since.
  uint8_t* empty = nullptr;
  ScpiUnitParser unit{};
  // The common tree's trigger header, or null, in which case a trigger message gives
  // hap_systemError.
  const ScpiHead* trigger = nullptr;
  uint8_t triggerQueryOnly = 0;
  // Holds one code: a later setPending before the next pass replaces an earlier one.
  int16_t pending = hap_OK;
  bool skipRest = false;
  bool newMessage = true;
  bool endLoop = false;

  HrReporter* reporter() { return opInfo.scpiHapreporter; }
  ScpiStream* out() { return opInfo.outStream; }
  ScpiStream* in() { return opInfo.inStream; }

  void setPending(int16_t code) {
    pending = code;
  }

  // Posts the error with the text of the current command when the debugger can supply it,
  // otherwise the bare code. Newlines become spaces to keep the entry on one line, and the text
  // goes through "%s" so that percent signs in a command are not taken as a format.
  void fileError(int16_t error) {
    ScpiStream* dbg = scpi->scpiDebug;
    if (dbg != nullptr && dbg->debugger != nullptr) {
      SdbgCommandText record{};
      if (dbg->debugger->getCurrentCommand(dbg, &record) == 1) {
        record.text[SDBG_TEXT_SIZE - 1] = '\0';
        for (char& c : record.text) {
          if (c == '\n') c = ' ';
        }
        opInfo.hapreporter->writeString(opInfo.hapreporter, error, "%s", record.text);
        return;
      }
    }
    opInfo.hapreporter->write(opInfo.hapreporter, error);
  }

  int16_t notifyPMT(int16_t hap) {
    return scpi->PMTNotify != nullptr ? scpi->PMTNotify(&opInfo, hap, scpi->PMTContext) : hap_OK;
  }

  void evaluateEndOfMessage() {
    const int16_t r = evaluateInFrame(&opInfo, &null_fop, nullptr, 1);
    if (r != hap_OK) setPending(r);
  }

  // The end of a message whose last unit failed. A response already begun in it is ended too:
  // without its end the client's read waits out its time-out, or runs this answer into the next
  // message's. After a query error the stream throws the response away instead.
  void endAfterError(int16_t code, bool endResponse = true) {
    const int16_t n = notifyPMT(code);
    if (n != hap_OK) setPending(n);
    evaluateEndOfMessage();
    if (endResponse && opInfo.responseState != 0) out()->ops->putChar(out(), SCPI_CH_END_RESPONSE);
    newMessage = true;
  }

  // The end of a message whose last unit parsed cleanly or was empty.
  void endOfMessage(bool emptyLastUnit) {
    const int16_t n = notifyPMT(hap_OK);
    if (n != hap_OK) {
      setPending(n);
      if (isCommandError(&opInfo, n)) skipRest = true;
    }
    // The evaluator learns of the end through the flag given with the last unit. In "A;" the unit
    // A is evaluated with flag 0 and the last unit is empty, so this extra call delivers the end.
    if (emptyLastUnit) evaluateEndOfMessage();
    // The response is ended only if the stream accepts this request. hap_deadlocked leaves it
    // unended without posting an error; other codes become pending.
    const int16_t c = out()->ops->control(out(), &ioc_eom_parsed);
    if (c == hap_OK) {
      if (opInfo.responseState != 0) out()->ops->putChar(out(), SCPI_CH_END_RESPONSE);
    } else if (c != hap_deadlocked) {
      setPending(c);
      if (isCommandError(&opInfo, c)) skipRest = true;
    }
    newMessage = true;
  }

  // responseState is 0 before the message's first answer, 1 once a response has begun, and 2 after
  // a formatter returned hap_impliedRMT, when any further query is refused. Answers are joined by
  // semicolons, so two queries answering 1 and 2 send "1;2".
  void respond() {
    if (opInfo.responseState == 2) {
      setPending(hap_responseNotAllowed);
      return;
    }
    if (opInfo.responseState == 0) {
      out()->ops->control(out(), &ioc_valid_query);
      opInfo.responseState = 1;
    } else {
      out()->ops->putChar(out(), ';');
    }
    const ScpiResp* list = opInfo.node != nullptr && opInfo.node->info != nullptr
                               ? opInfo.node->info->respList
                               : nullptr;
    const int16_t r = scpi_respFormatter(out(), list, &opInfo);
    TraceMyCurResp();
    if (r == hap_OK) return;
    if (r == hap_impliedRMT) {
      opInfo.responseState = 2;
      return;
    }
    setPending(r);
    endAfterError(r);
  }

  // Evaluates the current unit (result r of its first evaluation) and answers a query.
  void evaluated(int16_t r, uint8_t endOfMessage) {
    // hap_TRG asks for the trigger command in place of the current one. The node changes, so the
    // evaluation goes through scpi_evalOpInfo again to get response records that fit the trigger's
    // own list.
    while (r == hap_TRG) {
      if (trigger == nullptr) {
        setPending(hap_systemError);
        return;
      }
      opInfo.node = trigger;
      opInfo.query = triggerQueryOnly;
      opInfo.fop->fcod = trigger->fcod != nullptr ? *trigger->fcod : nullptr;
      opInfo.fop->query = triggerQueryOnly;
      r = scpi_evalOpInfo(&opInfo, endOfMessage);
    }
    switch (r) {
      case hap_OK:
        if (opInfo.query) respond();
        return;
      case hap_rootChange:
        scpi_semRootHead(&unit.walk, unit.tree, unit.lang);
        return;
      case hap_languageSwitch:
        // parseResult stays 0 here, while hap_EOF sets it to -1; this is how the caller of
        // scpi_parse tells the two endings apart.
        endLoop = true;
        return;
      default:
        setPending(r);
        // On the last unit nothing is left to skip, and run closes the message itself because
        // newMessage is still false.
        if (isCommandError(&opInfo, r) && !endOfMessage) {
          skipRest = true;
          endAfterError(r);
        }
        return;
    }
  }

  // Handles a bare trigger as a complete message. It builds the operation directly and enters
  // evaluated with hap_TRG, so the loop there performs the first evaluation.
  void trigger_message() {
    uint32_t offset;
    const ScpiPar* const* cursor;
    const int16_t r =
        scpi_buildFop(trigger, triggerQueryOnly, nullptr, 0, &opInfo, &work, &offset, &cursor);
    if (r != hap_OK || trigger == nullptr) {
      const int16_t code = r != hap_OK ? r : hap_systemError;
      setPending(code);
      endAfterError(code);
      return;
    }
    evaluated(hap_TRG, 1);
    scpi_memRelease(empty, &work);
    if (!newMessage) endOfMessage(false);
  }

  // Decides how much of the message a failed unit costs. Errors that are neither command nor query
  // errors are just made pending: Unit::fail has already moved to the unit's end, so the next pass
  // goes on with the same message.
  void unitFailed(int16_t code) {
    switch (code) {
      case hap_groupExecuteTrigger:
        if (trigger == nullptr) {
          setPending(hap_systemError);
          endAfterError(hap_systemError);
        } else {
          trigger_message();
        }
        return;
      case hap_DCAS:
        // A device clear is no error: nothing is posted, the stream is released and parsing starts
        // on a new message.
        if (scpi->DCASNotify != nullptr) scpi->DCASNotify(&opInfo, hap_DCAS, scpi->DCASContext);
        in()->ops->control(in(), &ioc_release_error);
        newMessage = true;
        return;
      case hap_EOF:
        opInfo.parseResult = -1;
        endLoop = true;
        return;
      default:
        setPending(code);
        if (isCommandError(&opInfo, code)) {
          skipRest = true;
          endAfterError(code);
        } else if (code == hap_unterminated || code == hap_interrupted) {
          endAfterError(code, false);
          in()->ops->control(in(), &ioc_release_error);
        }
        return;
    }
  }

  void run() {
    while (!endLoop) {
      const bool startOfMessage = newMessage;
      if (newMessage) {
        opInfo.responseState = 0;
        opInfo.unitCounter = 0;
        scpi_semRootHead(&unit.walk, unit.tree, unit.lang);
        scpi_memRelease(empty, &work);
        newMessage = false;
      } else {
        // Later units count downwards: 0 for the first, -1 for the second, -2 for the third. A
        // leading colon sets the count back to 0.
        --opInfo.unitCounter;
      }
      ScpiStream* dbg = scpi->scpiDebug;
      if (pending != hap_OK && dbg != nullptr) dbg->debugger->errorFound(dbg, pending);
      if (skipRest) {
        scpi_lexCleanup(in());
        skipRest = false;
      }
      if (pending != hap_OK) {
        // Filed before commandComplete, because fileError asks the debugger for the text of the
        // command that failed.
        fileError(pending);
        pending = hap_OK;
      }
      if (dbg != nullptr) dbg->debugger->commandComplete(dbg, startOfMessage ? 1 : 0);
      ClearMyCurProg();
      uint8_t eom = 0;
      const int16_t hap = scpi_parseMessageElement(&unit, &eom);
      TraceMyCurProg();
      if (hap == hap_OK) {
        evaluated(scpi_evalOpInfo(&opInfo, eom), eom);
        // Must follow evaluated, since the response records that respond formats lie in the work
        // area.
        scpi_memRelease(empty, &work);
        if (eom && !newMessage) endOfMessage(false);
      } else if (hap == hap_emptyPME) {
        if (eom) endOfMessage(true);
      } else {
        unitFailed(hap);
      }
    }
  }
};

}  // namespace

// Prepares zeroed response records for a query and runs the evaluator on the current operation. A
// command, or a query without a response list, passes a null response. The records stay in the
// work area until the caller releases it.
int16_t scpi_evalOpInfo(ScpiOpInfo* o, uint8_t endOfMessage) {
  void** response = nullptr;
  const ScpiResp* list =
      o->query && o->node != nullptr && o->node->info != nullptr ? o->node->info->respList
                                                                  : nullptr;
  if (list != nullptr) {
    size_t count = 0;
    size_t sizes = 0;
    for (const ScpiResp* e = list; e->formatter != nullptr; ++e) {
      ++count;
      const size_t size = e->size > SCPI_VALUE_RECORD_MIN ? e->size : SCPI_VALUE_RECORD_MIN;
      // Rounds up to a multiple of 8: 20 becomes 24 and 24 stays 24. The loop that hands out the
      // records must use the same rule, or they would overrun the area.
      sizes += (size + 7) & ~size_t{7};
    }
    const size_t references = count * sizeof(void*);
    uint8_t* area = static_cast<uint8_t*>(
        scpi_memAlloc(static_cast<uint32_t>(references + sizes), o->work));
    if (area == nullptr) return hap_systemError;
    std::memset(area, 0, references + sizes);
    response = reinterpret_cast<void**>(area);
    uint8_t* record = area + references;
    // The area holds the array of references first and the records behind it, in list order.
    for (size_t i = 0; i < count; ++i) {
      response[i] = record;
      const size_t size =
          list[i].size > SCPI_VALUE_RECORD_MIN ? list[i].size : SCPI_VALUE_RECORD_MIN;
      record += (size + 7) & ~size_t{7};
    }
  }
  o->response = response;
  return evaluateInFrame(o, o->fop, response, endOfMessage);
}

// Runs until the input ends or the language is switched, and gives -1 or 0 respectively. The work
// area in scpi belongs to this call while it runs.
int32_t scpi_parse(const ScpiTree* tree, const ScpiTree* commonTree, const void* conf,
                   ScpiHandle* scpi, uint32_t callerFlag) {
  Loop loop;
  loop.scpi = scpi;
  scpi_memInit(scpi->workArea, scpi->workAreaSize, &loop.work);
  loop.empty = scpi_memMark(&loop.work);
  const PyxScpiLanguageHandle* language = scpi->languageHandle;
  const ScpiLang* lang = language->recordA;
  const ScpiLang* commonLang = language->recordB;
  if (commonTree != nullptr) {
    loop.trigger = scpi_treeFindTrg(commonTree, &loop.triggerQueryOnly, commonLang);
  }
  ScpiOpInfo& o = loop.opInfo;
  o.work = &loop.work;
  o.inStream = scpi->inStream;
  o.outStream = scpi->outStream;
  o.scpiHapreporter = scpi->scpiHapreporter;
  o.hapreporter = scpi->hapreporter;
  o.semeval = scpi->semeval;
  o.scum = scpi->scum;
  o.scpi = scpi;
  o.parseResult = 0;
  o.tree = tree;
  o.commonTree = commonTree;
  o.conf = conf;
  o.callerFlag = callerFlag;
  scpi->opInfo = &o;
  loop.unit.in = scpi->inStream;
  loop.unit.opInfo = &o;
  loop.unit.work = &loop.work;
  loop.unit.tree = tree;
  loop.unit.commonTree = commonTree;
  loop.unit.lang = lang;
  loop.unit.commonLang = commonLang;
  loop.run();
  // The operation record is a local of this function, so the handle must not keep pointing at it.
  scpi->opInfo = nullptr;
  return o.parseResult;
}
