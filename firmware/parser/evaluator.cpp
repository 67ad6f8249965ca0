// The semantic evaluator: handle array, function-code lookup, resource locking around each form,
// the four engines (direct stub call, set, query, back-compatible), recall, and the once-per-
// message coupling step. Failures that the engines describe with a text are reported with
// hap_fail (-310 "System error") so that they always reach the error queue, and the evaluation
// then returns hap_hapReported so that the parse loop files nothing more.
#include "firmware/parser/evaluator.h"

#include <cstring>

#include "firmware/parser/coupling.h"
#include "firmware/parser/istate.h"
#include "firmware/parser/resource_locks.h"

// Executes one parsed operation at a time against the tables given to se_open. se_open creates the
// object with its handle array and coupling tables; the other handles, above all the happening
// reporter that evaluation requires, must be registered by name before se_evaluate is called. An
// evaluation maps the function-code record, picks its command or query form, locks that form's
// resources, runs the engine the form names and unlocks again. When the caller marks the end of
// the message, the coupling groups are resolved after that. The engines share the handle array,
// which is also passed on to stubs and apply functions.
const char* const se_ident = "@(#)Pyx Rev: 3.00 ; se Rev 1.00";

// Names repeat, for example "scpi" at 7 and 12. The lookups by name below stop at the first match,
// so with this table a later duplicate is reachable by index only.
const char* const handleNameTbl[16] = {"",        "istate", "rlock",  "memmgr",
                                       "hapreporter", "scpiDebug", "scpiHr", "scpi",
                                       "mcat",    "se",     "scpiHr", "bkgdHr",
                                       "scpi",    "mcat",   "se",     "userInfo"};

namespace {

// The public handle is the ops member of SeObject, so this cast holds only while ops stays at
// offset 0. A null handle stays null, which the callers' null tests depend on.
SeObject* self(SeHandle* se) { return reinterpret_cast<SeObject*>(se); }

// An index at or above handleCount reads as null, so a table may leave a handle out by giving it
// such an index.
void* handleAt(const SeObject* e, uint16_t index) {
  return index < e->table->handleCount ? e->handles[index] : nullptr;
}

HrReporter* hapreporterOf(const SeObject* e) {
  return static_cast<HrReporter*>(handleAt(e, e->table->hapreporterIndex));
}
PyxRLockHandle* rlockOf(const SeObject* e) {
  return static_cast<PyxRLockHandle*>(handleAt(e, e->table->rlockIndex));
}
PyxMemMgr* memmgrOf(const SeObject* e) {
  return static_cast<PyxMemMgr*>(handleAt(e, e->table->memmgrIndex));
}
void* istateOf(const SeObject* e) { return handleAt(e, e->table->istateIndex); }

// The record to use: mapped through the table's resolver when it has one.
const SeFcodRecord* mapped(const SeObject* e, const SeFcodRecord* fcod) {
  // Null means the resolver failed or gave no record; callers treat both as an unusable function
  // code. Without a resolver the record is used as it is.
  PyxResolver* resolver = e->table->resolver;
  if (resolver == nullptr || fcod == nullptr) return fcod;
  const void* usable = nullptr;
  if (resolver->resolve(resolver, fcod, fcod->code, &usable) != hap_OK) return nullptr;
  return static_cast<const SeFcodRecord*>(usable);
}

// The index of a record in the function-code table, or the count when it is not there.
uint32_t indexOf(const SeObject* e, const SeFcodRecord* fcod) {
  const SeTable* t = e->table;
  if (fcod == nullptr || t->fcodTable == nullptr) return t->fcodCount;
  // Tries the record's own code as the index first and scans the table only when that slot holds
  // another record. Records are matched by address, and the result fcodCount means "not found":
  // with 40 entries, 40 is that answer.
  if (fcod->code < t->fcodCount && t->fcodTable[fcod->code] == fcod) return fcod->code;
  for (uint32_t i = 0; i < t->fcodCount; ++i) {
    if (t->fcodTable[i] == fcod) return i;
  }
  return t->fcodCount;
}

int16_t lockForm(SeObject* e, const SeForm* form, bool lock) {
  // Without a lock manager or a lock list there is nothing to lock, which counts as success for
  // both directions.
  PyxRLockHandle* rl = rlockOf(e);
  if (rl == nullptr || form->locks == nullptr) return hap_OK;
  return lock ? rl->lockResources(rl, form->locks) : rl->unlockResources(rl, form->locks);
}

// Files the text under hap_fail and returns hap_hapReported, so a caller can end with a single
// return and nobody files the failure twice.
int16_t reported(SeHandle* se, const char* text) {
  se_writeHappening(se, hap_fail, text);
  return hap_hapReported;
}

// Stores each parameter through its target's operation, then lets the descriptor's apply function
// act on the result. With no parameters the loop is skipped and apply still runs. When all is
// false the values are stored but not applied.
int16_t setEngine(SeHandle* se, const SeSetDescriptor* set, ScpiFop* fop, bool all) {
  SeObject* e = self(se);
  if (hapreporterOf(e) == nullptr) return hap_fail;
  void* istate = istateOf(e);
  if (istate == nullptr) return reported(se, "couldn't get istate handle.");
  if (set == nullptr) return hap_fail;
  // Fewer parameters than the descriptor lists are accepted and only those given are stored; more
  // would index past the targets.
  if (fop->parmCount > set->parmCount) return reported(se, "too many parameters in FOP.");
  int16_t result = hap_OK;
  for (uint16_t i = 0; i < fop->parmCount; ++i) {
    const ScpiValue* value = fop->parm[i];
    const SeTarget* target = set->targets != nullptr ? set->targets[i] : nullptr;
    if (value == nullptr || target == nullptr || target->ops == nullptr) return hap_fail;
    const SeTargetOps* ops = target->ops;
    SeTargetOp op = nullptr;
    // The value's kind selects the target operation: ordinary values are stored, while MIN, MAX,
    // DEFAULT and the step kinds each have an operation of their own, which a target may leave
    // null to refuse them.
    switch (value->kind) {
      case SCPI_VK_STRING:
      case SCPI_VK_CHAR:
      case SCPI_VK_NUMBER:
      case SCPI_VK_KEYWORD:
      case SCPI_VK_BOOLEAN: op = ops->store; break;
      case SCPI_VK_MIN: op = ops->setMinimum; break;
      case SCPI_VK_MAX: op = ops->setMaximum; break;
      case SCPI_VK_DEFAULT: op = ops->setDefault; break;
      case SCPI_VK_STEP: op = ops->step; break;
      case SE_VK_FURTHER: op = ops->further; break;
      // The current-value kind has a meaning only in queryEngine, which uses it for a query
      // without parameters.
      case SE_VK_CURRENT: return reported(se, "bad set operation.");
      default: return reported(se, "bad operation.");
    }
    if (op == nullptr) return hap_fail;
    result = op(se, value, target, fop->values, nullptr, nullptr);
    if (result != hap_OK) break;
  }
  // Apply is skipped only for an out-of-range value or a store-only run. After another store
  // failure it still runs, and the store's code is returned unless apply fails too.
  if (result != hap_subopOutOfRange && all && set->apply != nullptr) {
    const int16_t applied = set->apply(istate, e->handles, fop, nullptr);
    if (applied != hap_OK) return applied;
  }
  return result;
}

int16_t queryEngine(SeHandle* se, const SeSetDescriptor* set, ScpiFop* fop, void** response) {
  SeObject* e = self(se);
  HrReporter* hr = hapreporterOf(e);
  void* istate = istateOf(e);
  if (hr == nullptr || istate == nullptr || set == nullptr) return hap_fail;
  // Either no parameters or exactly as many as the set form has: with parmCount 2, a query with 0
  // or 2 passes, 1 is too few and 3 too many.
  if (fop->parmCount != 0 && fop->parmCount < set->parmCount) {
    se_writeHappening(se, hap_tooFewParameters, "too few parameters in FOP.");
    return hap_hapReported;
  }
  if (fop->parmCount > set->parmCount) {
    se_writeHappening(se, hap_tooManyParameters, "too many parameters in FOP.");
    return hap_hapReported;
  }
  int16_t result = hap_OK;
  for (uint16_t i = 0; i < set->parmCount; ++i) {
    // Without parameters fop->parm is not read at all, and every target is asked for its current
    // value.
    const uint32_t kind = fop->parmCount == 0 ? SE_VK_CURRENT : fop->parm[i]->kind;
    if (kind != SCPI_VK_MIN && kind != SCPI_VK_MAX && kind != SCPI_VK_DEFAULT &&
        kind != SE_VK_CURRENT) {
      se_writeHappening(se, hap_queryGenError, "bad query operation.");
      return hap_hapReported;
    }
    const SeTarget* target = set->targets != nullptr ? set->targets[i] : nullptr;
    if (target == nullptr || target->ops == nullptr || target->ops->read == nullptr) {
      return hap_fail;
    }
    // The response array holds one slot per parameter, in descriptor order; without an array the
    // target is read with a null answer.
    ScpiValue* answer = response != nullptr ? static_cast<ScpiValue*>(response[i]) : nullptr;
    result = target->ops->read(se, istate, hr, kind, target, nullptr, fop->values, answer);
  }
  return result;
}

// Hands the function the bare values, the first response slot and the operation record instead of
// the fop and the handle array that a stub receives.
int16_t backCompEngine(const SeForm* form, ScpiFop* fop, void** response) {
  if (form->function == nullptr) return hap_fail;
  void* first = response != nullptr ? response[0] : nullptr;
  return form->function(fop->values, first, fop->opInfo, response);
}

// Shared by direct commands, direct queries and se_recall; the stub gets the whole fop and does
// its own work on the handles.
int16_t stubCall(SeObject* e, const SeForm* form, ScpiFop* fop, void** response) {
  if (form->stub == nullptr) return hap_fail;
  return form->stub(istateOf(e), e->handles, fop, response);
}

// The end-of-message step: coupling, then the table's own function.
int16_t endOfMessageStep(SeHandle* se) {
  SeObject* e = self(se);
  bool reportedAny = false;
  if (e->coupling != nullptr) {
    const int16_t r = e->coupling->eomHandler(se);
    // hap_hapReported means the step has filed its failures itself, so only other codes are
    // written here. The reporter was checked by evaluateSomeOrAll before this step is reached.
    if (r != hap_OK && r != hap_hapReported) {
      HrReporter* hr = hapreporterOf(e);
      hr->write(hr, r);
    }
    reportedAny = r != hap_OK;
  }
  if (e->table->endOfMessage != nullptr) {
    const int16_t r = e->table->endOfMessage(istateOf(e), e->handles, nullptr, nullptr);
    if (r != hap_OK && r != hap_hapReported) {
      HrReporter* hr = hapreporterOf(e);
      hr->write(hr, r);
    }
    // The table's function runs even when coupling failed, and a failure of either makes the whole
    // step reported.
    reportedAny = reportedAny || r != hap_OK;
  }
  return reportedAny ? hap_hapReported : hap_OK;
}

// Common path of se_evaluate and se_evaluateBumpedValues. With all false only set-engine values
// are stored: no coupling registration, apply, stub, query or end-of-message step. A null fop, or
// one without a record, goes straight to the end-of-message step, so a message can be closed
// without another operation.
int16_t evaluateSomeOrAll(SeHandle* se, ScpiFop* fop, void** response, int16_t* status,
                          uint8_t endOfMessage, bool all) {
  SeObject* e = self(se);
  if (e == nullptr || hapreporterOf(e) == nullptr) return hap_fail;
  int16_t result = hap_OK;
  if (fop != nullptr && fop->fcod != nullptr) {
    const SeFcodRecord* fcod = mapped(e, fop->fcod);
    if (fcod == nullptr) return hap_fail;
    // Written back so that stubs and apply functions find the mapped record in the fop, not the
    // one the parser supplied.
    fop->fcod = fcod;
    if (indexOf(e, fcod) >= e->table->fcodCount) return hap_fail;
    e->status = status;
    if (fop->query > 1) return reported(se, "unrecognized operation.");
    if (fop->query == 1 && !all) return hap_fail;
    const SeForm* form = fop->query == 1 ? fcod->query : fcod->command;
    if (form == nullptr) return hap_fail;
    const int16_t locked = lockForm(e, form, true);
    // Nothing is held yet at this point, so a failed lock returns without an unlock.
    if (locked != hap_OK) return locked;
    if (fop->query == 0) {
      switch (form->engine) {
        case SE_ENGINE_SET:
          if (all && e->coupling != nullptr) {
            // The command joins its groups before its values are stored; if a group table is full,
            // setEngine does not run and the values stay unchanged.
            result = e->coupling->resolver(se, fcod, form->set != nullptr ? form->set->coupling
                                                                          : nullptr);
          }
          if (result == hap_OK) result = setEngine(se, form->set, fop, all);
          break;
        case SE_ENGINE_DIRECT:
          if (all) result = stubCall(e, form, fop, response);
          break;
        case SE_ENGINE_BACKCOMP:
          if (all) result = backCompEngine(form, fop, response);
          break;
        default:
          // This branch returns directly and so bypasses the common unlock below; it has to
          // release the form's locks itself.
          lockForm(e, form, false);
          return reported(se, "unsupported command engine.");
      }
    } else {
      switch (form->engine) {
        case SE_ENGINE_DIRECT: result = stubCall(e, form, fop, response); break;
        case SE_ENGINE_QUERY:
          // The query form carries only the engine; the targets to read come from the command
          // form's set descriptor, so setting and querying share one description.
          result = fcod->command != nullptr && fcod->command->engine == SE_ENGINE_SET
                       ? queryEngine(se, fcod->command->set, fop, response)
                       : hap_hapReported;
          break;
        case SE_ENGINE_BACKCOMP: result = backCompEngine(form, fop, response); break;
        // Unlike the command switch, this falls through to the common unlock and to the
        // end-of-message step.
        default: result = reported(se, "unsupported query engine."); break;
      }
    }
    // The one result after which no unlock is attempted is hap_resourceNotLocked.
    if (result != hap_resourceNotLocked) lockForm(e, form, false);
  }
  if (endOfMessage != 0 && all) {
    // Runs even after a failed operation, so the groups collected so far are resolved and the
    // tables emptied for the next message. The operation's own failure code takes precedence over
    // the step's.
    const int16_t eom = endOfMessageStep(se);
    if (result == hap_OK && eom != hap_OK) result = hap_hapReported;
  }
  return result;
}

int16_t lockOrUnlock(SeHandle* se, const SeFcodRecord* fcod, uint32_t query, bool lock) {
  SeObject* e = self(se);
  if (e == nullptr) return hap_fail;
  // Without a lock manager this succeeds before the record is even looked at, so an unknown record
  // is refused only when locking is in use.
  if (rlockOf(e) == nullptr) return hap_OK;
  const SeFcodRecord* usable = mapped(e, fcod);
  if (usable == nullptr || indexOf(e, usable) >= e->table->fcodCount) return hap_fail;
  const SeForm* form = query != 0 ? usable->query : usable->command;
  if (form == nullptr) return hap_fail;
  return lockForm(e, form, lock);
}

}  // namespace

SeHandle* se_open(PyxMemMgr* mm, const SeTable* table) {
  if (mm == nullptr || table == nullptr || table->handleCount == 0) return nullptr;
  auto* e = static_cast<SeObject*>(mm->memCalloc(mm, 1, sizeof(SeObject)));
  if (e == nullptr) return nullptr;
  // Initialised by position, so the order must follow SeHandle. The three null entries are the
  // bump-flag slots, which se_couplingInit fills below.
  e->ops = SeHandle{se_evaluate,        se_evaluateBumpedValues, se_registerHandle,
                    se_close,           se_lockFunction,         se_unlockFunction,
                    se_calcFlatSubopIndex, se_getHandle,         nullptr,
                    nullptr,            nullptr,                 se_enableIstateLocking,
                    se_getFcodeIndex,   se_getFcodeID,           se_recall};
  e->table = table;
  e->istateLocking = 1;
  // Zeroed, so a handle that has not been registered reads as null and handleAt treats it like an
  // absent one.
  e->handles = static_cast<void**>(mm->memCalloc(mm, table->handleCount, sizeof(void*)));
  if (e->handles == nullptr) {
    mm->memFree(mm, e);
    return nullptr;
  }
  e->coupling = se_couplingInit(&e->ops, mm);
  // From here on a failure has to undo both earlier allocations, the array before the object that
  // points to it.
  if (e->coupling == nullptr) {
    mm->memFree(mm, e->handles);
    mm->memFree(mm, e);
    return nullptr;
  }
  if (table->selfIndex < table->handleCount) e->handles[table->selfIndex] = e;
  // se_close finds its memory manager through this slot and returns hap_fail without freeing
  // anything when it is empty.
  if (table->memmgrIndex < table->handleCount) e->handles[table->memmgrIndex] = mm;
  return &e->ops;
}

int16_t se_evaluate(SeHandle* se, ScpiFop* fop, void** response, int16_t* status,
                    uint8_t endOfMessage) {
  return evaluateSomeOrAll(se, fop, response, status, endOfMessage, true);
}

int16_t se_evaluateBumpedValues(SeHandle* se, ScpiFop* fop, void** response, int16_t* status,
                                uint8_t endOfMessage) {
  // Passing false limits the run to storing the values; a query is refused with hap_fail.
  return evaluateSomeOrAll(se, fop, response, status, endOfMessage, false);
}

int16_t se_registerHandle(SeHandle* se, const char* name, void* handle) {
  SeObject* e = self(se);
  if (e == nullptr || name == nullptr || e->table->handleNames == nullptr) return hap_fail;
  for (uint16_t i = 0; i < e->table->handleCount; ++i) {
    const char* n = e->table->handleNames[i];
    if (n != nullptr && std::strcmp(n, name) == 0) {
      // Replaces whatever the slot held, without closing it; registering null empties the slot.
      e->handles[i] = handle;
      return hap_OK;
    }
  }
  return hap_fail;
}

int16_t se_getHandle(SeHandle* se, const char* name, void** handle) {
  SeObject* e = self(se);
  if (e == nullptr || name == nullptr || e->table->handleNames == nullptr) return hap_fail;
  for (uint16_t i = 0; i < e->table->handleCount; ++i) {
    const char* n = e->table->handleNames[i];
    if (n != nullptr && std::strcmp(n, name) == 0) {
      // A known name whose handle was not registered still returns hap_OK, with null stored, so
      // callers must test the pointer as well.
      if (handle != nullptr) *handle = e->handles[i];
      return hap_OK;
    }
  }
  return hap_fail;
}

int16_t se_close(SeHandle* se) {
  SeObject* e = self(se);
  if (e == nullptr) return hap_fail;
  // Fetched before the array that holds it is freed. Coupling goes first, then the array, then the
  // object; the objects behind the other handles are not closed here.
  PyxMemMgr* mm = memmgrOf(e);
  if (mm == nullptr) return hap_fail;
  if (e->coupling != nullptr) e->coupling->close(e->coupling, mm);
  mm->memFree(mm, e->handles);
  mm->memFree(mm, e);
  return hap_OK;
}

int16_t se_lockFunction(SeHandle* se, const SeFcodRecord* fcod, uint32_t query) {
  return lockOrUnlock(se, fcod, query, true);
}

int16_t se_unlockFunction(SeHandle* se, const SeFcodRecord* fcod, uint32_t query) {
  return lockOrUnlock(se, fcod, query, false);
}

int32_t se_calcFlatSubopIndex(SeHandle* se, const void* a, const int16_t* b) {
  SeObject* e = self(se);
  auto* istate = static_cast<PyxIStateHandle*>(istateOf(e));
  return se_getIndex(istate, a, b, 1);
}

int16_t se_enableIstateLocking(SeHandle* se, uint8_t flag) {
  SeObject* e = self(se);
  if (e == nullptr) return hap_fail;
  e->istateLocking = flag;
  return hap_OK;
}

uint32_t se_getFcodeIndex(SeHandle* se, const SeFcodRecord* fcod) {
  SeObject* e = self(se);
  // Gives fcodCount for a record that cannot be mapped or is not in the table, so callers must
  // compare the result with the count before indexing.
  const SeFcodRecord* usable = mapped(e, fcod);
  return indexOf(e, usable);
}

// Reads the code directly, without mapping or a table check; null gives 0, which a real record may
// also carry.
uint32_t se_getFcodeID(SeHandle*, const SeFcodRecord* fcod) {
  return fcod != nullptr ? fcod->code : 0;
}

// Runs the action of each listed command again with an empty fop, so apply functions and stubs
// must work from state already stored. The list ends with null. The first failure stops the run,
// and commands already recalled stay in effect. Neither lockForm nor the coupling tables take
// part.
int16_t se_recall(SeHandle* se, const SeFcodRecord* const* list) {
  SeObject* e = self(se);
  if (e == nullptr || list == nullptr) return hap_fail;
  for (const SeFcodRecord* const* entry = list; *entry != nullptr; ++entry) {
    const SeFcodRecord* fcod = mapped(e, *entry);
    if (fcod == nullptr || fcod->command == nullptr) return hap_fail;
    const SeForm* form = fcod->command;
    ScpiFop fop{};
    ScpiValue local{};
    // Gives a stub somewhere to put an answer; it is discarded after each entry.
    void* response[1] = {&local};
    int16_t r;
    if (form->engine == SE_ENGINE_SET) {
      r = form->set != nullptr && form->set->apply != nullptr
              ? form->set->apply(istateOf(e), e->handles, &fop, nullptr)
              : hap_fail;
    } else if (form->engine == SE_ENGINE_DIRECT) {
      r = stubCall(e, form, &fop, response);
    } else {
      r = hap_fail;
    }
    if (r != hap_OK) return r;
  }
  return hap_OK;
}

void se_currentGroup(SeHandle* se, const SeFcodRecord* const** members, uint16_t* count,
                     uint8_t* bumped) {
  SeObject* e = self(se);
  // Meaningful only inside a group's resolve function: se_eomHandler sets these fields before each
  // call and clears them after the last. The members pointer refers to the group's own array,
  // which the next message reuses, so it must not be kept.
  if (members != nullptr) *members = e->groupMembers;
  if (count != nullptr) *count = e->groupCount;
  if (bumped != nullptr) *bumped = e->groupBumped;
}

void se_writeHappening(SeHandle* se, int16_t hap, const char* text) {
  SeObject* e = self(se);
  HrReporter* hr = hapreporterOf(e);
  if (hr != nullptr) {
    if (text != nullptr) {
      // The text goes through "%s" so that a percent sign in it is not read as a format directive.
      hr->writeString(hr, hap, "%s", text);
    } else {
      hr->write(hr, hap);
    }
  }
  // The debugger is told of the happening even when no reporter is registered.
  auto* dbg = static_cast<ScpiStream*>(handleAt(e, e->table->scpiDebugIndex));
  if (dbg != nullptr && dbg->debugger != nullptr) dbg->debugger->errorFound(dbg, hap);
}
