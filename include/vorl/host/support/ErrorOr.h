//===- ErrorOr.h - A value or a std::error_code ----------------*- C++ -*-===//
//
// ErrorOr<T> holds either a T or a non-zero std::error_code. It converts to
// true when it holds a value; getError() is the empty code in that case.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_SUPPORT_ERROROR_H
#define VORL_SUPPORT_ERROROR_H

#include <cassert>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace vorl {

template <typename T> class [[nodiscard]] ErrorOr {
public:
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U &&, T>>>
  ErrorOr(U &&value) : storage(std::in_place_index<0>, std::forward<U>(value)) {}
  ErrorOr(std::error_code ec) : storage(std::in_place_index<1>, ec) {
    assert(ec && "ErrorOr built from an empty error code");
  }
  ErrorOr(std::errc e) : ErrorOr(std::make_error_code(e)) {}

  explicit operator bool() const { return storage.index() == 0; }
  std::error_code getError() const {
    return storage.index() == 1 ? std::get<1>(storage) : std::error_code();
  }
  T &get() { assert(*this && "no value in ErrorOr"); return std::get<0>(storage); }
  const T &get() const { assert(*this && "no value in ErrorOr"); return std::get<0>(storage); }
  T &operator*() { return get(); }
  const T &operator*() const { return get(); }
  T *operator->() { return &get(); }
  const T *operator->() const { return &get(); }

private:
  std::variant<T, std::error_code> storage;
};

} // namespace vorl

#endif // VORL_SUPPORT_ERROROR_H
