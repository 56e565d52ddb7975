//===- Types.h - The IR's types --------------------------------*- C++ -*-===//
//
// A Type is a handle to an immutable, uniqued storage object owned by the
// context: two types are equal exactly when their handles are. Kinds:
// integers of width 1 to 128, f16/f32/f64, index, function types, and opaque
// dialect types `!dialect.name<body>`.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_IR_TYPES_H
#define VORL_IR_TYPES_H

#include "vorl/host/support/ArrayRef.h"
#include "vorl/host/support/Casting.h"
#include "vorl/host/support/StringRef.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorl {

class VORLContext;
class raw_ostream;

namespace detail {
enum class TypeKind : uint8_t { Integer, Float, Index, Function, Opaque };
enum class FloatKind : uint8_t { F16, F32, F64 };

struct TypeStorage {
  virtual ~TypeStorage() = default; // owned through the base by the context
  TypeKind kind;
  VORLContext *context;
  /// The printed form, made on first print (types are immutable). Like the
  /// rest of a context, not for use from two threads at once.
  mutable std::string printed;
};
struct IntegerTypeStorage : TypeStorage {
  unsigned width;
};
struct FloatTypeStorage : TypeStorage {
  FloatKind floatKind;
};
struct FunctionTypeStorage;
struct OpaqueTypeStorage;
} // namespace detail

class Type {
public:
  using ImplType = detail::TypeStorage;

  Type() = default;
  explicit Type(const ImplType *impl) : impl(impl) {}

  explicit operator bool() const { return impl; }
  bool operator==(Type other) const { return impl == other.impl; }
  bool operator!=(Type other) const { return impl != other.impl; }
  bool operator!() const { return !impl; }

  VORLContext *getContext() const { return impl->context; }
  const ImplType *getImpl() const { return impl; }
  detail::TypeKind getKind() const { return impl->kind; }

  bool isInteger() const { return impl && impl->kind == detail::TypeKind::Integer; }
  bool isInteger(unsigned width) const;
  bool isIndex() const { return impl && impl->kind == detail::TypeKind::Index; }
  bool isFloat() const { return impl && impl->kind == detail::TypeKind::Float; }
  /// Integer or index.
  bool isIntOrIndex() const { return isInteger() || isIndex(); }
  /// Integer, index or float.
  bool isNumeric() const { return isIntOrIndex() || isFloat(); }

  void print(raw_ostream &os) const;
  std::string str() const;

private:
  void printUncached(raw_ostream &os) const;

protected:
  const ImplType *impl = nullptr;
};

raw_ostream &operator<<(raw_ostream &os, Type type);

/// `iN`, 1 <= N <= 128.
class IntegerType : public Type {
public:
  static constexpr unsigned maxWidth = 128;
  IntegerType() = default;
  IntegerType(Type t) : Type(t) {}
  static IntegerType get(VORLContext *ctx, unsigned width);
  static bool classof(Type t) { return t.isInteger(); }
  unsigned getWidth() const { return static_cast<const detail::IntegerTypeStorage *>(impl)->width; }
};

class FloatType : public Type {
public:
  FloatType() = default;
  FloatType(Type t) : Type(t) {}
  static FloatType getF16(VORLContext *ctx);
  static FloatType getF32(VORLContext *ctx);
  static FloatType getF64(VORLContext *ctx);
  static bool classof(Type t) { return t.isFloat(); }
  detail::FloatKind getFloatKind() const {
    return static_cast<const detail::FloatTypeStorage *>(impl)->floatKind;
  }
  unsigned getWidth() const;
};

class IndexType : public Type {
public:
  IndexType() = default;
  IndexType(Type t) : Type(t) {}
  static IndexType get(VORLContext *ctx);
  static bool classof(Type t) { return t.isIndex(); }
};

/// `(inputs) -> results`.
class FunctionType : public Type {
public:
  FunctionType() = default;
  FunctionType(Type t) : Type(t) {}
  static FunctionType get(VORLContext *ctx, ArrayRef<Type> inputs, ArrayRef<Type> results);
  static bool classof(Type t) { return t && t.getKind() == detail::TypeKind::Function; }
  ArrayRef<Type> getInputs() const;
  ArrayRef<Type> getResults() const;
};

/// A dialect type the IR layer does not interpret: `!dialect.name<body>`.
class OpaqueType : public Type {
public:
  OpaqueType() = default;
  OpaqueType(Type t) : Type(t) {}
  static OpaqueType get(VORLContext *ctx, StringRef dialect, StringRef name, StringRef body);
  static bool classof(Type t) { return t && t.getKind() == detail::TypeKind::Opaque; }
  StringRef getDialect() const;
  StringRef getName() const;
  StringRef getBody() const;
};

namespace detail {
struct FunctionTypeStorage : TypeStorage {
  std::vector<Type> inputs, results;
};
struct OpaqueTypeStorage : TypeStorage {
  std::string dialect, name, body;
};
} // namespace detail

inline ArrayRef<Type> FunctionType::getInputs() const {
  return static_cast<const detail::FunctionTypeStorage *>(impl)->inputs;
}
inline ArrayRef<Type> FunctionType::getResults() const {
  return static_cast<const detail::FunctionTypeStorage *>(impl)->results;
}

} // namespace vorl

template <> struct std::hash<vorl::Type> {
  size_t operator()(vorl::Type t) const noexcept { return std::hash<const void *>()(t.getImpl()); }
};

#endif // VORL_IR_TYPES_H
