//===- Casting.h - isa, cast and dyn_cast ----------------------*- C++ -*-===//
//
// The casts work on value handles (Type, Attribute, op wrappers over an
// Operation*) through the target's static classof() and its converting
// constructor: isa<T>(x) is T::classof(x), cast<T>(x) is T(x) after
// checking it, and dyn_cast<T>(x) gives a null T when x is not a T.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_SUPPORT_CASTING_H
#define VORL_SUPPORT_CASTING_H

#include <cassert>

namespace vorl {

template <typename To, typename From> bool isa(const From &value) { return To::classof(value); }
template <typename First, typename Second, typename... Rest, typename From>
bool isa(const From &value) {
  return isa<First>(value) || isa<Second, Rest...>(value);
}

template <typename To, typename From> To cast(const From &value) {
  assert(isa<To>(value) && "cast to an incompatible type");
  return To(value);
}

template <typename To, typename From> To dyn_cast(const From &value) {
  return isa<To>(value) ? To(value) : To();
}

/// dyn_cast that also accepts a null value.
template <typename To, typename From> To dyn_cast_if_present(const From &value) {
  return value ? dyn_cast<To>(value) : To();
}

} // namespace vorl

#endif // VORL_SUPPORT_CASTING_H
