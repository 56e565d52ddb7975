//===- OperationName.h - Interned operation names --------------*- C++ -*-===//
//
// An OperationName is a handle to the context's record of one name, so
// comparing names is comparing pointers. A registered name also carries the
// op's traits and hooks (verify, fold, canonicalization patterns).
//
//===----------------------------------------------------------------------===//
#ifndef VORL_IR_OPERATIONNAME_H
#define VORL_IR_OPERATIONNAME_H

#include "vorl/host/ir/Attributes.h"
#include "vorl/host/support/LogicalResult.h"
#include "vorl/host/support/STLFunctionalExtras.h"
#include "vorl/host/support/SmallVector.h"
#include "vorl/host/support/TypeID.h"

#include <optional>
#include <string>

namespace vorl {

class Dialect;
class Operation;
class RewritePatternSet;
class Value;

/// The properties of a registered op that generic code asks about.
enum class OpTrait : uint32_t {
  IsTerminator = 1u << 0,      ///< ends its block
  Pure = 1u << 1,              ///< no side effects: removable when unused
  IsolatedFromAbove = 1u << 2, ///< its regions use no value defined outside
  Symbol = 1u << 3,            ///< defines a symbol named by its "name" attribute
  SymbolTable = 1u << 4,       ///< its single region holds uniquely named symbols
  NoTerminator = 1u << 5,      ///< its blocks need no terminator
  ConstantLike = 1u << 6,      ///< materialises the attribute its fold returns
  Commutative = 1u << 7,       ///< operand order does not matter
  SingleBlock = 1u << 8,       ///< one block per region, added when parsing `{}`
};
constexpr uint32_t operator|(OpTrait a, OpTrait b) { return uint32_t(a) | uint32_t(b); }
constexpr uint32_t operator|(uint32_t a, OpTrait b) { return a | uint32_t(b); }
constexpr uint32_t operator|(OpTrait a, uint32_t b) { return uint32_t(a) | b; }

/// What a fold produced for one result: a constant or an existing value.
struct OpFoldResult {
  OpFoldResult() = default;
  OpFoldResult(Attribute attr) : attr(attr) {}
  OpFoldResult(Value value);
  Attribute attr;
  const void *valueImpl = nullptr; // a Value's implementation
  bool isAttribute() const { return bool(attr); }
  Value getValue() const;
  explicit operator bool() const { return attr || valueImpl; }
};

/// The registered description of an op.
struct OperationInfo {
  TypeID typeID;
  Dialect *dialect = nullptr;
  uint32_t traits = 0;
  /// The op's own rules; emits a diagnostic and fails when broken.
  LogicalResult (*verify)(Operation *) = nullptr;
  /// Folds the op given its constant operands (null where not constant).
  /// Succeeds with one result per op result, or fails without touching IR.
  LogicalResult (*fold)(Operation *, ArrayRef<Attribute>, SmallVectorImpl<OpFoldResult> &) = nullptr;
  /// Checks the op's references to symbols; `lookup` finds a symbol by name
  /// in the nearest enclosing symbol table (null if there is none).
  LogicalResult (*verifySymbolUses)(Operation *, function_ref<Operation *(StringRef)> lookup) = nullptr;
  /// Adds the op's canonicalization patterns.
  void (*getCanonicalizationPatterns)(RewritePatternSet &, VORLContext *) = nullptr;
};

namespace detail {
struct OperationNameImpl {
  std::string name;
  VORLContext *context;
  Dialect *dialect; // of the name's namespace, if loaded
  OperationInfo *info; // null when not registered
};
} // namespace detail

class OperationName {
public:
  /// Interns `name` in `context`.
  OperationName(StringRef name, VORLContext *context);
  explicit OperationName(const detail::OperationNameImpl *impl) : impl(impl) {}

  StringRef getStringRef() const { return impl->name; }
  /// The part before the first dot.
  StringRef getDialectNamespace() const;
  VORLContext *getContext() const { return impl->context; }
  Dialect *getDialect() const { return impl->dialect; }
  bool isRegistered() const { return impl->info; }
  const OperationInfo *getInfo() const { return impl->info; }
  /// The op class's identity; empty for unregistered names.
  TypeID getTypeID() const { return impl->info ? impl->info->typeID : TypeID(); }
  bool hasTrait(OpTrait trait) const { return impl->info && (impl->info->traits & uint32_t(trait)); }
  const detail::OperationNameImpl *getImpl() const { return impl; }

  bool operator==(OperationName other) const { return impl == other.impl; }
  bool operator!=(OperationName other) const { return impl != other.impl; }

protected:
  const detail::OperationNameImpl *impl;
};

/// An OperationName that is known to be registered.
class RegisteredOperationName : public OperationName {
public:
  static std::optional<RegisteredOperationName> lookup(StringRef name, VORLContext *context);
  const OperationInfo &getInfo() const { return *impl->info; }

private:
  explicit RegisteredOperationName(OperationName name) : OperationName(name) {}
};

} // namespace vorl

#endif // VORL_IR_OPERATIONNAME_H
