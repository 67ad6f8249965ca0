// TEMPORARY: what the recording acquisition-method family noted (see tmp_acq_family.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/sem.h"

namespace tmpfamily {
// The calls since the last take, in order.
std::vector<std::string> take();
// Nonzero: every Setup member raises -310 (after noting its call).
int32_t& failSetup();
// The parameter set the members hold while they work (null: none).
OsSemId& rootLock();
// Run by every Term and TermSig member after it noted its call (empty: nothing).
std::function<void()>& onTerm();
}  // namespace tmpfamily
