//===- TypeID.h - One identity per C++ type --------------------*- C++ -*-===//
//
// A TypeID is the address of an object that exists once per identified type,
// so comparing two identities is comparing two pointers. Types without a
// fixed object of their own can be identified by name instead.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_SUPPORT_TYPEID_H
#define VORL_SUPPORT_TYPEID_H

#include "vorl/host/support/StringRef.h"

#include <cstddef>
#include <functional>

namespace vorl {

class TypeID {
public:
  TypeID() = default;
  template <typename T> static TypeID get() {
    static const char anchor = 0;
    return TypeID(&anchor);
  }
  static TypeID getFromOpaquePointer(const void *pointer) { return TypeID(pointer); }
  const void *getAsOpaquePointer() const { return storage; }
  explicit operator bool() const { return storage; }
  bool operator==(const TypeID &other) const = default;

private:
  explicit TypeID(const void *storage) : storage(storage) {}
  const void *storage = nullptr;
};

/// Identities by name: the same name gives the same TypeID for the life of
/// the process. Thread-safe; callers keep the result in a function-local
/// static so that each name is resolved once.
class FallbackTypeIDResolver {
public:
  static TypeID registerImplicitTypeID(StringRef name);
};

} // namespace vorl

template <> struct std::hash<vorl::TypeID> {
  size_t operator()(vorl::TypeID id) const noexcept {
    return std::hash<const void *>()(id.getAsOpaquePointer());
  }
};

#endif // VORL_SUPPORT_TYPEID_H
