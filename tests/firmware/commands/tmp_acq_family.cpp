// TEMPORARY: the acquisition-method family of the PSCN type as recorders, until
// that root is linked (the SCN, SIM and CAP members are their roots' own). Each
// member notes its call ("PscnFillIn 2@1": signal 2 written at block 1) and,
// like the real members, takes its root's parameter-set lock for the work, so
// that the lock order between "ACQU" and a root's lock is exercised. Delete
// with the family's arrival.
#include "tests/firmware/commands/tmp_acq_family.h"

#include <mutex>

#include "firmware/commands/acq_methods.h"
#include "firmware/control/acq_recipe.h"
#include "firmware/services/error_post.h"
#include "firmware/services/resources.h"

namespace tmpfamily {

std::mutex& lock() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& calls() {
  static std::vector<std::string> list;
  return list;
}
int32_t& failSetup() {
  static int32_t status = 0;
  return status;
}
OsSemId& rootLock() {
  static OsSemId id = nullptr;
  return id;
}

std::function<void()>& onTerm() {
  static std::function<void()> callback;
  return callback;
}

std::vector<std::string> take() {
  std::lock_guard<std::mutex> guard(lock());
  std::vector<std::string> copy = calls();
  calls().clear();
  return copy;
}

void note(const std::string& call) {
  // The root's lock is held while the member works, as the real members do.
  if (rootLock() != nullptr) LockParmSet(rootLock(), 0);
  {
    std::lock_guard<std::mutex> guard(lock());
    calls().push_back(call);
  }
  if (rootLock() != nullptr) UnlockParmSet(rootLock());
}

}  // namespace tmpfamily

namespace {

void fill(const char* name, uint16_t signal, AcqRecipe* recipe) {
  const uint16_t at = AcqSignalIdx(signal);
  recipe->signals[at].nRanges = static_cast<uint16_t>(100 + signal);
  tmpfamily::note(std::string(name) + "FillIn " + std::to_string(signal) + "@" +
                  std::to_string(at));
}

int32_t setup(const char* name) {
  tmpfamily::note(std::string(name) + "Setup");
  const int32_t status = tmpfamily::failSetup();
  if (status != 0) errorRaise(-310, "%sSetup failed", name);
  return 0;
}

}  // namespace

// Weak: the PSCN root's own members, once linked, take their place without a
// clash.
#define TMP_FAMILY(P, NAME)                                                  \
  __attribute__((weak)) void P##Rcfg() { tmpfamily::note(NAME "Rcfg"); }     \
  __attribute__((weak)) void P##FillIn(uint16_t signal, AcqRecipe* recipe) { \
    fill(NAME, signal, recipe);                                              \
  }                                                                          \
  __attribute__((weak)) int32_t P##Setup() { return setup(NAME); }           \
  __attribute__((weak)) void P##TermSig(uint16_t signal) {                   \
    tmpfamily::note(NAME "TermSig " + std::to_string(signal));               \
    if (tmpfamily::onTerm()) tmpfamily::onTerm()();                          \
  }                                                                          \
  __attribute__((weak)) int32_t P##TermAcq() {                               \
    tmpfamily::note(NAME "TermAcq");                                         \
    return 0;                                                                \
  }                                                                          \
  __attribute__((weak)) int32_t P##Term() {                                  \
    tmpfamily::note(NAME "Term");                                            \
    if (tmpfamily::onTerm()) tmpfamily::onTerm()();                          \
    return 0;                                                                \
  }                                                                          \
  __attribute__((weak)) int32_t P##Exec() {                                  \
    tmpfamily::note(NAME "Exec");                                            \
    return 0;                                                                \
  }

TMP_FAMILY(Ppscn, "Ppscn")
