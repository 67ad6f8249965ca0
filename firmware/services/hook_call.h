// The call of an upward hook: the installed function with the arguments, or, while none is
// installed, the answer the caller gives in its place. Shared by the hook tables of the floors.
//
// Context: any task; the caller loads the hook (an atomic, or a copy of its table) first.
#pragma once

#include <type_traits>
#include <utility>

template <typename R, typename... P, typename... A>
R hookOr(R (*hook)(P...), std::type_identity_t<R> missing, A&&... args) {
  return hook != nullptr ? hook(std::forward<A>(args)...) : missing;
}

// A hook without a result: called when installed, else nothing.
template <typename... P, typename... A>
void hookRun(void (*hook)(P...), A&&... args) {
  if (hook != nullptr) hook(std::forward<A>(args)...);
}
