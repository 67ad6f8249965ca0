// The SYS:QMT commands: limits and values of the maintenance counters set in pairs (every pair
// checked before anything changes), the counters' figures as of their last update, and the set of
// counters whose limit is reached. A counter is named by its number (0 to 6) or its name, in any
// case.
#include <climits>
#include <cmath>
#include <vector>

#include "firmware/access/pyx_user_info.h"
#include "firmware/buses/flash_store.h"
#include "firmware/commands/command_args.h"
#include "firmware/commands/command_handlers.h"
#include "firmware/commands/sys_counters.h"
#include "firmware/services/error_numbers.h"
#include "firmware/services/error_post.h"
#include "firmware/services/task_info.h"
#include "firmware/services/text_utils.h"

namespace {

constexpr int MAX_PAIRS = 8;
constexpr int MAX_QUERIED = 15;

struct Pair {
  uint16_t counter;
  double value;
};

const char* counterName(uint16_t n) {
  return qmtCounterList != nullptr ? qmtCounterList[n].name : "";
}

// The counter numbered by the value; the range error names the argument.
uint16_t counterByNumber(double number) {
  // Clamped first: a huge or NaN number converted as it is would be undefined.
  const double clamped = !(number >= INT32_MIN) ? INT32_MIN
                         : number > INT32_MAX   ? INT32_MAX
                                                : number;
  const int32_t n = static_cast<int32_t>(std::trunc(clamped));
  CheckIntRange(n, 0, QMT_COUNTERS - 1, "qmt counter num");
  return static_cast<uint16_t>(n);
}

// -1 when no counter has the name.
int16_t counterByName(const char* name) {
  if (qmtCounterList == nullptr || name == nullptr) return -1;
  return mnemonicIndex(name, qmtCounterList, sizeof(QmtCounter), QMT_COUNTERS);
}

// The pairs from the front of the list, up to the first omitted counter; every argument error
// raised before the caller changes anything.
std::vector<Pair> readPairs(const ScpiFop* fop, const char* missingValue) {
  std::vector<Pair> pairs;
  for (int i = 0; i < MAX_PAIRS; ++i) {
    const ScpiValue* c = cmdParm(fop, 2 * i);
    if (c->kind == SCPI_VK_DEFAULT) break;
    Pair pair{};
    if (c->kind == SCPI_VK_NUMBER) {
      pair.counter = counterByNumber(cmdFloat64(c));
    } else if (c->kind == SCPI_VK_CHAR) {
      const int16_t n = counterByName(cmdText(c));
      if (n < 0)
        errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized QMT counter name: \"%s\"", cmdText(c));
      pair.counter = static_cast<uint16_t>(n);
    } else {
      errorRaise(ERR_DATA_OUT_OF_RANGE, "QMT counter name or index expected as parameter #%d.",
                 2 * i + 1);
    }
    const ScpiValue* v = cmdParm(fop, 2 * i + 1);
    if (v->kind == SCPI_VK_DEFAULT) errorRaise(ERR_DATA_OUT_OF_RANGE, missingValue, 2 * i + 2);
    if (v->kind != SCPI_VK_NUMBER) {
      errorRaise(ERR_DATA_OUT_OF_RANGE, "QMT counter \"%s\" only supports numeric limits.",
                 counterName(pair.counter));
    }
    pair.value = cmdFloat64(v);
    // NaN is no value either.
    if (!(pair.value >= 0.0)) {
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Illegal qmt '%s' value '%lg'.", counterName(pair.counter),
                 pair.value);
    }
    pairs.push_back(pair);
  }
  return pairs;
}

// Applies every pair under QMTS, burns the flash store, then updates the counters at once. A
// raise inside unwinds through the guard, which gives QMTS back.
template <typename Apply>
void applyPairs(const std::vector<Pair>& pairs, Apply apply) {
  {
    QmtsHold hold;
    for (const Pair& p : pairs) apply(p);
    reburnFlashMemory();
  }
  updateQMTCounters();
}

PBufRecord* response(PyxUserInfo* userInfo) {
  PBufRecord* record = PyxPBuf(userInfo);
  errorRaiseCheck(record == nullptr, ERR_SYSTEM, "No response buffer for this session.");
  return record;
}

}  // namespace

int16_t ms_sys_qmt_clmt(PyxUserInfo*, ScpiFop* fop) {
  const std::vector<Pair> pairs =
      readPairs(fop, "QMT counter limit value expected as parameter #%d.");
  applyPairs(pairs, [](const Pair& p) { resetQmtLimit(p.counter, p.value); });
  return hap_OK;
}

int16_t ms_sys_qmt_crst(PyxUserInfo*, ScpiFop* fop) {
  const std::vector<Pair> pairs = readPairs(fop, "QMT counter value expected as parameter #%d.");
  applyPairs(pairs, [](const Pair& p) { resetQmtValue(p.counter, p.value); });
  return hap_OK;
}

int16_t ms_sys_qmt_clmt_q(PyxUserInfo* userInfo, ScpiFop* fop, const char** reply) {
  std::vector<uint16_t> counters;
  for (int i = 0; i < MAX_QUERIED; ++i) {
    const ScpiValue* c = cmdParm(fop, i);
    if (c->kind == SCPI_VK_DEFAULT) continue;
    if (c->kind == SCPI_VK_NUMBER) {
      counters.push_back(counterByNumber(cmdFloat64(c)));
    } else if (c->kind == SCPI_VK_CHAR) {
      const int16_t n = counterByName(cmdText(c));
      if (n < 0) errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized QMT counter '%s'.", cmdText(c));
      counters.push_back(static_cast<uint16_t>(n));
    } else {
      errorRaise(ERR_DATA_OUT_OF_RANGE, "QMT counter name or index expected as parameter #%d.",
                 i + 1);
    }
  }
  PBufRecord* record = response(userInfo);
  // The limits as the last update read them, without QMTS: the process writes each field whole
  // while it holds the processor.
  // Counts print whole: "%lg" would answer 1.00014e+06 for 1000139.
  for (uint16_t n : counters) {
    char limit[32];
    formatNumberExact(qmtCounterList != nullptr ? qmtCounterList[n].limit : 0.0, limit,
                      sizeof limit);
    PyxPBufSprintf(record, "%s,", limit);
  }
  PyxPBufTrimTrailingComma(record);
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}

int16_t ms_sys_qmt_csts_q(PyxUserInfo* userInfo, uint32_t kind, double number, const char* name,
                          const char** reply) {
  uint16_t n = 0;
  if (kind == SCPI_VK_NUMBER) {
    n = counterByNumber(number);
  } else if (kind == SCPI_VK_CHAR) {
    const int16_t found = counterByName(name);
    if (found < 0)
      errorRaise(ERR_DATA_OUT_OF_RANGE, "Unrecognized qmt counter '%s'.", name ? name : "");
    n = static_cast<uint16_t>(found);
  } else {
    // The query names no counter: there is nothing to answer.
    errorRaise(ERR_DATA_OUT_OF_RANGE, "QMT counter name or index expected as parameter #%d.", 1);
  }
  double value = 0.0;
  double limit = 0.0;
  {
    QmtsHold hold;
    if (qmtCounterList != nullptr) {
      value = qmtCounterList[n].value;
      limit = qmtCounterList[n].limit;
    }
  }
  PBufRecord* record = response(userInfo);
  char valueText[32];
  char limitText[32];
  PyxPBufSprintf(record, "%s,%s", formatNumberExact(value, valueText, sizeof valueText),
                 formatNumberExact(limit, limitText, sizeof limitText));
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}

int16_t ms_sys_qmt_flst_q(PyxUserInfo* userInfo, const char** reply) {
  uint8_t set[QMT_COUNTERS] = {};
  {
    QmtsHold hold;
    for (uint16_t n = 0; n < QMT_COUNTERS && qmtCounterList != nullptr; ++n)
      set[n] = qmtCounterList[n].eventSet;
  }
  PBufRecord* record = response(userInfo);
  for (uint16_t n = 0; n < QMT_COUNTERS; ++n)
    if (set[n] != 0) PyxPBufSprintf(record, "%s,", counterName(n));
  PyxPBufTrimTrailingComma(record);
  *reply = PyxPBufClosedResponse(record);
  return hap_OK;
}

int16_t ms_sys_qmt_fsts_q(PyxUserInfo*, int32_t* reply) {
  int32_t bits = 0;
  QmtsHold hold;
  for (uint16_t n = 0; n < QMT_COUNTERS && qmtCounterList != nullptr; ++n)
    if (qmtCounterList[n].eventSet != 0) bits |= 1 << n;
  *reply = bits;
  return hap_OK;
}
