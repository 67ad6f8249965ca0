// Coupling groups and bump entries of one program message: registering a set-engine command with
// the groups its descriptor names, the bump masks, and the end-of-message step that runs every
// group's resolution function once and then empties both tables.
#include "firmware/parser/coupling.h"

// Set-engine commands join groups through se_couplingResolver, while se_bumpFlagSet records bumped
// commands with a bit mask of their groups. Both paths share one group table, where a group's
// index doubles as its bit number in the masks. At the end of a message se_eomHandler joins the
// masks, publishes one group at a time on the evaluator object, calls that group's resolve
// function and resets both counts. The storage is allocated once by se_couplingInit, so evaluating
// a message allocates nothing here.
const char* const coup_ident = "@(#)Pyx Rev: 3.00 ; coup Rev 1.00";

namespace {

SeObject* self(SeHandle* se) { return reinterpret_cast<SeObject*>(se); }

// The group of an identifier, or -1.
int findGroup(const SeCouplingObject* c, const SeCoupling* id) {
  // Identifiers are compared by address, so two commands share a group only when their lists point
  // to the same SeCoupling object.
  for (int i = 0; i < c->groupCount; ++i) {
    if (c->groups[i].id == id) return i;
  }
  return -1;
}

// The group of an identifier, a new one at the end when there is none; -1 when all are in use.
int findOrAddGroup(SeCouplingObject* c, const SeCoupling* id) {
  const int found = findGroup(c, id);
  if (found >= 0) return found;
  if (c->groupCount >= SE_COUPLING_GROUPS) return -1;
  SeCouplingGroup& g = c->groups[c->groupCount];
  g.id = id;
  // Only the id and the count are reset; the member array from se_couplingInit is reused, and
  // entries of an earlier message simply lie beyond memberCount.
  g.memberCount = 0;
  return c->groupCount++;
}

int findBump(const SeCouplingObject* c, const SeFcodRecord* fcod) {
  for (int i = 0; i < c->bumpCount; ++i) {
    if (c->bumps[i].fcod == fcod) return i;
  }
  return -1;
}

// The coupling list of the record's command form when it is a set-engine form.
const SeCoupling* const* couplingListOf(const SeFcodRecord* fcod) {
  if (fcod == nullptr || fcod->command == nullptr) return nullptr;
  if (fcod->command->engine != SE_ENGINE_SET || fcod->command->set == nullptr) return nullptr;
  return fcod->command->set->coupling;
}

void freeCoupling(SeCouplingObject* c, PyxMemMgr* mm) {
  if (c->groups != nullptr) {
    // Visits every slot rather than groupCount, because the arrays exist from the start. The null
    // tests let se_couplingInit use this on a half-built object, whose unset pointers are zero
    // from memCalloc.
    for (int i = 0; i < SE_COUPLING_GROUPS; ++i) {
      if (c->groups[i].members != nullptr) mm->memFree(mm, c->groups[i].members);
    }
    mm->memFree(mm, c->groups);
  }
  if (c->bumps != nullptr) mm->memFree(mm, c->bumps);
  mm->memFree(mm, c);
}

}  // namespace

SeCouplingObject* se_couplingInit(SeHandle* se, PyxMemMgr* mm) {
  if (se == nullptr || mm == nullptr) return nullptr;
  auto* c = static_cast<SeCouplingObject*>(mm->memCalloc(mm, 1, sizeof(SeCouplingObject)));
  if (c == nullptr) return nullptr;
  c->resolver = se_couplingResolver;
  c->close = se_couplingClose;
  c->eomHandler = se_eomHandler;
  c->bumps = static_cast<SeBumpEntry*>(mm->memCalloc(mm, SE_COUPLING_BUMPS, sizeof(SeBumpEntry)));
  c->groups =
      static_cast<SeCouplingGroup*>(mm->memCalloc(mm, SE_COUPLING_GROUPS, sizeof(SeCouplingGroup)));
  bool ok = c->bumps != nullptr && c->groups != nullptr;
  for (int i = 0; ok && i < SE_COUPLING_GROUPS; ++i) {
    c->groups[i].members = static_cast<const SeFcodRecord**>(
        mm->memCalloc(mm, SE_COUPLING_MEMBERS, sizeof(SeFcodRecord*)));
    ok = c->groups[i].members != nullptr;
  }
  if (!ok) {
    freeCoupling(c, mm);
    return nullptr;
  }
  // Installed last, so a failed allocation leaves the evaluator's slots as they were.
  se->bumpFlagSet = se_bumpFlagSet;
  se->bumpFlagClear = se_bumpFlagClear;
  se->bumpFlagQuery = se_bumpFlagQuery;
  return c;
}

int16_t se_couplingResolver(SeHandle* se, const SeFcodRecord* fcod,
                            const SeCoupling* const* list) {
  if (list == nullptr) return hap_OK;
  SeCouplingObject* c = self(se)->coupling;
  if (c == nullptr) return hap_fail;
  // With add 0 and mode 0 this creates no entry but zeroes the mask of an existing one, so a plain
  // set after a bump of the same command no longer marks its groups as bumped.
  se_assignBumpFlag(se, fcod, 0, 0);
  for (const SeCoupling* const* id = list; *id != nullptr; ++id) {
    const int g = findOrAddGroup(c, *id);
    if (g < 0) return hap_fail;
    SeCouplingGroup& group = c->groups[g];
    if (group.memberCount >= SE_COUPLING_MEMBERS) return hap_fail;
    // Duplicates are not looked for: a command sent twice in one message takes two of the group's
    // places.
    group.members[group.memberCount++] = fcod;
  }
  return hap_OK;
}

int16_t se_assignBumpFlag(SeHandle* se, const SeFcodRecord* fcod, uint8_t add, uint8_t mode) {
  SeCouplingObject* c = self(se)->coupling;
  if (c == nullptr) return hap_fail;
  // Any mode other than 1 leaves the list null, and both loops below then produce a mask of 0.
  const SeCoupling* const* list = mode == 1 ? couplingListOf(fcod) : nullptr;
  const int existing = findBump(c, fcod);
  if (existing >= 0) {
    SeBumpEntry& entry = c->bumps[existing];
    // The mask is rebuilt from groups already in the table; findGroup adds none, unlike the path
    // for a new entry below.
    entry.groupMask = 0;
    for (const SeCoupling* const* id = list; id != nullptr && *id != nullptr; ++id) {
      const int g = findGroup(c, *id);
      if (g >= 0) entry.groupMask |= 1u << g;
    }
    return hap_OK;
  }
  if (add == 0) return hap_OK;
  if (c->bumpCount >= SE_COUPLING_BUMPS) return hap_fail;
  SeBumpEntry& entry = c->bumps[c->bumpCount++];
  entry = {fcod, 0};
  for (const SeCoupling* const* id = list; id != nullptr && *id != nullptr; ++id) {
    const int g = findOrAddGroup(c, *id);
    if (g < 0) return hap_fail;
    // A command in groups 0 and 3 gets 1 | 8 = 9. Group indexes stay below SE_COUPLING_GROUPS, so
    // the shift fits the 32-bit mask.
    entry.groupMask |= 1u << g;
  }
  return hap_OK;
}

int16_t se_bumpFlagSet(SeHandle* se, const SeFcodRecord* fcod) {
  return se_assignBumpFlag(se, fcod, 1, 1);
}

int16_t se_bumpFlagClear(SeHandle* se, const SeFcodRecord* fcod) {
  se_assignBumpFlag(se, fcod, 0, 0);
  return hap_OK;
}

int se_bumpFlagQuery(SeHandle* se, const SeFcodRecord* fcod, int16_t* code) {
  SeCouplingObject* c = self(se)->coupling;
  if (c != nullptr && findBump(c, fcod) >= 0) return 1;
  if (code != nullptr) *code = hap_fail;
  return 0;
}

int16_t se_eomHandler(SeHandle* se) {
  SeObject* e = self(se);
  SeCouplingObject* c = e->coupling;
  if (c == nullptr) return hap_OK;
  uint32_t bumped = 0;
  // Entries with masks 1 and 4 give 5: groups 0 and 2 are told of a bump, group 1 is not.
  for (int i = 0; i < c->bumpCount; ++i) bumped |= c->bumps[i].groupMask;
  int16_t result = hap_OK;
  const SeTable* t = e->table;
  void* istate = e->handles[t->istateIndex];
  for (int i = 0; i < c->groupCount; ++i) {
    const SeCouplingGroup& g = c->groups[i];
    // Set before the resolve call, since that function learns its members through se_currentGroup.
    e->groupMembers = g.members;
    e->groupCount = g.memberCount;
    e->groupBumped = (bumped & (1u << i)) != 0 ? 1 : 0;
    if (g.id == nullptr || g.id->resolve == nullptr) continue;
    const int16_t r = g.id->resolve(istate, e->handles, nullptr, nullptr);
    // A failing group is filed here and the loop goes on to the others; hap_hapReported keeps the
    // caller from filing it again.
    if (r != hap_OK) {
      se_writeHappening(se, r, nullptr);
      result = hap_hapReported;
    }
  }
  e->groupMembers = nullptr;
  e->groupCount = 0;
  e->groupBumped = 0;
  c->groupCount = 0;
  c->bumpCount = 0;
  return result;
}

int16_t se_couplingClose(SeCouplingObject* c, PyxMemMgr* mm) {
  if (c == nullptr || mm == nullptr) return hap_fail;
  freeCoupling(c, mm);
  return hap_OK;
}

int16_t se_eomDebug(SeHandle*) { return hap_OK; }
int16_t se_couplingDebug(SeHandle*) { return hap_OK; }
