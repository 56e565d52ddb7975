//===- STLFunctionalExtras.h - A non-owning callable reference -*- C++ -*-===//
//
// function_ref<Sig> refers to a callable without owning or copying it; it is
// only valid while the callable lives, so it is meant for parameters.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_SUPPORT_STLFUNCTIONALEXTRAS_H
#define VORL_SUPPORT_STLFUNCTIONALEXTRAS_H

#include <cstdint>
#include <type_traits>
#include <utility>

namespace vorl {

template <typename Fn> class function_ref;

template <typename Ret, typename... Params> class function_ref<Ret(Params...)> {
  Ret (*callback)(intptr_t callable, Params... params) = nullptr;
  intptr_t callable = 0;

  template <typename Callable>
  static Ret callbackFn(intptr_t callable, Params... params) {
    return (*reinterpret_cast<Callable *>(callable))(std::forward<Params>(params)...);
  }

public:
  function_ref() = default;
  template <typename Callable,
            typename = std::enable_if_t<
                !std::is_same_v<std::remove_cvref_t<Callable>, function_ref> &&
                std::is_invocable_r_v<Ret, Callable &, Params...>>>
  function_ref(Callable &&c)
      : callback(callbackFn<std::remove_reference_t<Callable>>),
        callable(reinterpret_cast<intptr_t>(&c)) {}

  Ret operator()(Params... params) const {
    return callback(callable, std::forward<Params>(params)...);
  }
  explicit operator bool() const { return callback; }
};

} // namespace vorl

#endif // VORL_SUPPORT_STLFUNCTIONALEXTRAS_H
