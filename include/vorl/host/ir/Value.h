//===- Value.h - SSA values and the operands that use them -----*- C++ -*-===//
//
// A Value is a handle to an operation result or a block argument. Every
// OpOperand that uses a value is linked into the value's use list, so
// walking, replacing and dropping uses costs one step per use. An operand
// whose value was destroyed, or dropped, holds no value: get() is null.
//
//===----------------------------------------------------------------------===//
#ifndef VORL_IR_VALUE_H
#define VORL_IR_VALUE_H

#include "vorl/host/ir/Location.h"
#include "vorl/host/ir/Types.h"
#include "vorl/host/support/ArrayRef.h"
#include "vorl/host/support/Casting.h"
#include "vorl/host/support/STLFunctionalExtras.h"

#include <cstdint>
#include <iterator>

namespace vorl {

class Block;
class BlockOperand;
class OpOperand;
class Operation;
class Region;

namespace detail {
/// The part every value has. `kindAndIndex`: bit 0 set for a block
/// argument; the rest is the result or argument number.
struct ValueImpl {
  OpOperand *firstUse = nullptr;
  Type type;
  uint32_t kindAndIndex = 0;
  /// Scratch space of whole-tree walks (the printer's number for this
  /// value, a clone's index of it), meaningless between them; it fills what
  /// would otherwise be padding. So the same IR is never printed or cloned
  /// on two threads at once.
  mutable uint32_t printId = 0;

  bool isBlockArgument() const { return kindAndIndex & 1; }
  unsigned getIndex() const { return kindAndIndex >> 1; }
};
/// Results are laid out in reverse just before their Operation, so the
/// owner is found from the result number alone.
struct OpResultImpl : ValueImpl {
  Operation *getOwner() const {
    return reinterpret_cast<Operation *>(const_cast<OpResultImpl *>(this) + getIndex() + 1);
  }
};
static_assert(sizeof(ValueImpl) == 24, "a value is three words");
struct BlockArgumentImpl : ValueImpl {
  Block *owner = nullptr; // null for a parser placeholder
  Location loc;
};
} // namespace detail

/// Iterates the operands that use a value.
class ValueUseIterator {
public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = OpOperand;
  using difference_type = std::ptrdiff_t;
  using pointer = OpOperand *;
  using reference = OpOperand &;
  explicit ValueUseIterator(OpOperand *use = nullptr) : use(use) {}
  OpOperand &operator*() const { return *use; }
  OpOperand *operator->() const { return use; }
  ValueUseIterator &operator++();
  bool operator==(const ValueUseIterator &o) const { return use == o.use; }
  bool operator!=(const ValueUseIterator &o) const { return use != o.use; }
  Operation *getUser() const;

private:
  OpOperand *use;
};

class Value {
public:
  Value() = default;
  Value(std::nullptr_t) {}
  explicit Value(const detail::ValueImpl *impl) : impl(const_cast<detail::ValueImpl *>(impl)) {}

  explicit operator bool() const { return impl; }
  bool operator==(Value other) const { return impl == other.impl; }
  bool operator!=(Value other) const { return impl != other.impl; }
  static bool classof(Value) { return true; }

  Type getType() const { return impl->type; }
  void setType(Type type) { impl->type = type; }
  VORLContext *getContext() const { return getType().getContext(); }
  /// The op that produces this value, or null for a block argument.
  Operation *getDefiningOp() const;
  template <typename OpTy> OpTy getDefiningOp() const {
    Operation *op = getDefiningOp();
    return op ? dyn_cast<OpTy>(op) : OpTy();
  }
  /// The block the value is defined in (the op's block, or the argument's).
  Block *getParentBlock() const;
  Region *getParentRegion() const;
  Location getLoc() const;

  bool use_empty() const { return !impl->firstUse; }
  bool hasOneUse() const;
  ValueUseIterator use_begin() const { return ValueUseIterator(impl->firstUse); }
  ValueUseIterator use_end() const { return ValueUseIterator(); }
  struct UseRange {
    ValueUseIterator b, e;
    ValueUseIterator begin() const { return b; }
    ValueUseIterator end() const { return e; }
  };
  UseRange getUses() const { return {use_begin(), use_end()}; }
  size_t getNumUses() const;

  /// Makes every use of this value use `newValue` instead.
  void replaceAllUsesWith(Value newValue) const;
  /// As replaceAllUsesWith, for the uses that `shouldReplace` accepts.
  void replaceUsesWithIf(Value newValue, function_ref<bool(OpOperand &)> shouldReplace) const;
  /// Leaves every use without a value.
  void dropAllUses() const;

  detail::ValueImpl *getImpl() const { return impl; }
  const void *getAsOpaquePointer() const { return impl; }

protected:
  detail::ValueImpl *impl = nullptr;
};

class OpResult : public Value {
public:
  OpResult() = default;
  OpResult(Value v) : Value(v) {}
  static bool classof(Value v) { return v && !v.getImpl()->isBlockArgument(); }
  Operation *getOwner() const { return static_cast<detail::OpResultImpl *>(impl)->getOwner(); }
  unsigned getResultNumber() const { return impl->getIndex(); }
};

class BlockArgument : public Value {
public:
  BlockArgument() = default;
  BlockArgument(Value v) : Value(v) {}
  static bool classof(Value v) { return v && v.getImpl()->isBlockArgument(); }
  Block *getOwner() const { return static_cast<detail::BlockArgumentImpl *>(impl)->owner; }
  unsigned getArgNumber() const { return impl->getIndex(); }
  Location getLoc() const { return static_cast<detail::BlockArgumentImpl *>(impl)->loc; }
  void setLoc(Location loc) { static_cast<detail::BlockArgumentImpl *>(impl)->loc = loc; }
};

/// One operand of an operation: the value used (possibly none) and the
/// links of the value's use list.
class OpOperand {
public:
  OpOperand() = default;
  OpOperand(Operation *owner, Value value) : owner(owner) { set(value); }
  OpOperand(const OpOperand &) = delete;
  OpOperand &operator=(const OpOperand &) = delete;
  ~OpOperand() { removeFromUseList(); }

  Value get() const { return Value(value); }
  void set(Value newValue) {
    removeFromUseList();
    value = newValue.getImpl();
    if (value)
      insertIntoUseList();
  }
  /// Unlinks the operand; it then holds no value.
  void drop() {
    removeFromUseList();
    value = nullptr;
  }
  Operation *getOwner() const { return owner; }
  unsigned getOperandNumber() const;
  OpOperand *getNextOperandUsingThisValue() const { return nextUse; }
  void initOwner(Operation *op) { owner = op; }

private:
  void insertIntoUseList() {
    nextUse = value->firstUse;
    if (nextUse)
      nextUse->back = &nextUse;
    back = &value->firstUse;
    value->firstUse = this;
  }
  void removeFromUseList() {
    if (!back)
      return;
    *back = nextUse;
    if (nextUse)
      nextUse->back = back;
    back = nullptr;
    nextUse = nullptr;
  }

  detail::ValueImpl *value = nullptr;
  OpOperand *nextUse = nullptr;
  OpOperand **back = nullptr;
  Operation *owner = nullptr;
};

/// A successor of a terminator: the block it may branch to, linked into the
/// block's list of predecessor uses, and how many of the op's trailing
/// operands are passed to it.
class BlockOperand {
public:
  BlockOperand() = default;
  BlockOperand(const BlockOperand &) = delete;
  BlockOperand &operator=(const BlockOperand &) = delete;
  ~BlockOperand() { drop(); }

  Block *get() const { return block; }
  void set(Block *newBlock);
  void drop();
  Operation *getOwner() const { return owner; }
  unsigned getOperandNumber() const;
  BlockOperand *getNextUse() const { return nextUse; }
  unsigned getNumSuccessorOperands() const { return numSuccessorOperands; }
  /// The index of the owner's first operand passed to this successor.
  unsigned getSuccessorOperandStart() const { return successorOperandStart; }
  void init(Operation *op, unsigned start, unsigned numOperands) {
    owner = op;
    successorOperandStart = start;
    numSuccessorOperands = numOperands;
  }

private:
  Block *block = nullptr;
  BlockOperand *nextUse = nullptr;
  BlockOperand **back = nullptr;
  Operation *owner = nullptr;
  unsigned successorOperandStart = 0, numSuccessorOperands = 0;
};

inline ValueUseIterator &ValueUseIterator::operator++() {
  use = use->getNextOperandUsingThisValue();
  return *this;
}
inline Operation *ValueUseIterator::getUser() const { return use->getOwner(); }

//===----------------------------------------------------------------------===//
// Ranges
//===----------------------------------------------------------------------===//

/// A read-only list of values over any of their storages: an array of
/// Values, an op's results, an op's operands, or a block's arguments.
class ValueRange {
public:
  enum class Kind : uint8_t { Values, Results, Operands, Arguments };

  ValueRange() = default;
  ValueRange(ArrayRef<Value> values) : base(values.data()), count(values.size()), kind(Kind::Values) {}
  ValueRange(const Value &value) : base(&value), count(1), kind(Kind::Values) {}
  ValueRange(std::initializer_list<Value> values) : ValueRange(ArrayRef<Value>(values)) {}
  ValueRange(const SmallVectorImpl<Value> &values) : ValueRange(ArrayRef<Value>(values)) {}
  ValueRange(const std::vector<Value> &values) : ValueRange(ArrayRef<Value>(values)) {}
  ValueRange(const void *base, size_t count, Kind kind) : base(base), count(count), kind(kind) {}

  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  Value operator[](size_t i) const {
    switch (kind) {
    case Kind::Values:
      return static_cast<const Value *>(base)[i];
    case Kind::Results:
      return Value(static_cast<const detail::OpResultImpl *>(base) - 1 - i);
    case Kind::Operands:
      return static_cast<const OpOperand *>(base)[i].get();
    case Kind::Arguments:
      return Value(static_cast<detail::BlockArgumentImpl *const *>(base)[i]);
    }
    return Value();
  }
  Value front() const { return (*this)[0]; }
  Value back() const { return (*this)[count - 1]; }
  ValueRange drop_front(size_t n = 1) const { return slice(n, count - n); }
  ValueRange take_front(size_t n) const { return slice(0, n); }
  ValueRange slice(size_t start, size_t n) const;

  class iterator {
  public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Value;
    iterator() = default;
    iterator(const ValueRange *range, size_t i) : range(range), i(i) {}
    Value operator*() const { return (*range)[i]; }
    iterator &operator++() { ++i; return *this; }
    iterator operator++(int) { iterator t = *this; ++i; return t; }
    iterator &operator--() { --i; return *this; }
    iterator &operator+=(difference_type n) { i += n; return *this; }
    iterator operator+(difference_type n) const { return iterator(range, i + n); }
    difference_type operator-(const iterator &o) const { return difference_type(i) - difference_type(o.i); }
    bool operator==(const iterator &o) const { return i == o.i; }
    bool operator!=(const iterator &o) const { return i != o.i; }

  private:
    const ValueRange *range = nullptr;
    size_t i = 0;
  };
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, count); }
  std::vector<Value> vec() const { return std::vector<Value>(begin(), end()); }

private:
  const void *base = nullptr;
  size_t count = 0;
  Kind kind = Kind::Values;
};

/// A read-only list of types: an array of types, or the types of values.
class TypeRange {
public:
  TypeRange() = default;
  TypeRange(ArrayRef<Type> types) : types(types), fromValues(false) {}
  TypeRange(std::initializer_list<Type> types) : TypeRange(ArrayRef<Type>(types)) {}
  TypeRange(const SmallVectorImpl<Type> &types) : TypeRange(ArrayRef<Type>(types)) {}
  TypeRange(const std::vector<Type> &types) : TypeRange(ArrayRef<Type>(types)) {}
  TypeRange(const Type &type) : TypeRange(ArrayRef<Type>(type)) {}
  TypeRange(ValueRange values) : values(values), fromValues(true) {}

  size_t size() const { return fromValues ? values.size() : types.size(); }
  bool empty() const { return size() == 0; }
  /// A missing value (an operand whose value was erased) has no type.
  Type operator[](size_t i) const {
    if (!fromValues)
      return types[i];
    Value v = values[i];
    return v ? v.getType() : Type();
  }

  class iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Type;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Type;
    iterator(const TypeRange *range, size_t i) : range(range), i(i) {}
    Type operator*() const { return (*range)[i]; }
    iterator &operator++() { ++i; return *this; }
    bool operator==(const iterator &o) const { return i == o.i; }
    bool operator!=(const iterator &o) const { return i != o.i; }

  private:
    const TypeRange *range;
    size_t i;
  };
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size()); }
  std::vector<Type> vec() const { return std::vector<Type>(begin(), end()); }
  /// Inline, so that where both sides' storage is known (verifiers compare
  /// ranges all the time) the per-element dispatch folds away.
  bool operator==(const TypeRange &other) const {
    size_t n = size();
    if (n != other.size())
      return false;
    for (size_t i = 0; i < n; ++i)
      if ((*this)[i] != other[i])
        return false;
    return true;
  }
  bool operator!=(const TypeRange &other) const { return !(*this == other); }

private:
  ArrayRef<Type> types;
  ValueRange values;
  bool fromValues = false;
};

} // namespace vorl

template <> struct std::hash<vorl::Value> {
  size_t operator()(vorl::Value v) const noexcept { return std::hash<const void *>()(v.getImpl()); }
};

#endif // VORL_IR_VALUE_H
