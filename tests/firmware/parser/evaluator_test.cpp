// The semantic evaluator and its coupling: engine dispatch, failures reported with their texts
// (read back from a session reporter), handle registration, locking around a form, recall, the
// once-per-message end step with its coupling groups and bumped flags, and the value routines.
#include "firmware/parser/evaluator.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "firmware/parser/coupling.h"
#include "firmware/parser/pyx_os.h"
#include "firmware/parser/resource_locks.h"
#include "firmware/parser/status_tables.h"

namespace {

// Opened at the first call and shared by all tests of this program part; the tests do not close
// it.
PyxMemMgr* memmgr() {
  static PyxMemMgr* mm = os_memMgrOpen(nullptr);
  return mm;
}

std::vector<std::string> log;
int16_t stubResult = hap_OK;
int16_t applyResult = hap_OK;
int16_t resolveResult = hap_OK;
double stored = 0;

// ---- a state-vector target of the set and query engines ------------------------------------
int16_t storeOp(SeHandle*, const ScpiValue* v, const SeTarget*, void*, void*, void*) {
  // Reads the double member without looking at the type tag, so numbers must come from the
  // number() helper.
  stored = v->number.value.f64;
  log.push_back("store");
  return hap_OK;
}
int16_t minOp(SeHandle*, const ScpiValue*, const SeTarget*, void*, void*, void*) {
  // The -1 marks the minimum, so that a later query can tell it from a stored number.
  stored = -1;
  log.push_back("min");
  return hap_OK;
}
int16_t readOp(SeHandle*, void*, HrReporter*, uint32_t kind, const SeTarget*, void*, void*,
               ScpiValue* answer) {
  log.push_back("read " + std::to_string(kind));
  // The minimum query answers its fixed mark, and other kinds answer whatever was stored last.
  answer->number.value.f64 = kind == SCPI_VK_MIN ? -1 : stored;
  return hap_OK;
}
// The entries are positional. The null entries are operations this target does not offer, which is
// why a set to MAX must fail in the failure table.
const SeTargetOps kTargetOps = {{}, storeOp, readOp, minOp, nullptr, nullptr, nullptr, nullptr};
const SeTarget kTarget = {nullptr, &kTargetOps};
const SeTarget* const kTargets[] = {&kTarget};
int16_t apply(void*, void**, ScpiFop*, void*) {
  log.push_back("apply");
  return applyResult;
}

// Resolution functions of two coupling identifiers.
SeHandle* evaluatorOf(void** handles) { return static_cast<SeHandle*>(handles[0]); }
// Runs while the evaluator resolves a group and asks it for that group's members. The log line
// therefore carries the group's name, its member count and whether a member was bumped, such as "X
// 2 bumped".
int16_t resolveGroup(const char* name, void** handles) {
  const SeFcodRecord* const* members = nullptr;
  uint16_t count = 0;
  uint8_t bumped = 0;
  se_currentGroup(evaluatorOf(handles), &members, &count, &bumped);
  log.push_back(std::string(name) + " " + std::to_string(count) + (bumped ? " bumped" : ""));
  return resolveResult;
}
int16_t resolveX(void*, void** h, void*, void*) { return resolveGroup("X", h); }
int16_t resolveY(void*, void** h, void*, void*) { return resolveGroup("Y", h); }
const SeCoupling kX = {resolveX};
const SeCoupling kY = {resolveY};
// Lists end with a null pointer. Both lists name the same kX object, so commands that use either
// one meet in one group.
const SeCoupling* const kXList[] = {&kX, nullptr};
const SeCoupling* const kXYList[] = {&kX, &kY, nullptr};

const SeSetDescriptor kSetX = {kXList, apply, 1, kTargets};
const SeSetDescriptor kSetXY = {kXYList, apply, 1, kTargets};

int16_t stub(void* istate, void** handles, ScpiFop*, void**) {
  // The log records whether the state and user pointers arrived, which shows that registered
  // handles reach the function.
  log.push_back(std::string("stub") + (istate != nullptr ? " istate" : "") +
                (handles[15] != nullptr ? " user" : ""));
  return stubResult;
}
int16_t backComp(void*, void* response, ScpiOpInfo*, void**) {
  // A command and a query call the same function, and the response pointer alone tells them apart.
  log.push_back(response != nullptr ? "backcomp query" : "backcomp");
  return hap_OK;
}

const LockDescriptor* const kLockEntries[] = {LOCK_ieee_demoLocks};
const RlLockList kLockList = {1, kLockEntries};

const SeForm kDirect = {SE_ENGINE_DIRECT, {stub}, nullptr};
const SeForm kDirectLocked = {SE_ENGINE_DIRECT, {stub}, &kLockList};
const SeForm kSetFormX = {SE_ENGINE_SET, {.set = &kSetX}, nullptr};
const SeForm kSetFormXY = {SE_ENGINE_SET, {.set = &kSetXY}, nullptr};
// Carries no target of its own: the target it reads is named only in the set descriptor of the
// same record's command form.
const SeForm kQueryForm = {SE_ENGINE_QUERY, {nullptr}, nullptr};
const SeForm kBackComp = {SE_ENGINE_BACKCOMP, {.function = backComp}, nullptr};
// No engine has the kind 7, so this form drives the unsupported-engine errors.
const SeForm kBadEngine = {7, {nullptr}, nullptr};

// The constants double as positions in the record table, so their order must follow the rows
// below; kCount is the table size and also the code for a record outside it.
enum : uint32_t { kStub, kLocked, kVolt, kFreq, kBack, kBad, kCount };
// Each row holds the command form, the query form and the identifier. A null form means that the
// command lacks that direction, as kLocked has no query.
const SeFcodRecord kFcod[kCount] = {
    {&kDirect, &kDirect, kStub},       {&kDirectLocked, nullptr, kLocked},
    {&kSetFormX, &kQueryForm, kVolt},  {&kSetFormXY, &kQueryForm, kFreq},
    {&kBackComp, &kBackComp, kBack},   {&kBadEngine, &kBadEngine, kBad}};
const SeFcodRecord* const kTable[kCount] = {&kFcod[0], &kFcod[1], &kFcod[2],
                                            &kFcod[3], &kFcod[4], &kFcod[5]};
const SeTable kSeTable = {{}, nullptr, {}, kTable, 0, 1, 2, 3, 4, 5, nullptr, handleNameTbl,
                          16, 0, kCount, 0};

ScpiValue number(double v) {
  ScpiValue value{};
  value.number.kind = SCPI_VK_NUMBER;
  value.number.type = SCPI_DT_F64;
  value.number.value.f64 = v;
  return value;
}
ScpiValue ofKind(uint32_t kind) {
  ScpiValue value{};
  value.kind = kind;
  return value;
}

class Evaluator : public ::testing::Test {
 protected:
  // Engines need the reporter and the state pointer, so both are registered before a test runs a
  // command.
  void SetUp() override {
    se = se_open(memmgr(), &kSeTable);
    ASSERT_NE(se, nullptr);
    hr = shr_open(memmgr(), &S_inst_shreporter);
    ASSERT_NE(hr, nullptr);
    ASSERT_EQ(se->registerHandle(se, scpiname::hapreporter, hr), hap_OK);
    ASSERT_EQ(se->registerHandle(se, scpiname::istate, &istateStandIn), hap_OK);
    ASSERT_EQ(se->registerHandle(se, "userInfo", &user), hap_OK);
    log.clear();
    stubResult = applyResult = resolveResult = hap_OK;
  }
  void TearDown() override {
    // The evaluator holds the reporter's pointer, so it is closed first.
    EXPECT_EQ(se->close(se), hap_OK);
    hr->close(hr);
  }

  int16_t run(uint32_t code, uint32_t query, std::vector<ScpiValue> values = {},
              uint8_t eom = 0, void** response = nullptr) {
    parms.clear();
    // The pointers are taken only after the values are in place, because a change to the vector
    // could move them. Both vectors are members, so they stay valid for the call.
    args = std::move(values);
    for (const ScpiValue& v : args) parms.push_back(&v);
    ScpiFop fop{};
    // A code at or beyond kCount selects the record that is not in the table.
    fop.fcod = code < kCount ? &kFcod[code] : &foreign;
    fop.query = query;
    fop.parmCount = static_cast<uint16_t>(parms.size());
    fop.parm = parms.data();
    int16_t status = 0;
    return se->evaluate(se, &fop, response, &status, eom);
  }
  int16_t endOfMessage() {
    // The empty operation with the end flag runs only the end-of-message step.
    int16_t status = 0;
    return se->evaluate(se, &null_fop, nullptr, &status, 1);
  }
  // Each call takes one entry from the reporter's queue; the number 0 means that nothing was
  // queued.
  std::pair<int, std::string> error() {
    char text[256];
    int16_t n = 0;
    hr->readString(hr, sizeof text, &n, text);
    return {n, text};
  }

  SeHandle* se = nullptr;
  HrReporter* hr = nullptr;
  int istateStandIn = 0;
  int user = 0;
  std::vector<ScpiValue> args;
  std::vector<const ScpiValue*> parms;
  // Has the form and identifier of kStub but another address, so a lookup that rejects it must be
  // comparing addresses.
  const SeFcodRecord foreign = {&kDirect, nullptr, kStub};
};

TEST_F(Evaluator, EnginesByFormKind) {
  ScpiValue answer{};
  void* response[] = {&answer};
  EXPECT_EQ(run(kStub, 0), hap_OK);
  EXPECT_EQ(run(kStub, 1, {}, 0, response), hap_OK);
  EXPECT_EQ(run(kVolt, 0, {number(2.5)}), hap_OK);
  EXPECT_EQ(stored, 2.5);
  EXPECT_EQ(run(kVolt, 0, {ofKind(SCPI_VK_MIN)}), hap_OK);
  EXPECT_EQ(run(kVolt, 1, {}, 0, response), hap_OK);
  // The minimum set above replaced 2.5, so the plain query reads -1.
  EXPECT_EQ(answer.number.value.f64, -1);
  EXPECT_EQ(run(kVolt, 1, {ofKind(SCPI_VK_MIN)}, 0, response), hap_OK);
  EXPECT_EQ(run(kBack, 0), hap_OK);
  EXPECT_EQ(run(kBack, 1, {}, 0, response), hap_OK);
  // A set runs its target operation first and then the apply function. The numbers after "read"
  // are value kinds: 14 for the query without a parameter and 6 for the one asking for the
  // minimum.
  EXPECT_EQ(log, (std::vector<std::string>{"stub istate user", "stub istate user", "store",
                                           "apply", "min", "apply", "read 14", "read 6",
                                           "backcomp", "backcomp query"}));
  EXPECT_EQ(error().first, 0);
  // evaluateBumpedValues runs set engines without their apply and nothing else.
  log.clear();
  ScpiFop fop{};
  const ScpiValue v = number(4);
  const ScpiValue* p[] = {&v};
  fop.fcod = &kFcod[kVolt];
  fop.parmCount = 1;
  fop.parm = p;
  int16_t status = 0;
  // Only the new value is stored here. The direct form below succeeds without being called, and a
  // query is refused.
  EXPECT_EQ(se->evaluateBumpedValues(se, &fop, nullptr, &status, 1), hap_OK);
  fop.fcod = &kFcod[kStub];
  EXPECT_EQ(se->evaluateBumpedValues(se, &fop, nullptr, &status, 1), hap_OK);
  fop.query = 1;
  EXPECT_EQ(se->evaluateBumpedValues(se, &fop, nullptr, &status, 1), hap_fail);
  EXPECT_EQ(log, (std::vector<std::string>{"store"}));
}

TEST_F(Evaluator, FailuresAreFiledWhereTheyShow) {
  const struct {
    uint32_t code;
    uint32_t query;
    std::vector<ScpiValue> values;
    int16_t result;
    int number;          // what the reporter queued, 0 for nothing
    const char* text;    // explanatory text
  } cases[] = {
      {kBad, 0, {}, hap_hapReported, -310, "unsupported command engine."},
      {kBad, 1, {}, hap_hapReported, -310, "unsupported query engine."},
      {kStub, 2, {}, hap_hapReported, -310, "unrecognized operation."},
      {kVolt, 0, {ofKind(SE_VK_CURRENT)}, hap_hapReported, -310, "bad set operation."},
      {kVolt, 0, {ofKind(SCPI_VK_BLOCK)}, hap_hapReported, -310, "bad operation."},
      {kVolt, 0, {number(1), number(2)}, hap_hapReported, -310, "too many parameters in FOP."},
      {kVolt, 1, {number(1), number(2)}, hap_hapReported, -108, "too many parameters in FOP."},
      {kVolt, 1, {number(1)}, hap_hapReported, -400, "bad query operation."},
      {kVolt, 0, {ofKind(SCPI_VK_MAX)}, hap_fail, 0, nullptr},  // no such target operation
      {kLocked, 1, {}, hap_fail, 0, nullptr},                   // no query form
      {kCount, 0, {}, hap_fail, 0, nullptr},                    // not in the table
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "no text");
    ScpiValue answer{};
    void* response[] = {&answer, &answer};
    EXPECT_EQ(run(c.code, c.query, c.values, 0, response), c.result);
    // Reading also empties the queue, so the next row starts without this row's error.
    const auto [number, text] = error();
    EXPECT_EQ(number, c.number);
    if (c.text != nullptr) {
      EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
  }
  // A stub's own happening is returned for the parse loop to file.
  stubResult = hap_argOutOfRange;
  EXPECT_EQ(run(kStub, 0), hap_argOutOfRange);
}

TEST_F(Evaluator, WithoutIstateOrReporter) {
  // Registering a null pointer takes the handle away.
  EXPECT_EQ(se->registerHandle(se, scpiname::istate, nullptr), hap_OK);
  EXPECT_EQ(run(kVolt, 0, {number(1)}), hap_hapReported);
  EXPECT_NE(error().second.find("couldn't get istate handle."), std::string::npos);
  EXPECT_EQ(se->registerHandle(se, scpiname::hapreporter, nullptr), hap_OK);
  // Without a reporter nothing can be filed, so the call fails plainly and the command function is
  // not run.
  EXPECT_EQ(run(kStub, 0), hap_fail);
  EXPECT_TRUE(log.empty());
}

TEST_F(Evaluator, HandlesAreRegisteredAtTheirFirstIndex) {
  int scpiHr = 0;
  EXPECT_EQ(se->registerHandle(se, "scpiHr", &scpiHr), hap_OK);
  EXPECT_EQ(se->registerHandle(se, "nonsense", &scpiHr), hap_fail);
  // The cast opens the object behind the public handle so that the slots can be checked directly.
  auto* e = reinterpret_cast<SeObject*>(se);
  EXPECT_EQ(e->handles[6], &scpiHr);
  EXPECT_EQ(e->handles[10], nullptr);
  // The evaluator and the memory manager fill slots 0 and 3 without a registration by the test.
  EXPECT_EQ(e->handles[0], se);
  EXPECT_EQ(e->handles[3], memmgr());
  void* got = nullptr;
  EXPECT_EQ(se->getHandle(se, "userInfo", &got), hap_OK);
  EXPECT_EQ(got, &user);
  EXPECT_EQ(se->getHandle(se, "nonsense", &got), hap_fail);
  EXPECT_EQ(se->getFcodeIndex(se, &kFcod[kFreq]), kFreq);
  // An unknown record yields the table size, so callers compare with the count and not with a
  // negative number.
  EXPECT_EQ(se->getFcodeIndex(se, &foreign), kCount);
  EXPECT_EQ(se->getFcodeID(se, &kFcod[kBack]), kBack);
}

TEST_F(Evaluator, FormLocksAreHeldOnlyWhileTheFormRuns) {
  PyxRLockHandle* rl = rl_open(memmgr(), &inst_rlocks);
  ASSERT_NE(rl, nullptr);
  // Without a registered lock object locking succeeds and does nothing.
  EXPECT_EQ(se->lockFunction(se, &kFcod[kLocked], 0), hap_OK);  // no lock object yet
  se->registerHandle(se, "rlock", rl);
  EXPECT_EQ(run(kLocked, 0), hap_OK);
  EXPECT_EQ(run(kStub, 0), hap_OK);  // a form without a lock list runs unlocked
  // The lock is free again: its owner can give it back exactly once more after one take.
  EXPECT_EQ(se->lockFunction(se, &kFcod[kLocked], 0), hap_OK);
  EXPECT_EQ(se->unlockFunction(se, &kFcod[kLocked], 0), hap_OK);
  // A second unlock fails because nothing is held any more; had the run above kept its lock, this
  // one would succeed.
  EXPECT_EQ(rl->unlock(rl, LOCK_ieee_demoLocks), hap_fail);
  EXPECT_EQ(se->lockFunction(se, &kFcod[kLocked], 1), hap_fail);  // no query form
  EXPECT_EQ(se->lockFunction(se, &foreign, 0), hap_fail);
  // The handle is cleared before the object closes, because the evaluator outlives it until the
  // fixture's teardown.
  se->registerHandle(se, "rlock", nullptr);
  rl->close(rl);
}

TEST_F(Evaluator, RecallRunsCommandFormsWithAnEmptyOperation) {
  const SeFcodRecord* const list[] = {&kFcod[kStub], &kFcod[kVolt], nullptr};
  EXPECT_EQ(se->recall(se, list), hap_OK);
  // The operation has no parameters, so the set form skips storing and runs only its apply
  // function.
  EXPECT_EQ(log, (std::vector<std::string>{"stub istate user", "apply"}));
  // Backward-compatible forms cannot be recalled.
  const SeFcodRecord* const bad[] = {&kFcod[kBack], nullptr};
  EXPECT_EQ(se->recall(se, bad), hap_fail);
  applyResult = hap_argOutOfRange;
  const SeFcodRecord* const failing[] = {&kFcod[kVolt], &kFcod[kStub], nullptr};
  log.clear();
  EXPECT_EQ(se->recall(se, failing), hap_argOutOfRange);
  // The list stops at the first failure, so the stub after it does not run.
  EXPECT_EQ(log, (std::vector<std::string>{"apply"}));
}

TEST_F(Evaluator, CouplingGroupsResolveOncePerMessage) {
  // No coupled commands: the end step calls nothing.
  EXPECT_EQ(endOfMessage(), hap_OK);
  EXPECT_TRUE(log.empty());
  // VOLT names X, FREQ names X and Y; VOLT twice appends it twice.
  run(kVolt, 0, {number(1)});
  run(kFreq, 0, {number(2)});
  run(kVolt, 0, {number(3)});
  log.clear();
  EXPECT_EQ(endOfMessage(), hap_OK);
  // X counts both VOLT entries and the FREQ entry, as repeated commands are not merged; Y has FREQ
  // alone.
  EXPECT_EQ(log, (std::vector<std::string>{"X 3", "Y 1"}));
  // The tables are empty after the end step.
  log.clear();
  EXPECT_EQ(endOfMessage(), hap_OK);
  EXPECT_TRUE(log.empty());

  // A bump entry marks the groups its command belongs to.
  run(kVolt, 0, {number(1)});
  run(kFreq, 0, {number(2)});
  EXPECT_EQ(se->bumpFlagSet(se, &kFcod[kVolt]), hap_OK);
  int16_t code = 0;
  EXPECT_EQ(se->bumpFlagQuery(se, &kFcod[kVolt], &code), 1);
  EXPECT_EQ(se->bumpFlagQuery(se, &kFcod[kFreq], &code), 0);
  // For a command without a bump entry the answer is 0 and the code tells why.
  EXPECT_EQ(code, hap_fail);
  log.clear();
  EXPECT_EQ(endOfMessage(), hap_OK);
  // VOLT belongs to X only, so Y stays unmarked although FREQ is in both groups.
  EXPECT_EQ(log, (std::vector<std::string>{"X 2 bumped", "Y 1"}));
  // Cleared, the entry marks nothing.
  run(kFreq, 0, {number(2)});
  se->bumpFlagSet(se, &kFcod[kFreq]);
  se->bumpFlagClear(se, &kFcod[kFreq]);
  log.clear();
  endOfMessage();
  EXPECT_EQ(log, (std::vector<std::string>{"X 1", "Y 1"}));
}

TEST_F(Evaluator, FailedResolutionIsReportedAndTheOtherGroupsStillRun) {
  run(kFreq, 0, {number(2)});
  resolveResult = hap_argOutOfRange;
  log.clear();
  // The end step of a successful command reports the failure and the command counts as reported.
  EXPECT_EQ(run(kStub, 0, {}, 1), hap_hapReported);
  EXPECT_EQ(log, (std::vector<std::string>{"stub istate user", "X 1", "Y 1"}));
  // One entry for each of the two failed groups, then an empty queue. The stub itself succeeded,
  // so both errors come from the end step.
  EXPECT_EQ(error().first, -222);
  EXPECT_EQ(error().first, -222);
  EXPECT_EQ(error().first, 0);
}

TEST_F(Evaluator, CouplingTablesHaveLimits) {
  auto* e = reinterpret_cast<SeObject*>(se);
  // Twenty members per group.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(run(kVolt, 0, {number(i)}), hap_OK);
  EXPECT_EQ(run(kVolt, 0, {number(0)}), hap_fail);
  endOfMessage();
  // Ten groups: an eleventh identifier fails the command that names it.
  static SeCoupling ids[11];
  for (int i = 0; i < 11; ++i) {
    ids[i].resolve = resolveX;
    const SeCoupling* const list[] = {&ids[i], nullptr};
    EXPECT_EQ(se_couplingResolver(se, &kFcod[kVolt], list), i < 10 ? hap_OK : hap_fail) << i;
  }
  EXPECT_EQ(e->coupling->groupCount, 10);
  endOfMessage();
  // A hundred bump entries.
  static SeFcodRecord records[101];
  for (int i = 0; i < 101; ++i) {
    EXPECT_EQ(se->bumpFlagSet(se, &records[i]), i < 100 ? hap_OK : hap_fail) << i;
  }
  endOfMessage();
  EXPECT_EQ(e->coupling->bumpCount, 0);
}

TEST(EvaluatorValues, RoundingAndWrapping) {
  const struct {
    // Rounds to the nearest multiple with halves away from zero: 15 by 10 gives 20 and -5 gives
    // -10. A resolution of 0 leaves the value as it is.
    int32_t value, resolution, expected;
  } rounds[] = {{7, 5, 5}, {8, 5, 10}, {5, 10, 10}, {-5, 10, -10}, {-4, 10, 0}, {15, 10, 20},
                {-15, 10, -20}, {3, 0, 3}};
  for (const auto& c : rounds) {
    EXPECT_EQ(se_roundLong(c.value, c.resolution), c.expected) << c.value << "/" << c.resolution;
  }
  EXPECT_EQ(se_roundUInt32(15, 10), 20u);
  EXPECT_EQ(se_roundUInt32(14, 10), 10u);
  // Rounding up would give 4294967300, which does not fit 32 bits, so the multiple below is the
  // result.
  EXPECT_EQ(se_roundUInt32(UINT32_MAX, 10), 4294967290u);
  const struct {
    int32_t value, low, high, expected;
  } wraps[] = {{0, 1, 10, 10}, {-1, 1, 10, 9}, {11, 1, 10, 1}, {25, 1, 10, 5}, {5, 1, 10, 5},
               {INT32_MIN, 0, 9, 2}, {INT32_MAX, 0, 9, 7}};
  for (const auto& c : wraps) {
    EXPECT_EQ(se_wrap_int(c.value, c.low, c.high), c.expected) << c.value;
  }
  // The period is 5 here: 4 moves up to 9 and 0 to 5, without passing through a negative number.
  EXPECT_EQ(se_wrap_uint(4, 5, 9), 9u);
  EXPECT_EQ(se_wrap_uint(0, 5, 9), 5u);
  EXPECT_EQ(se_wrap_uint(10, 5, 9), 5u);
}

TEST(EvaluatorValues, DecadeSeries) {
  // The series number is the count of points per decade: 1; 1 and 3; 1, 2 and 5; or 1, 1.5, 2, 3,
  // 5 and 7.5. A step starts from the snapped point, not from the input: 51 snaps to 100, so up is
  // 1000 and down is 10. The switch between points need not lie midway: in series 1, 50 still goes
  // to 10.
  const struct {
    int series;
    double value, snapped, up, down;
  } cases[] = {
      {1, 50, 10, 100, 1},        {1, 51, 100, 1000, 10},      {2, 15, 10, 30, 3},
      {2, 16, 30, 100, 10},       {2, 0.66, 1, 3, 0.3},        {3, 35, 20, 50, 10},
      {3, 36, 50, 100, 20},       {3, 7600, 10000, 20000, 5000}, {6, 12, 10, 15, 7.5},
      {6, 13, 15, 20, 10},        {6, 88, 100, 150, 75},       {6, 0.41, 0.5, 0.75, 0.3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.series) + " " + std::to_string(c.value));
    double v = c.value;
    ASSERT_EQ(se_setCardinalValue(&v, c.series), hap_OK);
    EXPECT_DOUBLE_EQ(v, c.snapped);
    // Both routines overwrite their argument, so each starts again from the case's input.
    v = c.value;
    ASSERT_EQ(se_stepCardinalValue(&v, c.series, 1), hap_OK);
    EXPECT_DOUBLE_EQ(v, c.up);
    v = c.value;
    ASSERT_EQ(se_stepCardinalValue(&v, c.series, 0), hap_OK);
    EXPECT_DOUBLE_EQ(v, c.down);
  }
  double v = 5;
  // A series of 4 does not exist, and 0 belongs to no decade; the failed call leaves the value
  // untouched.
  EXPECT_EQ(se_setCardinalValue(&v, 4), hap_systemError);
  v = 0;
  EXPECT_EQ(se_setCardinalValue(&v, 1), hap_systemError);
  EXPECT_EQ(v, 0);
}

}  // namespace
